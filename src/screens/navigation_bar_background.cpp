/*
 * Puts a tagged image view behind a navigation bar's own subviews and finds it again by that tag
 * to move or remove it. subviewWithTag searches only the bar's direct subviews, and each helper
 * does nothing when no subview has the tag. applyConfiguredHeader reads the app's plist, tints the
 * bar and, when a header image is configured, calls setBackgroundImage and then resetBackground.
 */
#include "screens/navigation_bar_background.h"

#include "core/global_variables.h"
#include "platform/ui/image_view.h"
#include "screens/configured_color.h"

namespace screens {

namespace {

// Only the bar's own subviews count: a view deeper down that happens to share the tag is
// not the background.
platform::View* subviewWithTag(platform::NavigationBar& bar, int tag) {
  for (platform::View* view : bar.subviews()) {
    if (view->tag() == tag) return view;
  }
  return nullptr;
}

}  // namespace

void setBackgroundImage(platform::NavigationBar& bar, std::shared_ptr<const platform::Image> image,
                        int tag) {
  if (!image || subviewWithTag(bar, kNavigationBarBackgroundTag)) return;
  auto view = std::make_unique<platform::ImageView>(std::move(image));
  // The width is fixed at 320 and only the height follows the bar, both now and through the
  // autoresizing mask.
  view->setFrame(platform::Rect(0, 0, 320, bar.frame().height()));
  view->setTag(tag);
  view->setAutoresizingMask(platform::kAutoresizingFlexibleHeight);
  bar.setTranslucent(false);
  // addSubview puts the new view in front, so it must be sent to the back or it would cover the
  // bar's own contents.
  platform::ImageView* added = bar.addSubview(std::move(view));
  bar.sendSubviewToBack(*added);
}

void resetBackground(platform::NavigationBar& bar, int tag) {
  if (platform::View* view = subviewWithTag(bar, tag)) bar.sendSubviewToBack(*view);
}

void removeBackgroundWithTag(platform::NavigationBar& bar, int tag) {
  if (platform::View* view = subviewWithTag(bar, tag)) view->removeFromSuperview();
}

void applyConfiguredHeader(platform::NavigationController& navigationController,
                           const std::shared_ptr<const platform::Image>& headerImage) {
  const platform::Value plist = core::GlobalVariables::getPlist();
  const platform::Value& configuration = plist["configuration"];
  // Without a configuration dictionary the bar keeps its tint and title.
  if (!configuration.isDictionary()) return;
  platform::NavigationBar& bar = navigationController.navigationBar();
  bar.setTintColor(configuredColor(configuration, "header_bg_"));
  if (configuration.contains("header_image")) {
    setBackgroundImage(bar, headerImage, kNavigationBarBackgroundTag);
    // Sent to the back again even when setBackgroundImage added nothing, because an image added
    // earlier may have been covered since.
    resetBackground(bar, kNavigationBarBackgroundTag);
    navigationController.setTitle("");
  }
}

}  // namespace screens
