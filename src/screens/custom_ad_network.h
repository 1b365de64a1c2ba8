// CustomAdSlotNetwork: the app's own HTML ad in the ad slot, for the `ad_type` word
// "custom".
//
// With the Internet reachable (the person is told once when it is not) the slot shows the
// bundle's "custom_ad_tag.html" in a CustomAdView, inside a scroll view that does not
// bounce. Each page that loads is an ad shown; a page that fails is stopped (see
// CustomAdView), so it is the end of the ad, whether or not it had been shown.
//
// Ownership: the slot owns it (see ads/slot/ad_slot_network.h); the scroll view with the
// page is owned by the slot's view, and destroying this takes it out of there (and so
// destroys the page) after the page has let go of it.
// Thread safety: main thread only.
#pragma once

#include <string_view>

#include "ads/slot/ad_slot_network.h"

namespace platform {
class ScrollView;
}

namespace screens {

class CustomAdView;

class CustomAdSlotNetwork final : public ads::slot::AdSlotNetwork {
 public:
  // The bundle resource of the custom ad.
  static constexpr std::string_view kCustomAdResource = "custom_ad_tag";
  static constexpr std::string_view kCustomAdResourceType = "html";

  CustomAdSlotNetwork(const ads::slot::AdSlotRequest& request, ads::slot::AdSlotHost& host,
                      platform::View& slotView);
  ~CustomAdSlotNetwork() override;

  // At rest once the page has loaded or failed.
  bool atRest() const override;

  // Null when the bundle has no page.
  CustomAdView* customAdView() const { return customAdView_; }

  // The page has loaded.
  void customAdReceivedCallback();
  // The page did not load.
  void customAdFailedCallback(const platform::Error& error);

 private:
  ads::slot::AdSlotHost& host_;
  CustomAdView* customAdView_ = nullptr;                // owned by the scroll view below
  platform::ScrollView* customAdScrollView_ = nullptr;  // owned by the slot's view
};

// The slot's entry for the custom ad.
const ads::slot::AdSlotNetworkKind& customAdNetworkKind();

}  // namespace screens
