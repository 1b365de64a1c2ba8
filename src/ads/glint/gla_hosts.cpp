#include "ads/glint/gla_hosts.h"

#include <string>

#include "platform/base/settings.h"

namespace ads::glint {

namespace {

std::optional<platform::URL> hostURL(const platform::Setting<platform::Text>& setting,
                                     std::string_view path) {
  const std::string text = platform::Settings::shared().get(setting);
  if (text.empty()) return std::nullopt;
  auto base = platform::URL::parse(text);
  if (!base || !base->isHttp() || base->host().empty()) return std::nullopt;
  std::string root = base->scheme() + "://" + base->host();
  if (auto port = base->explicitPort()) root += ":" + std::to_string(*port);
  root += path.empty() ? std::string("/") : std::string(path);
  return platform::URL::parse(root);
}

bool onHost(const platform::Setting<platform::Text>& setting, const platform::URL& url) {
  auto root = hostURL(setting, "/");
  return root && root->sameOrigin(url);
}

}  // namespace

std::optional<platform::URL> GLAHosts::syndicationURL(std::string_view path) {
  return hostURL(kSyndicationURLSetting, path);
}

std::optional<platform::URL> GLAHosts::adServerURL(std::string_view path) {
  return hostURL(kAdServerURLSetting, path);
}

std::optional<platform::URL> GLAHosts::webURL(std::string_view path) {
  return hostURL(kWebURLSetting, path);
}

bool GLAHosts::isOnAdServer(const platform::URL& url) {
  return onHost(kAdServerURLSetting, url);
}

bool GLAHosts::isOnWebHost(const platform::URL& url) {
  return onHost(kWebURLSetting, url);
}

}  // namespace ads::glint
