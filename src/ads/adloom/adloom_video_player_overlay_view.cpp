/*
 * Builds the video player's overlay and times its visibility. The constructor lays out a title bar
 * and, only in control mode 2, a row of the info's action buttons followed by a bar holding
 * Skip/Done. Each control is added with alpha 0, so nothing shows until show or showFor. showFor
 * sets a deadline and keeps at most one delayed hideCheck pending, which re-arms itself until the
 * deadline nears; taps toggle or time the controls according to alwaysShow_.
 */
#include "ads/adloom/adloom_video_player_overlay_view.h"

#include <chrono>
#include <utility>

#include "ads/adloom/adloom_localizer.h"
#include "ads/adloom/adloom_shine_view.h"
#include "ads/adloom/adloom_util.h"
#include "ads/adloom/adloom_video_info.h"
#include "ads/adloom/adloom_video_view_controller.h"
#include "platform/device/device_info.h"

namespace ads::adloom {
namespace {

constexpr float kBottomBarHeight = 50;
constexpr float kActionButtonWidth = 64;

// White text on the title bar, made smaller down to `minimumSize` to fit.
std::unique_ptr<platform::Label> barLabel(platform::Rect frame, platform::Font font,
                                          float minimumSize, std::string text) {
  auto label = std::make_unique<platform::Label>(frame);
  label->setBackgroundColor(platform::Color::clearColor());
  label->setOpaque(false);
  label->setTextColor(platform::Color::whiteColor());
  label->setFont(std::move(font));
  label->setAdjustsFontSizeToFitWidth(true);
  label->setMinimumFontSize(minimumSize);
  label->setText(std::move(text));
  return label;
}

}  // namespace

AdLoomVideoPlayerOverlayView::AdLoomVideoPlayerOverlayView(platform::Rect frame,
                                                           AdLoomVideoInfo& info,
                                                           AdLoomVideoViewController& controller)
    : platform::View(frame) {
  setUserInteractionEnabled(true);
  setAutoresizingMask(platform::kAutoresizingFlexibleWidth | platform::kAutoresizingFlexibleHeight);
  const float w = frame.width();
  const float h = frame.height();

  // The title bar: slimmer when the screen is held sideways.
  const bool low = h <= 320;
  // Sideways example, 480x320: the bar is 30 high, the brand is 100*480/320 = 150 wide and the
  // title is 480-12-150 = 318, so the brand starts at x 326, leaving 4-point gaps at both ends and
  // between.
  const float barHeight = low ? 30 : 44;
  const float brandWidth = low ? 100 * w / h : 100;
  auto bar = std::make_unique<AdLoomShineView>(platform::Rect(0, 0, w, barHeight));
  unsigned barMask = platform::kAutoresizingFlexibleWidth | platform::kAutoresizingFlexibleRightMargin |
                     platform::kAutoresizingFlexibleBottomMargin;
  if (platform::DeviceInfo::userInterfaceIdiom() != platform::UserInterfaceIdiom::Pad)
    barMask |= platform::kAutoresizingFlexibleHeight;
  bar->setAutoresizingMask(barMask);

  const float titleWidth = w - 12 - brandWidth;
  titleLabel_ = bar->addSubview(barLabel({4, 4, titleWidth, barHeight - 8},
                                         platform::Font::boldSystemFont(14), 12, info.title));
  auto brand = barLabel({4 + titleWidth + 4, 4, brandWidth, barHeight - 8},
                        platform::Font::systemFont(11), 10, localized("Ads by AdLoom"));
  brand->setTextAlignment(platform::TextAlignment::Right);
  bar->addSubview(std::move(brand));
  titleBar_ = addControl(std::move(bar));

  // Other modes get only the title bar, so no action buttons and no Skip/Done button are added.
  if (info.controlMode != 2) return;
  // The bottom bar: the action buttons from the left, then a bar with Skip/Done.
  float x = 0;
  for (auto& button : info.overlayButtons) {
    // Buttons sit 64 wide from the left edge; with two of them on a 320-wide screen, the Skip bar
    // starts at x 128 and is 192 wide.
    button->setFrame({x, h - kBottomBarHeight, kActionButtonWidth, kBottomBarHeight});
    button->setAutoresizingMask(platform::kAutoresizingFlexibleTopMargin);
    // Added by reference, so the info keeps ownership.
    addControl(*button);
    x += kActionButtonWidth;
  }
  auto skipBar = std::make_unique<AdLoomShineView>(
      platform::Rect(x, h - kBottomBarHeight, w - x, kBottomBarHeight));
  skipBar->setAutoresizingMask(platform::kAutoresizingFlexibleTopMargin |
                               platform::kAutoresizingFlexibleWidth);
  std::unique_ptr<platform::Button> skip = createSkipButton(info);
  // Pinned 5 points from the bar's right edge, with 10 points above and below in the 50-high bar.
  skip->setFrame({skipBar->frame().width() - 55, 10, 50, 30});
  skip->setAutoresizingMask(platform::kAutoresizingFlexibleLeftMargin);
  // The controller owns the overlay, so it outlives the button's action.
  skip->addTarget([&controller](platform::Control&) { controller.stop(); },
                  platform::kControlEventTouchUpInside);
  skipButton_ = skipBar->addSubview(std::move(skip));
  addControl(std::move(skipBar));
}

platform::View* AdLoomVideoPlayerOverlayView::addControl(std::unique_ptr<platform::View> view) {
  if (!view) return nullptr;
  view->setAlpha(0);
  return addSubview(std::move(view));
}

void AdLoomVideoPlayerOverlayView::addControl(platform::View& view,
                                              std::optional<std::size_t> index) {
  view.setAlpha(0);
  addSubview(view);
  // Puts the view at position `index` by re-raising the views that were at and above it. With
  // [A,B,C] plus D and index 1, B and then C go to the front, giving [A,D,B,C]. With no index, or
  // one at or past the end, D stays on top.
  if (index && *index + 1 < subviews().size()) {
    // The views that belong above it go back on top, in their order.
    const std::vector<platform::View*> above(subviews().begin() + static_cast<std::ptrdiff_t>(*index),
                                             subviews().end() - 1);
    for (platform::View* view : above) bringSubviewToFront(*view);
  }
}

void AdLoomVideoPlayerOverlayView::show() {
  showing_ = true;
  // Shows at once with no animation, unlike hide's 0.5 s fade. Clearing the deadline means a
  // pending hideCheck in auto-hide mode hides the controls right away.
  for (platform::View* view : subviews()) view->setAlpha(1);
  showUntil_.reset();
}

void AdLoomVideoPlayerOverlayView::hide() {
  if (!showing_) return;
  showing_ = false;
  platform::View::animate("", 0.5, [this] {
    for (platform::View* view : subviews()) view->setAlpha(0);
  });
}

void AdLoomVideoPlayerOverlayView::showFor(double seconds) {
  show();
  // Only one check is pending at a time; a call made while one waits just moves the deadline,
  // which that check then follows.
  if (!selectorRunning_) scheduleHideCheck(seconds);
  alwaysShow_ = kAutoHide;
  // Set after show, which clears it. A non-positive time gives a 3 s deadline, while the first
  // check still runs after `seconds`.
  showUntil_ = platform::Clock::now() + platform::durationFromSeconds(seconds > 0 ? seconds : 3);
}

void AdLoomVideoPlayerOverlayView::scheduleHideCheck(double seconds) {
  selectorRunning_ = true;
  platform::performAfterDelay(weak_.handle(), platform::durationFromSeconds(seconds),
                              [this] { hideCheck(); });
}

void AdLoomVideoPlayerOverlayView::hideCheck() {
  selectorRunning_ = false;
  // Controls meant to stay (until a tap, or for good) are not the timer's to hide.
  if (alwaysShow_ != kAutoHide) return;
  // While more than 0.1 s remains, it re-checks every 0.4 s. After showFor(3) at t=0 and again at
  // t=2, the checks at 3, 3.4 … 4.6 find time left, and the one near 5.0 hides.
  if (showing_ && showUntil_ &&
      *showUntil_ - platform::Clock::now() >= platform::durationFromSeconds(0.1)) {
    scheduleHideCheck(0.4);
    return;
  }
  showUntil_.reset();
  hide();
}

void AdLoomVideoPlayerOverlayView::tapped() {
  if (alwaysShow_ == kFixed) return;
  // Visible controls hide; in until-tapped mode, hidden ones come back with no timer.
  if (showing_ || alwaysShow_ == kUntilTapped) {
    if (showing_) {
      hide();
    } else {
      show();
    }
    return;
  }
  // Hidden controls in the remaining mode come back for 3 s.
  showFor(3);
}

void AdLoomVideoPlayerOverlayView::touchesEnded(const std::vector<platform::Touch>&,
                                                const platform::TouchEvent&) {
  // Every ended touch counts as a tap, wherever it lifts.
  tapped();
}

std::unique_ptr<platform::Button> AdLoomVideoPlayerOverlayView::createSkipButton(
    const AdLoomVideoInfo& info) {
  auto button = std::make_unique<platform::Button>(platform::Rect(), platform::Button::Type::Custom);
  changeSkipButton(*button, info.doneButtonSaysSkip);
  AdLoomUtil::setFontForUIButton(*button, platform::Font::boldSystemFont(13));
  // Both pictures are needed; with one or none, the button is plain red text that turns orange
  // when pressed.
  if (info.doneButtonUpState && info.doneButtonDownState) {
    for (unsigned state : {platform::kControlStateNormal, platform::kControlStateHighlighted}) {
      button->setTitleColor(platform::Color::whiteColor(), state);
      button->setTitleShadowColor(platform::Color::blackColor(), state);
    }
    button->setBackgroundImage(info.doneButtonUpState, platform::kControlStateNormal);
    button->setBackgroundImage(info.doneButtonDownState, platform::kControlStateHighlighted);
  } else {
    button->setTitleColor(platform::Color::redColor(), platform::kControlStateNormal);
    button->setTitleColor(platform::Color::orangeColor(), platform::kControlStateHighlighted);
  }
  return button;
}

void AdLoomVideoPlayerOverlayView::changeSkipButton(platform::Button& button, bool saysSkip) {
  const std::string text = localized(saysSkip ? "Skip" : "Done");
  // The same title is used for both states, so pressing does not change the text.
  button.setTitle(text, platform::kControlStateNormal);
  button.setTitle(text, platform::kControlStateHighlighted);
}

}  // namespace ads::adloom
