// MarqueeSlotNetwork: the Marquee Media banner in the app's ad slot, for the `ad_type`
// word "marquee".
//
// The slot's network is a bottom banner of the slot's size for the placement ad_tag (the
// bundle's default without a tag). The slot counts as showing an ad from the start; each
// ad page that loads is shown, and each is logged. A request that fails leaves the ad
// before it; a page of the current ad that fails (also one ended after it was shown) is
// the end of the ad. Taps are only logged: the banner opens its own overlay.
//
// Ownership: the slot owns it (see ads/slot/ad_slot_network.h); the banner, with its
// timers, connections and overlay, is owned by the slot's view, and destroying this takes
// it out of there (and so destroys it).
// Thread safety: main thread only.
#pragma once

#include "ads/marquee/marquee_ad_view.h"
#include "ads/slot/ad_slot_network.h"

namespace ads::marquee {

class MarqueeSlotNetwork final : public slot::AdSlotNetwork, public MMAdDelegate {
 public:
  MarqueeSlotNetwork(const slot::AdSlotRequest& request, slot::AdSlotHost& host,
                     platform::View& slotView);
  ~MarqueeSlotNetwork() override;

  bool atRest() const override { return true; }

  MarqueeAdView* marqueeAdView() const { return marqueeAdView_; }

  void adRequestSucceeded(MarqueeAdView& adView) override;
  void adRequestFailed(MarqueeAdView& adView) override;
  void adWasTapped(MarqueeAdView& adView) override;
  void adDidRefresh(MarqueeAdView& adView) override;

 private:
  slot::AdSlotHost& host_;
  MarqueeAdView* marqueeAdView_ = nullptr;  // owned by the slot's view
};

// The slot's entry for Marquee Media (see ads/slot/ad_networks.def).
const slot::AdSlotNetworkKind& slotNetworkKind();

}  // namespace ads::marquee
