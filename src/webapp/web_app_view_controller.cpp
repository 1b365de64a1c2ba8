/*
 * Rotation and appearance hooks for the web app's screen. A rotation runs the base class's
 * handling first and then, only when a web view is set, sends the page the angle from
 * orientationAngle formatted with "%f". Appearing hides the navigation bar of an enclosing
 * navigation controller.
 */
#include "webapp/web_app_view_controller.h"

#include <string>

#include "platform/base/string_utils.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/web_view.h"

namespace webapp {

double WebAppViewController::orientationAngle(int orientation) {
  switch (orientation) {
    case kWebAppOrientationPortraitUpsideDown:
      return 180;
    case kWebAppOrientationLandscapeRight:
      return -90;
    case kWebAppOrientationLandscapeLeft:
      return 90;
    // Portrait (1) and any value outside the enum land here.
    default:
      return 0;
  }
}

void WebAppViewController::willRotateToInterfaceOrientation(int orientation, double duration) {
  MasterController::willRotateToInterfaceOrientation(orientation, duration);
  if (!webView_) return;
  webView_->evaluateJavaScript(
      "navigator.orientation.setOrientation(" +
      platform::formatDouble(orientationAngle(orientation), "%f") + ");");
}

void WebAppViewController::viewWillAppear(bool animated) {
  MasterController::viewWillAppear(animated);
  if (platform::NavigationController* navigation = navigationController())
    navigation->setNavigationBarHidden(true);
}

}  // namespace webapp
