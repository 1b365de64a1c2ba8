// The layer animations of AdLoom flex ad markup.
//
// A flex view's "a" array lists animations, each a dictionary:
//   "t"  "B" basic or "K" key-frame;  "kp" the key path ("opacity", "position", "bounds",
//   "zPosition", "backgroundColor" or "transform");  "vt" the value type (see
//   flex_parsing::valueOfType);
//   basic: "fv" and "tv" from and to values, "tf" timing function (linear by default);
//   key-frame: "vs" values, "kt" key times (all numbers, 0 first and 1 last, one per
//   value) and "tfs" timing functions (one fewer than the values), both optional;
//   timing: "bt" begin time (0), "to" time offset (0), "rc" repeat count (1), "d" duration
//   (0.25), "ar" autoreverses (false), "roc" removed on completion (true), "fm" fill mode
//   (removed), "s" speed (1).
// An entry that breaks these rules is left out; the others still make the group. The
// view's "ag" dictionary gives the group the same timing keys; its duration defaults to
// the latest end of a member, (begin time + time offset + duration x repeat count) /
// speed.
//
// Plain functions of values. Thread safety: usable anywhere.
#pragma once

#include <memory>

#include "platform/base/value.h"
#include "platform/ui/animation.h"

namespace ads::adloom::flex_parsing {

// animationGroupFromArray:withProperties: the group of the animations in `animations`,
// timed by `properties` (used only when it is a dictionary); null when no entry makes an
// animation.
[[nodiscard]] std::unique_ptr<platform::AnimationGroup> animationGroupFromArray(
    const platform::Value& animations, const platform::Value& properties);

// One entry of "a" without its timing keys; null when it breaks the rules above.
[[nodiscard]] std::unique_ptr<platform::BasicAnimation> basicAnimationFromDictionary(
    const platform::Dictionary& dictionary);
[[nodiscard]] std::unique_ptr<platform::KeyframeAnimation> keyframeAnimationFromDictionary(
    const platform::Dictionary& dictionary);

}  // namespace ads::adloom::flex_parsing
