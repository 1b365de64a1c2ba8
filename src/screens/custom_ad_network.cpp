/*
 * Runs the "custom" ad network, which shows a page bundled with the app in a non-bouncing scroll
 * view inside the ad slot and passes the page's load results on to the slot host. The kind's
 * factory refuses when there is no Internet. A network whose page file is missing reports failure
 * at construction and is then dropped.
 */
#include "screens/custom_ad_network.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "core/network_check.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/net/url.h"
#include "platform/ui/scroll_view.h"
#include "screens/custom_ad_view.h"

namespace screens {

CustomAdSlotNetwork::CustomAdSlotNetwork(const ads::slot::AdSlotRequest& request,
                                         ads::slot::AdSlotHost& host, platform::View& slotView)
    : host_(host) {
  const std::optional<std::filesystem::path> path =
      platform::Bundle::main().pathForResource(kCustomAdResource, kCustomAdResourceType);
  std::error_code ec;
  // A missing or non-regular file reports adFailed and leaves customAdView_ null, which both the
  // factory and the destructor check.
  if (!path || !std::filesystem::is_regular_file(*path, ec)) {
    platform::log("AdsViewController: the bundle has no custom_ad_tag.html; no custom ad");
    host_.adFailed("the bundle has no custom_ad_tag.html");
    return;
  }
  auto scroll = std::make_unique<platform::ScrollView>(request.frame);
  scroll->setBounces(false);
  // The ad view is given this object for its received and failed callbacks.
  customAdView_ = scroll->addSubview(std::make_unique<CustomAdView>(request.frame, this));
  customAdScrollView_ = slotView.addSubview(std::move(scroll));
  customAdView_->loadPage(platform::URL::fileURL(*path));
}

CustomAdSlotNetwork::~CustomAdSlotNetwork() {
  // Nothing was added to the slot when the page was missing.
  if (!customAdView_) return;
  // The view is detached from this object before the scroll view leaves the slot.
  customAdView_->setProxyDelegate(nullptr);
  (void)customAdScrollView_->removeFromSuperview();
}

bool CustomAdSlotNetwork::atRest() const {
  // With no view, nothing is loading.
  return !customAdView_ || !customAdView_->isLoading();
}

void CustomAdSlotNetwork::customAdReceivedCallback() {
  host_.adShown();
}

void CustomAdSlotNetwork::customAdFailedCallback(const platform::Error& error) {
  host_.adEnded("the custom ad page did not load" + ads::slot::errorSuffix(error));
}

const ads::slot::AdSlotNetworkKind& customAdNetworkKind() {
  static const ads::slot::AdSlotNetworkKind kind{
      {"custom"},
      false,
      [](const ads::slot::AdSlotRequest& request, ads::slot::AdSlotHost& host,
         platform::View& slotView) -> std::unique_ptr<ads::slot::AdSlotNetwork> {
        if (!core::NetworkCheck::hasInternet()) {
          host.adFailed("no Internet for the custom ad");
          return nullptr;
        }
        auto network = std::make_unique<CustomAdSlotNetwork>(request, host, slotView);
        // Without its page there is nothing of it in the slot.
        if (!network->customAdView()) return nullptr;
        return network;
      }};
  return kind;
}

}  // namespace screens
