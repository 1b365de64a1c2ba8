// TallyAdView: a 320 x 48 banner that shows one ad of a hook in the hook's theme, refreshes
// itself while it is on screen, and records what happens to each ad it shows as an
// impression of the current session. A tap opens the ad's canvas (TallyAdCanvasViewController)
// or, after the user agrees, the App Store page of the advertised app.
// TallyAdCanvasView: the same banner inside the canvas's drawer.
//
// A banner is hidden until it has both an ad and a hook. With both, it shows them and,
// when auto-refresh is on, takes the next ad of its hook after the banner refresh interval
// while it is on screen; off screen the refresh pauses. On each heartbeat a banner
// without an ad tries again.
//
// Parents: a banner belongs to a parent screen or view, whose description names it for
// the assignment rules (one ad id at a time per parent). The parent controller is not
// kept alive by the banner; the parent view neither (a banner attached to it is not owned
// by it either: the facade's assignment table owns banners it hands out).
//
// Thread safety: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ads/tally/tally_ad.h"
#include "ads/tally/tally_ad_impression.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/touch.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace ads::tally {

class TallyAdDelegate;

inline constexpr std::string_view kDeviceOrientationDidChangeNotification =
    "UIDeviceOrientationDidChangeNotification";
inline constexpr std::string_view kTallyAppStoreAlertMessage =
    "You will now be taken to the App Store. There is no obligation to purchase.";

// A banner's parent: a screen (a navigation controller stands for its visible screen) or a
// view.
using TallyAdParent = std::variant<std::shared_ptr<platform::ViewController>, platform::View*>;

class TallyAdView : public platform::View, public platform::AlertViewDelegate {
 public:
  static constexpr float kBannerWidth = 320;
  static constexpr float kBannerHeight = 48;

  // initWithAd:hook:xLoc:yLoc:parent:attachToView:orientation:canvasOrientation:autoRefresh:
  TallyAdView(std::optional<TallyAd> ad, std::string hook, int xLoc, int yLoc,
              const TallyAdParent& parent, bool attachToView, std::string orientation,
              std::string canvasOrientation, bool autoRefresh);
  ~TallyAdView() override;
  std::string_view className() const override { return "TallyAdView"; }

  // Shows `ad` of `hook` (either may be missing: the banner then stays hidden).
  void updateWithAd(std::optional<TallyAd> ad, std::optional<TallyAdHook> hook);
  // Gives the current ad back and takes the hook's next one.
  void refreshWithAd();
  void handleHeartBeat();
  // Marks the ad seen when the banner is on screen, and pauses or resumes the refresh.
  void checkBannerLocation();
  // Whether the banner counts as on screen: in the key window, not hidden, and the centre
  // of its visible part inside the window.
  bool isOnScreen() const;
  virtual void updateToOrientation();
  void createViewElements();
  // A finished touch with `tapCount` taps: at least one opens the canvas or asks about the
  // App Store.
  void touchesEnded(int tapCount);
  // A finger lifted from the banner (or from one of its elements, which pass it on).
  void touchesEnded(const std::vector<platform::Touch>& touches,
                    const platform::TouchEvent& event) override;
  void clickedButtonAtIndex(platform::AlertView& alertView, int buttonIndex) override;

  platform::Rect portraitFrame() const;
  platform::Rect portraitIconFrame() const;
  platform::Rect portraitAppNameFrame() const;
  platform::Rect portraitSellMessageFrame() const;
  platform::Rect portraitAdvertiserFrame() const;
  platform::Rect landscapeFrame() const;
  platform::Rect landscapeIconFrame() const;
  platform::Rect landscapeAppNameFrame() const;
  platform::Rect landscapeSellMessageFrame() const;
  platform::Rect landscapeAdvertiserFrame() const;

  // The canvas page (portrait or landscape) or the App Store redirect page for the ad,
  // with its query: application key, canvas id, ad id, phone id, session start,
  // impression time, hook, ad cookie and now.
  static std::string webUrlForCanvas(bool canvas, std::string_view hook, const TallyAd& ad,
                                     const TallyAdImpression& adImpression,
                                     std::string_view canvasOrientation);

  // The parent name of a view or screen (its description).
  static std::string descriptionOf(const platform::View& view);
  static std::string descriptionOf(const platform::ViewController& controller);

  // ---- accessors ----
  const std::string& hook() const { return hook_; }
  const std::optional<TallyAd>& ad() const { return ad_; }
  const std::optional<TallyAdHook>& adHook() const { return adHook_; }
  const std::optional<TallyAdTheme>& theme() const { return theme_; }
  const std::shared_ptr<TallyAdImpression>& adImpression() const { return adImpression_; }
  std::shared_ptr<platform::ViewController> parentViewController() const {
    return parentViewController_.lock();
  }
  platform::View* parentView() const;
  const std::string& parentName() const { return parentName_; }
  const std::string& orientation() const { return orientation_; }
  void setOrientation(std::string orientation) { orientation_ = std::move(orientation); }
  const std::string& canvasOrientation() const { return canvasOrientation_; }
  bool autoRefresh() const { return autoRefresh_; }
  bool refreshTimerPaused() const { return refreshTimerPaused_; }
  // Whether a refresh is scheduled.
  bool refreshScheduled() const { return refreshTimer_ != nullptr; }
  // Null once the delegate is gone.
  TallyAdDelegate* adDelegate() const;
  void setAdDelegate(TallyAdDelegate* delegate);
  const std::string& webUrl() const { return webUrl_; }
  platform::ImageView* icon() const { return icon_; }
  platform::ImageView* portraitBackground() const { return portraitBackground_; }
  platform::ImageView* landscapeBackground() const { return landscapeBackground_; }
  platform::Label* sellMessageLabel() const { return sellMessageLabel_; }
  platform::Label* appNameLabel() const { return appNameLabel_; }
  platform::Label* advertiserLabel() const { return advertiserLabel_; }

 protected:
  // Lays the banner and its elements out for landscape or portrait.
  void layOut(bool landscape);

 private:
  void scheduleRefresh();
  void cancelRefresh();
  void removeViewElements();
  void openAppStore();

  platform::ImageView* landscapeBackground_ = nullptr;
  platform::ImageView* portraitBackground_ = nullptr;
  platform::ImageView* icon_ = nullptr;
  platform::Label* sellMessageLabel_ = nullptr;
  platform::Label* appNameLabel_ = nullptr;
  platform::Label* advertiserLabel_ = nullptr;
  std::string hook_;
  std::optional<TallyAd> ad_;
  std::weak_ptr<platform::ViewController> parentViewController_;
  platform::View* parentView_ = nullptr;
  platform::WeakHandle parentViewHandle_;
  std::shared_ptr<TallyAdImpression> adImpression_;
  std::string orientation_;
  std::string canvasOrientation_;
  std::string parentName_;
  bool autoRefresh_ = false;
  bool refreshTimerPaused_ = false;
  std::optional<TallyAdHook> adHook_;
  TallyAdDelegate* adDelegate_ = nullptr;
  platform::WeakHandle adDelegateLifetime_;
  std::string webUrl_;
  std::optional<TallyAdTheme> theme_;
  std::unique_ptr<platform::Timer> refreshTimer_;
  std::shared_ptr<platform::AlertView> appStoreAlert_;
  platform::NotificationCenter::Observation orientationObservation_;
  platform::NotificationCenter::Observation heartBeatObservation_;
  // The banner asked the application for orientation notifications (and gives the request
  // back when it goes).
  bool generatesOrientationNotifications_ = false;
};

// A banner in the canvas's drawer: it keeps the portrait layout made at creation and
// re-lays itself out only for landscape.
class TallyAdCanvasView : public TallyAdView {
 public:
  using TallyAdView::TallyAdView;
  std::string_view className() const override { return "TallyAdCanvasView"; }
  void updateToOrientation() override;
};

}  // namespace ads::tally
