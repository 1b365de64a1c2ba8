/*
 * Reads the AdLoom settings from the shared settings store on each call, without caching them
 * here. Only adSourceURL builds a value, by appending the endpoint path to the ad server address.
 */
#include "ads/adloom/adloom_settings.h"

#include "platform/base/base_settings.h"
#include "platform/base/settings.h"

namespace ads::adloom {

std::string adServerURL() {
  return platform::Settings::shared().get(kAdServerURLSetting);
}

std::string adSourceURL() {
  return adServerURL() + "/ad_source.php";
}

std::string mediaServerURL() {
  return platform::Settings::shared().get(kMediaServerURLSetting);
}

std::size_t maxDownloadBytes() {
  return platform::Settings::shared().get(kMaxDownloadBytesSetting);
}

std::vector<std::string> storeHosts() {
  // When the AdLoom store-hosts setting is absent, this falls back to the platform's app-store
  // host setting.
  return platform::Settings::shared().hostsOr(kStoreHostsSetting, platform::kAppStoreHostSetting);
}

std::string storeRedirectorHost() {
  return platform::Settings::shared().get(kStoreRedirectorHostSetting);
}

}  // namespace ads::adloom
