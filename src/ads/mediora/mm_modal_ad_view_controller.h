// MMModalAdViewController: the expanded form of an HTML ad. The ad's controller makes it
// when the ad expands (the page asked through the bridge, or the app through the ad view):
// a screen-sized view over the app's first window holding a web view with the ad's
// expanded page, and a "Done" bar when the ad shows a close button. It becomes the
// bridge's delegate while it is up and gives the bridge back its former delegate when it
// closes.
//
// Expanding: the page loads hidden; once loaded, the view slides up ("expand", 0.5 s) and
// the ad view hears willExpand/didExpand; from then on the page hears the device's
// orientation. Collapsing (Done, or the page's dismissAd): the view slides down
// ("collapse", 0.5 s; at once when the ad view has no delegate) and the ad view hears
// willCollapse/didCollapse; the ad's controller then watches its visibility again.
//
// Interaction is blocked while the view moves: each block is a token that ends when the
// move ends, or when the expansion is abandoned. An expanded page that fails to load, or
// has not loaded within kExpandedPageTimeout, is abandoned: the view goes without ever
// having shown, and nothing was expanded.
//
// Ownership: the ad's controller keeps it (modalAdVC) while it is up; it also keeps
// itself, from loadView until the end of its collapse, so that the collapse finishes when
// the ad's controller has already let it go. The ad's controller is not owned: it is held
// weakly, and a controller that goes first takes the expanded view with it (abandon).
// Thread safety: main thread only.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ads/mediora/mm_js_bridge.h"
#include "ads/mediora/mm_js_bridge_controller.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/web_view.h"

namespace ads::mediora {

class MedioraAdView;
class MedioraAdViewController;
class MedioraEvent;
struct MMCachedAd;

class MMModalAdViewController : public platform::ViewController,
                                public platform::WebViewDelegate,
                                public MMJSBridgeDelegate,
                                public MMJSBridgeController,
                                public std::enable_shared_from_this<MMModalAdViewController> {
 public:
  // How long the expanded page may take to load before the expansion is given up.
  static constexpr std::chrono::seconds kExpandedPageTimeout{10};
  static constexpr double kMoveSeconds = 0.5;

  // initWithNibName:bundle: without a nib: remembers the bridge's delegate.
  MMModalAdViewController();
  ~MMModalAdViewController() override;
  std::string_view className() const override { return "MMModalAdViewController"; }

  MedioraAdViewController* adVC() const;
  void setAdVC(MedioraAdViewController* adVC);
  // The block of interaction that lasts until the view has expanded.
  void holdUntilExpanded(platform::InteractionBlock block) { block_ = std::move(block); }
  platform::WebView* webView() const { return webView_; }
  platform::NavigationBar* navigationBar() const { return navigationBar_; }
  bool isExpanded() const { return state_ == State::Expanded; }

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void displayAd();
  void addNavigationBar();
  // The collapse (Done, the page's dismissAd, or the ad's controller).
  void dismissAd();
  void doneButtonAction() { dismissAd(); }
  void showClickThroughInMiniBrowser(const std::string& url);
  // The in-ad browser over the expanded ad pauses the ad's view time.
  void willDisplayEmbeddedBrowser();
  void willDismissEmbeddedBrowser();
  void orientationDidChange();
  // Takes the view away at once, whatever state it is in (the ad's controller is going,
  // or the page never came).
  void abandon();

  // The web view's navigations and loads.
  bool shouldStartLoadWithRequest(platform::WebView& webView, const platform::URLRequest& request,
                                  platform::WebViewNavigationType navigationType) override;
  bool shouldStartLoadFromSource(platform::WebView& webView, const platform::URLRequest& request,
                                 platform::WebViewNavigationType navigationType,
                                 const platform::WebViewNavigationSource& source) override;
  void webViewDidStartLoad(platform::WebView& webView) override;
  void webViewDidFinishLoad(platform::WebView& webView) override;
  void didFailLoadWithError(platform::WebView& webView, const platform::Error& error) override;

  // The page asks to be dismissed.
  void bridgeDismissAd() override { dismissAd(); }
  MedioraEvent* bridgeEvent() override;
  MedioraAdViewController* bridgeAdViewController() override { return adVC(); }

 private:
  enum class State { Created, Loading, Expanding, Expanded, Collapsing, Gone };

  MedioraAdView* adView() const;
  const MMCachedAd* ad() const;
  void expandAnimationDidStop();
  void collapseDidEnd();
  // What every end shares: the view off screen, the bridge's delegate back, the ad's
  // controller watching again, and this controller let go.
  void finish();

  MedioraAdViewController* adVC_ = nullptr;
  platform::WeakHandle adVCAlive_;
  MMJSBridgeDelegateRef oldBridgeDelegate_;
  platform::WebView* webView_ = nullptr;
  platform::NavigationBar* navigationBar_ = nullptr;
  bool appStatusBarWasHidden_ = false;
  State state_ = State::Created;
  platform::InteractionBlock block_;
  std::unique_ptr<platform::Timer> loadTimeout_;
  platform::NotificationCenter::Observation orientationObservation_;
  bool generatingOrientation_ = false;
  // Held from loadView until the collapse ends.
  std::shared_ptr<MMModalAdViewController> self_;
  platform::WeakFactory weak_;
};

}  // namespace ads::mediora
