#include "ads/mediora/mediora_slot_network.h"

#include "platform/base/log.h"

namespace ads::mediora {

MedioraSlotNetwork::MedioraSlotNetwork(const slot::AdSlotRequest& request,
                                       slot::AdSlotHost& host, platform::View& slotView)
    : host_(host) {
  auto adView = std::make_unique<MedioraAdView>(request.frame);
  // The delegate goes in before the prepare: an ad that renders inside it is reported.
  adView->setDelegate(this);
  const std::string slotName = "iphone_" + request.identifier;
  (void)adView->prepareWithSlotType(2, slotName, std::nullopt, std::nullopt, true);
  medioraAdView_ = adView.get();
  // Without an ad in the cache the view waits for one, and nothing here fetches ads.
  if (!adView->adVC() && !answered_)
    host_.adFailed("no Mediora ad in the cache for the slot \"" + slotName + "\"");
  (void)slotView.addSubview(std::move(adView));
}

MedioraSlotNetwork::~MedioraSlotNetwork() {
  // Unloading the ad's controller records how its display ended; then nothing of the view
  // may call back.
  medioraAdView_->setAdVC(nullptr);
  medioraAdView_->setDelegate(nullptr);
  (void)medioraAdView_->removeFromSuperview();
}

void MedioraSlotNetwork::adViewDidFinishRendering(MedioraAdView& /*adView*/) {
  answered_ = true;
  host_.adShown();
}

void MedioraSlotNetwork::adViewDidFailRendering(MedioraAdView& /*adView*/,
                                                const platform::Error& error) {
  answered_ = true;
  TESSIVANE_DLOG("the Mediora ad did not render.");
  // The failed page is ended, whether or not it had rendered: the view shows no ad.
  host_.adEnded("the Mediora ad page did not load" + slot::errorSuffix(error));
}

const slot::AdSlotNetworkKind& slotNetworkKind() {
  static const slot::AdSlotNetworkKind kind{
      {"mediora"},
      false,
      [](const slot::AdSlotRequest& request, slot::AdSlotHost& host,
         platform::View& slotView) -> std::unique_ptr<slot::AdSlotNetwork> {
        if (!request.tag) {
          host.adFailed("no ad_tag for mediora");
          return nullptr;
        }
        return std::make_unique<MedioraSlotNetwork>(request, host, slotView);
      }};
  return kind;
}

}  // namespace ads::mediora
