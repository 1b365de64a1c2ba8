// AdLoomWebView: the web view of AdLoom landing pages and canvases, with the "adloom:"
// bridge through which ad pages act and the texts it shows when a page fails to load.
//
// The bridge: the view is its own platform delegate and answers every navigation:
//   - "adloom://launch?url=U" hands U on (below), "adloom://open?vars=S" runs the script S
//     in the page and opens its text result as an opener description (JSON),
//     "adloom://closecanvas" closes the page that shows the view, "adloom://log" does
//     nothing; no "adloom:" URL ever loads.
//   - Other URLs: http, https and "about:" pages load in the view; "file:" never does;
//     "mailto:" opens the mail composer over the page (recipient, "cc", "bcc", "subject",
//     "body"); "tel:" asks the person before calling; the video site's pages, store links
//     and every other scheme are handed to other apps through an opener. Without the
//     newer movie player (which plays in the page), links to movie files do not load:
//     the movie plays full screen in the video player instead.
// What acts outside the page ("launch", "open", mail, the URLs handed on or called) runs
// only for a navigation a person's tap started (the web view's takeUserGesture: a click, a
// key), once a tap; a page's own script cannot launch apps, place calls or open mail.
// Such a navigation is dropped and logged ("<AdLoom> Ignoring %@ without a user action.")
// once a page and kind. "closecanvas" and "log" need no gesture.
//
// An outside listener (the page controller, a flex ad) may answer the navigation question
// itself (its answer then stands alone) and hears the load events; when it handles load
// failures, the view shows nothing for them.
//
// Pages from the network (loadPageFromNetwork) are fetched as the client's other
// downloads are, bounded in size and time (maxDownloadBytes(), kTimeoutInterval), and shown
// with their address (after redirects) as base; a fetch that fails, a page past the bound
// or one the server refuses included, is the load's failure (didFailLoadWithError, in the
// URL loading domain with the connection's own code, or kCodeServerError of the download's
// domain), logged once.
//
// Every finished load tells the page "adloom.onEvent('loaded', {...})" with the client's
// version, user agent, orientation, size and hashed device id, and records a visit of a
// new page URL with the page's title.
//
// A failure the listener does not handle is logged ("<AdLoom> Warning: %@") and shown in
// the view's one alert; a later failure replaces its message.
//
// Ownership: the view owns the openers it made for links and its failure alert, and shares
// the analytics recorder with the page; the page controller owns the view. The listener
// and the modal controller are not owned: their owners clear them (setDelegate(nullptr),
// setAdloomViewController(nullptr)) before they go. The wrapper is held weakly.
// Thread safety: main thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/adloom/adloom_delegate_wrapper.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/mail_compose_view_controller.h"
#include "platform/ui/web_view.h"

namespace platform {
class URL;
}

namespace ads::adloom {

class AdLoomAnalyticsData;
class AdLoomModalViewController;
class AdLoomOpener;
class AdLoomURLDownload;
class AdLoomWebView;

// What the outside listener may answer and hears. Every method is optional.
class AdLoomWebViewListener {
 public:
  virtual ~AdLoomWebViewListener() = default;
  // Its answer to whether the view may load `request`; empty: it does not answer.
  virtual std::optional<bool> shouldStartLoadWithRequest(AdLoomWebView& webView,
                                                         const platform::URLRequest& request,
                                                         platform::WebViewNavigationType type) {
    (void)webView;
    (void)request;
    (void)type;
    return std::nullopt;
  }
  virtual void webViewDidStartLoad(AdLoomWebView& webView) { (void)webView; }
  virtual void webViewDidFinishLoad(AdLoomWebView& webView) { (void)webView; }
  // True when the listener handles load failures (the view then shows nothing).
  virtual bool didFailLoadWithError(AdLoomWebView& webView, const platform::Error& error) {
    (void)webView;
    (void)error;
    return false;
  }
};

class AdLoomWebView : public platform::WebView,
                      private platform::WebViewDelegate,
                      private platform::MailComposeViewControllerDelegate {
 public:
  // The version the "loaded" event names.
  static constexpr std::string_view kSDKVersion = "20100614";

  explicit AdLoomWebView(platform::Rect frame = {});
  ~AdLoomWebView() override;

  std::string_view className() const override { return "AdLoomWebView"; }

  // Transparent: not opaque, clear background; else opaque.
  bool transparent() const { return transparent_; }
  void setTransparent(bool transparent);

  // The outside listener (see the file comment); the platform delegate stays the view.
  AdLoomWebViewListener* listener() const { return listener_; }
  void setDelegate(AdLoomWebViewListener* listener) { listener_ = listener; }
  // Also handed to every opener the view keeps.
  const std::weak_ptr<AdLoomDelegateWrapper>& pubDelegate() const { return pubDelegate_; }
  void setPubDelegate(std::weak_ptr<AdLoomDelegateWrapper> wrapper);
  // The page controller showing the view: it presents the mail composer and closes the
  // canvas.
  AdLoomModalViewController* adloomViewController() const { return adloomViewController_; }
  void setAdloomViewController(AdLoomModalViewController* controller) {
    adloomViewController_ = controller;
  }
  const std::shared_ptr<AdLoomAnalyticsData>& analytics() const { return analytics_; }
  void setAnalytics(std::shared_ptr<AdLoomAnalyticsData> analytics) {
    analytics_ = std::move(analytics);
  }

  // Runs "adloom.onEvent('<event>', <details>)" in the page: for "loaded" a JSON object
  // of the page's facts, for any other event null.
  void notifyHtmlOfEvent(std::string_view event);
  // The page's facts the "loaded" event hands it, as JSON.
  [[nodiscard]] std::string loadedEventDetails() const;

  // The composer over the page with `subject` and the plain-text `body` when mail can be
  // sent and a page shows the view; else the mail app through "mailto:".
  void mailWithSubject(const std::string& subject, const std::string& body);
  // Hands `url` to another app through the link's opener (tel: through the call
  // confirmation).
  void launchApplicationThroughOpener(const platform::URL& url);
  // Whether the view should load `url` itself; otherwise acts on it (see the file
  // comment). `tapTaken`: a person's tap was taken for it already; otherwise what leaves
  // the page takes the tap of the navigation being decided, if it has one.
  bool launchWithOpenerOrReturnYESForBrowser(const platform::URL& url, bool tapTaken);

  // The opener kept for `url`, else a new one (from `json` when given and usable, else
  // empty) kept under it. A subclass may set up the openers it makes.
  virtual std::shared_ptr<AdLoomOpener> openerForLink(
      const std::string& url, std::optional<std::string_view> json = std::nullopt);
  // Whether `url` is one of the video site's pages (its host or a subdomain, a path
  // starting "/watch" or "/v/").
  [[nodiscard]] static bool isVideoSitePage(const platform::URL& url);
  // The text shown for a load failure; empty for failures shown as nothing.
  [[nodiscard]] static std::optional<std::string> failureText(const platform::Error& error);

  // Fetches the page at `url` (http or https) through the client's download and shows it
  // (see the file comment). A later call gives up an earlier fetch.
  void loadPageFromNetwork(const std::string& url);

  // The failure alert (null until the first failure shown).
  const std::shared_ptr<platform::AlertView>& failAlert() const { return failAlert_; }

 private:
  // platform::WebViewDelegate
  bool shouldStartLoadWithRequest(platform::WebView& webView, const platform::URLRequest& request,
                                  platform::WebViewNavigationType type) override;
  void webViewDidStartLoad(platform::WebView& webView) override;
  void webViewDidFinishLoad(platform::WebView& webView) override;
  void didFailLoadWithError(platform::WebView& webView, const platform::Error& error) override;
  // platform::MailComposeViewControllerDelegate
  void mailComposeControllerDidFinish(platform::MailComposeViewController& controller,
                                      platform::MailComposeResult result,
                                      const platform::Error* error) override;

  // The "adloom:" commands.
  void runCommand(const platform::URL& url);
  // Presents `composer` over the page; false when no page shows the view.
  bool presentMail(std::shared_ptr<platform::MailComposeViewController> composer);
  // Whether a person's tap stands behind what leaves the page now (it is then used up);
  // otherwise `url` is dropped, logged once a page and `kind`.
  bool tookTapFor(const std::string& url, std::string_view kind);
  void pageDownloadDidFinish(AdLoomURLDownload& download);
  void pageDownloadDidFail(AdLoomURLDownload& download);

  platform::OncePerPage ignoredOnce_;  // see tookTapFor
  AdLoomWebViewListener* listener_ = nullptr;
  bool transparent_ = false;
  std::map<std::string, std::shared_ptr<AdLoomOpener>> openers_;
  std::weak_ptr<AdLoomDelegateWrapper> pubDelegate_;
  AdLoomModalViewController* adloomViewController_ = nullptr;
  std::shared_ptr<platform::AlertView> failAlert_;
  std::weak_ptr<platform::MailComposeViewController> composer_;  // while it is up
  std::shared_ptr<AdLoomAnalyticsData> analytics_;
  std::string lastAnalyticsPageURL_;
  std::unique_ptr<AdLoomURLDownload> pageDownload_;  // while a page is fetched
  platform::WeakFactory weak_;  // last: handles die before the members
};

}  // namespace ads::adloom
