// webapp::QuarendaleWebAppDelegate: the web-app host as an "html" module's tab uses it.
//
// Start-up is the host's, after which the screen leaves the host's window (which is
// hidden) so that a tab can show it. Pages may go to outside web pages inside the tab's
// web view; "gap" and file URLs are handled as by the host.
//
// Ownership and threads: as WebAppDelegate.
#pragma once

#include "webapp/web_app_delegate.h"

namespace webapp {

class QuarendaleWebAppDelegate : public WebAppDelegate {
 public:
  using WebAppDelegate::WebAppDelegate;

  void applicationDidFinishLaunching(platform::Application& application) override;
  bool shouldStartLoadFromSource(platform::WebView& webView, const platform::URLRequest& request,
                                 platform::WebViewNavigationType navigationType,
                                 const platform::WebViewNavigationSource& source) override;
};

}  // namespace webapp
