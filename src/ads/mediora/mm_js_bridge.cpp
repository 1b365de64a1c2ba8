/*
 * Routes every navigation an ad's web view attempts, runs the command URLs its page sends, and
 * answers the page with scripts evaluated in the same view. One process-wide bridge serves every
 * ad page. shouldStartLoadWithRequest feeds shouldStartLoadFromSource, which sorts a URL into
 * launch links, bridge commands, other apps, movies, the click-through, web links, other schemes
 * and the ad's files. Only pages allowed to proceed pass through leavePage, which first pulls the
 * page's queued tracking commands. Those commands, and single commands, reach
 * processMMBridgeMethod. The bridge keeps its state across all pages: the acceleration observers
 * and filter, the sound player, the batch flag, the orientation flip and the launch alternate.
 */
#include "ads/mediora/mm_js_bridge.h"

#include <algorithm>
#include <cmath>

#include "ads/mediora/mediora_ad_view.h"
#include "ads/mediora/mediora_ad_view_controller.h"
#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mm_link_hosts.h"
#include "platform/base/atomic_file.h"
#include "platform/base/javascript_escape.h"
#include "platform/base/log.h"
#include "platform/base/safe_path.h"
#include "platform/base/string_utils.h"
#include "platform/base/user_defaults.h"
#include "platform/device/audio_session.h"
#include "platform/device/device_info.h"
#include "platform/device/system_sound.h"
#include "platform/net/url.h"
#include "platform/ui/application.h"
#include "platform/ui/web_view_counted_address.h"

namespace ads::mediora {
namespace {

using Manager = MedioraAnalyticsManager;
using platform::formatDouble;
using platform::javascriptStringLiteral;

// The user-defaults key under which setCoreJS stores a replacement core script; coreJS prefers it
// to the built-in one.
constexpr std::string_view kCoreJSKey = "MMJSBridgeCoreJS";
// The largest page a link to another of the ad's pages reads.
constexpr std::size_t kMaxPageBytes = std::size_t{8} << 20;
// The accelerometer interval used when the page sends a frequency of 0, which is also what a
// missing "freq" becomes.
constexpr double kDefaultAccelerationInterval = 0.025;

// The text before the first ":" ("" without one).
std::string_view schemeOf(std::string_view url) {
  const std::size_t colon = url.find(':');
  return colon == std::string_view::npos ? std::string_view() : url.substr(0, colon);
}

// An empty part never matches, so a link host left empty in the settings does not catch every URL.
bool contains(std::string_view text, std::string_view part) {
  return !part.empty() && text.find(part) != std::string_view::npos;
}

// Callers pass a lowercased scheme, and the prefix covers both "http" and "https".
bool startsWithHtt(std::string_view lowerScheme) {
  return lowerScheme.starts_with("htt");
}

// False for text the parser rejects as well as for any non-http URL, so relative or malformed text
// never counts as a web page.
bool isHttpURL(std::string_view url) {
  const auto parsed = platform::URL::parse(url);
  return parsed && parsed->isHttp();
}

// Returns a copy of the value; a present but empty value stays "" and is not treated as absent.
std::optional<std::string> argument(const MMBridgeArguments& arguments, std::string_view name) {
  const auto it = arguments.find(name);
  if (it == arguments.end()) return std::nullopt;
  return it->second;
}

// A value the page sent: absent, or the text "undefined" a script sends for a missing one.
std::optional<std::string> definedArgument(const MMBridgeArguments& arguments,
                                           std::string_view name) {
  // For example, "file=undefined" gives nullopt, while "file=" gives "".
  auto value = argument(arguments, name);
  if (!value || *value == "undefined") return std::nullopt;
  return value;
}

// A number the page sent ("2.5"), read as the platform reads one from text (POSIX).
double numberOf(std::string_view text) {
  return platform::Value(std::string(text)).doubleValue();
}

// The page's number, `otherwise` when it sent none.
double numberArgument(const MMBridgeArguments& arguments, std::string_view name,
                      double otherwise) {
  // Only a missing argument takes `otherwise`; a present empty value still goes through numberOf,
  // so "freq=" does not fall back to the default.
  const auto value = argument(arguments, name);
  return value ? numberOf(*value) : otherwise;
}

// Only "%20" is turned back, so "a%20b%21" becomes "a b%21".
std::string blanksForEscapedSpaces(std::string_view text) {
  return platform::replacingOccurrences(text, "%20", " ");
}

// A delegate of any other type gives null; callers then skip counting and every action that needs
// the ad's view controller.
MMJSBridgeController* controllerOf(platform::WebView& webView) {
  return dynamic_cast<MMJSBridgeController*>(webView.delegate());
}

// Commands that reveal the device or act outside the page.
bool usesDevice(std::string_view method) {
  // Compared against the lowercased method name. Commands left out of this list, such as
  // getsdkversion, the tracking commands and log, run from any page.
  static constexpr std::string_view kDeviceCommands[] = {
      "getloc",   "getdeviceid", "getbatterylevel", "getaccel",  "getlocaccel", "playsound",
      "vibrate",  "launchapp",   "launchyoutube",   "playvideo", "expandad",    "dismissad"};
  for (const auto command : kDeviceCommands)
    if (method == command) return true;
  return false;
}

// Whether `url` is the click-through address of the ad that `adVC` shows, written in
// whatever way (see platform::CountedAddress).
bool isClickThroughAddress(const MedioraAdViewController* adVC, const std::string& url) {
  // With no controller or no click-through address, nothing counts as a click-through.
  const auto& clickThrough = adVC ? adVC->clickThroughURLString() : std::nullopt;
  if (!clickThrough) return false;
  // If no counted address can be built from the stored text, the URL is not matched.
  const auto address = platform::CountedAddress::onServer(*clickThrough);
  return address && address->matches(url);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The one bridge

MMJSBridge& MMJSBridge::sharedInstance() {
  // Never destroyed: the in-ad browser and the accelerometer keep pointers to it.
  static auto* bridge = new MMJSBridge();
  return *bridge;
}

MMJSBridge::MMJSBridge() {
  // The bridge registers itself with the in-ad browser once, when it is built; because it is never
  // destroyed, that pointer stays valid.
  MMEmbeddedBrowserController::sharedInstance().setBridge(this);
}

std::string MMJSBridge::coreJS() {
  // Only a stored string wins. A missing value, or a stored value of another type, falls back to
  // the built-in script.
  const platform::Value stored = platform::UserDefaults::standard().objectForKey(kCoreJSKey);
  if (const auto text = stored.asString()) return std::string(*text);
  return std::string(builtInCoreJS());
}

void MMJSBridge::setCoreJS(const std::string& script) {
  auto& defaults = platform::UserDefaults::standard();
  // The result of synchronize is discarded, so a failed write goes unreported and the built-in
  // script may come back later.
  defaults.setObject(kCoreJSKey, platform::Value(script));
  (void)defaults.synchronize();
}

MMJSBridgeDelegate* MMJSBridge::delegate() const {
  // The pointer is returned only while the handle given with it is alive, so callers ask again
  // each time instead of keeping it.
  return delegate_ && alive_.isAlive() ? delegate_ : nullptr;
}

void MMJSBridge::setDelegate(MMJSBridgeDelegate* delegate, platform::WeakHandle alive) {
  delegate_ = delegate;
  // Clearing the delegate also drops its handle, so a stale handle is never kept alongside a null
  // delegate.
  alive_ = delegate ? std::move(alive) : platform::WeakHandle();
}

// ---------------------------------------------------------------------------------------
// Page loads

std::string MMJSBridge::initJS() {
  // Each value passes through javascriptStringLiteral, so a quote in the model, version or id
  // cannot end the string early.
  return "Device.init('1.1', " + javascriptStringLiteral(Manager::deviceModel()) + ", " +
         javascriptStringLiteral(Manager::deviceSystemVersion()) + ", " +
         javascriptStringLiteral(Manager::sharedInstance().md5DeviceID()) + ");";
}

// The start-up script's answer is not used: nothing waits for it, so an ad's rendering is
// reported without a round trip to its page (what the app evaluates next runs after it).
void MMJSBridge::webViewDidStartLoad(platform::WebView& webView) {
  webView.evaluateJavaScript(initJS());
}

void MMJSBridge::webViewDidFinishLoad(platform::WebView& webView) {
  // Both the start and the end of a load send the same call, so the page's Device.init handler
  // runs more than once per load.
  webView.evaluateJavaScript(initJS());
}

// A failed load sends nothing to the page and leaves the acceleration observers in place.
void MMJSBridge::webViewDidFailLoadWithError(platform::WebView&, const platform::Error&) {}

void MMJSBridge::webViewInitwithBridgeJS(platform::WebView& webView) {
  webView.evaluateJavaScript(initJS());
  // This clears the observers of every page, not only this one. The accelerometer delegate is left
  // set, and didAccelerate then returns early on the empty list.
  accelerationObservers_.clear();
}

// ---------------------------------------------------------------------------------------
// Navigations

bool MMJSBridge::shouldStartLoadWithRequest(platform::WebView& webView,
                                            const platform::URLRequest& request,
                                            platform::WebViewNavigationType navigationType,
                                            MedioraAdView* adView,
                                            const std::filesystem::path& basePath) {
  // The source is always taken to be the main frame showing the view's current document, so the
  // main-frame refusal below covers every navigation that comes in this way.
  return shouldStartLoadFromSource(webView, request, navigationType,
                                   platform::WebViewNavigationSource{true, webView.documentURL()},
                                   adView, basePath);
}

bool MMJSBridge::shouldStartLoadFromSource(platform::WebView& webView,
                                           const platform::URLRequest& request,
                                           platform::WebViewNavigationType navigationType,
                                           const platform::WebViewNavigationSource& source,
                                           MedioraAdView* adView,
                                           const std::filesystem::path& basePath) {
  const std::string& url = request.url();
  // Whatever leaves the ad (another app, the in-ad browser, a child ad, a click-through
  // counted) needs a person's tap, and uses it up: a page's script, timers and answers to
  // the app's own calls may not take the person out of the app.
  auto byPerson = [&webView] { return webView.takeUserGesture(); };
  // Launch-ad links are checked before anything else. With a tap, handleLaunchLink consumes them
  // and they never load.
  if (isLaunchAdLink(url) && !byPerson()) return ignoreWithoutUserAction(webView, url);
  if (handleLaunchLink(url, webView)) return false;

  // The scheme is lowercased here, so a mixed-case bridge scheme still matches; bridge command
  // URLs never load.
  const std::string scheme = platform::lowercase(schemeOf(url));
  if (scheme == jsBridgeURLScheme()) {
    Manager::logInternal("got MMJSBridge call: " + url);
    processMMBridgeURL(url, webView, basePath);
    return false;
  }

  MMJSBridgeController* controller = controllerOf(webView);
  MedioraEvent* event = controller ? controller->bridgeEvent() : nullptr;
  MedioraAdViewController* adVC = controller ? controller->bridgeAdViewController() : nullptr;
  auto count = [event](const std::string_view key) {
    if (event) event->incrementNumberForKey(key);
  };
  const auto parsed = platform::URL::parse(url);
  const std::string host = parsed ? parsed->host() : std::string();
  platform::Application& application = platform::Application::sharedApplication();

  // Links to other apps leave the ad, counted.
  const MMLinkHosts hosts = MMLinkHosts::fromSettings();
  std::string_view otherApp;
  if (contains(host, hosts.musicStore)) otherApp = kMMAdClickThru_MusicStore;
  else if (contains(host, hosts.appStore)) otherApp = kMMAdClickThru_AppStore;
  else if (contains(host, hosts.videoSite)) otherApp = kMMAdClickThru_YouTube;
  else if (contains(host, hosts.maps)) otherApp = kMMAdClickThru_GoogleMaps;
  else if (contains(scheme, "mailto")) otherApp = kMMAdClickThru_Email;
  else if (contains(scheme, "sms")) otherApp = kMMAdClickThru_SMS;
  else if (contains(scheme, "tel")) otherApp = kMMAdClickThru_Phone;
  if (!otherApp.empty()) {
    if (!byPerson()) return ignoreWithoutUserAction(webView, url);
    count(otherApp);
    (void)application.openURL(url);
    return false;
  }

  if (contains(scheme, "video")) {
    const std::size_t length = platform::utf16Length(url);
    // Strips the first six UTF-16 units: "video:intro.mp4" gives "intro.mp4", and a URL of six
    // units or fewer gives "".
    const std::string movie = length > 6 ? platform::utf16Substring(url, 6, length - 6) : "";
    // The count is taken before the page is checked, so a refused movie is still counted.
    count("MMPlayVideo_" + movie);
    if (pageMayUseDevice(webView, basePath)) playVideo(webView, movie, basePath);
    else if (refusedOnce_.firstTime(webView, "movie"))
      Manager::log("MMJSBridge refused a movie: the page is not one of the ad's own");
    return false;
  }

  // The ad's click-through address counts a click each time it loads, however the page
  // writes it and wherever it would load it (the banner, a frame, a new window): a
  // person's tap only, once a tap, and it opens in the in-ad browser as a web link does.
  if (isClickThroughAddress(adVC, url)) {
    if (!byPerson()) return ignoreWithoutUserAction(webView, url);
    count(kMMAdClickThru_Browser);
    adVC->showClickThroughInMiniBrowser(url);
    return false;
  }

  // Web links a person follows open in the in-ad browser. A navigation the page makes by
  // itself loads in place: the engine does not tell which frame starts it, and a frame the
  // ad adds (an ad network's iframe) loads that way.
  const bool shown = !webView.documentURL().empty();
  const bool webLink =
      (startsWithHtt(scheme) && navigationType != platform::WebViewNavigationType::Other) ||
      (!host.empty() && shown && navigationType == platform::WebViewNavigationType::Other);
  if (webLink && byPerson()) {
    count(kMMAdClickThru_Browser);
    if (adVC) adVC->showClickThroughInMiniBrowser(url);
    return false;
  }
  // A web link without a tap that is not of type Other is refused. Web links of type Other without
  // a tap fall through and may load in place.
  if (webLink && source.mainFrame && navigationType != platform::WebViewNavigationType::Other)
    return ignoreWithoutUserAction(webView, url);

  // With no ad view, every navigation that reaches this point is allowed.
  const bool allowed = adView ? adView->willStartLoadWithRequest(request, navigationType, basePath)
                              : true;
  // A refused navigation always closes the embedded browser, and it is counted as a custom-app
  // click only when a person tapped; it never loads.
  if (!allowed) {
    if (adView) adView->adViewDismissEmbeddedBrowser();
    if (!byPerson()) return ignoreWithoutUserAction(webView, url);
    count(kMMAdClickThru_CustomApp);
    return false;
  }
  // Neither an empty scheme (relative text) nor the "http…" and "fil…" schemes enter this branch.
  if (!scheme.empty() && !startsWithHtt(scheme) && !scheme.starts_with("fil")) {
    // The empty page the controllers load to clear the view, or to show text of their own.
    if (url == "about:blank") return leavePage(webView, basePath);
    if (!byPerson()) return ignoreWithoutUserAction(webView, url);
    // Counted only when an app accepted the URL; otherwise the refusal is logged and nothing
    // loads.
    if (application.canOpenURL(url) && application.openURL(url)) {
      count(kMMAdClickThru_ExternalApp);
      return false;
    }
    Manager::log("MMJSBridge refused a link of a scheme no app opens: " + scheme);
    return false;
  }
  if (scheme == "file") {
    // basePath is tried first, then the controller's folders; empty folders are skipped, and the
    // first folder that holds the file becomes the base of any page loaded from it.
    std::vector<std::filesystem::path> folders{basePath};
    if (controller)
      for (auto& folder : controller->bridgeAdFolders()) folders.push_back(std::move(folder));
    const std::filesystem::path* folder = nullptr;
    for (const auto& candidate : folders)
      if (!candidate.empty() && platform::URL::isFileURLInFolder(url, candidate)) {
        folder = &candidate;
        break;
      }
    if (!folder) {
      if (refusedOnce_.firstTime(webView, "file"))
        Manager::log("MMJSBridge refused a file outside the ad: " + platform::logExcerpt(url));
      return false;
    }
    const std::size_t length = platform::utf16Length(url);
    // Takes the last four UTF-16 units, or the whole URL when it is shorter: "page.html" gives
    // "html", while "page.htm" gives ".htm" and so loads in place.
    const std::string tail = platform::utf16Substring(url, length < 4 ? 0 : length - 4,
                                                      length < 4 ? length : 4);
    // Anything other than a link click, and any non-html file inside the ad, loads in place after
    // the tracking queue is pulled.
    if (navigationType != platform::WebViewNavigationType::LinkClicked || !contains(tail, "html"))
      return leavePage(webView, basePath);
    // Another page of the ad: shown with its macros filled.
    const auto path = platform::URL::pathOfFileURL(url);
    // The read is capped at kMaxPageBytes. A failed read refuses the navigation, with only an
    // internal log entry.
    const auto page = path ? platform::readWholeFile(*path, nullptr, kMaxPageBytes) : std::nullopt;
    if (!page) {
      Manager::logInternal("MMJSBridge could not read the page " + url);
      return false;
    }
    // The base is the matched folder with a trailing "/", so the page's relative links resolve
    // inside that folder.
    webView.loadHTMLString(adView ? adView->updateURLWithKeyValuePairs(*page) : *page,
                           platform::URL::fileURL(*folder) + "/");
    return false;
  }
  // This view shows web pages and the ad's own files only.
  if (isHttpURL(url)) return leavePage(webView, basePath);
  if (refusedOnce_.firstTime(webView, "page"))
    Manager::log("MMJSBridge refused a page that is no web page: " + platform::logExcerpt(url));
  return false;
}

bool MMJSBridge::leavePage(platform::WebView& webView, const std::filesystem::path& basePath) {
  // Every navigation this bridge lets through passes here, so the page's queued tracking values
  // are pulled before it is replaced.
  flushQueuedTrackingValues(webView, basePath);
  return true;
}

bool MMJSBridge::handleLaunchLink(std::string_view url, platform::WebView& webView) {
  if (!isLaunchAdLink(url)) return false;
  const MMBridgeArguments arguments = argumentsFromBridgeString(url);
  MMJSBridgeController* controller = controllerOf(webView);
  MedioraAdViewController* adVC = controller ? controller->bridgeAdViewController() : nullptr;
  // A missing adID is passed as "".
  const std::string adID = argument(arguments, "adID").value_or("");
  std::optional<std::string> parentID;
  if (adVC && adVC->ad()) parentID = adVC->ad()->adID;
  // True means the link was handled; shouldStartLoadFromSource then returns false, so the link
  // itself never loads.
  if (adVC && adVC->downloadNewAdIntoBrowser(adID, parentID)) return true;
  // The fallback is text for the page's view: with no base it reaches neither the ad's
  // files nor the bridge's device commands.
  if (const auto alternate = argument(arguments, "alternate"))
    webView.loadHTMLString(*alternate, "");
  // Returns true even when neither the new ad nor the alternate loads, so a launch link never
  // navigates.
  return true;
}

void MMJSBridge::flushQueuedTrackingValues(platform::WebView& webView,
                                           const std::filesystem::path& basePath) {
  // A view with no document has no page, and so no queue to take.
  if (webView.documentURL().empty()) return;
  // The page hands its queue over before it goes (the engine runs the script before the
  // navigation let through after it); the values run once it answers, so that a page
  // that keeps its process busy (one that opens windows in a loop) does not hold the app.
  // The bridge is the process's; the answer comes only while the view lives.
  webView.evaluateJavaScript(
      "typeof _mm_takeQueuedTrackingEvents === 'function' ? _mm_takeQueuedTrackingEvents() : ''",
      [this, &webView, basePath](std::optional<std::string> batch) {
        // The script gives "" when the page has no queue function. Only a reply that starts
        // "batchedEvents?" runs, rebuilt into a command URL by adding the bridge prefix.
        if (batch && batch->starts_with("batchedEvents?"))
          processMMBridgeURL("mmbridge:" + *batch, webView, basePath);
      });
}

void MMJSBridge::processMMBridgeURL(std::string_view url, platform::WebView& webView,
                                    const std::filesystem::path& basePath) {
  const std::string method = methodFromBridgeURL(url);
  // Compared case-insensitively; any other method runs as one command with the URL's arguments.
  if (!platform::caseInsensitiveEquals(method, "batchedEvents"))
    return processMMBridgeMethod(method, webView, argumentsFromBridgeString(url), basePath);
  Manager::logInternal("MMJSBridge evaluating: " + method);
  // This path keeps the page's order of commands, which the batchedevents command in
  // processMMBridgeMethod does not.
  runBatch(batchedCommandsFromBridgeString(url), webView, basePath);
}

void MMJSBridge::runBatch(const std::vector<std::string>& commands, platform::WebView& webView,
                          const std::filesystem::path& basePath) {
  // The flag lives on the shared bridge, so while any batch runs, a second batch from any view is
  // dropped whole; it is cleared only after the loop ends.
  if (inBatch_) return;
  inBatch_ = true;
  const platform::WeakHandle alive = webView.weakHandle();
  for (const auto& command : commands) {
    if (!alive.isAlive()) break;  // a command took the page away
    // The prefix lets the same URL parser find the method, while the arguments are read from the
    // raw command.
    const std::string method = methodFromBridgeURL("mmbridge:" + command);
    if (platform::caseInsensitiveEquals(method, "batchedEvents")) {
      Manager::log("MMJSBridge refused a batch inside a batch");
      continue;
    }
    processMMBridgeMethod(method, webView, argumentsFromBridgeString(command), basePath);
  }
  inBatch_ = false;
}

bool MMJSBridge::pageMayUseDevice(platform::WebView& webView,
                                  const std::filesystem::path& basePath) const {
  // A view without a request, or one whose request is not a file URL inside any of the ad's
  // folders, may not use the device.
  const auto& request = webView.request();
  if (!request) return false;
  std::vector<std::filesystem::path> folders{basePath};
  if (MMJSBridgeController* controller = controllerOf(webView))
    for (auto& folder : controller->bridgeAdFolders()) folders.push_back(std::move(folder));
  for (const auto& folder : folders)
    if (!folder.empty() && platform::URL::isFileURLInFolder(request->url(), folder)) return true;
  return false;
}

void MMJSBridge::processMMBridgeMethod(std::string_view method, platform::WebView& webView,
                                       const MMBridgeArguments& arguments,
                                       const std::filesystem::path& basePath) {
  Manager::logInternal("MMJSBridge evaluating: " + std::string(method));
  const std::string name = platform::lowercase(method);
  // The refusal happens before the command is read, so a device command from a web page only
  // leaves a log line.
  if (usesDevice(name) && !pageMayUseDevice(webView, basePath)) {
    Manager::log("MMJSBridge refused \"" + std::string(method) +
                 "\": the page is not one of the ad's own");
    return;
  }
  MMJSBridgeController* controller = controllerOf(webView);
  MedioraEvent* event = controller ? controller->bridgeEvent() : nullptr;
  MedioraAdViewController* adVC = controller ? controller->bridgeAdViewController() : nullptr;
  const auto key = argument(arguments, "key");
  const auto val = argument(arguments, "val");
  // These three consume a tap. Without one they are refused, and a bridge-scheme text stands in
  // for the URL in ignoreWithoutUserAction.
  if ((name == "launchyoutube" || name == "launchapp" || name == "clickthrough") &&
      !webView.takeUserGesture()) {
    ignoreWithoutUserAction(webView, "mmbridge:" + std::string(method));
    return;
  }

  if (name == "getloc") {
    getLocationForWebView(webView);
  } else if (name == "getbatterylevel") {
    getBatteryLevel(webView);
  } else if (name == "getdeviceid") {
    getDeviceID(webView);
  } else if (name == "getsdkversion") {
    getSDKVersion(webView);
  } else if (name == "getadid") {
    getadID(webView);
  } else if (name == "getaccel" || name == "getlocaccel") {
    // Acceleration starts unless "start" is exactly "false"; a missing value means start. The
    // defaults are frequency 0 (the default interval), threshold 2.0 and factor 0.1.
    const bool start = argument(arguments, "start") != "false";
    observeAccelerationForWebView(
        webView, start, numberArgument(arguments, "freq", 0),
        static_cast<float>(numberArgument(arguments, "shakeThreshold", 2.0)),
        static_cast<float>(numberArgument(arguments, "filteringFactor", 0.1)));
  } else if (name == "goback") {
    webView.goBack();
  } else if (name == "goforward") {
    webView.goForward();
  } else if (name == "vibrate") {
    vibrate();
  } else if (name == "launchyoutube") {
    const auto url = definedArgument(arguments, "url");
    // Only an http URL opens; a missing or "undefined" url does nothing and logs nothing.
    if (url && isHttpURL(*url)) {
      (void)platform::Application::sharedApplication().openURL(*url);
    } else if (url) {
      Manager::log("MMJSBridge refused to open a video that is no web page");
    }
  } else if (name == "playsound") {
    // A missing or "undefined" file still stops any current sound, because playSound stops first.
    playSound(definedArgument(arguments, "file"), basePath);
  } else if (name == "trackevent") {
    platform::Dictionary userDict;
    // Every argument, including eventKey, is copied into the event's dictionary.
    for (const auto& [argName, value] : arguments) userDict.insert_or_assign(argName, value);
    Manager::sharedInstance().trackEvent(argument(arguments, "eventKey").value_or(""), userDict);
  } else if (name == "clickthrough") {
    if (!adVC) return;
    if (const auto url = argument(arguments, "url")) adVC->performClickThrough(*url);
    else adVC->performClickThrough();
  } else if (name == "senddata") {
    // With no live delegate the data is dropped.
    if (MMJSBridgeDelegate* d = delegate()) {
      platform::Dictionary values;
      for (const auto& [argName, value] : arguments) values.insert_or_assign(argName, value);
      d->saveContentEventWithDictionary(values);
    }
  } else if (name == "batchedevents") {
    // The arguments are the queued commands, in name order here; a command URL keeps
    // the page's order (processMMBridgeURL).
    std::vector<std::string> commands;
    // Only the names are used; each value is ignored.
    for (const auto& [command, value] : arguments) commands.push_back(command);
    runBatch(commands, webView, basePath);
  } else if (name == "settrackingeventstring") {
    Manager::logInternal("MMJSBridge setTrackingEventString: " + key.value_or("") + " : " +
                         val.value_or(""));
    if (event && key) event->setString(*key, val.value_or(""));
  } else if (name == "settrackingeventnumber") {
    Manager::logInternal("MMJSBridge setTrackingEventNumber: " + key.value_or("") + " : " +
                         val.value_or(""));
    // The number passes through float, so "0.1" is stored as about 0.10000000149, not 0.1.
    if (event && key)
      event->setNumber(*key, platform::Value(static_cast<double>(
                                 static_cast<float>(numberOf(val.value_or(""))))));
  } else if (name == "starttimerforkey") {
    Manager::logInternal("MMJSBridge startTimerForKey: " + key.value_or(""));
    if (event && key) event->startTimerForKey(*key);
  } else if (name == "endtimerforkey") {
    Manager::logInternal("MMJSBridge endTimerForKey: " + key.value_or(""));
    if (event && key) event->endTimerForKey(*key);
  } else if (name == "setdurationforkey") {
    Manager::logInternal("MMJSBridge setDurationForKey: " + key.value_or("") + ":" +
                         val.value_or(""));
    if (event && key) event->setDuration(*key, numberOf(val.value_or("")));
  } else if (name == "incrementkey") {
    if (event && key) event->incrementNumberForKey(*key);
  } else if (name == "log") {
    Manager::logInternal(
        blanksForEscapedSpaces(argument(arguments, "message").value_or("")));
  } else if (name == "dismissad") {
    if (MMJSBridgeDelegate* d = delegate()) d->bridgeDismissAd();
  } else if (name == "initorientation") {
    // initOrientation resets flip_ before the angle is sent, so the first orientation reply is
    // never flipped twice.
    getOrientation(webView, initOrientation());
  } else if (name == "launchapp") {
    launchApp(webView, arguments);
  } else if (name == "playvideo") {
    // Without a live delegate the movie is neither counted nor played.
    if (!delegate()) return;
    const std::string url = argument(arguments, "videoURL").value_or("");
    // The count uses videoKey when the page sends one, and the video URL otherwise.
    if (event) event->incrementNumberForKey("MMPlayVideo_" + argument(arguments, "videoKey").value_or(url));
    playVideo(webView, url, basePath);
  } else if (name == "expandad") {
    if (MMJSBridgeDelegate* d = delegate()) d->bridgeExpandAd();
  }
}

void MMJSBridge::launchApp(platform::WebView& webView, const MMBridgeArguments& arguments) {
  if (!delegate()) return;
  MMJSBridgeController* controller = controllerOf(webView);
  MedioraAdViewController* adVC = controller ? controller->bridgeAdViewController() : nullptr;
  alternateURL_ = argument(arguments, "alternateID");
  const std::string appURL = argument(arguments, "appURL").value_or("");
  if (startsWithHtt(platform::lowercase(appURL.substr(0, 3)))) {
    if (adVC) adVC->showClickThroughInMiniBrowser(appURL);
  } else {
    std::optional<std::string> parentID;
    if (adVC && adVC->ad()) parentID = adVC->ad()->adID;
    const bool opened = adVC && adVC->launchAnotherApp(appURL, parentID);
    // The alternate is tried only when no app opened.
    if (!opened && adVC && alternateURL_) {
      // The browser opens web pages only.
      if (isHttpURL(*alternateURL_)) adVC->showClickThroughInMiniBrowser(*alternateURL_);
      else Manager::log("MMJSBridge refused to open an alternate that is no web page");
    }
  }
  // alternateURL_ holds the page's alternate only while launchApp runs, so takeAlternateURL sees
  // it only from calls made during a launch.
  alternateURL_.reset();
}

std::optional<std::string> MMJSBridge::takeAlternateURL() {
  // Hands the alternate over once; a second call gets nullopt.
  return std::exchange(alternateURL_, std::nullopt);
}

void MMJSBridge::playVideo(platform::WebView& webView, const std::string& url,
                           const std::filesystem::path& basePath) {
  // Movies come from the web or from the ad's own files.
  const bool ownFile = !basePath.empty() && platform::URL::isFileURLInFolder(url, basePath);
  if (!isHttpURL(url) && !ownFile) {
    Manager::log("MMJSBridge refused to play a movie that is neither on the web nor the ad's");
    return;
  }
  // The URL is recorded before the controller is looked up, so it is kept even when no controller
  // plays it.
  requestedVideoURLs_.push_back(url);
  // The ad's controller plays it over the app.
  if (MMJSBridgeController* controller = controllerOf(webView))
    if (MedioraAdViewController* adVC = controller->bridgeAdViewController())
      adVC->createAndPlayVideo(url);
}

// ---------------------------------------------------------------------------------------
// Replies

void MMJSBridge::send(platform::WebView& webView, const std::string& script) {
  // The whole script is logged; getDeviceID evaluates its script directly so the id stays out of
  // this log.
  Manager::logInternal("MMJSBridge sent : " + script);
  webView.evaluateJavaScript(script);
}

void MMJSBridge::setOnExpandStart(platform::WebView& webView) {
  Manager::logInternal("MMJSBridge onExpandStart callback");
  send(webView, "if (Device.AdData.onExpandStart.set) Device.AdData.onExpandStart.set();");
}

void MMJSBridge::setOnExpandComplete(platform::WebView& webView) {
  Manager::logInternal("MMJSBridge onExpandComplete callback");
  send(webView, "if (Device.AdData.onExpandComplete.set) Device.AdData.onExpandComplete.set();");
}

void MMJSBridge::setOnCollapseStart(platform::WebView& webView) {
  Manager::logInternal("MMJSBridge onCollapseStart callback");
  send(webView, "Device.AdData.onCollapseStart.set();");
}

void MMJSBridge::setOnCollapseComplete(platform::WebView& webView) {
  Manager::logInternal("MMJSBridge onCollapseComplete callback");
  send(webView, "Device.AdData.onCollapseComplete.set();");
}

void MMJSBridge::getOrientation(platform::WebView& webView, int angle) {
  Manager::logInternal("MMJSBridge Orientation update");
  // After initOrientation has seen the upside-down orientation, flip_ is 180. Then 90 becomes 270,
  // which is sent as -90, and 0 is sent as 180.
  int sent = angle + flip_;
  if (sent == 270) sent = -90;
  send(webView, "if (Device.Orientation.set) Device.Orientation.set('" + std::to_string(sent) +
                    "');");
}

void MMJSBridge::sendDeviceOrientation(platform::WebView& webView) {
  int angle = 0;
  // Any orientation value other than the four listed sends nothing to the page.
  switch (platform::Application::sharedApplication().deviceOrientation()) {
    case 1: angle = 0; break;
    case 2: angle = 180; break;
    case 3: angle = 90; break;
    case 4: angle = -90; break;
    default: return;
  }
  getOrientation(webView, angle);
}

int MMJSBridge::initOrientation() {
  // The flip is reset on every init, and only the upside-down orientation sets it.
  flip_ = 0;
  switch (platform::Application::sharedApplication().deviceOrientation()) {
    case platform::kInterfaceOrientationPortraitUpsideDown:
      flip_ = 180;
      return 180;
    case platform::kInterfaceOrientationLandscapeLeft:
      return 90;
    case platform::kInterfaceOrientationLandscapeRight:
      return -90;
    default:
      return 0;
  }
}

void MMJSBridge::getLocationForWebView(platform::WebView& webView) {
  Manager::logInternal("MMJSBridge getting location");
  const auto& location = Manager::sharedInstance().currentLocation();
  // With no location, the page gets 0,0 together with the flag "0", so it can tell that the zeros
  // are not a real place.
  const double latitude = location ? location->latitude : 0;
  const double longitude = location ? location->longitude : 0;
  send(webView, "if(Device.Location.set) Device.Location.set('" + formatDouble(latitude) +
                    "','" + formatDouble(longitude) + "','" + (location ? "1" : "0") + "');");
}

void MMJSBridge::getBatteryLevel(platform::WebView& webView) {
  Manager::logInternal("MMJSBridge battery level check");
  send(webView, "if (Device.BatteryLevel.set) Device.BatteryLevel.set('" +
                    formatDouble(platform::DeviceInfo::batteryLevel()) + "');");
}

void MMJSBridge::getDeviceID(platform::WebView& webView) {
  Manager::logInternal("MMJSBridge Device ID request");
  // The id stays out of the log.
  Manager::logInternal("MMJSBridge sent : if (Device.DeviceID.set) Device.DeviceID.set(<id>);");
  webView.evaluateJavaScript(
      "if (Device.DeviceID.set) Device.DeviceID.set(" +
      javascriptStringLiteral(Manager::sharedInstance().md5DeviceID()) + ");");
}

void MMJSBridge::getSDKVersion(platform::WebView& webView) {
  Manager::logInternal("MMJSBridge SDK Version request");
  send(webView, "if (Device.SDKVersion.set) Device.SDKVersion.set(" +
                    javascriptStringLiteral(std::string(Manager::versionString()) + "." +
                                            std::to_string(Manager::buildNumber())) +
                    ");");
}

void MMJSBridge::getadID(platform::WebView& webView) {
  Manager::logInternal("MMJSBridge adID request");
  MMJSBridgeController* controller = controllerOf(webView);
  MedioraAdViewController* adVC = controller ? controller->bridgeAdViewController() : nullptr;
  // An ad without an id, or a view without an ad, sends "".
  const std::string adID = adVC && adVC->ad() ? adVC->ad()->adID.value_or("") : "";
  send(webView, "if (Device.AdData.adID.set) Device.AdData.adID.set(" +
                    javascriptStringLiteral(adID) + ");");
}

// ---------------------------------------------------------------------------------------
// Acceleration

void MMJSBridge::dropDeadObservers() {
  // Observers whose view has gone are removed, so the list never hands a dangling pointer to send.
  std::erase_if(accelerationObservers_, [](const Observer& o) { return !o.alive.isAlive(); });
}

std::size_t MMJSBridge::accelerationObserverCount() const {
  std::size_t count = 0;
  // Counts the live observers without removing the dead ones, so the method stays const.
  for (const auto& observer : accelerationObservers_) count += observer.alive.isAlive() ? 1 : 0;
  return count;
}

void MMJSBridge::observeAccelerationForWebView(platform::WebView& webView, bool start,
                                               double frequency, float shakeThreshold,
                                               float filteringFactor) {
  dropDeadObservers();
  auto& accelerometer = platform::Accelerometer::sharedAccelerometer();
  const auto isThis = [&webView](const Observer& o) { return o.webView == &webView; };
  if (!start) {
    std::erase_if(accelerationObservers_, isThis);
    // Acceleration stops for every page.
    if (accelerometer.delegate() == this) accelerometer.setDelegate(nullptr);
    return;
  }
  if (std::none_of(accelerationObservers_.begin(), accelerationObservers_.end(), isThis))
    accelerationObservers_.push_back({&webView, webView.weakHandle()});
  // The filter and thresholds are shared by every page, so the latest start resets them for all
  // listeners.
  rollingX_ = rollingY_ = rollingZ_ = 0;
  kShakeAccelerationThreshold_ = shakeThreshold;
  kFilteringFactor_ = filteringFactor;
  accelerometer.setUpdateInterval(frequency == 0 ? kDefaultAccelerationInterval : frequency);
  accelerometer.setDelegate(this);
}

void MMJSBridge::removeAccelerationObserver(platform::WebView& webView) {
  std::erase_if(accelerationObservers_, [&webView](const Observer& o) {
    return o.webView == &webView || !o.alive.isAlive();
  });
  auto& accelerometer = platform::Accelerometer::sharedAccelerometer();
  // Unlike a page's stop, the accelerometer is released here only when no observer is left.
  if (accelerationObservers_.empty() && accelerometer.delegate() == this)
    accelerometer.setDelegate(nullptr);
}

void MMJSBridge::didAccelerate(platform::Accelerometer&, const platform::Acceleration& sample) {
  dropDeadObservers();
  if (accelerationObservers_.empty()) return;
  const float x = static_cast<float>(sample.x);
  const float y = static_cast<float>(sample.y);
  const float z = static_cast<float>(sample.z);
  const float f = kFilteringFactor_;
  // A low-pass average, with the difference below as the high-pass part. With f = 0.1, an old
  // average of 0 and x = 1, rollingX becomes 0.1 and dx becomes 0.9.
  rollingX_ = x * f + rollingX_ * (1 - f);
  rollingY_ = y * f + rollingY_ * (1 - f);
  rollingZ_ = z * f + rollingZ_ * (1 - f);
  const float dx = x - rollingX_, dy = y - rollingY_, dz = z - rollingZ_;
  std::string shake;
  // A shake is reported when the length of the high-pass vector exceeds the threshold, for example
  // 2.0 by default.
  if (std::sqrt(dx * dx + dy * dy + dz * dz) > kShakeAccelerationThreshold_)
    shake = "if (Device.Acceleration.shakeCallback) Device.Acceleration.shakeCallback();";
  std::string script = "if (Device.Acceleration._callback) Device.Acceleration._callback('";
  for (const float value : {x, y, z, rollingX_, rollingY_, rollingZ_})
    script += formatDouble(value) + "','";
  // Each value is followed by "','". Dropping the last two characters leaves the closing quote, so
  // the call ends "…'rz');".
  script.resize(script.size() - 2);
  script += ");" + shake;
  // A page may leave while another is told: each is checked before its turn.
  const std::vector<Observer> observers = accelerationObservers_;
  for (const auto& observer : observers)
    if (observer.alive.isAlive()) send(*observer.webView, script);
}

// ---------------------------------------------------------------------------------------
// Sounds and the device

void MMJSBridge::stopSound() {
  if (!audioPlayer_) return;
  // The player is dropped before it stops, so its last state change finds it gone.
  std::unique_ptr<MMAudioPlayer> player = std::move(audioPlayer_);
  player->setNotificationDelegate(nullptr);
  player->setAudioPlayerShouldStopImmediately(true);
  player->stop();
  (void)platform::AudioSession::sharedInstance().setActive(false);
}

void MMJSBridge::playSound(const std::optional<std::string>& file,
                           const std::filesystem::path& basePath) {
  // Any current sound stops first, so a playsound with no usable file only stops the sound.
  stopSound();
  if (!file || file->empty() || basePath.empty()) return;
  // childPath gives nothing for a name that does not resolve inside basePath, and the sound is
  // then refused.
  const auto path = platform::childPath(basePath, *file);
  if (!path) {
    Manager::log("MMJSBridge refused a sound outside the ad's folder: " + *file);
    return;
  }
  Manager::logInternal("MMJSBridge playing sound file: " + path->string());
  auto& session = platform::AudioSession::sharedInstance();
  (void)session.setCategory(platform::kAudioSessionCategoryPlayback);
  audioPlayer_ = MMAudioPlayer::createWithFile(*path);
  // If the player cannot be created, nothing plays; the session category has still been set to
  // playback.
  if (!audioPlayer_) return;
  audioPlayer_->setNotificationDelegate(this);
  (void)session.setActive(true);
  audioPlayer_->play();
}

void MMJSBridge::audioQueueStateChangeCallback(MMAudioQueueObject& player) {
  // The player is released only when it is still the current one and has stopped; stopSound
  // detaches the delegate first, so this never runs for a player that stopSound already dropped.
  if (&player == audioPlayer_.get() && !player.isRunning()) audioPlayer_.reset();
}

void MMJSBridge::vibrate() {
  platform::SystemSounds::play(platform::kSystemSoundIDVibrate);
}

void MMJSBridge::adDismissed() {
  // The sound and every page's acceleration end together, whichever ad was dismissed.
  stopSound();
  accelerationObservers_.clear();
  auto& accelerometer = platform::Accelerometer::sharedAccelerometer();
  if (accelerometer.delegate() == this) accelerometer.setDelegate(nullptr);
}

}  // namespace ads::mediora
