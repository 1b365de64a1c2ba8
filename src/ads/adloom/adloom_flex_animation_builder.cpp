/*
 * Turns the animation dictionaries of flex markup into layer animations. subjectOf checks the key
 * path and value type that both animation kinds share, and the basic and key-frame builders read
 * their own keys. animationGroupFromArray builds each entry, applies its timing with setTiming,
 * and sizes the group from the latest member end. Entries that fail are skipped, and a group is
 * made only if at least one entry succeeds.
 */
#include "ads/adloom/adloom_flex_animation_builder.h"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "ads/adloom/adloom_flex_ad_parsing.h"

namespace ads::adloom::flex_parsing {
namespace {

using platform::Dictionary;
using platform::Value;

// Only these key paths are accepted; any other, such as "frame", drops the entry.
constexpr std::array<std::string_view, 6> kAnimatableKeyPaths = {
    "opacity", "position", "bounds", "zPosition", "backgroundColor", "transform"};

// The key path and value type an animation entry names, when it may be built.
struct Subject {
  std::string keyPath;
  std::string valueType;
};

std::optional<Subject> subjectOf(const Dictionary& dictionary) {
  const auto keyPath = dictionary.valueForKey("kp").asString();
  const auto valueType = dictionary.valueForKey("vt").asString();
  // Both "kp" and "vt" must be strings; if either is missing, the entry is dropped.
  if (!keyPath || !valueType) return std::nullopt;
  bool known = false;
  for (std::string_view accepted : kAnimatableKeyPaths) known = known || accepted == *keyPath;
  // A type the readers do not know gives no value, so no animation.
  if (!known || !valueOfType(*valueType, Value(), DefaultValues::From)) return std::nullopt;
  return Subject{std::string(*keyPath), std::string(*valueType)};
}

// The timing keys every animation and the group share.
void setTiming(platform::Animation& animation, const Dictionary& dictionary,
               float defaultDuration) {
  animation.setBeginTime(floatWithValue(dictionary.valueForKey("bt"), 0));
  animation.setTimeOffset(floatWithValue(dictionary.valueForKey("to"), 0));
  animation.setRepeatCount(floatWithValue(dictionary.valueForKey("rc"), 1));
  animation.setDuration(floatWithValue(dictionary.valueForKey("d"), defaultDuration));
  animation.setAutoreverses(boolWithValue(dictionary.valueForKey("ar"), false));
  animation.setRemovedOnCompletion(boolWithValue(dictionary.valueForKey("roc"), true));
  animation.setFillMode(fillModeWithValue(dictionary.valueForKey("fm"), platform::FillMode::Removed));
  animation.setSpeed(floatWithValue(dictionary.valueForKey("s"), 1));
}

}  // namespace

std::unique_ptr<platform::BasicAnimation> basicAnimationFromDictionary(
    const Dictionary& dictionary) {
  const auto subject = subjectOf(dictionary);
  if (!subject) return nullptr;
  auto animation = std::make_unique<platform::BasicAnimation>(subject->keyPath);
  // "fv" and "tv" may be absent; the type's From and To defaults then apply, which are 0 and 1 for
  // an "F" opacity entry.
  animation->setFromValue(
      valueOfType(subject->valueType, dictionary.valueForKey("fv"), DefaultValues::From));
  animation->setToValue(valueOfType(subject->valueType, dictionary.valueForKey("tv"), DefaultValues::To));
  animation->setTimingFunction(
      timingFunctionWithValue(dictionary.valueForKey("tf"), platform::TimingFunction::Linear));
  return animation;
}

std::unique_ptr<platform::KeyframeAnimation> keyframeAnimationFromDictionary(
    const Dictionary& dictionary) {
  const auto subject = subjectOf(dictionary);
  const platform::Array* values = dictionary.valueForKey("vs").asArray();
  // A key-frame entry needs a "vs" array as well as a valid subject.
  if (!subject || !values) return nullptr;
  auto animation = std::make_unique<platform::KeyframeAnimation>(subject->keyPath);
  std::vector<platform::AnimationValue> frames;
  frames.reserve(values->size());
  for (const Value& value : *values) {
    // Per the tests, a value that does not read takes the type's To default instead of being
    // dropped, so the counts below are checked against one frame per "vs" entry.
    if (auto frame = valueOfType(subject->valueType, value, DefaultValues::To))
      frames.push_back(std::move(*frame));
  }

  const Value& keyTimesValue = dictionary.valueForKey("kt");
  if (!keyTimesValue.isNull()) {
    const platform::Array* keyTimes = keyTimesValue.asArray();
    // Three values need exactly three key times; the empty check also keeps front() and back()
    // below off an empty vector when "vs" is empty.
    if (!keyTimes || keyTimes->size() != frames.size() || keyTimes->empty()) return nullptr;
    std::vector<double> times;
    times.reserve(keyTimes->size());
    for (const Value& time : *keyTimes) {
      if (!time.isNumber()) return nullptr;
      times.push_back(time.doubleValue());
    }
    // Only the two ends are compared, and exactly: [0.1, 0.5, 1] or [0, 0.5, 0.9] drops the entry.
    if (times.front() != 0 || times.back() != 1) return nullptr;
    animation->setKeyTimes(std::move(times));
  }

  const Value& functionsValue = dictionary.valueForKey("tfs");
  if (!functionsValue.isNull()) {
    const platform::Array* functions = functionsValue.asArray();
    // There is one function per gap between frames, so three values need two; an empty "vs" with
    // any "tfs" fails because 0 + 1 != 0.
    if (!functions || functions->size() + 1 != frames.size()) return nullptr;
    std::vector<platform::TimingFunction> paces;
    paces.reserve(functions->size());
    for (const Value& function : *functions) {
      // A non-string drops the entry; a string that names no function still builds, taking the
      // Linear default.
      if (!function.isString()) return nullptr;
      paces.push_back(timingFunctionWithValue(function, platform::TimingFunction::Linear));
    }
    animation->setTimingFunctions(std::move(paces));
  }
  // Values are set only after both optional checks pass; any early return frees the half-built
  // animation.
  animation->setValues(std::move(frames));
  return animation;
}

std::unique_ptr<platform::AnimationGroup> animationGroupFromArray(const Value& animations,
                                                                  const Value& properties) {
  const platform::Array* entries = animations.asArray();
  if (!entries) return nullptr;
  std::vector<std::shared_ptr<const platform::Animation>> members;
  // Starts at 0, so if every member ends at 0 or has an undefined end, the group's duration is 0.
  double latestEnd = 0;
  for (const Value& value : *entries) {
    const Dictionary* dictionary = value.asDictionary();
    if (!dictionary) continue;
    const auto type = dictionary->valueForKey("t").asString();
    std::unique_ptr<platform::Animation> member;
    if (type == "B")
      member = basicAnimationFromDictionary(*dictionary);
    else if (type == "K")
      member = keyframeAnimationFromDictionary(*dictionary);
    if (!member) continue;
    // Timing is applied here rather than in the builders, with 0.25 as each member's default
    // duration.
    setTiming(*member, *dictionary, float(platform::kDefaultAnimationDuration));
    // Example: begin 1, offset 0, duration 2, repeat 3, speed 2 gives (1 + 0 + 6) / 2 = 3.5; speed
    // 0 with a nonzero numerator gives infinity.
    const double end = (member->beginTime() + member->timeOffset() +
                        member->duration() * member->repeatCount()) /
                       member->speed();
    // A member that never ends (speed 0) makes an endless group; one without a defined
    // end (0 / 0) counts for nothing.
    if (end > latestEnd) latestEnd = end;
    members.push_back(std::move(member));
  }
  if (members.empty()) return nullptr;

  auto group = std::make_unique<platform::AnimationGroup>();
  group->setAnimations(std::move(members));
  // Used when "ag" is not a dictionary, such as the string "d", so the group then takes every
  // default.
  static const Dictionary kNoProperties;
  const Dictionary* timing = properties.asDictionary();
  // The group's own "d" overrides latestEnd: {"d": 10} gives 10 even when the members end at 3.5.
  setTiming(*group, timing ? *timing : kNoProperties, float(latestEnd));
  return group;
}

}  // namespace ads::adloom::flex_parsing
