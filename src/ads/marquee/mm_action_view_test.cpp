// The notice view on the virtual clock, and the stand-alone landing-page screen with a
// real page in the engine.
#include "ads/marquee/mm_action_view.h"

#include <gtest/gtest.h>

#include "ads/marquee/marquee_test_fixture.h"
#include "ads/marquee/mm_ad_overlay_web_view_controller.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/image.h"

namespace ads::marquee {
namespace {

using platform::Rect;
using testsupport::waitFor;

class MMActionViewTest : public MarqueeTest {
 protected:
  void SetUp() override {
    MarqueeTest::SetUp();
    // Writes a small PNG into the bundle under the name the notice loads, so imageNamed finds a
    // picture.
    auto png = platform::encodePNG(platform::Bitmap::filled(8, 8, 0xffffffff));
    ASSERT_TRUE(png);
    testsupport::writeFile(dir_.path() / "bundle" / "BWOwl.png", std::string(png->begin(), png->end()));
  }
  int notices() const {
    int n = 0;
    // Counts subviews by class name, so only notices count, whatever else the host holds.
    for (platform::View* v : host_.subviews()) n += v->className() == "MMActionView";
    return n;
  }
  platform::View host_{Rect(0, 0, 320, 480)};
};

TEST_F(MMActionViewTest, ANoticeShowsThreeSecondsAndANewOneReplacesIt) {
  platform::VirtualClock clock;
  MMActionView* first = MMActionView::errorViewForView(host_, "first");
  EXPECT_EQ(first->textLabel().text(), "first");
  ASSERT_NE(first->imageView().image(), nullptr);
  EXPECT_EQ(first->imageView().image()->name(), "BWOwl.png");
  EXPECT_FALSE(first->isUserInteractionEnabled());
  EXPECT_EQ(first->cornerRadius(), 10);
  EXPECT_EQ(first->backgroundColor(), platform::Color::fromWhite(0, 0.75f));
  EXPECT_EQ(first->textLabel().textAlignment(), platform::TextAlignment::Center);
  EXPECT_EQ(first->textLabel().textColor(), platform::Color::whiteColor());
  // The host is 320 x 480, so a centred notice has its centre near (160, 240).
  EXPECT_NEAR(first->center().x, 160, 1);
  EXPECT_NEAR(first->center().y, 240, 1);
  // Right after errorViewForView returns, the notice already reads the end values of the grow-in
  // block.
  EXPECT_TRUE(first->transform().isIdentity());
  EXPECT_EQ(first->alpha(), 1);

  // At 2 s the first notice is still within its 3 s, so the second one must take its place.
  clock.advance(std::chrono::seconds(2));
  MMActionView* second = MMActionView::errorViewForView(host_, "second");
  ASSERT_TRUE(waitFor([&] { return notices() == 1; }));
  EXPECT_EQ(MMActionView::current(), second);
  EXPECT_EQ(host_.subviews().back(), second);

  // The first one's schedule no longer matters; the second goes 3.3 s after it came.
  clock.advance(std::chrono::milliseconds(3000));
  // 3000 ms after the second notice came, its fade has started, so its alpha reads 0 while it is
  // still a subview.
  ASSERT_TRUE(waitFor([&] { return second->alpha() == 0; }));
  EXPECT_EQ(notices(), 1);
  // The further 300 ms is the fade itself; its completion takes the notice off and clears
  // current().
  clock.advance(std::chrono::milliseconds(300));
  ASSERT_TRUE(waitFor([&] { return notices() == 0; }));
  EXPECT_EQ(MMActionView::current(), nullptr);
}

TEST_F(MMActionViewTest, LandingScreenShowsItsBarsAndLoadingStateAndCurlsAway) {
  platform::VirtualClock clock;
  // Each pass builds a fresh screen, once with the title bar and once without.
  for (bool titlebar : {true, false}) {
    SCOPED_TRACE(titlebar);
    MMAdOverlayWebViewController screen("Deal");
    screen.setShowTitlebar(titlebar);
    screen.setTitlebarColor(platform::Color::redColor());
    window_.contentView().addSubview(*screen.view());
    screen.viewWillAppear(false);
    ASSERT_NE(screen.adWebView(), nullptr);
    if (titlebar) {
      // The 44-high toolbar takes the top of the 480-high window, and the web view gets the 436
      // below it.
      EXPECT_EQ(screen.adWebView()->frame(), Rect(0, 44, 320, 436));
      EXPECT_EQ(screen.toolbar()->frame(), Rect(0, 0, 320, 44));
      EXPECT_EQ(screen.toolbar()->tintColor(), platform::Color::redColor());
      EXPECT_EQ(screen.toolbar()->items().at(1)->title(), "Deal");
      EXPECT_EQ(screen.closeButton(), nullptr);
    } else {
      EXPECT_EQ(screen.adWebView()->frame(), Rect(0, 0, 320, 480));
      EXPECT_EQ(screen.toolbar(), nullptr);
      // Without a title bar the web view fills the window, and a 30 x 30 close button sits at
      // (290, 430).
      EXPECT_EQ(screen.closeButton()->frame(), Rect(290, 430, 30, 30));
    }
    // The page comes from the loopback server; the loading label must show first and then hide
    // after the clock moves 2 s.
    screen.adWebView()->loadRequest(platform::URLRequest(server_.url("/getAd.php5")));
    ASSERT_TRUE(waitFor([&] { return !screen.loadingLabel()->isHidden(); }));
    EXPECT_TRUE(screen.spinner()->isAnimating());
    clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(waitFor([&] { return screen.loadingLabel()->isHidden(); }));
    EXPECT_FALSE(screen.spinner()->isAnimating());

    // The recorded animations are cleared, so the only one left after the tap is the close
    // animation.
    platform::View::clearAnimations();
    if (titlebar) {
      screen.toolbar()->items().back()->tap();
    } else {
      screen.closeButton()->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
    }
    // Exactly one animation is expected: a 0.5 s CurlUp on the window's content view. Advancing
    // 500 ms must then take the screen's view out.
    ASSERT_EQ(platform::View::animations().size(), 1u);
    const auto& curl = platform::View::animations()[0];
    EXPECT_EQ(curl.name, "HideAdOverlayView");
    EXPECT_EQ(curl.duration, 0.5);
    EXPECT_EQ(curl.transition, platform::ViewAnimationTransition::CurlUp);
    EXPECT_EQ(curl.transitionView, &window_.contentView());
    clock.advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(waitFor([&] { return screen.view()->superview() == nullptr; }));
  }
}

}  // namespace
}  // namespace ads::marquee
