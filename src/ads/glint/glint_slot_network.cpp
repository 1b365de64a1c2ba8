#include "ads/glint/glint_slot_network.h"

#include "platform/base/log.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace ads::glint {

GlintSlotNetwork::GlintSlotNetwork(const slot::AdSlotRequest& request, slot::AdSlotHost& host,
                                   platform::View& slotView)
    : host_(host), adViewController_(std::make_unique<GLAAdViewController>(this)) {
  adViewController_->setAdSize(kGLAAdSize320x50);
  platform::Dictionary attributes;
  if (request.tag)
    attributes = {{std::string(kGLAAdPlaceKeyname), platform::Value(*request.tag)}};
  // A request the controller refuses at once is reported from inside this call; the
  // controller and its view stay, as a refused request changes nothing.
  adViewController_->loadGlintAd(attributes);
  adViewController_->view()->setFrame(request.frame);
  slotView.addSubview(*adViewController_->view());
}

GlintSlotNetwork::~GlintSlotNetwork() {
  // Its downloads, refresh and website screen go with the controller; then nothing of it
  // calls back.
  adViewController_.reset();
}

void GlintSlotNetwork::loadSucceeded(GLAAdViewController& /*controller*/,
                                     const platform::Dictionary& /*results*/) {
  host_.adShown();
}

void GlintSlotNetwork::loadFailed(GLAAdViewController& controller, const platform::Error& error) {
  // Also after its ad was shown: the controller's page is over (ended, or replaced by a
  // request that failed), so the slot shows no ad any more.
  host_.adEnded("the Glint ad did not load" + slot::errorSuffix(error));
  adControllerFailedWithError(controller, error);
}

void GlintSlotNetwork::adControllerDidFinishLoading(GLAAdViewController& /*controller*/) {
  host_.adShown();
}

void GlintSlotNetwork::adControllerFailedWithError(GLAAdViewController& /*controller*/,
                                                   const platform::Error& /*error*/) {
  TESSIVANE_DLOG("showing backup ad view since glint ads have failed.");
}

std::optional<int> GlintSlotNetwork::adControllerActionModelForAdClick(
    GLAAdViewController& /*controller*/) {
  return kGLAActionModelWebsiteScreen;
}

platform::ViewController* GlintSlotNetwork::viewControllerForModalPresentation(
    GLAAdViewController& /*controller*/) {
  return &host_.presentingViewController();
}

const slot::AdSlotNetworkKind& slotNetworkKind() {
  static const slot::AdSlotNetworkKind kind{
      {"dart", "glint_adtopic"},
      false,
      [](const slot::AdSlotRequest& request, slot::AdSlotHost& host,
         platform::View& slotView) -> std::unique_ptr<slot::AdSlotNetwork> {
        return std::make_unique<GlintSlotNetwork>(request, host, slotView);
      }};
  return kind;
}

}  // namespace ads::glint
