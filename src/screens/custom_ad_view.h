// CustomAdView: the app's own HTML ad, a page from the app bundle shown in the ad slot's
// banner area.
//
// The view is its own web-view delegate. When a page has finished loading it tells its
// proxy delegate (the slot's custom ad), which reports the ad to the slot. A link the
// person follows or a form they send is not loaded in the banner: a fresh request for its
// URL opens in the pop-out browser over the key window's content. Only a person's gesture does so
// (the web view's navigationIsUserGesture): a link or form the page's script follows by
// itself (a script's click() or submit, a timer, its answer to the app's script) opens
// nothing and is logged, once a page. Every other navigation (the first load, a reload,
// back and forward, a script's change of location) loads in place.
// What is refused is logged once a page (and scheme): a page that keeps trying does not
// fill the log.
//
// What the page may reach: the pop-out takes http and https URLs only; links and forms
// to anything else (file:, data:, private schemes) are dropped with a log line. In place,
// besides http and https, only the banner's own page file and about: frames load; the
// page cannot walk the banner over to another local file.
//
// A page that makes no progress for kCustomAdProgressTimeout (an alert nobody answers, a
// script that never arrives or never yields) fails as any other load does, once, and its
// dialog goes with it.
//
// Ownership: the proxy delegate is not owned; it clears itself before it goes. The view
// is owned by the scroll view the slot puts it in.
// Thread safety: main thread only.
#pragma once

#include <chrono>
#include <string>

#include "platform/ui/web_view.h"

namespace screens {

// As long as the ad networks' pages may go without progress.
inline constexpr std::chrono::seconds kCustomAdProgressTimeout{10};

class CustomAdSlotNetwork;

class CustomAdView : public platform::WebView, public platform::WebViewDelegate {
 public:
  // initWithFrame:id:
  CustomAdView(platform::Rect frame, CustomAdSlotNetwork* proxyDelegate);
  ~CustomAdView() override;
  std::string_view className() const override { return "CustomAdView"; }

  CustomAdSlotNetwork* proxyDelegate() const { return proxyDelegate_; }
  void setProxyDelegate(CustomAdSlotNetwork* proxyDelegate) { proxyDelegate_ = proxyDelegate; }

  // Loads the banner's page, the file URL `pageURL`; that page may load again in place.
  void loadPage(const std::string& pageURL);
  const std::string& pageURL() const { return pageURL_; }

  bool shouldStartLoadWithRequest(platform::WebView& webView, const platform::URLRequest& request,
                                  platform::WebViewNavigationType navigationType) override;
  void webViewDidFinishLoad(platform::WebView& webView) override;
  // Tells the slot that its page did not load (not for a load stopped or replaced).
  void didFailLoadWithError(platform::WebView& webView, const platform::Error& error) override;

 private:
  // Opens a new request for `url` in the pop-out browser over the key window.
  void popOut(const std::string& url);

  CustomAdSlotNetwork* proxyDelegate_;
  std::string pageURL_;
  // A link or form that no person's gesture followed is dropped, and logged once a page;
  // a load the banner does not show, once a page and scheme.
  platform::OncePerPage ignoredOnce_;
  platform::OncePerPage refusedOnce_;
};

}  // namespace screens
