// MMHTMLAdViewController: shows an HTML ad in a web view, which is the controller's view.
// An ad bundle's main page is read from the ad's folder, its "$$_X_$$" macros filled by
// the ad view, and loaded with that folder as base; an ad that carries its page in a
// resource dictionary ("htmlString" with images, scripts and other files) has its files
// written into a private folder of its own first, and loads from there. The bridge's
// core script ("mmbridge.js") is written beside each page.
//
// The web view stays transparent until the page has loaded; an interstitial (slot types
// 5 and 6) then fades in, any other ad shows at once, and the ad view's delegate hears
// that the ad rendered. A page that never finishes loading (it waits on an alert, loops
// in a script, or its server stops sending) fails once it has made no progress for
// kAdPageProgressTimeout (or after six times that in all): the failure is logged as any
// other, and the ad stays transparent.
//
// File names from the resource dictionaries stay inside the private folder (a name that
// would leave it is skipped with a log line); the folder is made with mkdtemp (owner
// only) under the app's tmp folder and removed when the controller goes.
//
// Ownership: owned by the ad view like every ad controller; it is the web view's
// delegate and, while its page spoke last, the bridge's (held weakly there).
// Thread safety: main thread only.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ads/mediora/mediora_ad_view_controller.h"
#include "ads/mediora/mm_js_bridge.h"
#include "platform/ui/web_view.h"

namespace ads::mediora {

// How long an ad's page may go without loading progress before its load fails.
inline constexpr std::chrono::seconds kAdPageProgressTimeout{10};

class MMHTMLAdViewController : public MedioraAdViewController,
                               public platform::WebViewDelegate,
                               public MMJSBridgeDelegate,
                               public MMJSBridgeController {
 public:
  MMHTMLAdViewController();
  // initWithResourceDict: the page and files of the dictionary's "htmlResources", else of
  // its "otherResources" when those hold a page ("htmlString"), else of the dictionary
  // itself, written into the private folder at once. The dictionary is not the ad: an ad
  // given later shows its own resources where it has them, and these where it has none.
  explicit MMHTMLAdViewController(const std::optional<platform::Dictionary>& resourceDict);
  ~MMHTMLAdViewController() override;
  std::string_view className() const override { return "MMHTMLAdViewController"; }

  platform::WebView* getWebView() override { return webView_; }
  // The private folder of a resource-dictionary ad; empty until its files are written.
  const std::filesystem::path& resourcesPath() const { return resourcesPath_; }

  void loadView() override;
  // Visibility and touch capture (none without a click-through URL), and the device's
  // turns passed on to the page. The headless web view has no inner scroll view, so
  // there is nothing to scroll back when the keyboard hides or to keep from scrolling
  // to the top.
  void viewDidLoad() override;
  // The device's orientation, sent to the page through the bridge.
  void orientationDidChange();
  void viewWillDisappear(bool animated) override;
  // Whether `point` (the controller's view's coordinates) lies on the ad's page: inside
  // its web view, hidden or not; never before the view is loaded.
  bool pointInside(platform::Point point) const {
    return webView_ && webView_->pointInside(point);
  }
  void loadResourcesFromAd();
  // Takes the page and file lists of a resource dictionary and writes them afresh (nothing
  // for none). The dictionary does not become the ad.
  void loadResourcesFromDict(const std::optional<platform::Dictionary>& dictionary) override;
  bool writeResourceFiles();
  // Writes the bridge's core script into `folder`.
  static bool writeSharedInternalResourceFilesToPath(const std::filesystem::path& folder);
  void deleteResourceFiles();
  void delayedLoadRequest();
  void refresh();

  // The web view's navigations and loads.
  bool shouldStartLoadWithRequest(platform::WebView& webView, const platform::URLRequest& request,
                                  platform::WebViewNavigationType navigationType) override;
  bool shouldStartLoadFromSource(platform::WebView& webView, const platform::URLRequest& request,
                                 platform::WebViewNavigationType navigationType,
                                 const platform::WebViewNavigationSource& source) override;
  void webViewDidStartLoad(platform::WebView& webView) override;
  void webViewDidFinishLoad(platform::WebView& webView) override;
  void didFailLoadWithError(platform::WebView& webView, const platform::Error& error) override;

  // The page asks to be dismissed: an interstitial (slot type 5 or 6, or a tablet-size
  // ad) closes through the ad view, with exit code 3; any other ad closes its expanded
  // page, if one is open.
  void bridgeDismissAd() override;
  // The page asks to expand.
  void bridgeExpandAd() override { expandAd(); }

  // What the bridge needs of the page's controller.
  MedioraEvent* bridgeEvent() override { return mutableEvent(); }
  MedioraAdViewController* bridgeAdViewController() override { return this; }
  std::vector<std::filesystem::path> bridgeAdFolders() const override { return adFolders(); }

 private:
  struct Files {
    std::vector<platform::Value> items;
    std::vector<std::string> names;
  };
  std::vector<std::filesystem::path> adFolders() const;
  // The folder the page's relative names resolve in: the private one, else the ad's.
  std::filesystem::path pageFolder() const;
  void becomeBridgeDelegate();

  platform::WebView* webView_ = nullptr;
  std::filesystem::path resourcesPath_;
  std::optional<std::string> indexPage_;
  std::optional<std::string> htmlString_;
  Files images_, jsFiles_, otherDataFiles_, otherTextFiles_;
  bool lastURLLoadWasMMBridge_ = false;
  platform::NotificationCenter::Observation orientationObservation_;
  platform::WeakFactory weak_;
};

}  // namespace ads::mediora
