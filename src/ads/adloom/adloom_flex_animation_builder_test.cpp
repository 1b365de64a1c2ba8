/*
 * Checks the flex animation builders through JSON markup. It covers the defaults of a bare basic
 * entry, the reading of every timing key and of numbers given as strings, and the key-time and
 * timing-function rules of key-frame entries. It also checks which malformed entries a group
 * skips, and how the group's duration follows its latest member or its own "d". Each case is built
 * alone and, where the rule concerns the group, inside animationGroupFromArray.
 */
#include "ads/adloom/adloom_flex_animation_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "codec/json_test_support.h"

namespace ads::adloom::flex_parsing {
namespace {

using platform::AnimationValue;
using platform::BasicAnimation;
using platform::FillMode;
using platform::KeyframeAnimation;
using platform::TimingFunction;
using platform::Value;

// Parses markup text into a platform Value with the shared JSON test helper.
Value animationJson(const std::string& text) { return codec::jsonValue(text); }

// The "null" default gives the group no properties dictionary, so the group takes every default
// timing key.
std::unique_ptr<platform::AnimationGroup> group(const std::string& animations,
                                                const std::string& properties = "null") {
  return animationGroupFromArray(animationJson(animations), animationJson(properties));
}

// Only "t", "kp" and "vt" are given, so every value read here is a default.
TEST(AdLoomFlexAnimationTest, ABasicOpacityAnimationTakesEveryDefault) {
  auto made = group(R"([{"t": "B", "kp": "opacity", "vt": "F"}])");
  ASSERT_TRUE(made);
  ASSERT_EQ(made->animations().size(), 1u);
  const auto* basic = dynamic_cast<const BasicAnimation*>(made->animations()[0].get());
  ASSERT_TRUE(basic);
  EXPECT_EQ(basic->keyPath(), "opacity");
  EXPECT_EQ(basic->fromValue(), AnimationValue(0.0));
  // With no "fv" or "tv", an "F" value type takes 0 and 1, and no byValue is set.
  EXPECT_EQ(basic->toValue(), AnimationValue(1.0));
  EXPECT_FALSE(basic->byValue());
  EXPECT_EQ(basic->timingFunction(), TimingFunction::Linear);
  EXPECT_EQ(basic->beginTime(), 0);
  EXPECT_EQ(basic->timeOffset(), 0);
  EXPECT_EQ(basic->repeatCount(), 1);
  EXPECT_EQ(basic->duration(), 0.25);
  EXPECT_FALSE(basic->autoreverses());
  EXPECT_TRUE(basic->isRemovedOnCompletion());
  EXPECT_EQ(basic->fillMode(), FillMode::Removed);
  EXPECT_EQ(basic->speed(), 1);
  // The group ends with its member, and takes the same defaults otherwise.
  EXPECT_EQ(made->duration(), 0.25);
  EXPECT_EQ(made->repeatCount(), 1);
  EXPECT_TRUE(made->isRemovedOnCompletion());
  EXPECT_EQ(made->fillMode(), FillMode::Removed);
}

// Numbers and booleans may come as strings: "3", "0.25" and "YES" read as 3, 0.25 and true.
TEST(AdLoomFlexAnimationTest, TimingKeysAndValuesAreRead) {
  auto made = group(R"([{"t": "B", "kp": "position", "vt": "P", "fv": [1, 2], "tv": ["3", 4],
      "tf": "io", "bt": 0.5, "to": "0.25", "rc": 2, "d": 1.5, "ar": "YES", "roc": false,
      "fm": "fb", "s": 2}])");
  ASSERT_TRUE(made);
  const auto& basic = dynamic_cast<const BasicAnimation&>(*made->animations()[0]);
  EXPECT_EQ(basic.fromValue(), AnimationValue(platform::Point{1, 2}));
  EXPECT_EQ(basic.toValue(), AnimationValue(platform::Point{3, 4}));
  EXPECT_EQ(basic.timingFunction(), TimingFunction::EaseInEaseOut);
  EXPECT_EQ(basic.beginTime(), 0.5);
  EXPECT_EQ(basic.timeOffset(), 0.25);
  EXPECT_EQ(basic.repeatCount(), 2);
  EXPECT_EQ(basic.duration(), 1.5);
  EXPECT_TRUE(basic.autoreverses());
  EXPECT_FALSE(basic.isRemovedOnCompletion());
  EXPECT_EQ(basic.fillMode(), FillMode::Both);
  EXPECT_EQ(basic.speed(), 2);
  // (0.5 + 0.25 + 1.5 x 2) / 2
  EXPECT_DOUBLE_EQ(made->duration(), 1.875);
}

TEST(AdLoomFlexAnimationTest, KeyframesNeedWellFormedKeyTimesAndTimingFunctions) {
  struct Case {
    const char* extra;  // members added to a key-frame entry of three opacity values
    bool built;
  };
  // The first four cases build, since "zz" names no timing function yet is not rejected; each of
  // the rest breaks a count, an end value or an element type.
  const Case cases[] = {
      {"", true},
      {R"(, "kt": [0, 0.5, 1])", true},
      {R"(, "kt": [0, 0.5, 1], "tfs": ["i", "o"])", true},
      {R"(, "tfs": ["i", "zz"])", true},
      {R"(, "kt": [0.1, 0.5, 1])", false},
      {R"(, "kt": [0, 0.5, 0.9])", false},
      {R"(, "kt": [0, 1])", false},
      {R"(, "kt": [0, "0.5", 1])", false},
      {R"(, "kt": "0,0.5,1")", false},
      {R"(, "tfs": ["i", "o", "l"])", false},
      {R"(, "tfs": ["i"])", false},
      {R"(, "tfs": ["i", 1])", false},
      {R"(, "tfs": "i")", false},
  };
  // A lone entry makes the group's only member, so the group exists exactly when the entry is
  // built.
  for (const Case& c : cases) {
    const std::string entry =
        std::string(R"({"kp": "opacity", "vt": "F", "vs": [0, "0.5", 1])") + c.extra + "}";
    auto made = keyframeAnimationFromDictionary(*animationJson(entry).asDictionary());
    EXPECT_EQ(bool(made), c.built) << entry;
    // In a group, a dropped key-frame entry leaves the group without members.
    EXPECT_EQ(bool(group("[" + std::string(R"({"t": "K", )") + entry.substr(1) + "]")), c.built)
        << entry;
  }

  // The middle value "bad" is not a transform, yet the entry still builds with three values,
  // because the counts are checked against them.
  auto made = keyframeAnimationFromDictionary(*animationJson(R"({"kp": "transform", "vt": "AT",
      "vs": [[1, 0, 0, 0, 1, 0, 0, 0, 1], "bad", [1, 0, 0, 0, 1, 0, 10, 20, 1]],
      "kt": [0, 0.4, 1], "tfs": ["i", "o"]})").asDictionary());
  ASSERT_TRUE(made);
  EXPECT_EQ(made->keyPath(), "transform");
  const auto moved = platform::Transform3D::fromAffine(platform::AffineTransform::translation(10, 20));
  // A value that does not read takes the to-value default: the identity.
  ASSERT_EQ(made->values().size(), 3u);
  EXPECT_EQ(made->values()[0], AnimationValue(platform::Transform3D::identity()));
  EXPECT_EQ(made->values()[1], AnimationValue(platform::Transform3D::identity()));
  EXPECT_EQ(made->values()[2], AnimationValue(moved));
  // Key times and timing functions are kept as given, in order.
  EXPECT_EQ(made->keyTimes(), (std::vector<double>{0, 0.4, 1}));
  EXPECT_EQ(made->timingFunctions(),
            (std::vector<TimingFunction>{TimingFunction::EaseIn, TimingFunction::EaseOut}));
}

// Of these nine entries only the zPosition and backgroundColor ones survive. The others have an
// unknown type, an unaccepted key path, no value type, an unknown value type, a key-frame without
// "vs" or no type, or are not dictionaries.
TEST(AdLoomFlexAnimationTest, EntriesThatBreakTheRulesAreLeftOutOfTheGroup) {
  auto made = group(R"([
      {"t": "X", "kp": "opacity", "vt": "F"},
      {"t": "B", "kp": "frame", "vt": "R"},
      {"t": "B", "kp": "opacity"},
      {"t": "B", "kp": "opacity", "vt": "Q"},
      {"t": "K", "kp": "opacity", "vt": "F"},
      {"kp": "opacity", "vt": "F"},
      "B",
      {"t": "B", "kp": "zPosition", "vt": "F", "tv": 5},
      {"t": "K", "kp": "backgroundColor", "vt": "C", "vs": [[1, 0, 0, 1], [0, 0, 1, 1]]}])");
  ASSERT_TRUE(made);
  ASSERT_EQ(made->animations().size(), 2u);
  const auto& basic = dynamic_cast<const BasicAnimation&>(*made->animations()[0]);
  EXPECT_EQ(basic.keyPath(), "zPosition");
  EXPECT_EQ(basic.toValue(), AnimationValue(5.0));
  const auto& frames = dynamic_cast<const KeyframeAnimation&>(*made->animations()[1]);
  EXPECT_EQ(frames.keyPath(), "backgroundColor");
  EXPECT_EQ(frames.values().size(), 2u);

  // A group of only dropped entries, an empty array, and a dictionary given instead of an array
  // all give null.
  EXPECT_FALSE(group(R"([{"t": "X"}])"));
  EXPECT_FALSE(group("[]"));
  EXPECT_FALSE(group(R"({"t": "B", "kp": "opacity", "vt": "F"})"));
}

TEST(AdLoomFlexAnimationTest, TheGroupEndsWithItsLatestMemberUnlessTold) {
  // Member ends: (1 + 0 + 2 x 3) / 2 = 3.5, (0 + 0.5 + 1 x 1) / 1 = 1.5, and 0 / 0 for the third.
  const std::string members = R"([
      {"t": "B", "kp": "opacity", "vt": "F", "bt": 1, "d": 2, "rc": 3, "s": 2},
      {"t": "B", "kp": "bounds", "vt": "R", "to": 0.5, "d": 1},
      {"t": "B", "kp": "opacity", "vt": "F", "s": 0, "d": 0, "rc": 0}])";
  struct Case {
    const char* properties;
    double duration;
    double repeatCount;
    FillMode fill;
  };
  const Case cases[] = {
      // (1 + 2 x 3) / 2 = 3.5 beats (0.5 + 1) / 1; the 0 / 0 member counts for nothing.
      {"null", 3.5, 1, FillMode::Removed},
      {R"("d")", 3.5, 1, FillMode::Removed},
      {R"({"rc": 2, "fm": "f"})", 3.5, 2, FillMode::Forwards},
      {R"({"d": 10})", 10, 1, FillMode::Removed},
  };
  // A string properties value is ignored like null; a dictionary without "d" keeps the 3.5 while
  // its other keys still apply.
  for (const Case& c : cases) {
    auto made = group(members, c.properties);
    ASSERT_TRUE(made) << c.properties;
    EXPECT_EQ(made->animations().size(), 3u);
    EXPECT_DOUBLE_EQ(made->duration(), c.duration) << c.properties;
    EXPECT_EQ(made->repeatCount(), c.repeatCount) << c.properties;
    EXPECT_EQ(made->fillMode(), c.fill) << c.properties;
  }
  // A member that never ends (speed 0) makes a group that runs until taken off.
  auto endless = group(R"([{"t": "B", "kp": "opacity", "vt": "F", "s": 0}])");
  ASSERT_TRUE(endless);
  // The default duration 0.25 over speed 0 makes the member's end infinite, and that becomes the
  // group's duration.
  EXPECT_TRUE(std::isinf(endless->duration()));
}

}  // namespace
}  // namespace ads::adloom::flex_parsing
