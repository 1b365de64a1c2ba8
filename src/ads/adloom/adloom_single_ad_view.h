// AdLoomSingleAdView: the base of the views that show one AdLoom ad in a banner.
//
// It lights up while a finger is on it (a half-transparent white highlight), records
// touches as the click data the ad server reads ("%i,%.0f,%.0f,%f": 1 for an end and 0
// for a start, the point in the view, seconds since the ad was first drawn), and plays the
// click: the click-animation view (the action icon) pulses ("AdLoomPulseAnimation":
// grows to 1.4 and shrinks away in 0.5 s), 0.3 s later a spinner takes its place, and
// once the click is answered the banner is restored 0.3 s after the spinner came up (or
// 0.3 s after the restore was asked for, when the spinner is already up). During the
// click the view takes no touches.
//
// Ownership: the view shares its ad with the controller; while the pulse runs it keeps
// the ad alive itself. The controller is not owned (it owns the ad view this view lives
// in). The click-animation view, the spinner and the highlight are subviews of this view.
// Delayed steps are aimed at this view's own handles and die with it.
//
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ads/adloom/adloom_ad.h"
#include "platform/base/run_loop.h"
#include "platform/ui/animation.h"
#include "platform/ui/touch.h"
#include "platform/ui/view.h"

namespace ads::adloom {

class AdLoomController;

class AdLoomSingleAdView : public platform::View, public platform::AnimationDelegate {
 public:
  static constexpr std::string_view kPulseAnimationKey = "AdLoomPulseAnimation";
  // Seconds from the pulse's end to the spinner, and from the spinner (or the restore
  // request) to the restore.
  static constexpr double kSpinnerDelay = 0.3;
  static constexpr double kRestoreDelay = 0.3;

  explicit AdLoomSingleAdView(platform::Rect frame);
  ~AdLoomSingleAdView() override;

  std::string_view className() const override { return "AdLoomSingleAdView"; }

  const std::shared_ptr<AdLoomAd>& ad() const { return ad_; }
  virtual void setAd(std::shared_ptr<AdLoomAd> ad);
  AdLoomController* controller() const { return controller_; }
  void setController(AdLoomController* controller) { controller_ = controller; }

  bool touched() const { return touched_; }
  // Shows or hides the highlight.
  void setTouched(bool touched);
  platform::View* highlightView() const { return touched_ ? highlightView_ : nullptr; }
  // The view that pulses on a click (the action icon); null when none.
  platform::View* clickAnimationView() const { return clickAnimationView_; }
  platform::View* spinner() const { return spinner_; }
  bool animatingForClick() const { return animatingForClick_; }
  bool removeSpinnerRequested() const { return removeSpinnerRequested_; }

  // Appends the record of `touch` (in `view`, `atTime` seconds after the first draw) to
  // `history`.
  static void recordTouch(const platform::Touch& touch, bool isTouchEnd, const platform::View& view,
                          double atTime, std::vector<std::string>& history);
  // The pulse: "transform" through identity, scale 1.4 and scale 0.001 at 0, 0.4 and 1 of
  // 0.5 s, kept (fill forwards) after it ends.
  [[nodiscard]] static platform::KeyframeAnimation pulseAnimationWithDelegate(
      platform::AnimationDelegate* delegate);

  // Starts the click: no touches until restored; the click-animation view pulses.
  void animateForClick();
  // The click was answered: restore the banner (after the spinner when it is still to come).
  void restoreAdAfterClickAnimation();

  // AnimationDelegate: the pulse ended (or was taken off).
  void animationDidStop(const platform::Animation& animation, bool finished) override;

 protected:
  // Replaces the click-animation view (owned as a subview) by `view` (null: none).
  void setClickAnimationView(std::unique_ptr<platform::View> view);
  // Makes `view`, a view of this view's tree kept by another of its views, the
  // click-animation view, without taking it over (null: none).
  void useClickAnimationView(platform::View* view) { clickAnimationView_ = view; }

 private:
  void addSpinner(platform::Point center);
  void stopAnimationAndRestore();

  std::shared_ptr<AdLoomAd> ad_;
  AdLoomController* controller_ = nullptr;
  platform::View* clickAnimationView_ = nullptr;
  platform::View* spinner_ = nullptr;
  bool animatingForClick_ = false;
  bool removeSpinnerRequested_ = false;
  bool touched_ = false;
  // The highlight, made once: a subview while touched, kept here otherwise.
  platform::View* highlightView_ = nullptr;
  std::unique_ptr<platform::View> storedHighlightView_;
  // The ad kept alive while the pulse runs.
  std::shared_ptr<AdLoomAd> adDuringPulse_;
  // The handles of the delayed spinner and restore steps, so each can be replaced alone.
  platform::WeakFactory addSpinnerTimer_;
  platform::WeakFactory removeSpinnerTimer_;
};

}  // namespace ads::adloom
