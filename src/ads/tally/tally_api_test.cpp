#include "ads/tally/tally_api.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>

#include "ads/tally/tally_upload.h"
#include "ads/tally/tally_test_home.h"
#include "ads/tally/tally_util.h"
#include "platform/base/app_home.h"
#include "platform/base/bundle.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"
#include "support/tally_upload_decoder.h"
#include "support/temp_dir.h"

namespace ads::tally {
namespace {

using namespace std::chrono_literals;
using platform::Date;
using platform::Value;
using testsupport::DecodedUpload;
using testsupport::decodeTallyUpload;

// A loopback port whose connects wait for good: it listens with room for one connection,
// which a connection of its own takes, and accepts nothing (the kernel then drops the SYN
// of every later connect, and the client retries).
class HeldConnectPort {
 public:
  HeldConnectPort() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    filler_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || filler_ < 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ADD_FAILURE() << "cannot fill a loopback listener";
    }
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  }
  ~HeldConnectPort() {
    if (filler_ >= 0) close(filler_);
    if (listener_ >= 0) close(listener_);
  }
  HeldConnectPort(const HeldConnectPort&) = delete;
  HeldConnectPort& operator=(const HeldConnectPort&) = delete;

  std::string url(std::string_view path) const { return url_ + std::string(path); }

 private:
  int listener_ = -1;
  int filler_ = -1;
  std::string url_;
};

// A launched app against a loopback analytics server, with the client's clock following
// the run loop's virtual clock.
class TallyAPITest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RunLoop::setMainThread();
    useTestHomeAndBundle(home_.path());
    if (HasFatalFailure()) return;
    ASSERT_TRUE(server_.start());
    url_.emplace(kServerURLSetting, Value(server_.url("/aap.do")));
    start_ = Date::fromTimeIntervalSince1970(1700000000);
    const platform::TimePoint origin = clock_.now();
    TallyUtil::setDateSourceForTesting([this, origin] {
      return start_.addingTimeInterval(
          std::chrono::duration<double>(platform::Clock::now() - origin).count());
    });
    app_.finishLaunching();
  }

  void TearDown() override {
    EXPECT_TRUE(uploadsIdle());
    TallyAPI::resetForTesting();
    TallyUtil::setDateSourceForTesting(nullptr);
    server_.stop();
  }

  static bool uploadsIdle() {
    return testsupport::waitFor([] { return TallyAPI::launchUploadsIdle(); });
  }
  void advance(double seconds) {
    clock_.advance(
        std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds)));
  }
  // A new process: the facade and the current session forgotten, the files kept.
  void relaunch() {
    ASSERT_TRUE(uploadsIdle());
    TallyAPI::resetForTesting();
  }
  DecodedUpload upload(std::size_t i) { return decodeTallyUpload(server_.requests().at(i).body); }
  // A first run, ended at once (its session stored), then a new process launched `later`
  // seconds on, whose launch upload the server takes and holds at the gate returned.
  std::shared_ptr<testsupport::Gate> relaunchWithTheLaunchUploadHeld(double later = 0) {
    TallyAPI::startSession("KEY123");
    EXPECT_TRUE(uploadsIdle());
    TallyAPI::endSession();
    relaunch();
    advance(later);
    return launchWithTheUploadHeld();
  }
  // Starts the session; the server takes its launch upload and holds it at the gate
  // returned.
  std::shared_ptr<testsupport::Gate> launchWithTheUploadHeld() {
    auto gate = std::make_shared<testsupport::Gate>();
    testsupport::HttpTestReply held;
    held.holdBeforeHead = gate;
    server_.enqueue(held);
    TallyAPI::startSession("KEY123");
    EXPECT_TRUE(testsupport::waitFor([&] { return gate->hasWaiter(); }));
    return gate;
  }
  // How many times the session that started at `start` went to the server in the
  // requests from the `from`th on.
  int timesSent(std::int64_t start, std::size_t from) {
    int times = 0;
    for (std::size_t i = from; i < server_.requestCount(); ++i) {
      for (const auto& session : upload(i).sessions) times += session.start == start ? 1 : 0;
    }
    return times;
  }
  std::int64_t millis(double secondsAfterStart) {
    return static_cast<std::int64_t>((start_.timeIntervalSince1970() + secondsAfterStart) * 1000);
  }

  testsupport::TempDir home_;
  testsupport::HttpTestServer server_;
  std::optional<platform::ScopedSetting> url_;
  platform::VirtualClock clock_;
  Date start_;
  platform::Application app_;
};

TEST_F(TallyAPITest, SessionsFollowTheAppThroughPausesTerminationAndRelaunch) {
  TallyAPI::startSession("KEY123");
  ASSERT_TRUE(uploadsIdle());
  ASSERT_EQ(server_.requestCount(), 1u);  // the launch upload: nothing stored yet
  EXPECT_EQ(upload(0).apiKey, "KEY123");
  EXPECT_EQ(upload(0).appVersion, "3.1");
  EXPECT_TRUE(upload(0).sessions.empty());

  advance(1);
  TallyAPI::logEvent("open", TallyEvent::Parameters{{"tab", "news"}});
  TallyAPI::countPageView();
  advance(1);
  app_.resignActive();  // pause at +2: the current session goes out with the stored ones
  ASSERT_EQ(server_.requestCount(), 2u);
  ASSERT_EQ(upload(1).sessions.size(), 1u);
  EXPECT_EQ(upload(1).sessions[0].length, 2000);

  advance(3);
  app_.becomeActive();  // a short pause: the same session goes on
  advance(1);
  TallyAPI::logEvent("later");  // at +6
  app_.resignActive();          // pause at +6
  advance(11);
  app_.becomeActive();  // a long pause: the session is stored and a new one begins at +17
  ASSERT_TRUE(uploadsIdle());
  ASSERT_EQ(server_.requestCount(), 4u);
  DecodedUpload launch = upload(3);
  ASSERT_EQ(launch.sessions.size(), 1u);
  const auto& first = launch.sessions[0];
  EXPECT_EQ(first.start, millis(0));
  EXPECT_EQ(first.length, 6000);
  EXPECT_EQ(first.pause, 3000);
  EXPECT_EQ(first.pageViews, 1);
  EXPECT_EQ(first.appVersion, "3.1");
  ASSERT_EQ(first.events.size(), 2u);
  EXPECT_EQ(first.events[0].name, "open");
  EXPECT_EQ(first.events[0].offset, 1000);
  EXPECT_EQ(first.events[0].parameters,
            (std::vector<std::pair<std::string, std::string>>{{"tab", "news"}}));
  EXPECT_EQ(first.events[1].name, "later");
  EXPECT_EQ(first.events[1].offset, 6000);
  EXPECT_EQ(launch.currentStart, millis(17));
  EXPECT_TRUE(TallySession::savedSessions().empty());

  advance(2);
  TallyAPI::logEvent("closing", true);
  app_.terminate();  // the end upload has nothing stored; the session is stored
  ASSERT_EQ(server_.requestCount(), 5u);
  EXPECT_TRUE(upload(4).sessions.empty());
  EXPECT_FALSE(TallySession::currentSession());

  relaunch();
  TallyAPI::startSession("KEY123");
  ASSERT_TRUE(uploadsIdle());
  ASSERT_EQ(server_.requestCount(), 6u);
  DecodedUpload next = upload(5);
  ASSERT_EQ(next.sessions.size(), 1u);
  const auto& second = next.sessions[0];
  EXPECT_EQ(second.start, millis(17));
  EXPECT_EQ(second.length, 2000);
  ASSERT_EQ(second.events.size(), 1u);
  EXPECT_EQ(second.events[0].duration, 0);  // closed at the end, ended automatically
  EXPECT_TRUE(TallySession::savedSessions().empty());
}

TEST_F(TallyAPITest, ResumeStartsANewSessionOnlyAfterMoreThanTenSeconds) {
  struct Case {
    double pause;
    bool newSession;
  };
  // Dates are seconds in a double, so 10.001 s may come out as 10000.99 ms and truncate to
  // 10000; 10.002 s is safely past the threshold.
  const Case cases[] = {{10.000, false}, {10.002, true}, {0, false}};
  TallyAPI::startSession("KEY123");
  for (const auto& c : cases) {
    ASSERT_TRUE(uploadsIdle());
    const Date startedAt = TallySession::currentSession()->startTime();
    const std::size_t before = server_.requestCount();
    app_.resignActive();
    advance(c.pause);
    app_.becomeActive();
    ASSERT_TRUE(uploadsIdle());
    const bool replaced = TallySession::currentSession()->startTime() != startedAt;
    EXPECT_EQ(replaced, c.newSession) << c.pause;
    // The pause upload, plus the new session's launch upload.
    EXPECT_EQ(server_.requestCount() - before, c.newSession ? 2u : 1u) << c.pause;
    if (!c.newSession) {
      EXPECT_EQ(TallySession::currentSession()->totalPauseIntervalMillis(),
                std::llround(c.pause * 1000))
          << c.pause;
    }
  }
}

TEST_F(TallyAPITest, APausedSessionOfAKilledProcessIsStoredCrashedAtTheNextLaunch) {
  TallyAPI::startSession("KEY123");
  TallyAPI::logEvent("before the kill");
  app_.resignActive();
  relaunch();  // killed while paused: nothing ended or stored it

  testsupport::HttpTestReply failure;
  failure.status = 500;
  failure.reason = "Internal Server Error";
  server_.enqueue(failure);  // keeps the stored sessions to look at
  TallyAPI::startSession("KEY123");
  ASSERT_TRUE(uploadsIdle());
  auto stored = TallySession::savedSessions();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0].crashed());
  EXPECT_EQ(stored[0].eventCounts().at("before the kill"), 1);
  EXPECT_FALSE(TallySession::currentSession()->internetAvailable());
}

TEST_F(TallyAPITest, PageViewsWithinAThirdOfASecondCountOnce) {
  TallyAPI::countPageView();  // no session: nothing, and no reference time
  TallyAPI::startSession("KEY123");
  TallyAPI::countPageView();  // +0: counted
  advance(0.2);
  TallyAPI::countPageView();  // +0.2: ignored, the reference stays at +0
  advance(0.2);
  TallyAPI::countPageView();  // +0.4: counted
  advance(0.2);
  TallyAPI::countPageView();  // +0.6: ignored
  EXPECT_EQ(TallySession::currentSession()->pageViewCount(), 2);
}

class RecordingNavigationDelegate : public platform::NavigationControllerDelegate,
                                    public platform::TabBarControllerDelegate {
 public:
  void didShowViewController(platform::NavigationController&, platform::ViewController&,
                             bool) override {
    ++shown;
  }
  bool shouldSelectViewController(platform::TabBarController&, platform::ViewController&) override {
    return allowSelection;
  }
  void willBeginCustomizingViewControllers(
      platform::TabBarController&,
      const std::vector<std::shared_ptr<platform::ViewController>>&) override {
    customizing.push_back("will begin");
  }
  void willEndCustomizingViewControllers(
      platform::TabBarController&, const std::vector<std::shared_ptr<platform::ViewController>>&,
      bool changed) override {
    customizing.push_back(changed ? "will end changed" : "will end");
  }
  void didEndCustomizingViewControllers(
      platform::TabBarController&, const std::vector<std::shared_ptr<platform::ViewController>>&,
      bool changed) override {
    customizing.push_back(changed ? "did end changed" : "did end");
  }
  int shown = 0;
  bool allowSelection = true;
  std::vector<std::string> customizing;
};

TEST_F(TallyAPITest, ControllerProxiesCountPageViewsAndPassCallbacksOn) {
  TallyAPI::startSession("KEY123");
  RecordingNavigationDelegate own;
  platform::NavigationController nav(std::make_shared<platform::ViewController>());
  nav.setDelegate(&own);
  platform::TabBarController tabs;
  tabs.setViewControllers(
      {std::make_shared<platform::ViewController>(), std::make_shared<platform::ViewController>()});
  tabs.setDelegate(&own);
  platform::ViewController plain;

  EXPECT_FALSE(TallyAPI::countPageViews(plain));
  ASSERT_TRUE(TallyAPI::countPageViews(nav));
  ASSERT_TRUE(TallyAPI::countPageViews(tabs));
  EXPECT_NE(nav.delegate(), &own);

  nav.pushViewController(std::make_shared<platform::ViewController>(), false);
  EXPECT_EQ(own.shown, 1);
  EXPECT_EQ(TallySession::currentSession()->pageViewCount(), 1);
  advance(1);
  own.allowSelection = false;  // the app's own delegate still decides
  EXPECT_FALSE(tabs.tapTabAtIndex(1));
  own.allowSelection = true;
  EXPECT_TRUE(tabs.tapTabAtIndex(1));
  EXPECT_EQ(TallySession::currentSession()->pageViewCount(), 2);
  // The edit screen's callbacks reach the app's delegate, and count no page view.
  EXPECT_TRUE(tabs.moveViewController(0, 1));
  EXPECT_EQ(own.customizing,
            (std::vector<std::string>{"will begin", "will end changed", "did end changed"}));
  EXPECT_EQ(TallySession::currentSession()->pageViewCount(), 2);
}

TEST_F(TallyAPITest, OperationsWithoutASessionDoNothing) {
  TallyAPI::logEvent("early");
  TallyAPI::setUserID("u");
  TallyAPI::logError("E", "m", nullptr);
  TallyAPI::pauseSession();
  TallyAPI::resumeSession();
  TallyAPI::endSession();
  EXPECT_FALSE(TallySession::currentSession());
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(TallyAPITest, SettingsAndErrorsReachTheCurrentSession) {
  TallyAPI::startSession("KEY123");
  TallyAPI::setAppVersion("9.9");
  TallyAPI::setUserID("user-1");
  TallyAPI::setGender("f");
  TallyAPI::setAge(30);
  TallyAPI::setLocation({.latitude = 1,
                         .longitude = 2,
                         .horizontalAccuracy = 4,
                         .timestamp = Date::now(),
                         .verticalAccuracy = 8});
  const platform::Exception thrown("NSRangeException", "index 3 beyond bounds");
  TallyAPI::logError("E1", "bad index", &thrown);
  const platform::Error error{
      "NSURLErrorDomain", -1004, {{"NSLocalizedDescription", "Could not connect."}}};
  TallyAPI::logErrorWithError(std::nullopt, "offline", &error);
  auto s = TallySession::currentSession();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->appVersion(), "9.9");
  EXPECT_EQ(s->userID(), "user-1");
  EXPECT_EQ(s->gender(), 0);
  EXPECT_TRUE(s->age());
  EXPECT_EQ(s->latitude(), 1);
  EXPECT_FLOAT_EQ(s->accuracy(), 6.0f);
  ASSERT_EQ(s->errors().size(), 2u);
  EXPECT_EQ(s->errors()[0].exceptionText, "NSRangeException: index 3 beyond bounds");
  EXPECT_EQ(s->errors()[1].errorId, "");
  EXPECT_EQ(s->errors()[1].exceptionText, "Could not connect.: (null)");
}

TEST_F(TallyAPITest, TheAppRingFlagReadsBackWhatWasSet) {
  for (bool enabled : {true, false}) {
    TallyAPI::setAppRingEnabled(enabled);
    EXPECT_EQ(TallyAPI::appRingEnabled(), enabled);
  }
}

TEST_F(TallyAPITest, AddressesComeFromTheAppThenTheSettingsThenTheDefaults) {
  EXPECT_EQ(TallyAPI::canvasURL(), kCanvasURLSetting.fallback);
  EXPECT_EQ(TallyAPI::serverURL(), server_.url("/aap.do"));
  platform::ScopedSetting store(kAppStoreURLSetting, Value("http://127.0.0.1:1/s"));
  EXPECT_EQ(TallyAPI::appStoreURL(), "http://127.0.0.1:1/s");
  TallyAPI::setAppStoreURL("http://127.0.0.1:2/app");
  EXPECT_EQ(TallyAPI::appStoreURL(), "http://127.0.0.1:2/app");
}

TEST_F(TallyAPITest, LaunchUploadsRunOneAtATime) {
  auto gate = launchWithTheUploadHeld();
  ASSERT_TRUE(gate->hasWaiter());
  // A long pause, then another new session, while the first upload hangs: both new
  // launch uploads wait for it, and make one upload that sends both stored sessions.
  app_.resignActive();
  advance(11);
  app_.becomeActive();
  TallySession::saveSession();
  TallyAPI::createAndSendSession();
  EXPECT_EQ(server_.requestCount(), 2u);  // the held launch upload and the pause upload
  gate->open();
  ASSERT_TRUE(uploadsIdle());
  ASSERT_EQ(server_.requestCount(), 3u);
  EXPECT_EQ(upload(2).sessions.size(), 2u);
  EXPECT_TRUE(TallySession::savedSessions().empty());
}

TEST_F(TallyAPITest, TerminationAbandonsAnUnansweredLaunchUploadAndKeepsItsSessions) {
  auto gate = relaunchWithTheLaunchUploadHeld();
  ASSERT_FALSE(HasFailure());
  app_.terminate();
  // The upload's own deadline is 20 s away, and the gate stays shut.
  EXPECT_TRUE(testsupport::waitFor([] { return TallyAPI::launchUploadsIdle(); }, 10s));
  EXPECT_EQ(TallySession::savedSessions().size(), 2u);  // the first run's and this one's
  TallyAPI::createAndSendSession();  // nothing starts once the app terminates
  EXPECT_TRUE(TallyAPI::launchUploadsIdle());
  gate->open();
}

// Regression: a quick exit sent the last run's session twice: in the launch upload, and
// again in the end-of-session upload while the launch upload's answer was still out. The
// exit abandons that launch upload, so the session stays stored for the next launch.
TEST_F(TallyAPITest, AQuickExitUploadsEachSessionOnce) {
  auto gate = relaunchWithTheLaunchUploadHeld(5);  // the first run's session starts at +0
  ASSERT_FALSE(HasFailure());
  const std::size_t before = server_.requestCount() - 1;  // the held launch upload's
  app_.terminate();
  ASSERT_TRUE(testsupport::waitFor([] { return TallyAPI::launchUploadsIdle(); }, 10s));
  gate->open();
  ASSERT_EQ(server_.requestCount(), before + 2);  // the launch upload and the end upload
  EXPECT_EQ(timesSent(millis(0), before), 1);
  EXPECT_EQ(TallySession::savedSessions().size(), 2u);

  // The next process sends both once, and keeps neither.
  relaunch();
  const std::size_t next = server_.requestCount();
  TallyAPI::startSession("KEY123");
  ASSERT_TRUE(uploadsIdle());
  ASSERT_EQ(server_.requestCount(), next + 1);
  EXPECT_EQ(timesSent(millis(0), next), 1);
  EXPECT_EQ(timesSent(millis(5), next), 1);
  EXPECT_TRUE(TallySession::savedSessions().empty());
}

// Regression: under load a quick run ended before its launch upload had sent anything, and
// the end upload left the stored session out for it, so no upload of that run carried it.
// The end cancels a launch upload whose body has not gone out, and the end upload carries
// its sessions.
TEST_F(TallyAPITest, AnUnsentLaunchUploadLeavesItsSessionsToTheEndUpload) {
  TallyAPI::startSession("KEY123");
  ASSERT_TRUE(uploadsIdle());
  TallyAPI::endSession();  // a first run, ended at once: its session is stored
  relaunch();
  HeldConnectPort held;  // the launch upload's connect waits there, its body unsent
  ASSERT_FALSE(HasFailure());
  TallyAPI::setServerURL(held.url("/aap.do"));
  TallyAPI::startSession("KEY123");
  ASSERT_TRUE(testsupport::waitFor([] { return TallyUpload::unsentLaunchUploadForTesting(); }));
  TallyAPI::setServerURL(server_.url("/aap.do"));  // where the end upload goes
  const std::size_t before = server_.requestCount();
  app_.terminate();
  ASSERT_TRUE(testsupport::waitFor([] { return TallyAPI::launchUploadsIdle(); }, 10s));
  ASSERT_EQ(server_.requestCount(), before + 1);  // the end upload
  EXPECT_EQ(timesSent(millis(0), before), 1);
  // The end upload leaves the store as it is: the next launch sends both sessions.
  EXPECT_EQ(TallySession::savedSessions().size(), 2u);
}

}  // namespace
}  // namespace ads::tally
