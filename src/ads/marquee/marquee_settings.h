// The Marquee Media client's servers and the hosts whose links leave the app.
//
// The ad server (its "/getAd.php5" endpoint, and the "handleClick.php5" click path of its
// pages) and the conversion server ("/handleConversion") are settings with no default:
// while the ad server is unset every ad request fails at once, and while the conversion
// server is unset no conversion is reported. The store hosts (default: `app_store_host`)
// and the maps web host (`maps_web_host`, shared with the other ad clients; unset: no
// maps rule) name the links that overlays hand to the system instead of showing.
//
// Thread safety: free functions; the settings may be read from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/setting.h"

namespace ads::marquee {

// The settings, declared in marquee_settings.def.
#define TESSIVANE_SETTING TESSIVANE_DECLARE_SETTING
#include "ads/marquee/marquee_settings.def"
#undef TESSIVANE_SETTING

// The ad server's scheme, host and port ("http://127.0.0.1:8080"), without a trailing
// "/"; "" when unset.
[[nodiscard]] std::string adServerURL();
// The conversion server's scheme, host and port; "" when unset.
[[nodiscard]] std::string conversionURL();
// The store's web hosts (comma-separated setting; default the app store host).
[[nodiscard]] std::vector<std::string> storeHosts();
// The maps web host; "" when unset.
[[nodiscard]] std::string mapsWebHost();

// `url` with the value of its "auid" query parameter replaced by "<redacted>", for logs:
// the device identifier never reaches a log line.
[[nodiscard]] std::string redactedDeviceID(std::string_view url);

// Where a link of an ad page or overlay goes.
enum class LinkRoute {
  Inside,  // shown in the app (http, https, about:blank)
  Leave,   // handed to the system (maps, the store)
  Drop,    // refused: a scheme the ad client has no use for
};
struct LinkDecision {
  LinkRoute route = LinkRoute::Drop;
  std::string url;  // the URL to show or hand on
};
// The maps web host (opened with the "maps" scheme), "itms://" and the store hosts,
// found anywhere in the URL text, leave the app; other http, https and about:blank
// links stay inside; anything else is dropped.
[[nodiscard]] LinkDecision routeLink(const std::string& url);
// Whether `url` is an ad's click address (an http or https URL whose path ends in
// "/handleClick.php5", escapes and case aside): the ad server counts each load of it as
// a click.
[[nodiscard]] bool isClickAddress(const std::string& url);

}  // namespace ads::marquee
