#include "ads/adloom/adloom_settings.h"

#include "platform/base/settings.h"

namespace ads::adloom {

std::string adServerURL() {
  return platform::Settings::shared().serverURL(kAdServerURLSetting);
}

std::string adSourceURL() {
  return adServerURL() + "/ad_source.php";
}

std::string mediaServerURL() {
  return platform::Settings::shared().serverURL(kMediaServerURLSetting);
}

std::size_t maxDownloadBytes() {
  return platform::Settings::shared().byteCount(kMaxDownloadBytesSetting, kDefaultMaxDownloadBytes);
}

std::vector<std::string> storeHosts() {
  return platform::Settings::shared().hostList(kStoreHostsSetting, platform::kAppStoreHostSetting,
                                               platform::kDefaultAppStoreHost);
}

std::string storeRedirectorHost() {
  return platform::Settings::shared().host(kStoreRedirectorHostSetting);
}

}  // namespace ads::adloom
