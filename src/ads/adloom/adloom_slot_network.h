// AdLoomSlotNetwork: the AdLoom banner in the app's ad slot, for the `ad_type` word
// "adloom" with a tag.
//
// The slot's network is an AdLoom banner (320 x 50) whose publisher id is the slot's
// ad_tag. Each ad it receives is shown; a failure of the ad on show (the first request's,
// or its page ended later) is the end of it, with the download that failed named when one
// did. Full-screen pages of the ad are presented from the slot, and the first one hides
// the app's status bar for good: nothing shows it again when the page closes. The client
// falls back from its newer notices to the older willPresentFullScreenModal and
// didDismissFullScreenModal, the only ones answered, and uses its own defaults for
// everything else.
//
// Ownership: the slot owns it (see ads/slot/ad_slot_network.h); the banner, with its
// requests and refresh, is owned by the slot's view, and destroying this takes it out of
// there and closes the full-screen pages still up over the slot (each keeps itself and
// the hidden status bar until it is closed, and its presenter is going).
// Thread safety: main thread only.
#pragma once

#include "ads/adloom/adloom_delegate.h"
#include "ads/slot/ad_slot_network.h"

namespace ads::adloom {

class AdLoomSlotNetwork final : public slot::AdSlotNetwork, public AdLoomDelegate {
 public:
  AdLoomSlotNetwork(slot::AdSlotHost& host, platform::View& slotView);
  ~AdLoomSlotNetwork() override;

  // At rest unless the banner still waits for an ad or for the shown one's pictures.
  bool atRest() const override;

  // Null when the banner could not be made.
  AdLoomView* adLoomView() const { return adLoomView_; }

  std::optional<std::string> publisherIdForAd(AdLoomView* adView) override;
  std::optional<platform::ViewController*> currentViewControllerForAd(AdLoomView* adView) override;
  void didReceiveAd(AdLoomView* adView) override;
  void didFailToReceiveAd(AdLoomView* adView) override;
  // Hides the app's status bar.
  void willPresentFullScreenModal() override;
  bool respondsToWillPresentFullScreenModal() override { return true; }
  // Does nothing: the status bar stays hidden.
  void didDismissFullScreenModal() override {}
  bool respondsToDidDismissFullScreenModal() override { return true; }

 private:
  // Closes the AdLoom pages up over the slot, so that none outlives it.
  void closePages();
  // Whether `page` is presented from the slot, directly or over other AdLoom pages.
  bool presents(const platform::ViewController& page) const;

  slot::AdSlotHost& host_;
  AdLoomView* adLoomView_ = nullptr;  // owned by the slot's view
};

// The slot's entry for AdLoom (see ads/slot/ad_networks.def).
const slot::AdSlotNetworkKind& slotNetworkKind();

}  // namespace ads::adloom
