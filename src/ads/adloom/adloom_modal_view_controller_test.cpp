// AdLoom pages taking the screen and giving it back, on both roads (presented by the
// app's controller, or in a window of their own), with the delegate's notices, the status
// bar, the key window, nested pages, the ad view gone meanwhile, and the pure layout rules.
#include "ads/adloom/adloom_modal_view_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "ads/adloom/adloom_test_delegate.h"
#include "ads/adloom/adloom_test_home.h"
#include "ads/adloom/adloom_controller.h"
#include "ads/adloom/adloom_view.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/ui/transition.h"
#include "support/modal_host.h"
#include "support/run_loop_wait.h"

namespace ads::adloom {
namespace {

using platform::Rect;
using std::chrono::milliseconds;
using testsupport::advanceAndRunDue;

// Float pi, so the expected screenshot angles below can be written in radians and compared with a
// 1e-5 tolerance.
constexpr float kPi = std::numbers::pi_v<float>;

// A page that records its hooks in order.
class TestPage : public AdLoomModalViewController {
 public:
  // The page appends "name.event" strings to a vector that the fixture owns. Pages keep themselves
  // alive while up, so TearDown closes them before the fixture's vector goes away.
  explicit TestPage(std::string name, std::vector<std::string>* events)
      : name_(std::move(name)), events_(events) {}
  std::string_view className() const override { return "TestPage"; }

  // Reads the public flag, so a test can choose whether the parent goes when its child goes.
  bool shouldDismissWhenChildIsDismissed() const override { return dismissWithChild; }
  void willTakeAwayControl() override { record("willTakeAwayControl"); }
  void willGiveBackControl() override { record("willGiveBackControl"); }
  // Records the call and keeps the bounds, so a test can compare them with modalContentView()'s
  // bounds after commandeering.
  void loadViewWithBounds(Rect bounds) override {
    record("loadViewWithBounds");
    laidOutIn = bounds;
  }
  // The orientation number goes into the event text, so an order check also checks the value
  // passed, e.g. "page.orientationDidChangeTo 3".
  void orientationDidChangeTo(int orientation) override {
    record("orientationDidChangeTo " + std::to_string(orientation));
  }
  // These overrides only record. Because they do not call the base versions, nothing is told to an
  // interstitial's delegate, and no interstitial is needed.
  void landingPageWillAppear() override { record("landingPageWillAppear"); }
  void landingPageDidAppear() override { record("landingPageDidAppear"); }
  void landingPageWillDisappear() override { record("landingPageWillDisappear"); }
  void landingPageDidDisappear() override { record("landingPageDidDisappear"); }

  bool dismissWithChild = false;
  Rect laidOutIn;

 private:
  // Prefixing each event with the page's name keeps a parent's and a child's events apart in the
  // one shared list.
  void record(const std::string& event) { events_->push_back(name_ + "." + event); }
  std::string name_;
  std::vector<std::string>* events_;
};

// Fixture for the tests that drive pages through the shared application. Time is virtual: nothing
// timed happens until runDue moves the clock.
class AdLoomModalTest : public ::testing::Test {
 protected:
  // The application's status bar, orientations and recorded animations are process-wide. Each test
  // therefore starts upright with a visible status bar and an empty animation record.
  void SetUp() override {
    app().setStatusBarHidden(false);
    app().setStatusBarOrientation(1);
    app().setDeviceOrientation(1);
    platform::View::clearAnimations();
  }
  void TearDown() override {
    // Pages left up close, so nothing outlives the test.
    for (int i = 0; i < 4; ++i) {
      // Up to four nested pages are closed, newest first. Each pass advances the clock twice by
      // 1000 ms so that timed transitions and the steps queued after them run out.
      if (auto page = AdLoomModalHelper::onScreenModalViewController()) {
        page->relinquishScreen();
        advanceAndRunDue(clock_, milliseconds(1000));
        advanceAndRunDue(clock_, milliseconds(1000));
      }
    }
    // A final short step runs calls posted without delay, such as the release that ends a page's
    // life after closing.
    advanceAndRunDue(clock_, milliseconds(1));
  }

  // The tests play the system's part by setting the status bar and device orientation on this
  // object directly.
  static platform::Application& app() { return platform::Application::sharedApplication(); }

  // Every page made here writes into the fixture's events_.
  std::shared_ptr<TestPage> makePage(const std::string& name) {
    return std::make_shared<TestPage>(name, &events_);
  }
  // Moves the virtual clock by ms and runs whatever became due. With 0 it runs only what is
  // already due.
  void runDue(int ms = 0) { advanceAndRunDue(clock_, milliseconds(ms)); }

  // The fixture members set up what the pages reach during a test.
  AdLoomTestHome home_;
  platform::VirtualClock clock_;
  testsupport::ModalHost host_;
  AdLoomTestDelegate delegate_;
  // Pages receive the delegate through a weak_ptr, so the fixture holds the strong reference for
  // the whole test.
  std::shared_ptr<AdLoomDelegateWrapper> wrapper_ =
      std::make_shared<AdLoomDelegateWrapper>(&delegate_, nullptr);
  std::vector<std::string> events_;
  // Captures log lines, so the deprecation warning printed for the old delegate forms can be
  // checked.
  platform::ScopedLogCapture log_;
};

// ---- Pure rules

TEST(AdLoomModalRules, AllowedOrientations) {
  // One row gives the allowed value, the pad form-sheet flag, the publisher-support flag and the
  // orientations from 1 to 4 expected to pass.
  struct Case {
    int allowed;
    bool padFormSheet;
    bool publisherSupports;
    std::vector<int> allows;
  };
  // Worked rows: 0 gives portrait and upside down; 1 gives the two landscapes; 2, and the unknown
  // 7, give all four. On a pad form sheet, 2 gives nothing without publisher support, while 0
  // still gives {1, 2}.
  const std::vector<Case> cases = {
      {0, false, true, {1, 2}},
      {1, false, true, {3, 4}},
      {2, false, false, {1, 2, 3, 4}},
      {7, false, false, {1, 2, 3, 4}},
      {2, true, true, {1, 2, 3, 4}},
      {2, true, false, {}},
      {0, true, false, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.allowed) + (c.padFormSheet ? " pad sheet" : "") +
                 (c.publisherSupports ? " supported" : ""));
    std::vector<int> allows;
    // Tries each orientation 1 to 4 and keeps those allowed, so a row's expectation is a complete
    // list.
    for (int o = 1; o <= 4; ++o) {
      if (AdLoomModalViewController::allowsOrientation(c.allowed, o, c.padFormSheet,
                                                       c.publisherSupports))
        allows.push_back(o);
    }
    EXPECT_EQ(allows, c.allows);
  }
}

// The screen is 320 by 480, and a 20-point status bar at the top gives the application frame (0,
// 20, 320, 460).
TEST(AdLoomModalRules, ConvertApplicationFrame) {
  const Rect screen(0, 0, 320, 480);
  const Rect app(0, 20, 320, 460);
  struct Case {
    int orientation;
    Rect expected;
  };
  // In 2 the bar sits at the bottom, so y becomes 0. In 3 width and height swap and the 20 moves
  // to x, giving (20, 0, 460, 320). In 4 the result is (0, 0, 460, 320). Orientation 0 is not a
  // side and keeps the frame as given.
  const std::vector<Case> cases = {
      {1, {0, 20, 320, 460}}, {2, {0, 0, 320, 460}}, {3, {20, 0, 460, 320}},
      {4, {0, 0, 460, 320}},  {0, {0, 20, 320, 460}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    EXPECT_EQ(AdLoomModalViewController::convertApplicationFrame(app, screen, c.orientation),
              c.expected);
  }
  // A status bar on the screen's right side (landscape): the frame starts right of it.
  EXPECT_EQ(AdLoomModalViewController::convertApplicationFrame(Rect(20, 0, 300, 480), screen, 3),
            Rect(0, 0, 480, 300));
  // A frame at x 0 and 300 wide, held in 4, likewise becomes 480 by 300 at the origin.
  EXPECT_EQ(AdLoomModalViewController::convertApplicationFrame(Rect(0, 0, 300, 480), screen, 4),
            Rect(0, 0, 480, 300));
}

// The exit frame is the bounds shifted by their own size: 1 moves down 480, 2 up 480, 3 left 320,
// 4 right 320. Any other number, such as 5, leaves the bounds unchanged.
TEST(AdLoomModalRules, ExitFramesLeaveTowardsTheBottomAsTheDeviceIsHeld) {
  const Rect bounds(0, 0, 320, 480);
  EXPECT_EQ(AdLoomModalViewController::exitFrame(bounds, 1), Rect(0, 480, 320, 480));
  EXPECT_EQ(AdLoomModalViewController::exitFrame(bounds, 2), Rect(0, -480, 320, 480));
  EXPECT_EQ(AdLoomModalViewController::exitFrame(bounds, 3), Rect(-320, 0, 320, 480));
  EXPECT_EQ(AdLoomModalViewController::exitFrame(bounds, 4), Rect(320, 0, 320, 480));
  EXPECT_EQ(AdLoomModalViewController::exitFrame(bounds, 5), bounds);
}

// The lambda over a set plays the app's support check. An empty optional means the status bar is
// left as it is.
TEST(AdLoomModalRules, FadeOutOrientationChoice) {
  struct Case {
    int s, a, p;
    bool always;
    std::set<int> supported;
    std::optional<int> chosen;
  };
  // In the upside-down row the app supports nothing, yet the publisher's 1 is still chosen. In the
  // {3, 3, 1, {1, 3}} row the bar already sits where the app can be, so nothing changes.
  const std::vector<Case> cases = {
      {1, 3, 1, false, {1, 3}, 3},           // the device turned to a supported side
      {1, 3, 1, false, {1}, std::nullopt},   // ... that the app does not support
      {3, 3, 1, false, {1}, 1},              // the page turned where the app cannot be
      {3, 3, 1, false, {1, 3}, std::nullopt},
      {1, 1, 1, true, {1}, 1},               // always back to the app's
      {4, 3, 1, true, {1, 3}, 3},            // the device's side wins over "always"
      {2, 2, 1, false, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.s) + "/" + std::to_string(c.a) + "/" + std::to_string(c.p));
    EXPECT_EQ(AdLoomModalViewController::fadeOutOrientation(
                  c.s, c.a, c.p, c.always, [&](int o) { return c.supported.contains(o); }),
              c.chosen);
  }
}

// The status bar is shown because the expected centres below are measured in the application
// frame, which starts under a 20-point bar.
TEST(AdLoomModalRules, ScreenshotRotation) {
  platform::Application::sharedApplication().setStatusBarHidden(false);
  struct Case {
    int now, taken;
    float angle;
  };
  // Angles are counted in quarter turns and are not reduced below 2π: 4 taken at 2 expects 5π/2. A
  // screenshot taken upright, or in 3 while viewed in 1, needs no turn.
  const std::vector<Case> cases = {
      {1, 1, 0},           {1, 3, 0},
      {3, 1, 3 * kPi / 2}, {2, 4, kPi},
      {4, 2, 5 * kPi / 2}, {0, 2, 2 * kPi},  // not a side: counted from upright
      {1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.now) + " taken at " + std::to_string(c.taken));
    const auto layout = AdLoomModalViewController::screenshotLayout(c.now, c.taken);
    EXPECT_NEAR(layout.angle, c.angle, 1e-5);
  }
  // The centre is the application frame's centre. (0, 20, 320, 460) gives (160, 250); in
  // orientation 3 the frame (20, 0, 460, 320) gives (250, 160).
  EXPECT_EQ(AdLoomModalViewController::screenshotLayout(1, 1).center, platform::Point(160, 250));
  EXPECT_EQ(AdLoomModalViewController::screenshotLayout(3, 1).center, platform::Point(250, 160));
}

// ---- Controller-based

TEST_F(AdLoomModalTest, PresentedByTheAppsControllerWithTheNoticesInOrder) {
  // One row gives the delegate's method forms, the notices expected in order, and whether the
  // deprecation log line is expected.
  struct Case {
    AdLoomTestDelegate::Forms forms;
    std::vector<std::string> heard;
    bool deprecationLines;
  };
  const std::vector<Case> cases = {
      {AdLoomTestDelegate::Forms::New,
       {"willPresentFullScreenModalFromAd", "didPresentFullScreenModalFromAd",
        "willDismissFullScreenModalFromAd", "didDismissFullScreenModalFromAd"},
       false},
      {AdLoomTestDelegate::Forms::OldOnly,
       {"willPresentFullScreenModal", "didPresentFullScreenModal", "willDismissFullScreenModal",
        "didDismissFullScreenModal"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deprecationLines ? "old forms" : "new forms");
    delegate_.heard.clear();
    delegate_.modalForms = c.forms;
    // Answering with a controller puts the page on the controller-based road.
    delegate_.viewControllerAnswer = &host_.presenter;
    events_.clear();
    auto page = makePage("page");
    // The weak reference shows the page outliving its opener's reference and being freed only
    // after closing.
    std::weak_ptr<TestPage> weak = page;
    page->commandeerScreenFromAdView(nullptr, 0, wrapper_);

    EXPECT_EQ(host_.presenter.modalViewController(), page);
    // Start transition 0 on this road presents with a cross dissolve; transition 2 gives cover
    // vertical, as the sheet test shows.
    EXPECT_EQ(page->modalTransitionStyle(), platform::ModalTransitionStyle::CrossDissolve);
    EXPECT_EQ(AdLoomModalHelper::onScreenModalViewController(), page);
    EXPECT_TRUE(app().statusBarHidden());
    ASSERT_TRUE(page->modalContentView());
    EXPECT_EQ(page->laidOutIn, page->modalContentView()->bounds());
    // On this road touches are on at once. A window-based page takes none until its fade-in ends.
    EXPECT_TRUE(page->view()->isUserInteractionEnabled());
    // The commandeer time is recorded as the page takes the screen, so it is positive here.
    EXPECT_GT(page->commandeerTime(), 0);
    // Appearing over the app's screen, the page first takes the status bar's orientation.
    EXPECT_EQ(events_, (std::vector<std::string>{"page.orientationDidChangeTo 1",
                                                 "page.loadViewWithBounds", "page.landingPageWillAppear",
                                                 "page.landingPageDidAppear"}));

    // The opener lets go; the page keeps itself up until it is closed.
    page.reset();
    ASSERT_FALSE(weak.expired());
    weak.lock()->relinquishScreen();
    weak.lock()->relinquishScreen();  // a second close finds it going
    // After the two closes the presenter holds nothing, no page is on screen, and the status bar
    // that was visible is shown again.
    EXPECT_FALSE(host_.presenter.modalViewController());
    EXPECT_FALSE(AdLoomModalHelper::onScreenModalViewController());
    EXPECT_FALSE(app().statusBarHidden());
    // Old-form delegates hear each notice under its older name, and the first one also logs the
    // deprecation line checked next.
    EXPECT_EQ(delegate_.heard, c.heard);
    EXPECT_EQ(log_.contains("<AdLoom> The delegate method willPresentFullScreenModal has been "
                            "replaced by willPresentFullScreenModalFromAd:(AdLoomView *)adView.  "
                            "Please update your code."),
              c.deprecationLines);
    EXPECT_EQ(events_.back(), "page.landingPageDidDisappear");
    // The page still exists here; it is freed only once the run loop has turned.
    runDue();
    EXPECT_TRUE(weak.expired());
  }
}

// A presenter already showing a screen refuses the page; commandeering must then undo everything
// it did.
TEST_F(AdLoomModalTest, APresentationTheAppRefusesLeavesNothingBehind) {
  delegate_.viewControllerAnswer = &host_.presenter;
  // The app's controller already presents a screen of its own.
  auto own = std::make_shared<platform::ViewController>();
  // Occupies the app's controller with its own screen before the page tries.
  ASSERT_TRUE(host_.presenter.presentModalViewController(own, false));
  auto page = makePage("page");
  std::weak_ptr<TestPage> weak = page;
  page->commandeerScreenFromAdView(nullptr, 0, wrapper_);

  EXPECT_EQ(host_.presenter.modalViewController(), own);
  EXPECT_FALSE(AdLoomModalHelper::onScreenModalViewController());
  EXPECT_FALSE(app().statusBarHidden());
  // No landing-page hook may have run for a page that never appeared.
  for (const std::string& event : events_)
    EXPECT_EQ(event.find("landingPage"), std::string::npos) << event;
  // The app hears the page go as soon as it was announced.
  EXPECT_EQ(delegate_.heard,
            (std::vector<std::string>{"willPresentFullScreenModalFromAd",
                                      "willDismissFullScreenModalFromAd",
                                      "didDismissFullScreenModalFromAd"}));
  page->relinquishScreen();  // a close now finds nothing to close
  // Still three notices: the later close adds none.
  EXPECT_EQ(delegate_.heard.size(), 3u);
  page.reset();
  runDue();
  EXPECT_TRUE(weak.expired());

  // Once the app's screen has gone, a page shows as usual.
  host_.presenter.dismissModalViewControllerAnimated(false);
  auto next = makePage("next");
  next->commandeerScreenFromAdView(nullptr, 0, wrapper_);
  // With the presenter free again, the same fixture presents a new page normally.
  EXPECT_EQ(host_.presenter.modalViewController(), next);
  EXPECT_EQ(AdLoomModalHelper::onScreenModalViewController(), next);
  next->relinquishScreen();
}

// The status bar was hidden before the page, so closing must leave it hidden.
TEST_F(AdLoomModalTest, StatusBarShownAgainOnlyWhenItWasVisible) {
  delegate_.viewControllerAnswer = &host_.presenter;
  app().setStatusBarHidden(true);
  auto page = makePage("page");
  page->commandeerScreenFromAdView(nullptr, 0, wrapper_);
  page->relinquishScreen();
  EXPECT_TRUE(app().statusBarHidden());

  // A pad's sheet leaves the status bar alone, and does not show one the app had hidden.
  platform::ScopedSetting pad("user_interface_idiom", platform::Value("pad"));
  auto sheet = makePage("sheet");
  sheet->setModalPresentationStyle(platform::ModalPresentationStyle::FormSheet);
  // Start transition 2 on a sheet maps to cover vertical instead of cross dissolve.
  sheet->commandeerScreenFromAdView(nullptr, 2, wrapper_);
  EXPECT_EQ(sheet->modalTransitionStyle(), platform::ModalTransitionStyle::CoverVertical);
  EXPECT_TRUE(app().statusBarHidden());
  sheet->relinquishScreen();
  EXPECT_TRUE(app().statusBarHidden());
}

TEST_F(AdLoomModalTest, AChildPageOverItsParent) {
  delegate_.viewControllerAnswer = &host_.presenter;
  // Each pass builds a fresh parent and child; the flag decides whether the parent closes with its
  // child.
  for (const bool parentGoesToo : {false, true}) {
    SCOPED_TRACE(parentGoesToo ? "parent closes with it" : "parent stays");
    delegate_.heard.clear();
    events_.clear();
    auto parent = makePage("parent");
    parent->dismissWithChild = parentGoesToo;
    parent->commandeerScreenFromAdView(nullptr, 0, wrapper_);
    auto child = makePage("child");
    // The child has no ad view. Being the on-screen page, the parent presents it, as the next
    // check shows.
    child->commandeerScreenFromAdView(nullptr, 0, wrapper_);

    EXPECT_EQ(parent->modalViewController(), child);
    EXPECT_EQ(AdLoomModalHelper::onScreenModalViewController(), child);
    EXPECT_FALSE(child->modalHelper()->isFirstAdLoomModal());
    EXPECT_EQ(child->modalHelper()->previousAdLoomModalViewController(), parent.get());
    // Only the first page of the chain tells the app.
    EXPECT_EQ(delegate_.heard, (std::vector<std::string>{"willPresentFullScreenModalFromAd",
                                                         "didPresentFullScreenModalFromAd"}));

    events_.clear();
    child->relinquishScreen();
    // One second is enough for the child's dismissal and any chained dismissal of the parent.
    runDue(1000);
    if (!parentGoesToo) {
      // The child's disappear notices bracket the parent getting control back and re-taking the
      // status bar's orientation.
      EXPECT_EQ(events_, (std::vector<std::string>{"child.landingPageWillDisappear",
                                                   "parent.willGiveBackControl",
                                                   "parent.orientationDidChangeTo 1",
                                                   "child.landingPageDidDisappear"}));
      EXPECT_EQ(AdLoomModalHelper::onScreenModalViewController(), parent);
      EXPECT_EQ(host_.presenter.modalViewController(), parent);
      EXPECT_FALSE(parent->modalViewController());
      // The status bar stays hidden while the parent is still up.
      EXPECT_TRUE(app().statusBarHidden());
      parent->relinquishScreen();
    }
    EXPECT_FALSE(AdLoomModalHelper::onScreenModalViewController());
    EXPECT_FALSE(host_.presenter.modalViewController());
    EXPECT_FALSE(app().statusBarHidden());
    // A whole chain produces a single pair of present notices and a single pair of dismiss
    // notices.
    EXPECT_EQ(delegate_.heard,
              (std::vector<std::string>{"willPresentFullScreenModalFromAd", "didPresentFullScreenModalFromAd",
                                        "willDismissFullScreenModalFromAd",
                                        "didDismissFullScreenModalFromAd"}));
  }
}

// The app's controller that presented the page may go while the page is up (its screen
// was dropped): closing the page later touches nothing of it and still ends the page.
TEST_F(AdLoomModalTest, ThePresentingControllerGoneWhileThePageIsUp) {
  // Held in a unique_ptr so the test can destroy the presenter while its page is still up.
  auto presenter = std::make_unique<platform::ViewController>();
  delegate_.viewControllerAnswer = presenter.get();
  auto page = makePage("page");
  page->commandeerScreenFromAdView(nullptr, 0, wrapper_);
  ASSERT_EQ(presenter->modalViewController(), page);
  ASSERT_TRUE(app().statusBarHidden());

  presenter.reset();
  delegate_.heard.clear();
  page->relinquishScreen();
  runDue();
  EXPECT_FALSE(AdLoomModalHelper::onScreenModalViewController());
  // Once closed, the page reports no presenting controller.
  EXPECT_FALSE(page->presentingViewController());
  EXPECT_FALSE(app().statusBarHidden());
  EXPECT_EQ(delegate_.heard, (std::vector<std::string>{"willDismissFullScreenModalFromAd",
                                                       "didDismissFullScreenModalFromAd"}));
}
// ---- Window-based

TEST_F(AdLoomModalTest, InAWindowOfItsOwnOnAnOldSystemOrWithoutAController) {
  // System 2.2 forces a window of its own even though a controller is offered; the second pass
  // offers no controller at all.
  for (const bool oldSystem : {true, false}) {
    SCOPED_TRACE(oldSystem ? "system 2.2" : "no controller");
    // The version setting lives only for the first pass.
    std::optional<platform::ScopedSetting> version;
    if (oldSystem) {
      version.emplace("system_version", platform::Value("2.2"));
      delegate_.viewControllerAnswer = &host_.presenter;
    } else {
      delegate_.viewControllerAnswer = std::nullopt;
    }
    delegate_.heard.clear();
    platform::View::clearAnimations();
    auto page = makePage("page");
    page->commandeerScreenFromAdView(nullptr, 0, wrapper_);
    EXPECT_FALSE(host_.presenter.modalViewController());
    platform::Window* modal = page->modalHelper()->modalWindow();
    ASSERT_TRUE(modal);
    // The window that was key before the page, here the host's, is remembered so it can be made
    // key again.
    EXPECT_EQ(page->modalHelper()->previousKeyWindow(), &host_.window);
    EXPECT_TRUE(modal->isKeyWindow());
    EXPECT_EQ(page->view()->superview(), &modal->contentView());
    // Touches stay off until the fade-in has finished.
    EXPECT_FALSE(page->view()->isUserInteractionEnabled());
    // Only the will-present notice is heard before the fade-in completes.
    EXPECT_EQ(delegate_.heard, std::vector<std::string>{"willPresentFullScreenModalFromAd"});

    runDue(400);  // "LandingPageFadeIn"
    EXPECT_EQ(platform::View::animations().back().name, "LandingPageFadeIn");
    EXPECT_EQ(modal->alpha(), 1);
    EXPECT_TRUE(page->view()->isUserInteractionEnabled());
    EXPECT_EQ(AdLoomModalHelper::onScreenModalViewController(), page);
    EXPECT_EQ(delegate_.heard.back(), "didPresentFullScreenModalFromAd");

    page->relinquishScreen();
    // The fade-out starts as soon as the page is closed, with alpha already at its target of 0.
    EXPECT_EQ(platform::View::animations().back().name, "LandingPageFadeOut");
    EXPECT_EQ(modal->alpha(), 0);
    // The helper outlives the close call while the fade-out runs.
    EXPECT_TRUE(page->modalHelper());
    runDue(400);
    EXPECT_TRUE(host_.window.isKeyWindow());
    // The page's own window is gone, and only the host window remains.
    EXPECT_EQ(app().windows().size(), 1u);
    EXPECT_FALSE(page->view()->superview());
    EXPECT_FALSE(AdLoomModalHelper::onScreenModalViewController());
    EXPECT_FALSE(app().statusBarHidden());
    EXPECT_EQ(delegate_.heard.back(), "didDismissFullScreenModalFromAd");
  }
}

TEST_F(AdLoomModalTest, MovingInFromTheTopAndOutTowardsTheBottom) {
  delegate_.viewControllerAnswer = std::nullopt;
  auto page = makePage("page");
  // The move-in transition is attached to the content view under the key "transition": 0.8 s,
  // ease-out, from the top.
  page->commandeerScreenFromAdView(nullptr, AdLoomModalViewController::kTransitionMoveIn, wrapper_);
  const platform::Animation* moving = page->modalContentView()->animationForKey("transition");
  ASSERT_TRUE(moving);
  const auto* transition = dynamic_cast<const platform::Transition*>(moving);
  ASSERT_TRUE(transition);
  EXPECT_EQ(transition->type(), platform::TransitionType::MoveIn);
  EXPECT_EQ(transition->subtype(), platform::TransitionSubtype::FromTop);
  EXPECT_EQ(transition->duration(), 0.8);
  EXPECT_EQ(transition->timingFunction(), platform::TimingFunction::EaseOut);
  // The did-appear hook waits for the transition, so only two hooks have run.
  EXPECT_EQ(events_, (std::vector<std::string>{"page.loadViewWithBounds", "page.landingPageWillAppear"}));
  // At 799 ms the page is not yet on screen; one more millisecond ends the 0.8 s transition.
  runDue(799);
  EXPECT_FALSE(AdLoomModalHelper::onScreenModalViewController());
  runDue(1);
  EXPECT_EQ(AdLoomModalHelper::onScreenModalViewController(), page);

  platform::Window* modal = page->modalHelper()->modalWindow();
  page->relinquishScreen();
  EXPECT_EQ(platform::View::animations().back().duration, 0.8);
  // Leaving in portrait, the window slides down by its own 480-point height, matching
  // exitFrame(bounds, 1).
  EXPECT_EQ(modal->frame(), Rect(0, 480, 320, 480));
  runDue(800);
  EXPECT_FALSE(AdLoomModalHelper::onScreenModalViewController());
  EXPECT_TRUE(host_.window.isKeyWindow());
}

TEST_F(AdLoomModalTest, GreyBackdropGrowsOutOfTheAdAndShrinksBack) {
  delegate_.viewControllerAnswer = std::nullopt;
  // The holder sits at y 380 and the ad at y 50 inside it, so the ad spans (0, 430, 320, 50) in
  // the window.
  auto* holder = host_.window.contentView().addSubview(std::make_unique<platform::View>(Rect(0, 380, 320, 100)));
  auto* ad = holder->addSubview(std::make_unique<AdLoomViewInternal>(Rect(0, 50, 320, 50)));
  auto page = makePage("page");
  page->commandeerScreenFromAdView(ad, AdLoomModalViewController::kTransitionBackground, wrapper_);
  platform::View* backdrop = page->background();
  ASSERT_TRUE(backdrop);
  // The backdrop goes into the window's content view, not the ad's holder, so it can cover the
  // whole screen.
  EXPECT_EQ(backdrop->superview(), &host_.window.contentView());
  EXPECT_EQ(platform::View::animations().back().name, "AdLoomModalBackgroundExpand");
  // The expand animation grows the backdrop to the full 320 by 480 screen.
  EXPECT_EQ(backdrop->frame(), Rect(0, 0, 320, 480));
  // 400 ms grows the backdrop, and a further 400 ms fades the page in.
  runDue(400);  // the backdrop has grown; the page fades in
  runDue(400);
  EXPECT_EQ(AdLoomModalHelper::onScreenModalViewController(), page);

  page->relinquishScreen();
  runDue(400);
  EXPECT_EQ(platform::View::animations().back().name, "AdLoomModalBackgroundShrink");
  // The backdrop shrinks back to the ad's frame in window coordinates, (0, 430, 320, 50).
  EXPECT_EQ(backdrop->frame(), Rect(0, 430, 320, 50));
  runDue(400);
  // When the shrink ends the page frees its backdrop.
  EXPECT_FALSE(page->background());
  EXPECT_FALSE(AdLoomModalHelper::onScreenModalViewController());
}

TEST_F(AdLoomModalTest, TheAdViewGoneWhileThePageIsUp) {
  delegate_.viewControllerAnswer = std::nullopt;
  auto* ad = host_.window.contentView().addSubview(std::make_unique<AdLoomViewInternal>(Rect(0, 430, 320, 50)));
  auto page = makePage("page");
  page->commandeerScreenFromAdView(ad, AdLoomModalViewController::kTransitionBackground, wrapper_);
  runDue(400);
  runDue(400);
  EXPECT_EQ(page->adView(), ad);
  (void)ad->removeFromSuperview();  // destroyed
  // The page knows its ad view only through a weak handle, which is now empty.
  EXPECT_FALSE(page->adView());

  page->relinquishScreen();
  runDue(400);
  // With no ad view to aim at, the backdrop's target is the full screen, so it stays at (0, 0,
  // 320, 480).
  EXPECT_EQ(page->background()->frame(), Rect(0, 0, 320, 480));  // shrinks to the screen
  runDue(400);
  EXPECT_FALSE(AdLoomModalHelper::onScreenModalViewController());
  EXPECT_TRUE(host_.window.isKeyWindow());
}

TEST_F(AdLoomModalTest, AWindowPageFollowsTheStatusBarsOrientation) {
  delegate_.viewControllerAnswer = std::nullopt;
  auto page = makePage("page");
  page->commandeerScreenFromAdView(nullptr, 0, wrapper_);
  runDue(400);
  events_.clear();
  // The device turns first and the status bar follows; the status bar's change is what the
  // window-based page hears.
  app().setDeviceOrientation(3);
  app().setStatusBarOrientation(3);
  EXPECT_EQ(events_, std::vector<std::string>{"page.orientationDidChangeTo 3"});
  EXPECT_EQ(page->lastAccelerometerBasedOrientation(), 3);
  // The app's screen turns only upright: its orientation stays the one to go back to.
  EXPECT_EQ(page->lastPublisherSupportedOrientation(), 1);
  // Following landscape, the page's view takes the swapped 480 by 320 bounds.
  EXPECT_EQ(page->view()->bounds(), Rect(0, 0, 480, 320));
  EXPECT_NEAR(page->view()->transform().b, 1, 1e-5);  // a quarter turn

  // Going, the page turns the status bar back to where the app can be.
  page->relinquishScreen();
  // With the status bar in 3 and an app that supports only upright, the fade-out orientation
  // choice returns the publisher's 1.
  runDue(400);
  EXPECT_EQ(app().statusBarOrientation(), 1);
}

}  // namespace
}  // namespace ads::adloom
