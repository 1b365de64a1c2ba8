/*
 * Drives MedioraAdView's display paths through a fixture that supplies a window, a cached ad
 * database and a virtual clock. The paths covered are interstitials placed in a page over the
 * window and turned to the status bar's orientation, slide-in non-interstitials, web-page ads
 * inside a host view, and close buttons built from cached skins. A test caches an ad with cache(),
 * prepares a view with showSlot() or a prepare call, acts, then checks frames, transforms, logs
 * and the order of delegate callbacks kept in delegate_.heard. Timed animations finish only when
 * testsupport::advanceAndRunDue moves clock_ forward, while web loads are awaited with waitFor.
 * The interstitial page and the application are shared, so most looping tests clear the ad
 * database at the end of each pass, and TearDown restores a shown status bar, orientation 1 and a
 * 320 x 480 screen.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <numbers>

#include "ads/mediora/mediora_ad_manager.h"
#include "ads/mediora/mediora_ad_view.h"
#include "ads/mediora/mediora_ad_view_fixture.h"
#include "ads/mediora/mm_cached_close_button.h"
#include "ads/mediora/mm_js_bridge.h"
#include "platform/ui/application.h"
#include "platform/ui/button.h"
#include "platform/ui/web_view.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"

namespace ads::mediora {
namespace {

using platform::Dictionary;
using platform::Rect;
using platform::Size;
using platform::Value;

// Float pi keeps the expected turns in the same precision as the transforms; cos(kPi / 2) is not
// exactly zero, which is why turns are compared through expectNear.
constexpr float kPi = std::numbers::pi_v<float>;

// Keeps each callback's short name in call order, so a test compares the whole sequence at once,
// including the movie controller's "playMovie" entry when movieLog points at heard.
struct RecordingDelegate : MedioraAdViewDelegate {
  std::vector<std::string> heard;
  void adViewWillDisplayInterstitial(MedioraAdView&) override { heard.push_back("willDisplay"); }
  void adViewDidDisplayInterstitial(MedioraAdView&) override { heard.push_back("didDisplay"); }
  void adViewWillDismissInterstitial(MedioraAdView&) override { heard.push_back("willDismiss"); }
  void adViewDidDismissInterstitial(MedioraAdView&) override { heard.push_back("didDismiss"); }
  void adViewWillStartFullScreen(MedioraAdView&) override { heard.push_back("willStart"); }
  void adViewDidEndFullScreen(MedioraAdView&) override { heard.push_back("didEnd"); }
  void adViewWillDisplayEmbeddedBrowser(MedioraAdView&) override { heard.push_back("willBrowser"); }
};

// When non-null, MovieController appends to this vector; the movie test points it at
// delegate_.heard only around displayInterstitial and sets it back to null right after.
std::vector<std::string>* movieLog = nullptr;

// A movie interstitial's controller that notes when its movie would play.
class MovieController : public MedioraAdViewController {
 public:
  // Does nothing unless movieLog is set, so any other use of this controller leaves no trace.
  void playMovie() override {
    if (movieLog) movieLog->push_back("playMovie");
  }
};

// The platform's turn followed by a shift in the turned plane, worked out by hand.
platform::AffineTransform expectedTurn(float radians, float tx, float ty) {
  // Worked example: radians pi/2, tx -80, ty 80 give c 0 and s 1, so the matrix is {0, 1, -1, 0}
  // and the shift becomes (-80*0 - 80*1, -80*1 + 80*0) = (-80, -80).
  const float c = std::cos(radians), s = std::sin(radians);
  return {c, s, -s, c, tx * c - ty * s, tx * s + ty * c};
}

// The four matrix terms get a tolerance of 1e-4 and the shifts 1e-3, because shifts reach 160
// points and carry more float rounding from sin and cos; `what` labels the failing case.
void expectNear(const platform::AffineTransform& got, const platform::AffineTransform& want,
                const std::string& what) {
  EXPECT_NEAR(got.a, want.a, 1e-4) << what;
  EXPECT_NEAR(got.b, want.b, 1e-4) << what;
  EXPECT_NEAR(got.c, want.c, 1e-4) << what;
  EXPECT_NEAR(got.d, want.d, 1e-4) << what;
  EXPECT_NEAR(got.tx, want.tx, 1e-3) << what;
  EXPECT_NEAR(got.ty, want.ty, 1e-3) << what;
}

class MedioraAdViewDisplayTest : public testing::MedioraAdViewFixture {
 protected:
  // The factory is registered under "TestMovieController", the avcClassName the movie test stores
  // in its cached ad, so preparing that ad builds a MovieController.
  void SetUp() override {
    MedioraAdViewFixture::SetUp();
    MedioraAdViewController::registerAdViewControllerClass(
        "TestMovieController", [] { return std::make_unique<MovieController>(); });
  }
  // The fixture's own teardown runs first; then the shared application's status bar, orientation
  // and screen, which several tests change, are put back so the next test starts from them.
  void TearDown() override {
    MedioraAdViewFixture::TearDown();
    auto& app = platform::Application::sharedApplication();
    app.setStatusBarHidden(false);
    app.setStatusBarOrientation(1);
    app.setMainScreenBounds(Rect(0, 0, 320, 480));
  }

  // `more` is taken by value, so adID and the default avcClassName are added without touching the
  // caller's dictionary; an avcClassName already present is kept. A failed insert returns from
  // this helper before the ad folder is made, with the failure recorded.
  void cache(const std::string& id, Dictionary more) {
    more.insert_or_assign("adID", id);
    if (!more.contains("avcClassName")) more.insert_or_assign("avcClassName", "MedioraAdViewController");
    ASSERT_TRUE(MMCachedAdDatabase::init()->insertCachedAd(MMCachedAd(more)));
    makeAdFolder(id);
  }

  // A view in the window holding the cached ad of slot type `slotType`.
  MedioraAdView& showSlot(std::int32_t slotType) {
    // The prepare result is only an EXPECT, so a failed prepare is reported but the view is still
    // returned; the delegate is attached only after preparing.
    makeView();
    EXPECT_TRUE(view_->prepareWithSlotType(slotType, "s", std::nullopt, std::nullopt, true));
    view_->setDelegate(&delegate_);
    return *view_;
  }

  // The ad view's superview, which the tests treat as the ad's container; null when there is no
  // view or it sits in no view.
  platform::View* container() const {
    return view_ && view_->superview() ? view_->superview() : nullptr;
  }

  // The buttons of the page, front-most last.
  static std::vector<platform::Button*> buttonsOf(platform::View& page) {
    // Only subviews that are buttons are kept, in subview order.
    std::vector<platform::Button*> buttons;
    for (platform::View* child : page.subviews())
      if (auto* button = dynamic_cast<platform::Button*>(child)) buttons.push_back(button);
    return buttons;
  }

  // clock_ moves only when a test advances it, so animations and timers complete exactly at the
  // points the test chooses.
  platform::VirtualClock clock_;
  RecordingDelegate delegate_;
};

// For each screen, orientation and ad, the interstitial page must cover the screen and its
// container must carry the expected turn. For example, "6, portrait" expects a pi/2 turn with
// shift (-80, 80), 80 being half of 480 - 320; the tablet cases shift by 128, half of 1024 - 768.
TEST_F(MedioraAdViewDisplayTest, InterstitialContainersTurnByTheirSlotAndOrientation) {
  struct Case {
    const char* name;
    Size screen;
    int orientation;
    Dictionary ad;
    std::int32_t slotType;  // 0: prepared by the ad's size
    platform::AffineTransform turn;
    Size container;
  };
  const Case cases[] = {
      {"6, portrait", {320, 480}, 1, {{"adSlotType", 6}}, 6, expectedTurn(kPi / 2, -80, 80), {320, 480}},
      {"6, landscape left", {320, 480}, 4, {{"adSlotType", 6}}, 6,
       expectedTurn(3 * kPi / 2, -80, -80), {480, 320}},
      {"6, landscape right", {320, 480}, 3, {{"adSlotType", 6}}, 6, expectedTurn(kPi / 2, 80, 80),
       {480, 320}},
      {"tablet 1024, portrait", {768, 1024}, 1, {{"width", 1024}, {"height", 768}}, 0,
       expectedTurn(kPi / 2, 128, 128), {1024, 768}},
      {"tablet 1024, landscape left", {768, 1024}, 4, {{"width", 1024}, {"height", 768}}, 0,
       expectedTurn(3 * kPi / 2, -128, -128), {1024, 768}},
      {"tablet 768, upside down", {768, 1024}, 2, {{"width", 768}, {"height", 1024}}, 0,
       expectedTurn(kPi, 0, 0), {768, 1024}},
      {"tablet 768, portrait", {768, 1024}, 1, {{"width", 768}, {"height", 1024}}, 0, {}, {768, 1024}},
      {"5", {320, 480}, 1, {{"adSlotType", 5}}, 5, {}, {320, 480}},
  };
  auto& app = platform::Application::sharedApplication();
  // n gives each case its own ad id, i0, i1 and so on, so no case picks up an earlier case's ad.
  int n = 0;
  for (const auto& c : cases) {
    app.setMainScreenBounds(Rect({0, 0}, c.screen));
    app.setStatusBarOrientation(c.orientation);
    const std::string id = "i" + std::to_string(n++);
    cache(id, c.ad);
    // A fresh 320 x 50 view each case; assigning it to view_ releases the previous case's view.
    view_ = std::make_unique<MedioraAdView>(Rect(0, 0, 320, 50));
    window_.contentView().addSubview(*view_);
    // For slot type 0 the width and height stored in the case's ad dictionary are read back and
    // passed as the slot size.
    if (c.slotType)
      ASSERT_TRUE(view_->prepareWithSlotType(c.slotType, "s", std::nullopt, std::nullopt, true)) << c.name;
    else
      ASSERT_TRUE(view_->prepareWithSlotSize(Size{float(c.ad.valueForKey("width").intValue()),
                                                  float(c.ad.valueForKey("height").intValue())},
                                             "s", std::nullopt, std::nullopt, true))
          << c.name;
    view_->displayInterstitial();
    platform::View* page = MedioraAdView::interstitialPageView();
    ASSERT_TRUE(page) << c.name;
    EXPECT_EQ(page->superview(), &window_.contentView()) << c.name;
    // The page fills the whole screen from the origin, while the ad view inside its container is
    // expected at (0, 0).
    EXPECT_EQ(page->frame(), Rect({0, 0}, c.screen)) << c.name;
    EXPECT_EQ(page->alpha(), 1.0f) << c.name;
    ASSERT_TRUE(container()) << c.name;
    EXPECT_EQ(container()->superview(), page) << c.name;
    EXPECT_EQ(container()->bounds().size, c.container) << c.name;
    expectNear(container()->transform(), c.turn, c.name);
    EXPECT_EQ(view_->frame().origin, (platform::Point{0, 0})) << c.name;
    // Non-animated dismissal removes the page at once with no clock advance; setAdVC(nullptr) and
    // deleteAllAds then clear this case before the next.
    view_->dismissInterstitialAnimated(false);
    EXPECT_FALSE(MedioraAdView::interstitialPageView()) << c.name;
    view_->setAdVC(nullptr);
    MMCachedAdDatabase::init()->deleteAllAds();
  }
}

// The interstitial hides the status bar, and dismissal must restore exactly the earlier state, so
// a bar that was already hidden stays hidden.
TEST_F(MedioraAdViewDisplayTest, TheStatusBarComesBackOnlyWhenItWasShown) {
  auto& app = platform::Application::sharedApplication();
  for (const bool hiddenBefore : {false, true}) {
    const std::string id = std::string("bar-") + (hiddenBefore ? "hidden" : "shown");
    cache(id, {{"adSlotType", 5}});
    app.setStatusBarHidden(hiddenBefore);
    MedioraAdView& view = showSlot(5);
    view.displayInterstitial();
    EXPECT_TRUE(app.statusBarHidden()) << id;
    if (!hiddenBefore) {
      // Only when the bar was shown does the test require the hiding to be animated.
      EXPECT_TRUE(app.statusBarAnimated()) << id;
    }
    view.dismissInterstitialAnimated(true);
    EXPECT_EQ(app.statusBarHidden(), hiddenBefore) << id;
    // 400 ms lets the animated dismissal reach its end before the next pass begins.
    testsupport::advanceAndRunDue(clock_, std::chrono::milliseconds(400));
    view.setDelegate(nullptr);
    MMCachedAdDatabase::init()->deleteAllAds();
  }
}

// One interstitial at a time in the process: a second view's takes the place of the first,
// which is dismissed (its delegate hears it) rather than left on screen with no way out.
TEST_F(MedioraAdViewDisplayTest, ASecondInterstitialTakesThePlaceOfTheFirst) {
  auto& app = platform::Application::sharedApplication();
  cache("first", {{"adSlotType", 5}});
  cache("second", {{"adSlotType", 5}});
  MedioraAdView& first = showSlot(5);
  auto second = std::make_unique<MedioraAdView>(Rect(0, 0, 320, 50));
  window_.contentView().addSubview(*second);
  ASSERT_TRUE(second->prepareWithSlotType(5, "s2", std::nullopt, std::nullopt, true));
  RecordingDelegate secondHeard;
  second->setDelegate(&secondHeard);

  // Neither display is followed by a clock advance, so every check below sees the state straight
  // after the calls.
  first.displayInterstitial();
  platform::View* firstPage = MedioraAdView::interstitialPageView();
  ASSERT_TRUE(firstPage);
  second->displayInterstitial();
  platform::View* secondPage = MedioraAdView::interstitialPageView();
  ASSERT_TRUE(secondPage);
  EXPECT_NE(secondPage, firstPage);
  EXPECT_EQ(second->superview()->superview(), secondPage);
  std::size_t pages = 0;
  // Counts how often the second page appears among the window's children; with the size check
  // below, this shows the window holds that page and nothing else.
  for (platform::View* child : window_.contentView().subviews()) pages += child == secondPage;
  EXPECT_EQ(pages, 1u);
  EXPECT_EQ(window_.contentView().subviews().size(), 1u) << "the first page is gone";
  // The first view's delegate hears a complete dismissal, with no didDisplay before it.
  EXPECT_EQ(delegate_.heard,
            (std::vector<std::string>{"willDisplay", "willStart", "willDismiss", "didDismiss",
                                      "didEnd"}));
  EXPECT_TRUE(app.statusBarHidden());

  // The status bar the app showed comes back once the second one goes.
  second->dismissInterstitialAnimated(false);
  EXPECT_FALSE(MedioraAdView::interstitialPageView());
  EXPECT_FALSE(app.statusBarHidden());
  second->setDelegate(nullptr);
  second->setAdVC(nullptr);
}

// A slot type 2 ad is refused by displayInterstitial: an error is logged, no page is made, the
// view stays in the window and the delegate hears nothing.
TEST_F(MedioraAdViewDisplayTest, ABannerIsNoInterstitial) {
  cache("banner", {{"adSlotType", 2}});
  MedioraAdView& view = showSlot(2);
  view.displayInterstitial();
  EXPECT_TRUE(log_.contains("error: -displayInterstitial called on a non-interstitial ad"));
  EXPECT_FALSE(MedioraAdView::interstitialPageView());
  EXPECT_EQ(view.superview(), &window_.contentView());
  EXPECT_TRUE(delegate_.heard.empty());
}

// With the test controller, a slot type 7 ad plays its movie between willStart and didDisplay,
// builds no interstitial page, and leaves blockers() at 1.
TEST_F(MedioraAdViewDisplayTest, AMovieInterstitialPlaysBetweenWillAndDidDisplay) {
  cache("movie", {{"adSlotType", 7}, {"avcClassName", "TestMovieController"}});
  // Pointing movieLog at the delegate's vector interleaves "playMovie" with the callbacks, so one
  // comparison checks the order of all four.
  movieLog = &delegate_.heard;
  MedioraAdView& view = showSlot(7);
  view.displayInterstitial();
  movieLog = nullptr;
  EXPECT_EQ(delegate_.heard, (std::vector<std::string>{"willDisplay", "willStart", "playMovie",
                                                       "didDisplay"}));
  EXPECT_FALSE(MedioraAdView::interstitialPageView());
  EXPECT_EQ(view.blockers(), 1);
}

// displayNonInterstitial must slide a black page in with a 0.3 s animation named
// "displayInterstitial". An animated dismissal must move the page to the case's leavesTo and fade
// it to alpha 0, and once the clock passes the animation, page and controller are both gone.
TEST_F(MedioraAdViewDisplayTest, NonInterstitialsSlideInFromTheirSide) {
  struct Case {
    int orientation;
    std::int32_t slotType;
    Size container;
    platform::AffineTransform turn;
    platform::Point leavesTo;
  };
  // Worked example for orientation 4: the turn 3pi/2 has c 0 and s -1, so shift (-160, -80)
  // becomes (-160*0 - (-80)(-1), (-160)(-1) + (-80)*0) = (-80, 160).
  const Case cases[] = {
      {1, 2, {320, 480}, {}, {320, 0}},
      {1, 6, {480, 320}, {}, {320, 0}},
      {4, 2, {320, 480}, expectedTurn(3 * kPi / 2, -160, -80), {0, -480}},
      {3, 2, {320, 480}, expectedTurn(kPi / 2, 160, 80), {0, 480}},
  };
  auto& app = platform::Application::sharedApplication();
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "slide" + std::to_string(n++);
    app.setStatusBarOrientation(c.orientation);
    cache(id, {{"adSlotType", c.slotType}});
    MedioraAdView& view = showSlot(c.slotType);
    // Clearing first makes the front of the animation list the one that displayNonInterstitial
    // starts.
    platform::View::clearAnimations();
    view.displayNonInterstitial();
    platform::View* page = MedioraAdView::interstitialPageView();
    ASSERT_TRUE(page) << id;
    ASSERT_FALSE(platform::View::animations().empty());
    EXPECT_EQ(platform::View::animations().front().name, "displayInterstitial");
    EXPECT_DOUBLE_EQ(platform::View::animations().front().duration, 0.3);
    EXPECT_EQ(page->frame().origin, (platform::Point{0, 0})) << id;
    EXPECT_EQ(page->backgroundColor(), platform::Color::blackColor()) << id;
    EXPECT_EQ(container()->bounds().size, c.container) << id;
    expectNear(container()->transform(), c.turn, id);
    // Always the built-in close button.
    ASSERT_EQ(buttonsOf(*page).size(), 1u) << id;
    view.dismissInterstitialAnimated(true);
    EXPECT_EQ(page->frame().origin, c.leavesTo) << id;
    EXPECT_EQ(page->alpha(), 0.0f) << id;
    // 400 ms covers the 0.3 s animation, so its completion has run before the page and controller
    // are checked.
    testsupport::advanceAndRunDue(clock_, std::chrono::milliseconds(400));
    EXPECT_FALSE(MedioraAdView::interstitialPageView()) << id;
    EXPECT_FALSE(view.adVC()) << id;
    view.setDelegate(nullptr);
    MMCachedAdDatabase::init()->deleteAllAds();
    delegate_.heard.clear();
  }
}

TEST_F(MedioraAdViewDisplayTest, TheCloseButtonShowsThePromoThenThePageSlidesAway) {
  // An ad that shows a close button and names none gets the default skin.
  MMCachedCloseButton skin;
  skin.closebuttonName = std::string(kDefaultCloseButtonName);
  skin.verticalImageName = "v.png";
  // Placement 1 with zero offsets puts the 30 x 20 picture at (320 - 30, 480 - 20) = (290, 460),
  // the frame checked below.
  skin.verticalCornerPlacement = 1;
  skin.verticalWidth = 30;
  skin.verticalHeight = 20;
  skin.verticalHitX2 = 30;
  skin.verticalHitY2 = 20;
  cacheSkin(skin);
  cache("closing", {{"adSlotType", 5}, {"displaysCloseButton", true}});
  MedioraAdView& view = showSlot(5);
  MMJSBridgeDelegate someone;
  platform::WeakFactory alive;
  // The bridge gets a delegate with a live weak handle, so the test can see that closing clears
  // it.
  MMJSBridge::sharedInstance().setDelegate(&someone, alive.handle());
  view.displayInterstitial();
  // 300 ms lets the display animation finish, which is when didDisplay is heard.
  testsupport::advanceAndRunDue(clock_, std::chrono::milliseconds(300));
  EXPECT_EQ(delegate_.heard, (std::vector<std::string>{"willDisplay", "willStart", "didDisplay"}));
  platform::View* page = MedioraAdView::interstitialPageView();
  ASSERT_TRUE(page);
  const auto buttons = buttonsOf(*page);
  // The skin's picture and, in front of it, a separate hit button that takes the touch.
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0]->frame(), Rect(290, 460, 30, 20));
  EXPECT_EQ(page->subviews().back(), buttons[1]);  // the hit button, in front
  // A touch-down on the hit button starts the close.
  buttons[1]->sendActionsForControlEvents(platform::kControlEventTouchDown);
  // The slider is off, so it reports at once and the page leaves.
  ASSERT_TRUE(view.promoSlider());
  EXPECT_FALSE(view.promoSlider()->superview());
  // Closing clears the shared bridge's delegate.
  EXPECT_EQ(MMJSBridge::sharedInstance().delegate(), nullptr);
  // The page is moved to its slide-out target (320, 0) at once, and only willDismiss has been
  // heard; didDismiss and didEnd wait for the clock.
  EXPECT_EQ(page->frame().origin, (platform::Point{320, 0}));
  EXPECT_EQ(delegate_.heard.back(), "willDismiss");
  testsupport::advanceAndRunDue(clock_, std::chrono::milliseconds(300));
  EXPECT_EQ(delegate_.heard, (std::vector<std::string>{"willDisplay", "willStart", "didDisplay",
                                                       "willDismiss", "didDismiss", "didEnd"}));
  EXPECT_FALSE(MedioraAdView::interstitialPageView());
  EXPECT_FALSE(view.superview());
  EXPECT_FALSE(view.adVC());
  // After the full close the view has left its superview, released its controller, and blockers()
  // is back to 0.
  EXPECT_EQ(view.blockers(), 0);
}

TEST_F(MedioraAdViewDisplayTest, AnEnabledSliderReportsWhenItHasSlidOut) {
  // The slider is enabled only for this test and disabled again at its end, after the slider's
  // scope has closed.
  MMAdNetworkPromoSlider::setPromoSliderEnabledForTesting(true);
  struct Listener : MMAdNetworkPromoSliderDelegate {
    int displayed = 0;
    void promoDidDisplay(MMAdNetworkPromoSlider&) override { ++displayed; }
  } listener;
  platform::View host(Rect(0, 0, 300, 75));
  {
    MMAdNetworkPromoSlider slider(Rect(0, 0, 10, 10));
    slider.setDelegate(&listener);
    // addToView sizes the slider to the host's bounds, 300 x 75, whatever its own starting frame
    // was.
    slider.addToView(host, 1);
    EXPECT_EQ(slider.frame(), Rect(0, 0, 300, 75));
    // The slide button waits at (-2, -42) and moves to (-2, -1) when displayed.
    EXPECT_EQ(slider.promoSlideButton()->frame().origin, (platform::Point{-2, -42}));
    slider.displayPromoAnimated(true);
    EXPECT_EQ(slider.promoSlideButton()->frame().origin, (platform::Point{-2, -1}));
    // Timeline: after 200 ms nothing is reported; the following 500 ms and 200 ms cover the idle
    // time and the slide-out, after which the listener has heard exactly once and the slider has
    // removed itself.
    testsupport::advanceAndRunDue(clock_, std::chrono::milliseconds(200));
    EXPECT_EQ(listener.displayed, 0);
    testsupport::advanceAndRunDue(clock_, std::chrono::milliseconds(500));  // idle, then the slide out
    testsupport::advanceAndRunDue(clock_, std::chrono::milliseconds(200));
    EXPECT_EQ(listener.displayed, 1);
    EXPECT_FALSE(slider.superview());
  }
  MMAdNetworkPromoSlider::setPromoSliderEnabledForTesting(false);
}

TEST_F(MedioraAdViewDisplayTest, AClickThroughOpensTheInAdBrowserAfterThePromo) {
  testsupport::HttpTestServer site;
  ASSERT_TRUE(site.start());
  routeLandingPage(site);
  // The click-through URL points at the local test server's landing page, so the browser has a
  // real page to load.
  cache("click", {{"adSlotType", 2}, {"clickThroughURLString", site.url("/landing")}});
  MedioraAdView& view = showSlot(2);
  auto& browser = MMEmbeddedBrowserController::sharedInstance();
  view.adVC()->performClickThrough();
  ASSERT_TRUE(view.promoSlider());
  // The promo slider carries the click-through URL in its userInfo while the promo is shown.
  ASSERT_TRUE(view.promoSlider()->userInfo());
  EXPECT_EQ(view.promoSlider()->userInfo()->valueForKey("clickThroughURLString"),
            Value(site.url("/landing")));
  // willBrowser is the first callback the delegate hears.
  EXPECT_EQ(delegate_.heard.front(), "willBrowser");
  ASSERT_TRUE(testsupport::waitFor([&] { return browser.isViewLoaded(); }));
  view.adViewDismissEmbeddedBrowser();
  // One second of clock covers the dismissal animation; the wait then polls until the browser's
  // view is unloaded.
  testsupport::advanceAndRunDue(clock_, std::chrono::seconds(1));
  ASSERT_TRUE(testsupport::waitFor([&] { return !browser.isViewLoaded(); }));
  site.stop();
}

// The interstitial closes behind the page its click-through opened: the page stays, and
// the closed ad's event, recorded as a click-through, is no longer written to.
TEST_F(MedioraAdViewDisplayTest, AnInterstitialsClickThroughPageOutlivesTheInterstitial) {
  testsupport::HttpTestServer site;
  ASSERT_TRUE(site.start());
  routeLandingPage(site);
  cache("through", {{"adSlotType", 5}, {"clickThroughURLString", site.url("/landing")}});
  MedioraAdView& view = showSlot(5);
  view.displayInterstitial();
  testsupport::advanceAndRunDue(clock_, std::chrono::milliseconds(300));
  auto& browser = MMEmbeddedBrowserController::sharedInstance();
  view.adVC()->performClickThrough();
  // Right after the click-through the browser holds an event for this ad.
  ASSERT_TRUE(browser.event());
  // The interstitial slides away, its controller is released on the next turn.
  testsupport::advanceAndRunDue(clock_, std::chrono::milliseconds(400));
  // One zero-length turn of the run loop runs the deferred release, so adVC() reads null.
  platform::RunLoop::current().runOnce(platform::Duration::zero());
  EXPECT_FALSE(view.adVC());
  EXPECT_FALSE(MedioraAdView::interstitialPageView());
  ASSERT_TRUE(testsupport::waitFor([&] { return browser.isViewLoaded(); }));
  // With the interstitial gone the browser no longer holds its event, while the last viewed event
  // records exit 1.
  EXPECT_FALSE(browser.event());
  const auto viewed = viewedEvents();
  ASSERT_FALSE(viewed.empty());
  EXPECT_EQ(exitOf(viewed.back()), 1);
  // The person closes it when done.
  browser.dismiss();
  testsupport::advanceAndRunDue(clock_, std::chrono::seconds(1));
  ASSERT_TRUE(testsupport::waitFor([&] { return !browser.isViewLoaded(); }));
  site.stop();
}

// For slot 5 the built-in button's frame is its picture's size at the lower-right corner, (320 -
// w, 480 - h). For slot 6 it is given a quarter turn and centred at (w/2, 480 - h/2), the
// lower-left corner.
TEST_F(MedioraAdViewDisplayTest, TheBuiltInCloseButtonSitsInALowerCorner) {
  struct Case {
    std::int32_t slotType;
    bool turned;
  };
  for (const Case c : {Case{5, false}, Case{6, true}}) {
    const std::string id = "builtin" + std::to_string(c.slotType);
    cache(id, {{"adSlotType", c.slotType}});
    MedioraAdView& view = showSlot(c.slotType);
    // A bare 320 x 480 view is enough to receive the button; no interstitial is displayed here.
    platform::View page(Rect(0, 0, 320, 480));
    view.placeCloseButtonInView(page);
    const auto buttons = buttonsOf(page);
    ASSERT_EQ(buttons.size(), 1u);
    const auto image = buttons[0]->imageForState(platform::kControlStateNormal);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->name(), "closebtn.png");
    // The built-in button dims when touched, unlike the picture buttons of custom skins.
    EXPECT_TRUE(buttons[0]->adjustsImageWhenHighlighted());
    const Size size = image->size();
    if (c.turned) {
      expectNear(buttons[0]->transform(), expectedTurn(kPi / 2, 0, 0), id);
      // The turn is about the button's centre: its centre is where the frame put it.
      EXPECT_EQ(buttons[0]->center(),
                (platform::Point{size.width / 2, 480 - size.height / 2}));
    } else {
      EXPECT_EQ(buttons[0]->frame(), Rect(320 - size.width, 480 - size.height, size.width, size.height));
    }
    view.setDelegate(nullptr);
    MMCachedAdDatabase::init()->deleteAllAds();
  }
}

// The three corner tables map a placement of 0 to 3 to a frame. Worked example for placement 1 in
// the vertical table: x = 320 - 30 + 5 = 295, y = 480 - 20 + 7 = 467, and the size is the button
// plus the offsets, 35 x 27; the left table swaps the size to 27 x 35.
TEST_F(MedioraAdViewDisplayTest, CustomCloseButtonCornersFollowTheirTables) {
  struct Case {
    int placement;
    Rect vertical, left, right;
  };
  // A 320 x 480 screen, a 30 x 20 button, offsets (5, 7).
  const Case cases[] = {
      {0, Rect(325, 7, 35, 27), Rect(7, 5, 27, 35), Rect(295, 467, 35, 27)},
      {1, Rect(295, 467, 35, 27), Rect(307, 5, 27, 35), Rect(5, 467, 35, 27)},
      {2, Rect(5, 7, 35, 27), Rect(7, 455, 27, 35), Rect(307, 5, 27, 35)},
      {3, Rect(5, 487, 35, 27), Rect(307, 455, 27, 35), Rect(5, 7, 35, 27)},
  };
  for (const auto& c : cases) {
    const MMCloseButtonCorner corner{c.placement, 30, 20, 5, 7};
    EXPECT_EQ(MedioraAdView::verticalPlaceCustomCloseButtonInCorner(corner), c.vertical) << c.placement;
    EXPECT_EQ(MedioraAdView::horizonalLeftPlaceCustomCloseButtonInCorner(corner), c.left) << c.placement;
    EXPECT_EQ(MedioraAdView::horizonalRightPlaceCustomCloseButtonInCorner(corner), c.right) << c.placement;
  }
  // Placements outside 0 to 3 give an empty result from every table and from the angle lookup.
  for (const int outside : {-1, 4, 7}) {
    const MMCloseButtonCorner corner{outside, 30, 20, 5, 7};
    EXPECT_FALSE(MedioraAdView::verticalPlaceCustomCloseButtonInCorner(corner));
    EXPECT_FALSE(MedioraAdView::horizonalLeftPlaceCustomCloseButtonInCorner(corner));
    EXPECT_FALSE(MedioraAdView::horizonalRightPlaceCustomCloseButtonInCorner(corner));
    EXPECT_FALSE(MedioraAdView::horizonalCloseButtonAngle(outside, false));
  }
  // Angles in degrees per placement: the left row applies when the second argument is true, the
  // right row otherwise.
  const int left[] = {180, 270, 270, 0};
  const int right[] = {0, 90, 90, 180};
  for (int placement = 0; placement < 4; ++placement) {
    EXPECT_EQ(MedioraAdView::horizonalCloseButtonAngle(placement, true), left[placement]);
    EXPECT_EQ(MedioraAdView::horizonalCloseButtonAngle(placement, false), right[placement]);
  }
}

TEST_F(MedioraAdViewDisplayTest, ACustomCloseButtonHasAPictureAndAHitBox) {
  MMCachedCloseButton skin;
  skin.closebuttonName = "Skin1";
  skin.verticalImageName = "v.png";
  skin.verticalHitImageName = "vhit.png";
  skin.verticalCornerPlacement = 2;
  skin.verticalWidth = 30;
  skin.verticalHeight = 20;
  skin.verticalCornerOffsetX = 5;
  skin.verticalCornerOffsetY = 7;
  skin.verticalHitX1 = 1;
  skin.verticalHitY1 = 2;
  skin.verticalHitX2 = 11;
  skin.verticalHitY2 = 22;
  skin.horizonalImageName = "h.png";
  skin.horizonalHitImageName = "h.png";
  skin.horizonalCornerPlacement = 1;
  skin.horizonalWidth = 30;
  skin.horizonalHeight = 20;
  skin.horizonalHitX1 = 1;
  skin.horizonalHitY1 = 2;
  skin.horizonalHitX2 = 11;
  skin.horizonalHitY2 = 22;
  cacheSkin(skin);
  struct Case {
    std::int32_t slotType;
    bool landscapeLeft;
    Rect shown, hit;
    int degrees;
    bool selectedImage;
  };
  // Worked example for slot 5: the vertical set at placement 2 is shown at (5, 7, 35, 27), and the
  // hit box moves by hit (1, 2) to (6, 9) with size (11 - 1) x (22 - 2) = 10 x 20.
  const Case cases[] = {
      {5, false, Rect(5, 7, 35, 27), Rect(6, 9, 10, 20), 0, true},
      // The horizontal set: turned, and its hit box laid across the turned picture.
      {6, false, Rect(0, 460, 30, 20), Rect(2, 461, 20, 10), 90, false},
      {6, true, Rect(300, 0, 20, 30), Rect(302, 1, 20, 10), 270, false},
  };
  // For the 90 degree case the hit values are laid across the turned picture: (0 + 2, 460 + 1, 22
  // - 2, 11 - 1) = (2, 461, 20, 10).
  for (const auto& c : cases) {
    const std::string id = "custom" + std::to_string(c.slotType) + std::to_string(c.landscapeLeft);
    cache(id, {{"adSlotType", c.slotType}});
    MedioraAdView& view = showSlot(c.slotType);
    platform::View page(Rect(0, 0, 320, 480));
    view.placeCustomCloseButtonInView(page, "Skin1", c.landscapeLeft);
    const auto buttons = buttonsOf(page);
    ASSERT_EQ(buttons.size(), 2u) << id;
    EXPECT_EQ(buttons[0]->frame(), c.shown) << id;
    EXPECT_EQ(buttons[1]->frame(), c.hit) << id;
    // Slot 6 shows the horizontal picture; the selected state shows the hit picture, "vhit.png"
    // for the vertical set and "h.png" for the horizontal one.
    EXPECT_EQ(buttons[0]->imageForState(platform::kControlStateNormal)->name(),
              c.slotType == 6 ? "h.png" : "v.png")
        << id;
    EXPECT_EQ(buttons[0]->imageForState(platform::kControlStateSelected)->name(),
              c.selectedImage ? "vhit.png" : "h.png")
        << id;
    EXPECT_FALSE(buttons[0]->adjustsImageWhenHighlighted()) << id;
    expectNear(buttons[0]->transform(), expectedTurn(float(c.degrees) * kPi / 180, 0, 0), id);
    // The invisible hit button closes on touch-down.
    EXPECT_FALSE(view.promoSlider()) << id;
    // A touch-up-inside leaves promoSlider() null; only the touch-down that follows creates it.
    buttons[1]->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
    EXPECT_FALSE(view.promoSlider()) << id;
    buttons[1]->sendActionsForControlEvents(platform::kControlEventTouchDown);
    EXPECT_TRUE(view.promoSlider()) << id;
    view.setAdVC(nullptr);
    view.setDelegate(nullptr);
    MMCachedAdDatabase::init()->deleteAllAds();
  }
}

// Skins with placement 7, an image path that climbs out of its folder, or a file that is absent
// each fall back to the built-in closebtn.png; an unknown skin name also yields exactly one
// button.
TEST_F(MedioraAdViewDisplayTest, ASkinWithoutACornerOrASafePictureGetsTheBuiltInButton) {
  struct Case {
    const char* name;
    int placement;
    const char* image;
  };
  const Case cases[] = {
      {"Placement7", 7, "v.png"},
      {"Escaping", 2, "../../v.png"},
      {"Missing", 2, "nothere.png"},
  };
  // All three skins are cached before the view is prepared, so one view tries each of them in
  // turn.
  for (const auto& c : cases) {
    MMCachedCloseButton skin;
    skin.closebuttonName = c.name;
    skin.verticalImageName = c.image;
    skin.verticalCornerPlacement = c.placement;
    skin.verticalWidth = 30;
    skin.verticalHeight = 20;
    cacheSkin(skin);
  }
  cache("fallback", {{"adSlotType", 5}});
  MedioraAdView& view = showSlot(5);
  for (const auto& c : cases) {
    platform::View page(Rect(0, 0, 320, 480));
    view.placeCustomCloseButtonInView(page, c.name, false);
    const auto buttons = buttonsOf(page);
    ASSERT_EQ(buttons.size(), 1u) << c.name;
    EXPECT_EQ(buttons[0]->imageForState(platform::kControlStateNormal)->name(), "closebtn.png") << c.name;
  }
  platform::View page(Rect(0, 0, 320, 480));
  view.placeCustomCloseButtonInView(page, "NoSuchSkin", false);
  EXPECT_EQ(buttonsOf(page).size(), 1u);
}

TEST_F(MedioraAdViewDisplayTest, AWebPageAdFillsItsHostAndLeavesWithIt) {
  for (const bool transparent : {false, true}) {
    const std::string id = std::string("page-") + (transparent ? "clear" : "black");
    cache(id, {{"adSlotType", 2}, {"transparentView", transparent}});
    MedioraAdView& view = showSlot(2);
    // The host sits at (10, 20), but the page is placed at (0, 0) in the host's coordinates and
    // takes the host's size.
    platform::View host(Rect(10, 20, 300, 200));
    view.displayWebViewAd(host);
    platform::View* page = view.webPageView();
    ASSERT_TRUE(page) << id;
    EXPECT_EQ(page->superview(), &host) << id;
    EXPECT_EQ(page->frame(), Rect(0, 0, 300, 200)) << id;
    // transparentView picks a clear background; otherwise the page is black.
    EXPECT_EQ(page->backgroundColor(),
              transparent ? platform::Color::clearColor() : platform::Color::blackColor())
        << id;
    EXPECT_EQ(container()->superview(), page) << id;
    // Container and ad view both take 300 x 75 at the page's origin, whatever the host's size.
    EXPECT_EQ(container()->frame(), Rect(0, 0, 300, 75)) << id;
    EXPECT_EQ(view.frame(), Rect(0, 0, 300, 75)) << id;
    EXPECT_EQ(buttonsOf(*page).size(), 1u) << id;  // the built-in close button
    // Dismissal removes the page from the host, the view from its container, and releases the
    // controller.
    view.dismissWebViewAd();
    EXPECT_FALSE(view.webPageView()) << id;
    EXPECT_TRUE(host.subviews().empty()) << id;
    EXPECT_FALSE(view.superview()) << id;
    EXPECT_FALSE(view.adVC()) << id;
    view.setDelegate(nullptr);
    MMCachedAdDatabase::init()->deleteAllAds();
  }
}

TEST_F(MedioraAdViewDisplayTest, DestroyingTheViewTakesItsInterstitialAway) {
  cache("gone", {{"adSlotType", 5}});
  MedioraAdView& view = showSlot(5);
  view.displayInterstitial();
  ASSERT_TRUE(MedioraAdView::interstitialPageView());
  view.setDelegate(nullptr);
  // Destroying the view while its interstitial shows must take the page out of the window along
  // with it.
  view_.reset();
  EXPECT_FALSE(MedioraAdView::interstitialPageView());
  EXPECT_TRUE(window_.contentView().subviews().empty());
}

// placeAdOnPage(100, 10) puts a slot 2 view at Rect(10, 100, 300, 75), so the first argument is y
// and the second x; slot 5 and 6 views keep their frame and log an error.
TEST_F(MedioraAdViewDisplayTest, PlaceAdOnPageRefusesInterstitials) {
  struct Case {
    std::int32_t slotType;
    bool placed;
  };
  for (const Case c : {Case{2, true}, Case{5, false}, Case{6, false}}) {
    const std::string id = "onpage" + std::to_string(c.slotType);
    cache(id, {{"adSlotType", c.slotType}});
    MedioraAdView& view = showSlot(c.slotType);
    const Rect before = view.frame();
    view.placeAdOnPage(100, 10);
    if (c.placed) {
      EXPECT_EQ(view.frame(), Rect(10, 100, 300, 75)) << id;
    } else {
      EXPECT_EQ(view.frame(), before) << id;
      EXPECT_TRUE(log_.contains("error: -placeAdOnPage called on a interstitial ad")) << id;
    }
    view.setDelegate(nullptr);
    MMCachedAdDatabase::init()->deleteAllAds();
  }
}

TEST_F(MedioraAdViewDisplayTest, PrepareWithAdIDShowsTheNamedAdOfTheViewsSize) {
  cache("named", {{"adSlotType", 2}, {"width", 300}, {"height", 75}});
  MedioraAdView view(Rect(0, 0, 320, 50));
  // The 320 x 50 view does not match the 300 x 75 ad, so preparing fails and slot-a is counted
  // once in the forecasting data.
  EXPECT_FALSE(view.prepareWithadID("slot-a", "named"));  // the view is 320 x 50
  EXPECT_EQ(MMCachedAdDatabase::init()->runForecastingData(), (Dictionary{{"slot-a", 1}}));
  view.setFrame(Rect(0, 0, 300, 75));
  ASSERT_TRUE(view.prepareWithadID("slot-a", "named", Dictionary{{"K", "v"}}));
  ASSERT_TRUE(view.adVC());
  EXPECT_EQ(view.adVC()->ad()->adID, "named");
  EXPECT_EQ(view.adSlotKey(), "slot-a");
  EXPECT_EQ(view.adSlotType(), 2);
  // The key "K" is stored wrapped as "$$_K_$$" with its value unchanged.
  EXPECT_EQ(view.adKeyValuePairs(), (Dictionary{{"$$_K_$$", "v"}}));
  EXPECT_FALSE(view.prepareWithadID("slot-a", "no-such-ad"));
  view.setAdVC(nullptr);
}

TEST_F(MedioraAdViewDisplayTest, RunJSAnswersJSONOfTheResultOrTheError) {
  platform::WebView page(Rect(0, 0, 320, 480));
  struct Loaded : platform::WebViewDelegate {
    bool done = false;
    void webViewDidFinishLoad(platform::WebView&) override { done = true; }
  } loaded;
  page.setDelegate(&loaded);
  // The page defines n = 41; scripts run only after its load has finished.
  page.loadHTMLString("<html><body><script>var n = 41;</script></body></html>", "");
  ASSERT_TRUE(testsupport::waitFor([&] { return loaded.done; }));
  struct Case {
    const char* script;
    const char* json;
  };
  // Each result comes back as JSON: a number; a string with its quotes and newline escaped and its
  // apostrophe kept; "</script>" and U+2028 kept as they are; a thrown object as that object; and
  // a syntax error as {}.
  const Case cases[] = {
      {"n + 1", "42"},
      {"'say \"hi\"\\n' + \"it's\"", "\"say \\\"hi\\\"\\nit's\""},
      {"\"</script>\" + '\u2028'", "\"</script>\u2028\""},
      {"throw {code: 7}", "{\"code\":7}"},
      {"n +* 2", "{}"},  // the syntax error, as JSON
      // Text that would end a pasted literal stays the script's own (a syntax error here).
      {"x\"); document.title = \"broken out\"; (\"", "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(MedioraAdView::runJS(c.script, page), c.json) << c.script;
  // An empty title after the loop shows that no case's text ran outside its own evaluation.
  EXPECT_EQ(page.stringByEvaluatingJavaScriptFromString("document.title"), "");
  page.setDelegate(nullptr);
}

// A host web view whose page calls the app through "mediora:" links.
struct HostPage : platform::WebViewDelegate {
  MedioraAdView* adView = nullptr;
  int finished = 0;
  bool shouldStartLoadWithRequest(platform::WebView& webView, const platform::URLRequest& request,
                                  platform::WebViewNavigationType type) override {
    // Returning false stops the host from navigating whenever adInterrogator handles the request;
    // with no adView every load goes ahead.
    return !(adView && adView->adInterrogator(request, webView, type));
  }
  // Counts finished loads, so the test can wait for a specific one by number.
  void webViewDidFinishLoad(platform::WebView&) override { ++finished; }
};

TEST_F(MedioraAdViewDisplayTest, AHostPagesLaunchLinkFillsItsRegisteredWebView) {
  cache("launched", {{"adSlotType", 2}, {"width", 300}, {"height", 75}});
  (void)MedioraAdManager::sharedInstance();
  platform::WebView host(Rect(0, 0, 300, 75));
  window_.contentView().addSubview(host);
  // The host is registered under slot type 2 and the key "host-slot", which the view later reports
  // as its slot key.
  MedioraAdManager::sharedInstance()->registerWebView(2, "host-slot", std::nullopt, std::nullopt, host);
  MedioraAdView view(Rect(0, 0, 300, 75));
  HostPage delegate;
  delegate.adView = &view;
  host.setDelegate(&delegate);
  host.loadHTMLString("<html><body>host</body></html>", "");
  // Waiting for the first load makes the later count of 2 mean the alternate's load.
  ASSERT_TRUE(testsupport::waitFor([&] { return delegate.finished == 1; }));

  // Links of other kinds are not the ad view's.
  EXPECT_FALSE(view.adInterrogator(platform::URLRequest("mediora:launchAd?adID=launched"), host,
                                   platform::WebViewNavigationType::LinkClicked));
  EXPECT_FALSE(view.adInterrogator(platform::URLRequest("mediora::playSound?adID=launched"), host,
                                   platform::WebViewNavigationType::LinkClicked));
  EXPECT_FALSE(view.adInterrogator(platform::URLRequest("http://127.0.0.1/"), host,
                                   platform::WebViewNavigationType::LinkClicked));

  (void)host.stringByEvaluatingJavaScriptFromString(
      "location.href = 'mediora::launchAd?adID=launched&alternate=%3Cp%3Ealt%3C%2Fp%3E';");
  // The launch link reaches adInterrogator through the host's delegate, and the ad page is placed
  // in the host asynchronously, while the host's own text stays "host".
  ASSERT_TRUE(testsupport::waitFor([&] { return view.webPageView() != nullptr; }));
  EXPECT_EQ(view.webPageView()->superview(), &host);
  ASSERT_TRUE(view.adVC());
  EXPECT_EQ(view.adVC()->ad()->adID, "launched");
  EXPECT_EQ(view.adSlotKey(), "host-slot");
  EXPECT_EQ(host.stringByEvaluatingJavaScriptFromString("document.body.textContent"), "host");

  // An ad that cannot show there: the link's alternate is shown instead.
  (void)host.stringByEvaluatingJavaScriptFromString(
      "location.href = 'mediora::launchAd?adID=missing&alternate=%3Cp%3Ealt%3C%2Fp%3E';");
  // For an ad that is missing, the link's alternate markup loads into the host as the second
  // finished load, its text "alt" and its location about:blank.
  ASSERT_TRUE(testsupport::waitFor([&] { return delegate.finished == 2; }));
  EXPECT_EQ(host.stringByEvaluatingJavaScriptFromString("document.body.textContent"), "alt");
  EXPECT_EQ(host.stringByEvaluatingJavaScriptFromString("location.href"), "about:blank");
  view.dismissWebViewAd();
  host.setDelegate(nullptr);
  // Resetting the shared manager keeps this host's registration from outliving the test.
  MedioraAdManager::resetForTesting();
}

TEST_F(MedioraAdViewDisplayTest, PopulateRefusesAnAdOfAnotherSize) {
  cache("wide", {{"adSlotType", 2}, {"width", 300}, {"height", 75}});
  (void)MedioraAdManager::sharedInstance();
  platform::WebView host(Rect(0, 0, 320, 50));
  MedioraAdManager::sharedInstance()->registerWebView(2, "host-slot", std::nullopt, std::nullopt, host);
  MedioraAdView view(Rect(0, 0, 320, 50));
  // A 300 x 75 ad does not fit the registered 320 x 50 host, so nothing is shown and host-slot is
  // counted once in the forecasting data.
  EXPECT_FALSE(view.populateWithadID(host, "wide"));
  EXPECT_FALSE(view.webPageView());
  EXPECT_EQ(MMCachedAdDatabase::init()->runForecastingData(), (Dictionary{{"host-slot", 1}}));
  platform::WebView unregistered(Rect(0, 0, 300, 75));
  // A web view that was never registered is refused even though its size matches the ad.
  EXPECT_FALSE(view.populateWithadID(unregistered, "wide"));
  MedioraAdManager::resetForTesting();
}

}  // namespace
}  // namespace ads::mediora
