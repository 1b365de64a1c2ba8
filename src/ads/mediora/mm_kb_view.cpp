/*
 * Runs the slideshow cycle. startAnimation shows the current image view and starts its pass, and
 * animateView attaches the pan and the zoom, with this view as the pan's delegate.
 * animationDidStop advances the index and fades the old picture out, and transitionDidStop swaps
 * the pictures and starts the next pass. All of these steps share the index, stopFlag_ and the
 * image views, and stopFlag_ is read only at a change of picture, so a stop takes effect there.
 */
#include "ads/mediora/mm_kb_view.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace ads::mediora {
namespace {

// Key path that identifies the pan when its end is reported; animationDidStop ignores every
// animation with another key path.
constexpr std::string_view kPanKeyPath = "transform.translation";
constexpr std::string_view kFadeOut = "FadeOut";
constexpr std::string_view kFadeIn = "FadeIn";

}  // namespace

MMKBView::MMKBView(platform::Rect frame) : platform::View(frame) {
  setClipsToBounds(true);
  // Null installs the drand48() default, so random_ is callable from construction on.
  setRandomSource(nullptr);
}

MMKBView::~MMKBView() = default;

void MMKBView::setRandomSource(RandomSource source) {
  random_ = source ? std::move(source) : RandomSource([] { return drand48(); });
}

void MMKBView::setImages(const std::vector<std::shared_ptr<const platform::Image>>& images) {
  std::vector<std::unique_ptr<platform::ImageView>> views;
  views.reserve(images.size());
  for (const auto& image : images) {
    auto view = std::make_unique<platform::ImageView>(image);
    view->setAlpha(kDimmedOpacity);
    views.push_back(std::move(view));
  }
  // A running slideshow goes on with the new pictures; the old ones take themselves off
  // screen as they go, and their passes with them.
  const bool running = !stopFlag_ && std::any_of(imgViews_.begin(), imgViews_.end(),
                                                 [](const auto& v) { return v->superview(); });
  imgViews_ = std::move(views);
  // Keeps the index inside the new set: at index 2 with a new set of two pictures, the show starts
  // over at picture 0.
  if (currentImageIndex_ >= static_cast<int>(imgViews_.size())) currentImageIndex_ = 0;
  if (running) startAnimation();
}

void MMKBView::startAnimation() {
  if (imgViews_.empty()) return;
  platform::ImageView& current = *imgViews_[currentImageIndex_];
  addSubview(current);
  fadeIn(current);
  stopFlag_ = false;
  animateView(current);
}

void MMKBView::fadeIn(platform::View& imageView) {
  platform::View::animate(std::string(kFadeIn), kFadeDuration,
                          [&imageView] { imageView.setAlpha(1.0f); });
}

void MMKBView::animateView(platform::View& imageView) {
  // Overflow of the picture beyond this view. For example, an image view 400 wide in a view 280
  // wide gives dx 120, and r1 0.25 with r2 0.75 pans x from -30 to -90.
  const float dx = imageView.frame().size.width - frame().size.width;
  const float dy = imageView.frame().size.height - frame().size.height;
  const auto r1 = static_cast<float>(random_());
  const auto r2 = static_cast<float>(random_());

  const auto setUp = [](platform::BasicAnimation& animation) {
    animation.setDuration(kPanZoomDuration);
    animation.setTimingFunction(platform::TimingFunction::Linear);
    // Not removed, and filled forwards, so the picture keeps its last offset and scale through the
    // fade instead of snapping back.
    animation.setRemovedOnCompletion(false);
    animation.setFillMode(platform::FillMode::Forwards);
    animation.setRepeatCount(0);
  };
  platform::BasicAnimation pan{std::string(kPanKeyPath)};
  setUp(pan);
  pan.setFromValue(platform::Point{-dx * r1, -dy * r1});
  pan.setToValue(platform::Point{-dx * r2, -dy * r2});
  // Only the pan gets this view as its delegate, so each pass reports one end.
  pan.setDelegate(this);
  imageView.addAnimation(pan, "kbAnimation");

  platform::BasicAnimation zoom{"transform.scale"};
  setUp(zoom);
  zoom.setFromValue(kStartScale);
  zoom.setToValue(kEndScale);
  imageView.addAnimation(zoom, "scAnimation");
}

void MMKBView::animationDidStop(const platform::Animation& animation, bool finished) {
  const auto* pan = dynamic_cast<const platform::PropertyAnimation*>(&animation);
  // A pan that did not finish, or any other animation, moves nothing on.
  if (!finished || pan == nullptr || pan->keyPath() != kPanKeyPath || imgViews_.empty()) return;
  platform::View& oldView = *imgViews_[currentImageIndex_];
  // Wraps around: with two pictures, index 1 goes to 0; with one picture, the old and new views
  // are the same view.
  currentImageIndex_ = (currentImageIndex_ + 1) % static_cast<int>(imgViews_.size());
  platform::View& newView = *imgViews_[currentImageIndex_];
  // The weak handles let the fade's end tell whether either view was destroyed by a later
  // setImages.
  const FadeContext context{&oldView, oldView.weakHandle(), &newView, newView.weakHandle()};
  platform::View::animate(
      std::string(kFadeOut), kFadeDuration, [&oldView] { oldView.setAlpha(kDimmedOpacity); },
      // Runs only while this view lives.
      [this, context] { transitionDidStop(kFadeOut, true, context); }, weakHandle());
}

void MMKBView::transitionDidStop(std::string_view animationID, bool finished,
                                 const FadeContext& context) {
  (void)finished;
  if (animationID != kFadeOut) return;
  // With one picture this removes the same view that is added back a few lines below.
  if (context.oldAlive.isAlive()) (void)context.oldView->removeFromSuperview();
  if (stopFlag_ || imgViews_.empty()) return;
  platform::View& newView = context.newAlive.isAlive() ? *context.newView
                                                       : *imgViews_[currentImageIndex_];
  addSubview(newView);
  animateView(newView);
  fadeIn(newView);
}

}  // namespace ads::mediora
