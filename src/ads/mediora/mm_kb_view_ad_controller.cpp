/*
 * Builds and drives the slideshow ad's screen. Resources are read from the "otherResources" of the
 * resource dictionary or of the cached ad into images_, titleString_ and timeoutInterval_.
 * loadView builds the view and keeps raw pointers to its parts, and showResources pushes the
 * resources into those parts and restarts the skip button's delay. The base class's animation
 * hooks start and stop the MMKBView, and the skip, touch and time-out paths each end in the base
 * class's unload or click-through.
 */
#include "ads/mediora/mm_kb_view_ad_controller.h"

#include <utility>

#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mm_touch_tracking.h"
#include "platform/ui/application.h"

namespace ads::mediora {
namespace {

using platform::Rect;

// A fixed portrait layout; rotation is always refused, so these frames are never recomputed.
const Rect kSlideshowFrame{20, 111, 280, 303};
const Rect kCancelButtonFrame{265, 39, 29, 15};
const Rect kSkipLabelFrame{185, 36, 75, 21};
const Rect kTitleLabelFrame{20, 74, 280, 15};

}  // namespace

MMKBViewAdController::MMKBViewAdController() = default;

MMKBViewAdController::MMKBViewAdController(
    const std::optional<platform::Dictionary>& resourceDict) {
  loadResourcesFromDict(resourceDict);
}

MMKBViewAdController::~MMKBViewAdController() = default;

void MMKBViewAdController::loadResourcesFromDict(
    const std::optional<platform::Dictionary>& dictionary) {
  // The base reading runs first; the "otherResources" entry is then used only when it is itself a
  // dictionary.
  MMAnimatedAdViewController::loadResourcesFromDict(dictionary);
  if (!dictionary) return;
  if (const auto it = dictionary->find("otherResources"); it != dictionary->end()) {
    if (const platform::Dictionary* other = it->second.asDictionary()) readOtherResources(*other);
  }
}

void MMKBViewAdController::readOtherResources(const platform::Dictionary& otherResources) {
  const auto entry = [&otherResources](std::string_view key) -> const platform::Value* {
    const auto it = otherResources.find(key);
    return it == otherResources.end() ? nullptr : &it->second;
  };
  // A missing or non-array "images" keeps the current pictures; an array replaces them, even when
  // none of its entries decode.
  if (const platform::Value* list = entry("images"); list && list->asArray()) {
    std::vector<std::shared_ptr<const platform::Image>> images;
    for (const platform::Value& item : *list->asArray()) {
      const platform::Data* bytes = item.asData();
      // Entries that are not data, or data that does not decode, are logged and dropped: a string
      // entry and one PNG give one picture.
      auto image = bytes ? platform::Image::imageWithData(*bytes) : nullptr;
      if (image) images.push_back(std::move(image));
      else MedioraAnalyticsManager::logInternal("Slideshow picture that is no image skipped");
    }
    images_ = std::move(images);
  }
  // The title and the time-out keep their previous values when absent or of another type.
  if (const platform::Value* title = entry("titleString"); title && title->isString())
    titleString_ = title->stringValue();
  if (const platform::Value* timeout = entry("timeoutInterval"); timeout && timeout->isNumber())
    timeoutInterval_ = timeout->doubleValue();
}

void MMKBViewAdController::loadAdViewController() {
  // A slideshow from the cache comes without a resource dictionary: its pictures are in
  // the ad itself.
  if (images_.empty() && ad() && ad()->otherResources) readOtherResources(*ad()->otherResources);
  MMAnimatedAdViewController::loadAdViewController();
}

void MMKBViewAdController::loadView() {
  auto view = std::make_unique<platform::View>(
      platform::Application::sharedApplication().applicationFrame());
  view->setBackgroundColor(platform::Color::fromWhite(0.35f));

  auto slideshow = std::make_unique<MMKBView>(kSlideshowFrame);
  slideshow->setBackgroundColor(platform::Color::clearColor());
  // addSubview hands back a raw pointer; the controller's view owns the slideshow and each part
  // added below.
  kbView_ = view->addSubview(std::move(slideshow));

  auto cancel = std::make_unique<platform::Button>(kCancelButtonFrame,
                                                   platform::Button::Type::RoundedRect);
  // The button belongs to this controller's view, which dies with the controller.
  cancel->addTarget([this](platform::Control&) { returnToApp(); },
                    platform::kControlEventTouchUpInside);
  cancelButton_ = view->addSubview(std::move(cancel));

  auto skip = std::make_unique<platform::Label>(kSkipLabelFrame);
  skip->setText("Skip this ad");
  skip->setFont(platform::Font::systemFont(14));
  skip->setBackgroundColor(platform::Color::clearColor());
  skipLabel_ = view->addSubview(std::move(skip));

  auto title = std::make_unique<platform::Label>(kTitleLabelFrame);
  title->setFont(platform::Font::systemFont(18));
  title->setBackgroundColor(platform::Color::clearColor());
  titleLabel_ = view->addSubview(std::move(title));

  setView(std::move(view));
}

void MMKBViewAdController::viewDidLoad() {
  MMAnimatedAdViewController::viewDidLoad();
  // Both frames are registered against this controller, so touches in the slideshow or the title
  // are reported to it.
  MMTouchTracking::tellObject(*this, kbView_->frame(), *view());
  MMTouchTracking::tellObject(*this, titleLabel_->frame(), *view());
}

void MMKBViewAdController::viewWillAppear(bool animated) {
  MMAnimatedAdViewController::viewWillAppear(animated);
  showResources();
}

void MMKBViewAdController::refresh() { showResources(); }

void MMKBViewAdController::showResources() {
  (void)view();
  // Each call disables the button and replaces enableTimer_; destroying the old timer drops its
  // pending enabling, so the 3-second wait starts over.
  cancelButton_->setEnabled(false);
  titleLabel_->setText(titleString_);
  kbView_->setImages(images_);
  // The timer is a member: it dies with this controller.
  enableTimer_ = platform::Timer::scheduled(platform::durationFromSeconds(kCancelDelay),
                                            platform::Timer::Repeats::No,
                                            [this] { cancelButton_->setEnabled(true); });
}

void MMKBViewAdController::returnToApp() {
  // The pending enabling is dropped first, so the button is not turned back on once the ad is
  // gone.
  cancelPendingEnable();
  unloadAdViewController();
}

void MMKBViewAdController::performTouchAction() {
  cancelPendingEnable();
  // The slideshow stops before the base click-through, so AdVCAnimationDidEnd is posted ahead of
  // the click notification.
  stopAnimation();
  MMAnimatedAdViewController::performTouchAction();
}

void MMKBViewAdController::timerStop() {
  // The time-out notification goes out before the unload, which posts MMADDidUnload after it.
  post(AdVCDidTimeout);
  unloadAdViewController();
}

void MMKBViewAdController::animationWillRun() {
  (void)view();
  // Nothing shows this controller's view with an appearance call: a slideshow that has
  // not had its pictures yet gets them now (and holds the skip button back as then).
  if (kbView_->imgViews().empty()) showResources();
  kbView_->startAnimation();
}

void MMKBViewAdController::animationWillHalt() {
  // kbView_ is null when the view never loaded.
  if (kbView_) kbView_->stopAnimation();
}

}  // namespace ads::mediora
