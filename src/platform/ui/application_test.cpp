/*
 * Drives Application and Window through their public calls only: each test makes its own
 * Application, or uses the shared one where a window must become key, records delegate callbacks
 * and notification posts into vectors, and compares the recorded order with the rules in the
 * header. The rules covered are launch, active-state changes, termination, memory warnings,
 * openable URLs, the status bar, window listing and interaction blocks. Memory pressure comes from
 * an eventfd watched on the main run loop, so that test first calls RunLoop::setMainThread.
 */
#include "platform/ui/application.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/base_settings.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/ui/view_controller.h"

namespace platform {
namespace {

// Records each delegate callback's name in arrival order; when terminateAgain is set,
// applicationWillTerminate calls terminate() on that application again, so a test can check the
// will-terminate path does not re-enter.
struct AppDelegateRecorder : ApplicationDelegate {
  std::vector<std::string> calls;
  Application* terminateAgain = nullptr;
  void applicationDidFinishLaunching(Application&) override { calls.push_back("launched"); }
  void applicationWillResignActive(Application&) override { calls.push_back("resign"); }
  void applicationDidBecomeActive(Application&) override { calls.push_back("active"); }
  void applicationDidReceiveMemoryWarning(Application&) override { calls.push_back("memory"); }
  void applicationWillTerminate(Application&) override {
    calls.push_back("terminate");
    if (terminateAgain) terminateAgain->terminate();
  }
};

// terminate() is called from the delegate, from the observer and twice by the test, yet exactly
// one delegate call and one post must result, with the post after the delegate.
TEST(ApplicationTest, TerminationRunsOnceThenNotifies) {
  Application app;
  AppDelegateRecorder delegate;
  app.setDelegate(&delegate);
  delegate.terminateAgain = &app;  // a delegate that asks again must not re-enter

  std::vector<std::string> order;
  int notified = 0;
  auto observation = NotificationCenter::defaultCenter().addObserver(
      std::string(kApplicationWillTerminateNotification), &app, [&](const Notification&) {
        ++notified;
        // delegate.calls.back() at post time names the delegate call made just before the
        // notification; seeing "terminate" proves the delegate came first.
        order.push_back("notification after " + delegate.calls.back());
        app.terminate();
      });

  app.terminate();
  app.terminate();
  EXPECT_TRUE(app.isTerminating());
  EXPECT_EQ(delegate.calls, std::vector<std::string>{"terminate"});
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(order, std::vector<std::string>{"notification after terminate"});
  app.setDelegate(nullptr);
}

TEST(ApplicationTest, MemoryPressureReachesTheDelegateThenTheObservers) {
  RunLoop::setMainThread();
  Application app;
  AppDelegateRecorder delegate;
  app.setDelegate(&delegate);
  std::vector<std::string> order;
  auto observation = NotificationCenter::defaultCenter().addObserver(
      std::string(kApplicationDidReceiveMemoryWarningNotification), &app,
      [&](const Notification&) { order.push_back("notification after " + delegate.calls.back()); });

  // The trigger: an eventfd standing for the kernel's pressure file.
  const int trigger = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(trigger, 0);
  // The source is the descriptor, the readiness to wait for, a callback that reads the 8-byte
  // eventfd counter and reports whether the whole read succeeded, and a label.
  app.watchMemoryPressure({trigger, FdEvents::Readable,
                           [](int fd) {
                             std::uint64_t count = 0;
                             return ::read(fd, &count, sizeof count) == sizeof count;
                           },
                           "test trigger"});
  const std::uint64_t one = 1;
  // Writing 1 to the eventfd makes it readable, which stands for the machine signalling memory
  // pressure.
  ASSERT_EQ(::write(trigger, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  // Spins the main run loop until the observer has recorded something or 20 seconds pass; false
  // would mean no warning arrived.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !order.empty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(delegate.calls, std::vector<std::string>{"memory"});
  EXPECT_EQ(order, std::vector<std::string>{"notification after memory"});
  app.stopWatchingMemoryPressure();  // closes the trigger

  // With the setting forced to false, watchMemoryPressure() must refuse and return false.
  ScopedSetting off(platform::kMemoryPressureSetting, Value(false));
  EXPECT_FALSE(app.watchMemoryPressure());
  app.setDelegate(nullptr);
}

TEST(ApplicationTest, LifeCycleReportsChangesOnly) {
  Application app;
  AppDelegateRecorder delegate;
  app.setDelegate(&delegate);
  // Each change is posted after the delegate heard it.
  std::vector<NotificationCenter::Observation> observations;
  for (auto name : {kApplicationWillResignActiveNotification, kApplicationDidBecomeActiveNotification,
                    kApplicationDidFinishLaunchingNotification}) {
    observations.push_back(NotificationCenter::defaultCenter().addObserver(
        std::string(name), &app, [&delegate, name](const Notification&) {
          // substr(13) drops the 13-character "UIApplication" prefix, so
          // "UIApplicationDidBecomeActiveNotification" is recorded as "posted
          // DidBecomeActiveNotification".
          delegate.calls.push_back("posted " + std::string(name.substr(13)));
        }));
  }
  app.becomeActive();  // not launched yet, not active: a change
  app.finishLaunching();
  // The repeated finishLaunching and resignActive calls must add nothing: launch is reported once,
  // and resign only on a change of state.
  app.finishLaunching();
  app.resignActive();
  app.resignActive();
  app.becomeActive();
  // Eight entries, each delegate call followed directly by its post; the two repeated calls left
  // no trace.
  EXPECT_EQ(delegate.calls,
            (std::vector<std::string>{"active", "posted DidBecomeActiveNotification", "launched",
                                      "posted DidFinishLaunchingNotification", "resign", "posted WillResignActiveNotification", "active",
                                      "posted DidBecomeActiveNotification"}));
}

// Uses the shared application because makeKeyAndVisible sets the shared application's key window,
// whichever Application a test holds.
TEST(ApplicationTest, WindowBecomesKeyAndClearsItselfWhenGone) {
  auto& app = Application::sharedApplication();
  EXPECT_EQ(&app, &Application::sharedApplication());
  {
    Window window;
    EXPECT_TRUE(window.isHidden());
    window.addRootView("SplashViewController.view");
    window.makeKeyAndVisible();
    EXPECT_EQ(app.keyWindow(), &window);
    EXPECT_TRUE(window.isKeyWindow());
    EXPECT_FALSE(window.isHidden());
    EXPECT_EQ(window.rootViews(), std::vector<std::string>{"SplashViewController.view"});
  }
  // Destroying the window must clear the key window, so no dangling pointer is left behind.
  EXPECT_EQ(app.keyWindow(), nullptr);
}

TEST(ApplicationTest, OpenURLRecordsAbsoluteURLsOfTheOpenableSchemesOnly) {
  Application app;
  struct Case {
    const char* url;
    bool opened;
  };
  const Case cases[] = {
      {"http://example.com/a?b=c", true},
      {"HTTPS://example.com/", true},
      {"mailto:someone@example.com", true},
      {"tel:+441234", true},
      {"itms-apps://itunes.example/app/id1", true},
      {"itms://itunes.example/app/id1", true},
      {"example.com/no-scheme", false},
      {":nothing", false},
      {"1http://x", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"sms:123", true},
      {"maps:q=Berlin", true},
      {"myapp://launch", false},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    // canOpenURL is asked first and must leave openedURLs unchanged; openURL must then agree with
    // it and append the URL only when it returns true.
    EXPECT_EQ(app.canOpenURL(c.url), c.opened) << c.url;
    EXPECT_EQ(app.openedURLs(), expected) << "asking opens nothing: " << c.url;
    EXPECT_EQ(app.openURL(c.url), c.opened) << c.url;
    if (c.opened) expected.push_back(c.url);
  }
  EXPECT_EQ(app.openedURLs(), expected);
}

// Only a real change posts, and the user info carries the orientation before the change.
TEST(ApplicationTest, StatusBarOrientationChangeIsPostedWithThePreviousOne) {
  Application app;
  std::vector<long long> previous;
  auto observation = NotificationCenter::defaultCenter().addObserver(
      std::string(kApplicationDidChangeStatusBarOrientationNotification), &app,
      [&](const Notification& n) {
        // The new orientation is already in effect when observers hear the post.
        EXPECT_EQ(app.statusBarOrientation(), kInterfaceOrientationLandscapeLeft);
        previous.push_back(n.userInfo[kApplicationStatusBarOrientationUserInfoKey].integerValue());
      });
  app.setStatusBarOrientation(kInterfaceOrientationLandscapeLeft);
  app.setStatusBarOrientation(kInterfaceOrientationLandscapeLeft);  // no change: no post
  // One post, carrying portrait, the starting value of 1; the repeated set posted nothing.
  EXPECT_EQ(previous, std::vector<long long>{kInterfaceOrientationPortrait});
}

TEST(ApplicationTest, StatusBarRecordsWhetherItsChangeWasAnimated) {
  Application app;
  app.setStatusBarHidden(true, true);
  EXPECT_TRUE(app.statusBarHidden());
  EXPECT_TRUE(app.statusBarAnimated());
  // The omitted argument defaults to false, overwriting the earlier true.
  app.setStatusBarHidden(false);
  EXPECT_FALSE(app.statusBarHidden());
  EXPECT_FALSE(app.statusBarAnimated());
}

TEST(ApplicationTest, ApplicationFrameIsTheScreenLessTheStatusBar) {
  Application app;
  EXPECT_EQ(app.mainScreenBounds(), Rect(0, 0, 320, 480));
  // The status bar takes 20 points off the top: 480 - 20 = 460 high, starting at y = 20.
  EXPECT_EQ(app.applicationFrame(), Rect(0, 20, 320, 460));
  app.setMainScreenBounds(Rect(0, 0, 768, 1024));
  // The same 20 points come off a tablet screen: 1024 - 20 = 1004.
  EXPECT_EQ(app.applicationFrame(), Rect(0, 20, 768, 1004));
  app.setStatusBarHidden(true);
  // With the status bar hidden the frame is the whole screen.
  EXPECT_EQ(app.applicationFrame(), Rect(0, 0, 768, 1024));
}

TEST(ApplicationTest, WindowsAreListedAndBecomingKeyIsPostedOnce) {
  auto& app = Application::sharedApplication();
  // The shared application may still list windows left by other tests, so every count is relative
  // to `before`.
  const std::size_t before = app.windows().size();
  std::vector<const void*> becameKey;
  auto observation = NotificationCenter::defaultCenter().addObserver(
      std::string(kWindowDidBecomeKeyNotification), nullptr,
      [&](const Notification& n) { becameKey.push_back(n.object); });
  auto first = std::make_unique<Window>();
  {
    Window second;
    ASSERT_EQ(app.windows().size(), before + 2);
    EXPECT_EQ(app.windows()[before], first.get());
    EXPECT_EQ(app.windows().back(), &second);
    first->makeKeyAndVisible();
    first->makeKeyAndVisible();  // already key: nothing to post
    second.makeKeyAndVisible();
    EXPECT_EQ(app.keyWindow(), &second);
    // Two posts only: the repeated makeKeyAndVisible on the window that was already key posted
    // nothing.
    EXPECT_EQ(becameKey, (std::vector<const void*>{first.get(), &second}));
  }
  EXPECT_EQ(app.windows().size(), before + 1);
  EXPECT_EQ(app.windows().back(), first.get());
  // The destroyed second window was the key window; the first remains listed but is not made key
  // in its place.
  EXPECT_EQ(app.keyWindow(), nullptr);
  first.reset();
  EXPECT_EQ(app.windows().size(), before);
}

TEST(ApplicationTest, WindowFrameSizesItsContentAndAlphaStaysInRange) {
  Window window;
  EXPECT_EQ(window.frame(), Rect(0, 0, 320, 480));
  EXPECT_EQ(window.contentView().frame(), Rect(0, 0, 320, 480));
  window.setFrame(Rect(10, 20, 300, 400));
  EXPECT_EQ(window.frame(), Rect(10, 20, 300, 400));
  // The content view's frame starts at the origin and takes the window's size, 300 x 400.
  EXPECT_EQ(window.contentView().frame(), Rect(0, 0, 300, 400));  // in the window's space
  EXPECT_EQ(window.alpha(), 1.0f);
  // Alpha is kept as given inside 0 to 1 and clamped outside: -1 becomes 0 and 2 becomes 1.
  for (auto [given, kept] : {std::pair{0.25f, 0.25f}, {-1.0f, 0.0f}, {2.0f, 1.0f}}) {
    window.setAlpha(given);
    EXPECT_EQ(window.alpha(), kept) << given;
  }
}

TEST(ApplicationTest, InteractionBlocksNestAndEachEndsOnce) {
  Application app;
  EXPECT_FALSE(app.isIgnoringInteractionEvents());
  InteractionBlock outer = app.beginIgnoringInteractionEvents();
  {
    InteractionBlock inner = app.beginIgnoringInteractionEvents();
    EXPECT_TRUE(inner.isHeld());
    inner.release();
    inner.release();  // a second release must not end the outer block
    EXPECT_FALSE(inner.isHeld());
    EXPECT_TRUE(app.isIgnoringInteractionEvents());
  }
  // The inner token was already released, so destroying it at the end of the block must not end
  // the outer block either.
  EXPECT_TRUE(app.isIgnoringInteractionEvents());

  // Moving hands the block on; the moved-from token holds nothing.
  InteractionBlock moved = std::move(outer);
  EXPECT_FALSE(outer.isHeld());  // NOLINT(bugprone-use-after-move): its documented state
  EXPECT_TRUE(moved.isHeld());
  // Assigning over a held token ends its block.
  moved = app.beginIgnoringInteractionEvents();
  EXPECT_TRUE(app.isIgnoringInteractionEvents());
  // Assigning an empty token ends the last block, bringing the shared count back to zero.
  moved = InteractionBlock();
  EXPECT_FALSE(app.isIgnoringInteractionEvents());

  // A token may outlive its application.
  auto shortLived = std::make_unique<Application>();
  InteractionBlock orphan = shortLived->beginIgnoringInteractionEvents();
  shortLived.reset();
  orphan.release();
  EXPECT_FALSE(orphan.isHeld());
}

}  // namespace
}  // namespace platform
