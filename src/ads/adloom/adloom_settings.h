// The AdLoom ad client's servers, its download limit and the version texts it sends.
//
// The ad server (the ad endpoint "/ad_source.php", where visits are posted too) and the
// media server (the "/static/iphone/..." images and strings files, and the image paths of
// ad replies) are settings with no default: until they are set, every URL built on them
// is relative, which a download refuses before it connects. Tests point them at loopback.
//
// Thread safety: free functions; the settings may be read from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/setting.h"

namespace ads::adloom {

// The settings, declared in adloom_settings.def.
#define TESSIVANE_SETTING TESSIVANE_DECLARE_SETTING
#include "ads/adloom/adloom_settings.def"
#undef TESSIVANE_SETTING

// The client's version, in the user agent, the strings path and the request parameters.
inline constexpr std::string_view kAdLoomVersion = "20100614";
// The "v" value of ad requests and visits.
inline constexpr std::string_view kAdLoomSDKVersion = "20100614-iSDK-0632ae696ebedc69";

// The ad server's scheme, host and port ("http://127.0.0.1:8080"), without a trailing
// "/"; "" when unset.
[[nodiscard]] std::string adServerURL();
// The ad server's endpoint: adServerURL() + "/ad_source.php".
[[nodiscard]] std::string adSourceURL();
// The media server's address, without a trailing "/"; "" when unset.
[[nodiscard]] std::string mediaServerURL();
// The largest body an AdLoom download accepts (a positive setting, else 4 MB).
[[nodiscard]] std::size_t maxDownloadBytes();
// The app store's web hosts, lower-case; by default the one host of "app_store_host".
[[nodiscard]] std::vector<std::string> storeHosts();
// The affiliate-link redirector's host, lower-case; "" when there is none.
[[nodiscard]] std::string storeRedirectorHost();

}  // namespace ads::adloom
