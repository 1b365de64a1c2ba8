// platform::Animation and its kinds: the layer animations a view runs (View::addAnimation).
//
// An animation describes a change over time; nothing is drawn. A view keeps its own copy
// of each animation added to it, under a key, for its active duration; then it finishes:
// it is taken off the view unless it was asked to stay (setRemovedOnCompletion(false),
// usually with FillMode::Forwards so that its last value stays on screen), and its
// delegate hears animationDidStop(finished true). An animation taken off before its end
// (removed, replaced under its key) tells its delegate on a later turn of the run loop,
// with finished false. The property it animates keeps its own value throughout, as the
// platform's layers do: the animation is only shown over it.
//
// The kinds form the platform's tree: Animation (timing, fill, delegate) and
// PropertyAnimation (the animated key path) are the bases that every kind builds on;
// KeyframeAnimation moves a property through a list of values at key times.
//
// Ownership: animations are values; copies share nothing but the delegate, which is not
// owned: an animation whose delegate is gone tells no one.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/run_loop.h"
#include "platform/ui/ui_geometry.h"

namespace platform {

class Animation;
class View;

// Hears when an animation stops.
class AnimationDelegate {
 public:
  AnimationDelegate() = default;
  AnimationDelegate(const AnimationDelegate&) = delete;
  AnimationDelegate& operator=(const AnimationDelegate&) = delete;
  virtual ~AnimationDelegate() = default;

  // `finished`: it ran its whole active duration; false when it was taken off before.
  virtual void animationDidStop(const Animation& animation, bool finished) {
    (void)animation;
    (void)finished;
  }

 private:
  friend class Animation;
  WeakFactory alive_;
};

// How an animation shows outside its active time: Removed shows nothing of it; Forwards
// keeps its last value after the end (while it stays on the view); Backwards shows its
// first value before the start; Both does both.
enum class FillMode { Removed, Forwards, Backwards, Both };

// Seconds an animation lasts when its duration is left at 0, as on the platform.
inline constexpr double kDefaultAnimationDuration = 0.25;

class Animation {
 public:
  virtual ~Animation() = default;
  // A copy of the same kind (what a view keeps of an animation added to it).
  [[nodiscard]] virtual std::unique_ptr<Animation> clone() const = 0;

  // Seconds; 0 means kDefaultAnimationDuration.
  double duration() const { return duration_; }
  void setDuration(double seconds) { duration_ = seconds; }
  // Seconds from being added to finishing.
  virtual double activeDuration() const {
    return duration_ > 0 ? duration_ : kDefaultAnimationDuration;
  }
  // Whether the view takes the animation off when it finishes (the default).
  bool isRemovedOnCompletion() const { return removedOnCompletion_; }
  void setRemovedOnCompletion(bool removed) { removedOnCompletion_ = removed; }
  FillMode fillMode() const { return fillMode_; }
  void setFillMode(FillMode mode) { fillMode_ = mode; }

  // Null once the delegate is gone.
  AnimationDelegate* delegate() const { return delegateAlive_.isAlive() ? delegate_ : nullptr; }
  void setDelegate(AnimationDelegate* delegate);

 protected:
  Animation() = default;
  Animation(const Animation&) = default;
  Animation& operator=(const Animation&) = default;

 private:
  friend class View;
  enum class When { Now, Later };
  // Tells the animation's delegate that it stopped, at once or on a later turn of the
  // main run loop (then only if the delegate still exists).
  static void notifyDidStop(std::shared_ptr<const Animation> animation, bool finished, When when);

  double duration_ = 0;
  bool removedOnCompletion_ = true;
  FillMode fillMode_ = FillMode::Removed;
  AnimationDelegate* delegate_ = nullptr;
  WeakHandle delegateAlive_;
};

// An animation of one property, named by its key path ("transform").
class PropertyAnimation : public Animation {
 public:
  const std::string& keyPath() const { return keyPath_; }

 protected:
  explicit PropertyAnimation(std::string keyPath) : keyPath_(std::move(keyPath)) {}

 private:
  std::string keyPath_;
};

// A value an animated property passes through. "transform" takes affine transforms; a
// property animated with values of another kind adds that kind here.
using AnimationValue = std::variant<AffineTransform>;

// Moves its property through `values`, reaching each at its key time: a fraction of the
// duration, from 0 to 1, one per value. Without key times the values are spaced evenly.
class KeyframeAnimation : public PropertyAnimation {
 public:
  explicit KeyframeAnimation(std::string keyPath) : PropertyAnimation(std::move(keyPath)) {}
  [[nodiscard]] std::unique_ptr<Animation> clone() const override {
    return std::make_unique<KeyframeAnimation>(*this);
  }

  const std::vector<AnimationValue>& values() const { return values_; }
  void setValues(std::vector<AnimationValue> values) { values_ = std::move(values); }
  const std::vector<double>& keyTimes() const { return keyTimes_; }
  void setKeyTimes(std::vector<double> keyTimes) { keyTimes_ = std::move(keyTimes); }

 private:
  std::vector<AnimationValue> values_;
  std::vector<double> keyTimes_;
};

}  // namespace platform
