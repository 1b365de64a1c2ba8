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
  const platform::Value setting = platform::Settings::shared().value(kMaxDownloadBytesSetting);
  const long long bytes = setting.isNull() ? 0 : setting.integerValue();
  return bytes > 0 ? static_cast<std::size_t>(bytes) : kDefaultMaxDownloadBytes;
}

std::vector<std::string> storeHosts() {
  return platform::Settings::shared().hostList(kStoreHostsSetting, platform::kAppStoreHostSetting,
                                               platform::kDefaultAppStoreHost);
}

std::string storeRedirectorHost() {
  return platform::Settings::shared().host(kStoreRedirectorHostSetting);
}

}  // namespace ads::adloom
