/*
 * Implements the Marquee ad views. adWithFrame() picks a banner or interstitial view by type, and
 * each concrete constructor builds two web views and calls initAd(), which subscribes to app
 * activity changes, sends the first ad request and starts the refresh timer. An ad request goes
 * through connect() and the URLConnection callbacks that collect its body; showAd() then puts the
 * body in an MMAd on the hidden web view, crossfades it in and swaps the two web-view pointers. A
 * tap that leaves the ad disables refresh and opens an overlay until overlayClosed(). A second
 * connection sends a conversion until one is recorded in user defaults.
 */
#include "ads/marquee/marquee_ad_view.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "ads/marquee/marquee_settings.h"
#include "ads/marquee/mm_ad.h"
#include "ads/marquee/mm_overlay_view.h"
#include "platform/base/app_home.h"
#include "platform/base/bundle.h"
#include "platform/base/error.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "platform/base/user_defaults.h"
#include "platform/device/device_info.h"
#include "platform/net/url.h"
#include "platform/ui/application.h"

namespace ads::marquee {
namespace {

// Sent as the mmisdk parameter and returned by version().
constexpr std::string_view kVersion = "3.5.8-10.7.1.i";
constexpr std::string_view kDefaultApid = "357";
// These bound the refresh interval the delegate asks for: an answer of 5 becomes 15, 90 becomes
// 60, and no answer gives 60.
constexpr int kMinRefreshSeconds = 15;
constexpr int kMaxRefreshSeconds = 60;
// The height a banner returns to when resizeToHeight is given less than 54.
constexpr float kBannerHeight = 53;
constexpr double kResizeDuration = 0.6;

// The request's own keys: extra pairs never add or replace them.
constexpr std::array<std::string_view, 8> kReservedKeys = {
    "sdkapid", "auid", "mmisdk", "adtype", "hswd", "hsht", "mode", "accelerometer"};

void logLine(std::string_view message) {
  platform::log("MarqueeAdView: " + std::string(message));
}

// Renders a request-parameter value for the query string. Strings go as they are, booleans as 1 or
// 0, integers in decimal, and reals with %g, so 2.5 stays "2.5" and 1e20 becomes "1e+20". Any
// other type gives an empty string, and the key is still sent with an empty value.
std::string scalarText(const platform::Value& value) {
  switch (value.type()) {
    case platform::Value::Type::String:
      return value.stringValue();
    case platform::Value::Type::Boolean:
      return value.boolValue() ? "1" : "0";
    case platform::Value::Type::Integer:
      return std::to_string(value.integerValue());
    case platform::Value::Type::Real:
      return platform::formatDouble(value.doubleValue(), "%g");
    default:
      return {};
  }
}

// The app's display name plus a fixed suffix, so each app keeps its own flag saying its conversion
// was recorded.
std::string conversionDefaultsKey() {
  const platform::Value& name =
      platform::Bundle::main().objectForInfoDictionaryKey("CFBundleDisplayName");
  return name.stringValue() + "_MMIRegister";
}

// Only an HTTP response with a status from 200 to 299 counts; a non-HTTP response is never a
// success.
bool isSuccessStatus(const platform::URLResponse& response) {
  const platform::HTTPURLResponse* http = response.asHTTP();
  return http && http->statusCode() >= 200 && http->statusCode() < 300;
}

}  // namespace

// ---- MarqueeAdView ----

std::unique_ptr<MarqueeAdView> MarqueeAdView::adWithFrame(platform::Rect frame, int type,
                                                          std::string apid,
                                                          MMAdDelegate* delegate) {
  // A null delegate throws. Banner types get MMBannerAdView with the given frame. Full-screen
  // types get an interstitial with an empty frame, ignoring the frame argument. Any unknown type
  // falls back to a top banner.
  if (!delegate) throw platform::Exception("Invalid delegate", "delegate must not be nil");
  switch (type) {
    case kMMBannerAdTop:
    case kMMBannerAdBottom:
    case kMMBannerAdRectangle:
      return std::make_unique<MMBannerAdView>(frame, std::move(apid), type, delegate);
    case kMMFullScreenAdLaunch:
    case kMMFullScreenAdTransition:
      return std::make_unique<MMIntersticialAdView>(platform::Rect{}, std::move(apid), type,
                                                    delegate);
    default:
      return std::make_unique<MMBannerAdView>(frame, std::move(apid), kMMBannerAdTop, delegate);
  }
}

std::string MarqueeAdView::version() {
  return std::string(kVersion);
}

// ---- MMGenericAdView: set-up ----

MMGenericAdView::MMGenericAdView(platform::Rect frame, std::string apid, int type,
                                 MMAdDelegate* delegate)
    : MarqueeAdView(frame) {
  // Builds two identical web views at the view's size: webView_ shows the current ad and
  // transitionWebView_ receives the next one, and showAd swaps their roles after each crossfade.
  setAutoresizingMask(platform::kAutoresizingFlexibleWidth);
  const platform::Rect inner{0, 0, frame.width(), frame.height()};
  for (platform::WebView** slot : {&webView_, &transitionWebView_}) {
    auto web = std::make_unique<platform::WebView>(inner);
    web->setDelegate(this);
    web->setBackgroundColor(platform::Color::fromWhite(1, 0.1f));
    web->setOpaque(false);
    web->setProgressTimeout(kAdPageProgressTimeout);
    // A page cut short is not the ad; its dialogs come only while it can be seen.
    web->setFailsCutDocuments(true);
    web->setDialogsOnlyWhileVisible(true);
    *slot = addSubview(std::move(web));
  }
  transitionWebView_->setAlpha(1);
  delegate_ = delegate;
  adType_ = type;
  setApid(std::move(apid));
}

// Ends everything that could call back (observers, timer, both connections, overlay, ad) while the
// view is still whole, then detaches the web views, which are destroyed later with the subviews.
MMGenericAdView::~MMGenericAdView() {
  resignObservation_.reset();
  becomeActiveObservation_.reset();
  refreshAdTimer_.reset();
  connection_.reset();
  conversionConnection_.reset();
  releaseOverlay();
  ad_.reset();
  // The web views die with the subviews, after this: they must not call back here.
  webView_->setDelegate(nullptr);
  transitionWebView_->setDelegate(nullptr);
}

// Called from each concrete constructor. The delegate's request data is read once here, so a later
// change to it is not seen. Refresh is turned on before the first request so the closing
// startTimer schedules it. setApid({}) fills apid_ from the bundle only if it is still empty.
void MMGenericAdView::initAd() {
  auto& center = platform::NotificationCenter::defaultCenter();
  // The observations are members: they end with the view.
  resignObservation_ =
      center.addObserver(std::string(platform::kApplicationWillResignActiveNotification), nullptr,
                         [this](const platform::Notification&) { applicationWillResignActive(); });
  becomeActiveObservation_ =
      center.addObserver(std::string(platform::kApplicationDidBecomeActiveNotification), nullptr,
                         [this](const platform::Notification&) { applicationDidBecomeActive(); });
  enableAdRefresh_ = true;
  updateTimerDuration();
  if (delegate_) {
    if (auto data = delegate_->requestData()) additionalRequestParameters_ = std::move(*data);
  }
  setApid({});
  connect(buildRequestUrl());
  startTimer();
}

void MMGenericAdView::setApid(std::string apid) {
  // A non-empty apid always replaces the current one. An empty one keeps an apid already set;
  // otherwise it takes the bundle's non-empty APID string, or else kDefaultApid.
  if (!apid.empty()) {
    apid_ = std::move(apid);
    return;
  }
  if (!apid_.empty()) return;
  const platform::Value& fromBundle = platform::Bundle::main().objectForInfoDictionaryKey("APID");
  apid_ = fromBundle.isString() && !fromBundle.stringValue().empty() ? fromBundle.stringValue()
                                                                      : std::string(kDefaultApid);
}

// ---- the request ----

std::string MMGenericAdView::adType() const {
  // Unknown type values are sent as the top banner, matching the fallback in adWithFrame.
  switch (adType_) {
    case kMMBannerAdBottom:
      return "MMBannerAdBottom";
    case kMMBannerAdRectangle:
      return "MMBannerAdRectangle";
    case kMMFullScreenAdLaunch:
      return "MMFullScreenAdLaunch";
    case kMMFullScreenAdTransition:
      return "MMFullScreenAdTransition";
    default:
      return "MMBannerAdTop";
  }
}

// With no delegate, or a delegate that gives no answer, the accelerometer counts as enabled.
bool MMGenericAdView::isAccelerometerEnabled() {
  if (!delegate_) return true;
  return delegate_->accelerometerEnabled().value_or(true);
}

// Escapes everything outside the unreserved set (letters, digits, '-', '.', '_', '~'), so a space
// becomes %20 and '&' becomes %26.
std::string MMGenericAdView::urlEncode(std::string_view text) {
  return platform::addingPercentEscapes(text, platform::kOAuthUnreservedCharacters);
}

// Appends each delegate-supplied pair as &key=value, both escaped, in the dictionary's iteration
// order. Keys in kReservedKeys are skipped, so the fixed parameters are never duplicated or
// overridden.
std::string MMGenericAdView::extraParams() const {
  std::string params;
  for (const auto& [key, value] : additionalRequestParameters_) {
    if (std::find(kReservedKeys.begin(), kReservedKeys.end(), key) != kReservedKeys.end()) continue;
    params += "&" + urlEncode(key) + "=" + urlEncode(scalarText(value));
  }
  return params;
}

// An empty adServerURL gives an empty URL, which connect() turns into a failure. The delegate's
// test-mode and accelerometer answers are taken before assembly, and either call may destroy the
// view, hence the checks. Width and height go in as whole points, so a 320.4 x 53 frame gives
// hswd=320&hsht=53. Only the redacted URL is logged.
std::string MMGenericAdView::buildRequestUrl() {
  const std::string server = adServerURL();
  if (server.empty()) return {};
  const platform::WeakHandle alive = weakHandle();
  const bool testing = delegate_ && delegate_->testMode().value_or(false);
  if (!alive.isAlive()) return {};
  const bool accelerometer = isAccelerometerEnabled();
  if (!alive.isAlive()) return {};
  std::string url = server + "/getAd.php5?sdkapid=" + urlEncode(apid_) +
                    "&auid=" + urlEncode(deviceID()) + "&mmisdk=" + urlEncode(kVersion) +
                    "&ua=" + encodedUserAgent() + extraParams() + "&adtype=" + adType() +
                    "&hswd=" + platform::formatDouble(frame().width(), "%1.0f") +
                    "&hsht=" + platform::formatDouble(frame().height(), "%1.0f");
  if (testing) url += "&mode=inapptest";
  url += std::string("&accelerometer=") + (accelerometer ? "true" : "false");
  logLine("AD URL: " + redactedDeviceID(url));
  return url;
}

// Keeps each request reported exactly once. A running request not yet reported is failed first,
// which tells the delegate, before the new one starts; if that report destroys the view, nothing
// more happens.
void MMGenericAdView::connect(const std::string& url) {
  if (connection_ && !requestReported_) {
    // The request replaced still owes its outcome: it failed, as far as anyone will know.
    logLine("a new request replaces one still running: that one failed");
    const platform::WeakHandle alive = weakHandle();
    requestFailed();
    if (!alive.isAlive()) return;
  }
  // The old request's state is cleared only now, after the possible report, and requestReported_
  // is reset for the new request.
  connection_.reset();
  adData_.clear();
  requestReported_ = false;
  lastURL_ = url;
  if (url.empty()) {
    logLine("no ad server is set (marquee.adServerURL): the request fails");
    // Reported from the loop, so that the caller holds the view by then.
    platform::RunLoop::main().post(weakHandle(), [this] { requestFailed(); });
    return;
  }
  connection_ = startConnection(url);
}

// Ad and conversion connections share this set-up, including the deadline and body-size cap. This
// view is the delegate of both, and each callback tells them apart by pointer.
std::unique_ptr<platform::URLConnection> MMGenericAdView::startConnection(const std::string& url) {
  auto connection = std::make_unique<platform::URLConnection>(platform::URLRequest(url), this);
  connection->setLimits(platform::URLLoadLimits{kAdRequestDeadline, kMaxAdBodyBytes});
  connection->start();
  return connection;
}

// Drops the connection and any partial body and marks the request reported before telling the
// delegate, so no later callback for it is acted on.
void MMGenericAdView::requestFailed() {
  connection_.reset();
  adData_.clear();
  requestReported_ = true;
  if (delegate_) delegate_->adRequestFailed(*this);
}

void MMGenericAdView::didReceiveResponse(platform::URLConnection& connection,
                                         const platform::URLResponse& response) {
  // The conversion response only records whether its status was 2xx; whether it counts is decided
  // when it finishes.
  if (&connection == conversionConnection_.get()) {
    conversionSucceeded_ = isSuccessStatus(response);
    return;
  }
  if (&connection != connection_.get()) return;
  const platform::HTTPURLResponse* http = response.asHTTP();
  // A non-HTTP response neither succeeds nor fails here: the body keeps collecting and
  // didFinishLoading decides.
  if (!http) return;
  if (!isSuccessStatus(response)) {
    logLine("the ad server answered " + std::to_string(http->statusCode()));
    requestFailed();
    return;
  }
  // A response announcing a positive body length is the ad; its X-MM-Refresh header, matched
  // case-insensitively, restarts the timer. Any other response must carry X-Transition, kept for
  // overlays, or the request fails at once.
  if (response.expectedContentLength() > 0) {
    for (const auto& [name, value] : http->allHeaderFields()) {
      if (platform::caseInsensitiveEquals(name, "X-MM-Refresh")) {
        // The interval stays the delegate's: the header only restarts the timer.
        refreshAdTime_ = platform::Value(value).intValue();
        startTimer();
      }
    }
    return;
  }
  if (auto transition = http->valueForHTTPHeaderField("X-Transition")) {
    XTransition_ = *transition;
  } else {
    requestFailed();
  }
}

void MMGenericAdView::didReceiveData(platform::URLConnection& connection, std::string_view data) {
  if (&connection == conversionConnection_.get()) {
    conversionData_.append(data);
    return;
  }
  if (&connection == connection_.get()) adData_.append(data);
}

// The conversion counts only with a 2xx status and a non-empty body. The flag is then saved, and
// startConversionTrackerWithGoalId sends nothing more for this app.
void MMGenericAdView::didFinishLoading(platform::URLConnection& connection) {
  if (&connection == conversionConnection_.get()) {
    const bool recorded = conversionSucceeded_ && !conversionData_.empty();
    conversionConnection_.reset();
    conversionData_.clear();
    if (recorded) {
      auto& defaults = platform::UserDefaults::standard();
      defaults.setBool(conversionDefaultsKey(), true);
      (void)defaults.synchronize();
    }
    return;
  }
  if (&connection != connection_.get()) return;
  // The body is taken and the connection dropped before reporting, so the view is ready for a new
  // request whatever showAd sets off. An already reported request, such as one with a bad status,
  // gets nothing more, and an empty body is a failure.
  std::string body = std::exchange(adData_, {});
  connection_.reset();
  if (requestReported_) return;
  if (body.empty()) {
    requestFailed();
    return;
  }
  // Marked reported before showAd; the delegate hears of success later, from webViewDidFinishLoad.
  requestReported_ = true;
  showAd(std::move(body));
}

void MMGenericAdView::didFailWithError(platform::URLConnection& connection,
                                       const platform::Error& error) {
  if (&connection == conversionConnection_.get()) {
    // Nothing is recorded: the next call tries again.
    conversionConnection_.reset();
    conversionData_.clear();
    return;
  }
  if (&connection != connection_.get()) return;
  logLine("the ad request failed: " + error.domain + " " + std::to_string(error.code));
  requestFailed();
}

// ---- showing an ad ----

void MMGenericAdView::showAd(std::string body) {
  // Destroys the previous ad first and clears the page-failure flag. The new MMAd loads the
  // sanitized body into transitionWebView_, the view that is fading in.
  ad_.reset();
  adPageFailed_ = false;
  ad_ = std::make_unique<MMAd>(platform::sanitizedUtf8(body), transitionWebView_, this);
  // Asked while the page is usually still loading: an unanswered hook gives 2 s. The
  // evaluation may run web-view callbacks, which find the new ad in place.
  const platform::WeakHandle alive = weakHandle();
  const double duration = ad_->transitionDuration();
  if (!alive.isAlive()) return;
  // The pointers are captured by value, so the animation acts on these two views even though
  // crossfadeDidEnd1 later swaps the members.
  platform::WebView* outgoing = webView_;
  platform::WebView* incoming = transitionWebView_;
  platform::View::animate(
      "crossfade", duration,
      [outgoing, incoming] {
        outgoing->setAlpha(0);
        incoming->setAlpha(1);
      },
      [this] { crossfadeDidEnd1(); }, alive);
}

// After the swap, webView_ is the visible ad and transitionWebView_, now at alpha 0, waits for the
// next ad.
void MMGenericAdView::crossfadeDidEnd1() {
  std::swap(webView_, transitionWebView_);
}

// The delegate hears of success for any finished load in either web view, before the check for the
// current ad's page; only that page's load reaches htmlDidLoad and openURL.
void MMGenericAdView::webViewDidFinishLoad(platform::WebView& webView) {
  const platform::WeakHandle alive = weakHandle();
  if (delegate_) delegate_->adRequestSucceeded(*this);
  if (!alive.isAlive() || !ad_ || ad_->webView() != &webView) return;
  ad_->htmlDidLoad();
  // An address the page asks to open as it loads would open for nobody's tap: the ad is
  // left for a person only.
  const auto url = ad_->openURL();
  if (!alive.isAlive() || !url) return;
  logLine("ignoring " + *url + " without a user action.");
}

// A page of the current ad that fails to load is a failed request. A load the view
// replaced itself (cancelled) and a failure of the ad shown before are not.
void MMGenericAdView::didFailLoadWithError(platform::WebView& webView, const platform::Error& error) {
  if (!ad_ || ad_->webView() != &webView) return;
  if (error.domain == platform::kURLErrorDomain && error.code == platform::kURLErrorCancelled)
    return;
  logLine("the ad's page failed to load: " + error.localizedDescription());
  // A failed ad's page is stopped: nothing of it runs, or raises a dialog, any more, and
  // nothing is asked of it.
  webView.endPage();
  ad_->stopPolling();
  adPageFailed_ = true;
  if (delegate_) delegate_->adRequestFailed(*this);
}

bool MMGenericAdView::shouldStartLoadWithRequest(platform::WebView& webView,
                                                 const platform::URLRequest& request,
                                                 platform::WebViewNavigationType navigationType) {
  // While an overlay is open, every load in the ad's web views is refused.
  if (showingOverlay_) return false;
  // A link followed or a form sent leaves the ad, and so does the ad's click address
  // however the page goes there (its script, a frame, a new window): the server counts
  // every load of it as a click.
  using Type = platform::WebViewNavigationType;
  const bool leaves = navigationType == Type::LinkClicked ||
                      navigationType == Type::FormSubmitted ||
                      navigationType == Type::FormResubmitted || isClickAddress(request.url());
  // A load that does not leave the ad goes ahead only when routeLink classes it Inside. Any other
  // is dropped and logged once per web view.
  if (!leaves) {
    if (routeLink(request.url()).route == LinkRoute::Inside) return true;
    if (loggedOnce_.firstTime(webView, "dropped"))
      logLine("dropped a load of " + redactedDeviceID(request.url()));
    return false;
  }
  // A link the page's own script clicks is no tap: the ad is left for a person only, once
  // a tap.
  if (!webView.takeUserGesture()) {
    if (loggedOnce_.firstTime(webView, "ignored"))
      logLine("ignoring " + redactedDeviceID(request.url()) + " without a user action.");
    return false;
  }
  // The ad's openURL, when there is one, replaces the requested address. The ad and delegate calls
  // may destroy the view or open an overlay, hence the checks after each.
  const platform::WeakHandle alive = weakHandle();
  std::optional<std::string> target = ad_ ? ad_->openURL() : std::nullopt;
  if (!alive.isAlive() || showingOverlay_) return false;
  const std::string url = target.value_or(request.url());
  if (routeLink(url).route == LinkRoute::Drop) {
    logLine("dropped a link to " + url);
    return false;
  }
  if (delegate_) delegate_->adWasTapped(*this);
  if (!alive.isAlive() || showingOverlay_) return false;
  // The flag is set before the overlay opens, and false is returned, so the ad's web view itself
  // never navigates away.
  showingOverlay_ = true;
  disableAdRefresh();
  showWebViewController(url);
  return false;
}

// ---- overlays ----

void MMGenericAdView::showWebViewController(const std::string&) {
  // Only starts the ad's close-overlay timer; the banner and interstitial overrides then open the
  // overlay, with and without the transition respectively.
  if (ad_) ad_->startCloseOverlayTimer();
}

// Releases any previous overlay first. The ad chooses between modal and fullscreen, with modal
// when there is no ad. With a transition requested, transition() may ask the ad for its name.
// Every step that calls out is followed by an aliveness check.
void MMGenericAdView::openOverlay(const std::string& url, bool withTransition) {
  const platform::WeakHandle alive = weakHandle();
  releaseOverlay();
  const bool modal = ad_ ? ad_->shouldShowModal() : true;
  if (!alive.isAlive()) return;
  std::unique_ptr<MMOverlayView> overlay;
  if (modal) {
    overlay = std::make_unique<MMModalOverlayView>(ad_.get());
  } else {
    overlay = std::make_unique<MMFullscreenOverlayView>(ad_.get());
  }
  if (!alive.isAlive()) return;
  overlay->setAdView(this);
  overlay->setOpenedForATap(true);  // overlays open for a person's tap only
  if (withTransition) {
    std::string name = transition();
    if (!alive.isAlive()) return;
    overlay->setTransition(std::move(name));
  }
  overlayView_ = std::move(overlay);
  overlayView_->showWithRequest(url);
}

// The overlay is moved out of the member first, so a call made while releasing finds none. It is
// then detached from this view and its destruction is handed to the run loop.
void MMGenericAdView::releaseOverlay() {
  if (!overlayView_) return;
  std::shared_ptr<MMOverlayView> overlay(std::move(overlayView_));
  overlay->detach();
  (void)overlay->removeFromSuperview();
  // The overlay may be on the stack (its own web view or timer called us).
  platform::RunLoop::main().releaseLater(std::move(overlay));
}

// A repeated close does nothing. Otherwise the ad's close timer stops, the overlay is released,
// refresh resumes and the delegate is told.
void MMGenericAdView::overlayClosed() {
  if (!showingOverlay_ && !overlayView_) return;
  showingOverlay_ = false;
  if (ad_) ad_->stopCloseOverlayTimer();
  releaseOverlay();
  enableAdRefresh();
  if (delegate_) delegate_->adModalWasDismissed();
}

// The ad's current transition name replaces the one kept from the X-Transition header; with no ad,
// the header's value is returned.
std::string MMGenericAdView::transition() {
  if (ad_) {
    const platform::WeakHandle alive = weakHandle();
    std::string name = ad_->overlayTransition();
    if (!alive.isAlive()) return {};
    XTransition_ = std::move(name);
  }
  return XTransition_;
}

// Below 54 points the banner collapses to 53 and refresh resumes; 54 or more is an expansion and
// refresh stops. For example, 40 becomes 53 with refresh on, while 300 stays 300 with refresh off.
// Origin and width are kept, and the view is raised above its siblings before animating.
void MMGenericAdView::resizeToHeight(float height) {
  if (height < 54) {
    enableAdRefresh();
    height = kBannerHeight;
  } else {
    disableAdRefresh();
  }
  setBackgroundColor(platform::Color::whiteColor());
  if (superview()) superview()->bringSubviewToFront(*this);
  platform::View::animate("resize", kResizeDuration, [this, height] {
    const platform::Rect f = frame();
    setFrame({f.minX(), f.minY(), f.width(), height});
  });
}

void MMGenericAdView::setFrame(platform::Rect frame) {
  MarqueeAdView::setFrame(frame);
  if (!webView_) return;  // still being made
  // Both: the next ad fades in on the other one, which must show it at the same size.
  const platform::Rect inner{0, 0, frame.width(), frame.height()};
  webView_->setFrame(inner);
  transitionWebView_->setFrame(inner);
  // Keeps the current ad's web view above the transition view.
  bringSubviewToFront(*webView_);
}

// ---- refresh ----

void MMGenericAdView::updateTimerDuration() {
  // Asked of the delegate on every timer start, so a changed answer applies from the next start.
  const std::optional<int> asked = delegate_ ? delegate_->adRefreshDuration() : std::nullopt;
  refreshAdTime_ = asked ? std::clamp(*asked, kMinRefreshSeconds, kMaxRefreshSeconds)
                         : kMaxRefreshSeconds;
}

// Does nothing while refresh is disabled or an overlay shows. Otherwise it replaces any running
// timer, so the next refresh is a full interval away.
void MMGenericAdView::startTimer() {
  if (!enableAdRefresh_ || showingOverlay_) return;
  const platform::WeakHandle alive = weakHandle();
  updateTimerDuration();
  if (!alive.isAlive()) return;
  // The timer is a member: it dies with the view.
  refreshAdTimer_ = platform::Timer::scheduled(std::chrono::seconds(refreshAdTime_),
                                               platform::Timer::Repeats::Yes,
                                               [this] { timerRefreshAd(); });
}

void MMGenericAdView::stopTimer() {
  refreshAdTimer_.reset();
}

void MMGenericAdView::enableAdRefresh() {
  enableAdRefresh_ = true;
  // A running timer keeps its schedule: a page that asks again and again (the resize
  // poll, every second) must not put the next refresh off for ever.
  if (!refreshAdTimer_) startTimer();
}

void MMGenericAdView::disableAdRefresh() {
  enableAdRefresh_ = false;
  stopTimer();
}

// True only when the view sits somewhere under a window's content view.
bool MMGenericAdView::isInWindow() const {
  for (platform::Window* window : platform::Application::sharedApplication().windows()) {
    if (isDescendantOf(window->contentView())) return true;
  }
  return false;
}

// Skipped when the view is in no window or an overlay is open; the repeating timer keeps running
// and tries again at the next interval.
void MMGenericAdView::timerRefreshAd() {
  if (!isInWindow() || showingOverlay_) return;
  const platform::WeakHandle alive = weakHandle();
  if (delegate_) delegate_->adDidRefresh(*this);
  if (!alive.isAlive()) return;
  std::string url = buildRequestUrl();
  if (!alive.isAlive()) return;
  connect(url);
}

// A manual refresh: stops the timer, requests at once under the same conditions as a timed
// refresh, then restarts the timer for a full interval.
void MMGenericAdView::refreshAd() {
  stopTimer();
  const platform::WeakHandle alive = weakHandle();
  timerRefreshAd();
  if (!alive.isAlive()) return;
  startTimer();
}

// Refresh pauses while the app is inactive; becoming active restarts it, subject to startTimer's
// conditions.
void MMGenericAdView::applicationWillResignActive() {
  stopTimer();
}

void MMGenericAdView::applicationDidBecomeActive() {
  startTimer();
}

// ---- conversion ----

void MMGenericAdView::startConversionTrackerWithGoalId(const std::string& goalId) {
  // Sends only until a conversion is recorded for this app. A call while one is running replaces
  // that connection and its collected data.
  const std::string key = conversionDefaultsKey();
  if (platform::UserDefaults::standard().boolForKey(key)) return;
  const std::string server = conversionURL();
  if (server.empty()) {
    logLine("no conversion server is set (marquee.conversionURL): nothing is sent");
    return;
  }
  const std::string url = server + "/handleConversion?goalid=" + urlEncode(goalId) +
                          "&auid=" + urlEncode(deviceID());
  logLine("conversion URL: " + redactedDeviceID(url));
  conversionData_.clear();
  conversionSucceeded_ = false;
  conversionConnection_ = startConnection(url);
}

// ---- device facts ----

std::string MMGenericAdView::deviceID() {
  return platform::AppHome::deviceIdentifier();
}

std::string MMGenericAdView::deviceType() {
  return platform::DeviceInfo::systemName();
}

std::string MMGenericAdView::sdkVersion() {
  return platform::DeviceInfo::systemVersion();
}

std::string MMGenericAdView::userAgent() {
  return platform::DeviceInfo::model() + " " + platform::DeviceInfo::systemVersion();
}

std::string MMGenericAdView::encodedUserAgent() {
  return urlEncode(userAgent());
}

std::string MMGenericAdView::deviceModel() {
  // Prefers the hardware machine name and falls back to the model when it is empty.
  const std::string machine = platform::DeviceInfo::hardwareMachine();
  return machine.empty() ? platform::DeviceInfo::model() : machine;
}

std::string MMGenericAdView::deviceModelNumber() {
  // This machine has no "hw.model" value.
  return {};
}

// Gathers the device facts under fixed keys; device_model_number is always empty.
platform::Dictionary MMGenericAdView::UIDeviceValues() {
  platform::Dictionary values;
  values["device_id"] = deviceID();
  values["device_name"] = platform::DeviceInfo::name();
  values["device_type"] = deviceType();
  values["device_version"] = platform::DeviceInfo::systemVersion();
  values["device_localized_model"] = platform::DeviceInfo::model();
  values["device_model"] = deviceModel();
  values["device_model_number"] = deviceModelNumber();
  return values;
}

// ---- banner and interstitial ----

MMBannerAdView::MMBannerAdView(platform::Rect frame, std::string apid, int type,
                               MMAdDelegate* delegate)
    : MMGenericAdView(frame, std::move(apid), type, delegate) {
  // Each concrete view starts its ad from its own constructor, once the base is fully built.
  initAd();
}

void MMBannerAdView::showWebViewController(const std::string& url) {
  MMGenericAdView::showWebViewController(url);
  openOverlay(url, true);
}

MMIntersticialAdView::MMIntersticialAdView(platform::Rect frame, std::string apid, int type,
                                           MMAdDelegate* delegate)
    : MMGenericAdView(frame, std::move(apid), type, delegate) {
  initAd();
}

void MMIntersticialAdView::showWebViewController(const std::string& url) {
  MMGenericAdView::showWebViewController(url);
  openOverlay(url, false);
}

}  // namespace ads::marquee
