/*
 * Turns a finished MedioraEvent and the run's values into a MedioraTrackedEvent record, then
 * renders that record for upload as a Thrift Event or AdEvent, as a dictionary for the older
 * upload, or as log text. trackedEventFromEvent fills the record from the event's strings,
 * numbers, durations and breadcrumbs, and adds ad fields for ad views. thriftRepresentation picks
 * the Thrift type by isAdEvent, sets the ad-only fields itself and shares the general ones through
 * fillCommon. Ad breadcrumbs become numbered links and timed visits in getVisitCounts. The only
 * shared state is the process-wide atomic behind nextEventID.
 */
#include "ads/mediora/mediora_tracked_event.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mediora_date.h"
#include "platform/base/old_style_property_list.h"
#include "platform/base/string_utils.h"

namespace ads::mediora {
namespace {

using Manager = MedioraAnalyticsManager;

// The text that stands for a missing string in the logs, in the ad-id check and in the old
// upload's connection status.
constexpr std::string_view kNull = "(null)";
constexpr std::string_view kRunStartEvent = "MMRunStartEvent";
constexpr std::string_view kNotConnected = "NotConnected";

// Whole seconds since 1 January 2001, as an unsigned 32-bit count (0 before 2001).
std::uint32_t wholeSecondsSinceReferenceDate(platform::Date date) {
  // Flooring before the checks makes 12.9 give 12 and -0.5 give -1, which the next line turns into
  // 0.
  const double seconds = std::floor(date.timeIntervalSinceReferenceDate);
  // Written as !(x > 0) so that NaN falls to 0 as well as zero and negatives.
  if (!(seconds > 0)) return 0;
  // Values at or past 4294967295 clamp to that maximum instead of overflowing the cast.
  if (seconds >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(seconds);
}

// A count of seconds as an unsigned 32-bit value: truncated, negatives as 0.
std::uint32_t unsignedSeconds(double seconds) {
  // Same clamping as above but without flooring: the cast truncates, so 12.9 gives 12, and NaN or
  // a negative gives 0.
  if (!(seconds > 0)) return 0;
  if (seconds >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(seconds);
}

// Points into the dictionary, or is null when the key is absent; it stays valid only while the
// dictionary lives unchanged.
const platform::Value* entry(const platform::Dictionary& dictionary, std::string_view key) {
  const auto it = dictionary.find(key);
  return it == dictionary.end() ? nullptr : &it->second;
}

// Any value under the key is rendered through stringValue, so a number also yields text; only a
// missing key gives nullopt.
std::optional<std::string> textEntry(const platform::Dictionary& dictionary, std::string_view key) {
  if (const auto* value = entry(dictionary, key)) return value->stringValue();
  return std::nullopt;
}

std::optional<std::string> textEntry(const std::optional<platform::Dictionary>& dictionary,
                                     std::string_view key) {
  // A missing dictionary reads the same as a missing key.
  if (!dictionary) return std::nullopt;
  return textEntry(*dictionary, key);
}

// A dictionary or list as the logs show it: its old-style text.
std::string describe(const platform::Value& value) {
  return platform::oldStylePropertyListText(value);
}

std::string describeDate(const std::optional<platform::Date>& date) {
  return date ? platform::oldStyleDateDescription(*date) : std::string(kNull);
}

std::string textOrNull(const std::optional<std::string>& text) {
  return text ? *text : std::string(kNull);
}

std::string decimal(std::int64_t value) {
  return std::to_string(value);
}

// A 32-bit value printed as the old "%d" printed it: signed.
std::string signedDecimal(std::uint32_t value) {
  // The bits are reinterpreted, not clamped: 4294967295 prints as -1 and 2147483648 as
  // -2147483648.
  return std::to_string(static_cast<std::int32_t>(value));
}

// Strings pass through unquoted; arrays, dictionaries, data and dates become their old-style
// property-list text; anything else, such as a number, falls back to stringValue.
std::string uDictText(const platform::Value& value) {
  if (const auto text = value.asString()) return std::string(*text);
  if (value.isArray() || value.isDictionary() || value.isData() || value.isDate())
    return describe(value);
  return value.stringValue();
}

// The fields that Event and AdEvent share.
template <class Record>
void fillCommon(Record& record, const MedioraTrackedEvent& event) {
  // The Thrift id is the decimal text of eventID, not the store's row id.
  record.__set_eventID(std::to_string(event.eventID));
  if (event.eventType) record.__set_key(*event.eventType);
  if (event.timestamp) record.__set_time(iso8601stringFromDate(*event.timestamp));
  record.__set_conn(event.connStatusEnum());
  // A negative horizontal accuracy leaves all five location fields unset, as does having no
  // location at all.
  if (event.location && event.location->horizontalAccuracy >= 0) {
    record.__set_lat(event.location->latitude);
    record.__set_lon(event.location->longitude);
    record.__set_alt(event.location->altitude);
    record.__set_horizontalAccuracy(event.location->horizontalAccuracy);
    record.__set_verticalAccuracy(event.location->verticalAccuracy);
  }
  // The user fields are sent only when meaningful (a positive count, a nonzero duration) and clamp
  // to 16 bits, so a count of 40000 is sent as 32767.
  if (event.userCount > 0) record.__set_uCount(saturatedInt16(event.userCount));
  if (event.userDuration != 0) record.__set_uDur(saturatedInt16(event.userDuration));
  // Each user value becomes text through uDictText; std::map puts the keys in sorted order.
  if (!event.userDict.empty()) {
    std::map<std::string, std::string> dictionary;
    for (const auto& [key, value] : event.userDict) dictionary.emplace(key, uDictText(value));
    record.__set_uDict(std::move(dictionary));
  }
  // The three value lists are set only when their dictionaries exist and are not empty; durations
  // use the numeric form.
  if (auto strings = thriftStringsArrayFromDictionary(event.stringValues))
    record.__set_stringValues(std::move(*strings));
  if (auto numbers = thriftNumbersArrayFromDictionary(event.numericValues))
    record.__set_numericValues(std::move(*numbers));
  if (auto durations = thriftNumbersArrayFromDictionary(event.durationValues))
    record.__set_durationValues(std::move(*durations));
}

}  // namespace

// Clamps in 64 bits before narrowing: 70000 gives 32767, -70000 gives -32768 and 1234 stays 1234.
std::int16_t saturatedInt16(std::int64_t value) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

std::uint32_t MedioraTrackedEvent::nextEventID() {
  // The last id handed out by this process, shared by every thread; it starts at 0 so the first
  // call takes the clock's value.
  static std::atomic<std::uint32_t> previous{0};
  const std::uint32_t now = wholeSecondsSinceReferenceDate(platform::Date::now());
  std::uint32_t last = previous.load();
  std::uint32_t next;
  // Retries until no other thread changed the shared value in between, since compare_exchange_weak
  // reloads last on failure. With now 700000000 and last 700000000, next becomes 700000001, so two
  // events in one second still get distinct, increasing ids.
  do {
    next = now > last ? now : last + 1;
  } while (!previous.compare_exchange_weak(last, next));
  return next;
}

MedioraTrackedEvent MedioraTrackedEvent::makeNew(int runNumber,
                                                 std::optional<std::string> appVersion) {
  // Counts start at 1 and dbID at -1 from the member initialisers; dbID changes only once the
  // store has inserted the row.
  MedioraTrackedEvent event;
  event.eventID = nextEventID();
  event.runNumber = runNumber;
  event.appVersion = std::move(appVersion);
  event.systemVersion = Manager::deviceSystemVersion();
  event.hardwareVersion = Manager::deviceHardware();
  return event;
}

bool MedioraTrackedEvent::isAdEvent() const {
  // An empty id or the literal text "(null)" counts as no ad, so such records upload as plain
  // Events.
  return adID && !adID->empty() && *adID != kNull;
}

bool MedioraTrackedEvent::isRunEvent() const {
  // Comparing the optional with a string_view is false when the type is unset.
  return eventType == kRunStartEvent;
}

std::int32_t MedioraTrackedEvent::connStatusEnum() const {
  // An unset status fails all three comparisons and maps to 1, like any unknown text.
  if (connStatus == kNotConnected) return 0;
  if (connStatus == "CDNConnected") return 2;
  if (connStatus == "WiFiConnected") return 3;
  return 1;
}

bool MedioraTrackedEvent::ageGreaterThan(double seconds) const {
  // Without a timestamp the reference date itself (0) is used, so the age is the whole time since
  // 2001 and nearly any limit is exceeded.
  const double at = timestamp ? timestamp->timeIntervalSinceReferenceDate : 0;
  // fabs makes a timestamp in the future count as old as well.
  return std::fabs(platform::Date::now().timeIntervalSinceReferenceDate - at) > seconds;
}

std::variant<thrift::Event, thrift::AdEvent> MedioraTrackedEvent::thriftRepresentation() const {
  if (!isAdEvent()) {
    thrift::Event record;
    fillCommon(record, *this);
    return record;
  }
  // The ad-only fields are set first, then fillCommon adds the fields shared with Event.
  thrift::AdEvent record;
  record.__set_adID(*adID);
  record.__set_adExit(adExit);
  // Slot and version are read from the event's string values, not from the adVersion member.
  if (auto slot = textEntry(stringValues, kMMAdSlot)) record.__set_adSlotName(*slot);
  if (auto version = textEntry(stringValues, kMMAdVersion)) record.__set_adVersion(*version);
  // Breadcrumbs turn into numbered links and timed visits; each list is set only when
  // getVisitCounts produced it, which needs a non-empty breadcrumb array.
  VisitCounts visits = getVisitCounts(breadcrumbs);
  if (visits.visitedLinks) record.__set_visitedAdEventLinks(std::move(*visits.visitedLinks));
  if (visits.breadcrumbs) record.__set_breadcrumbs(std::move(*visits.breadcrumbs));
  if (adChildAdID) record.__set_adChildAdID(*adChildAdID);
  if (adParentAdID) record.__set_adParentAdID(*adParentAdID);
  // The clone flag is sent as 1 or 0.
  record.__set_adIsAClone(adIsAClone ? 1 : 0);
  fillCommon(record, *this);
  return record;
}

VisitCounts getVisitCounts(const std::optional<platform::Array>& fromArray) {
  VisitCounts out;
  // No breadcrumbs, or an empty array, leave both lists unset.
  if (!fromArray || fromArray->empty()) return out;
  std::map<std::string, int, std::less<>> numbers;
  // First pass, oldest to newest: each distinct URL other than the embedded-browser-closed marker
  // gets the next number from 1, by order of first appearance.
  for (const auto& crumb : *fromArray) {
    std::string url = crumb[kBreadcrumbURL].stringValue();
    if (url == kMMEmbeddedBrowserClosed || numbers.contains(url)) continue;
    const int number = static_cast<int>(numbers.size()) + 1;
    numbers.emplace(std::move(url), number);
  }
  std::map<std::string, std::int64_t, std::less<>> visits;
  std::vector<thrift::MMAdEventBreadcrumb> crumbs;
  double later = 0;
  // Second pass, newest first: a crumb's duration is the start of the crumb after it minus its own
  // start, and the newest gets 0. With A at 10, B at 15 and A at 30 this emits A (0), B (15), A
  // (5), and the visits become A 2, B 1.
  for (auto it = fromArray->rbegin(); it != fromArray->rend(); ++it) {
    const std::string url = (*it)[kBreadcrumbURL].stringValue();
    const double at = (*it)[kBreadcrumbTimestamp].doubleValue();
    // Every crumb is counted here, the closed marker included; only numbered URLs produce a crumb
    // record and, later, a link.
    ++visits[url];
    // A later timestamp of 0 reads as none, so the crumb before one stamped 0 also gets duration
    // 0.
    const double duration = later > 0 ? later - at : 0;
    if (const auto number = numbers.find(url); number != numbers.end()) {
      thrift::MMAdEventBreadcrumb crumb;
      crumb.__set_urlID(saturatedInt16(number->second));
      crumb.__set_duration(duration);
      crumb.__set_viewStart(iso8601stringFromDate(platform::Date{at}));
      crumbs.push_back(std::move(crumb));
    }
    later = at;
  }
  // Links by their number, so the list reads in the order they were first visited.
  std::vector<std::pair<int, std::string>> byNumber;
  // numbers is keyed by URL, so it iterates alphabetically; collecting (number, url) pairs and
  // sorting them restores first-visit order.
  for (const auto& [url, number] : numbers)
    if (visits.contains(url)) byNumber.emplace_back(number, url);
  std::sort(byNumber.begin(), byNumber.end());
  std::vector<thrift::MMAdEventURL> links;
  for (const auto& [number, url] : byNumber) {
    thrift::MMAdEventURL link;
    link.__set_id(saturatedInt16(number));
    link.__set_url(url);
    link.__set_visitCount(saturatedInt16(visits.find(url)->second));
    links.push_back(std::move(link));
  }
  out.visitedLinks = std::move(links);
  out.breadcrumbs = std::move(crumbs);
  return out;
}

std::optional<std::vector<thrift::MMNumberData>> thriftNumbersArrayFromDictionary(
    const std::optional<platform::Dictionary>& dictionary) {
  // A missing or empty dictionary gives nullopt, so the Thrift field stays unset rather than
  // holding an empty list.
  if (!dictionary || dictionary->empty()) return std::nullopt;
  std::vector<thrift::MMNumberData> out;
  out.reserve(dictionary->size());
  for (const auto& [key, value] : *dictionary) {
    thrift::MMNumberData number;
    number.__set_key(key);
    // Each value is read through doubleValue, whatever type it holds.
    number.__set_value(value.doubleValue());
    out.push_back(std::move(number));
  }
  return out;
}

std::optional<std::vector<thrift::MMStringData>> thriftStringsArrayFromDictionary(
    const std::optional<platform::Dictionary>& dictionary) {
  if (!dictionary || dictionary->empty()) return std::nullopt;
  std::vector<thrift::MMStringData> out;
  out.reserve(dictionary->size());
  for (const auto& [key, value] : *dictionary) {
    thrift::MMStringData text;
    text.__set_key(key);
    // Values become text by the same rules as the user dictionary.
    text.__set_value(uDictText(value));
    out.push_back(std::move(text));
  }
  return out;
}

platform::Dictionary MedioraTrackedEvent::dictionaryRepresentation(
    std::string_view broadcastType) const {
  // Only the exact text "v1" selects the long key set; any other broadcast type gets the short
  // keys.
  const bool longKeys = broadcastType == "v1";
  platform::Dictionary out;
  auto put = [&](std::string_view longKey, std::string_view shortKey, platform::Value value) {
    // insert_or_assign lets a later put under the same key replace an earlier one.
    out.insert_or_assign(std::string(longKeys ? longKey : shortKey), std::move(value));
  };
  put("eventID", "eventID", platform::Value(static_cast<long long>(dbID)));
  if (eventType) put("eventKey", "key", platform::Value(*eventType));
  if (timestamp) {
    // The long format writes the time as an old-style date text, the short one as whole seconds
    // since 1970, floored.
    put("eventTime", "time",
        longKeys ? platform::Value(platform::oldStyleDateDescription(*timestamp))
                 : platform::Value(
                       static_cast<long long>(std::floor(timestamp->timeIntervalSince1970()))));
  }
  put("connectionStatus", "conn",
      platform::Value(connStatus && *connStatus != kNull ? *connStatus
                                                         : std::string(kNotConnected)));
  if (isAdEvent()) put("adID", "ad", platform::Value(*adID));
  put("runID", "runID", platform::Value(runID));
  // runID and runNum are always written; dur only when it is nonzero.
  if (runDuration != 0) put("dur", "dur", platform::Value(runDuration));
  put("runNum", "runNum", platform::Value(runNumber));
  if (location) {
    // Passing each coordinate through float keeps about seven significant digits in the
    // dictionary.
    auto single = [](double value) {
      return platform::Value(static_cast<double>(static_cast<float>(value)));
    };
    // Coordinates within 0.001 of zero are left out, so a location at or near 0,0 sends no
    // latitude or longitude at all.
    if (std::fabs(location->latitude) > 0.001) put("latitude", "lat", single(location->latitude));
    if (std::fabs(location->longitude) > 0.001)
      put("longitude", "lon", single(location->longitude));
    if (std::fabs(location->altitude) > 0.001) put("alt", "altitude", single(location->altitude));
  }
  if (userCount > 0) put("uCount", "uCount", platform::Value(userCount));
  if (userDuration != 0) put("uDur", "uDur", platform::Value(userDuration));
  // The user dictionary is sent as a single old-style text, not as a nested dictionary.
  if (!userDict.empty())
    put("description", "uDict", platform::Value(describe(platform::Value(userDict))));
  if (appVersion) put("appVersion", "appVersion", platform::Value(*appVersion));
  if (systemVersion) put("systemVersion", "systemVersion", platform::Value(*systemVersion));
  return out;
}

std::string MedioraTrackedEvent::loggingDescription() const {
  // The first line reads [run number:run id:run duration] time: event id "type" (status), with the
  // 32-bit values printed signed and unset texts as "(null)".
  std::string out = "=> [" + decimal(runNumber) + ":" + signedDecimal(runID) + ":" +
                    signedDecimal(runDuration) + "] " + describeDate(timestamp) + ": " +
                    signedDecimal(eventID) + " \"" + textOrNull(eventType) + "\" (" +
                    textOrNull(connStatus) + ")";
  if (location) {
    // Coordinates are rounded to two decimals for the log only.
    out += "\nLocation: " + platform::formatDouble(location->latitude, "%.2f") + " lat, " +
           platform::formatDouble(location->longitude, "%.2f") + " lon, " +
           platform::formatDouble(location->altitude, "%.2f") + " alt";
  }
  if (isAdEvent()) out += "\nadId: " + *adID;
  // Each optional part follows on its own line, only when present or nonzero.
  if (userCount != 0) out += "\nuserCount: " + decimal(userCount);
  if (userDuration != 0) out += "\nuserDur: " + signedDecimal(userDuration);
  if (stringValues) out += "\nstringValues: " + describe(platform::Value(*stringValues));
  if (numericValues) out += "\nnumericValues: " + describe(platform::Value(*numericValues));
  if (durationValues) out += "\ndurationValues: " + describe(platform::Value(*durationValues));
  return out;
}

std::string MedioraTrackedEvent::loggingAdDescription() const {
  return "=> [adID:" + textOrNull(adID) +
         "  MMAdSlot:" + textOrNull(textEntry(stringValues, kMMAdSlot)) + "]\n";
}

std::string MedioraTrackedEvent::description() const {
  // An event without a location prints the coordinates of a default-constructed Location.
  const platform::Location place = location.value_or(platform::Location{});
  // One space-separated line of the stored fields; the four first-flags print as 0 or 1.
  return decimal(dbID) + " " + signedDecimal(eventID) + " " + signedDecimal(runID) + " " +
         signedDecimal(runDuration) + " " + decimal(runNumber) + " " + describeDate(timestamp) +
         " " + textOrNull(eventType) + " " + textOrNull(connStatus) + " " + decimal(isFirstEver) +
         " " + decimal(isFirstForHour) + " " + decimal(isFirstForDay) + " " +
         decimal(isFirstForMonth) + " " + platform::formatDouble(place.latitude, "%.2f") + "/" +
         platform::formatDouble(place.longitude, "%.2f") + "/" +
         platform::formatDouble(place.altitude, "%.2f") + " " +
         describe(platform::Value(userDict)) + " " + textOrNull(appVersion) + " " +
         textOrNull(systemVersion);
}

BuiltTrackedEvent trackedEventFromEvent(const MedioraEvent& event, const TrackingRunValues& run) {
  // makeNew gives the record its fresh event id, run number and versions; the impression stays
  // unset unless the event is an ad view.
  BuiltTrackedEvent built{MedioraTrackedEvent::makeNew(run.runCount, run.appVersion), {}};
  MedioraTrackedEvent& tracked = built.event;
  // One reading of the clock serves both as the timestamp and as the base of the run duration.
  const platform::Date now = platform::Date::now();
  tracked.eventType = event.eventKey();
  tracked.runID = run.runID;
  tracked.timestamp = now;
  tracked.connStatus = run.connStatus;
  // A clock set back before the run began gives 0, not a wrapped count.
  const std::uint32_t seconds = wholeSecondsSinceReferenceDate(now);
  // runID is taken as the run's start in whole seconds since 2001: at 700000100 with runID
  // 700000000 the duration is 100.
  tracked.runDuration = seconds > run.runID ? seconds - run.runID : 0;

  if (const auto* count = entry(event.numbers(), kMMUserCount))
    tracked.userCount = count->intValue();
  if (const auto* duration = entry(event.durations(), kMMUserDuration))
    tracked.userDuration = unsignedSeconds(duration->doubleValue());

  // Only ad views fill the ad fields and produce an impression.
  if (event.eventKey() == kMMAdViewed) {
    const auto& strings = event.strings();
    tracked.adID = textEntry(strings, kMMAdID);
    // The ad controllers set the exit as a number; older callers as a text.
    if (const auto* exit = entry(event.numbers(), kMMAdExit)) {
      tracked.adExit = exit->intValue();
    } else if (const auto* exitText = entry(strings, kMMAdExit)) {
      tracked.adExit = exitText->intValue();
    }
    const auto* viewed = entry(event.durations(), kMMAdViewDuration);
    // For an ad view the view duration replaces any user duration read above, and its absence
    // gives 0.
    tracked.userDuration = viewed ? unsignedSeconds(viewed->doubleValue()) : 0;
    // The display start, when the ad was displayed at all; otherwise the event keeps now.
    if (const auto* start = entry(event.numbers(), kMMAdStartTimeKey))
      tracked.timestamp = platform::Date{start->doubleValue()};
    tracked.adVersion = textEntry(strings, kMMAdVersion);
    tracked.adParentAdID = textEntry(strings, kMMAdParentAdID);
    tracked.adChildAdID = textEntry(strings, kMMAdChildAdID);
    // The clone flag depends only on the key being present, whatever its value.
    tracked.adIsAClone = entry(strings, kMMAdCloneAdID) != nullptr;
    // An unset slot or id prints as "(null)", so an ad without either gives "(null) Ad:(null)".
    built.impression =
        textOrNull(textEntry(strings, kMMAdSlot)) + " Ad:" + textOrNull(tracked.adID);
  }

  // Empty collections stay unset, so the upload and the store leave them out.
  if (!event.strings().empty()) tracked.stringValues = event.strings();
  if (!event.numbers().empty()) tracked.numericValues = event.numbers();
  if (!event.durations().empty()) tracked.durationValues = event.durations();
  if (!event.breadcrumbs().empty()) tracked.breadcrumbs = event.breadcrumbs();
  return built;
}

}  // namespace ads::mediora
