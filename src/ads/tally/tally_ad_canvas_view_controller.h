// TallyAdCanvasViewController: the full-screen ad canvas: the ad server's page for one ad
// in a web view, with a drawer of further banners (TallyAdListView) below it.
// TallyAdNavigationDelegate: keeps the canvas's navigation bar items and pops the canvas's
// navigation controller when the bar's back item is used.
//
// The canvas opens either pushed on the banner's navigation controller, or in a window
// of its own above everything (createCanvasWindow), until cancel() closes it. The page
// may go only to http and https addresses; a link to the App Store redirect page is not
// loaded but followed to the store (TallyAdAppStoreConnectionDelegate).
//
// Ownership: a canvas in its own window is kept alive, with its window and navigation
// controller, until it is closed; a pushed canvas lives in its navigation controller's
// stack. The ad delegate is not owned; it is called only while it lives.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ads/tally/tally_ad.h"
#include "ads/tally/tally_ad_impression.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/web_view.h"

namespace ads::tally {

class TallyAdAppStoreConnectionDelegate;
class TallyAdDelegate;
class TallyAdListView;

inline constexpr std::string_view kTallyCanvasHookFormat = "Tally_Canvas_Hook_";
inline constexpr std::string_view kTallyInternetUnavailable = "Internet unavailable";

class TallyAdNavigationDelegate {
 public:
  explicit TallyAdNavigationDelegate(platform::NavigationController* navigationController)
      : navigationController_(navigationController) {}

  // navigationBar:shouldPopItem: drops the last kept item, pops the navigation controller
  // (animated) and allows the pop.
  bool shouldPopItem();

  std::vector<std::unique_ptr<platform::NavigationItem>>& navItems() { return navItems_; }

 private:
  std::vector<std::unique_ptr<platform::NavigationItem>> navItems_;
  platform::NavigationController* navigationController_;  // not owned
};

class TallyAdCanvasViewController final
    : public platform::ViewController,
      public platform::WebViewDelegate,
      public std::enable_shared_from_this<TallyAdCanvasViewController> {
 public:
  static constexpr int kPortraitSlots = 5;
  static constexpr int kLandscapeSlots = 3;
  static constexpr float kSlotHeight = 48;
  static constexpr float kHandleHeight = 29;
  // How far the drawer's top starts above the bottom of the page.
  static constexpr float kDrawerPeek = 40;

  // init, then the address, impression, ad, ad delegate and canvas orientation set.
  TallyAdCanvasViewController(std::string webUrl, std::shared_ptr<TallyAdImpression> adImpression,
                              TallyAd ad, TallyAdDelegate* adDelegate,
                              std::string canvasOrientation);
  ~TallyAdCanvasViewController() override;
  std::string_view className() const override { return "TallyAdCanvasViewController"; }

  // Opens the canvas in a window of its own (see the file comment).
  void createCanvasWindow();
  // Closes the canvas; any App Store redirect it started stops.
  void cancel();
  // Moves `view` below the navigation bar and the status bar.
  void adjustForStatusBar(platform::View& view) const;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void didReceiveMemoryWarning() override;

  bool shouldStartLoadWithRequest(platform::WebView& webView, const platform::URLRequest& request,
                                  platform::WebViewNavigationType navigationType) override;
  void webViewDidFinishLoad(platform::WebView& webView) override;
  void didFailLoadWithError(platform::WebView& webView, const platform::Error& error) override;

  // The navigation controller whose stack shows the canvas (the drawer's banners push
  // their canvases on it).
  void setCanvasNavigationController(std::weak_ptr<platform::NavigationController> nav) {
    canvasNavigationController_ = std::move(nav);
  }

  // ---- accessors ----
  const std::string& webUrl() const { return webUrl_; }
  const std::string& canvasOrientation() const { return canvasOrientation_; }
  const std::shared_ptr<TallyAdImpression>& adImpression() const { return adImpression_; }
  const TallyAd& ad() const { return ad_; }
  platform::ActivityIndicatorView* loadingView() const { return loadingView_; }
  platform::WebView* webView() const { return webView_; }
  TallyAdListView* adListView() const { return adListView_; }
  platform::NavigationBar* navBar() const { return navBar_; }
  platform::View* backView() const { return backView_; }
  bool loaded() const { return loaded_; }
  bool hidden() const { return hidden_; }
  std::shared_ptr<TallyAdAppStoreConnectionDelegate> appStoreConnection() const {
    return appStoreConnection_.lock();
  }
  // The canvas's own window while it is open in one.
  platform::Window* canvasWindow() const;
  // The bar's item keeper of the canvas window this canvas shows in (its own, or that of
  // the canvas its navigation stack began with); null elsewhere.
  TallyAdNavigationDelegate* navigationDelegate() const;

  // Canvases open in windows of their own.
  static std::size_t openCanvasWindowCount();
  // Tests: closes every canvas window at once.
  static void resetForTesting();

 private:
  struct Presentation;
  // The canvases open in windows of their own. Main thread only.
  static std::vector<std::unique_ptr<Presentation>>& presentations();

  // The ad delegate while it lives.
  TallyAdDelegate* adDelegate() const;
  bool isLandscape() const;
  void buildDrawer();
  void showLoadFailure();

  std::string webUrl_;
  std::string canvasOrientation_;
  std::shared_ptr<TallyAdImpression> adImpression_;
  platform::ActivityIndicatorView* loadingView_ = nullptr;
  platform::WebView* webView_ = nullptr;
  TallyAdListView* adListView_ = nullptr;
  bool loaded_ = false;
  bool drawerBuilt_ = false;
  TallyAd ad_;
  std::weak_ptr<TallyAdAppStoreConnectionDelegate> appStoreConnection_;
  platform::NavigationBar* navBar_ = nullptr;
  TallyAdDelegate* adDelegate_ = nullptr;
  platform::WeakHandle adDelegateLifetime_;
  bool hidden_ = false;
  platform::View* backView_ = nullptr;
  std::weak_ptr<platform::NavigationController> canvasNavigationController_;
  Presentation* presentation_ = nullptr;  // owned by the list of open canvas windows
  bool firstDisplay_ = true;
};

}  // namespace ads::tally
