/*
 * Tests GLATiming and GLATimingManager against a virtual clock and a fresh app home. The timing
 * tests check elapsed milliseconds, clamping and the dictionary round trip. The manager tests
 * check newest-first order, dedup, removal, saving on termination and release, and skipping bad
 * stored entries. Each test releases the shared manager in TearDown, so no manager or saved state
 * carries over to the next test.
 */
#include "ads/glint/gla_timing.h"

#include <gtest/gtest.h>

#include <chrono>

#include "ads/glint/gla_test_home.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/base/user_defaults.h"
#include "platform/ui/application.h"

namespace ads::glint {
namespace {

using namespace std::chrono_literals;

// Reduces timings to their categories so an order can be compared as plain text.
std::vector<std::string> categoriesOf(const std::vector<GLATimingManager::Timing>& timings) {
  std::vector<std::string> out;
  for (const auto& timing : timings) out.push_back(timing->category());
  return out;
}

class GLATimingTest : public ::testing::Test {
 protected:
  // TearDown runs before the members are destroyed, so the save on release still writes into this
  // test's home and defaults.
  void TearDown() override { GLATimingManager::releaseSharedManager(); }

  // Declared first, so the home is set up before the clock and torn down after it.
  GlintTestHome home_;
  // Advancing this clock moves platform::Date::now(), so elapsed times come out exact.
  platform::VirtualClock clock_;
};

TEST_F(GLATimingTest, ElapsedMillisecondsRunOnTheClock) {
  GLATiming timing("request");
  EXPECT_EQ(timing.elapsedMilliseconds(), 0u);
  timing.start();
  clock_.advance(1250ms);
  // start() sets the end as well, so the span stays 0 until end() is called.
  EXPECT_EQ(timing.elapsedMilliseconds(), 0u) << "started and not ended";
  timing.end();
  EXPECT_EQ(timing.elapsedMilliseconds(), 1250u);
  EXPECT_EQ(timing.elapsedMillisecondsString(), "1250");
  EXPECT_NEAR(timing.endSeconds() - timing.startSeconds(), 1.25, 1e-6);
  EXPECT_NEAR(timing.endSeconds(), platform::Date::now().timeIntervalSinceReferenceDate, 1e-6);

  clock_.advance(300ms);
  timing.end();
  // 1250 + 300 = 1550, because end() moves only the end.
  EXPECT_EQ(timing.elapsedMilliseconds(), 1550u) << "a later end counts from the same start";
  timing.reset();
  EXPECT_EQ(timing.startSeconds(), 0);
  EXPECT_EQ(timing.endSeconds(), 0);
  EXPECT_EQ(timing.elapsedMilliseconds(), 0u);
}

TEST_F(GLATimingTest, AnEndBeforeTheStartCountsAsNothing) {
  auto timing = GLATiming::fromDictionaryRepresentation(
      platform::Dictionary{{"category", "click"}, {"start", 100.0}, {"end", 99.5}});
  ASSERT_TRUE(timing);
  EXPECT_EQ(timing->elapsedMilliseconds(), 0u);
}

TEST_F(GLATimingTest, DictionaryFormKeepsUserDataAndNeedsACategory) {
  GLATiming timing("click");
  EXPECT_FALSE(timing.keysAndValues());
  EXPECT_EQ(timing.dictionaryRepresentation(),
            (platform::Dictionary{{"category", "click"}, {"start", 0.0}, {"end", 0.0}}));
  timing.start();
  timing.setValue("ai-1", "click_str");
  timing.setValue(7, "count");
  // Setting null removes "count", leaving one key.
  timing.setValue(nullptr, "count");
  EXPECT_EQ(timing.valueForKey("click_str"), platform::Value("ai-1"));
  EXPECT_TRUE(timing.valueForKey("count").isNull());
  ASSERT_TRUE(timing.keysAndValues());
  EXPECT_EQ(timing.keysAndValues()->size(), 1u);

  const platform::Dictionary form = timing.dictionaryRepresentation();
  EXPECT_EQ(form.at("userData"), platform::Value(platform::Dictionary{{"click_str", "ai-1"}}));
  auto back = GLATiming::fromDictionaryRepresentation(form);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->dictionaryRepresentation(), form);

  // No category means no timing, even when the other fields are there.
  EXPECT_FALSE(GLATiming::fromDictionaryRepresentation(platform::Dictionary{{"start", 1.0}}));
  // A non-dictionary value has no text category, so it is refused.
  EXPECT_FALSE(GLATiming::fromDictionaryRepresentation(platform::Value(3)));
  EXPECT_NE(timing.description().find("GLATiming (0x"), std::string::npos) << timing.description();
}

TEST_F(GLATimingTest, TheManagerKeepsEachCategoryNewestFirst) {
  GLATimingManager manager;
  EXPECT_FALSE(manager.newestTimingForCategory("request"));
  auto first = manager.managedTimingForCategory("request");
  auto click = manager.managedTimingForCategory("click");
  auto second = manager.managedTimingForCategory("request");

  EXPECT_EQ(manager.newestTimingForCategory("request"), second);
  EXPECT_EQ(manager.timingsForCategory("request"), (std::vector{second, first}));
  // Categories come back sorted, not in the order they were made.
  EXPECT_EQ(manager.allCategories(), (std::vector<std::string>{"click", "request"}));
  // Grouped by sorted category and newest first inside each group: the click, then second, then
  // first.
  EXPECT_EQ(categoriesOf(manager.allTimings()),
            (std::vector<std::string>{"click", "request", "request"}));

  // A managed timing is shared: starting and ending it is what the manager holds.
  second->start();
  clock_.advance(40ms);
  second->end();
  EXPECT_EQ(manager.newestTimingForCategory("request")->elapsedMilliseconds(), 40u);

  // first is already listed, so adding it again leaves the order alone.
  manager.addTiming(first);
  EXPECT_EQ(manager.timingsForCategory("request"), (std::vector{second, first})) << "already there";
  manager.removeTiming(second);
  EXPECT_EQ(manager.newestTimingForCategory("request"), first);
  // Once removed, second counts as new and goes back in front.
  manager.addTiming(second);
  EXPECT_EQ(manager.newestTimingForCategory("request"), second) << "added again, at the front";

  manager.removeAllTimingsForCategory("request");
  EXPECT_TRUE(manager.timingsForCategory("request").empty());
  EXPECT_EQ(manager.allCategories(), std::vector<std::string>{"click"});
  // Removing a category's last timing also removes the category.
  manager.removeTiming(click);
  EXPECT_TRUE(manager.allCategories().empty());
}

// Three timings: older runs 120 ms; newer is started and never ended; click runs 2 s and carries a
// value.
TEST_F(GLATimingTest, TimingsAreSavedAtTerminationAndReadBackNextLaunch) {
  GLATimingManager& manager = GLATimingManager::sharedManager();
  auto older = manager.managedTimingForCategory("request");
  older->start();
  clock_.advance(120ms);
  older->end();
  auto newer = manager.managedTimingForCategory("request");
  newer->start();
  auto click = manager.managedTimingForCategory("click");
  click->start();
  clock_.advance(2s);
  click->end();
  click->setValue("ai-42", "click_str");

  // The manager observes this notification and saves, then synchronizes to disk.
  platform::NotificationCenter::defaultCenter().postNotification(
      platform::kApplicationWillTerminateNotification);

  // The next launch: defaults read again from disk, a new shared manager.
  platform::UserDefaults::resetStandardForTesting();
  // Reading from fresh defaults shows the timings reached the disk, not just memory.
  const platform::Value stored =
      platform::UserDefaults::standard().dictionaryForKey(kGLATimingsUserDefaultsKey);
  ASSERT_TRUE(stored.isDictionary()) << stored.description();
  EXPECT_EQ(stored["request"].count(), 2u);

  // A plain manager starts empty; loading it fills it the same way a new shared manager would.
  GLATimingManager next;
  next.loadPersistentTimings();
  const auto requests = next.timingsForCategory("request");
  ASSERT_EQ(requests.size(), 2u);
  // Stored newest first and loaded in stored order, so newer comes back ahead of older.
  EXPECT_EQ(requests[0]->dictionaryRepresentation(), newer->dictionaryRepresentation());
  EXPECT_EQ(requests[1]->dictionaryRepresentation(), older->dictionaryRepresentation());
  EXPECT_EQ(requests[1]->elapsedMilliseconds(), 120u);
  const auto clicked = next.newestTimingForCategory("click");
  ASSERT_TRUE(clicked);
  // The 2 s span survives the round trip as 2000 ms, along with its user data.
  EXPECT_EQ(clicked->elapsedMilliseconds(), 2000u);
  EXPECT_EQ(clicked->valueForKey("click_str"), platform::Value("ai-42"));
}

TEST_F(GLATimingTest, TheSharedManagerLoadsTheStoredTimingsAndSavesWhenReleased) {
  GLATimingManager::sharedManager().managedTimingForCategory("click")->start();
  // Releasing destroys the manager, and its destructor saves.
  GLATimingManager::releaseSharedManager();
  // Re-reading the defaults from disk stands in for the next launch.
  platform::UserDefaults::resetStandardForTesting();

  // The new shared manager loads on first use, so the started click timing is there again.
  GLATimingManager& reloaded = GLATimingManager::sharedManager();
  ASSERT_EQ(reloaded.timingsForCategory("click").size(), 1u);
  EXPECT_EQ(reloaded.allCategories(), std::vector<std::string>{"click"});
}

// In the stored data only the first "request" entry is usable. The text is not a dictionary, the
// "click"-category entry is filed under "request", and "click" maps to a text, not an array.
TEST_F(GLATimingTest, StoredEntriesThatAreNoTimingsAreSkipped) {
  platform::UserDefaults::standard().setObject(
      kGLATimingsUserDefaultsKey,
      platform::Dictionary{
          {"request", platform::Array{platform::Dictionary{
                                          {"category", "request"}, {"start", 1.0}, {"end", 2.0}},
                                      "not a timing", platform::Dictionary{{"category", "click"}}}},
          {"click", "not a list"},
      });
  GLATimingManager manager;
  manager.loadPersistentTimings();
  // "click" is absent because its stored value was skipped, not just emptied.
  EXPECT_EQ(manager.allCategories(), std::vector<std::string>{"request"});
  ASSERT_EQ(manager.timingsForCategory("request").size(), 1u);
  // Start 1.0 and end 2.0 seconds give 1000 + 0.001, which truncates to 1000 ms.
  EXPECT_EQ(manager.newestTimingForCategory("request")->elapsedMilliseconds(), 1000u);
}

}  // namespace
}  // namespace ads::glint
