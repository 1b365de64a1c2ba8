// MMKBViewAdController: a Mediora slideshow ad. A portrait screen over the app shows a
// title, a slideshow of the ad's pictures (MMKBView) and a "Skip this ad" button that
// becomes usable kCancelDelay seconds after the ad appears. Touching the slideshow or
// the title clicks through; skipping unloads the ad.
//
// The pictures, the title and the time-out come from the "otherResources" of the ad's
// resource dictionary ("images": PNG or JPEG data, "titleString", "timeoutInterval");
// an ad given without a dictionary (from the cache) uses its own "otherResources".
//
// Ownership: owned by the ad view like every ad controller; the view owns the slideshow
// and its labels. The pending enabling of the button is a timer the controller owns.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/mediora/mm_animated_ad_view_controller.h"
#include "ads/mediora/mm_kb_view.h"
#include "platform/base/run_loop.h"
#include "platform/ui/button.h"
#include "platform/ui/image.h"
#include "platform/ui/label.h"

namespace ads::mediora {

class MMKBViewAdController : public MMAnimatedAdViewController {
 public:
  static constexpr double kCancelDelay = 3.0;

  // init: initWithResourceDict: without a dictionary.
  MMKBViewAdController();
  explicit MMKBViewAdController(const std::optional<platform::Dictionary>& resourceDict);
  ~MMKBViewAdController() override;
  std::string_view className() const override { return "MMKBViewAdController"; }

  // The base class's reading, then the "otherResources" entries.
  void loadResourcesFromDict(const std::optional<platform::Dictionary>& dictionary) override;
  // Takes the ad's own "otherResources" when no dictionary gave pictures, then loads.
  void loadAdViewController() override;

  void loadView() override;
  // Registers the slideshow's and the title's frames for touch reports.
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  // Shows the title and the pictures again, the button held back for kCancelDelay.
  void refresh();
  // Stops the slideshow, then clicks through.
  void performTouchAction() override;
  // "Skip this ad".
  void returnToApp();
  // The ad ran out of time: "MMADDidTimeout", then it unloads.
  void timerStop();
  bool shouldAutorotateToInterfaceOrientation(int orientation) override {
    (void)orientation;
    return false;
  }

  const std::vector<std::shared_ptr<const platform::Image>>& images() const { return images_; }
  void setImages(std::vector<std::shared_ptr<const platform::Image>> images) {
    images_ = std::move(images);
  }
  const std::string& titleString() const { return titleString_; }
  void setTitleString(std::string title) { titleString_ = std::move(title); }
  double timeoutInterval() const { return timeoutInterval_; }
  void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }
  int viewTransition() const { return viewTransition_; }
  void setViewTransition(int transition) { viewTransition_ = transition; }

  // The parts of the view (null before it loads).
  MMKBView* kbView() const { return kbView_; }
  platform::Button* cancelButton() const { return cancelButton_; }
  platform::Label* skipLabel() const { return skipLabel_; }
  platform::Label* titleLabel() const { return titleLabel_; }

 protected:
  void animationWillRun() override;
  void animationWillHalt() override;

 private:
  void readOtherResources(const platform::Dictionary& otherResources);
  void showResources();
  void cancelPendingEnable() { enableTimer_.reset(); }

  std::vector<std::shared_ptr<const platform::Image>> images_;
  std::string titleString_;
  double timeoutInterval_ = 0;
  int viewTransition_ = 0;
  MMKBView* kbView_ = nullptr;
  platform::Label* skipLabel_ = nullptr;
  platform::Label* titleLabel_ = nullptr;
  platform::Button* cancelButton_ = nullptr;
  std::unique_ptr<platform::Timer> enableTimer_;
};

}  // namespace ads::mediora
