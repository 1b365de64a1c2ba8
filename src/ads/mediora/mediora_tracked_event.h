// MedioraTrackedEvent: one recorded event of the Mediora client, as the tracked-event
// store keeps it and the broadcaster uploads it. The tracking manager builds one from each
// finished MedioraEvent (trackedEventFromEvent), the store keeps it in a table row until
// the tracking server confirms it, and at upload time it becomes a Thrift Event or AdEvent
// (thriftRepresentation) or, for the old upload format, a dictionary
// (dictionaryRepresentation).
//
// Event ids are unique and increasing within the process (nextEventID): whole seconds
// since 2001, or the previous id plus one when that is not greater.
//
// The 16-bit fields of the upload (user count and duration, link numbers and visit
// counts) saturate at the bounds of a 16-bit integer, so a large value is sent as the
// largest the field can hold rather than wrapping.
//
// Thread safety: a plain value; built and read on the main thread (nextEventID may be
// called from any thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ads/mediora/mediora_event.h"
#include "ads/mediora/mediora_types.h"
#include "platform/base/date.h"
#include "platform/base/value.h"
#include "platform/device/location_manager.h"

namespace ads::mediora {

// The value saturated to the range of a 16-bit integer, as the upload's short fields take
// it.
[[nodiscard]] std::int16_t saturatedInt16(std::int64_t value);

struct MedioraTrackedEvent {
  // A record as a new event starts: a fresh event id, counts 1, the run count, the app's
  // version and the device's system version and machine.
  static MedioraTrackedEvent makeNew(int runNumber, std::optional<std::string> appVersion);

  // The next event id of this process.
  static std::uint32_t nextEventID();

  std::int64_t dbID = -1;
  std::uint32_t eventID = 0;
  std::uint32_t runID = 0;
  std::uint32_t runDuration = 0;
  std::int32_t runNumber = 0;
  std::int32_t adExit = 0;
  std::optional<platform::Date> timestamp;
  std::optional<std::string> eventType;
  std::optional<std::string> connStatus;
  std::optional<platform::Location> location;
  std::optional<std::string> adID;
  std::optional<std::string> adVersion;
  std::int32_t userCount = 0;
  std::uint32_t userDuration = 0;
  platform::Dictionary userDict;
  std::optional<platform::Dictionary> stringValues;
  std::optional<platform::Dictionary> numericValues;
  std::optional<platform::Dictionary> durationValues;
  std::optional<platform::Array> breadcrumbs;
  bool isFirstEver = false;
  bool isFirstForHour = false;
  bool isFirstForDay = false;
  bool isFirstForMonth = false;
  std::int32_t countForHour = 1;
  std::int32_t countForDay = 1;
  std::int32_t countForMonth = 1;
  std::optional<std::string> appVersion;
  std::optional<std::string> systemVersion;
  std::optional<std::string> hardwareVersion;
  std::optional<std::string> adChildAdID;
  std::optional<std::string> adParentAdID;
  bool adIsAClone = false;

  // The ad id is set, not empty and not the text "(null)".
  bool isAdEvent() const;
  // The type is "MMRunStartEvent".
  bool isRunEvent() const;
  // "NotConnected" 0, "CDNConnected" 2, "WiFiConnected" 3, any other text 1: the tracking
  // server's numbering, not the network status's.
  std::int32_t connStatusEnum() const;
  // More than `seconds` lie between the timestamp and now, either way.
  bool ageGreaterThan(double seconds) const;

  // An AdEvent for an ad event, else an Event.
  std::variant<thrift::Event, thrift::AdEvent> thriftRepresentation() const;
  // The old upload's dictionary: the long keys when `broadcastType` is "v1", else the
  // short ones.
  platform::Dictionary dictionaryRepresentation(std::string_view broadcastType) const;

  std::string loggingDescription() const;
  std::string loggingAdDescription() const;
  std::string description() const;
};

// The visited links (numbered by first visit) and the visits, newest first, of a list of
// breadcrumbs; both nothing for none.
struct VisitCounts {
  std::optional<std::vector<thrift::MMAdEventURL>> visitedLinks;
  std::optional<std::vector<thrift::MMAdEventBreadcrumb>> breadcrumbs;
};
[[nodiscard]] VisitCounts getVisitCounts(const std::optional<platform::Array>& fromArray);

// One MMNumberData (key, value as a real) or MMStringData per entry; nothing for a missing
// or empty dictionary.
[[nodiscard]] std::optional<std::vector<thrift::MMNumberData>> thriftNumbersArrayFromDictionary(
    const std::optional<platform::Dictionary>& dictionary);
[[nodiscard]] std::optional<std::vector<thrift::MMStringData>> thriftStringsArrayFromDictionary(
    const std::optional<platform::Dictionary>& dictionary);

// What the tracking manager knows of the run when it records an event.
struct TrackingRunValues {
  std::uint32_t runID = 0;
  std::int32_t runCount = 0;
  std::string connStatus;
  std::optional<std::string> appVersion;
};

struct BuiltTrackedEvent {
  MedioraTrackedEvent event;
  // "<slot> Ad:<id>" for an ad display, which the manager adds to its impressions.
  std::optional<std::string> impression;
};

// The tracked event of a finished MedioraEvent, recorded now in the given run.
[[nodiscard]] BuiltTrackedEvent trackedEventFromEvent(const MedioraEvent& event,
                                                      const TrackingRunValues& run);

}  // namespace ads::mediora
