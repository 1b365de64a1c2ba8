// MMJSBridge: the one object that sits between every ad web view and the app. The ad
// controllers hand it their pages' navigations and load events: at the start and the end
// of each page load it runs the start-up script ("Device.init(…)") in the page, and it
// decides which navigations the ad's web view may follow.
//
// Routing here: "mmbridge:" commands and "mediora:" links are refused (the page gets no
// answer), as are "file:" pages outside the ad's folders; any other request goes to the
// ad view's delegate (adViewCustomInteractionInterrogator, yes when it does not answer),
// and a refusal is counted on the ad's event as "MMAdClickThru_CustomApp".
//
// The delegate is the controller whose page spoke last; it is held weakly, so a
// controller that has gone is never called.
//
// The core script written next to every ad page as "mmbridge.js" is the user-defaults
// value "MMJSBridgeCoreJS" when set, else a built-in script that defines Device.init.
//
// Thread safety: main thread only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/run_loop.h"
#include "platform/net/url_request.h"
#include "platform/ui/web_view.h"

namespace ads::mediora {

class MedioraAdView;
class MedioraAdViewController;

// What the bridge asks of the controller whose page spoke last (all optional).
class MMJSBridgeDelegate {
 public:
  virtual ~MMJSBridgeDelegate() = default;
  virtual void bridgeExpandAd() {}
  virtual void bridgeDismissAd() {}
};

class MMJSBridge {
 public:
  static MMJSBridge& sharedInstance();
  static constexpr std::string_view jsBridgeURLScheme() { return "mmbridge"; }
  static constexpr std::string_view coreJSFileName() { return "mmbridge.js"; }
  static std::string coreJS();
  static void setCoreJS(const std::string& script);

  // The controller whose page spoke last, or null when it has gone.
  MMJSBridgeDelegate* delegate() const;
  void setDelegate(MMJSBridgeDelegate* delegate, platform::WeakHandle alive);

  // The start-up script, with the device's model, system version and MD5 id as
  // JavaScript string literals.
  static std::string initJS();
  void webViewDidStartLoad(platform::WebView& webView);
  void webViewDidFinishLoad(platform::WebView& webView);

  // Whether the ad's web view may follow `request`. `adFolders` are the folders whose
  // files the ad's pages may show.
  bool shouldStartLoadWithRequest(platform::WebView& webView, const platform::URLRequest& request,
                                  platform::WebViewNavigationType navigationType,
                                  MedioraAdView* adView, MedioraAdViewController* controller,
                                  const std::vector<std::filesystem::path>& adFolders);

 private:
  MMJSBridge() = default;
  MMJSBridgeDelegate* delegate_ = nullptr;
  platform::WeakHandle alive_;
};

}  // namespace ads::mediora
