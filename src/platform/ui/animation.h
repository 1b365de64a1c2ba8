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
// BasicAnimation moves a property from one value to another; KeyframeAnimation moves it
// through a list of values at key times; AnimationGroup runs several together.
//
// Timing: an animation starts `beginTime` seconds after it is added, plays its duration
// `repeatCount` times (twice each when it autoreverses), `speed` times as fast; its time
// offset only shifts where in its cycle it starts. That active duration decides when it
// finishes. One that never ends (an endless repeat count, speed 0 or below) runs until it
// is taken off.
//
// Ownership: animations are values; copies share nothing but the delegate, which is not
// owned: an animation whose delegate is gone tells no one.
// Thread safety: main thread only.
#pragma once

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/run_loop.h"
#include "platform/ui/color.h"
#include "platform/ui/timing_function.h"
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
  // The duration in use: kDefaultAnimationDuration when left at 0.
  double effectiveDuration() const { return duration_ > 0 ? duration_ : kDefaultAnimationDuration; }
  // Seconds from being added to finishing; infinity when it never ends on its own.
  double activeDuration() const;

  // Seconds after being added that it starts.
  double beginTime() const { return beginTime_; }
  void setBeginTime(double seconds) { beginTime_ = seconds; }
  // Seconds into its own time that it starts from; the active duration stays the same.
  double timeOffset() const { return timeOffset_; }
  void setTimeOffset(double seconds) { timeOffset_ = seconds; }
  // How many times the duration plays; 0 means once, fractions play part of the last
  // cycle, infinity repeats for ever.
  double repeatCount() const { return repeatCount_; }
  void setRepeatCount(double count) { repeatCount_ = count; }
  // Whether each cycle plays back to its start after playing forwards.
  bool autoreverses() const { return autoreverses_; }
  void setAutoreverses(bool autoreverses) { autoreverses_ = autoreverses; }
  // How fast its time runs against the view's: 2 plays in half the time; 0 pauses it.
  double speed() const { return speed_; }
  void setSpeed(double speed) { speed_ = speed; }
  TimingFunction timingFunction() const { return timingFunction_; }
  void setTimingFunction(TimingFunction function) { timingFunction_ = function; }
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
  double beginTime_ = 0;
  double timeOffset_ = 0;
  double repeatCount_ = 0;
  bool autoreverses_ = false;
  double speed_ = 1;
  TimingFunction timingFunction_ = TimingFunction::Default;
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

// A value an animated property passes through: a number ("opacity", "zPosition"), a
// point ("position"), a size, a rect ("bounds"), a transform ("transform": affine or 3D)
// or a colour ("backgroundColor").
using AnimationValue =
    std::variant<AffineTransform, double, Point, Size, Rect, Transform3D, Color>;

// Moves its property from `fromValue` to `toValue`, or by `byValue`; a value left out is
// the property's own, as on the platform.
class BasicAnimation : public PropertyAnimation {
 public:
  explicit BasicAnimation(std::string keyPath) : PropertyAnimation(std::move(keyPath)) {}
  [[nodiscard]] std::unique_ptr<Animation> clone() const override {
    return std::make_unique<BasicAnimation>(*this);
  }

  const std::optional<AnimationValue>& fromValue() const { return fromValue_; }
  void setFromValue(std::optional<AnimationValue> value) { fromValue_ = std::move(value); }
  const std::optional<AnimationValue>& toValue() const { return toValue_; }
  void setToValue(std::optional<AnimationValue> value) { toValue_ = std::move(value); }
  const std::optional<AnimationValue>& byValue() const { return byValue_; }
  void setByValue(std::optional<AnimationValue> value) { byValue_ = std::move(value); }

 private:
  std::optional<AnimationValue> fromValue_;
  std::optional<AnimationValue> toValue_;
  std::optional<AnimationValue> byValue_;
};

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
  // The pace between each value and the next (one fewer than the values); empty: the
  // animation's own timing function throughout.
  const std::vector<TimingFunction>& timingFunctions() const { return timingFunctions_; }
  void setTimingFunctions(std::vector<TimingFunction> functions) {
    timingFunctions_ = std::move(functions);
  }

 private:
  std::vector<AnimationValue> values_;
  std::vector<double> keyTimes_;
  std::vector<TimingFunction> timingFunctions_;
};

// Runs its animations together, each on the group's time (a member's begin time counts
// from the group's start); the group's own duration decides when all of them end, cutting
// off any member that would run longer. Members tell no delegate of their own: the group
// finishes, and its delegate hears it.
class AnimationGroup : public Animation {
 public:
  AnimationGroup() = default;
  [[nodiscard]] std::unique_ptr<Animation> clone() const override {
    return std::make_unique<AnimationGroup>(*this);
  }

  // Members are never changed once in a group, so copies of the group may share them.
  const std::vector<std::shared_ptr<const Animation>>& animations() const { return animations_; }
  void setAnimations(std::vector<std::shared_ptr<const Animation>> animations) {
    animations_ = std::move(animations);
  }
  void addAnimation(const Animation& animation) { animations_.push_back(animation.clone()); }

 private:
  std::vector<std::shared_ptr<const Animation>> animations_;
};

// Groups the layer animations added between begin() and commit() so that they start
// together. Nothing is drawn, so a transaction is only written down: each outermost
// commit leaves a record of the keys of the animations added inside it, in order
// ("" for one added without a key). A transaction begun inside another folds into it;
// a commit with none open does nothing.
class Transaction {
 public:
  struct Record {
    std::vector<std::string> animationKeys;
    friend bool operator==(const Record&, const Record&) = default;
  };

  static void begin();
  static void commit();
  // Whether a transaction is open.
  static bool isOpen();
  // The committed transactions, oldest first.
  static const std::vector<Record>& records();
  static void clearRecords();

 private:
  friend class View;
  // Notes an animation added under `key` in the open transaction, if any.
  static void noteAnimationAdded(const std::string& key);
};

}  // namespace platform
