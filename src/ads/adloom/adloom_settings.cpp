#include "ads/adloom/adloom_settings.h"

#include "platform/base/settings.h"
#include "platform/base/string_utils.h"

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

std::vector<std::string> storeHosts() {
  const platform::Settings& settings = platform::Settings::shared();
  const std::string list =
      settings.contains(kStoreHostsSetting)
          ? settings.string(kStoreHostsSetting, "")
          : settings.string(kAppStoreHostSetting, kDefaultAppStoreHost);
  std::vector<std::string> hosts;
  std::string_view rest = list;
  while (true) {
    const std::size_t comma = rest.find(',');
    std::string host = platform::lowercase(platform::trimWhitespaceAndNewlines(rest.substr(0, comma)));
    if (!host.empty()) hosts.push_back(std::move(host));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return hosts;
}

std::string storeRedirectorHost() {
  return platform::lowercase(platform::trimWhitespaceAndNewlines(
      platform::Settings::shared().string(kStoreRedirectorHostSetting, "")));
}

}  // namespace ads::adloom
