// MMAnimatedAdViewController: the base of Mediora ads that run an animation (slideshows,
// movies). Loading the controller starts the animation and unloading stops it; each start
// and stop is posted ("AdVCAnimationDidStart", "AdVCAnimationDidEnd", object: the
// controller, user info {"MMAdEvent": the event}) so that the tracking manager can record
// how long the ad ran.
//
// Subclasses put their animation in the hooks animationWillRun() and animationWillHalt();
// startAnimation() and stopAnimation() run them at most once per run, so a second start
// (or a stop of a stopped ad) neither reaches the hook nor posts anything. (Of the two
// operations named alike for each, startAnimation: and stopAnimation: are the public
// startAnimation() and stopAnimation(); the hooks startAnimation and stopAnimation are
// animationWillRun() and animationWillHalt().)
//
// Ownership: owned by the ad view like every ad controller. A subclass whose animation
// holds timers or views stops it in its own destructor (the hooks are not called there).
// Thread safety: main thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ads/mediora/mediora_ad_view_controller.h"

namespace ads::mediora {

class MMAnimatedAdViewController : public MedioraAdViewController {
 public:
  MMAnimatedAdViewController() = default;
  explicit MMAnimatedAdViewController(const std::optional<platform::Dictionary>& resourceDict)
      : MedioraAdViewController(resourceDict) {}
  std::string_view className() const override { return "MMAnimatedAdViewController"; }

  // The base class's notification names, then "AdVCAnimationDidEnd" and
  // "AdVCAnimationDidStart".
  static std::vector<std::string> notifications();

  bool animationIsRunning() const { return animationIsRunning_; }
  // Starts the animation unless it runs: the hook, the flag, then the notice.
  void startAnimation();
  // Stops a running animation: the flag, the hook, then the notice.
  void stopAnimation();

  // The base class's load, then the animation starts (when the load showed this ad).
  void loadAdViewController() override;
  // The animation stops, then the base class's unload.
  void unloadAdViewController() override;

 protected:
  // What the subclass runs when its animation starts and stops (nothing here).
  virtual void animationWillRun() {}
  virtual void animationWillHalt() {}

 private:
  bool animationIsRunning_ = false;
};

}  // namespace ads::mediora
