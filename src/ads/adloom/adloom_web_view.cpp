/*
 * Hosts an ad's HTML page in a web view and turns the page's navigations into ad actions. Every
 * load request passes through shouldStartLoadWithRequest: an optional listener may answer first,
 * adloom: URLs run as commands, and other schemes are sorted into in-place loads, mail
 * composition, full-screen movies, call alerts or app launches through per-URL AdLoomOpener
 * objects cached in openers_. Pages fetched with loadPageFromNetwork arrive through an
 * AdLoomURLDownload and are then loaded as HTML strings, and failures become localized alert text.
 * Actions a page starts on its own each need a user gesture, taken by tookTapFor. On each finished
 * load the page gets adloom.onEvent("loaded", ...), and analytics record a visit once per page
 * URL.
 */
#include "ads/adloom/adloom_web_view.h"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

#include "ads/adloom/adloom_analytics_data.h"
#include "ads/adloom/adloom_click_to_call_alert.h"
#include "ads/adloom/adloom_localizer.h"
#include "ads/adloom/adloom_modal_view_controller.h"
#include "ads/adloom/adloom_opener.h"
#include "ads/adloom/adloom_url_download.h"
#include "ads/adloom/adloom_video_view_controller.h"
#include "codec/json_serializer.h"
#include "core/video_site.h"
#include "platform/base/javascript_escape.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "platform/net/url.h"
#include "platform/net/url_connection.h"
#include "platform/ui/application.h"

namespace ads::adloom {
namespace {

// Movie files, which only the newer movie player streams in a page.
constexpr std::array<std::string_view, 9> kMovieExtensions = {"mp4", "mov", "qt",   "mqv", "m4v",
                                                              "3gp", "3gpp", "3g2", "3gp2"};

// Takes the text after the last dot in the path only when that dot comes after the last slash, so
// "/a.b/movie" has no extension while "/clip.MP4" yields "mp4" after lowercasing. A path with no
// dot returns false, and a trailing dot gives an empty extension that matches nothing.
bool hasMovieExtension(const platform::URL& url) {
  const std::string& path = url.path();
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  const std::string extension = platform::lowercase(std::string_view(path).substr(dot + 1));
  for (std::string_view movie : kMovieExtensions) {
    if (extension == movie) return true;
  }
  return false;
}

// A number for the page: whole sizes as integers, as the page expects them.
platform::Value jsonNumber(float value) {
  // A float equal to its floor, such as 320.0, is sent as the integer 320 so the JSON has no
  // fraction; 320.5 stays a double.
  if (value == std::floor(value)) return platform::Value(static_cast<std::int64_t>(value));
  return platform::Value(static_cast<double>(value));
}

}  // namespace

// The view is its own web view delegate, so every navigation and load callback below reaches this
// object. It starts non-opaque on black and stretches with its superview's width, height and side
// margins.
AdLoomWebView::AdLoomWebView(platform::Rect frame) : platform::WebView(frame) {
  platform::WebView::setDelegate(this);
  setScalesPageToFit(true);
  setAutoresizingMask(platform::kAutoresizingFlexibleWidth | platform::kAutoresizingFlexibleHeight |
                      platform::kAutoresizingFlexibleLeftMargin |
                      platform::kAutoresizingFlexibleRightMargin);
  setOpaque(false);
  setBackgroundColor(platform::Color::blackColor());
}

// Objects that could call back are released first: the page download and the openers go, a visible
// failure alert is dismissed as if cancelled, and the weakly held composer and the web view stop
// pointing at this object before loading stops.
AdLoomWebView::~AdLoomWebView() {
  pageDownload_.reset();  // calls nothing back
  openers_.clear();
  analytics_.reset();
  if (failAlert_) {
    if (failAlert_->isVisible()) failAlert_->dismissWithClickedButtonIndex(failAlert_->cancelButtonIndex());
    failAlert_.reset();
  }
  if (auto composer = composer_.lock()) composer->setMailComposeDelegate(nullptr);
  platform::WebView::setDelegate(nullptr);
  listener_ = nullptr;
  stopLoading();
}

// Turning transparency off only makes the view opaque; the background stays whatever was last set,
// clear or the constructor's black.
void AdLoomWebView::setTransparent(bool transparent) {
  transparent_ = transparent;
  if (transparent) {
    setOpaque(false);
    setBackgroundColor(platform::Color::clearColor());
  } else {
    setOpaque(true);
  }
}

// Also pushes the new delegate into every cached opener, so openers created before this call do
// not keep the old one.
void AdLoomWebView::setPubDelegate(std::weak_ptr<AdLoomDelegateWrapper> wrapper) {
  pubDelegate_ = std::move(wrapper);
  for (auto& [url, opener] : openers_) opener->setPublisherDelegate(pubDelegate_);
}

// portrait is sent as the string "true" or "false", and width and height go through jsonNumber.
// The isu key appears only when a hashed value exists, and if serialization fails the page
// receives the literal null.
std::string AdLoomWebView::loadedEventDetails() const {
  const int orientation = platform::Application::sharedApplication().deviceOrientation();
  const bool portrait = orientation == platform::kInterfaceOrientationPortrait ||
                        orientation == platform::kInterfaceOrientationPortraitUpsideDown;
  platform::Dictionary details{
      {"sdkVersion", platform::Value(std::string(kSDKVersion))},
      {"ua", platform::Value(AdLoomURLDownload::userAgent())},
      {"portrait", platform::Value(portrait ? "true" : "false")},
      {"width", jsonNumber(bounds().width())},
      {"height", jsonNumber(bounds().height())},
  };
  if (auto isu = AdLoomURLDownload::hashedISU()) details.emplace("isu", platform::Value(*isu));
  return codec::JSONSerializer::serializer().serializeDictionary(details).value_or("null");
}

void AdLoomWebView::notifyHtmlOfEvent(std::string_view event) {
  // Only the loaded event carries details; every other event passes null. The event name is
  // escaped as a JavaScript string literal, while details is inserted raw because it is already
  // JSON.
  const std::string details = event == "loaded" ? loadedEventDetails() : "null";
  evaluateJavaScript("adloom.onEvent(" + platform::javascriptStringLiteral(event) + ", " + details +
                     ")");
}

// Returns the opener cached for this exact URL string, so repeated taps on one link reuse it and
// json is ignored after the first call. A description that createWithJSON rejects falls back to a
// plain opener with the current publisher delegate.
std::shared_ptr<AdLoomOpener> AdLoomWebView::openerForLink(const std::string& url,
                                                           std::optional<std::string_view> json) {
  if (auto found = openers_.find(url); found != openers_.end()) return found->second;
  std::shared_ptr<AdLoomOpener> opener;
  if (json) opener = AdLoomOpener::createWithJSON(*json, pubDelegate_);
  if (!opener) {
    opener = AdLoomOpener::create();
    opener->setPublisherDelegate(pubDelegate_);
  }
  openers_.emplace(url, opener);
  return opener;
}

// True only for http URLs whose host is the configured video site domain or a subdomain of it and
// whose path starts with /watch or /v/. The dot check keeps "xexample.com" from matching
// "example.com", and an empty domain matches nothing.
bool AdLoomWebView::isVideoSitePage(const platform::URL& url) {
  if (!url.isHttp()) return false;
  const std::string domain = platform::lowercase(core::youtubeWatchDomain());
  const std::string& host = url.host();
  const bool onSite =
      !domain.empty() &&
      (host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                          host[host.size() - domain.size() - 1] == '.'));
  return onSite && (url.path().starts_with("/watch") || url.path().starts_with("/v/"));
}

// Consumes a pending user gesture if there is one. Otherwise the action is refused, and a log line
// is written only the first time ignoredOnce_ sees this kind, so a page that keeps retrying does
// not flood the log.
bool AdLoomWebView::tookTapFor(const std::string& url, std::string_view kind) {
  if (takeUserGesture()) return true;
  if (ignoredOnce_.firstTime(*this, kind))
    platform::log("<AdLoom> Ignoring " + platform::logExcerpt(url) + " without a user action.");
  return false;
}

bool AdLoomWebView::shouldStartLoadWithRequest(platform::WebView& /*webView*/,
                                               const platform::URLRequest& request,
                                               platform::WebViewNavigationType type) {
  // The listener's answer, when it gives one, overrides everything below. An unparsable URL is
  // refused, adloom: URLs never load and instead run as commands, and any other URL loads only if
  // launchWithOpenerOrReturnYESForBrowser returns true with no tap taken yet.
  if (listener_) {
    if (auto answer = listener_->shouldStartLoadWithRequest(*this, request, type)) return *answer;
  }
  auto url = platform::URL::parse(request.url());
  if (!url) return false;
  if (url->scheme() != "adloom") return launchWithOpenerOrReturnYESForBrowser(*url, false);
  runCommand(*url);
  return false;
}

void AdLoomWebView::runCommand(const platform::URL& url) {
  const std::string& command = url.host();
  if (command == "closecanvas") {
    if (adloomViewController_) adloomViewController_->relinquishScreen();
    return;
  }
  if (command != "launch" && command != "open") return;  // "log" and the unknown: nothing
  if (!tookTapFor(url.string(), command)) return;
  const platform::Value params(AdLoomURLDownload::dictionaryFromQueryString(url.query()));
  if (command == "launch") {
    auto target = platform::URL::parse(params["url"].stringValue());
    if (!target) return;
    // tapTaken is true here, so the gesture just taken is not demanded again. A true result means
    // the target is shown in the opener's browser rather than in this view.
    if (launchWithOpenerOrReturnYESForBrowser(*target, true))
      openerForLink(target->string())->displayBrowser(*target, pubDelegate_);
    return;
  }
  // The page's own script describes what to open; its text result is the description.
  const std::string description =
      stringByEvaluatingJavaScriptFromString(params["vars"].stringValue());
  openerForLink(url.string(), description)->open();
}

// Returns true to let the web view load the URL, and false when the URL was refused or handled
// another way. file URLs are always refused and about URLs always allowed.
bool AdLoomWebView::launchWithOpenerOrReturnYESForBrowser(const platform::URL& url,
                                                          bool tapTaken) {
  const std::string& scheme = url.scheme();
  if (scheme == "file") return false;
  if (scheme == "about") return true;
  if (scheme == "mailto") {
    if (!tapTaken && !tookTapFor(url.string(), "mailto")) return false;
    const std::string text = url.string();
    const std::size_t question = text.find('?');
    // The address is the text between the seven-character "mailto:" prefix and the first ?, so
    // "mailto:a%40b.c?subject=Hi" gives "a%40b.c", which is then unescaped. An empty or
    // undecodable address leaves To empty, and cc and bcc are split on commas.
    const std::string_view address =
        std::string_view(text).substr(7, question == std::string::npos ? std::string::npos : question - 7);
    const platform::Value params(AdLoomURLDownload::dictionaryFromQueryString(url.query()));
    auto composer = std::make_shared<platform::MailComposeViewController>();
    std::vector<std::string> recipients;
    if (auto to = platform::replacingPercentEscapes(address); to && !to->empty())
      recipients.push_back(std::move(*to));
    composer->setToRecipients(std::move(recipients));
    composer->setCcRecipients(platform::splitCommaSeparated(params["cc"].stringValue()));
    composer->setBccRecipients(platform::splitCommaSeparated(params["bcc"].stringValue()));
    composer->setSubject(params["subject"].stringValue());
    composer->setMessageBody(params["body"].stringValue(), false);
    // presentMail's result is ignored: a mailto URL never loads in the view, even when the
    // composer could not be shown.
    presentMail(std::move(composer));
    return false;
  }
  // Ordinary web pages load in place, while video site pages and store links fall through to an
  // app launch.
  if (url.isHttp() && !isVideoSitePage(url) && !AdLoomOpener::isITunesURL(url)) {
    // With the newer movie API every such URL loads in the page; without it, only URLs lacking a
    // movie extension do.
    if (AdLoomVideoViewController::hasNewMovieAPI() || !hasMovieExtension(url)) return true;
    // The older player does not play in the page: the movie plays full screen.
    openerForLink(url.string())->displayMovie(url, pubDelegate_);
    return false;
  }
  // Every remaining URL, such as tel: or a custom scheme, needs a gesture unless the caller
  // already took one.
  if (!tapTaken && !tookTapFor(url.string(), "launch")) return false;
  launchApplicationThroughOpener(url);
  return false;
}

void AdLoomWebView::launchApplicationThroughOpener(const platform::URL& url) {
  if (url.scheme() == "tel") {
    // A page never places a call without the person's say-so.
    if (auto alert = AdLoomClickToCallAlert::create(url.string(), true, std::nullopt, pubDelegate_))
      alert->show();
    return;
  }
  openerForLink(url.string())->launchNewApplication(url, pubDelegate_);
}

// An in-app composer is used only when mail can be sent and a controller exists to present it. If
// either is missing, or presentation fails, the code opens a mailto: URL with the percent-encoded
// subject and body and ignores whether that open succeeds.
void AdLoomWebView::mailWithSubject(const std::string& subject, const std::string& body) {
  if (platform::MailComposeViewController::canSendMail() && adloomViewController_) {
    auto composer = std::make_shared<platform::MailComposeViewController>();
    composer->setSubject(subject);
    composer->setMessageBody(body, false);
    if (presentMail(std::move(composer))) return;
  }
  (void)platform::Application::sharedApplication().openURL(
      "mailto:?subject=" + AdLoomURLDownload::encodeURL(subject) +
      "&body=" + AdLoomURLDownload::encodeURL(body));
}

// The composer is held only weakly, so the destructor can detach its delegate if it is still
// alive. If presentation fails, the delegate is cleared again so the composer never calls back
// into this view.
bool AdLoomWebView::presentMail(std::shared_ptr<platform::MailComposeViewController> composer) {
  if (!adloomViewController_) return false;
  composer->setMailComposeDelegate(this);
  composer_ = composer;
  if (adloomViewController_->presentModalViewController(composer, true)) return true;
  composer->setMailComposeDelegate(nullptr);
  return false;
}

void AdLoomWebView::mailComposeControllerDidFinish(platform::MailComposeViewController& controller,
                                                   platform::MailComposeResult /*result*/,
                                                   const platform::Error* /*error*/) {
  // The delegate is cleared before dismissing so nothing reaches this view afterwards. Without a
  // view controller, the composer dismisses itself from whatever presented it.
  controller.setMailComposeDelegate(nullptr);
  if (adloomViewController_) {
    adloomViewController_->dismissModalViewControllerAnimated(true);
  } else {
    controller.dismissSelfFromPresenter(true);
  }
}

void AdLoomWebView::loadPageFromNetwork(const std::string& url) {
  // The engine would take in a page of any size; the client's download keeps it within
  // the bounds of every other download of the client.
  pageDownload_ = std::make_unique<AdLoomURLDownload>();
  // The download dies with the view and calls nothing after that.
  pageDownload_->setSuccessSelector(
      [this](AdLoomURLDownload& download) { pageDownloadDidFinish(download); });
  pageDownload_->setFailureSelector(
      [this](AdLoomURLDownload& download) { pageDownloadDidFail(download); });
  // Replacing pageDownload_ drops any download still running, so only the page from the latest
  // call is loaded.
  pageDownload_->loadContentsOfURLAtString(url);
}

void AdLoomWebView::pageDownloadDidFinish(AdLoomURLDownload& download) {
  // Moving the download out keeps it alive until this method returns while pageDownload_ is
  // already empty.
  const std::unique_ptr<AdLoomURLDownload> done = std::move(pageDownload_);
  // Relative links resolve against where the page came from, after redirects.
  const std::string base = download.redirectFreeURL() ? download.redirectFreeURL()->string()
                                                      : download.targetURL();
  loadHTMLString(download.data(), base);
}

void AdLoomWebView::pageDownloadDidFail(AdLoomURLDownload& download) {
  const std::unique_ptr<AdLoomURLDownload> done = std::move(pageDownload_);
  // A failure that carries no error is reported as a bad URL in the download's own domain.
  platform::Error error = download.error().value_or(
      platform::Error{std::string(kAdLoomURLDownloadErrorDomain), AdLoomURLDownload::kCodeBadURL, {}});
  // A connection's failure is told with the connection's own code, as the engine's would
  // be: a page past the bound reads as one too large to load.
  if (error.code == AdLoomURLDownload::kCodeConnectionFailed) {
    // The underlying code must parse as a whole integer: "-1103" becomes code -1103 in the URL
    // error domain. Trailing text, or no entry at all, leaves the download's own error unchanged.
    const auto underlying = error.userInfo.find("NSUnderlyingErrorCode");
    long code = 0;
    if (underlying != error.userInfo.end()) {
      const std::string& text = underlying->second;
      const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), code);
      if (failed == std::errc() && end == text.data() + text.size()) {
        error.domain = std::string(platform::kURLErrorDomain);
        error.code = code;
      }
    }
  }
  platform::log("<AdLoom> The page " + platform::logExcerpt(download.targetURL()) +
                " was not shown: " + error.localizedDescription());
  // Goes through the same path as an engine failure, so the listener and alert handling apply.
  didFailLoadWithError(*this, error);
}

void AdLoomWebView::webViewDidStartLoad(platform::WebView& /*webView*/) {
  if (listener_) listener_->webViewDidStartLoad(*this);
}

void AdLoomWebView::webViewDidFinishLoad(platform::WebView& /*webView*/) {
  // notifyHtmlOfEvent and the title lookup run page script that may destroy this view, so the weak
  // handle is checked after each before members are touched.
  const platform::WeakHandle alive = weak_.handle();
  notifyHtmlOfEvent("loaded");
  if (!alive.isAlive()) return;
  if (analytics_ && request()) {
    const std::string pageURL = request()->url();
    // A visit is recorded once per distinct consecutive page URL, so reloading the same URL
    // records nothing. An empty title is left out of the extras.
    if (pageURL != lastAnalyticsPageURL_) {
      platform::Dictionary extra;
      std::string title = stringByEvaluatingJavaScriptFromString("document.title");
      if (!alive.isAlive()) return;
      if (!title.empty()) extra.emplace("title", platform::Value(std::move(title)));
      analytics_->recordVisit(pageURL, extra);
      lastAnalyticsPageURL_ = pageURL;
    }
  }
  if (listener_) listener_->webViewDidFinishLoad(*this);
}

// Cancelled loads and policy interruptions return no text because they are not shown as errors.
// The other codes are compared by number alone, whatever the domain, in the order below, and
// anything unmatched gets the general message.
std::optional<std::string> AdLoomWebView::failureText(const platform::Error& error) {
  const long code = error.code;
  if ((error.domain == platform::kWebViewErrorDomain &&
       code == platform::kWebViewErrorFrameLoadInterruptedByPolicyChange) ||
      code == platform::kURLErrorCancelled)
    return std::nullopt;
  auto among = [code](std::initializer_list<long> codes) {
    for (long c : codes) {
      if (c == code) return true;
    }
    return false;
  };
  if ((code >= -3005 && code <= -3000) || among({-1101, -1100}))
    return localized("That file can't be displayed.");
  if (among({-2000, -1009, -1008, -1005, -1004, -1001}))
    return localized("Couldn't connect to that page.");
  if (code >= -1204 && code <= -1200) return localized("That page is not secure.");
  if (code == -1103) return localized("That page is too large to load.");
  if (among({-1002, -1000})) return localized("That page is not supported.");
  return localized("That page could not be loaded.");
}

void AdLoomWebView::didFailLoadWithError(platform::WebView& /*webView*/,
                                         const platform::Error& error) {
  // A listener that returns true takes over the failure entirely.
  if (listener_ && listener_->didFailLoadWithError(*this, error)) return;
  auto text = failureText(error);
  if (!text) return;
  platform::log("<AdLoom> Warning: " + platform::logExcerpt(*text));
  // One alert is created on first failure and reused; a later failure replaces its message and
  // shows it again.
  if (!failAlert_) {
    failAlert_ = platform::AlertView::create(localized("Problem Loading Page"), *text, nullptr,
                                             localized("OK"));
  } else {
    failAlert_->setMessage(*text);
  }
  failAlert_->show();
}

}  // namespace ads::adloom
