/*
 * Hosts the web app. At launch it reads WebApp.plist and the Info.plist orientations, builds the
 * view controller, web view, answer queue, splash image and activity indicator, and loads the
 * module's index.html. Navigations come back through shouldStartLoadFromSource: gap: URLs are
 * checked for where they came from and how big they are, parsed, and run by execute on command
 * objects that the registry makes once per class name and commandObjects_ keeps. file: URLs load
 * in the view, and any other scheme goes to the application to open. After each finished load, a
 * page inside the web-app folder receives the invoke parameters and DeviceInfo, and the splash and
 * indicator are hidden.
 */
#include "webapp/web_app_delegate.h"

#include <mutex>
#include <system_error>

#include "codec/json_codec.h"
#include "platform/base/app_home.h"
#include "platform/base/atomic_file.h"
#include "platform/base/bundle.h"
#include "platform/base/javascript_escape.h"
#include "platform/base/log.h"
#include "platform/base/property_list.h"
#include "platform/base/safe_path.h"
#include "platform/base/string_utils.h"
#include "platform/device/device_info.h"
#include "platform/net/url.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "webapp/web_app_view_controller.h"

namespace webapp {
namespace {

// The main screen's bounds.
const platform::Rect kScreenBounds{0, 0, 320, 480};
// VERSION is a line of text.
constexpr std::size_t kMaxVersionBytes = 4096;

// Any name other than whiteLarge or white, the empty name included, gives Gray.
platform::ActivityIndicatorView::Style indicatorStyle(std::string_view name) {
  using Style = platform::ActivityIndicatorView::Style;
  if (name == "whiteLarge") return Style::WhiteLarge;
  if (name == "white") return Style::White;
  return Style::Gray;
}

// Every option value is placed as a Value built from its string, so ?count=3 reaches Invoke_params
// as the string "3".
platform::Value optionsValue(const CommandOptions& options) {
  platform::Dictionary dictionary;
  for (const auto& [key, value] : options) dictionary.emplace(key, platform::Value(value));
  return platform::Value(std::move(dictionary));
}

}  // namespace

WebAppDelegate::WebAppDelegate(const CommandRegistry& registry) : registry_(registry) {}

WebAppDelegate::~WebAppDelegate() {
  // The commands go first: they may still hold on to the page.
  commandObjects_.clear();
  // The answer queue goes after the commands that write into it. The web view's delegate is then
  // cleared so that no callback reaches the host being destroyed.
  answers_.reset();
  if (webView_) webView_->setDelegate(nullptr);
  if (viewController_) viewController_->setWebView(nullptr);
}

std::optional<platform::Value> WebAppDelegate::getBundlePlist(std::string_view name) {
  auto path = platform::Bundle::main().pathForResource(name, "plist");
  // No plist of that name in the bundle gives nullopt with no log line.
  if (!path) return std::nullopt;
  platform::Error error;
  auto list = platform::PropertyList::fromFile(*path, nullptr, &error);
  // An unreadable plist is logged, and whatever fromFile returned is passed on.
  if (!list)
    platform::log("WebApp: cannot read " + path->string() + ": " + error.localizedDescription());
  return list;
}

std::optional<std::string> WebAppDelegate::webAppVersion() {
  // Read once per bundle: the app's bundle is fixed for the process; tests switch it.
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::optional<std::string>> versions;
  const platform::Bundle& bundle = platform::Bundle::main();
  std::lock_guard lock(mutex);
  // try_emplace stores nullopt for a new bundle path, so a bundle with no VERSION is looked up
  // only once and keeps answering nullopt. The read is capped at kMaxVersionBytes.
  auto [it, inserted] = versions.try_emplace(bundle.bundlePath());
  if (inserted) {
    if (auto path = bundle.pathForResource("VERSION", ""))
      it->second = platform::readWholeFile(*path, nullptr, kMaxVersionBytes);
  }
  return it->second;
}

std::optional<std::filesystem::path> WebAppDelegate::applicationDocumentsDirectory() {
  auto documents = platform::AppHome::documents();
  // An empty path stands for no documents folder and becomes nullopt.
  if (documents.empty()) return std::nullopt;
  return documents;
}

std::optional<std::filesystem::path> WebAppDelegate::pathOfFileURL(std::string_view url) {
  return platform::URL::pathOfFileURL(url);
}

std::string WebAppDelegate::schemeOf(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  return platform::lowercase(url.substr(0, colon));
}

std::filesystem::path WebAppDelegate::wwwFolder() const {
  return platform::Bundle::main().bundlePath() / wwwFolderName() / moduleName_;
}

std::optional<std::filesystem::path> WebAppDelegate::pathForResource(
    std::string_view relativePath) const {
  // The module name comes from configuration and the path from the page: both must stay
  // inside the web-app folder.
  auto folder =
      platform::childPath(platform::Bundle::main().bundlePath() / wwwFolderName(), moduleName_);
  if (!folder) return std::nullopt;
  auto path = platform::childPath(*folder, relativePath);
  std::error_code ec;
  // Missing paths, folders and other non-regular files give nullopt. The error_code form keeps
  // filesystem errors from throwing.
  if (!path || !std::filesystem::is_regular_file(*path, ec)) return std::nullopt;
  return path;
}

std::optional<std::string> WebAppDelegate::appURLScheme() {
  const platform::Value& types =
      platform::Bundle::main().objectForInfoDictionaryKey("CFBundleURLTypes");
  // Only the first scheme of the first URL type counts.
  auto scheme = types[0]["CFBundleURLSchemes"][0].asString();
  if (!scheme) return std::nullopt;
  return std::string(*scheme);
}

platform::Value WebAppDelegate::deviceProperties() {
  platform::Dictionary device;
  device.emplace("platform", platform::DeviceInfo::model());
  device.emplace("version", platform::DeviceInfo::systemVersion());
  device.emplace("uuid", platform::AppHome::deviceIdentifier());
  device.emplace("name", platform::DeviceInfo::name());
  // The gap entry is present only when the bundle has a VERSION file.
  if (auto version = webAppVersion()) device.emplace("gap", *version);
  return platform::Value(std::move(device));
}

// Maps Info.plist orientation names to the app's constants, in their listed order, and skips
// unknown names.
std::vector<int> WebAppDelegate::parseInterfaceOrientations(const platform::Value& names) {
  std::vector<int> orientations;
  if (const platform::Array* list = names.asArray()) {
    for (const platform::Value& name : *list) {
      const std::string text = name.stringValue();
      if (text == "UIInterfaceOrientationPortrait")
        orientations.push_back(kWebAppOrientationPortrait);
      else if (text == "UIInterfaceOrientationPortraitUpsideDown")
        orientations.push_back(kWebAppOrientationPortraitUpsideDown);
      else if (text == "UIInterfaceOrientationLandscapeLeft")
        orientations.push_back(kWebAppOrientationLandscapeLeft);
      else if (text == "UIInterfaceOrientationLandscapeRight")
        orientations.push_back(kWebAppOrientationLandscapeRight);
    }
  }
  // An empty, missing or non-array list gives portrait alone, so the caller's front() always has
  // an element.
  if (orientations.empty()) orientations.push_back(kWebAppOrientationPortrait);
  return orientations;
}

void WebAppDelegate::applicationDidFinishLaunching(platform::Application& application) {
  const std::vector<int> orientations = parseInterfaceOrientations(
      platform::Bundle::main().objectForInfoDictionaryKey("UISupportedInterfaceOrientations"));

  // A missing or unreadable WebApp.plist becomes an empty dictionary, so later lookups such as
  // UseLocation read from an empty section.
  settings_ = getBundlePlist("WebApp").value_or(platform::Value(platform::Dictionary{}));
  viewController_ = std::make_shared<WebAppViewController>();

  const bool useLocation = settings_["UseLocation"].boolValue();
  const std::string topActivityIndicator = settings_["TopActivityIndicator"].stringValue();

  // The first listed orientation is the one the status bar starts in.
  application.setStatusBarOrientation(orientations.front());
  viewController_->setSupportedOrientations(orientations);

  webView_ = std::make_unique<platform::WebView>(kScreenBounds);
  // The queue asks the same deliverToPage question as the commands, so queued answers are also
  // dropped once an outside page is shown.
  answers_ = std::make_unique<AnswerQueue>(*webView_,
                                           [this] { return deliverToPage("a command's answer"); });
  webView_->setAutoresizingMask(platform::kAutoresizingFlexibleWidth |
                                platform::kAutoresizingFlexibleHeight);
  viewController_->setWebView(webView_.get());
  viewController_->view()->addSubview(*webView_);

  if (useLocation) {
    // The Location command is made here with its own settings section and started before the page
    // loads.
    if (WebAppCommand* location = getCommandInstance("Location"))
      (void)location->perform("startLocation:withDict:", {}, {});
  }

  // The delegate is set before loadRequest, so the first load already passes through the
  // navigation and finish callbacks.
  webView_->setDelegate(this);
  window_.contentView().addSubview(*viewController_->view());

  if (auto index = pathForResource("index.html")) {
    webView_->loadRequest(platform::URLRequest(
        platform::URL::fileURL(*index), platform::URLRequest::CachePolicy::UseProtocolCachePolicy,
        kIndexLoadTimeout));
  } else {
    // Without index.html nothing loads, and the splash and indicator stay until some load
    // finishes.
    platform::log("WebApp: the web app \"" + moduleName_ + "\" has no index.html");
  }

  std::shared_ptr<const platform::Image> splash;
  if (auto path = platform::Bundle::main().pathForResource("Default", "png"))
    splash = platform::Image::imageWithContentsOfFile(*path);
  // Added after the controller's view, so the splash covers it. A missing Default.png leaves the
  // image view with a null image.
  auto imageView = std::make_unique<platform::ImageView>(splash);
  imageView->setTag(kSplashImageTag);
  imageView_ = window_.contentView().addSubview(std::move(imageView));

  auto activityView =
      std::make_unique<platform::ActivityIndicatorView>(indicatorStyle(topActivityIndicator));
  activityView->setTag(kActivityViewTag);
  // The indicator keeps its own size but moves to the window's top-left corner.
  activityView->setFrame(platform::Rect({0, 0}, activityView->frame().size));
  activityView_ = window_.contentView().addSubview(std::move(activityView));
  activityView_->startAnimating();

  window_.makeKeyAndVisible();
}

WebAppCommand* WebAppDelegate::getCommandInstance(std::string_view className) {
  if (auto it = commandObjects_.find(className); it != commandObjects_.end())
    return it->second.get();
  // Before launch there is no web view: the call returns null and caches nothing. A failure to
  // make the command is not cached either, so each later call tries again and logs again.
  if (!webView_) return nullptr;
  // settings_[className] is that class's section of WebApp.plist, so UIControls reads
  // TabBarSettings from the UIControls section.
  auto command = registry_.make(className, *webView_, *this, settings_[className]);
  if (!command) {
    platform::log("WebApp: no command class named \"" + platform::logExcerpt(className) + "\"");
    return nullptr;
  }
  return commandObjects_.emplace(std::string(className), std::move(command)).first->second.get();
}

bool WebAppDelegate::execute(const InvokedUrlCommand& command) {
  // An empty class or method name returns false with no log and no error in the page.
  if (command.className().empty() || command.methodName().empty()) return false;
  if (!command.isWellFormedText()) {
    // Run as read, a write would store other text than the page's, or cut it short.
    platform::log("WebApp: refused the command " + platform::logExcerpt(command.command()) +
                  ": it is not well-formed text");
    // The page gets a URIError it can catch through its own error handlers.
    if (webView_)
      throwInPage(*webView_, "URIError", std::string(platform::kWebViewIllFormedCommandMessage));
    return false;
  }
  WebAppCommand* object = getCommandInstance(command.className());
  if (!object) return false;
  // A method name showTabBar becomes the selector showTabBar:withDict:, the form the command
  // tables list.
  const std::string selector = command.methodName() + ":withDict:";
  if (object->perform(selector, command.arguments(), command.options())) return true;
  platform::log("Class method '" + platform::logExcerpt(selector) + "' not defined in class '" +
                platform::logExcerpt(command.className()) + "'");
  return false;
}

void WebAppDelegate::javascriptAlert(std::string_view text) {
  // The text is turned into a JavaScript string literal rather than pasted into the script.
  const std::string script = "alert(" + platform::javascriptStringLiteral(text) + ");";
  platform::log(platform::logExcerpt(script));
  if (webView_) webView_->evaluateJavaScript(script);
}

bool WebAppDelegate::handleOpenURL(platform::Application&, const std::optional<std::string>& url) {
  platform::log("In handleOpenURL");
  if (!url) return false;
  platform::log("URL = " + platform::logExcerpt(*url));
  // The URL is only stored; handInvokeParameters reads it at each later finished load, because it
  // is never cleared.
  invokedURL_ = *url;
  return true;
}

bool WebAppDelegate::pageIsOwnWebApp() const {
  return webView_ && isOwnWebAppURL(webView_->documentURL());
}

// A non-file URL fails at the first check. Both paths are made canonical, so ".." parts and links
// are resolved before comparing. Example: with folder /b/www/app, /b/www/app/index.html gives
// index.html (true), /b/www/other/x.html gives ../other/x.html (false), and the folder itself
// gives "." (false). An empty module name fails because the folder would then be the whole www
// folder.
bool WebAppDelegate::isOwnWebAppURL(std::string_view url) const {
  auto path = pathOfFileURL(url);
  if (!path) return false;
  std::error_code ec;
  const auto folder = std::filesystem::weakly_canonical(wwwFolder(), ec);
  if (ec || moduleName_.empty()) return false;
  const auto page = std::filesystem::weakly_canonical(*path, ec);
  if (ec) return false;
  auto relative = page.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

bool WebAppDelegate::shouldStartLoadWithRequest(platform::WebView& webView,
                                                const platform::URLRequest& request,
                                                platform::WebViewNavigationType navigationType) {
  // Asked without a source, nothing vouches for the page.
  return shouldStartLoadFromSource(webView, request, navigationType, {});
}

bool WebAppDelegate::shouldStartLoadFromSource(platform::WebView& webView,
                                               const platform::URLRequest& request,
                                               platform::WebViewNavigationType,
                                               const platform::WebViewNavigationSource& source) {
  const std::string& url = request.url();
  const std::string scheme = schemeOf(url);
  if (scheme == "gap") {
    // Only the web app's own page commands the app, and frames of the web app's own
    // folder inside it: not a frame from anywhere else, nor one that is not known (a
    // frame's navigation, a redirect), nor an outside page.
    if (!source.mainFrame && source.frameURL.empty()) {
      platform::log("WebApp: refused a command that the web app's page is not known to send "
                    "(a frame or a redirect)");
      return false;
    }
    // documentURL is the top page's address, so even a frame from the web app's own folder is
    // refused when it sits inside an outside page.
    if (!isOwnWebAppURL(source.documentURL)) {
      platform::log("WebApp: refused a command from a page outside the web app");
      return false;
    }
    // A send from the main frame skips this check; any other send must come from a frame whose own
    // address is inside the web-app folder.
    if (!source.mainFrame && !isOwnWebAppURL(source.frameURL)) {
      platform::log("WebApp: refused a command from a frame outside the web app");
      return false;
    }
    // The size is checked only after the origin checks, so a page outside the web app never has a
    // RangeError thrown into it.
    if (url.size() > platform::kWebViewMaxCommandBytes) {
      refuseOversizedCommand(webView, url.size());
      return false;
    }
    const InvokedUrlCommand command = InvokedUrlCommand::newFromUrl(url);
    // Not waited for: the page may be busy, and the app's other tabs go on meanwhile.
    // Scripts run in the page in order, so the flag is set before any answer arrives.
    webView.evaluateJavaScript("WebApp.queue.ready = true;");
    (void)execute(command);
    // Returning false keeps the view on its page instead of navigating to the gap: URL.
    return false;
  }
  // file: URLs load in the view. Every other scheme, http included, goes to the application's
  // openURL, and the view stays where it is.
  if (scheme == "file") return true;
  (void)platform::Application::sharedApplication().openURL(url);
  return false;
}

void WebAppDelegate::refuseOversizedCommand(platform::WebView& webView, std::size_t bytes) {
  const std::string limit = std::to_string(platform::kWebViewMaxCommandBytes);
  platform::log("WebApp: refused a command of " + std::to_string(bytes) + " bytes: a command " +
                "may carry at most " + limit + " bytes");
  // The same limit appears in both the log and the page's RangeError.
  throwInPage(webView, "RangeError", "a command may carry at most " + limit + " bytes");
}

void WebAppDelegate::throwInPage(platform::WebView& webView, std::string_view errorName,
                                 const std::string& text) {
  // The page hears of it as of an error of its own scripts (window.onerror and the error
  // event), with its message: an error thrown by the app's script would reach the page's
  // handlers only as "Script error.".
  const std::string name(errorName);
  // Only the text is turned into a literal; the error name is pasted in as given, and the callers
  // here pass fixed names such as RangeError and URIError. The page sees a message such as
  // "RangeError: a command may carry at most N bytes".
  const std::string message = platform::javascriptStringLiteral(text);
  webView.evaluateJavaScript("window.dispatchEvent(new ErrorEvent('error', {message: '" + name +
                             ": ' + " + message + ", error: new " + name + "(" + message + ")}));");
}

void WebAppDelegate::webViewDidStartLoad(platform::WebView&) {
  platform::log("Going to play default movie");
  // Every load start asks the Movie command, when there is one, to play default.mov with repeat
  // set to 1.
  if (WebAppCommand* movie = getCommandInstance("Movie"))
    (void)movie->perform("play:withDict:", {"default.mov"}, {{"repeat", "1"}});
}

// what is used only in the log line.
bool WebAppDelegate::deliverToPage(std::string_view what) const {
  if (pageIsOwnWebApp()) return true;
  platform::log("WebApp: dropped " + std::string(what) +
                ": the view shows a page outside the web app");
  return false;
}

void WebAppDelegate::handInvokeParameters(platform::WebView& webView) {
  if (!invokedURL_) return;
  auto scheme = appURLScheme();
  // Parameters are handed over only when the stored URL's scheme matches the app's first
  // registered scheme. Both are lowercased, so the match ignores case.
  if (!scheme || schemeOf(*invokedURL_) != platform::lowercase(*scheme)) return;
  const InvokedUrlCommand invoked = InvokedUrlCommand::newFromUrl(*invokedURL_);
  std::string arguments;
  // The arguments are only joined for the log line; only the options reach the page.
  for (const auto& argument : invoked.arguments())
    arguments += (arguments.empty() ? "" : ", ") + argument;
  platform::log("Arguments: (" + platform::logExcerpt(arguments) + ")");
  // When the options cannot be encoded, Invoke_params is not set.
  if (auto params = codec::JSONFragment(optionsValue(invoked.options())))
    webView.evaluateJavaScript("var Invoke_params=" + *params + ";");
}

std::string WebAppDelegate::pageLoadedScript(const platform::Value& device) {
  // DeviceInfo is always assigned, falling back to {} when encoding fails; window.Settings is
  // added only when Settings.plist exists and encodes.
  std::string script = "DeviceInfo = " + codec::JSONFragment(device).value_or("{}") + ";";
  if (auto settings = getBundlePlist("Settings")) {
    if (auto text = codec::JSONFragment(*settings)) script += "\nwindow.Settings = " + *text + ";";
  }
  return script;
}

void WebAppDelegate::webViewDidFinishLoad(platform::WebView& webView) {
  // The device's facts and the app's parameters are the web app's, not an outside page's.
  if (deliverToPage("the device properties")) {
    // When a load starts, the page still shown is the old one: the parameters go to the
    // new page once it is there, before DeviceInfo.
    handInvokeParameters(webView);
    const platform::Value device = deviceProperties();
    const std::string script = pageLoadedScript(device);
    // The device identifier stays out of the log.
    TESSIVANE_DLOG("result is DeviceInfo for " + device["platform"].stringValue() + " " +
                   device["version"].stringValue());
    webView.evaluateJavaScript(script);
  }
  // What follows runs for every finished load, even of an outside page, so the splash and
  // indicator are hidden either way.
  platform::Application::sharedApplication().setNetworkActivityIndicatorVisible(false);
  if (activityView_) {
    activityView_->stopAnimating();
    activityView_->setHidden(true);
  }
  if (imageView_) imageView_->setHidden(true);
  // Brings the controller's view in front of the splash and the indicator.
  if (viewController_ && viewController_->isViewLoaded())
    window_.contentView().bringSubviewToFront(*viewController_->view());
}

void WebAppDelegate::didFailLoadWithError(platform::WebView&, const platform::Error& error) {
  // Only logs; the splash and indicator stay as they were.
  platform::log("Failed to load webpage with error: " +
                platform::logExcerpt(error.localizedDescription()));
}

}  // namespace webapp
