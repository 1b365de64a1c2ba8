/*
 * Tests how recorded Mediora events become tracked events and what those tracked events produce.
 * Events are filled through MedioraEvent setters and converted with trackedEventFromEvent against
 * a TrackingRunValues. The results are then checked in their Thrift, dictionary and logging forms.
 * Time comes from the fixture's VirtualClock, so advancing it moves platform::Date::now() and lets
 * durations be checked exactly. Event IDs, visit counts and int16 saturation are also covered.
 */
#include "ads/mediora/mediora_tracked_event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "ads/mediora/mediora_event.h"
#include "ads/mediora/mediora_test_home.h"
#include "ads/mediora/mediora_thrift.h"
#include "platform/base/old_style_property_list.h"
#include "platform/base/run_loop.h"
#include "support/thrift_walker.h"

namespace ads::mediora {
namespace {

using platform::Value;
using namespace std::chrono_literals;

// Whole seconds since the reference date, rounded down, so a value can be compared with the
// integer run and event IDs.
std::uint32_t nowSeconds() {
  return static_cast<std::uint32_t>(
      std::floor(platform::Date::now().timeIntervalSinceReferenceDate));
}

// Builds a location with only the three fields the tests read; the sign of the accuracy decides
// later whether the location is sent.
platform::Location place(double latitude, double longitude, double accuracy) {
  platform::Location location;
  location.latitude = latitude;
  location.longitude = longitude;
  location.horizontalAccuracy = accuracy;
  return location;
}

class MedioraTrackedEventTest : public testing::MedioraTestHome {
 protected:
  // The run started 100 s before the fixture was made, with run number 7, a connection status and
  // an app version; runID doubles as the run's start time in seconds.
  TrackingRunValues run{nowSeconds() - 100, 7, "WiFiConnected", "3.1"};
  // Advancing this clock moves platform::Date::now(); the tests depend on that to make view
  // durations and run durations exact.
  platform::VirtualClock clock_;
};

// IDs start at the current second or later and rise by one per call. After the clock steps back an
// hour the next ID is still second + 1, not a smaller value. Once the clock is two hours ahead,
// the current second exceeds the last ID, so the ID jumps to it.
TEST_F(MedioraTrackedEventTest, EventIDsIncreaseWithinASecondAndWhenTheClockStepsBack) {
  const auto first = MedioraTrackedEvent::nextEventID();
  const auto second = MedioraTrackedEvent::nextEventID();
  EXPECT_EQ(second, first + 1);
  EXPECT_GE(first, nowSeconds());
  clock_.advance(-std::chrono::duration_cast<platform::Duration>(1h));
  EXPECT_EQ(MedioraTrackedEvent::nextEventID(), second + 1);
  clock_.advance(std::chrono::duration_cast<platform::Duration>(2h));
  EXPECT_EQ(MedioraTrackedEvent::nextEventID(), nowSeconds());
}

TEST_F(MedioraTrackedEventTest, AdViewedEventTakesTheAdsFieldsAndItsDisplayStart) {
  // Six string fields are set, including kMMAdExit as text, so stringValues is expected to hold
  // six entries.
  MedioraEvent event{kMMAdViewed};
  event.setString(kMMAdID, "ad-9");
  event.setString(kMMAdSlot, "iphone_main");
  event.setString(kMMAdVersion, "4");
  event.setString(kMMAdChildAdID, "child");
  event.setString(kMMAdCloneAdID, "orig");
  const double start = platform::Date::now().timeIntervalSinceReferenceDate;
  // The ad's display start becomes the tracked event's timestamp instead of the time the event was
  // recorded.
  event.setNumber(kMMAdStartTimeKey, Value(start));
  event.setNumber(kMMAdExit, Value(3));
  event.setString(kMMAdExit, "1");  // the number wins
  // 12.5 s over two intervals.
  event.startRecordingViewDuration();
  clock_.advance(std::chrono::duration_cast<platform::Duration>(5s));
  event.stopRecordingViewDuration();
  event.stopRecordingViewDuration();  // no interval open: nothing added
  event.startRecordingViewDuration();
  clock_.advance(std::chrono::duration_cast<platform::Duration>(7500ms));
  event.stopRecordingViewDuration();
  // 5 s from the first interval plus 7.5 s from the second gives 12.5 s; the repeated stop adds
  // nothing.
  EXPECT_DOUBLE_EQ(event.durations().at(kMMAdViewDuration).doubleValue(), 12.5);

  const auto built = trackedEventFromEvent(event, run);
  const MedioraTrackedEvent& tracked = built.event;
  // 12.5 s is truncated to 12 when stored as userDuration.
  EXPECT_EQ(tracked.userDuration, 12u);
  EXPECT_EQ(tracked.timestamp->timeIntervalSinceReferenceDate, start);
  EXPECT_EQ(tracked.adExit, 3);
  EXPECT_EQ(tracked.adID, "ad-9");
  EXPECT_EQ(tracked.adVersion, "4");
  EXPECT_EQ(tracked.adChildAdID, "child");
  // Only a clone ID was set: no parent ID is produced, but adIsAClone turns true.
  EXPECT_EQ(tracked.adParentAdID, std::nullopt);
  EXPECT_TRUE(tracked.adIsAClone);
  // The impression is "<slot> Ad:<adID>".
  EXPECT_EQ(built.impression, "iphone_main Ad:ad-9");
  EXPECT_EQ(tracked.runID, run.runID);
  EXPECT_EQ(tracked.runNumber, 7);
  EXPECT_EQ(tracked.runDuration, nowSeconds() - run.runID);
  // The clock advanced 12.5 s after a run that began 100 s earlier, so the run duration is at
  // least 112.
  EXPECT_GE(tracked.runDuration, 112u);
  EXPECT_EQ(tracked.connStatus, "WiFiConnected");
  EXPECT_EQ(tracked.appVersion, "3.1");
  EXPECT_TRUE(tracked.isAdEvent());
  ASSERT_TRUE(tracked.stringValues);
  EXPECT_EQ(tracked.stringValues->size(), 6u);
  EXPECT_FALSE(tracked.breadcrumbs);
}

// Exit is read from the number when present, from the text otherwise, and defaults to 0.
TEST_F(MedioraTrackedEventTest, AdExitAndStartFallBacks) {
  struct Case {
    const char* name;
    std::optional<int> number;
    std::optional<std::string> text;
    int exit;
  };
  const Case cases[] = {
      {"number 2", 2, std::nullopt, 2},
      {"number 4", 4, "9", 4},
      {"text 1", std::nullopt, "1", 1},
      {"none", std::nullopt, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    MedioraEvent event{kMMAdViewed};
    if (c.number) event.setNumber(kMMAdExit, Value(*c.number));
    if (c.text) event.setString(kMMAdExit, *c.text);
    const auto tracked = trackedEventFromEvent(event, run).event;
    EXPECT_EQ(tracked.adExit, c.exit) << c.name;
    // Never displayed: no start number, and the event keeps the time it was recorded.
    EXPECT_EQ(tracked.timestamp, platform::Date::now()) << c.name;
    EXPECT_FALSE(tracked.isAdEvent()) << c.name;
  }
}

// A non-ad event carries user count and duration from their own keys, plus the counters and timers
// it gathered.
TEST_F(MedioraTrackedEventTest, PlainEventTakesUserCountAndDuration) {
  MedioraEvent event{"Launch"};
  event.setNumber(kMMUserCount, Value(5));
  event.setDuration(kMMUserDuration, 9.9);
  event.incrementNumberForKey("taps");
  event.incrementNumberForKey("taps");
  event.startTimerForKey("t");
  clock_.advance(std::chrono::duration_cast<platform::Duration>(3s));
  event.endTimerForKey("t");
  event.endTimerForKey("never started");
  const auto built = trackedEventFromEvent(event, run);
  EXPECT_FALSE(built.impression);
  EXPECT_EQ(built.event.userCount, 5);
  // 9.9 s truncates to 9.
  EXPECT_EQ(built.event.userDuration, 9u);
  // Two increments of a fresh key give the 64-bit integer 2.
  EXPECT_EQ(built.event.numericValues->at("taps"), Value(2LL));
  EXPECT_DOUBLE_EQ(built.event.durationValues->at("t").doubleValue(), 3.0);
  // Ending a timer that was never started records nothing.
  EXPECT_FALSE(built.event.durationValues->contains("never started"));
  // With no string set, stringValues is absent rather than empty.
  EXPECT_FALSE(built.event.stringValues);
}

TEST_F(MedioraTrackedEventTest, EventValueFormRoundTrips) {
  MedioraEvent event{kMMAdViewed};
  event.setString(kMMAdID, "a\"b");
  event.setNumber("n", Value(1.5));
  // Setters that receive the wrong value type are ignored: a text number, an integer string, a
  // text in the numbers dictionary.
  event.setNumber("not a number", Value("x"));
  event.addStringsFromDictionary({{"s", Value("t")}, {"bad", Value(3)}});
  event.addNumbersFromDictionary({{"m", Value(2)}, {"bad", Value("t")}});
  event.addDurationsFromDictionary({{"d", Value(0.25)}});
  event.trackURLEvent("http://x.test/");
  // An empty URL leaves no breadcrumb, so only one remains.
  event.trackURLEvent("");
  event.startTimerForKey("t");
  event.startRecordingViewDuration();
  EXPECT_EQ(event.numbers().size(), 3u);  // durations added land among the numbers
  EXPECT_FALSE(event.strings().contains("bad"));
  EXPECT_EQ(event.breadcrumbs().size(), 1u);
  const auto back = MedioraEvent::fromValue(event.toValue());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, event);
  // A bare string is not a serialized event and gives no event.
  EXPECT_FALSE(MedioraEvent::fromValue(Value("MMAdViewed")));
}

TEST_F(MedioraTrackedEventTest, ConnectionStatusNumbersAreTheServers) {
  // Unknown and unset statuses both map to 1.
  const std::pair<std::optional<std::string>, int> cases[] = {{"NotConnected", 0},
                                                              {"CDNConnected", 2},
                                                              {"WiFiConnected", 3},
                                                              {"Other", 1},
                                                              {std::nullopt, 1}};
  for (const auto& [text, number] : cases) {
    MedioraTrackedEvent event;
    event.connStatus = text;
    EXPECT_EQ(event.connStatusEnum(), number) << text.value_or("unset");
  }
}

// Breadcrumbs at 100 (A), 130 (B), 160 (A) and a browser-closed marker at 170. Each visit lasts
// until the next crumb: A 160–170 = 10, B 130–160 = 30, A 100–130 = 30, listed newest first. A is
// link 1 and B is link 2, by first appearance. The marker ends the last visit but is not itself a
// visit.
TEST_F(MedioraTrackedEventTest, VisitCountsNumberLinksAndListVisitsNewestFirst) {
  auto crumb = [](const char* url, double at) {
    return Value(platform::Dictionary{{"URL", Value(url)}, {"Timestamp", Value(at)}});
  };
  const platform::Array crumbs{crumb("A", 100), crumb("B", 130), crumb("A", 160),
                               crumb("MMEmbeddedBrowserClosed", 170)};
  const auto visits = getVisitCounts(crumbs);
  ASSERT_TRUE(visits.breadcrumbs && visits.visitedLinks);
  ASSERT_EQ(visits.breadcrumbs->size(), 3u);
  const std::pair<int, double> expected[] = {{1, 10}, {2, 30}, {1, 30}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*visits.breadcrumbs)[i].urlID, expected[i].first) << i;
    EXPECT_EQ((*visits.breadcrumbs)[i].duration, expected[i].second) << i;
  }
  // 160 s after the reference date is 00:02:40.
  EXPECT_EQ((*visits.breadcrumbs)[0].viewStart, "2001-01-01T00:02:40+0000");
  ASSERT_EQ(visits.visitedLinks->size(), 2u);
  EXPECT_EQ((*visits.visitedLinks)[0].url, "A");
  EXPECT_EQ((*visits.visitedLinks)[0].visitCount, 2);
  EXPECT_EQ((*visits.visitedLinks)[1].url, "B");
  EXPECT_EQ((*visits.visitedLinks)[1].id, 2);

  const auto single = getVisitCounts(platform::Array{crumb("A", 5)});
  ASSERT_EQ(single.breadcrumbs->size(), 1u);
  // A lone crumb has no later crumb to end it, so its duration is 0.
  EXPECT_EQ((*single.breadcrumbs)[0].duration, 0);
  const auto marker = getVisitCounts(platform::Array{crumb("MMEmbeddedBrowserClosed", 5)});
  // A marker alone gives present but empty lists, while an empty or missing array gives none at
  // all.
  EXPECT_TRUE(marker.breadcrumbs && marker.breadcrumbs->empty());
  EXPECT_TRUE(marker.visitedLinks && marker.visitedLinks->empty());
  EXPECT_FALSE(getVisitCounts(platform::Array{}).breadcrumbs);
  EXPECT_FALSE(getVisitCounts(std::nullopt).visitedLinks);
}

TEST_F(MedioraTrackedEventTest, ShortFieldsSaturate) {
  const std::pair<std::int64_t, std::int16_t> cases[] = {
      {0, 0}, {1, 1}, {32767, 32767}, {32768, 32767}, {70000, 32767}, {-5, -5}, {-70000, -32768}};
  for (const auto& [in, out] : cases) EXPECT_EQ(saturatedInt16(in), out) << in;

  MedioraTrackedEvent event;
  event.eventType = "E";
  // The count and duration exceed int16 and are clamped in the Thrift record.
  event.userCount = 70000;
  event.userDuration = 70000;
  const auto record = std::get<thrift::Event>(event.thriftRepresentation());
  EXPECT_EQ(record.uCount, 32767);
  EXPECT_EQ(record.uDur, 32767);
}

TEST_F(MedioraTrackedEventTest, ThriftFormsOnTheWire) {
  MedioraTrackedEvent plain;
  plain.eventID = 42;
  plain.eventType = "Launch";
  // "(null)" counts as no ad ID, so the plain event form is produced.
  plain.adID = "(null)";
  plain.timestamp = platform::Date{0};
  plain.connStatus = "CDNConnected";
  plain.location = place(1, 2, -1);  // negative accuracy: not sent
  plain.numericValues = platform::Dictionary{{"n", Value("2.5")}};
  const auto event = std::get<thrift::Event>(plain.thriftRepresentation());
  using Ids = std::vector<std::int16_t>;
  // Only the fields set are encoded; the location with negative accuracy adds no field.
  EXPECT_EQ(testsupport::thrift::decodeStruct(encode(event)).fieldIds(), (Ids{1, 2, 3, 4, 17}));
  EXPECT_EQ(event.eventID, "42");
  EXPECT_EQ(event.time, "2001-01-01T00:00:00+0000");
  EXPECT_EQ(event.conn, 2);
  // The string "2.5" in numericValues is sent as the number 2.5.
  EXPECT_EQ(event.numericValues[0].value, 2.5);

  MedioraTrackedEvent ad = plain;
  ad.adID = "ad-1";
  ad.adExit = 2;
  ad.location = place(1, 2, 0);
  ad.userCount = 3;
  ad.stringValues = platform::Dictionary{{"MMAdSlot", Value("slot")}, {"MMAdVersion", Value("5")}};
  // A real ad ID selects the ad form. Zero accuracy counts as valid, so the location is sent,
  // along with the slot and version taken from stringValues.
  const auto adEvent = std::get<thrift::AdEvent>(ad.thriftRepresentation());
  EXPECT_EQ(testsupport::thrift::decodeStruct(encode(adEvent)).fieldIds(),
            (Ids{1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 15, 19, 20, 26, 27, 30}));
  EXPECT_EQ(adEvent.adSlotName, "slot");
  EXPECT_EQ(adEvent.adVersion, "5");
}

TEST_F(MedioraTrackedEventTest, OldUploadDictionaryKeys) {
  MedioraTrackedEvent event;
  event.dbID = 4;
  event.eventType = "E";
  event.timestamp = platform::Date::fromTimeIntervalSince1970(1299215167.5);
  // "(null)" becomes "NotConnected" in the dictionary.
  event.connStatus = "(null)";
  event.adID = "ad";
  event.runID = 9;
  event.runNumber = 2;
  event.location = place(0.0005, 10.25, 0);
  event.userDict = platform::Dictionary{{"k", Value("v w")}};
  event.appVersion = "1.0";
  const auto longForm = event.dictionaryRepresentation("v1");
  // The long form has no latitude key for 0.0005, only the longitude, and userDict is written as
  // an old-style property list.
  EXPECT_EQ(Value(longForm),
            Value(platform::Dictionary{{"eventID", Value(4)},
                                       {"eventKey", Value("E")},
                                       {"eventTime", Value("2011-03-04 05:06:07 +0000")},
                                       {"connectionStatus", Value("NotConnected")},
                                       {"adID", Value("ad")},
                                       {"runID", Value(9)},
                                       {"runNum", Value(2)},
                                       {"longitude", Value(10.25)},
                                       {"description", Value("{ \"k\" = \"v w\"; }")},
                                       {"appVersion", Value("1.0")}}));
  const auto shortForm = event.dictionaryRepresentation("v2m");
  // The short form stores time as whole seconds since 1970, dropping the .5.
  EXPECT_EQ(shortForm.at("time"), Value(1299215167LL));
  EXPECT_EQ(shortForm.at("key"), Value("E"));
  EXPECT_EQ(shortForm.at("ad"), Value("ad"));
  EXPECT_EQ(shortForm.at("lon"), Value(10.25));
  EXPECT_TRUE(shortForm.contains("uDict"));
  // No user duration was set, so "dur" is left out.
  EXPECT_FALSE(shortForm.contains("dur"));
}

// Checks the three text forms against exact strings, including how unset fields print as 0, {} or
// (null).
TEST_F(MedioraTrackedEventTest, LoggingForms) {
  MedioraTrackedEvent event;
  event.dbID = 3;
  event.eventID = 10;
  event.runID = 20;
  event.runNumber = 2;
  event.timestamp = platform::Date{0};
  event.eventType = "E";
  event.connStatus = "WiFiConnected";
  event.userCount = 4;
  event.adID = "ad";
  event.stringValues = platform::Dictionary{{"MMAdSlot", Value("s")}};
  EXPECT_EQ(event.loggingDescription(),
            "=> [2:20:0] 2001-01-01 00:00:00 +0000: 10 \"E\" (WiFiConnected)\nadId: ad\n"
            "userCount: 4\nstringValues: { \"MMAdSlot\" = \"s\"; }");
  EXPECT_EQ(event.loggingAdDescription(), "=> [adID:ad  MMAdSlot:s]\n");
  EXPECT_EQ(event.description(),
            "3 10 20 0 2 2001-01-01 00:00:00 +0000 E WiFiConnected 0 0 0 0 0.00/0.00/0.00 {} "
            "(null) (null)");
}

}  // namespace
}  // namespace ads::mediora
