#include "ads/mediora/mm_animated_ad_view_controller.h"

namespace ads::mediora {

std::vector<std::string> MMAnimatedAdViewController::notifications() {
  auto names = MedioraAdViewController::notifications();
  names.emplace_back(AdVCAnimationDidEnd);
  names.emplace_back(AdVCAnimationDidStart);
  return names;
}

void MMAnimatedAdViewController::startAnimation() {
  if (animationIsRunning_) return;
  animationWillRun();
  animationIsRunning_ = true;
  post(AdVCAnimationDidStart);
}

void MMAnimatedAdViewController::stopAnimation() {
  if (!animationIsRunning_) return;
  animationIsRunning_ = false;
  animationWillHalt();
  post(AdVCAnimationDidEnd);
}

void MMAnimatedAdViewController::loadAdViewController() {
  // Without an ad the base only asks the ad view for one, which installs another
  // controller in this one's place: nothing is shown here to animate.
  MedioraAdViewController::loadAdViewController();
  if (loaded()) startAnimation();
}

void MMAnimatedAdViewController::unloadAdViewController() {
  stopAnimation();
  MedioraAdViewController::unloadAdViewController();
}

}  // namespace ads::mediora
