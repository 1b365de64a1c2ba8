/*
 * Tests drive a FeedViewController through creation, download and parse reports from a
 * core::FeedParser, pull-to-refresh on its internal scroll view, appearance and the ad slot. The
 * fixture gives each test a fresh app home and bundle, an empty configuration, reset standard
 * UserDefaults and an "internet" reachability setting, and holds at most one screen whose view is
 * loaded. Cases read and write the per-tab UserDefaults keys (feedTotalKey_N, numStoriesKey_N) and
 * check the progress bar, refresh header, scroll insets and the archive on disk. TearDown drops
 * the screen, then waits for the feed queue to drain and joins threads before the temporary
 * directories are removed.
 */
#include "screens/feed_view_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include "core/feed/feed_archiver.h"
#include "core/global_variables.h"
#include "core/network_check.h"
#include "platform/ui/alert_view.h"
#include "platform/base/app_home.h"
#include "platform/ui/application.h"
#include "platform/base/bundle.h"
#include "platform/ui/navigation_controller.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/base/thread.h"
#include "platform/base/user_defaults.h"
#include "screens/content_app_delegate.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace screens {
namespace {

using namespace std::chrono_literals;
using platform::ScopedSetting;
using platform::UserDefaults;
using platform::Value;
using testsupport::waitFor;

// Serves as both the shown title and the archive key; its cleaned form "World_News" names the ad
// slot and a second archive file.
constexpr const char* kFeedTitle = "World News";

// A feed of stories with the given guids (also their titles).
std::shared_ptr<core::Feed> feedOf(std::initializer_list<const char*> guids) {
  // Each entry gets the same text as guid and title, so a merged feed can be read back in order
  // with guidsOf.
  auto feed = std::make_shared<core::Feed>();
  for (const char* guid : guids) {
    core::Entry entry;
    entry.guid = guid;
    entry.title = guid;
    feed->entries.push_back(entry);
  }
  return feed;
}

std::vector<std::string> guidsOf(const core::Feed& feed) {
  std::vector<std::string> guids;
  // An entry without a guid becomes "", so the vector keeps one element per entry and order
  // comparisons still line up.
  for (const auto& entry : feed.entries) guids.push_back(entry.guid.value_or(""));
  return guids;
}

class FeedViewControllerTest : public ::testing::Test {
 protected:
  // Home and bundle roots are set before defaults are reset and before writeConfiguration, which
  // writes global.plist into that bundle.
  void SetUp() override {
    platform::RunLoop::setMainThread();
    ASSERT_TRUE(platform::AppHome::setRoot(home_.path() / "home"));
    platform::Bundle::setMain(bundle_.path());
    UserDefaults::resetStandardForTesting();
    writeConfiguration("");
    core::NetworkCheck::resetAlertForTesting();
    platform::View::clearAnimations();
  }

  void TearDown() override {
    // The screen goes first, so the wait below also covers work it left running, which is the case
    // the last test exercises.
    screen_.reset();
    // Downloads and archive writes of this test end before its home goes.
    EXPECT_TRUE(waitFor([] { return core::FeedParser::feedQueue().operationCount() == 0; }));
    platform::Thread::joinAll();
    platform::AlertView::clearShownAlerts();
    core::GlobalVariables::resetForTesting();
    UserDefaults::resetStandardForTesting();
  }

  // Wraps the fragment in the plist's configuration dict and resets GlobalVariables so the next
  // read sees the new file; call it before makeScreen.
  void writeConfiguration(const std::string& configuration) {
    testsupport::writeFile(bundle_.path() / "global.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                           "<key>configuration</key><dict>" +
                               configuration + "</dict></dict></plist>");
    core::GlobalVariables::resetForTesting();
  }

  // A screen whose view is loaded, outside any navigation controller.
  FeedViewController& makeScreen(const std::string& url = "http://127.0.0.1:1/feed") {
    // Assigning to screen_ destroys any previous screen, so each loop case starts fresh; port 1 on
    // loopback serves as a placeholder address for tests that never download.
    screen_ = std::make_unique<FeedViewController>(url, kFeedTitle);
    (void)screen_->view();
    return *screen_;
  }

  // These helpers dereference screen_ and so need makeScreen to have run first.
  float progress() const { return screen_->progressBarView()->progressView()->progress(); }
  RefreshTableHeaderView& header() const { return *screen_->refreshHeaderView(); }
  platform::ScrollView& scroll() const { return *screen_->internalScrollView(); }

  // Moves the content as a finger would and lets the screen hear of it.
  void scrollTo(float y) {
    scroll().setContentOffset({0, y});
    // Only setting the offset would not reach the screen, so the delegate call is made by hand as
    // the scroll view would.
    screen_->scrollViewDidScroll(scroll());
  }
  // The finger lifts.
  void release() { screen_->scrollViewDidEndDragging(scroll(), false); }

  // Members are destroyed in reverse order, so screen_ goes before reachability_ and both
  // temporary directories.
  testsupport::TempDir home_;
  testsupport::TempDir bundle_;
  // Every test starts online; offline tests shadow this with their own ScopedSetting for their
  // duration.
  ScopedSetting reachability_{"reachability", Value("internet")};
  std::unique_ptr<FeedViewController> screen_;
};

TEST_F(FeedViewControllerTest, PerTabKeysCarryTheTabIndex) {
  // Per-tab keys are the base name, an underscore and the tab index.
  EXPECT_EQ(FeedViewController::feedTotalKey(3), "feedTotalKey_3");
  EXPECT_EQ(FeedViewController::numStoriesKey(0), "numStoriesKey_0");
}

// A space in the title becomes an underscore only in cleanTitle; the feed key and archive path
// keep it as given.
TEST_F(FeedViewControllerTest, CreationKeepsTitleAsKeyAndCleansItForTheAdSlot) {
  FeedViewController screen("http://127.0.0.1:1/feed", kFeedTitle);
  EXPECT_EQ(screen.title(), "World News");
  EXPECT_EQ(screen.feedKey(), "World News");
  EXPECT_EQ(screen.cleanTitle(), "World_News");
  EXPECT_EQ(screen.archivePath(),
            (platform::AppHome::documents() / "feed_archives" / "World News").string());
  EXPECT_EQ(screen.rssFeedUrl(), "http://127.0.0.1:1/feed");
  EXPECT_NE(screen.internalScrollView(), nullptr);
  EXPECT_TRUE(screen.progressBarView()->isHidden());
  EXPECT_FALSE(screen.reloading());
  EXPECT_FALSE(screen.didOnloadRefresh());
}

TEST_F(FeedViewControllerTest, LoadingReportsScaleTheBarByKnownStoredOrDefaultLength) {
  struct Case {
    const char* name;
    // Stored as text in the form the processing callback writes, such as "2000.000000".
    std::optional<const char*> stored;  // "feedTotalKey_2"
    float serverTotal;                  // -1: no length announced
    float done;                         // bytes at the second report
    float total;                        // the length the bar is scaled to
    bool known;
    float expected;
  };
  const Case cases[] = {
      {"announced length", std::nullopt, 1000, 500, 1000, true, 0.5f},
      {"announced length is not capped", std::nullopt, 1000, 990, 1000, true, 0.99f},
      {"first refresh assumes 75000 bytes", std::nullopt, -1, 7500, 75000, false, 0.1f},
      {"stored size of the last download", "2000.000000", -1, 1000, 2000, false, 0.5f},
      {"stored zero means unknown", "0.000000", -1, 15000, 75000, false, 0.2f},
      {"estimate capped at 0.95", "1000.000000", -1, 990, 1000, false, 0.95f},
      {"estimate overrun capped at 0.95", "1000.000000", -1, 4000, 1000, false, 0.95f},
      // An empty body announced as such: nothing to divide by, the bar stays.
      {"announced length 0", std::nullopt, 0, 10, 0, true, 0.3f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& defaults = UserDefaults::standard();
    // Cleared each case so a value stored by the previous case does not leak in.
    defaults.removeObjectForKey("feedTotalKey_2");
    if (c.stored) defaults.setObject("feedTotalKey_2", Value(*c.stored));
    FeedViewController& screen = makeScreen();
    // Tab 2 makes the screen read feedTotalKey_2.
    screen.setTabBarIndex(2);
    // Never started: the test sets its byte counts by hand and feeds the reports itself.
    core::FeedParser parser("http://127.0.0.1:1/feed", nullptr);
    parser.setFeedTotal(c.serverTotal);

    // The first report settles the length and leaves the bar alone.
    screen.progressBarView()->progressView()->setProgress(0.3f);
    screen.feedParserLoadingCallback(parser);
    EXPECT_TRUE(screen.progressBarView()->feedStarted());
    EXPECT_FLOAT_EQ(parser.feedTotal(), c.total);
    EXPECT_EQ(parser.knownFeedLength(), c.known);
    EXPECT_FLOAT_EQ(progress(), 0.3f);

    parser.setFeedDone(c.done);
    screen.feedParserLoadingCallback(parser);
    // With an announced length of 0 the ratio has no divisor, and the bar must keep 0.3 rather
    // than become NaN.
    EXPECT_FALSE(std::isnan(progress()));
    EXPECT_NEAR(progress(), c.expected, 1e-6);
  }
}

// The processing report stores the bytes done as text under feedTotalKey_1, fills the bar, and one
// second later shows "Processing...", empties the bar and reads numStoriesKey_1 as the story
// count.
TEST_F(FeedViewControllerTest, EndOfDownloadStoresTheSizeAndShowsProcessingAfterOneSecond) {
  // Virtual time: timers fire only when the test advances the clock.
  platform::VirtualClock clock;
  UserDefaults::standard().setObject("numStoriesKey_1", Value("8"));
  FeedViewController& screen = makeScreen();
  screen.setTabBarIndex(1);
  core::FeedParser parser("http://127.0.0.1:1/feed", nullptr);
  parser.setFeedDone(1234);

  screen.feedParserProcessingCallback(parser);
  EXPECT_EQ(UserDefaults::standard().stringForKey("feedTotalKey_1"), "1234.000000");
  EXPECT_FLOAT_EQ(progress(), 1.0f);
  EXPECT_NE(screen.progressBarView()->dataLabel()->text(), "Processing...");

  // 999 ms plus a zero-timeout pass runs whatever is due, and the label must still be unchanged.
  clock.advance(999ms);
  (void)platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));
  EXPECT_NE(screen.progressBarView()->dataLabel()->text(), "Processing...");
  // The last millisecond reaches the full second.
  clock.advance(1ms);
  ASSERT_TRUE(waitFor([&] { return screen.progressBarView()->dataLabel()->text() == "Processing..."; }));
  EXPECT_FLOAT_EQ(progress(), 0.0f);
  EXPECT_EQ(screen.numStories(), 8);
}

// Each increment adds 1/n and stops at (n-1)/n: 20 stories (key missing or "0") stop at 19/20 =
// 0.95, 4 at 3/4 = 0.75, 1 at 0. Fifty calls exceed every count here.
TEST_F(FeedViewControllerTest, ParseIncrementsStopOneStepShortOfFullAndDoneShowsFull) {
  struct Case {
    std::optional<const char*> stored;  // "numStoriesKey_0"
    int numStories;
    float last;  // where the increments stop
  };
  const Case cases[] = {
      {std::nullopt, 20, 0.95f},
      {"0", 20, 0.95f},
      {"4", 4, 0.75f},
      {"1", 1, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.numStories);
    auto& defaults = UserDefaults::standard();
    defaults.removeObjectForKey("numStoriesKey_0");
    if (c.stored) defaults.setObject("numStoriesKey_0", Value(*c.stored));
    FeedViewController& screen = makeScreen();
    screen.startProcessing();
    for (int i = 0; i < 50; ++i) screen.feedParserIncrementProcessingProgress();
    EXPECT_EQ(screen.numStories(), c.numStories);
    EXPECT_NEAR(progress(), c.last, 1e-5);
  }
  // Uses the last case's screen; the done report fills the bar even for an empty fresh feed.
  screen_->setFeed(feedOf({"a"}));
  screen_->feedParserDoneCallback(std::make_unique<core::Feed>());
  EXPECT_FLOAT_EQ(progress(), 1.0f);
}

// refreshEntries shows "Downloading..." and the network indicator. The done report puts fresh
// entries first, then stored ones whose guid is new: {c, a} + {a, b} gives c, a, b. It stores the
// count "3" under numStoriesKey_4 and writes the archive in the background.
TEST_F(FeedViewControllerTest, DoneMergesArchivesUnderTheKeyAndRemembersTheStoryCount) {
  FeedViewController& screen = makeScreen();
  screen.setTabBarIndex(4);
  screen.setFeed(feedOf({"a", "b"}));
  screen.refreshEntries();
  ASSERT_FALSE(screen.progressBarView()->isHidden());
  EXPECT_EQ(screen.progressBarView()->dataLabel()->text(), "Downloading...");
  EXPECT_TRUE(platform::Application::sharedApplication().networkActivityIndicatorVisible());

  auto fresh = feedOf({"c", "a"});
  screen.feedParserDoneCallback(std::make_unique<core::Feed>(*fresh));
  EXPECT_EQ(guidsOf(*screen.feed()), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_TRUE(screen.didOnloadRefresh());
  EXPECT_FALSE(screen.reloading());
  EXPECT_TRUE(screen.checkForRefresh());
  EXPECT_FLOAT_EQ(progress(), 1.0f);
  EXPECT_TRUE(screen.progressBarView()->isHidden());
  EXPECT_FLOAT_EQ(screen.progressBarView()->alpha(), 0.0f);
  EXPECT_FALSE(platform::Application::sharedApplication().networkActivityIndicatorVisible());
  EXPECT_EQ(UserDefaults::standard().stringForKey("numStoriesKey_4"), "3");

  // The archive write runs on another thread; joining makes the file readable here.
  platform::Thread::joinAll();
  core::FeedArchiver archiver;
  auto stored = archiver.unarchiveWithTitle(kFeedTitle);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(guidsOf(*stored), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_TRUE(std::filesystem::exists(platform::AppHome::documents() / "feed_archives" /
                                      "World_News"));
}

// A failed refresh after a pull keeps the stored entries, returns the header to pull-to-refresh
// with no spinner and zero inset, hides the bar and shows no alert.
TEST_F(FeedViewControllerTest, FailureKeepsTheStoredFeedAndPutsHeaderAndBarToRest) {
  FeedViewController& screen = makeScreen();
  screen.setFeed(feedOf({"a", "b"}));
  // -70 lies beyond the release threshold, so the release below starts a refresh.
  scrollTo(-70);
  release();
  ASSERT_TRUE(screen.reloading());
  EXPECT_EQ(header().currentStatus(), RefreshTableHeaderView::kStatusLoading);

  screen.feedParserDidEndWithError();
  EXPECT_EQ(guidsOf(*screen.feed()), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(screen.reloading());
  EXPECT_TRUE(screen.checkForRefresh());
  EXPECT_FALSE(screen.didOnloadRefresh());
  EXPECT_TRUE(screen.progressBarView()->isHidden());
  EXPECT_EQ(header().currentStatus(), RefreshTableHeaderView::kStatusPullToRefresh);
  EXPECT_FALSE(header().activityView().isAnimating());
  EXPECT_EQ(scroll().contentInset(), (platform::EdgeInsets{0, 0, 0, 0}));
  EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
}

TEST_F(FeedViewControllerTest, ArrowFlipsOnlyBeyondTheThresholdAndBackWithinIt) {
  FeedViewController& screen = makeScreen();
  // Hiding the bar sets checkForRefresh, which the arrow needs before it can flip.
  screen.hideProgressBar();  // idle after a first load: the arrow may flip
  ASSERT_TRUE(screen.checkForRefresh());
  struct Step {
    float y;
    bool flipped;
    int status;
  };
  // The arrow flips only below -65 (at -66, not -65) and flips back once the offset rises to -64.
  const Step steps[] = {
      {-30, false, RefreshTableHeaderView::kStatusPullToRefresh},
      {-65, false, RefreshTableHeaderView::kStatusPullToRefresh},
      {-66, true, RefreshTableHeaderView::kStatusReleaseToRefresh},
      {-90, true, RefreshTableHeaderView::kStatusReleaseToRefresh},
      {-64, false, RefreshTableHeaderView::kStatusPullToRefresh},
  };
  for (const Step& s : steps) {
    scrollTo(s.y);
    EXPECT_EQ(header().isFlipped(), s.flipped) << s.y;
    EXPECT_EQ(header().currentStatus(), s.status) << s.y;
  }
}

// Release refreshes at -65 or below, one point earlier than the arrow flips; a refresh shows
// loading, starts the spinner and holds the header open with a 60-point top inset.
TEST_F(FeedViewControllerTest, ReleaseAtExactlyTheThresholdRefreshes) {
  struct Case {
    float y;
    bool refreshes;
  };
  for (const Case c : {Case{-64, false}, Case{-65, true}, Case{-120, true}}) {
    FeedViewController& screen = makeScreen();
    scrollTo(c.y);
    release();
    EXPECT_EQ(screen.reloading(), c.refreshes) << c.y;
    EXPECT_EQ(screen.feedParser() != nullptr, c.refreshes) << c.y;
    if (!c.refreshes) continue;
    EXPECT_EQ(header().currentStatus(), RefreshTableHeaderView::kStatusLoading) << c.y;
    EXPECT_TRUE(header().activityView().isAnimating()) << c.y;
    EXPECT_EQ(scroll().contentInset(), (platform::EdgeInsets{60, 0, 0, 0})) << c.y;
    // A second release while the refresh runs starts nothing new.
    core::FeedParser* parser = screen.feedParser();
    release();
    EXPECT_EQ(screen.feedParser(), parser) << c.y;
  }
}

// Offline, pulling past the threshold shows the no-network status and flips the arrow; release
// starts nothing. One virtual second later the arrow unflips and the inset returns to zero, while
// the status text stays.
TEST_F(FeedViewControllerTest, WithoutInternetPullSaysNoNetworkAndResetsAfterOneSecond) {
  ScopedSetting offline("reachability", Value("none"));
  platform::VirtualClock clock;
  FeedViewController& screen = makeScreen();
  screen.hideProgressBar();
  scrollTo(-80);
  EXPECT_EQ(header().currentStatus(), RefreshTableHeaderView::kStatusNoNetwork);
  EXPECT_EQ(header().statusLabel().text(), "No Network Connection");
  EXPECT_TRUE(header().isFlipped());
  // A non-zero inset is set so its reset after the second can be seen.
  scroll().setContentInset({60, 0, 0, 0});

  release();
  EXPECT_FALSE(screen.reloading());
  EXPECT_EQ(screen.feedParser(), nullptr);
  (void)platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));
  EXPECT_TRUE(header().isFlipped());

  clock.advance(1s);
  ASSERT_TRUE(waitFor([&] { return !header().isFlipped(); }));
  EXPECT_EQ(scroll().contentInset(), (platform::EdgeInsets{0, 0, 0, 0}));
  EXPECT_EQ(header().currentStatus(), RefreshTableHeaderView::kStatusNoNetwork);
  // The missing connection was told once, by the first question.
  EXPECT_EQ(platform::AlertView::shownAlerts().size(), 1u);
}

// The first appearance starts a refresh with the header pulled open (offset -65, inset 60) over an
// empty feed. Once didOnloadRefresh is set, later appearances reread the archive and start no
// parser.
TEST_F(FeedViewControllerTest, FirstAppearanceRefreshesLaterOnesRereadTheArchiveOnly) {
  FeedViewController& screen = makeScreen();
  screen.viewWillAppear(false);
  EXPECT_TRUE(screen.reloading());
  ASSERT_NE(screen.feedParser(), nullptr);
  EXPECT_EQ(scroll().contentOffset().y, -65);
  EXPECT_EQ(scroll().contentInset(), (platform::EdgeInsets{60, 0, 0, 0}));
  EXPECT_EQ(header().currentStatus(), RefreshTableHeaderView::kStatusLoading);
  EXPECT_NE(screen.feed(), nullptr);
  EXPECT_EQ(screen.entryCount(), 0u);

  screen.feedParserDoneCallback(std::make_unique<core::Feed>(*feedOf({"x"})));
  ASSERT_TRUE(screen.didOnloadRefresh());
  core::FeedParser* parser = screen.feedParser();

  // Another copy lands in the archive meanwhile; the next appearance shows it.
  platform::Thread::joinAll();
  ASSERT_TRUE(core::FeedArchiver::startBackgroundArchiveWrite(
      feedOf({"y", "z"}), *core::FeedArchiver::archivePath(kFeedTitle)));
  screen.viewWillAppear(false);
  EXPECT_EQ(guidsOf(*screen.feed()), (std::vector<std::string>{"y", "z"}));
  EXPECT_FALSE(screen.reloading());
  EXPECT_EQ(screen.feedParser(), parser);
}

// Offline, the first appearance leaves the screen idle: no parser, no reload, the bar hidden.
TEST_F(FeedViewControllerTest, WithoutInternetAppearingStartsNothing) {
  ScopedSetting offline("reachability", Value("none"));
  FeedViewController& screen = makeScreen();
  screen.viewWillAppear(false);
  EXPECT_FALSE(screen.reloading());
  EXPECT_EQ(screen.feedParser(), nullptr);
  EXPECT_TRUE(screen.progressBarView()->isHidden());
}

// An application delegate that offers what the screens ask of it.
class FakeAppDelegate : public platform::ApplicationDelegate, public ContentAppDelegate {
 public:
  bool adDidHideStatusBar() const override { return hidden; }
  void setAdDidHideStatusBar(bool h) override { hidden = h; }
  std::shared_ptr<WebpageViewController> webpageController() const override { return nullptr; }
  bool hidden = false;
};

// The navigation bar starts 20 points down unless the delegate reports that an ad hid the status
// bar; with no delegate the 20-point case applies.
TEST_F(FeedViewControllerTest, NavigationBarSitsUnderTheStatusBarUnlessAnAdHidIt) {
  struct Case {
    const char* name;
    std::optional<bool> adHidStatusBar;  // nothing: no delegate offering it
    float y;
  };
  const Case cases[] = {{"no delegate", std::nullopt, 20},
                        {"status bar shown", false, 20},
                        {"status bar hidden by an ad", true, 0}};
  for (const Case& c : cases) {
    FakeAppDelegate delegate;
    auto& application = platform::Application::sharedApplication();
    if (c.adHidStatusBar) {
      delegate.hidden = *c.adHidStatusBar;
      // Set only for cases that have a delegate; the loop-local delegate is detached at the end of
      // each pass.
      application.setDelegate(&delegate);
    }
    auto screen = std::make_shared<FeedViewController>("http://127.0.0.1:1/feed", kFeedTitle);
    platform::NavigationController nav(screen);
    (void)screen->view();
    // On the screen: the navigation controller's view lies below the status bar.
    EXPECT_EQ(nav.navigationBarFrameOnScreen().minY(), c.y) << c.name;
    application.setDelegate(nullptr);
  }
}

// Configured channels are scaled by 255 (255 gives 1.0, 51 gives 0.2) into the bar's tint, and the
// bar becomes opaque. The header image goes in as the bar's first subview, tagged 1234, behind the
// rest, and the navigation title is cleared.
TEST_F(FeedViewControllerTest, AppearanceTintsTheBarAndPutsTheHeaderImageBehindIt) {
  writeConfiguration(
      "<key>header_bg_red</key><integer>255</integer><key>header_bg_green</key><integer>0</integer>"
      "<key>header_bg_blue</key><integer>51</integer><key>header_image</key><true/>");
  // Offline so appearing starts no download.
  ScopedSetting offline("reachability", Value("none"));
  auto screen = std::make_shared<FeedViewController>("http://127.0.0.1:1/feed", kFeedTitle);
  auto header = std::make_shared<platform::Image>("header_image.png", platform::Size{320, 44});
  screen->setHeaderImage(header);
  platform::NavigationController nav(screen);
  nav.setTitle("Tab");
  nav.viewWillAppear(false);

  platform::NavigationBar& bar = nav.navigationBar();
  ASSERT_TRUE(bar.tintColor().has_value());
  EXPECT_FLOAT_EQ(bar.tintColor()->red, 1.0f);
  EXPECT_FLOAT_EQ(bar.tintColor()->blue, 0.2f);
  EXPECT_FALSE(bar.isTranslucent());
  platform::View* background = bar.viewWithTag(1234);
  ASSERT_NE(background, nullptr);
  EXPECT_EQ(bar.subviews().front(), background);
  EXPECT_EQ(nav.title(), "");
}

// Only a key set to the empty text turns the slot off: a missing one does not (a network
// that needs no tag has none, and then the slot stays empty by itself).
TEST_F(FeedViewControllerTest, AdSlotComesWithEachAppearanceUnlessAnAdKeyIsEmpty) {
  ScopedSetting offline("reachability", Value("none"));
  struct Case {
    const char* configuration;
    bool slot;
  };
  // An empty ad_type or an empty ad_tag turns the slot off; a missing ad_tag leaves it on.
  const Case cases[] = {
      {"", true},
      {"<key>ad_type</key><string>custom</string>", true},
      {"<key>ad_type</key><string>custom</string><key>ad_tag</key><string></string>", false},
      {"<key>ad_type</key><string></string><key>ad_tag</key><string>t-1</string>", false},
      {"<key>ad_type</key><string>custom</string><key>ad_tag</key><string>t-1</string>", true},
  };
  for (const Case& c : cases) {
    writeConfiguration(c.configuration);
    // Each appearance creates an ad manager named by the cleaned title with the screen as
    // delegate, and disappearance drops it.
    FeedViewController& screen = makeScreen();
    screen.viewWillAppear(false);
    screen.viewDidAppear(false);
    ASSERT_EQ(screen.adManager() != nullptr, c.slot) << c.configuration;
    if (!c.slot) continue;
    EXPECT_EQ(screen.adManager()->identifier(), "World_News");
    EXPECT_EQ(screen.adManager()->delegate(), &screen);
    EXPECT_TRUE(screen.beforeAdLoaded());
    // Not placed until an ad has arrived.
    screen.resize();
    EXPECT_EQ(screen.adManager()->view()->superview(), nullptr);
    screen.adRequestSucceeded();
    screen.resize();
    EXPECT_EQ(screen.adManager()->view()->superview(), screen.view());

    screen.viewWillDisappear(false);
    screen.viewDidDisappear(false);
    EXPECT_EQ(screen.adManager(), nullptr);
  }
}

// The server holds its reply until the gate opens, the screen is destroyed while the request is
// pending, and the queue must then drain without the parser reporting to the destroyed screen.
TEST_F(FeedViewControllerTest, ParserReportsNeverReachAScreenThatIsGone) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  auto gate = std::make_shared<testsupport::Gate>();
  testsupport::HttpTestReply reply;
  reply.body = "<rss><channel><item><title>t</title><guid>g</guid></item></channel></rss>";
  reply.holdBeforeHead = gate;
  server.enqueue(reply);

  FeedViewController& screen = makeScreen(server.url("/feed"));
  screen.refreshEntries();
  // The request is in; the screen goes before the reply comes.
  ASSERT_TRUE(waitFor([&] { return gate->hasWaiter(); }));
  screen_.reset();
  gate->open();
  EXPECT_TRUE(waitFor([] { return core::FeedParser::feedQueue().operationCount() == 0; }));
}

}  // namespace
}  // namespace screens
