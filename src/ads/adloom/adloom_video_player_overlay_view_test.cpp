// The video overlay's controls: what they are, and when taps and time show and hide them
// (on the virtual clock).
#include "ads/adloom/adloom_video_player_overlay_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ads/adloom/adloom_test_home.h"
#include "ads/adloom/adloom_video_view_controller.h"
#include "support/run_loop_wait.h"

namespace ads::adloom {
namespace {

using Overlay = AdLoomVideoPlayerOverlayView;

// Each test builds overlays over one shared info_ and a page; the page is only the Skip/Done
// target, and its own info is not the one the overlay shows.
class AdLoomVideoOverlayTest : public ::testing::Test {
 protected:
  // controlMode is set before construction because the overlay reads it then; the default 2 gives
  // the bottom bar with its skip button.
  std::unique_ptr<Overlay> make(platform::Rect frame, int controlMode = 2) {
    info_.controlMode = controlMode;
    return std::make_unique<Overlay>(frame, info_, *controller_);
  }

  AdLoomTestHome home_;
  // Hide checks run only when advanceAndRunDue moves this clock past their time.
  platform::VirtualClock clock_;
  AdLoomVideoInfo info_;
  std::shared_ptr<AdLoomVideoViewController> controller_ =
      std::make_shared<AdLoomVideoViewController>(AdLoomVideoInfo{});
};

TEST_F(AdLoomVideoOverlayTest, ControlsStartTransparentAndFollowTheScreensShape) {
  info_.title = "Spring Sale";
  struct Case {
    platform::Rect frame;
    int controlMode;
    platform::Rect titleBar, title;
    bool bottomBar;
  };
  // Portrait gets a 44-high bar and landscape a 30-high one; the title sits 4 in, so it is 8
  // shorter than the bar. Mode 0 has no bottom bar.
  const Case cases[] = {
      {{0, 0, 320, 480}, 2, {0, 0, 320, 44}, {4, 4, 208, 36}, true},
      {{0, 0, 480, 320}, 2, {0, 0, 480, 30}, {4, 4, 318, 22}, true},
      {{0, 0, 320, 480}, 0, {0, 0, 320, 44}, {4, 4, 208, 36}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frame.width()) + " mode " + std::to_string(c.controlMode));
    auto overlay = make(c.frame, c.controlMode);
    EXPECT_EQ(overlay->titleBar()->frame(), c.titleBar);
    EXPECT_EQ(overlay->titleLabel()->frame(), c.title);
    EXPECT_EQ(overlay->titleLabel()->text(), "Spring Sale");
    EXPECT_EQ(overlay->titleBar()->subviews().back()->dumpText(), "Ads by AdLoom");
    EXPECT_EQ(overlay->skipButton() != nullptr, c.bottomBar);
    // Title bar plus bottom bar, or the title bar alone.
    EXPECT_EQ(overlay->subviews().size(), c.bottomBar ? 2u : 1u);
    // The alphas are on the controls, not the overlay; hide is checked right after the call.
    for (platform::View* view : overlay->subviews()) EXPECT_EQ(view->alpha(), 0);
    EXPECT_FALSE(overlay->showing());
    overlay->show();
    for (platform::View* view : overlay->subviews()) EXPECT_EQ(view->alpha(), 1);
    overlay->hide();
    for (platform::View* view : overlay->subviews()) EXPECT_EQ(view->alpha(), 0);
  }
}

TEST_F(AdLoomVideoOverlayTest, SkipButtonsInThePicturesOrInRed) {
  info_.doneButtonSaysSkip = true;
  auto plain = Overlay::createSkipButton(info_);
  EXPECT_EQ(plain->currentTitle(), "Skip");
  EXPECT_EQ(plain->font(), platform::Font::boldSystemFont(13));
  EXPECT_EQ(plain->titleColorForState(platform::kControlStateHighlighted), platform::Color::orangeColor());
  // Without pictures the button gets no background image.
  EXPECT_FALSE(plain->backgroundImageForState(platform::kControlStateNormal));

  info_.doneButtonUpState = std::make_shared<platform::Image>("up", platform::Size{50, 30});
  info_.doneButtonDownState = std::make_shared<platform::Image>("down", platform::Size{50, 30});
  auto pictured = Overlay::createSkipButton(info_);
  EXPECT_EQ(pictured->titleColorForState(platform::kControlStateNormal), platform::Color::whiteColor());
  EXPECT_EQ(pictured->titleShadowColorForState(platform::kControlStateHighlighted),
            platform::Color::blackColor());
  EXPECT_EQ(pictured->backgroundImageForState(platform::kControlStateNormal)->name(), "up");
  EXPECT_EQ(pictured->backgroundImageForState(platform::kControlStateHighlighted)->name(), "down");
  // The text is set for the highlighted state too, not just the normal one.
  Overlay::changeSkipButton(*pictured, false);
  EXPECT_EQ(pictured->titleForState(platform::kControlStateHighlighted), "Done");
}

// What the person does to the overlay, and when.
enum class Act { Nothing, Show, ShowFor5, Tap };

TEST_F(AdLoomVideoOverlayTest, TapsAndTimeShowAndHideTheControls) {
  struct Step {
    int atMs;  // since the start of the case
    Act act;
    bool showing;  // right after the act
  };
  struct Case {
    const char* name;
    int alwaysShow;  // set before the first step
    std::vector<Step> steps;
  };
  // In the second case, the check scheduled by showFor(5) still runs at 5 s; the tap at 2 s set
  // the end to 5 s, so the controls hide. The tap at 6 s gives 9 s. In the third case, the check
  // at 5 s finds the show set at 4 s still running until 9 s and looks again at 5.4, 5.8 … 8.6 and
  // 9.0 s.
  const Case cases[] = {
      {"landscape: shown for 5 s",
       0,
       {{0, Act::ShowFor5, true}, {4900, Act::Nothing, true}, {5000, Act::Nothing, false}}},
      {"a tap while showing hides, a tap while hidden shows for 3 s",
       0,
       {{0, Act::ShowFor5, true},
        {1000, Act::Tap, false},
        {2000, Act::Tap, true},
        // The first check is still the one due at 5 s, which finds the 3 s up.
        {4900, Act::Nothing, true},
        {5000, Act::Nothing, false},
        {6000, Act::Tap, true},
        {8900, Act::Nothing, true},
        {9000, Act::Nothing, false}}},
      {"a later show for longer is looked at again every 0.4 s",
       0,
       {{0, Act::ShowFor5, true},
        {4000, Act::Tap, false},
        {4000, Act::ShowFor5, true},
        {8600, Act::Nothing, true},
        {9000, Act::Nothing, false}}},
      {"portrait: stays until tapped",
       1,
       {{0, Act::Show, true}, {60000, Act::Nothing, true}, {60000, Act::Tap, false},
        {61000, Act::Tap, true}, {120000, Act::Nothing, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh landscape overlay per case, so no check survives from an earlier one.
    auto overlay = make({0, 0, 480, 320});
    overlay->setAlwaysShow(c.alwaysShow);
    int now = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.atMs);
      // Steps with the same time advance by 0, so no check runs between them.
      testsupport::advanceAndRunDue(clock_, std::chrono::milliseconds(step.atMs - now));
      now = step.atMs;
      switch (step.act) {
        case Act::Show: overlay->show(); break;
        case Act::ShowFor5: overlay->showFor(5); break;
        case Act::Tap: overlay->tapped(); break;
        case Act::Nothing: break;
      }
      EXPECT_EQ(overlay->showing(), step.showing);
      // The title bar's alpha must agree with showing().
      EXPECT_EQ(overlay->titleBar()->alpha(), step.showing ? 1 : 0);
    }
  }
  // Fixed controls: neither taps nor the check pending from a timed show hide them.
  auto overlay = make({0, 0, 480, 320});
  overlay->showFor(5);
  // Fixed is set after the timed show, so the check pending at 5 s finds the controls no longer
  // meant to auto-hide.
  overlay->setAlwaysShow(Overlay::kFixed);
  overlay->tapped();
  EXPECT_TRUE(overlay->showing());
  testsupport::advanceAndRunDue(clock_, std::chrono::seconds(6));
  EXPECT_TRUE(overlay->showing());
  // The check ran and scheduled no further one.
  EXPECT_FALSE(overlay->selectorRunning());
  // A check pending when the overlay goes dies with it.
  overlay->setAlwaysShow(Overlay::kAutoHide);
  overlay->showFor(1);
  // The check due at 1 s is still pending here; advancing past it must not reach the destroyed
  // overlay.
  overlay.reset();
  testsupport::advanceAndRunDue(clock_, std::chrono::seconds(2));
}

}  // namespace
}  // namespace ads::adloom
