// The device commands answering a real page: Notification and its loading overlay,
// Accelerometer, Location, Network and UIControls. Every answer is read back from the
// page's own record of the calls it received.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "core/reachability.h"
#include "platform/base/app_home.h"
#include "platform/base/bundle.h"
#include "platform/base/javascript_escape.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/device/accelerometer.h"
#include "platform/device/system_sound.h"
#include "platform/net/network_reachability.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"
#include "webapp/accelerometer_command.h"
#include "webapp/loading_view.h"
#include "webapp/location_command.h"
#include "webapp/network_command.h"
#include "webapp/notification.h"
#include "webapp/ui_controls.h"
#include "webapp/web_app_delegate.h"
#include "webapp/web_app_page_test.h"

namespace webapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::waitFor;
using testsupport::writeFile;

// Adds nothing to WebAppPageTest: every test below drives commands through the base's call,
// pageNavigates, takeCalls and command helpers, and reads the page's answers back through them.
class DeviceCommandsTest : public WebAppPageTest {};

// ---- Notification ---------------------------------------------------------------------

TEST_F(DeviceCommandsTest, AlertShowsTitleMessageAndButton) {
  // The shown-alert record is emptied first, so the size check below counts only the alert raised
  // by this test's first row.
  platform::AlertView::clearShownAlerts();
  // Each row gives a URL and the title, message and single button the alert must show. Without
  // options the title is Alert and the button OK. The prompt row shows its path text as the
  // message, just as alert does.
  struct Case {
    const char* url;
    const char* title;
    const char* message;
    const char* button;
  } cases[] = {
      {"gap://Notification.alert/Hello%20World", "Alert", "Hello World", "OK"},
      {"gap://Notification.alert/Saved?title=Notes&buttonLabel=Fine", "Notes", "Saved", "Fine"},
      {"gap://Notification.prompt/Name?title=Ask", "Ask", "Name", "OK"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.url), "") << "no answer: " << c.url;
    auto shown = platform::AlertView::shownAlerts();
    ASSERT_EQ(shown.size(), 1u) << c.url;
    EXPECT_EQ(shown[0]->title(), c.title) << c.url;
    EXPECT_EQ(shown[0]->message(), c.message) << c.url;
    EXPECT_EQ(shown[0]->buttonTitles(), std::vector<std::string>{c.button}) << c.url;
    // Emptied after each row, so the next row's check for exactly one alert is not thrown off by
    // this row's alert.
    platform::AlertView::clearShownAlerts();
  }
  // With no path argument there is no message, and the command shows no alert at all.
  EXPECT_EQ(call("gap://Notification.alert"), "");
  EXPECT_TRUE(platform::AlertView::shownAlerts().empty()) << "no message: nothing shown";
}

TEST_F(DeviceCommandsTest, VibrateAndActivityIndicator) {
  platform::SystemSounds::clearPlayed();
  platform::ScopedLogCapture log;
  // Vibrate is played as the vibrate system sound. The played list was cleared first, so it must
  // hold exactly that one ID.
  EXPECT_EQ(call("gap://Notification.vibrate"), "");
  EXPECT_EQ(platform::SystemSounds::played(),
            std::vector<platform::SystemSoundID>{platform::kSystemSoundIDVibrate});
  auto& application = platform::Application::sharedApplication();
  // Forced off first, so the wait in the next call can only end because activityStart turned the
  // indicator on.
  application.setNetworkActivityIndicatorVisible(false);
  EXPECT_EQ(pageNavigates("gap://Notification.activityStart",
                          [&] { return application.networkActivityIndicatorVisible(); }),
            "")
      << "the page's own navigation ran it";
  EXPECT_EQ(call("gap://Notification.activityStop"), "");
  EXPECT_FALSE(application.networkActivityIndicatorVisible());
  // The log capture began before any call, so the lines written by both activity commands are
  // matched here as the commands write them, trailing space included.
  EXPECT_TRUE(log.contains("Activity starting"));
  EXPECT_TRUE(log.contains("Activitiy stopping "));
}

TEST_F(DeviceCommandsTest, LoadingOverlayLayout) {
  Notification& notification = command<Notification>("Notification");
  // Cleared so that animations().back() below is the animation the overlay started, not one left
  // over from earlier work.
  platform::View::clearAnimations();
  EXPECT_EQ(call("gap://Notification.loadingStart"), "");
  LoadingView* overlay = notification.loadingView();
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->superview(), root.view());
  EXPECT_EQ(overlay->frame(), root.view()->bounds());
  EXPECT_FALSE(overlay->isOpaque());
  // Exactly two subviews, label first and then the indicator. The casts below rely on that order
  // and yield null if it changes, which the next assert catches.
  ASSERT_EQ(overlay->subviews().size(), 2u);
  auto* label = dynamic_cast<platform::Label*>(overlay->subviews()[0]);
  auto* indicator = dynamic_cast<platform::ActivityIndicatorView*>(overlay->subviews()[1]);
  ASSERT_TRUE(label && indicator);
  EXPECT_EQ(label->text(), "Loading...");
  EXPECT_TRUE(label->font().bold);
  // 320 x 460: the label at ((320 - 280) / 2, floor((460 - (50 + 37)) / 2)), the large
  // indicator centred under it.
  EXPECT_EQ(label->frame(), platform::Rect(20, 186, 280, 50));
  // The large indicator is 37 square: its x is (320 - 37) / 2 = 141.5 and its y is the label's 186
  // + 50 = 236, so it sits right under the label.
  EXPECT_EQ(indicator->frame(), platform::Rect(141.5f, 236, 37, 37));
  EXPECT_TRUE(indicator->isAnimating());
  ASSERT_FALSE(platform::View::animations().empty());
  EXPECT_EQ(platform::View::animations().back().name, "layerAnimation");

  overlay->setNeedsDisplay();
  ASSERT_TRUE(overlay->displayIfNeeded());
  const auto& commands = overlay->lastDrawing().commands();
  // Redrawn on demand, the overlay makes one drawing command: a rounded rectangle of radius 5 at
  // (8, 8), 303 wide and 443 high inside the 320 x 460 overlay, filled at alpha 0.85 and stroked
  // at alpha 0.25.
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].path,
            platform::Path::roundedRect(platform::Rect(8, 8, 303, 443), 5).elements());
  EXPECT_FLOAT_EQ(commands[0].color.alpha, 0.85f);
  EXPECT_FLOAT_EQ(commands[0].strokeColor.alpha, 0.25f);
}

TEST_F(DeviceCommandsTest, MinDurationIsClamped) {
  Notification& notification = command<Notification>("Notification");
  // Each row gives the loadingStart options and the minDuration the overlay must end with. No
  // value or an unreadable one gives 2, and values below 2 rise to 2. Seven is kept as is, while
  // 10000 and -3 both give 3600.
  struct Case {
    const char* options;
    double minDuration;
  } cases[] = {{"", 2},
               {"?minDuration=1", 2},
               {"?minDuration=10000", 3600},
               {"?minDuration=7", 7},
               {"?minDuration=abc", 2},
               {"?minDuration=-3", 3600}};
  for (const auto& c : cases) {
    (void)call(std::string("gap://Notification.loadingStart") + c.options);
    ASSERT_TRUE(notification.loadingView()) << c.options;
    EXPECT_EQ(notification.loadingView()->minDuration(), c.minDuration) << c.options;
    (void)call("gap://Notification.loadingStart?minDuration=99");
    EXPECT_EQ(notification.loadingView()->minDuration(), c.minDuration)
        << "a second start is ignored: " << c.options;
    // The overlay is taken down by hand, so the next row's start builds a new one instead of being
    // ignored like the start above.
    notification.loadingView()->removeView();
  }
}

TEST_F(DeviceCommandsTest, StopKeepsTheOverlayForItsMinimumTime) {
  platform::VirtualClock clock;
  Notification& notification = command<Notification>("Notification");
  (void)call("gap://Notification.loadingStart");
  (void)call("gap://Notification.loadingStop");
  // Stopped right after it started, the overlay stays up until the default minimum of 2 s has
  // passed. The virtual clock moves only through advance, so timers fire exactly at the steps
  // below.
  ASSERT_TRUE(notification.loadingView()) << "stopped at once: kept";
  clock.advance(1900ms);
  (void)platform::RunLoop::main().runOnce(0s);
  // At 1.9 s the overlay is still up, even after the main loop has run once to fire anything that
  // was due.
  EXPECT_TRUE(notification.loadingView()) << "1.9 s";
  clock.advance(200ms);
  // At 2.1 s the minimum has passed. waitFor polls until the overlay is removed, and afterwards
  // the root view has no subviews left.
  EXPECT_TRUE(waitFor([&] { return notification.loadingView() == nullptr; })) << "2.1 s";
  EXPECT_EQ(root.view()->subviews().size(), 0u);
  (void)call("gap://Notification.loadingStop");  // nothing shown: nothing happens
}

TEST_F(DeviceCommandsTest, DurationTakesTheOverlayDownByItself) {
  // duration=5 takes the overlay down with no loadingStop call: it is still up at 4 s and gone by
  // 5 s.
  platform::VirtualClock clock;
  Notification& notification = command<Notification>("Notification");
  (void)call("gap://Notification.loadingStart?duration=5");
  clock.advance(4s);
  (void)platform::RunLoop::main().runOnce(0s);
  EXPECT_TRUE(notification.loadingView()) << "4 s";
  clock.advance(1s);
  EXPECT_TRUE(waitFor([&] { return notification.loadingView() == nullptr; })) << "5 s";
}

// ---- Accelerometer --------------------------------------------------------------------

TEST_F(DeviceCommandsTest, AccelerometerInterval) {
  // frequency is read as milliseconds, so 250 gives 0.25 s, and the value is clamped. Anything
  // below 40, including 10 and negatives, gives 0.04 s. Anything above 1000 gives 1 s. No value,
  // or 0, gives the default of 0.1 s.
  struct Case {
    const char* options;
    double interval;
  } cases[] = {{"", 0.1},
               {"?frequency=0", 0.1},
               {"?frequency=10", 0.04},
               {"?frequency=39", 0.04},
               {"?frequency=40", 0.04},
               {"?frequency=1000", 1},
               {"?frequency=5000", 1},
               {"?frequency=-3", 0.04},
               {"?frequency=250", 0.25}};
  // The whole app shares one accelerometer. Each start in the loop reconfigures that same object,
  // and the stop after the loop leaves it idle.
  auto& accelerometer = platform::Accelerometer::sharedAccelerometer();
  for (const auto& c : cases) {
    (void)call(std::string("gap://Accelerometer.start") + c.options);
    EXPECT_DOUBLE_EQ(accelerometer.updateInterval(), c.interval) << c.options;
  }
  (void)call("gap://Accelerometer.stop");
}

TEST_F(DeviceCommandsTest, AccelerometerSamplesReachThePageWhileRunning) {
  auto& accelerometer = platform::Accelerometer::sharedAccelerometer();
  // Started from the page's own navigation. The wait ends once the command has made itself the
  // accelerometer's delegate.
  EXPECT_EQ(pageNavigates("gap://Accelerometer.start?frequency=50",
                          [&] { return accelerometer.delegate() != nullptr; }),
            "");
  EXPECT_EQ(accelerometer.delegate(), &command<Accelerometer>("Accelerometer"));
  EXPECT_DOUBLE_EQ(accelerometer.updateInterval(), 0.05);
  // frequency=50 is 50 ms, inside the 40 to 1000 range, so 0.05 s is kept. A delivered sample
  // reaches the page as accel(x,y,z), with only its first three fields.
  accelerometer.deliver({0.5, -0.25, 1, 0});
  EXPECT_EQ(takeCalls(), "accel(0.5,-0.25,1)");
  (void)call("gap://Accelerometer.stop");
  // Stop clears the delegate, so the sample delivered next is dropped and the page records
  // nothing.
  EXPECT_EQ(accelerometer.delegate(), nullptr);
  accelerometer.deliver({1, 1, 1, 0});
  EXPECT_EQ(takeCalls(), "");
}

// ---- Location -------------------------------------------------------------------------

TEST(LocationScriptTest, DesiredAccuracy) {
  // Each threshold is checked on both sides. Below 10 m, negatives included, gives Best. The bands
  // 10 to 99, 100 to 999 and 1000 to 2999 give the ten-metre, hundred-metre and kilometre
  // accuracies, and 3000 or more gives three kilometres.
  struct Case {
    std::int64_t metres;
    double accuracy;
  } cases[] = {{-5, platform::kCLLocationAccuracyBest},
               {9, platform::kCLLocationAccuracyBest},
               {10, platform::kCLLocationAccuracyNearestTenMeters},
               {99, platform::kCLLocationAccuracyNearestTenMeters},
               {100, platform::kCLLocationAccuracyHundredMeters},
               {999, platform::kCLLocationAccuracyHundredMeters},
               {1000, platform::kCLLocationAccuracyKilometer},
               {2999, platform::kCLLocationAccuracyKilometer},
               {3000, platform::kCLLocationAccuracyThreeKilometers}};
  for (const auto& c : cases) EXPECT_EQ(Location::accuracyFor(c.metres), c.accuracy) << c.metres;
}

// The script calls navigator.geolocation.setLocation with each number printed to six decimals. The
// course is given as heading, the two accuracies are nested under accuracy, and altitudeAccuracy
// is null.
TEST(LocationScriptTest, ExactPositionScript) {
  platform::Location location;
  location.latitude = 48.8566;
  location.longitude = 2.3522;
  location.altitude = 35;
  location.course = 0.1;  // single precision: 0.100000001...
  location.speed = 1.5;
  location.horizontalAccuracy = 25;
  location.verticalAccuracy = 10;
  // The .9 of this timestamp is dropped, not rounded: the script shows 1700000000.
  location.timestamp = platform::Date::fromTimeIntervalSince1970(1700000000.9);
  EXPECT_EQ(Location::locationScript(location),
            "navigator.geolocation.setLocation({ timestamp: 1700000000, coords: { latitude: "
            "48.856600, longitude: 2.352200, altitude: 35.000000, heading: 0.100000, speed: "
            "1.500000, accuracy: {horizontal: 25.000000, vertical: 10.000000}, "
            "altitudeAccuracy: null } });");
}

TEST_F(DeviceCommandsTest, PositionsFromTheSettingReachThePage) {
  platform::ScopedSetting setting("location", "48.5,2.25,25");
  Location& location = command<Location>("Location");
  EXPECT_EQ(pageNavigates("gap://Location.startLocation?distanceFilter=12.5&desiredAccuracy=100")
                .rfind("location({\"timestamp\":", 0),
            0u);
  EXPECT_TRUE(location.locationStarted());
  EXPECT_DOUBLE_EQ(location.locationManager().distanceFilter(), 12.5);
  EXPECT_DOUBLE_EQ(location.locationManager().desiredAccuracy(),
                   platform::kCLLocationAccuracyHundredMeters);
  // Read from the page itself: no further call is waiting in its record once the answer has been
  // taken.
  EXPECT_EQ(host.webView()->stringByEvaluatingJavaScriptFromString("calls.length"), "0");
  (void)call("gap://Location.stopLocation");
  EXPECT_FALSE(location.locationStarted());
  EXPECT_FALSE(location.locationManager().isUpdatingLocation());
}

TEST_F(DeviceCommandsTest, LocationServicesOffAnswersAnError) {
  // With the location setting empty, startLocation answers a code 1 error and logs the same
  // message. Location stays stopped, so a later stopLocation answers nothing.
  platform::ScopedSetting setting("location", "");
  platform::ScopedLogCapture log;
  EXPECT_EQ(call("gap://Location.startLocation"),
            R"(locationError({"code":1,"message":"Location Services Not Enabled"}))");
  EXPECT_TRUE(log.contains("Location Services Not Enabled"));
  EXPECT_FALSE(command<Location>("Location").locationStarted());
  EXPECT_EQ(call("gap://Location.stopLocation"), "") << "never started: nothing";
}

TEST_F(DeviceCommandsTest, ErrorsStopPositionUpdates) {
  platform::ScopedSetting setting("location", "1,2");
  // A compass is made available, so startHeading in each row starts heading updates beside the
  // location ones.
  platform::ScopedSetting heading("heading_available", true);
  Location& location = command<Location>("Location");
  // Each row pairs an error code with the call it must produce. A heading failure goes to
  // compassError, and the other codes shown go to locationError. The description passes as a
  // JavaScript string with its quotes escaped, so heading lost "x" arrives inside one literal.
  struct Case {
    long code;
    const char* answer;
  } cases[] = {
      {platform::kCLErrorHeadingFailure, "compassError(\"heading lost \\\"x\\\"\")"},
      {platform::kCLErrorDenied, "locationError(\"heading lost \\\"x\\\"\")"},
      {platform::kCLErrorLocationUnknown, "locationError(\"heading lost \\\"x\\\"\")"},
  };
  for (const auto& c : cases) {
    (void)call("gap://Location.startLocation");
    (void)call("gap://Location.startHeading");
    ASSERT_TRUE(location.locationStarted());
    const platform::Error error{std::string(platform::kCLErrorDomain),
                                c.code,
                                {{"NSLocalizedDescription", "heading lost \"x\""}}};
    location.locationManager().simulateErrorForTesting(error);
    EXPECT_EQ(takeCalls(), c.answer) << c.code;
    EXPECT_FALSE(location.locationStarted()) << c.code;
    EXPECT_FALSE(location.locationManager().isUpdatingLocation()) << c.code;
  }
}

TEST_F(DeviceCommandsTest, HeadingOnlyWithACompass) {
  Location& location = command<Location>("Location");
  {
    // Inside this block the device reports no compass, so startHeading does nothing. The setting
    // holds only until the block ends.
    platform::ScopedSetting none("heading_available", false);
    (void)call("gap://Location.startHeading");
    EXPECT_FALSE(location.headingStarted());
  }
  platform::ScopedSetting heading("heading_available", true);
  (void)call("gap://Location.startHeading");
  EXPECT_TRUE(location.headingStarted());
  EXPECT_TRUE(location.locationManager().isUpdatingHeading());
  // A heading of magnetic 90.5, true 92 and accuracy 5, taken at 1700000001.5 s, reaches the page
  // with its timestamp cut to whole seconds.
  location.locationManager().simulateHeadingForTesting(
      {90.5, 92, 5, platform::Date::fromTimeIntervalSince1970(1700000001.5)});
  EXPECT_EQ(
      takeCalls(),
      R"(heading({"timestamp":1700000001,"magneticHeading":90.5,"trueHeading":92,"headingAccuracy":5}))");
  (void)call("gap://Location.stopHeading");
  EXPECT_FALSE(location.headingStarted());
  EXPECT_FALSE(location.locationManager().isUpdatingHeading());
}

// ---- Network --------------------------------------------------------------------------

TEST_F(DeviceCommandsTest, ReachabilityAnswers) {
  // The machine: Internet through a default route, no ad-hoc link, "down.example" not.
  platform::ScopedReachabilityFlagsForTesting flags(
      [](const platform::ReachabilityTarget& target) -> std::optional<platform::ReachabilityFlags> {
        // Host-name targets are reachable except down.example. Address targets are plain numbers:
        // those in the block tested on the next line report no flags, and all others are
        // reachable.
        if (target.kind == platform::ReachabilityTarget::Kind::HostName)
          return target.hostName == "down.example" ? 0 : platform::kReachabilityFlagReachable;
        if ((target.address >> 16) == 0xA9FE) return 0;  // 169.254/16
        return platform::kReachabilityFlagReachable;
      });
  // The second path segment names the callback, which is reachability by default. TRUE and true
  // both mark the text as an address, while no marks it as a host name. A status of 2 means
  // reachable and 0 means not, and internetConnectionStatus stays 2 throughout.
  struct Case {
    const char* url;
    const char* answer;
  } cases[] = {
      {"gap://Network.isReachable/example.org",
       R"(reachability({"hostName":"example.org","ipAddress":"","remoteHostStatus":2,"internetConnectionStatus":2,"localWiFiConnectionStatus":0}))"},
      {"gap://Network.isReachable/down.example/page.reach",
       R"(pageReach({"hostName":"down.example","ipAddress":"","remoteHostStatus":0,"internetConnectionStatus":2,"localWiFiConnectionStatus":0}))"},
      {"gap://Network.isReachable/10.0.0.1?isIpAddress=TRUE",
       R"(reachability({"hostName":"","ipAddress":"10.0.0.1","remoteHostStatus":2,"internetConnectionStatus":2,"localWiFiConnectionStatus":0}))"},
      // Not an IPv4 address: not reachable, and the text reaches the page intact.
      {"gap://Network.isReachable/x'%5C%0A%3C%2Fscript%3E?isIpAddress=true",
       R"(reachability({"hostName":"","ipAddress":"x'\\\n</script>","remoteHostStatus":0,"internetConnectionStatus":2,"localWiFiConnectionStatus":0}))"},
      {"gap://Network.isReachable/y'%22?isIpAddress=no",
       R"(reachability({"hostName":"y'\"","ipAddress":"","remoteHostStatus":2,"internetConnectionStatus":2,"localWiFiConnectionStatus":0}))"},
  };
  // In the last two rows the decoded text is JSON-escaped. x' then a backslash, a newline and
  // </script> comes out as x'\\\n</script>, with the quote and </script> unchanged. y' followed by
  // a double quote comes out as y'\".
  for (const auto& c : cases) EXPECT_EQ(call(c.url), c.answer) << c.url;

  platform::ScopedLogCapture log;
  // With no host argument nothing is answered; only the log names the missing first argument.
  EXPECT_EQ(call("gap://Network.isReachable"), "");
  EXPECT_TRUE(log.contains("Network.startReachability: Missing 1st argument (hostName)."));
  // %3B decodes to a semicolon, so the callback segment reads alert(1);x. That is not a plain
  // function name, so the page hears nothing.
  EXPECT_EQ(call("gap://Network.isReachable/example.org/alert(1)%3Bx"), "")
      << "a callback is a function name, never code";
  // Asked through the page's own navigation with no callback segment, the default function
  // answers, so the reply starts with reachability(.
  EXPECT_EQ(pageNavigates("gap://Network.isReachable/example.org").rfind("reachability(", 0), 0u);
}

// A page that asked about a host hears of later changes through the default function,
// once each, while the reachability setting changes under the running app.
TEST_F(DeviceCommandsTest, ReachabilityChangesReachAPageThatAsked) {
  platform::VirtualClock clock;
  platform::ScopedSetting online("reachability", platform::Value("internet"));
  // Builds the expected answer for example.org, with remoteHostStatus and internetConnectionStatus
  // both set to the given status: 2 when online, 0 when offline.
  auto answer = [](const char* function, int status) {
    const std::string n = std::to_string(status);
    return std::string(function) +
           R"(({"hostName":"example.org","ipAddress":"","remoteHostStatus":)" + n +
           R"(,"internetConnectionStatus":)" + n + R"(,"localWiFiConnectionStatus":0}))";
  };
  // Moves time on by one check interval and runs the main loop once, so the periodic reachability
  // check that falls due runs now.
  auto afterACheck = [&] {
    clock.advance(platform::kReachabilityCheckInterval);
    (void)platform::RunLoop::main().runOnce(0s);
  };
  afterACheck();
  EXPECT_EQ(takeCalls(), "") << "nobody asked yet";
  // The first answer goes to the pageReach function named in the URL. Every later change arrives
  // through the default reachability function instead.
  EXPECT_EQ(pageNavigates("gap://Network.isReachable/example.org/page.reach"),
            answer("pageReach", 2));
  {
    platform::ScopedSetting offline("reachability", platform::Value("none"));
    afterACheck();
    // Switched to none, the next check sees a new status. waitFor polls until the page has
    // recorded the report.
    ASSERT_TRUE(waitFor([&] { return pageHasCalls(); }));
    EXPECT_EQ(takeCalls(), answer("reachability", 0));
    afterACheck();
    EXPECT_EQ(takeCalls(), "") << "no change, no report";
  }
  // The inner scope has ended and internet is back, so this check reports status 2 again.
  afterACheck();
  ASSERT_TRUE(waitFor([&] { return pageHasCalls(); }));
  EXPECT_EQ(takeCalls(), answer("reachability", 2));
}

TEST_F(DeviceCommandsTest, ThePlaceholdersDoNothing) {
  // Bonjour.start, Bonjour.stop and Map.open are accepted, with execute returning true, yet none
  // of them sends the page any call.
  for (const char* url : {"gap://Bonjour.start/x", "gap://Bonjour.stop", "gap://Map.open/a/b"}) {
    EXPECT_TRUE(host.execute(InvokedUrlCommand::newFromUrl(url))) << url;
    EXPECT_EQ(takeCalls(), "") << url;
  }
}

// ---- UIControls -----------------------------------------------------------------------

TEST_F(DeviceCommandsTest, TabBarBelowByDefault) {
  UIControls& controls = command<UIControls>("UIControls");
  platform::WebView& webView = *host.webView();
  const platform::Rect page = webView.frame();
  (void)call("gap://UIControls.showTabBar");
  ASSERT_TRUE(controls.tabBar());
  EXPECT_FALSE(controls.tabBar()->isHidden());
  EXPECT_EQ(controls.tabBar()->superview(), webView.superview());
  // The 49-high bar takes the bottom of the page frame and the web view keeps the rest. For
  // example, on a 460-high page the bar starts 411 below the page's top.
  EXPECT_EQ(controls.tabBar()->frame(),
            platform::Rect(page.origin.x, page.origin.y + page.height() - 49, page.width(), 49));
  EXPECT_EQ(webView.frame(),
            platform::Rect(page.origin.x, page.origin.y, page.width(), page.height() - 49));
  (void)call("gap://UIControls.showTabBar");
  EXPECT_EQ(webView.frame().height(), page.height() - 49) << "a second show changes nothing";
  (void)call("gap://UIControls.hideTabBar");
  EXPECT_TRUE(controls.tabBar()->isHidden());
  // Hide restores the web view's full frame; the bar object is kept, only hidden.
  EXPECT_EQ(webView.frame(), page);
}

// One settings variant: its name, used for the test name and for printing, the XML placed in the
// UIControls section, whether the bar must sit at the bottom, and its expected height.
struct TabBarCase {
  const char* name;
  const char* section;  // the UIControls section of WebApp.plist
  bool below;
  float height;
};
// Printed by name, not as its bytes (pointers): the test's listed name stays the same.
void PrintTo(const TabBarCase& c, std::ostream* os) {
  *os << c.name;
}

// Each parameter supplies its own WebApp.plist, so the command reads different tab bar settings in
// each instance.
class TabBarSettingsTest : public DeviceCommandsTest,
                           public ::testing::WithParamInterface<TabBarCase> {
 protected:
  std::string webAppPlist() const override {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)") +
           "<key>UIControls</key><dict>" + GetParam().section + "</dict></dict></plist>";
  }
};

TEST_P(TabBarSettingsTest, Geometry) {
  const TabBarCase& c = GetParam();
  const platform::Rect page = host.webView()->frame();
  const float x = page.origin.x, y = page.origin.y, w = page.width(), h = page.height();
  (void)call("gap://UIControls.showTabBar");
  UIControls& controls = command<UIControls>("UIControls");
  // At the bottom, the page keeps its origin and loses the bar's height. At the top, it is pushed
  // down by that height and loses the same amount.
  if (c.below) {
    EXPECT_EQ(controls.tabBar()->frame(), platform::Rect(x, y + h - c.height, w, c.height));
    EXPECT_EQ(host.webView()->frame(), platform::Rect(x, y, w, h - c.height));
  } else {
    EXPECT_EQ(controls.tabBar()->frame(), platform::Rect(x, y, w, c.height));
    EXPECT_EQ(host.webView()->frame(), platform::Rect(x, y + c.height, w, h - c.height));
  }
  (void)call("gap://UIControls.hideTabBar");
  EXPECT_EQ(host.webView()->frame(), page);
}

// No TabBarSettings key puts the bar at the bottom, but an empty TabBarSettings dictionary puts it
// at the top, so once the dictionary exists a bottom bar needs position bottom. height may be an
// integer or a real, and is 49 when absent. The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Sections, TabBarSettingsTest,
    ::testing::Values(
        TabBarCase{"NoSettings", "", true, 49},
        TabBarCase{"EmptySettings", "<key>TabBarSettings</key><dict/>", false, 49},
        TabBarCase{"Bottom",
                   "<key>TabBarSettings</key><dict><key>position</key><string>bottom</string>"
                   "</dict>",
                   true, 49},
        TabBarCase{"BottomOfHeight60",
                   "<key>TabBarSettings</key><dict><key>height</key><integer>60</integer>"
                   "<key>position</key><string>bottom</string></dict>",
                   true, 60},
        TabBarCase{"TopOfHeight30",
                   "<key>TabBarSettings</key><dict><key>height</key><real>30</real>"
                   "<key>position</key><string>top</string></dict>",
                   false, 30}),
    [](const ::testing::TestParamInfo<TabBarCase>& info) { return std::string(info.param.name); });

TEST_F(DeviceCommandsTest, TabBarItemsAndSelection) {
  UIControls& controls = command<UIControls>("UIControls");
  (void)call("gap://UIControls.createTabBarItem/find/Ignored/tabButton:Search/7");
  (void)call("gap://UIControls.createTabBarItem/home/Home/home.png/3?badge=2");
  (void)call("gap://UIControls.createTabBarItem/mail/Mail//5");
  // The find item's image field is tabButton:Search, so it becomes the Search system item titled
  // Search; the label Ignored in its URL is not used.
  const platform::TabBarItem* find = controls.tabBarItem("find");
  ASSERT_TRUE(find);
  EXPECT_EQ(find->systemItem(), platform::TabBarItem::SystemItem::Search);
  EXPECT_EQ(find->title(), "Search");
  EXPECT_EQ(find->tag(), 7);
  const platform::TabBarItem* home = controls.tabBarItem("home");
  ASSERT_TRUE(home);
  // An ordinary image name gives no system item. The badge option sets the badge text, and an
  // empty image field, as for mail, still creates the item.
  EXPECT_EQ(home->systemItem(), platform::TabBarItem::SystemItem::None);
  EXPECT_EQ(home->title(), "Home");
  EXPECT_EQ(home->badgeValue(), "2");
  EXPECT_EQ(controls.tabBarItem("mail")->title(), "Mail");

  (void)call("gap://UIControls.updateTabBarItem/home?badge=9");
  // updateTabBarItem with badge=9 replaces the badge. Without a badge option, the next update
  // clears it to the empty string.
  EXPECT_EQ(home->badgeValue(), "9");
  (void)call("gap://UIControls.updateTabBarItem/home");
  EXPECT_EQ(home->badgeValue(), "") << "no badge option clears it";

  (void)call("gap://UIControls.showTabBarItems/home/never/find?animate=false");
  // showTabBarItems keeps the order given and skips the unknown name never. With animate=false the
  // change is not animated; the next call, with no animate option, animates.
  platform::TabBar& bar = *controls.tabBar();
  EXPECT_EQ(bar.items(), (std::vector<const platform::TabBarItem*>{home, find}));
  EXPECT_FALSE(bar.itemsAnimated());
  (void)call("gap://UIControls.showTabBarItems/find/mail");
  EXPECT_TRUE(bar.itemsAnimated());

  (void)call("gap://UIControls.selectTabBarItem/mail");
  // Selecting from the page sends no selected call, and an unknown name leaves nothing selected.
  EXPECT_EQ(bar.selectedItem(), controls.tabBarItem("mail"));
  EXPECT_EQ(takeCalls(), "") << "selecting from the page is no user's choice";
  (void)call("gap://UIControls.selectTabBarItem/never");
  EXPECT_EQ(bar.selectedItem(), nullptr);

  // The user taps the first item: the page's own script hears its tag.
  ASSERT_TRUE(bar.tapItem(0));
  // After the last showTabBarItems the bar holds find then mail, so item 0 is find, and its tag 7
  // comes back as selected(7).
  EXPECT_EQ(takeCalls(), "selected(7)");

  // Made again under the same name: the bar no longer shows the old item.
  (void)call("gap://UIControls.createTabBarItem/find/Find/find.png/8");
  // Creating find again leaves the bar without the old find item, and the new one is not added, so
  // only mail remains.
  EXPECT_EQ(bar.items(), (std::vector<const platform::TabBarItem*>{controls.tabBarItem("mail")}));
}

// The page builds and shows its tab bar through its own navigations, and hears the
// person's tap.
TEST_F(DeviceCommandsTest, TabBarDrivenFromThePage) {
  // Each pageNavigates call waits on a condition showing that its command has run, before the next
  // step builds on it.
  UIControls& controls = command<UIControls>("UIControls");
  (void)pageNavigates("gap://UIControls.createTabBarItem/home/Home/home.png/7?badge=1",
                      [&] { return controls.tabBarItem("home") != nullptr; });
  (void)pageNavigates("gap://UIControls.showTabBar",
                      [&] { return controls.tabBar() && !controls.tabBar()->isHidden(); });
  (void)pageNavigates("gap://UIControls.showTabBarItems/home",
                      [&] { return controls.tabBar()->items().size() == 1; });
  EXPECT_EQ(controls.tabBarItem("home")->badgeValue(), "1");
  ASSERT_TRUE(controls.tabBar()->tapItem(0));
  EXPECT_EQ(takeCalls(), "selected(7)");
}

TEST(UIControlsNameTest, SystemItems) {
  using SystemItem = platform::TabBarItem::SystemItem;
  struct Case {
    const char* name;
    SystemItem item;
  } cases[] = {{"tabButton:More", SystemItem::More},
               {"tabButton:Favorites", SystemItem::Favorites},
               {"tabButton:TopRated", SystemItem::TopRated},
               {"tabButton:Search", SystemItem::Search},
               {"tabButton:MostViewed", SystemItem::MostViewed},
               {"tabButton:search", SystemItem::None},
               {"", SystemItem::None},
               {"tabButton:", SystemItem::None}};
  // Only the exact, case-matching names after tabButton: pick a system item. tabButton:search, an
  // empty name and the bare prefix all give None.
  for (const auto& c : cases) EXPECT_EQ(UIControls::systemItemNamed(c.name), c.item) << c.name;
}

class ToolBarSettingsTest : public DeviceCommandsTest {
 protected:
  // Every test of this fixture reads a tool bar 44 high in the BlackTranslucent style.
  std::string webAppPlist() const override {
    return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>
<key>UIControls</key><dict><key>ToolBarSettings</key><dict>
<key>height</key><integer>44</integer><key>style</key><string>BlackTranslucent</string>
</dict></dict></dict></plist>)";
  }
};

TEST_F(ToolBarSettingsTest, ToolBarWithTitle) {
  UIControls& controls = command<UIControls>("UIControls");
  const platform::Rect page = host.webView()->frame();
  const platform::Rect shrunk(page.origin.x, page.origin.y + 44, page.width(), page.height() - 44);
  (void)call("gap://UIControls.setToolBarTitle/Inbox");
  platform::Toolbar* bar = controls.toolBar();
  ASSERT_TRUE(bar);
  // setToolBarTitle alone creates the bar, at the top of the page frame and 44 high, and moves the
  // web view down by the same 44.
  EXPECT_EQ(bar->frame(), platform::Rect(page.origin.x, page.origin.y, page.width(), 44));
  EXPECT_EQ(bar->barStyle(), 2);
  EXPECT_EQ(host.webView()->frame(), shrunk);
  // Three items, with the title between two flexible spaces that centre it in the bar.
  ASSERT_EQ(bar->items().size(), 3u);
  EXPECT_EQ(bar->items()[0]->systemItem(), platform::BarButtonItem::SystemItem::FlexibleSpace);
  EXPECT_EQ(bar->items()[1]->title(), "Inbox");
  EXPECT_EQ(bar->items()[2]->systemItem(), platform::BarButtonItem::SystemItem::FlexibleSpace);

  (void)call("gap://UIControls.createToolBar");
  (void)call("gap://UIControls.setToolBarTitle/Sent");
  // createToolBar and a new title reuse the existing bar. The page is not shrunk again, and only
  // the middle item's title changes.
  EXPECT_EQ(controls.toolBar(), bar) << "one tool bar";
  EXPECT_EQ(host.webView()->frame(), shrunk);
  EXPECT_EQ(bar->items()[1]->title(), "Sent");

  platform::ScopedLogCapture log;
  EXPECT_TRUE(bar->items()[1]->tap());
  EXPECT_TRUE(log.contains("Toolbar clicked"));
}

}  // namespace
}  // namespace webapp
