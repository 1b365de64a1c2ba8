/*
 * Builds, lays out, draws and removes the "Loading..." overlay. loadingViewInView makes an overlay
 * as large as the parent that stretches with it. It centres the label and the started indicator as
 * one stacked block, hands the overlay to the parent, records the fade and stamps the time it
 * appeared. removeView takes the overlay out and records the fade again. drawRect paints the panel
 * inside the overlay's edges.
 */
#include "webapp/loading_view.h"

#include <cmath>
#include <memory>

#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/label.h"

namespace webapp {
namespace {

constexpr float kLabelFontSize = 17;  // the platform's label size
constexpr float kPanelInset = 8;
constexpr float kPanelCornerRadius = 5;
constexpr unsigned kAllMarginsFlexible =
    platform::kAutoresizingFlexibleLeftMargin | platform::kAutoresizingFlexibleRightMargin |
    platform::kAutoresizingFlexibleTopMargin | platform::kAutoresizingFlexibleBottomMargin;

// The fade of `parent`'s layer; nothing changes but the record of it.
void fade() {
  platform::View::animate("layerAnimation", LoadingView::kFadeDuration, [] {});
}

}  // namespace

LoadingView* LoadingView::loadingViewInView(platform::View& parent) {
  const platform::Rect bounds = parent.bounds();
  auto overlay = std::make_unique<LoadingView>(bounds);
  // The overlay is not opaque, so the parent shows through around and behind the translucent panel
  // that drawRect paints.
  overlay->setOpaque(false);
  overlay->setAutoresizingMask(platform::kAutoresizingFlexibleWidth |
                               platform::kAutoresizingFlexibleHeight);

  auto label = std::make_unique<platform::Label>(platform::Rect(0, 0, kLabelWidth, kLabelHeight));
  label->setText("Loading...");
  label->setTextColor(platform::Color::whiteColor());
  label->setBackgroundColor(platform::Color::clearColor());
  label->setTextAlignment(platform::TextAlignment::Center);
  label->setFont(platform::Font::boldSystemFont(kLabelFontSize));
  // Flexible margins on all four sides keep the label centred, at its own size, when the overlay
  // resizes. The same holds for the indicator below.
  label->setAutoresizingMask(kAllMarginsFlexible);

  auto indicator = std::make_unique<platform::ActivityIndicatorView>(
      platform::ActivityIndicatorView::Style::WhiteLarge);
  indicator->setAutoresizingMask(kAllMarginsFlexible);
  indicator->startAnimating();

  const float width = bounds.width();
  const float height = bounds.height();
  const platform::Size indicatorSize = indicator->frame().size;
  const float labelX = std::floor((width - kLabelWidth) / 2);
  // The label and the indicator are centred together as one block. For example, in 320×480 bounds
  // with a 37-point indicator, labelX is floor(20) = 20, labelY is floor((480 - 87) / 2) = 196,
  // and the indicator sits at y 246.
  const float labelY = std::floor((height - (kLabelHeight + indicatorSize.height)) / 2);
  label->setFrame(platform::Rect(labelX, labelY, kLabelWidth, kLabelHeight));
  // The indicator's x is not floored, so an odd difference in width puts it on a half point.
  indicator->setFrame(platform::Rect((width - indicatorSize.width) / 2, labelY + kLabelHeight,
                                     indicatorSize.width, indicatorSize.height));
  overlay->addSubview(std::move(label));
  overlay->addSubview(std::move(indicator));

  // After the move, overlay is empty. The returned pointer stays usable only while the parent owns
  // the overlay.
  LoadingView* shown = parent.addSubview(std::move(overlay));
  fade();
  shown->setTimestamp(platform::Clock::now());
  return shown;
}

void LoadingView::removeView() {
  // An overlay that is in no view is left alone, and no fade is recorded.
  if (!superview()) return;
  (void)removeFromSuperview();  // destroys this overlay: nothing of it is used after
  // fade touches no member of this overlay, so it can still run after the removal has destroyed
  // it.
  fade();
}

void LoadingView::drawRect(platform::GraphicsContext& context, platform::Rect) {
  // The panel is inset 8 points on each side, and one more point is taken off so the 1-point
  // stroke stays inside. A width of 320 gives 320 - 1 - 16 = 303.
  const platform::Rect r(kPanelInset, kPanelInset, bounds().width() - 1 - 2 * kPanelInset,
                         bounds().height() - 1 - 2 * kPanelInset);
  const platform::Path path = platform::Path::roundedRect(r, kPanelCornerRadius);
  // The panel is filled black at 85% opacity and outlined in white at 25%, with a 1-point line.
  context.fillStrokePath(path, platform::Color{0, 0, 0, 0.85f}, platform::Color{1, 1, 1, 0.25f}, 1);
}

}  // namespace webapp
