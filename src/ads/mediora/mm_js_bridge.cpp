#include "ads/mediora/mm_js_bridge.h"

#include "ads/mediora/mediora_ad_view.h"
#include "ads/mediora/mediora_analytics_manager.h"
#include "platform/base/javascript_escape.h"
#include "platform/base/safe_path.h"
#include "platform/base/string_utils.h"
#include "platform/base/user_defaults.h"
#include "platform/net/url.h"

namespace ads::mediora {
namespace {

using Manager = MedioraAnalyticsManager;

constexpr std::string_view kCoreJSKey = "MMJSBridgeCoreJS";
constexpr std::string_view kBuiltInCoreJS =
    "var Device = window.Device || {};\n"
    "Device.init = function (version, model, systemVersion, deviceID) {\n"
    "  Device.version = version;\n"
    "  Device.model = model;\n"
    "  Device.systemVersion = systemVersion;\n"
    "  Device.deviceID = deviceID;\n"
    "};\n"
    "window.Device = Device;\n";

// Whether `url` is a file: URL of a file inside one of `folders`.
bool isFileInside(std::string_view url, const std::vector<std::filesystem::path>& folders) {
  const auto path = platform::URL::pathOfFileURL(url);
  if (!path) return false;
  for (const auto& folder : folders) {
    const auto relative = path->lexically_normal().lexically_relative(folder.lexically_normal());
    if (relative.empty() || *relative.begin() == "..") continue;
    // The folder itself (a page's base) or a file inside it, symlinks resolved.
    if (relative == "." || platform::childPath(folder, relative.string())) return true;
  }
  return false;
}

}  // namespace

MMJSBridge& MMJSBridge::sharedInstance() {
  static MMJSBridge bridge;
  return bridge;
}

std::string MMJSBridge::coreJS() {
  const platform::Value stored = platform::UserDefaults::standard().objectForKey(kCoreJSKey);
  if (const auto text = stored.asString()) return std::string(*text);
  return std::string(kBuiltInCoreJS);
}

void MMJSBridge::setCoreJS(const std::string& script) {
  auto& defaults = platform::UserDefaults::standard();
  defaults.setObject(kCoreJSKey, platform::Value(script));
  (void)defaults.synchronize();
}

MMJSBridgeDelegate* MMJSBridge::delegate() const {
  return delegate_ && alive_.isAlive() ? delegate_ : nullptr;
}

void MMJSBridge::setDelegate(MMJSBridgeDelegate* delegate, platform::WeakHandle alive) {
  delegate_ = delegate;
  alive_ = std::move(alive);
}

std::string MMJSBridge::initJS() {
  return "Device.init('1.1', " + platform::javascriptStringLiteral(Manager::deviceModel()) + ", " +
         platform::javascriptStringLiteral(Manager::deviceSystemVersion()) + ", " +
         platform::javascriptStringLiteral(Manager::sharedInstance().md5DeviceID()) + ");";
}

void MMJSBridge::webViewDidStartLoad(platform::WebView& webView) {
  (void)webView.stringByEvaluatingJavaScriptFromString(initJS());
}

void MMJSBridge::webViewDidFinishLoad(platform::WebView& webView) {
  (void)webView.stringByEvaluatingJavaScriptFromString(initJS());
}

bool MMJSBridge::shouldStartLoadWithRequest(platform::WebView&, const platform::URLRequest& request,
                                            platform::WebViewNavigationType navigationType,
                                            MedioraAdView* adView,
                                            MedioraAdViewController* controller,
                                            const std::vector<std::filesystem::path>& adFolders) {
  const std::string& url = request.url();
  const auto colon = url.find(':');
  const std::string scheme = platform::lowercase(url.substr(0, colon == std::string::npos ? 0 : colon));
  if (scheme == jsBridgeURLScheme() || scheme == "mediora") {
    Manager::logInternal("got MMJSBridge call: " + url);
    return false;
  }
  // The ad's web view shows the ad's own files only.
  if (scheme == "file" && !isFileInside(url, adFolders)) {
    Manager::logInternal("refused a file outside the ad: " + url);
    return false;
  }
  std::optional<bool> allowed;
  if (adView && adView->delegate()) {
    const auto parsed = platform::URL::parse(url);
    allowed = adView->delegate()->adViewCustomInteractionInterrogator(
        *adView, request, parsed ? parsed->host() : std::string(), scheme,
        static_cast<unsigned>(navigationType),
        adFolders.empty() ? std::string() : adFolders.front().string());
  }
  if (!allowed.value_or(true)) {
    if (controller && controller->mutableEvent())
      controller->mutableEvent()->incrementNumberForKey("MMAdClickThru_CustomApp");
    return false;
  }
  return true;
}

}  // namespace ads::mediora
