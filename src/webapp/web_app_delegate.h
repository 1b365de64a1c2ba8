// webapp::WebAppDelegate: the host of a web app that ships in the app bundle under
// webapp_www/<module name>/: it shows the app's index.html in a full-screen web view, lets
// the page call native commands by navigating to "gap://Class.method/args?options", and
// answers by evaluating JavaScript in the page.
//
// Start-up (applicationDidFinishLaunching) reads WebApp.plist (the host's settings, empty
// when missing: UseLocation, TopActivityIndicator, and one section per command class),
// builds the window with the web view inside a WebAppViewController, covers it with the
// splash image "Default.png" and an activity indicator until the page has loaded, and
// loads index.html. Each page load start plays "default.mov" through the Movie command;
// each finished load hands the page the options of the URL the app was opened with
// (Invoke_params, when that URL has the app's own scheme), then publishes DeviceInfo and,
// when the bundle has Settings.plist, window.Settings.
//
// Link policy: "gap" URLs are commands and never load; file URLs load; anything else is
// handed to the system to open outside the app (QuarendaleWebAppDelegate keeps those in
// the view). Commands are dispatched only when the main frame shows a file of this web
// app's own folder and the web view vouches that the main frame asks, or that a frame
// showing a file of that folder does (never a frame from elsewhere, nor one the view
// cannot tell, nor a server's redirect). What the app gathers for its page (command answers,
// DeviceInfo) reaches only such a page: once the view shows an outside page it is dropped,
// with a log line.
//
// Dispatch is synchronous, on the main thread, inside the web view's navigation callback:
// the host sets "WebApp.queue.ready = true;" in the page, finds (or makes, once per class
// name, from its CommandRegistry) the command object and performs "<method>:withDict:".
// What the commands write into the page runs there in the order written, a long answer
// handed over in steps (AnswerQueue). A missing class or method is logged and runs nothing, as does
// a command that is not well-formed text (InvokedUrlCommand::isWellFormedText), which the page
// hears of as a URIError. Nothing the host or a command writes into the page is waited for (a page
// that keeps its script busy holds up no other tab); the scripts run in the page in the order
// written. A command of more than platform::kWebViewMaxCommandBytes runs nothing: it is logged and
// the page gets a RangeError.
//
// Ownership: the host owns its window, web view, screen and command objects; the web
// view's delegate is the host, cleared when the host goes. The screen is shared with the
// tab that shows it; it drops its pointer to the web view when the host goes.
// Thread safety: main thread only.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/value.h"
#include "platform/ui/application.h"
#include "platform/ui/web_view.h"
#include "webapp/answer_queue.h"
#include "webapp/invoked_url_command.h"
#include "webapp/web_app_command.h"

namespace platform {
class ActivityIndicatorView;
class ImageView;
}  // namespace platform

namespace webapp {

class WebAppViewController;

class WebAppDelegate : public platform::ApplicationDelegate, public platform::WebViewDelegate {
 public:
  // Tags of the start-up views in the host's window.
  static constexpr int kSplashImageTag = 1;
  static constexpr int kActivityViewTag = 2;
  // The timeout of the index.html load, in seconds.
  static constexpr double kIndexLoadTimeout = 20;

  explicit WebAppDelegate(const CommandRegistry& registry = CommandRegistry::standard());
  ~WebAppDelegate() override;
  WebAppDelegate(const WebAppDelegate&) = delete;
  WebAppDelegate& operator=(const WebAppDelegate&) = delete;

  static constexpr std::string_view wwwFolderName() { return "webapp_www"; }
  // The property list of the bundle resource "<name>.plist"; nothing when missing or
  // unreadable.
  static std::optional<platform::Value> getBundlePlist(std::string_view name);
  // The text of the bundle resource VERSION (read once per bundle); nothing when missing.
  static std::optional<std::string> webAppVersion();
  static std::optional<std::filesystem::path> applicationDocumentsDirectory();

  const std::string& moduleName() const { return moduleName_; }
  void setModuleName(std::string name) { moduleName_ = std::move(name); }

  void applicationDidFinishLaunching(platform::Application& application) override;

  // The bundle path of a file of this web app ("index.html", "js/app.js"); nothing when
  // the file is missing or the path would leave the web app's folder.
  std::optional<std::filesystem::path> pathForResource(std::string_view relativePath) const;
  // The first URL scheme of the first CFBundleURLTypes entry of Info.plist.
  static std::optional<std::string> appURLScheme();
  // platform, version, uuid, name and (with a VERSION resource) gap.
  static platform::Value deviceProperties();
  // Info.plist orientation names to orientation numbers; unknown names are skipped and
  // no known name gives portrait alone.
  static std::vector<int> parseInterfaceOrientations(const platform::Value& names);
  // The command object of `className`, made on first use; null when no class has the
  // name.
  WebAppCommand* getCommandInstance(std::string_view className);
  // Runs one command; true when a method ran.
  bool execute(const InvokedUrlCommand& command);
  // Shows `text` in an alert of the page.
  void javascriptAlert(std::string_view text);
  // application:handleOpenURL: keeps a copy of the URL the app was opened with.
  bool handleOpenURL(platform::Application& application, const std::optional<std::string>& url);

  // The script a finished page load runs: DeviceInfo (`device`), and window.Settings
  // when the bundle has Settings.plist.
  static std::string pageLoadedScript(const platform::Value& device = deviceProperties());

  // platform::WebViewDelegate
  // Without a source: as from a frame not known to be the main one.
  bool shouldStartLoadWithRequest(platform::WebView& webView, const platform::URLRequest& request,
                                  platform::WebViewNavigationType navigationType) override;
  bool shouldStartLoadFromSource(platform::WebView& webView, const platform::URLRequest& request,
                                 platform::WebViewNavigationType navigationType,
                                 const platform::WebViewNavigationSource& source) override;
  void webViewDidStartLoad(platform::WebView& webView) override;
  void webViewDidFinishLoad(platform::WebView& webView) override;
  void didFailLoadWithError(platform::WebView& webView, const platform::Error& error) override;

  // The path a file URL names (platform::URL::fileURL makes them); nothing for any other
  // URL.
  static std::optional<std::filesystem::path> pathOfFileURL(std::string_view url);
  // The folder of this web app's files (inside the bundle's webapp_www).
  std::filesystem::path wwwFolder() const;

  // The scheme of `url`, lower-cased ("" when it has none).
  static std::string schemeOf(std::string_view url);

  // True while the page shown (the main frame's document) is a file inside this web app's
  // folder.
  bool pageIsOwnWebApp() const;
  // Whether `url` names a file inside this web app's folder.
  bool isOwnWebAppURL(std::string_view url) const;
  // Whether what the app gathered for its page (`what`, for the log) may go to the page
  // shown: only to the web app's own; otherwise it is dropped with a log line.
  bool deliverToPage(std::string_view what) const;

  const std::shared_ptr<WebAppViewController>& viewController() const { return viewController_; }
  platform::Window& window() { return window_; }
  platform::WebView* webView() const { return webView_.get(); }
  // What the commands write into the page goes through it, in order; null before the
  // host has started.
  AnswerQueue* answers() const { return answers_.get(); }
  const platform::Value& settings() const { return settings_; }
  const std::map<std::string, std::unique_ptr<WebAppCommand>, std::less<>>& commandObjects() const {
    return commandObjects_;
  }
  platform::ImageView* imageView() const { return imageView_; }
  platform::ActivityIndicatorView* activityView() const { return activityView_; }
  const std::optional<std::string>& invokedURL() const { return invokedURL_; }
  void setInvokedURL(std::optional<std::string> url) { invokedURL_ = std::move(url); }

 private:
  // A command over the bound: logged, and an error thrown in the page.
  static void refuseOversizedCommand(platform::WebView& webView, std::size_t bytes);
  // Raises `errorName` (a built-in error class: "RangeError") with `text` in the page as an
  // error of its own scripts.
  static void throwInPage(platform::WebView& webView, std::string_view errorName,
                          const std::string& text);
  // Invoke_params: the options of the URL the app was opened with, when it has the app's
  // own scheme.
  void handInvokeParameters(platform::WebView& webView);

  const CommandRegistry& registry_;
  std::string moduleName_;
  platform::Value settings_;
  std::optional<std::string> invokedURL_;
  platform::Window window_;
  platform::ImageView* imageView_ = nullptr;                 // owned by the window
  platform::ActivityIndicatorView* activityView_ = nullptr;  // owned by the window
  std::shared_ptr<WebAppViewController> viewController_;
  std::unique_ptr<platform::WebView> webView_;
  std::unique_ptr<AnswerQueue> answers_;  // writes into webView_
  // After the web view: the commands answer into it until they are gone.
  std::map<std::string, std::unique_ptr<WebAppCommand>, std::less<>> commandObjects_;
};

}  // namespace webapp
