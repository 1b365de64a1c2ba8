/*
 * Connects the app's ad slot to a Marquee banner. The constructor builds a bottom banner from the
 * request's frame and tag, gives it to the slot's view and sets this object as its delegate. The
 * banner's callbacks are then passed on as calls on host_. The destructor clears the delegate
 * before taking the banner out, and slotNetworkKind hands the slot a factory for this class.
 */
#include "ads/marquee/marquee_slot_network.h"

#include "platform/base/log.h"

namespace ads::marquee {

MarqueeSlotNetwork::MarqueeSlotNetwork(const slot::AdSlotRequest& request,
                                       slot::AdSlotHost& host, platform::View& slotView)
    : host_(host) {
  // An absent tag becomes the empty string and is passed on as it is.
  const std::string tag = request.tag.value_or(std::string());
  platform::log(" ad tag #" + tag + "#");
  // addSubview moves ownership to slotView and returns a plain pointer, so this object never
  // deletes the banner itself.
  marqueeAdView_ = slotView.addSubview(
      MarqueeAdView::adWithFrame(request.frame, kMMBannerAdBottom, tag, this));
}

MarqueeSlotNetwork::~MarqueeSlotNetwork() {
  // The delegate is cleared first, so no banner callback can reach this object while it is being
  // destroyed.
  marqueeAdView_->setDelegate(nullptr);
  (void)marqueeAdView_->removeFromSuperview();
}

void MarqueeSlotNetwork::adRequestSucceeded(MarqueeAdView& /*adView*/) {
  platform::log(" Marquee ad request succeeded");
  host_.adShown();
}

void MarqueeSlotNetwork::adRequestFailed(MarqueeAdView& adView) {
  platform::log(" Marquee ad request failed");
  // A page of the current ad that failed leaves the banner blank; a request that failed
  // leaves the ad before it on show.
  const auto* banner = dynamic_cast<const MMGenericAdView*>(&adView);
  // The dynamic_cast gives null for a view that is not an MMGenericAdView, and that case goes to
  // adFailed.
  if (banner && banner->adPageFailed()) {
    host_.adEnded("the Marquee ad request failed");
  } else {
    host_.adFailed("the Marquee ad request failed");
  }
}

void MarqueeSlotNetwork::adWasTapped(MarqueeAdView& /*adView*/) {
  platform::log("marquee ad was tapped");
}

void MarqueeSlotNetwork::adDidRefresh(MarqueeAdView& /*adView*/) {}

const slot::AdSlotNetworkKind& slotNetworkKind() {
  // A function-local static, built on the first call; each later call returns the same entry.
  static const slot::AdSlotNetworkKind kind{
      {"marquee"},
      true,
      [](const slot::AdSlotRequest& request, slot::AdSlotHost& host,
         platform::View& slotView) -> std::unique_ptr<slot::AdSlotNetwork> {
        return std::make_unique<MarqueeSlotNetwork>(request, host, slotView);
      }};
  return kind;
}

}  // namespace ads::marquee
