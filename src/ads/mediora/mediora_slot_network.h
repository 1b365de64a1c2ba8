// MedioraSlotNetwork: the Mediora ad in the app's ad slot, for the `ad_type` word
// "mediora" with a tag.
//
// The slot's network is a Mediora ad view of the slot's frame prepared for the placement
// "iphone_" + the slot's identifier, slot type 2 (the app id went to Mediora at launch,
// so the tag itself is not passed). It shows an ad from the client's cache only: with
// none there, the slot has no ad, as nothing here fetches ads. Each ad rendered is shown;
// an ad whose page fails, before or after it rendered, is over (its page is ended).
//
// Ownership: the slot owns it (see ads/slot/ad_slot_network.h); the view, with its ad
// controller, is owned by the slot's view, and destroying this unloads the controller
// (which records how the display ended) and takes the view out.
// Thread safety: main thread only.
#pragma once

#include "ads/mediora/mediora_ad_view.h"
#include "ads/slot/ad_slot_network.h"

namespace ads::mediora {

class MedioraSlotNetwork final : public slot::AdSlotNetwork, public MedioraAdViewDelegate {
 public:
  MedioraSlotNetwork(const slot::AdSlotRequest& request, slot::AdSlotHost& host,
                     platform::View& slotView);
  ~MedioraSlotNetwork() override;

  // A view holds a controller only once an ad was chosen for it, and the slot hears of
  // the ad when its page has loaded or failed; a view still waiting for an ad to reach
  // the cache shows nothing to wait for.
  bool atRest() const override { return !medioraAdView_->adVC() || answered_; }

  MedioraAdView* medioraAdView() const { return medioraAdView_; }

  // The only answers: every other question gets the client's default.
  void adViewDidFinishRendering(MedioraAdView& adView) override;
  void adViewDidFailRendering(MedioraAdView& adView, const platform::Error& error) override;

 private:
  slot::AdSlotHost& host_;
  MedioraAdView* medioraAdView_ = nullptr;  // owned by the slot's view
  bool answered_ = false;                   // the ad rendered or failed
};

// The slot's entry for Mediora (see ads/slot/ad_networks.def).
const slot::AdSlotNetworkKind& slotNetworkKind();

}  // namespace ads::mediora
