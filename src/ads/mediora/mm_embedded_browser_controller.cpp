/*
 * Runs the shared in-ad browser. showURL records the opening's URL, ad, event and interaction
 * block, then calls loadRequest. loadRequest hides the status bar, builds a new screen with
 * createUI, starts the load and a timed reveal, and slides the screen over the first window. The
 * web view's delegate calls drive the progress indicator, the back and forward buttons and the
 * first reveal, and shouldStartLoadWithRequest routes each navigation through launch links, bridge
 * commands, other-app links, the ad's veto and the scheme rules. dismiss and
 * dismissBrowserAnimated slide the screen away, restore the status bar and release the block; the
 * raw view pointers are valid only from createUI until dropScreen clears them.
 */
#include "ads/mediora/mm_embedded_browser_controller.h"

#include <algorithm>
#include <chrono>
#include <numbers>
#include <span>
#include <vector>

#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mm_js_bridge.h"
#include "ads/mediora/mm_link_hosts.h"
#include "ads/mediora/mm_resource_expander.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "platform/net/url.h"
#include "platform/net/url_connection.h"

namespace ads::mediora {
namespace {

using platform::Rect;

// The text before the first ":" (the whole text without one is no scheme).
std::string_view schemeOf(std::string_view url) {
  // For "mailto:a@b" this yields "mailto", and for "page.html" it yields an empty view.
  const std::size_t colon = url.find(':');
  return colon == std::string_view::npos ? std::string_view() : url.substr(0, colon);
}

bool isHttpURL(std::string_view url) {
  // A string that fails to parse, such as an empty alternate, gives false.
  auto parsed = platform::URL::parse(url);
  return parsed && parsed->isHttp();
}

platform::Application& application() {
  return platform::Application::sharedApplication();
}

}  // namespace

// The static pointer is set once, on the first call, and the constructor is private, so this is
// the only way to get an instance.
MMEmbeddedBrowserController& MMEmbeddedBrowserController::sharedInstance() {
  // Never destroyed: the browser is reused for every ad, as long as the app runs.
  static auto* instance = new MMEmbeddedBrowserController();
  return *instance;
}

MMEmbeddedBrowserController::~MMEmbeddedBrowserController() {
  // Detaching the delegate keeps the web view from calling back into this object.
  if (webView_) webView_->setDelegate(nullptr);
}

MMEmbeddedBrowserHost* MMEmbeddedBrowserController::adView() const {
  // Null both when the opening had no ad and once the ad's weak handle has expired, so callers
  // test this result rather than adView_.
  return adView_ && adViewAlive_.isAlive() ? adView_ : nullptr;
}

// Opened without an ad, the event is returned as long as eventWillGo has not cleared it.
MedioraEvent* MMEmbeddedBrowserController::event() const {
  // The event belongs to the ad: it goes with it.
  if (adView_ && !adViewAlive_.isAlive()) return nullptr;
  return event_;
}

void MMEmbeddedBrowserController::eventWillGo(const MedioraEvent* event) {
  // Only the current event is forgotten; a null pointer or any other event leaves event_ as it is.
  if (event && event_ == event) event_ = nullptr;
}

void MMEmbeddedBrowserController::showURL(const std::string& url, const std::string& adID,
                                          MMEmbeddedBrowserHost* adView, MedioraEvent* event,
                                          platform::InteractionBlock block) {
  // Without location the URL is loaded exactly as given.
  showURL(url, adID, false, adView, event, std::move(block));
}

void MMEmbeddedBrowserController::showURL(const std::string& url, const std::string& adID,
                                          bool withLocation, MMEmbeddedBrowserHost* adView,
                                          MedioraEvent* event, platform::InteractionBlock block) {
  // Pages here speak to the one bridge of the ads, unless another was set.
  if (!bridge_) bridge_ = &MMJSBridge::sharedInstance();
  // Each opening overwrites the previous one's ad, event and block, because one controller serves
  // every ad.
  adID_ = adID;
  urlString_ = urlString(url, withLocation);
  adView_ = adView;
  adViewAlive_ = adView ? adView->weakHandle() : platform::WeakHandle();
  event_ = event;
  interactionBlock_ = std::move(block);
  // Cleared first so that an opening without an ad id does not keep the previous ad's values.
  notifyDict_.clear();
  displayStartTime_.reset();
  if (!adID.empty()) {
    notifyDict_ = {{std::string(kMMAdUrlString), platform::Value(url)},
                   {std::string(kMMAdID), platform::Value(adID)}};
    displayStartTime_ = platform::Date::now();
  }
  // Must come after the fields above are set: loadRequest loads urlString_ and calls adView().
  loadRequest();
}

std::string MMEmbeddedBrowserController::urlString(std::string_view url, bool withLocation) {
  if (!withLocation) return std::string(url);
  const auto& location = MedioraAnalyticsManager::sharedInstance().currentLocation();
  // Without a position, each of the three values is written as "0.0000000".
  const double latitude = location ? location->latitude : 0;
  const double longitude = location ? location->longitude : 0;
  const double altitude = location ? location->altitude : 0;
  return std::string(url) + "?lat=" + platform::formatDouble(latitude, "%.7f") +
         "&long=" + platform::formatDouble(longitude, "%.7f") +
         "&alt=" + platform::formatDouble(altitude, "%.7f");
}

bool MMEmbeddedBrowserController::isPadScreen() const {
  const platform::Rect screen = application().mainScreenBounds();
  // Only bounds of exactly 768 by 1024, in either order, count; every other size is treated as a
  // phone.
  return (screen.width() == 768 && screen.height() == 1024) ||
         (screen.width() == 1024 && screen.height() == 768);
}

std::shared_ptr<const platform::Image> MMEmbeddedBrowserController::image(
    std::string_view name) const {
  MMResourceExpander expander;
  std::string fileName(name);
  // On a pad screen, "back.png" becomes "back_iPad.png": the suffix goes before the last dot.
  if (isPadScreen()) fileName.insert(fileName.rfind('.'), "_iPad");
  const platform::Data* bytes = expander.dataForKey(fileName);
  // Null when the resource expander has no data under that key; the button or toolbar then gets no
  // image.
  if (!bytes) return nullptr;
  return platform::Image::imageWithData(std::span(*bytes), fileName);
}

platform::Size MMEmbeddedBrowserController::contentViewSizeForCurrentOrientation() const {
  const platform::Rect screen = application().mainScreenBounds();
  const float longer = std::max(screen.width(), screen.height());
  const float shorter = std::min(screen.width(), screen.height());
  // In landscape, bounds of 320×480 give {480, 320}; in portrait the bounds are returned as they
  // are.
  if (platform::isLandscapeOrientation(application().statusBarOrientation()))
    return {longer, shorter};
  return {screen.width(), screen.height()};
}

void MMEmbeddedBrowserController::createUI() {
  if (webView_) {
    webView_->stopLoading();
    webView_->setDelegate(nullptr);
  }
  // A screen of an earlier opening still sliding away goes now.
  dropScreen();

  const platform::Size size = contentViewSizeForCurrentOrientation();
  const float w = size.width;
  const float h = size.height;
  const bool pad = isPadScreen();
  // The phone bar is 30 tall with 40-wide buttons; the pad bar is 49 tall with 70-wide buttons.
  const float barHeight = pad ? 49 : 30;
  const float buttonWidth = pad ? 70 : 40;
  constexpr unsigned kFlexibleSize =
      platform::kAutoresizingFlexibleWidth | platform::kAutoresizingFlexibleHeight;

  // The outer view is the screen that slides and fades; the inner transform view holds the page,
  // spinner and label and is what rotateViewIfLandscape turns.
  auto view = std::make_unique<platform::View>(Rect(0, 0, w, h));
  view->setAutoresizingMask(kFlexibleSize);
  auto transform = std::make_unique<platform::View>(Rect(0, 0, w, h));
  transform->setAutoresizingMask(kFlexibleSize);

  // The bar sits along the bottom edge at y = h - barHeight, and its flexible top margin keeps it
  // there when the view is resized.
  auto toolbar = std::make_unique<platform::ImageView>(Rect(0, h - barHeight, w, barHeight));
  toolbar->setImage(image("toolbar_slice.png"));
  toolbar->setUserInteractionEnabled(true);
  toolbar->setAutoresizingMask(platform::kAutoresizingFlexibleWidth |
                               platform::kAutoresizingFlexibleTopMargin);

  // The buttons' actions capture this controller raw: it is the shared instance, which
  // lives as long as the app.
  auto makeButton = [&](float x, std::string_view normal, std::string_view disabled,
                        void (MMEmbeddedBrowserController::*action)()) {
    auto button =
        std::make_unique<platform::Button>(Rect(x, 0, buttonWidth, barHeight));
    button->setShowsTouchWhenHighlighted(true);
    button->setImage(image(normal), platform::kControlStateNormal);
    // The close button passes an empty name and so gets no disabled image.
    if (!disabled.empty()) button->setImage(image(disabled), platform::kControlStateDisabled);
    button->addTarget([this, action](platform::Control&) { (this->*action)(); },
                      platform::kControlEventTouchUpInside);
    return toolbar->addSubview(std::move(button));
  };
  backButton_ = makeButton(20, "back.png", "back_disabled.png",
                           &MMEmbeddedBrowserController::goBack);
  // Both buttons start disabled until updateNavigationButtons sees history in the web view.
  backButton_->setEnabled(false);
  forwardButton_ = makeButton(100, "forward.png", "forward_disabled.png",
                              &MMEmbeddedBrowserController::goForward);
  forwardButton_->setEnabled(false);
  // Measured from the right edge: on a phone 320 wide, the button sits at x = 260.
  dismissButton_ = makeButton(w - (pad ? 90 : 60), "close.png", "",
                              &MMEmbeddedBrowserController::dismiss);

  auto webView = std::make_unique<platform::WebView>(Rect(0, 0, w, h - barHeight));
  // Transparent until showWebView fades it in at the first reveal.
  webView->setAlpha(0);
  webView->setDelegate(this);
  webView->setScalesPageToFit(true);
  webView->setUserInteractionEnabled(true);
  webView_ = transform->addSubview(std::move(webView));

  auto indicator = std::make_unique<platform::ActivityIndicatorView>(
      platform::ActivityIndicatorView::Style::WhiteLarge);
  indicator->setFrame(Rect(0, 0, 40, 40));
  indicator->setCenter({w / 2, h / 2});
  indicator->setHidesWhenStopped(true);
  activityInd_ = transform->addSubview(std::move(indicator));

  auto label = std::make_unique<platform::Label>();
  label->setText("Loading...");
  label->setTextColor(platform::Color::whiteColor());
  label->setShadowColor(platform::Color::fromWhite(0.75f, 0.75f));
  label->setBackgroundColor(platform::Color::clearColor());
  label->setTextAlignment(platform::TextAlignment::Center);
  label->sizeToFit();
  // The label sits 50 points above the spinner, both centered on the screen.
  label->setCenter({w / 2, h / 2 - 50});
  loadingMsg_ = transform->addSubview(std::move(label));

  toolbarView_ = toolbar.get();
  // The toolbar, and the buttons it holds, stay out of the view tree until showWebView adds it;
  // toolbarView_ points at it meanwhile.
  pendingToolbar_ = std::move(toolbar);
  transformView_ = view->addSubview(std::move(transform));
  topbarView_ = nullptr;
  // loadView does nothing, so the screen is handed over here and viewDidLoad is called directly.
  setView(std::move(view));
  viewDidLoad();
}

void MMEmbeddedBrowserController::viewDidLoad() {
  // The null checks cover calls made while no screen exists.
  if (backButton_) backButton_->setEnabled(false);
  if (forwardButton_) forwardButton_->setEnabled(false);
}

void MMEmbeddedBrowserController::loadRequest() {
  platform::Application& app = application();
  // Remembered so that dismissBrowserAnimated shows the bar again only when this opening hid it.
  appStatusBarWasHidden_ = app.statusBarHidden();
  if (!appStatusBarWasHidden_) app.setStatusBarHidden(true, true);

  // Detaching the previous failure alert keeps its "OK" from closing this new opening.
  if (auto alert = failureAlert_.lock()) alert->setDelegate(nullptr);
  failureAlert_.reset();
  // Stays false until webViewDidStartLoad arms it, so a reveal that fires before any load starts
  // does not fade anything in.
  firstPass_ = false;
  createUI();
  load(urlString_);
  const platform::WeakHandle self = weakFactory_.handle();
  // Cancels an earlier opening's pending reveal; the new one calls showWebView after 2 seconds
  // unless a finished load cancels it first.
  platform::cancelPreviousPerformRequests(self);
  platform::performAfterDelay(self, kMMEmbeddedBrowserRevealDelay, [this] { showWebView(); });

  platform::View& screen = *view();
  screen.setBackgroundColor(platform::Color::fromWhite(0, 0.8f));
  rotateViewIfLandscape();
  currentOrientation_ = app.statusBarOrientation();

  const Rect finalFrame = screen.frame();
  Rect start = finalFrame;
  // A portrait frame of (0, 0, 320, 480) starts at (0, 480), one height below; in landscape the
  // screen starts one width to the right.
  if (platform::isLandscapeOrientation(currentOrientation_)) {
    start = Rect(start.minX() + start.width(), start.minY(), start.width(), start.height());
  } else {
    start = Rect(start.minX(), start.minY() + start.height(), start.width(), start.height());
  }
  screen.setFrame(start);
  screen.setAlpha(0);
  // With no window, the screen is built and loads but is added to nothing.
  if (!app.windows().empty()) app.windows().front()->contentView().addSubview(screen);
  // The ad hears of the display before the slide begins, and of its end in the completion block.
  if (MMEmbeddedBrowserHost* ad = adView()) {
    ad->willDisplayEmbeddedBrowser(*this);
    ad->modalWillDisplayEmbeddedBrowser(*this);
  }
  const platform::WeakHandle shown = screen.weakHandle();
  platform::View::animate(
      "MMEmbeddedBrowserShow", kMMEmbeddedBrowserSlideDuration,
      [&] {
        screen.setFrame(finalFrame);
        screen.setAlpha(1);
      },
      [this] {
        if (MMEmbeddedBrowserHost* ad = adView()) ad->didDisplayEmbeddedBrowser(*this);
      },
      shown);

  // Each opening replaces the observation; dismissBrowserAnimated resets it, so termination closes
  // only an open browser.
  terminateObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
      std::string(platform::kApplicationWillTerminateNotification), nullptr,
      [this](const platform::Notification&) { appWillTerminate(); });
}

void MMEmbeddedBrowserController::load(const std::string& url) {
  // After dropScreen there is no web view, and a load request does nothing.
  if (!webView_) return;
  // Skips the local cache and gives up after 30 seconds.
  webView_->loadRequest(platform::URLRequest(
      url, platform::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData,
      kMMEmbeddedBrowserTimeout));
}

void MMEmbeddedBrowserController::rotateViewIfLandscape() {
  if (!transformView_) return;
  const int orientation = application().statusBarOrientation();
  // Portrait keeps the new transform view's identity transform; unlisted orientations also return
  // without a transform.
  if (orientation == platform::kInterfaceOrientationPortrait) return;
  constexpr float pi = std::numbers::pi_v<float>;
  platform::AffineTransform transform;
  if (isPadScreen()) {
    switch (orientation) {
      case platform::kInterfaceOrientationPortraitUpsideDown:
        transform = platform::AffineTransform::rotation(pi);
        break;
      case platform::kInterfaceOrientationLandscapeLeft:
        transform = platform::AffineTransform::translation(-128, -128).concat(
            platform::AffineTransform::rotation(3 * pi / 2));
        break;
      case platform::kInterfaceOrientationLandscapeRight:
        transform = platform::AffineTransform::translation(128, 128).concat(
            platform::AffineTransform::rotation(pi / 2));
        break;
      default:
        return;
    }
  } else if (orientation == platform::kInterfaceOrientationPortraitUpsideDown) {
    transform = platform::AffineTransform::rotation(pi);
  } else if (platform::isLandscapeOrientation(orientation)) {
    // s is -1 for landscape left and +1 for landscape right, so one matrix gives a quarter turn in
    // either direction, with the same shift of (-80, 80).
    const float s = orientation == platform::kInterfaceOrientationLandscapeLeft ? -1 : 1;
    transform = {0, s, -s, 0, -80, 80};
  } else {
    return;
  }
  transformView_->setTransform(transform);
}

void MMEmbeddedBrowserController::showWebView() {
  // The opener's block ends at the first reveal, whether or not the page is revealed.
  interactionBlock_.release();
  // Only a load start that armed firstPass_ leads to a fade; clearing it keeps later loads from
  // fading again or adding the toolbar twice.
  if (firstPass_ && webView_) {
    firstPass_ = false;
    // The toolbar joins the screen here, so back, forward and close appear only at the reveal.
    if (pendingToolbar_) transformView_->addSubview(std::move(pendingToolbar_));
    platform::WebView* web = webView_;
    platform::View::animate("MMEmbeddedBrowserReveal", kMMEmbeddedBrowserSlideDuration,
                            [web] { web->setAlpha(1); });
  }
  // A load finished before the delay cancels the pending timed call.
  platform::cancelPreviousPerformRequests(weakFactory_.handle());
}

void MMEmbeddedBrowserController::startProgressIndicator() {
  if (activityInd_) activityInd_->startAnimating();
  if (loadingMsg_) loadingMsg_->setHidden(false);
}

void MMEmbeddedBrowserController::stopProgressIndicator() {
  if (activityInd_) activityInd_->stopAnimating();
  if (loadingMsg_) loadingMsg_->setHidden(true);
}

void MMEmbeddedBrowserController::updateNavigationButtons() {
  if (!webView_) return;
  // Each button's enabled state follows the web view's history.
  if (backButton_) backButton_->setEnabled(webView_->canGoBack());
  if (forwardButton_) forwardButton_->setEnabled(webView_->canGoForward());
}

void MMEmbeddedBrowserController::goBack() {
  if (!webView_) return;
  webView_->goBack();
  // Refreshed right after the move, so the buttons reflect the history at that point.
  updateNavigationButtons();
}

void MMEmbeddedBrowserController::goForward() {
  if (!webView_) return;
  webView_->goForward();
  updateNavigationButtons();
}

void MMEmbeddedBrowserController::webViewDidStartLoad(platform::WebView&) {
  MMEmbeddedBrowserHost* ad = adView();
  // Only for an ad that is still alive and has a delegate does a start show progress, arm the
  // reveal and clear dismissed_.
  if (ad && ad->hasDelegate()) {
    startProgressIndicator();
    firstPass_ = true;
    dismissed_ = false;
  }
  updateNavigationButtons();
}

void MMEmbeddedBrowserController::webViewDidFinishLoad(platform::WebView&) {
  // Once the browser has been dismissed, late load finishes change nothing.
  if (dismissed_) return;
  showWebView();
  stopProgressIndicator();
  updateNavigationButtons();
}

void MMEmbeddedBrowserController::didFailLoadWithError(platform::WebView& webView,
                                                       const platform::Error& error) {
  // The quiet cases return before the block is released; every other failure releases it.
  const bool engineError = error.domain == platform::kWebViewErrorDomain;
  // An interrupted frame load, and a load that a newer one replaced: the page moved on.
  if (engineError && error.code == platform::kWebViewErrorFrameLoadInterruptedByPolicyChange)
    return;
  if (error.domain == platform::kURLErrorDomain && error.code == platform::kURLErrorCancelled)
    return;
  interactionBlock_.release();
  if (engineError && error.code == platform::kWebViewErrorPlugInWillHandleLoad) {
    webViewDidFinishLoad(webView);
    return;
  }
  // allowsOtherScheme sets this flag when it stops a load to load an alternate; that stop's
  // failure counts as a finish.
  if (redirectPass_) {
    webViewDidFinishLoad(webView);
    redirectPass_ = false;
    return;
  }
  const std::string description = error.localizedDescription();
  // With no description, the failure shows nothing and does not finish the load.
  if (description.empty()) return;
  webViewDidFinishLoad(webView);
  auto alert = platform::AlertView::create(std::string(kMMEmbeddedBrowserFailureTitle),
                                           description, this, "OK");
  // Only a weak reference is kept, and didDismissWithButtonIndex compares against it.
  failureAlert_ = alert;
  alert->show();
}

void MMEmbeddedBrowserController::didDismissWithButtonIndex(platform::AlertView& alertView, int) {
  // An alert detached by a later opening, or any other alert, does not close the browser.
  if (&alertView != failureAlert_.lock().get()) return;
  failureAlert_.reset();
  dismiss();
}

bool MMUserActionLog::ignore(platform::WebView& webView, std::string_view url) {
  // OncePerPage logs only the first attempt on each page; the result is false in every case.
  if (once_.firstTime(webView)) {
    MedioraAnalyticsManager::log("MMJSBridge ignoring " + platform::logExcerpt(url) +
                                 " without a user action.");
  }
  return false;
}

bool MMEmbeddedBrowserController::byPerson(platform::WebView& webView) {
  // Short-circuit order matters: while no document is loaded (the opening load), the gesture is
  // not taken, so it is still there for the page.
  return webView.documentURL().empty() || webView.takeUserGesture();
}

bool MMEmbeddedBrowserController::handleLaunchLink(platform::WebView& webView,
                                                   const std::string& url) {
  // Percent escapes are decoded before the test; if decoding fails, the raw URL is tested.
  if (!isLaunchAdLink(platform::replacingPercentEscapes(url).value_or(url))) return false;
  if (!byPerson(webView)) {
    (void)ignored_.ignore(webView, url);
    // A launch link without a gesture is still taken, so the navigation is cancelled.
    return true;
  }

  const MMBridgeArguments arguments = argumentsFromBridgeString(url);
  auto argument = [&](std::string_view name) {
    auto it = arguments.find(name);
    // A missing argument reads as an empty string.
    return it == arguments.end() ? std::string() : it->second;
  };
  MMEmbeddedBrowserHost* ad = adView();
  // With no live ad, the link is taken and dropped.
  if (!ad) return true;
  // The child ad comes first; the alternate is used only when the ad cannot show it.
  if (ad->downloadNewAdIntoBrowser(argument("adID"), ad->adID())) return true;
  const std::string alternate = argument("alternate");
  // The browser opens web pages only.
  if (isHttpURL(alternate)) {
    ad->showClickThroughInMiniBrowser(alternate);
  } else {
    MedioraAnalyticsManager::log("Refused to open the launch link's alternate: not a web page");
  }
  return true;
}

bool MMEmbeddedBrowserController::handleOtherAppLink(platform::WebView& webView,
                                                     const std::string& url) {
  auto parsed = platform::URL::parse(url);
  if (!parsed) return false;
  const MMLinkHosts hosts = MMLinkHosts::fromSettings();
  const std::string& host = parsed->host();  // lower-case, as the settings are
  const std::string& scheme = parsed->scheme();
  std::string_view key;
  // The host checks require a non-empty host so that an empty setting cannot match a host-less
  // URL; "mailto:a@b" has no host and falls through to the scheme checks.
  if (!host.empty() && host == hosts.musicStore) {
    key = kMMAdClickThru_MusicStore;
  } else if (!host.empty() && host == hosts.appStore) {
    key = kMMAdClickThru_AppStore;
  } else if (!host.empty() && host == hosts.videoSite) {
    key = kMMAdClickThru_YouTube;
  } else if (!host.empty() && host == hosts.maps) {
    key = kMMAdClickThru_GoogleMaps;
  } else if (scheme == "mailto") {
    key = kMMAdClickThru_Email;
  } else if (scheme == "sms") {
    key = kMMAdClickThru_SMS;
  } else if (scheme == "tel") {
    key = kMMAdClickThru_Phone;
  } else {
    return false;
  }
  // The link is recognised before the gesture check, so a gesture-less attempt is still cancelled
  // rather than loaded.
  if (!byPerson(webView)) {
    (void)ignored_.ignore(webView, url);
    return true;
  }
  // Counted before opening; the result of openURL is not checked.
  if (MedioraEvent* e = event()) e->incrementNumberForKey(key);
  (void)application().openURL(url);
  return true;
}

bool MMEmbeddedBrowserController::allowsOtherScheme(platform::WebView& webView,
                                                    const std::string& url) {
  if (!byPerson(webView))
    return ignored_.ignore(webView, url);
  platform::Application& app = application();
  // A URL the application opens is counted as an external app and kept out of the browser.
  if (app.canOpenURL(url) && app.openURL(url)) {
    if (MedioraEvent* e = event()) e->incrementNumberForKey(kMMAdClickThru_ExternalApp);
    return false;
  }
  if (bridge_) {
    // The alternate is taken, so it is used at most once; only a web page replaces the current
    // load.
    if (auto alternate = bridge_->takeAlternateURL()) {
      if (isHttpURL(*alternate)) {
        redirectPass_ = true;
        webView.stopLoading();
        load(urlString(*alternate, false));
      } else {
        MedioraAnalyticsManager::log("Refused to open an alternate URL that is not a web page");
      }
    }
  }
  // This browser shows web pages and the ad's own files only.
  MedioraAnalyticsManager::log("Refused to load a page of a scheme the browser does not show");
  return false;
}

bool MMEmbeddedBrowserController::shouldStartLoadWithRequest(
    platform::WebView& webView, const platform::URLRequest& request,
    platform::WebViewNavigationType navigationType) {
  const std::string& url = request.url();
  // Every requested URL is tracked on the event before any decision, including ones refused later.
  if (MedioraEvent* e = event()) e->trackURLEvent(url);
  auto parsed = platform::URL::parse(url);
  MedioraAnalyticsManager::logDebug("got MMJSBridge call with a request: " + url);
  MedioraAnalyticsManager::logDebug("got MMJSBridge call with a host: " +
                                    (parsed ? parsed->host() : std::string()));
  MedioraAnalyticsManager::logDebug("got MMJSBridge call with a protocol: " +
                                    std::string(schemeOf(url)));
  MedioraAnalyticsManager::logDebug("got MMJSBridge call with a AbString: " + url);
  redirectPass_ = false;

  // The order matters: launch links, bridge commands, other-app links, the ad's veto, then the
  // scheme rules.
  if (handleLaunchLink(webView, url)) return false;

  const std::string_view scheme = schemeOf(url);
  // The scheme is compared case-insensitively; bridge commands never load, and with no bridge they
  // are dropped.
  if (platform::caseInsensitiveEquals(scheme, kMMJSBridgeURLScheme)) {
    MedioraAnalyticsManager::logInternal("got MMJSBridge call: " + url);
    MMEmbeddedBrowserHost* ad = adView();
    if (bridge_) {
      bridge_->processMMBridgeURL(url, webView, ad ? ad->adPath() : std::filesystem::path());
    }
    return false;
  }

  if (handleOtherAppLink(webView, url)) return false;

  MMEmbeddedBrowserHost* ad = adView();
  const std::filesystem::path basePath = ad ? ad->adPath() : std::filesystem::path();
  // The ad's veto closes the browser; it is counted as a custom-app click only when it follows a
  // gesture.
  if (ad && !ad->willStartLoadWithRequest(request, navigationType, basePath)) {
    if (!byPerson(webView))
      (void)ignored_.ignore(webView, url);
    else if (MedioraEvent* e = event())
      e->incrementNumberForKey(kMMAdClickThru_CustomApp);
    dismiss();
    return false;
  }
  // A URL without any ':' loads as it is.
  if (scheme.empty()) return true;
  // Needs both the "htt" prefix and a parse as http; anything else goes on to the later checks.
  if (platform::caseInsensitiveHasPrefix(scheme, "htt") && isHttpURL(url)) return true;
  if (platform::caseInsensitiveHasPrefix(scheme, "fil")) {
    if (platform::URL::isFileURLInFolder(url, basePath)) return true;
    // The refusal is logged once per page of a web view.
    if (refusedOnce_.firstTime(webView, "file"))
      MedioraAnalyticsManager::log("Refused to load a file outside the ad's folder");
    return false;
  }
  return allowsOtherScheme(webView, url);
}

void MMEmbeddedBrowserController::dismiss() {
  // The flags and cancellations below happen even when no screen exists, so late loads and reveals
  // stay inert.
  if (isViewLoaded()) dismissBrowserAnimated(true);
  if (dismissButton_) dismissButton_->setEnabled(false);
  platform::cancelPreviousPerformRequests(weakFactory_.handle());
  dismissed_ = true;
  interactionBlock_.release();
}

void MMEmbeddedBrowserController::dismissBrowserAnimated(bool animated) {
  platform::Application& app = application();
  // Touches are blocked while the browser closes and unblocked at the end of this method.
  platform::InteractionBlock closing = app.beginIgnoringInteractionEvents();
  if (webView_) webView_->stopLoading();
  if (MMEmbeddedBrowserHost* ad = adView()) {
    ad->willDismissEmbeddedBrowser(*this);
    ad->modalWillDismissEmbeddedBrowser(*this);
  }
  MMEmbeddedBrowserHost* ad = adView();
  // The slide needs an ad with a delegate and a built screen; otherwise the screen goes at once.
  if (animated && ad && ad->hasDelegate() && isViewLoaded()) {
    platform::View& screen = *view();
    Rect away = screen.frame();
    // Slides away the way it came, using the orientation recorded at opening.
    if (platform::isLandscapeOrientation(currentOrientation_)) {
      away = Rect(away.minX() + away.width(), away.minY(), away.width(), away.height());
    } else {
      away = Rect(away.minX(), away.minY() + away.height(), away.width(), away.height());
    }
    // Only this screen goes at the end: a later opening may have built another.
    const platform::View* closingScreen = &screen;
    platform::View::animate(
        "MMEmbeddedBrowserHide", kMMEmbeddedBrowserSlideDuration,
        [&] {
          screen.setFrame(away);
          screen.setAlpha(0);
        },
        [this, closingScreen] {
          if (isViewLoaded() && view() == closingScreen) removeScreen();
        },
        screen.weakHandle());
  } else {
    removeScreen();
  }
  // The bar is shown again only if it was visible when this opening began.
  if (!appStatusBarWasHidden_) app.setStatusBarHidden(false, true);
  terminateObservation_.reset();
  // The close is recorded as a URL event on the ad's event.
  if (MedioraEvent* e = event()) e->trackURLEvent(kMMEmbeddedBrowserClosed);
  interactionBlock_.release();
  closing.release();
}

void MMEmbeddedBrowserController::removeScreen() {
  // The screen is dropped before the ad hears, so the ad sees a closed browser.
  dropScreen();
  if (MMEmbeddedBrowserHost* ad = adView()) ad->didDismissEmbeddedBrowser(*this);
}

void MMEmbeddedBrowserController::dropScreen() {
  if (webView_) {
    webView_->stopLoading();
    webView_->setDelegate(nullptr);
  }
  // The raw pointers are cleared before the screen that owns their views is released.
  webView_ = nullptr;
  toolbarView_ = nullptr;
  pendingToolbar_.reset();
  topbarView_ = nullptr;
  transformView_ = nullptr;
  backButton_ = nullptr;
  forwardButton_ = nullptr;
  dismissButton_ = nullptr;
  activityInd_ = nullptr;
  loadingMsg_ = nullptr;
  if (isViewLoaded()) {
    (void)view()->removeFromSuperview();
    // removeFromSuperview takes the screen out of the window; setView(nullptr) makes the
    // controller let go of it.
    setView(nullptr);
  }
}

void MMEmbeddedBrowserController::appWillTerminate() {
  // Termination goes through the same path as the close button.
  dismiss();
}

}  // namespace ads::mediora
