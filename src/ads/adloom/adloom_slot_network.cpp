#include "ads/adloom/adloom_slot_network.h"

#include <memory>

#include "ads/adloom/adloom_ad.h"
#include "ads/adloom/adloom_controller.h"
#include "ads/adloom/adloom_modal_view_controller.h"
#include "ads/adloom/adloom_view.h"
#include "platform/base/log.h"

namespace ads::adloom {

AdLoomSlotNetwork::AdLoomSlotNetwork(slot::AdSlotHost& host, platform::View& slotView)
    : host_(host) {
  std::unique_ptr<AdLoomView> banner = AdLoomView::requestAdWithDelegate(this);
  if (!banner) {
    host_.adFailed("the AdLoom banner could not be made");
    return;
  }
  banner->setFrame(platform::Rect(0, 0, 320, 50));
  adLoomView_ = slotView.addSubview(std::move(banner));
  TESSIVANE_DLOG("added the adloom view to the parentView");
}

AdLoomSlotNetwork::~AdLoomSlotNetwork() {
  if (adLoomView_) {
    adLoomView_->setDelegate(nullptr);
    (void)adLoomView_->removeFromSuperview();
  }
  closePages();
}

void AdLoomSlotNetwork::closePages() {
  // Pages nest: the newest of the chain that starts at the slot closes first. A page that
  // is still coming on is not on screen yet, so the one the slot presents is closed too.
  constexpr int kMaxNestedPages = 8;
  for (int i = 0; i < kMaxNestedPages; ++i) {
    std::shared_ptr<AdLoomModalViewController> page =
        AdLoomModalHelper::onScreenModalViewController();
    if (!page || !presents(*page)) {
      page = std::dynamic_pointer_cast<AdLoomModalViewController>(
          host_.presentingViewController().modalViewController());
    }
    if (!page) return;
    page->relinquishScreen();
  }
}

bool AdLoomSlotNetwork::presents(const platform::ViewController& page) const {
  const platform::ViewController* slot = &host_.presentingViewController();
  const platform::ViewController* presented = &page;
  for (int depth = 0; presented && depth < 16; ++depth) {
    const platform::ViewController* presenter = presented->presentingViewController();
    if (presenter == slot) return true;
    presented = dynamic_cast<const AdLoomModalViewController*>(presenter);
  }
  return false;
}

bool AdLoomSlotNetwork::atRest() const {
  const AdLoomController* controller = adLoomView_ ? adLoomView_->controller() : nullptr;
  if (!controller) return true;
  const auto& shown = controller->currentlyDisplayedAd();
  return !controller->loadingAd() && (!shown || shown->readyForDisplay());
}

std::optional<std::string> AdLoomSlotNetwork::publisherIdForAd(AdLoomView* /*adView*/) {
  return host_.publisherId();
}

std::optional<platform::ViewController*> AdLoomSlotNetwork::currentViewControllerForAd(
    AdLoomView* /*adView*/) {
  return &host_.presentingViewController();
}

void AdLoomSlotNetwork::didReceiveAd(AdLoomView* /*adView*/) {
  host_.adShown();
}

void AdLoomSlotNetwork::didFailToReceiveAd(AdLoomView* adView) {
  TESSIVANE_DLOG("showing backup ad view since ad loom failed.");
  // Which download failed, when one did: a stalled icon is no ad server's answer.
  const std::string reason = adView ? adView->failureReason() : std::string();
  // The banner lets go of the ad it failed: it shows none, whether or not it had shown it.
  host_.adEnded(reason.empty() ? "AdLoom sent no ad" : "AdLoom showed no ad: " + reason);
}

void AdLoomSlotNetwork::willPresentFullScreenModal() {
  host_.adDidHideStatusBar();
}

const slot::AdSlotNetworkKind& slotNetworkKind() {
  static const slot::AdSlotNetworkKind kind{
      {"adloom"},
      false,
      [](const slot::AdSlotRequest& request, slot::AdSlotHost& host,
         platform::View& slotView) -> std::unique_ptr<slot::AdSlotNetwork> {
        if (!request.tag) {
          host.adFailed("no ad_tag for adloom");
          return nullptr;
        }
        return std::make_unique<AdLoomSlotNetwork>(host, slotView);
      }};
  return kind;
}

}  // namespace ads::adloom
