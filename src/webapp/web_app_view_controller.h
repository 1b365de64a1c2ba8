// webapp::WebAppViewController: the screen that holds a web app's web view; an "html"
// module's tab shows it as its root screen.
//
// It turns with the device to every orientation (the supported list from Info.plist is
// kept for whoever asks, not consulted) and tells the page of each rotation by calling
// navigator.orientation.setOrientation with the new orientation's angle. It hides the
// navigation bar of its tab: the web app draws its own.
//
// Ownership: the web view belongs to the host (WebAppDelegate), which outlives this
// screen's use of it; the screen keeps a plain pointer.
// Thread safety: main thread only.
#pragma once

#include <string_view>
#include <vector>

#include "screens/master_controller.h"

namespace platform {
class WebView;
}

namespace webapp {

// Interface orientations as Info.plist's names number them.
enum WebAppOrientation : int {
  kWebAppOrientationPortrait = 1,
  kWebAppOrientationPortraitUpsideDown = 2,
  kWebAppOrientationLandscapeRight = 3,
  kWebAppOrientationLandscapeLeft = 4,
};

class WebAppViewController : public screens::MasterController {
 public:
  std::string_view className() const override { return "WebAppViewController"; }

  platform::WebView* webView() const { return webView_; }
  void setWebView(platform::WebView* webView) { webView_ = webView; }
  const std::vector<int>& supportedOrientations() const { return supportedOrientations_; }
  void setSupportedOrientations(std::vector<int> orientations) {
    supportedOrientations_ = std::move(orientations);
  }

  bool shouldAutorotateToInterfaceOrientation(int orientation) override {
    (void)orientation;
    return true;
  }
  void willRotateToInterfaceOrientation(int orientation, double duration) override;
  void viewWillAppear(bool animated) override;

  // The angle the page hears for `orientation`: upside down 180, landscape right -90,
  // landscape left 90, anything else 0.
  static double orientationAngle(int orientation);

 private:
  platform::WebView* webView_ = nullptr;
  std::vector<int> supportedOrientations_;
};

}  // namespace webapp
