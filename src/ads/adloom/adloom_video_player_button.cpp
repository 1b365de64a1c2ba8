/*
 * Builds one action button of the video overlay: an icon, a hidden highlight and a label on the
 * shine view, all positioned by the first setFrame. The touch callbacks light the highlight while
 * the first touch stays inside. Lifting inside calls buttonPressed, which reports to the player
 * before opening the click action.
 */
#include "ads/adloom/adloom_video_player_button.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "ads/adloom/adloom_video_view_controller.h"

namespace ads::adloom {

AdLoomVideoPlayerButton::AdLoomVideoPlayerButton(std::shared_ptr<const platform::Image> image,
                                                 std::string text,
                                                 std::shared_ptr<const platform::Image> highlight,
                                                 std::shared_ptr<AdLoomOpener> opener)
    : opener_(std::move(opener)) {
  setUserInteractionEnabled(true);
  iconView_ = addSubview(std::make_unique<platform::ImageView>(std::move(image)));

  auto lit = std::make_unique<platform::ImageView>(std::move(highlight));
  lit->setHidden(true);
  lit->setOpaque(false);
  highlightView_ = addSubview(std::move(lit));

  auto label = std::make_unique<platform::Label>();
  label->setFont(platform::Font::systemFont(11.5f));
  label->setAdjustsFontSizeToFitWidth(true);
  label->setMinimumFontSize(9);
  label->setTextColor(platform::Color::whiteColor());
  label->setTextAlignment(platform::TextAlignment::Center);
  label->setBackgroundColor(platform::Color::clearColor());
  label->setOpaque(false);
  label->setText(std::move(text));
  buttonLabel_ = addSubview(std::move(label));
}

void AdLoomVideoPlayerButton::setFrame(platform::Rect frame) {
  AdLoomShineView::setFrame(frame);
  // Layout happens once: later frames move or resize the button, but its parts keep their first
  // positions.
  if (laidOut_) return;
  laidOut_ = true;
  const float w = frame.width();
  const float h = frame.height();
  const platform::Font& font = buttonLabel_->font();
  const float line = font.ascender() - font.descender();
  const platform::Size icon = iconView_->image() ? iconView_->image()->size() : platform::Size{};
  // Centres the icon plus one label line. For example, a 64x50 button with a 30x30 icon and a
  // 14-point line gives top floor((50-44)/2) = 3, icon x 17, label (1, 33, 62, 14) and highlight
  // (7, 0, 50, 50).
  const float top = std::floor((h - (icon.height + line)) / 2);
  iconView_->setFrame({std::floor((w - icon.width) / 2), top, icon.width, icon.height});
  buttonLabel_->setFrame({1, top + icon.height, w - 2, line});
  const float side = std::min(w, h);
  highlightView_->setFrame({(w - side) / 2, (h - side) / 2, side, side});
}

void AdLoomVideoPlayerButton::buttonPressed() {
  // The press may close the player's page, and the click action may open another: both
  // are kept until the press is over.
  std::shared_ptr<AdLoomOpener> opener = opener_;
  // The press is recorded before the action opens; with no player set, only the action runs.
  if (player_) player_->recordButtonPress(analyticsPageName_);
  if (opener) opener->open();
}

bool AdLoomVideoPlayerButton::touchInside(const std::vector<platform::Touch>& touches) const {
  // Only the first touch is tested, and an empty list counts as outside.
  return !touches.empty() && bounds().contains(touches.front().locationInView(this));
}

void AdLoomVideoPlayerButton::touchesBegan(const std::vector<platform::Touch>& touches,
                                           const platform::TouchEvent&) {
  if (touchInside(touches)) setLit(true);
}

void AdLoomVideoPlayerButton::touchesMoved(const std::vector<platform::Touch>& touches,
                                           const platform::TouchEvent&) {
  // Dragging out of the bounds turns the highlight off, and dragging back in turns it on again.
  setLit(touchInside(touches));
}

void AdLoomVideoPlayerButton::touchesEnded(const std::vector<platform::Touch>& touches,
                                           const platform::TouchEvent&) {
  // The light always goes off, but the press fires only if the finger lifts inside, so sliding off
  // cancels it.
  setLit(false);
  if (touchInside(touches)) buttonPressed();
}

void AdLoomVideoPlayerButton::touchesCancelled(const std::vector<platform::Touch>&,
                                               const platform::TouchEvent&) {
  setLit(false);
}

}  // namespace ads::adloom
