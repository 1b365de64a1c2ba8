/*
 * Keeps at most one notice on screen at a time. A file-static Shown record holds the current
 * notice and a weak handle to it, and current() checks that handle, so a notice destroyed with its
 * parent view reads as null. errorViewForView first removes any notice already shown, then adds
 * the new one and animates it from three times its size and transparent to normal size and opaque.
 * It then schedules a fade after kShowSeconds, and the fade's completion removes the notice. Both
 * removal paths give the detached view to the main run loop to release later instead of destroying
 * it on the spot.
 */
#include "ads/marquee/mm_action_view.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/base/run_loop.h"
#include "platform/ui/image.h"

namespace ads::marquee {
namespace {

constexpr float kWidth = 160;
constexpr float kPadding = 10;
constexpr float kImageSide = 48;
constexpr float kFontSize = 14;
// The length of the grow-in, in seconds.
constexpr double kGrowSeconds = 0.3;

struct Shown {
  MMActionView* view = nullptr;
  platform::WeakHandle alive;
};

Shown& shown() {
  static Shown s;
  return s;
}

}  // namespace

MMActionView* MMActionView::current() {
  Shown& s = shown();
  return s.alive.isAlive() ? s.view : nullptr;
}

void MMActionView::removeView() {
  if (MMActionView* notice = current()) {
    // Shown is cleared before the view is detached, so current() already returns null while the
    // old notice goes away.
    shown() = {};
    // Taken off its view; the caller's stack never holds a notice.
    platform::RunLoop::main().releaseLater(std::shared_ptr<platform::View>(notice->removeFromSuperview()));
  }
}

MMActionView* MMActionView::errorViewForView(platform::View& view, const std::string& text) {
  removeView();
  MMActionView* notice = view.addSubview(std::make_unique<MMActionView>(view, text));
  shown() = {notice, notice->weakHandle()};
  // The starting state of the grow-in is three times the size and invisible; the animation block
  // below sets the end state.
  notice->setTransform(platform::AffineTransform::scale(3, 3));
  notice->setAlpha(0);
  platform::View::animate("grow", kGrowSeconds, [notice] {
    notice->setTransform(platform::AffineTransform::identity());
    notice->setAlpha(1);
  });
  const platform::WeakHandle alive = notice->weakHandle();
  // The double seconds are converted to the platform's Duration, so 3.0 becomes three seconds; the
  // delay and the fade are both given the notice's weak handle.
  platform::performAfterDelay(
      alive, std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(kShowSeconds)),
      [notice, alive] {
        platform::View::animate(
            "remove", kFadeSeconds, [notice] { notice->setAlpha(0); },
            [notice] { notice->removeAnimationDidStop(); }, alive);
      });
  return notice;
}

MMActionView::MMActionView(const platform::View& view, const std::string& text) {
  setBackgroundColor(platform::Color::fromWhite(0, 0.75f));
  setCornerRadius(10);
  setUserInteractionEnabled(false);
  setOpaque(false);
  imageView_ = addSubview(std::make_unique<platform::ImageView>(platform::Image::imageNamed("BWOwl.png")));
  auto label = std::make_unique<platform::Label>();
  label->setText(text);
  label->setTextColor(platform::Color::whiteColor());
  label->setBackgroundColor(platform::Color::clearColor());
  label->setTextAlignment(platform::TextAlignment::Center);
  label->setNumberOfLines(0);
  label->setLineBreakMode(platform::LineBreakMode::WordWrap);
  label->setFont(platform::Font::boldSystemFont(kFontSize));
  textLabel_ = addSubview(std::move(label));
  const platform::Size textSize = platform::measureText(text, kFontSize, kWidth - 2 * kPadding);
  // Padding, picture, padding, text and padding stacked: text 20 high gives 10 + 48 + 10 + 20 + 10
  // = 98.
  const float height = kPadding + kImageSide + kPadding + textSize.height + kPadding;
  const platform::Rect b = view.bounds();
  // Centred and floored: in a 320 x 480 view with height 98, x = floor(160 / 2) = 80 and y =
  // floor(382 / 2) = 191.
  setFrame({std::floor(b.minX() + (b.width() - kWidth) / 2),
            std::floor(b.minY() + (b.height() - height) / 2), kWidth, height});
  layoutSubviews();
}

MMActionView::~MMActionView() = default;

void MMActionView::layoutSubviews() {
  const float width = bounds().width();
  imageView_->setFrame({(width - kImageSide) / 2, kPadding, kImageSide, kImageSide});
  const float top = kPadding + kImageSide + kPadding;
  // The label takes the full padded width and every point below the picture down to the bottom
  // padding.
  textLabel_->setFrame({kPadding, top, width - 2 * kPadding, bounds().height() - top - kPadding});
}

void MMActionView::removeAnimationDidStop() {
  // Shown is cleared only if it still points here, so a newer notice that is already current is
  // kept.
  if (current() == this) shown() = {};
  // Called from the fade's completion: the notice goes once that call is over.
  platform::RunLoop::main().releaseLater(std::shared_ptr<platform::View>(removeFromSuperview()));
}

}  // namespace ads::marquee
