#include "screens/custom_ad_view.h"

#include "platform/base/log.h"
#include "platform/net/url.h"
#include "platform/net/url_connection.h"
#include "platform/ui/application.h"
#include "screens/custom_ad_network.h"
#include "screens/webpage_view_controller.h"

namespace screens {

namespace {

std::string_view withoutFragment(std::string_view url) {
  return url.substr(0, url.find('#'));
}

}  // namespace

CustomAdView::CustomAdView(platform::Rect frame, CustomAdSlotNetwork* proxyDelegate)
    : WebView(frame), proxyDelegate_(proxyDelegate) {
  setUserInteractionEnabled(true);
  setDelegate(this);
  setProgressTimeout(kCustomAdProgressTimeout);
  // A page cut short is not the ad; its dialogs come only while it can be seen.
  setFailsCutDocuments(true);
  setDialogsOnlyWhileVisible(true);
}

CustomAdView::~CustomAdView() {
  // The web view's own tear-down must not call back into the part of us already gone.
  setDelegate(nullptr);
}

void CustomAdView::loadPage(const std::string& pageURL) {
  pageURL_ = pageURL;
  loadRequest(platform::URLRequest(pageURL));
}

bool CustomAdView::shouldStartLoadWithRequest(platform::WebView& webView,
                                              const platform::URLRequest& request,
                                              platform::WebViewNavigationType navigationType) {
  const std::optional<platform::URL> url = platform::URL::parse(request.url());
  const bool web = url && url->isHttp();
  if (navigationType == platform::WebViewNavigationType::LinkClicked ||
      navigationType == platform::WebViewNavigationType::FormSubmitted) {
    // The engine calls a page's own click() or submit a followed link: only a person's
    // tap puts the browser over the app, once a tap.
    if (!takeUserGesture()) {
      if (ignoredOnce_.firstTime(webView))
        platform::log("CustomAdView: ignoring " + platform::logExcerpt(request.url()) +
                      " without a user action.");
      return false;
    }
    // The banner stays as it is; what the person asked for opens over the screen.
    if (web) {
      popOut(request.url());
    } else {
      platform::log("CustomAdView: not opening " + (url ? url->scheme() : std::string("a")) +
                    " link from the ad");
    }
    return false;
  }
  if (web || (url && url->scheme() == "about") ||
      (!pageURL_.empty() && withoutFragment(request.url()) == withoutFragment(pageURL_))) {
    return true;
  }
  // Once a page and scheme: a page that keeps trying does not fill the log.
  const std::string scheme = url ? url->scheme() : std::string("a");
  if (refusedOnce_.firstTime(webView, scheme))
    platform::log("CustomAdView: not loading " + scheme + " page in the ad");
  return false;
}

void CustomAdView::webViewDidFinishLoad(platform::WebView& /*webView*/) {
  if (proxyDelegate_) proxyDelegate_->customAdReceivedCallback();
}

void CustomAdView::didFailLoadWithError(platform::WebView& /*webView*/,
                                        const platform::Error& error) {
  // A page replaced or stopped on purpose is no failure of the ad.
  if (error.domain == platform::kURLErrorDomain && error.code == platform::kURLErrorCancelled)
    return;
  // A failed ad's page is stopped: nothing of it runs, or raises a dialog, any more.
  endPage();
  if (proxyDelegate_) proxyDelegate_->customAdFailedCallback(error);
}

void CustomAdView::popOut(const std::string& url) {
  platform::Window* window = platform::Application::sharedApplication().keyWindow();
  if (!window) {
    platform::log("CustomAdView: no window to open the ad's link over");
    return;
  }
  (void)WebSliderViewController::popOut(platform::URLRequest(url), window->contentView());
}

}  // namespace screens
