/*
 * Runs the host's launch first, then detaches its screen and hides the window; only gap and file
 * navigations reach the host's check.
 */
#include "webapp/quarendale_web_app_delegate.h"

#include "webapp/web_app_view_controller.h"

namespace webapp {

void QuarendaleWebAppDelegate::applicationDidFinishLaunching(platform::Application& application) {
  WebAppDelegate::applicationDidFinishLaunching(application);
  (void)viewController()->view()->removeFromSuperview();
  window().setHidden(true);
}

bool QuarendaleWebAppDelegate::shouldStartLoadFromSource(
    platform::WebView& webView, const platform::URLRequest& request,
    platform::WebViewNavigationType navigationType,
    const platform::WebViewNavigationSource& source) {
  const std::string scheme = schemeOf(request.url());
  // Any other scheme loads in the web view without the host's check.
  if (scheme != "gap" && scheme != "file") return true;
  return WebAppDelegate::shouldStartLoadFromSource(webView, request, navigationType, source);
}

}  // namespace webapp
