#include "ads/adloom/adloom_settings.h"

#include "platform/base/settings.h"

namespace ads::adloom {
namespace {

std::string serverSetting(std::string_view key) {
  std::string url = platform::Settings::shared().string(key, "");
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

std::string adServerURL() {
  return serverSetting(kAdServerURLSetting);
}

std::string adSourceURL() {
  return adServerURL() + "/ad_source.php";
}

std::string mediaServerURL() {
  return serverSetting(kMediaServerURLSetting);
}

std::size_t maxDownloadBytes() {
  const platform::Value setting = platform::Settings::shared().value(kMaxDownloadBytesSetting);
  const long long bytes = setting.isNull() ? 0 : setting.integerValue();
  return bytes > 0 ? static_cast<std::size_t>(bytes) : kDefaultMaxDownloadBytes;
}

}  // namespace ads::adloom
