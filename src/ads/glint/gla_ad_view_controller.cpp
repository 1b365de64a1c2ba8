/*
 * Drives an ad from its attributes to a shown page. loadGlintAd validates the attributes into a
 * request kind and renders a request page from the cached loader script, or waits for that script.
 * The page answers by navigating, and shouldStartLoadWithRequest sorts those navigations into page
 * messages (loadAdURL, resize), callbacks, the no-match address and clicks. loadAdURL fetches the
 * ad document through a cached file and loads it, and documentFinished or didFailLoadWithError
 * settles that load with a delegate call. All state lives in the Private companion, which owns the
 * timer, observers and files; weak handles guard each delegate call that may end the controller.
 */
#include "ads/glint/gla_ad_view_controller.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "ads/glint/gla_ad_signals.h"
#include "ads/glint/gla_ad_view.h"
#include "ads/glint/gla_cached_file.h"
#include "ads/glint/gla_callbacks.h"
#include "ads/glint/gla_crypto.h"
#include "ads/glint/gla_hosts.h"
#include "ads/glint/gla_notification_center.h"
#include "ads/glint/gla_request_error.h"
#include "ads/glint/gla_timing.h"
#include "ads/glint/gla_utilities.h"
#include "ads/glint/gla_website_view_controller.h"
#include "core/html_entities.h"
#include "platform/base/bundle.h"
#include "platform/base/date.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/base/string_utils.h"
#include "platform/base/user_defaults.h"
#include "platform/device/device_info.h"
#include "platform/net/network_reachability.h"
#include "platform/net/url_connection.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/application.h"
#include "platform/ui/web_view.h"

namespace ads::glint {

namespace {

// A page navigation, or a fetched file's redirect, to an address starting with this means the
// server had no ad; it is matched as a plain string prefix.
constexpr std::string_view kNoMatchingAdPrefix = "http://__no_matching_ad__";
// The path on the web host that opens the ad-preferences page in the website screen, and only
// after a person's tap.
constexpr std::string_view kPreferencePagePath = "/ads/preferences/mobile";
constexpr std::string_view kWindowDidBecomeHiddenNotification =
    "UIWindowDidBecomeHiddenNotification";
// renderAd starts the request timing and documentFinished ends it. buildRequestDictionary sends
// its elapsed time as "prl" and the click timing's as "pcl", then clears both categories.
constexpr std::string_view kRequestTimingCategory = "request";
// The page's callback that says the ad is shown.
constexpr std::string_view kLoadSucceededCallback = "loadSucceeded";
// A Glint ad document is a few kilobytes of HTML for a banner; a larger one fails.
constexpr std::size_t kMaxAdDocumentBytes = std::size_t{1} << 20;
constexpr std::string_view kClickTimingCategory = "click";

// Checks presence only, so a key holding an empty or non-string value counts.
bool hasText(const platform::Dictionary& dictionary, std::string_view key) {
  return dictionary.contains(key);
}

// A missing key gives an empty string; a present one gives the value's stringValue.
std::string textOf(const platform::Dictionary& dictionary, std::string_view key) {
  auto it = dictionary.find(key);
  return it == dictionary.end() ? std::string() : it->second.stringValue();
}

// The platform's punctuation set, as far as ASCII goes.
bool isPunctuation(char c) {
  return std::string_view("!\"#%&'()*,-./:;?@[\\]_{}").find(c) != std::string_view::npos;
}

// Strips only leading and trailing punctuation, so "'color:red;'" becomes "color:red" and the
// inner colon stays.
std::string trimPunctuation(std::string_view text) {
  while (!text.empty() && isPunctuation(text.front())) text.remove_prefix(1);
  while (!text.empty() && isPunctuation(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// The language of "hl": the first preferred language, with the network's names for a few.
std::optional<std::string> requestLanguage() {
  // No array, an empty one, or an empty first entry gives nothing, and "hl" is then left out of
  // the request.
  const platform::Value languages =
      platform::UserDefaults::standard().arrayForKey(platform::kAppleLanguagesKey);
  const platform::Array* list = languages.asArray();
  if (!list || list->empty()) return std::nullopt;
  const std::string first = list->front().stringValue();
  if (first.empty()) return std::nullopt;
  // Exact matches only. "zh-Hans" becomes "zh-CN", while "zh-Hans-US" or "pt-PT" pass unchanged.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kNames = {
      {{"zh-Hans", "zh-CN"}, {"zh-Hant", "zh-TW"}, {"pt", "pt-BR"}, {"nb", "no"}}};
  for (const auto& [from, to] : kNames) {
    if (first == from) return std::string(to);
  }
  return first;
}

// Where `view` lies in the window's coordinates (the toolkit keeps no bounds offsets).
platform::Rect frameInWindow(const platform::View& view) {
  // Adds each ancestor's origin up to the root. E.g. a view at (10,5) in a parent at (0,64) lands
  // at (10,69).
  platform::Rect frame = view.frame();
  for (const platform::View* parent = view.superview(); parent; parent = parent->superview()) {
    frame.origin.x += parent->frame().origin.x;
    frame.origin.y += parent->frame().origin.y;
  }
  return frame;
}

// `url` for the log: the device's hashed identifier and its enciphered record are shown
// as "(redacted)".
std::string redactedURL(const platform::URL& url) {
  // Only the query is rewritten, keeping the order and every other piece. E.g. "?a=1&muid=X&b"
  // becomes "?a=1&muid=(redacted)&b".
  const std::string text = url.string();
  const std::size_t question = text.find('?');
  if (question == std::string::npos) return text;
  std::string out = text.substr(0, question + 1);
  std::string_view rest = std::string_view(text).substr(question + 1);
  bool first = true;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (!first) out += '&';
    first = false;
    // A piece without "=" is its own key, so a bare "sig" is redacted too.
    const std::string_view key = piece.substr(0, piece.find('='));
    if (key == "muid" || key == "sig" || key == "inv" || key == "vv") {
      out += std::string(key) + "=(redacted)";
    } else {
      out += piece;
    }
  }
  return out;
}

// The URL goes into userInfo under the error URL key, where cachedFileDownloadDidFail reads it
// back for a message redirect.
platform::Error errorWithURL(std::string_view domain, long code, const platform::URL& url) {
  platform::Error error;
  error.domain = std::string(domain);
  error.code = code;
  error.userInfo[std::string(kGLAErrorURLKey)] = url.string();
  return error;
}

}  // namespace

// ---- the delegate's defaults: the message is not implemented ---------------------------

void GLAAdViewControllerDelegate::loadSucceeded(GLAAdViewController&, const platform::Dictionary&) {
}
void GLAAdViewControllerDelegate::loadFailed(GLAAdViewController&, const platform::Error&) {}
void GLAAdViewControllerDelegate::showFailed(GLAAdViewController&, const platform::Error&) {}
void GLAAdViewControllerDelegate::pageCallback(GLAAdViewController&, std::string_view,
                                               const platform::Dictionary&) {}
// No answer keeps the controller's own action model, opening outside; see modifyAction.
std::optional<int> GLAAdViewControllerDelegate::adControllerActionModelForAdClick(
    GLAAdViewController&) {
  return std::nullopt;
}
std::optional<int> GLAAdViewControllerDelegate::actionModelForAdClickWithResults(
    GLAAdViewController&, const platform::Dictionary&) {
  return std::nullopt;
}
void GLAAdViewControllerDelegate::adControllerDidExpandAd(GLAAdViewController&) {}
void GLAAdViewControllerDelegate::adControllerDidCollapseAd(GLAAdViewController&) {}
void GLAAdViewControllerDelegate::adControllerDidCloseWebsiteView(GLAAdViewController&) {}
void GLAAdViewControllerDelegate::adControllerDidFinishLoading(GLAAdViewController&) {}
void GLAAdViewControllerDelegate::adControllerFailedWithError(GLAAdViewController&,
                                                              const platform::Error&) {}

// ---- the companion ------------------------------------------------------------------------

// The controller's state and its whole road: validation, the request page, the cached
// loader scripts and ad document, the web view's navigation decisions and the page's
// messages. Every delegate call is the last thing a path does.
class GLAAdViewController::Private final : public platform::WebViewDelegate,
                                           public GLACachedFileDelegate {
 public:
  Private(GLAAdViewController& controller, GLAAdViewControllerDelegate* delegate);
  ~Private() override;

  void loadGlintAd(const platform::Dictionary& attributes);
  void setAutoRefreshSeconds(int seconds);
  void showLoadedGlintAd();
  GLACallbacks& callbacks();

  // The request side.
  std::optional<platform::Error> isValidRequest(const platform::Dictionary& attributes);
  platform::Dictionary buildRequestDictionary(const platform::Dictionary& attributes);
  platform::Dictionary adjustedAttributesForJSON(const platform::Dictionary& request);
  std::string generateAdHTML(const platform::Dictionary& attributes);
  void renderAd(const std::string& html);
  GLACachedFile* cachedJSFileFor(GLAAdRequestKind kind);
  std::string validateAndFixHTML(const std::string& html) const;
  void loadAdURL(const platform::Notification& message);
  void resizeAd(const platform::Notification& message);
  void refreshAd();
  void scheduleRefresh();

  void showSpinner();
  void hideSpinner();
  void showWatermark(bool show);
  // Hides the spinner and tells the delegate; the caller returns right after.
  void reportFailure(const platform::Error& error);

  // platform::WebViewDelegate
  bool shouldStartLoadWithRequest(platform::WebView& webView, const platform::URLRequest& request,
                                  platform::WebViewNavigationType navigationType) override;
  void webViewDidStartLoad(platform::WebView& webView) override;
  void webViewDidFinishLoad(platform::WebView& webView) override;
  void didFailLoadWithError(platform::WebView& webView, const platform::Error& error) override;

  // GLACachedFileDelegate
  void cachedFileDownloadDidEnd(GLACachedFile& file) override;
  void cachedFileDownloadDidFail(GLACachedFile& file, const platform::Error* error) override;
  std::optional<platform::Error> cachedFileShouldRedirectToURL(GLACachedFile& file,
                                                               const platform::URL& url) override;

  // The page's "loadSucceeded": passed on once the page is known to be read whole.
  void pageSaysLoaded(const platform::WebView& webView, platform::Dictionary results);
  // The document's own end, as the delegate hears of it.
  void documentFinished(platform::WebView& webView);

  // Drops a click or page opening that no person's gesture started; logged once a page.
  // Answers the navigation question (no).
  bool ignoreWithoutUserAction(const platform::WebView& webView, const platform::URL& url);
  bool handleClick(const platform::URL& url);
  // False when the controller went away during a delegate question.
  bool modifyAction(int& action, platform::URL& url);
  void openWithSystem(const platform::URL& url);
  void presentPreferenceManagerWithURL(const platform::URL& url);
  void modallyPresentURLInWebsiteView(const platform::URL& url, bool enableSafari);
  void dismissWebsiteView();

  GLAAdViewController& controller_;
  GLAAdView* adView_;  // the controller's view
  GLAAdViewControllerDelegate* delegate_;
  // Set only by a request that passes isValidRequest. It chooses the loader script, the JSON
  // variable name, the test-ad handling and whether the device identifier is sent.
  GLAAdRequestKind kind_ = GLAAdRequestKind::None;
  platform::Dictionary adRequestAttributes_;
  GLAAdSize adSize_ = kGLAAdSize320x50;
  // Attributes held while the loader script is still fetching. cachedFileDownloadDidEnd replays
  // them through loadGlintAd, and a failed fetch reports them once and drops them.
  std::optional<platform::Dictionary> pendingAdAttributes_;
  std::unique_ptr<GLACallbacks> callbacks_;
  // Shared, so that after dismissal it can be released on a later turn of the run loop.
  std::shared_ptr<GLAWebsiteViewController> websiteViewController_;
  std::unique_ptr<GLACachedFile> cachedLoadMobileAdsJS_;
  std::unique_ptr<GLACachedFile> cachedShowAudioAdsJS_;
  // The fetch of the ad document the page asked for. It is dropped when a new one is asked for,
  // once the document is shown, or when the fetch fails.
  std::unique_ptr<GLACachedFile> adContent_;
  // Where the ad document's own load is: asked of the view, then begun by it. Until it
  // has begun, an end the view reports is the end of the page the document replaces.
  enum class DocumentLoad { None, Asked, Begun };
  DocumentLoad documentLoad_ = DocumentLoad::None;
  // The page's loadAdURL message, kept for the "style" that validateAndFixHTML adds to the
  // document's body.
  platform::Dictionary adContentRenderParameters_;
  // The page's "loadSucceeded" sent while it was read, until its load ends (see
  // pageSaysLoaded), and whether the page shown has failed as an ad.
  std::optional<platform::Dictionary> heldSuccess_;
  bool pageFailed_ = false;
  std::unique_ptr<platform::ActivityIndicatorView> spinner_;
  platform::View* testWatermark_ = nullptr;  // owned by the ad view
  bool isTestAd_ = false;
  double requestTime_ = 0;
  // When the website screen opened on a click. dismissWebsiteView turns it into milliseconds once
  // and sets it back to 0.
  double clickTime_ = 0;
  // The request built for the latest render, before adjustment; refreshAd rebuilds from it with
  // "ar" added.
  platform::Dictionary currentRequest_;
  std::optional<platform::URL> currentURL_;
  int autoRefreshSeconds_ = 0;
  // Kept by the app's active and resign-active notifications. renderAd refuses non-audio ads while
  // it is false.
  bool applicationIsActive_ = true;
  // True from a successful presentation until dismissWebsiteView; refreshAd skips rendering while
  // it is set.
  bool websiteViewIsOpen_ = false;
  platform::OncePerPage ignoredOnce_;  // see ignoreWithoutUserAction
  bool playAudioAlwaysFails_ = false;
  std::unique_ptr<platform::Timer> refreshTimer_;
  std::vector<platform::NotificationCenter::Observation> observations_;
  platform::WeakFactory weakFactory_;  // last: its handles die first
};

GLAAdViewController::Private::Private(GLAAdViewController& controller,
                                      GLAAdViewControllerDelegate* delegate)
    : controller_(controller), delegate_(delegate) {
  // The view is made and handed to the controller first, so adView_ stays valid for the whole life
  // of the companion.
  auto view = std::make_unique<GLAAdView>();
  adView_ = view.get();
  controller_.setView(std::move(view));
  // The companion answers the web view's navigation questions and hears of its load ends.
  adView_->setDelegate(this);
  spinner_ = std::make_unique<platform::ActivityIndicatorView>(
      platform::ActivityIndicatorView::Style::Gray);

  auto& center = platform::NotificationCenter::defaultCenter();
  // The observers die with the companion (observations are members), so `this` is safe.
  observations_.push_back(
      center.addObserver(std::string(platform::kApplicationDidBecomeActiveNotification), nullptr,
                         [this](const platform::Notification&) { applicationIsActive_ = true; }));
  observations_.push_back(
      center.addObserver(std::string(platform::kApplicationWillResignActiveNotification), nullptr,
                         [this](const platform::Notification&) { applicationIsActive_ = false; }));
  observations_.push_back(
      center.addObserver(std::string(kWindowDidBecomeHiddenNotification), nullptr,
                         [this](const platform::Notification&) { hideSpinner(); }));
  auto& messages = GLANotificationCenter::shared();
  // Registered with the controller as the object, the same one postNotificationFromURL passes, so
  // each controller hears only its own page's messages.
  observations_.push_back(messages.addObserver(
      "loadAdURL", &controller_, [this](const platform::Notification& n) { loadAdURL(n); }));
  observations_.push_back(messages.addObserver(
      "resize", &controller_, [this](const platform::Notification& n) { resizeAd(n); }));

  // Starts the signals module once for each controller, as the module's interface asks.
  GLAAdSignals::shared().gad_gig();
}

GLAAdViewController::Private::~Private() {
  // Invalidated first, so every weak handle held by a pending notification or an outer call sees
  // the companion gone.
  weakFactory_.invalidateHandles();
  if (websiteViewController_) {
    // Taken down without animation; the delegate hears nothing of it.
    websiteViewController_->detachFromAdController();
    websiteViewController_->dismissSelfFromPresenter(false);
    // Released on a later turn, as in dismissWebsiteView.
    platform::RunLoop::main().releaseLater(std::move(websiteViewController_));
  }
  // Observers and the timer go before the files, so no notification or refresh reaches a
  // half-destroyed companion. The web view is detached and stopped last, so a load ending now
  // calls nobody.
  observations_.clear();
  refreshTimer_.reset();
  adContent_.reset();
  cachedLoadMobileAdsJS_.reset();
  cachedShowAudioAdsJS_.reset();
  showWatermark(false);
  adView_->setDelegate(nullptr);
  adView_->webView().stopLoading();
}

GLACallbacks& GLAAdViewController::Private::callbacks() {
  // Created on first use and given the audio-failure flag set earlier; setPlayAudioAlwaysFails
  // passes later changes straight to the instance.
  if (!callbacks_) {
    callbacks_ = std::make_unique<GLACallbacks>(controller_, *adView_);
    callbacks_->setPlayAudioAlwaysFails(playAudioAlwaysFails_);
  }
  return *callbacks_;
}

// ---- loading --------------------------------------------------------------------------------

void GLAAdViewController::Private::loadGlintAd(const platform::Dictionary& attributes) {
  // Bounds follow adSize_ before the spinner is centred at half of it.
  adView_->setBounds(
      platform::Rect(0, 0, static_cast<float>(adSize_.width), static_cast<float>(adSize_.height)));
  adView_->layoutIfNeeded();
  showSpinner();
  // A failed check leaves kind_ and the previous attributes as they were.
  if (auto error = isValidRequest(attributes)) {
    reportFailure(*error);
    return;
  }
  adRequestAttributes_ = attributes;

  // Colour defaults apply only to AdTopic and only where the attributes have none, because emplace
  // keeps a key that is already there.
  platform::Dictionary rendered = attributes;
  platform::Value background;
  if (kind_ == GLAAdRequestKind::AdTopic) {
    static const std::array<std::pair<std::string_view, std::string_view>, 5> kDefaultColors = {
        {{"color_bg", "000000"},
         {"color_border", "000000"},
         {"color_link", "FFFFFF"},
         {"color_text", "FFFFFF"},
         {"color_url", "14b869"}}};
    for (const auto& [key, value] : kDefaultColors) rendered.emplace(std::string(key), value);
  }
  // Audio ads ignore color_bg. Without a color_bg string the background is black.
  if (kind_ != GLAAdRequestKind::AdTopicAudio) {
    auto it = rendered.find("color_bg");
    if (it != rendered.end()) background = it->second;
  }
  std::optional<platform::Color> color;
  if (auto text = background.asString()) color = GLAUtilities::webColorStringToUIColor(*text);
  adView_->setBackgroundColor(color.value_or(platform::Color::blackColor()));

  // Null when the hosts give no script URL or ad server URL. Nothing is stored then, so the next
  // load tries again.
  GLACachedFile* script = cachedJSFileFor(kind_);
  if (!script) {
    TESSIVANE_DLOG("the Glint hosts are not set: no ad requested");
    reportFailure(GLARequestError(kGLAErrorInvalidRequest, adRequestAttributes_));
    return;
  }
  // With the script cached the page renders at once. Otherwise the attributes wait, and only the
  // latest request waits because each call replaces them.
  if (script->hasContent()) {
    pendingAdAttributes_.reset();
    renderAd(generateAdHTML(rendered));
  } else {
    pendingAdAttributes_ = attributes;
    // A fetch that failed before is tried again, so the request does not wait forever.
    if (!script->isFetching()) script->validate();
  }
}

std::optional<platform::Error> GLAAdViewController::Private::isValidRequest(
    const platform::Dictionary& attributes) {
  // A client ID makes a topic request, which needs cn, an and msid. A place keyname makes a place
  // request. With both present, the client ID wins.
  if (hasText(attributes, kGLAAdTopicClientID)) {
    if (!hasText(attributes, "cn") || !hasText(attributes, "an")) {
      return GLARequestError(kGLAErrorMissingCompanyOrAppName, attributes);
    }
    if (!hasText(attributes, "msid")) return GLARequestError(kGLAErrorMissingAppleID, attributes);
    // Only an ad_type of exactly "audio" selects the audio kind.
    kind_ = textOf(attributes, "ad_type") == "audio" ? GLAAdRequestKind::AdTopicAudio
                                                     : GLAAdRequestKind::AdTopic;
    return std::nullopt;
  }
  if (hasText(attributes, kGLAAdPlaceKeyname)) {
    if (hasText(attributes, "sp")) {
      const std::string profile = textOf(attributes, "sp");
      // The optional size profile must be one of these, compared case-sensitively.
      static constexpr std::array<std::string_view, 5> kProfiles = {"xl", "l", "m", "s", "t"};
      if (std::find(kProfiles.begin(), kProfiles.end(), profile) == kProfiles.end()) {
        return GLARequestError(kGLAErrorBadSizeProfile, attributes);
      }
    }
    kind_ = GLAAdRequestKind::AdPlace;
    return std::nullopt;
  }
  return GLARequestError(kGLAErrorMissingClientOrKey, attributes);
}

GLACachedFile* GLAAdViewController::Private::cachedJSFileFor(GLAAdRequestKind kind) {
  // Audio and non-audio kinds each get one loader script file, made once and validated when made;
  // AdPlace shares the non-audio one.
  const bool audio = kind == GLAAdRequestKind::AdTopicAudio;
  std::unique_ptr<GLACachedFile>& file = audio ? cachedShowAudioAdsJS_ : cachedLoadMobileAdsJS_;
  if (!file) {
    auto url = GLAHosts::syndicationURL(audio ? kGLAAudioScriptPath : kGLACAFEURLMobile);
    // Both the script URL and the ad server root must resolve; otherwise nothing is kept and the
    // caller fails the request.
    if (!url || !GLAHosts::adServerURL("/")) return nullptr;
    file = std::make_unique<GLACachedFile>(this, std::move(*url));
    file->validate();
  }
  return file.get();
}

platform::Dictionary GLAAdViewController::Private::buildRequestDictionary(
    const platform::Dictionary& attributes) {
  // Starts from the caller's attributes, and the fixed keys below overwrite any attribute with the
  // same name.
  platform::Dictionary request = attributes;
  const platform::Bundle& bundle = platform::Bundle::main();
  std::string appName;
  // E.g. version "3.2" and identifier "app.id" give "3.2.iphone.app.id"; without a version it is
  // "iphone.app.id".
  if (auto version = bundle.objectForInfoDictionaryKey("CFBundleVersion").asString()) {
    appName = std::string(*version) + ".";
  }
  appName += "iphone." + bundle.bundleIdentifier();
  request.insert_or_assign("app_name", appName);
  request.insert_or_assign("js", "glma-sdk-i-v3.0");
  // 320x50 gives "320x50_mb"; any other size, e.g. 300x250, gives "300x250_as".
  const bool banner = adSize_ == kGLAAdSize320x50;
  request.insert_or_assign("format", std::to_string(adSize_.width) + "x" +
                                         std::to_string(adSize_.height) + (banner ? "_mb" : "_as"));
  request.insert_or_assign("platform", platform::DeviceInfo::model());
  // Place requests stop here. They get no language, device identifier, network, screen space or
  // timings, and their timings are not cleared.
  if (!hasText(attributes, kGLAAdTopicClientID)) return request;

  // A module publisher id that differs from the given one is only logged; the request goes on with
  // the given one.
  if (auto expected = GLAAdSignals::shared().gad_pi()) {
    const std::string given = textOf(attributes, kGLAAdTopicClientID);
    if (*expected != given) {
      TESSIVANE_DLOG("Mismatch warning: Please check your publisher ID. You supplied " + given +
                     " but we expected " + *expected);
    }
  }
  if (auto language = requestLanguage()) request.insert_or_assign("hl", *language);
  // Both topic kinds send the hashed device identifier.
  if (kind_ != GLAAdRequestKind::AdPlace) {
    request.insert_or_assign("muid", GLAUtilities::deviceIdentifierBase64());
  }
  // Reachability of the web host decides "net": cellular gives "ed", any other reachable link
  // gives "wi", and unreachable or unknown leaves it out.
  if (auto web = GLAHosts::webURL("/")) {
    if (auto reachability = platform::NetworkReachability::createWithName(web->host())) {
      platform::ReachabilityFlags flags = 0;
      if (reachability->getFlags(&flags) && (flags & platform::kReachabilityFlagReachable)) {
        request.insert_or_assign("net", (flags & platform::kReachabilityFlagIsWWAN) ? "ed" : "wi");
      }
    }
  }
  // With "xdir" and a parent view, the free space on each side of the web view within the
  // application frame goes along. E.g. a 320-wide web view at x 0 in a 320-wide frame gives lsp 0
  // and rsp 0.
  if (hasText(attributes, "xdir") && adView_->superview()) {
    adView_->layoutIfNeeded();
    const platform::Rect web = frameInWindow(adView_->webView());
    const platform::Rect app = platform::Application::sharedApplication().applicationFrame();
    request.insert_or_assign("lsp", static_cast<long long>(web.minX() - app.minX()));
    request.insert_or_assign("tsp", static_cast<long long>(web.minY() - app.minY()));
    request.insert_or_assign("rsp", static_cast<long long>(app.maxX() - web.maxX()));
    request.insert_or_assign("bsp", static_cast<long long>(app.maxY() - web.maxY()));
  }
  GLATimingManager& timings = GLATimingManager::sharedManager();
  if (auto timing = timings.newestTimingForCategory(kRequestTimingCategory)) {
    if (auto elapsed = timing->elapsedMilliseconds()) {
      request.insert_or_assign("prl", static_cast<long long>(elapsed));
    }
  }
  if (auto timing = timings.newestTimingForCategory(kClickTimingCategory)) {
    if (auto elapsed = timing->elapsedMilliseconds()) {
      request.insert_or_assign("pcl", static_cast<long long>(elapsed));
      platform::Value clickString = timing->valueForKey("click_str");
      if (!clickString.isNull()) request.insert_or_assign("pai", clickString);
    }
  }
  // Each timing is reported at most once, because both categories are cleared after reading.
  timings.removeAllTimingsForCategory(kRequestTimingCategory);
  timings.removeAllTimingsForCategory(kClickTimingCategory);
  return request;
}

platform::Dictionary GLAAdViewController::Private::adjustedAttributesForJSON(
    const platform::Dictionary& request) {
  platform::Dictionary adjusted = request;
  // Reset here and set only for topic kinds, so a place ad is never a test ad.
  isTestAd_ = false;
  if (kind_ != GLAAdRequestKind::AdPlace) {
    // An msid of "0" forces test mode over any adtest given.
    if (textOf(adjusted, "msid") == "0") adjusted.insert_or_assign("adtest", true);
    // Without an adtest key the ad counts as a test ad, but no adtest is sent. With one, the value
    // is normalised to "on" or "off": "No" gives off and "yes" gives on.
    bool test = true;
    auto adtest = adjusted.find("adtest");
    if (adtest != adjusted.end()) {
      const platform::Value& value = adtest->second;
      if (value.isBoolean() || value.isNumber()) {
        test = value.boolValue();
      } else if (value.isString()) {
        const std::string lower = platform::lowercase(value.stringValue());
        test = !(lower == "off" || lower == "no" || lower == "false" || lower == "0");
      }
      adjusted.insert_or_assign("adtest", test ? "on" : "off");
    }
    isTestAd_ = test;
    // Single quotes are removed from string keywords.
    if (auto kw = adjusted.find("kw"); kw != adjusted.end() && kw->second.isString()) {
      std::string words = kw->second.stringValue();
      std::erase(words, '\'');
      adjusted.insert_or_assign("kw", words);
    }
    // An array channel is joined with "+", so ["a","b"] becomes "a+b"; a string channel is left as
    // it is.
    if (auto channel = adjusted.find("channel"); channel != adjusted.end()) {
      if (const platform::Array* list = channel->second.asArray()) {
        std::string joined;
        for (const platform::Value& entry : *list) {
          if (!joined.empty()) joined += '+';
          joined += entry.stringValue();
        }
        adjusted.insert_or_assign("channel", joined);
      }
    }
    // A true "medium" is replaced by adsafe=medium.
    if (auto medium = adjusted.find("medium");
        medium != adjusted.end() && medium->second.boolValue()) {
      adjusted.erase("medium");
      adjusted.insert_or_assign("adsafe", "medium");
    }
  }
  // The module's gesture text is split at its first "=", so "g=1=2" adds key g with value "1=2".
  // Text without "=" adds nothing.
  const std::string gesture = GLAAdSignals::shared().gad_gmrs();
  if (const std::size_t equals = gesture.find('='); equals != std::string::npos) {
    adjusted.insert_or_assign(gesture.substr(0, equals), gesture.substr(equals + 1));
  }
  return adjusted;
}

std::string GLAAdViewController::Private::generateAdHTML(const platform::Dictionary& attributes) {
  platform::Dictionary request = buildRequestDictionary(attributes);
  // The unadjusted request is kept, so a refresh rebuilds from it and adjusts it again.
  currentRequest_ = request;
  const platform::Dictionary adjusted = adjustedAttributesForJSON(request);
  const bool audio = kind_ == GLAAdRequestKind::AdTopicAudio;
  std::string html = "<html><body><script type='text/javascript'>";
  html += audio ? "window.glintGloaRequest" : "window.glint_glma_request";
  html += " = ";
  html += GLAUtilities::dictionaryAsJSON(adjusted);
  html += ";</script><script type='text/javascript'>";
  // A script without content leaves the second script tag empty.
  if (GLACachedFile* script = cachedJSFileFor(kind_)) html += script->content().value_or("");
  html += "</script></body></html>";
  // Shown for topic kinds in test mode and removed otherwise, on every render including refreshes.
  showWatermark(isTestAd_ && (kind_ == GLAAdRequestKind::AdTopic || audio));
  return html;
}

void GLAAdViewController::Private::renderAd(const std::string& html) {
  GLATimingManager& timings = GLATimingManager::sharedManager();
  // A fresh request timing starts on each render, even one about to be refused.
  timings.removeAllTimingsForCategory(kRequestTimingCategory);
  timings.managedTimingForCategory(std::string(kRequestTimingCategory))->start();
  // While the app is inactive only audio requests render; the others fail at once.
  if (!applicationIsActive_ && kind_ != GLAAdRequestKind::AdTopicAudio) {
    reportFailure(GLARequestError(kGLAErrorApplicationInactive, adRequestAttributes_));
    return;
  }
  // Drops the pending refresh; scheduleRefresh starts a new one once the page is asked for.
  refreshTimer_.reset();
  auto base = GLAHosts::adServerURL("/");
  // A new request page clears the document state and any held or failed result of the page it
  // replaces.
  documentLoad_ = DocumentLoad::None;
  heldSuccess_.reset();
  pageFailed_ = false;
  // Without an ad server URL the page loads with an empty base.
  adView_->loadHTMLString(html, base ? base->string() : std::string());
  scheduleRefresh();
}

std::string GLAAdViewController::Private::validateAndFixHTML(const std::string& html) const {
  // Only place ads are changed, and only at the first "<body". E.g. "<body class=x>" becomes
  // "<body leftmargin='0' … style='margin:0; padding:0;' class=x>".
  if (kind_ != GLAAdRequestKind::AdPlace) return html;
  const std::size_t body = html.find("<body");
  if (body == std::string::npos) return html;
  std::string attributes = " leftmargin='0' topmargin='0' marginwidth='0' marginheight='0' style='";
  const std::string style = trimPunctuation(textOf(adContentRenderParameters_, "style"));
  // The style comes from the page's message: escaped, it stays inside its attribute.
  if (!style.empty()) attributes += core::stringByEncodingXMLEntities(style) + "; ";
  attributes += "margin:0; padding:0;'";
  std::string fixed = html;
  fixed.insert(body + 5, attributes);
  return fixed;
}

void GLAAdViewController::Private::loadAdURL(const platform::Notification& message) {
  // A message without a dictionary leaves empty parameters, which then fail below for lack of src.
  const platform::Dictionary* params = message.userInfo.asDictionary();
  adContentRenderParameters_ = params ? *params : platform::Dictionary();
  auto source = platform::URL::parse(textOf(adContentRenderParameters_, "src"));
  // The replaced document's fetch ends here; none of its callbacks follows.
  adContent_.reset();
  documentLoad_ = DocumentLoad::None;
  // Only http and https sources are fetched.
  if (!source || !source->isHttp()) {
    TESSIVANE_DLOG("ad document is no http or https URL: not loaded");
    reportFailure(GLARequestError(kGLAErrorInvalidRequest, adRequestAttributes_));
    return;
  }
  currentURL_ = source;
  // Capped at kMaxAdDocumentBytes. The fetch reports back through cachedFileDownloadDidEnd or
  // cachedFileDownloadDidFail.
  adContent_ = std::make_unique<GLACachedFile>(this, *source, kMaxAdDocumentBytes);
  adContent_->validate();
}

void GLAAdViewController::Private::resizeAd(const platform::Notification& message) {
  const platform::Value& params = message.userInfo;
  // The values go to the view as they come. The delegate then hears of expansion or collapse even
  // when nothing changed, e.g. a collapse before any expansion.
  const bool expanded = adView_->resize(params["left"].intValue(), params["top"].intValue(),
                                        params["right"].intValue(), params["bottom"].intValue());
  if (!delegate_) return;
  if (expanded) {
    delegate_->adControllerDidExpandAd(controller_);
  } else {
    delegate_->adControllerDidCollapseAd(controller_);
  }
}

// ---- refresh ----------------------------------------------------------------------------------

void GLAAdViewController::Private::setAutoRefreshSeconds(int seconds) {
  // The same value changes nothing; any other value drops the pending refresh. Zero or below turns
  // refreshing off, and a positive value below kGLAMinimumAutoRefreshSeconds is raised to it.
  if (seconds == autoRefreshSeconds_) return;
  refreshTimer_.reset();
  autoRefreshSeconds_ = seconds <= 0 ? 0 : std::max(seconds, kGLAMinimumAutoRefreshSeconds);
  // Schedules at once, so the first refresh counts from now even if no ad has loaded yet.
  scheduleRefresh();
}

void GLAAdViewController::Private::scheduleRefresh() {
  // A one-shot timer whose callback schedules the next, so at most one refresh is pending.
  if (autoRefreshSeconds_ <= 0) {
    refreshTimer_.reset();
    return;
  }
  // The timer is a member: destroying the companion cancels it.
  refreshTimer_ = platform::Timer::scheduled(std::chrono::seconds(autoRefreshSeconds_),
                                             platform::Timer::Repeats::No, [this] { refreshAd(); });
}

void GLAAdViewController::Private::refreshAd() {
  // Skips the render while the ad is expanded or the website screen is open, but still schedules
  // the next try.
  if (!adView_->isAdExpanded() && !websiteViewIsOpen_) {
    platform::Dictionary request = currentRequest_;
    // currentRequest_ then keeps "ar" too, since generateAdHTML stores the request it builds.
    request.insert_or_assign("ar", std::to_string(autoRefreshSeconds_));
    // A render that fails tells the delegate, which may let the controller go.
    const platform::WeakHandle alive = weakFactory_.handle();
    renderAd(generateAdHTML(request));
    if (!alive.isAlive()) return;
  }
  scheduleRefresh();
}

// ---- spinner, watermark, failures ---------------------------------------------------------------

void GLAAdViewController::Private::showSpinner() {
  // Centred at half the ad size, e.g. (160,25) for 320x50.
  spinner_->setCenter(platform::Point(static_cast<float>(adSize_.width) / 2,
                                      static_cast<float>(adSize_.height) / 2));
  // The spinner stays owned by the companion; the view only shows it.
  adView_->addSubview(*spinner_);
  spinner_->startAnimating();
}

void GLAAdViewController::Private::hideSpinner() {
  spinner_->stopAnimating();
  (void)spinner_->removeFromSuperview();
}

void GLAAdViewController::Private::showWatermark(bool show) {
  if (show && !testWatermark_) {
    // Sized to the ad view's bounds at that moment.
    testWatermark_ = adView_->addSubview(GLAUtilities::watermarkView(adView_->bounds()));
  } else if (!show && testWatermark_) {
    (void)testWatermark_->removeFromSuperview();  // the ad view gives it back: destroyed
    testWatermark_ = nullptr;
  }
}

void GLAAdViewController::Private::reportFailure(const platform::Error& error) {
  hideSpinner();
  if (delegate_) delegate_->loadFailed(controller_, error);
}

void GLAAdViewController::Private::showLoadedGlintAd() {
  if (kind_ == GLAAdRequestKind::AdTopicAudio) {
    // Only audio ads get this page call; the other kinds do nothing here.
    adView_->callJSFunction("adtopic.mobileads.gloa.showLoadedAds", std::nullopt);
  }
}

// ---- the web view
// ---------------------------------------------------------------------------------

bool GLAAdViewController::Private::shouldStartLoadWithRequest(
    platform::WebView& webView, const platform::URLRequest& request,
    platform::WebViewNavigationType navigationType) {
  // Navigations reach us without the engine's User-Agent: the view tells its own.
  GLACachedFile::updateUserAgent(webView.userAgent());
  // A URL that cannot be parsed is left to the web view to load.
  auto url = platform::URL::parse(request.url());
  if (!url) return true;
  // Page messages arrive as navigations to notification URLs. They are posted at once for this
  // controller with a weak handle and never loaded.
  if (GLANotificationCenter::isNotificationURL(*url)) {
    GLANotificationCenter::shared().postNotificationFromURL(
        *url, &controller_, weakFactory_.handle(), platform::Duration::zero());
    return false;
  }
  if (GLACallbacks::isCallbackURL(*url)) {
    const std::string method = GLACallbacks::callbackMethod(*url);
    // loadSucceeded waits until the page is read whole. Every other callback goes to GLACallbacks,
    // which is made on first use.
    if (method == kLoadSucceededCallback) {
      pageSaysLoaded(webView, GLACallbacks::callbackParams(*url));
    } else {
      (void)callbacks().callMethod(method, GLACallbacks::callbackParams(*url));
    }
    return false;
  }
  // The no-match address fails the request and is not loaded.
  if (url->string().starts_with(kNoMatchingAdPrefix)) {
    reportFailure(GLARequestError(kGLAErrorNoMatchingAd, adRequestAttributes_));
    return false;
  }
  // The preferences page opens in the website screen only after a person's tap, with the
  // enciphered device record added.
  if (GLAHosts::isOnWebHost(*url) && url->path().starts_with(kPreferencePagePath)) {
    if (!webView.takeUserGesture()) return ignoreWithoutUserAction(webView, *url);
    presentPreferenceManagerWithURL(*url);
    return false;
  }
  // A link followed or a form sent leaves the ad, and so does going to the network's click
  // address or to an address outside the app (another app's scheme) however the page goes
  // there (a script, a frame, a new window); the ad's own pages load in place.
  using Type = platform::WebViewNavigationType;
  const std::string& scheme = url->scheme();
  // Schemes the web view shows itself; any other scheme counts as leaving the app.
  const bool inApp = url->isHttp() || scheme == "about" || scheme == "data" || scheme == "blob";
  // E.g. a script that sets the location to an https ad page loads in place. A tel: URL or the
  // network's click address leaves the ad, and so does any clicked link.
  const bool click = navigationType == Type::LinkClicked ||
                     navigationType == Type::FormSubmitted ||
                     navigationType == Type::FormResubmitted || !inApp ||
                     GLAHosts::isClickAddress(*url);
  if (!click) return true;
  // The engine calls a page's own click() a clicked link: only a person's tap leaves the
  // ad, once a tap. A refused address is not loaded: the page stays as it is.
  if (!webView.takeUserGesture()) return ignoreWithoutUserAction(webView, *url);
  // handleClick answers false in every case, so the clicked page never loads in the ad view.
  return handleClick(*url);
}

bool GLAAdViewController::Private::ignoreWithoutUserAction(const platform::WebView& webView,
                                                           const platform::URL& url) {
  // Logged once for each page of that web view, with the device fields redacted; the navigation is
  // refused either way.
  if (ignoredOnce_.firstTime(webView)) {
    platform::log("GLAAdViewController: ignoring " + platform::logExcerpt(redactedURL(url)) +
                  " without a user action.");
  }
  return false;
}

bool GLAAdViewController::Private::handleClick(const platform::URL& url) {
  // Opens outside unless the delegate picks another model.
  int action = kGLAActionModelOpenOutside;
  platform::URL target = url;
  // A delegate call that ended the controller stops the click here, and nothing opens.
  if (!modifyAction(action, target)) return false;
  const std::string text = target.string();
  // Addresses that isClickToXURL or hasClickToXExtension accept always go to the system, whatever
  // the delegate chose.
  if (GLAWebsiteViewController::isClickToXURL(text, true) ||
      GLAWebsiteViewController::hasClickToXExtension(text)) {
    action = kGLAActionModelOpenOutside;
  }
  // Models other than these two open nothing.
  if (action == kGLAActionModelOpenOutside) {
    openWithSystem(target);
  } else if (action == kGLAActionModelWebsiteScreen) {
    // The opening time is kept so dismissWebsiteView can store how long the screen stayed up.
    clickTime_ = platform::Date::now().timeIntervalSinceReferenceDate;
    modallyPresentURLInWebsiteView(target, true);
  }
  return false;
}

bool GLAAdViewController::Private::modifyAction(int& action, platform::URL& url) {
  // Each delegate answer may end the controller, so the handle is checked after each one.
  const platform::WeakHandle alive = weakFactory_.handle();
  if (delegate_) {
    // The general question comes first; for place ads, the question carrying the click URL may
    // override its answer.
    if (auto answer = delegate_->adControllerActionModelForAdClick(controller_)) action = *answer;
    if (!alive.isAlive()) return false;
  }
  if (kind_ == GLAAdRequestKind::AdPlace && delegate_) {
    if (auto answer = delegate_->actionModelForAdClickWithResults(
            controller_, platform::Dictionary{{"clickURL", url.string()}})) {
      action = *answer;
    }
    if (!alive.isAlive()) return false;
  }
  std::optional<std::string> ai;
  // Topic clicks get the device identifier, and their first "ai" value is put on the newest click
  // timing, from which the next request sends it as "pai".
  if (kind_ != GLAAdRequestKind::AdPlace) {
    if (auto withMuid = GLAUtilities::appendQueryKey(
            "muid", platform::Value(GLAUtilities::deviceIdentifierBase64()), url)) {
      url = std::move(*withMuid);
    }
    const std::string query = url.query().value_or("");
    // E.g. the query "x=1&ai=AB&ai=CD" gives "AB": the first piece starting with "ai=" wins, and
    // its value is taken raw.
    for (std::string_view rest = query; !rest.empty();) {
      const std::size_t amp = rest.find('&');
      const std::string_view piece = rest.substr(0, amp);
      rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
      if (piece.starts_with("ai=")) {
        ai = std::string(piece.substr(3));
        break;
      }
    }
    if (ai) {
      if (auto timing =
              GLATimingManager::sharedManager().newestTimingForCategory(kClickTimingCategory)) {
        timing->setValue(platform::Value(*ai), "click_str");
      }
    }
  }
  std::string clickParameter;
  // The module's parameter is appended as a key with a null value; the neutral module gives none.
  if (GLAAdSignals::shared().gad_gmcs(ai, clickParameter) && !clickParameter.empty()) {
    if (auto withParameter = GLAUtilities::appendQueryKey(clickParameter, platform::Value(), url)) {
      url = std::move(*withParameter);
    }
  }
  return true;
}

void GLAAdViewController::Private::openWithSystem(const platform::URL& url) {
  // A URL the system refuses is logged and dropped, and the ad page stays as it is.
  if (!platform::Application::sharedApplication().openURL(url.string())) {
    platform::log("GLAAdViewController: the system cannot open " +
                  platform::logExcerpt(redactedURL(url)) + ": dropped");
  }
}

void GLAAdViewController::Private::presentPreferenceManagerWithURL(const platform::URL& url) {
  platform::Dictionary parameters;
  // The enciphered identifier record goes out as sig, inv and vv when one can be made; redactedURL
  // hides these keys in logs.
  if (auto record = GLACrypto::encryptMobileIdentifier()) {
    parameters.insert_or_assign("sig", (*record)["d"]);
    parameters.insert_or_assign("inv", (*record)["ivs"]);
    parameters.insert_or_assign("vv", (*record)["v"]);
  }
  if (auto language = requestLanguage()) parameters.insert_or_assign("hl", *language);
  auto page = GLAUtilities::appendQueryParameters(parameters, url);
  // A URL that cannot take the parameters opens nothing.
  if (!page) return;
  // The preferences screen is given false, so it cannot break out to the outside browser.
  modallyPresentURLInWebsiteView(*page, false);
}

void GLAAdViewController::Private::modallyPresentURLInWebsiteView(const platform::URL& url,
                                                                  bool enableSafari) {
  // An address the screen cannot load is dropped, not handed to the system.
  if (!GLAWebsiteViewController::isLoadableURL(url.string())) {
    platform::log("GLAAdViewController: the website screen does not load " +
                  platform::logExcerpt(redactedURL(url)) + ": dropped");
    return;
  }
  if (websiteViewController_) {
    // The screen that is up shows the new page; one that is closing lets the click go.
    if (websiteViewController_->isDismissing()) return;
    websiteViewController_->setCanBreakOutToSafari(enableSafari);
    (void)websiteViewController_->loadURL(platform::URLRequest(url.string()));
    return;
  }
  // Asking the delegate for a presenter may end the controller.
  const platform::WeakHandle alive = weakFactory_.handle();
  platform::ViewController* presenter =
      delegate_ ? delegate_->viewControllerForModalPresentation(controller_) : nullptr;
  if (!alive.isAlive()) return;
  // Without a presenter, the page opens with the system instead.
  if (!presenter) {
    platform::log(
        "GLAAdViewController: no controller to present the website screen: opening with the "
        "system");
    openWithSystem(url);
    return;
  }
  auto screen = std::make_shared<GLAWebsiteViewController>(&controller_);
  screen->setCanBreakOutToSafari(enableSafari);
  // A screen that refuses the URL is dropped before it is shown.
  if (!screen->loadURL(platform::URLRequest(url.string()))) return;
  if (!presenter->presentModalViewController(screen, true)) {
    platform::log(
        "GLAAdViewController: the presenting controller shows another screen: click dropped");
    return;
  }
  // Kept only once presented; websiteViewIsOpen_ then holds back refreshes.
  websiteViewController_ = std::move(screen);
  websiteViewIsOpen_ = true;
}

void GLAAdViewController::Private::dismissWebsiteView() {
  // Does nothing when no screen is up, so the delegate hears only of real closes.
  if (!websiteViewController_) return;
  websiteViewController_->detachFromAdController();
  websiteViewController_->dismissSelfFromPresenter(true);
  // Let go on a later turn: this often runs inside the screen's own web-view callback.
  platform::RunLoop::main().releaseLater(std::move(websiteViewController_));
  websiteViewIsOpen_ = false;
  // E.g. a screen opened at 100.0 s and closed at 102.5 s stores "2500" under click_str in user
  // defaults.
  if (clickTime_ > 0) {
    const double elapsed =
        (platform::Date::now().timeIntervalSinceReferenceDate - clickTime_) * 1000;
    platform::UserDefaults::standard().setObject("click_str",
                                                 platform::formatDouble(elapsed, "%.0f"));
    clickTime_ = 0;
  }
  if (delegate_) delegate_->adControllerDidCloseWebsiteView(controller_);
}

void GLAAdViewController::Private::pageSaysLoaded(const platform::WebView& webView,
                                                  platform::Dictionary results) {
  // A page that says so while it is read may still be cut short (the engine stops
  // reading a document whose script navigates while it is parsed, as this callback
  // does): it is believed once its load has ended whole. A page that failed is no ad,
  // whatever it says after.
  if (pageFailed_) return;
  // Held until webViewDidFinishLoad or didFailLoadWithError settles it; a second message while
  // loading replaces the first.
  if (webView.isLoading()) {
    heldSuccess_ = std::move(results);
    return;
  }
  if (delegate_) delegate_->loadSucceeded(controller_, results);
}

void GLAAdViewController::Private::webViewDidStartLoad(platform::WebView&) {
  // Only the first start after the document was asked for marks it begun; starts of other loads
  // leave the state as it is.
  if (documentLoad_ == DocumentLoad::Asked) documentLoad_ = DocumentLoad::Begun;
}

void GLAAdViewController::Private::webViewDidFinishLoad(platform::WebView& webView) {
  // The end of a load that another replaces already is not the end of the page whose
  // word is held.
  std::optional<platform::Dictionary> said;
  if (!webView.isLoading()) said = std::exchange(heldSuccess_, std::nullopt);
  // documentFinished may end the controller through its delegate.
  const platform::WeakHandle alive = weakFactory_.handle();
  documentFinished(webView);
  // A held word counts only while the companion lives and the page has not failed in the meantime.
  if (!alive.isAlive() || !said || pageFailed_) return;
  if (delegate_) delegate_->loadSucceeded(controller_, *said);
}

void GLAAdViewController::Private::documentFinished(platform::WebView& webView) {
  // The request page ends here too, also after the document was asked for (the loader
  // may still be fetching when the document arrives): only the document's own end counts,
  // and its HTML is what the view then shows.
  if (!adContent_ || !adContent_->hasContent()) return;
  // The document's own end: its load has begun, and no later load is still under way.
  if (documentLoad_ != DocumentLoad::Begun || webView.isLoading()) return;
  documentLoad_ = DocumentLoad::None;
  // The fetch is done with, so later ends of other pages find no content and return.
  adContent_->invalidate();
  adContent_.reset();
  hideSpinner();
  platform::Dictionary results;
  // Place ads hand back the document's HTML as the view now holds it.
  if (kind_ == GLAAdRequestKind::AdPlace) {
    // Evaluating turns the engine's loop, and a callback inside may end this controller.
    const platform::WeakHandle alive = weakFactory_.handle();
    std::string html =
        webView.stringByEvaluatingJavaScriptFromString("document.documentElement.outerHTML");
    if (!alive.isAlive()) return;
    if (!html.empty()) results.insert_or_assign("html", std::move(html));
  }
  // Ends the timing renderAd started, so the next request's prl spans from render to shown.
  if (auto timing =
          GLATimingManager::sharedManager().newestTimingForCategory(kRequestTimingCategory)) {
    timing->end();
  }
  if (delegate_) delegate_->loadSucceeded(controller_, results);
}

void GLAAdViewController::Private::didFailLoadWithError(platform::WebView& webView,
                                                        const platform::Error& error) {
  // What the failed page said of itself goes with it.
  const bool saidLoaded =
      !webView.isLoading() && std::exchange(heldSuccess_, std::nullopt).has_value();
  // A page replaced or stopped on purpose is no failure of the ad.
  if (error.domain == platform::kURLErrorDomain && error.code == platform::kURLErrorCancelled) {
    return;
  }
  // The loader page is cut by its own messages (it sends them by navigating while it is
  // read); only the ad document has to be read to its end, and so does a loader page
  // that says it is the ad.
  if (error.domain == platform::kWebViewErrorDomain &&
      error.code == platform::kWebViewErrorDocumentCut && documentLoad_ != DocumentLoad::Begun &&
      !saidLoaded) {
    return;
  }
  // A failed ad's page is stopped: nothing of it runs, or raises a dialog, any more.
  webView.endPage();
  // pageSaysLoaded drops any later "loadSucceeded" from this page.
  pageFailed_ = true;
  requestTime_ = 0;
  reportFailure(error);
}

// ---- cached files
// ---------------------------------------------------------------------------------

void GLAAdViewController::Private::cachedFileDownloadDidEnd(GLACachedFile& file) {
  // The ad document: its text replaces the request page and loads with the document's own URL as
  // its base.
  if (&file == adContent_.get()) {
    auto text = file.content();
    // A document without text fails the request.
    if (!text) {
      adContent_.reset();
      reportFailure(GLARequestError(kGLAErrorInvalidRequest, adRequestAttributes_));
      return;
    }
    // Asked, not yet Begun. webViewDidStartLoad marks it begun, so an end of the request page
    // before then is not taken for the document's.
    documentLoad_ = DocumentLoad::Asked;
    heldSuccess_.reset();
    pageFailed_ = false;
    adView_->loadHTMLString(validateAndFixHTML(*text), file.sourceURL().string());
    return;
  }
  // A loader script arriving while a request waits replays that request; a script refetched with
  // nothing waiting does nothing.
  if (pendingAdAttributes_ && file.hasContent()) {
    platform::Dictionary attributes = std::move(*pendingAdAttributes_);
    pendingAdAttributes_.reset();
    loadGlintAd(attributes);
  }
}

void GLAAdViewController::Private::cachedFileDownloadDidFail(GLACachedFile& file,
                                                             const platform::Error* error) {
  const bool isContent = &file == adContent_.get();
  // A redirect to a notification URL is a page message, not a failure: it is posted and nothing is
  // reported.
  if (error && error->domain == kGLAErrorDomain && error->code == kGLAErrorMessageRedirect) {
    auto it = error->userInfo.find(std::string(kGLAErrorURLKey));
    auto url = it == error->userInfo.end() ? std::nullopt : platform::URL::parse(it->second);
    if (url && GLANotificationCenter::isNotificationURL(*url)) {
      // The fetch is over; the message may start another.
      std::unique_ptr<GLACachedFile> finished = isContent ? std::move(adContent_) : nullptr;
      GLANotificationCenter::shared().postNotificationFromURL(*url, &controller_);
      return;
    }
  }
  // A loader script that fails while no request waits is silent.
  if (!pendingAdAttributes_ && !isContent) return;
  platform::Error reported;
  if (!error) {
    // A failure with no error is reported as an invalid request.
    reported = GLARequestError(kGLAErrorInvalidRequest, adRequestAttributes_);
  } else if (error->domain == platform::kURLErrorDomain &&
             error->code == platform::kURLErrorRedirectToNonExistentLocation &&
             kind_ == GLAAdRequestKind::AdPlace) {
    reported = GLARequestError(kGLAErrorNoMatchingAd, adRequestAttributes_);
  } else {
    reported = *error;
  }
  pendingAdAttributes_.reset();
  // Empties adContent_ before the delegate hears, but keeps the file alive until return, because
  // this runs inside that file's own callback.
  std::unique_ptr<GLACachedFile> finished = isContent ? std::move(adContent_) : nullptr;
  reportFailure(reported);
}

std::optional<platform::Error> GLAAdViewController::Private::cachedFileShouldRedirectToURL(
    GLACachedFile&, const platform::URL& url) {
  // Redirects to the no-match address or to a notification URL are stopped and turned into errors
  // that cachedFileDownloadDidFail tells apart; all other redirects are followed.
  if (url.string().starts_with(kNoMatchingAdPrefix)) {
    return errorWithURL(platform::kURLErrorDomain, platform::kURLErrorRedirectToNonExistentLocation,
                        url);
  }
  if (GLANotificationCenter::isNotificationURL(url)) {
    return errorWithURL(kGLAErrorDomain, kGLAErrorMessageRedirect, url);
  }
  return std::nullopt;
}

// ---- the public controller --------------------------------------------------------------------

GLAAdViewController::GLAAdViewController(GLAAdViewControllerDelegate* delegate)
    : d_(std::make_unique<Private>(*this, delegate)) {}

GLAAdViewController::~GLAAdViewController() {
  d_.reset();
}

GLAAdView& GLAAdViewController::adView() {
  return *d_->adView_;
}

void GLAAdViewController::setAdSize(GLAAdSize size) {
  // Takes effect on the next loadGlintAd, which sizes the view and the "format" value from it.
  d_->adSize_ = size;
}

GLAAdSize GLAAdViewController::adSize() const {
  return d_->adSize_;
}

void GLAAdViewController::loadGlintAd(const platform::Dictionary& attributes) {
  d_->loadGlintAd(attributes);
}

void GLAAdViewController::setAutoRefreshSeconds(int seconds) {
  d_->setAutoRefreshSeconds(seconds);
}

int GLAAdViewController::autoRefreshSeconds() const {
  return d_->autoRefreshSeconds_;
}

GLAAdViewControllerDelegate* GLAAdViewController::delegate() const {
  return d_->delegate_;
}

void GLAAdViewController::setDelegate(GLAAdViewControllerDelegate* delegate) {
  // Not owned; a null delegate silences every report.
  d_->delegate_ = delegate;
}

const platform::Dictionary& GLAAdViewController::currentRequest() const {
  return d_->currentRequest_;
}

GLAAdRequestKind GLAAdViewController::requestKind() const {
  return d_->kind_;
}

bool GLAAdViewController::isTestAd() const {
  return d_->isTestAd_;
}

void GLAAdViewController::dismissWebsiteView() {
  d_->dismissWebsiteView();
}

GLAWebsiteViewController* GLAAdViewController::websiteViewController() const {
  return d_->websiteViewController_.get();
}

void GLAAdViewController::showLoadedGlintAd() {
  d_->showLoadedGlintAd();
}

GLACallbacks& GLAAdViewController::callbacks() {
  return d_->callbacks();
}

void GLAAdViewController::setPlayAudioAlwaysFails() {
  // Remembered for a GLACallbacks made later and passed on to one that already exists.
  d_->playAudioAlwaysFails_ = true;
  if (d_->callbacks_) d_->callbacks_->setPlayAudioAlwaysFails(true);
}

bool GLAAdViewController::shouldAutorotateToInterfaceOrientation(int orientation) {
  // Portrait only.
  return orientation == platform::kInterfaceOrientationPortrait;
}

}  // namespace ads::glint
