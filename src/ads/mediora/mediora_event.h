// MedioraEvent: an event of the Mediora client while it is being built. An ad view
// controller, the JavaScript bridge, the embedded browser or the app fills it with keyed
// strings, numbers, durations, timers and visited URLs (breadcrumbs) while an ad is shown;
// the tracking manager then turns it into a stored MedioraTrackedEvent.
//
// Events travel between the ad classes and the tracking manager in notifications under
// kMMAdEvent; a user info holds values, not objects, so an event goes there as its
// Value form (toValue(), read back with fromValue()).
//
// The keys below have a fixed meaning shared by the ad views, the bridge and the manager.
//
// Thread safety: a plain value; the main thread builds and reads it.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/date.h"
#include "platform/base/value.h"

namespace ads::mediora {

// Notification user-info key: the MedioraEvent (its Value form) of an ad.
inline constexpr std::string_view kMMAdEvent = "MMAdEvent";
// The event key of one ad display.
inline constexpr std::string_view kMMAdViewed = "MMAdViewed";
// Strings.
inline constexpr std::string_view kMMAdID = "MMAdID";
inline constexpr std::string_view kMMAdExit = "MMAdExit";
inline constexpr std::string_view kMMAdSlot = "MMAdSlot";
inline constexpr std::string_view kMMAdVersion = "MMAdVersion";
inline constexpr std::string_view kMMAdParentAdID = "MMAdParentAdID";
inline constexpr std::string_view kMMAdChildAdID = "MMAdChildAdID";
inline constexpr std::string_view kMMAdCloneAdID = "MMAdCloneAdID";
// Durations.
inline constexpr std::string_view kMMAdViewDuration = "MMAdViewDuration";
inline constexpr std::string_view kMMUserDuration = "MMUserDuration";
// Numbers.
inline constexpr std::string_view kMMAdStartTimeKey = "MMAdStartTimeKey";
inline constexpr std::string_view kMMUserCount = "MMUserCount";
// The breadcrumb URL recorded when the embedded browser closes.
inline constexpr std::string_view kMMEmbeddedBrowserClosed = "MMEmbeddedBrowserClosed";
// Other keys the ad views use with these dictionaries.
inline constexpr std::string_view kMMAdUrlString = "MMAdUrlString";
inline constexpr std::string_view kMMAdExpand = "MMAdExpand";
inline constexpr std::string_view kMMAdAppForceExpand = "MMAdAppForceExpand";
inline constexpr std::string_view kMMAdCollapse = "MMAdCollapse";
inline constexpr std::string_view kMMAdClickThru_Browser = "MMAdClickThru_Browser";
inline constexpr std::string_view kMMAdClickThru_Email = "MMAdClickThru_Email";
inline constexpr std::string_view kMMAdClickThru_SMS = "MMAdClickThru_SMS";
inline constexpr std::string_view kMMAdClickThru_MusicStore = "MMAdClickThru_MusicStore";
inline constexpr std::string_view kMMAdClickThru_AppStore = "MMAdClickThru_AppStore";
inline constexpr std::string_view kMMAdClickThru_YouTube = "MMAdClickThru_YouTube";
inline constexpr std::string_view kMMAdClickThru_GoogleMaps = "MMAdClickThru_GoogleMaps";
inline constexpr std::string_view kMMAdClickThru_Phone = "MMAdClickThru_Phone";
inline constexpr std::string_view kMMAdClickThru_CustomApp = "MMAdClickThru_CustomApp";
inline constexpr std::string_view kMMAdClickThru_ExternalApp = "MMAdClickThru_ExternalApp";
// The two entries of a breadcrumb: the URL and its time (seconds since 1 January 2001).
inline constexpr std::string_view kBreadcrumbURL = "URL";
inline constexpr std::string_view kBreadcrumbTimestamp = "Timestamp";
// The most breadcrumbs an event keeps; past it the oldest go (logged once per event).
inline constexpr std::size_t kMaxBreadcrumbs = 100;

class MedioraEvent {
 public:
  MedioraEvent() = default;
  // initWithKey:
  explicit MedioraEvent(std::string_view key) : eventKey_(key) {}

  const std::string& eventKey() const { return eventKey_; }
  void setEventKey(std::string key) { eventKey_ = std::move(key); }
  // Text values; numbers (integers or reals); durations (seconds, reals); timer starts;
  // breadcrumbs ({"URL": text, "Timestamp": seconds since 2001}), oldest first.
  const platform::Dictionary& strings() const { return strings_; }
  const platform::Dictionary& numbers() const { return numbers_; }
  const platform::Dictionary& durations() const { return durations_; }
  const std::map<std::string, platform::Date, std::less<>>& timers() const { return timers_; }
  const platform::Array& breadcrumbs() const { return breadcrumbs_; }
  // Start of the ad-view interval that is open, if any.
  const std::optional<platform::Date>& adViewStartTime() const { return adViewStartTime_; }

  void setString(std::string_view key, std::string value);
  // A number (integer or real); anything else is ignored.
  void setNumber(std::string_view key, platform::Value number);
  void setDuration(std::string_view key, double seconds);
  // The number's integer value plus 1; a missing number counts as 0.
  void incrementNumberForKey(std::string_view key);

  // Stores now as the key's start.
  void startTimerForKey(std::string_view key);
  // The key's duration becomes the seconds since its start, when it has one (the start
  // stays, so a later end measures from the same start).
  void endTimerForKey(std::string_view key);

  // Copy each entry that is a number (or a text); others are logged and skipped.
  // addDurationsFromDictionary puts its entries among the numbers, as the ad views have
  // always sent them.
  void addNumbersFromDictionary(const platform::Dictionary& dictionary);
  void addStringsFromDictionary(const platform::Dictionary& dictionary);
  void addDurationsFromDictionary(const platform::Dictionary& dictionary);

  // Appends a breadcrumb for `url` at now, dropping the oldest past kMaxBreadcrumbs; an
  // empty URL is ignored.
  void trackURLEvent(std::string_view url);

  // Opens an ad-view interval at now when none is open.
  void startRecordingViewDuration();
  // Adds the open interval's length to kMMAdViewDuration and closes it.
  void stopRecordingViewDuration();

  // The event as a dictionary for a notification's user info, and back. fromValue
  // answers nothing for anything but a dictionary; entries of the wrong kind are dropped.
  platform::Value toValue() const;
  static std::optional<MedioraEvent> fromValue(const platform::Value& value);

  friend bool operator==(const MedioraEvent&, const MedioraEvent&) = default;

 private:
  std::string eventKey_;
  platform::Dictionary strings_;
  platform::Dictionary numbers_;
  platform::Dictionary durations_;
  std::map<std::string, platform::Date, std::less<>> timers_;
  platform::Array breadcrumbs_;
  std::optional<platform::Date> adViewStartTime_;
  // Whether dropping breadcrumbs was logged: bookkeeping of the log, not of the event's
  // value, so two events that differ only in it are equal.
  struct LoggedOnce {
    bool value = false;
    friend bool operator==(const LoggedOnce&, const LoggedOnce&) { return true; }
  };
  LoggedOnce breadcrumbsDropped_;
};

}  // namespace ads::mediora
