/*
 * Implements MedioraEvent's mutators and its round trip through platform::Value. Numbers, strings
 * and durations are keyed dictionaries that each setter overwrites per key, and timers and the
 * ad-view interval measure seconds between Date::now() readings. toValue writes every member under
 * a fixed entry name, and fromValue reads the same names back while dropping entries of the wrong
 * kind. Both therefore must keep the entry names and kinds in step.
 */
#include "ads/mediora/mediora_event.h"

#include <utility>

#include "ads/mediora/mediora_analytics_manager.h"
#include "platform/base/string_utils.h"

namespace ads::mediora {
namespace {

using Manager = MedioraAnalyticsManager;

constexpr std::string_view kEventKeyEntry = "eventKey";
constexpr std::string_view kStringsEntry = "strings";
constexpr std::string_view kNumbersEntry = "numbers";
constexpr std::string_view kDurationsEntry = "durations";
constexpr std::string_view kTimersEntry = "timers";
constexpr std::string_view kBreadcrumbsEntry = "breadcrumbs";
constexpr std::string_view kViewStartEntry = "adViewStartTime";

// The entries of `value` (a dictionary) that pass `keep`.
template <class Keep>
platform::Dictionary filtered(const platform::Value& value, Keep keep) {
  platform::Dictionary out;
  if (const auto* dictionary = value.asDictionary()) {
    for (const auto& [key, element] : *dictionary)
      if (keep(element)) out.insert_or_assign(key, element);
  }
  return out;
}

// The entry's text; "(null)" when missing, as the log lines have always shown it.
std::string textOf(const platform::Dictionary& dictionary, std::string_view key) {
  const auto it = dictionary.find(key);
  return it == dictionary.end() ? "(null)" : it->second.stringValue();
}

}  // namespace

void MedioraEvent::setString(std::string_view key, std::string value) {
  strings_.insert_or_assign(std::string(key), platform::Value(std::move(value)));
}

void MedioraEvent::setNumber(std::string_view key, platform::Value number) {
  // Unlike addNumbersFromDictionary, a non-number is dropped here without a log line.
  if (number.isNumber()) numbers_.insert_or_assign(std::string(key), std::move(number));
}

void MedioraEvent::setDuration(std::string_view key, double seconds) {
  durations_.insert_or_assign(std::string(key), platform::Value(seconds));
}

void MedioraEvent::incrementNumberForKey(std::string_view key) {
  const auto it = numbers_.find(key);
  // The new value is always stored as an integer Value, whatever kind the old number had.
  const std::int64_t current = it == numbers_.end() ? 0 : it->second.integerValue();
  numbers_.insert_or_assign(std::string(key), platform::Value(static_cast<long long>(current + 1)));
}

void MedioraEvent::startTimerForKey(std::string_view key) {
  timers_.insert_or_assign(std::string(key), platform::Date::now());
}

void MedioraEvent::endTimerForKey(std::string_view key) {
  const auto it = timers_.find(key);
  if (it == timers_.end()) return;
  // Seconds between the stored start and now, e.g. a start at 100.0 and now at 103.5 give a
  // duration of 3.5.
  setDuration(key, platform::Date::now().timeIntervalSinceReferenceDate -
                       it->second.timeIntervalSinceReferenceDate);
}

void MedioraEvent::addNumbersFromDictionary(const platform::Dictionary& dictionary) {
  for (const auto& [key, value] : dictionary) {
    if (value.isNumber()) {
      // An entry overwrites any number already held under the same key.
      numbers_.insert_or_assign(key, value);
    } else {
      Manager::logDebugOrInternal("skipping object in dictionary that is not an NSNumber: " + key);
    }
  }
}

void MedioraEvent::addStringsFromDictionary(const platform::Dictionary& dictionary) {
  for (const auto& [key, value] : dictionary) {
    if (value.isString()) {
      strings_.insert_or_assign(key, value);
    } else {
      Manager::logDebugOrInternal("skipping object in dictionary that is not an NSString: " + key);
    }
  }
}

void MedioraEvent::addDurationsFromDictionary(const platform::Dictionary& dictionary) {
  addNumbersFromDictionary(dictionary);
}

void MedioraEvent::trackURLEvent(std::string_view url) {
  if (url.empty()) return;
  Manager::logInternal("adding breadcrumb: " + std::string(url));
  // fromValue does not cap breadcrumbs, so the list can already be longer than kMaxBreadcrumbs
  // here.
  if (breadcrumbs_.size() >= kMaxBreadcrumbs) {
    // A page that navigates on its own would grow the event, its stored row and its
    // upload without end: the newest visits are kept.
    if (!breadcrumbsDropped_.value) {
      Manager::logInternal("more than " + std::to_string(kMaxBreadcrumbs) +
                           " breadcrumbs: the oldest are dropped");
      breadcrumbsDropped_.value = true;
    }
    // Erasing size - kMaxBreadcrumbs + 1 leaves room for the new entry, e.g. 100 held erase 1 and
    // 105 held erase 6, so after push_back exactly kMaxBreadcrumbs remain.
    breadcrumbs_.erase(breadcrumbs_.begin(),
                       breadcrumbs_.begin() + std::ptrdiff_t(breadcrumbs_.size() - kMaxBreadcrumbs + 1));
  }
  breadcrumbs_.push_back(platform::Value(platform::Dictionary{
      {std::string(kBreadcrumbURL), platform::Value(url)},
      {std::string(kBreadcrumbTimestamp),
       platform::Value(platform::Date::now().timeIntervalSinceReferenceDate)},
  }));
}

void MedioraEvent::startRecordingViewDuration() {
  // A second start while an interval is open keeps the earlier start rather than restarting it.
  if (adViewStartTime_) return;
  adViewStartTime_ = platform::Date::now();
  Manager::logInternal("started/resumed tracking ad view duration for " +
                       textOf(strings_, kMMAdID));
}

void MedioraEvent::stopRecordingViewDuration() {
  if (!adViewStartTime_) return;
  const double added = platform::Date::now().timeIntervalSinceReferenceDate -
                       adViewStartTime_->timeIntervalSinceReferenceDate;
  const auto it = durations_.find(kMMAdViewDuration);
  // A missing duration counts as 0, so intervals accumulate: 4.0 already recorded plus 2.5 now
  // stores 6.5.
  const double before = it == durations_.end() ? 0 : it->second.doubleValue();
  setDuration(kMMAdViewDuration, before + added);
  // Closing the interval makes a later stop without a new start add nothing.
  adViewStartTime_.reset();
  Manager::logInternal("paused tracking ad view duration for " + textOf(strings_, kMMAdID) + " (+" +
                       platform::formatDouble(added, "%.1f") + " seconds)");
}

platform::Value MedioraEvent::toValue() const {
  platform::Dictionary timers;
  // Timer starts are written as Date values, which fromValue reads back only when they are still
  // dates.
  for (const auto& [key, start] : timers_) timers.insert_or_assign(key, platform::Value(start));
  platform::Dictionary out{
      {std::string(kEventKeyEntry), platform::Value(eventKey_)},
      {std::string(kStringsEntry), platform::Value(strings_)},
      {std::string(kNumbersEntry), platform::Value(numbers_)},
      {std::string(kDurationsEntry), platform::Value(durations_)},
      {std::string(kTimersEntry), platform::Value(std::move(timers))},
      {std::string(kBreadcrumbsEntry), platform::Value(breadcrumbs_)},
  };
  // The entry is present only while an interval is open, so its absence reads back as a closed
  // interval.
  if (adViewStartTime_) out.insert_or_assign(kViewStartEntry, platform::Value(*adViewStartTime_));
  return platform::Value(std::move(out));
}

std::optional<MedioraEvent> MedioraEvent::fromValue(const platform::Value& value) {
  if (!value.isDictionary()) return std::nullopt;
  MedioraEvent event;
  // A missing or non-text key leaves the event key empty.
  if (auto key = value[kEventKeyEntry].asString()) event.eventKey_ = std::string(*key);
  event.strings_ = filtered(value[kStringsEntry], [](const auto& v) { return v.isString(); });
  event.numbers_ = filtered(value[kNumbersEntry], [](const auto& v) { return v.isNumber(); });
  event.durations_ = filtered(value[kDurationsEntry], [](const auto& v) { return v.isNumber(); });
  for (const auto& [key, start] :
       filtered(value[kTimersEntry], [](const auto& v) { return v.isDate(); }))
    event.timers_.emplace(key, *start.asDate());
  if (const auto* crumbs = value[kBreadcrumbsEntry].asArray()) {
    for (const auto& crumb : *crumbs)
      if (crumb.isDictionary()) event.breadcrumbs_.push_back(crumb);
  }
  if (const auto* start = value[kViewStartEntry].asDate()) event.adViewStartTime_ = *start;
  return event;
}

}  // namespace ads::mediora
