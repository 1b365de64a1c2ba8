/*
 * Builds the Glint hosts' addresses from their settings and checks URLs against them. hostURL
 * reads a setting on each call and keeps only its scheme, host and explicit port. The getters and
 * onHost all go through hostURL, so an unset or non-http setting makes every getter return nothing
 * and every check return false. isClickAddress builds its three click addresses from those roots
 * and leaves the matching to platform::CountedAddress.
 */
#include "ads/glint/gla_hosts.h"

#include <string>

#include "platform/base/settings.h"
#include "platform/ui/web_view_counted_address.h"

namespace ads::glint {

namespace {

std::optional<platform::URL> hostURL(const platform::Setting<platform::Text>& setting,
                                     std::string_view path) {
  const std::string text = platform::Settings::shared().get(setting);
  if (text.empty()) return std::nullopt;
  auto base = platform::URL::parse(text);
  if (!base || !base->isHttp() || base->host().empty()) return std::nullopt;
  std::string root = base->scheme() + "://" + base->host();
  // The port is written only when the setting states one, so a default port stays implicit.
  if (auto port = base->explicitPort()) root += ":" + std::to_string(*port);
  root += path.empty() ? std::string("/") : std::string(path);
  return platform::URL::parse(root);
}

bool onHost(const platform::Setting<platform::Text>& setting, const platform::URL& url) {
  auto root = hostURL(setting, "/");
  // An unset or unusable setting yields no root, so no URL counts as on that host.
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

bool GLAHosts::isClickAddress(const platform::URL& url) {
  using platform::CountedAddress;
  const std::string text = url.string();
  const auto counts = [&text](const std::optional<platform::URL>& address,
                              CountedAddress::Path match) {
    // No address, or none that CountedAddress accepts, means no match rather than an error.
    const auto counted = address ? CountedAddress::onServer(address->string(), match) : std::nullopt;
    return counted && counted->matches(text);
  };
  // The checks short-circuit in this order, and only the web host's "/url" matches by prefix.
  return counts(adServerURL("/aclk"), CountedAddress::Path::Whole) ||
         counts(adServerURL("/pagead/iclk"), CountedAddress::Path::Whole) ||
         counts(webURL("/url"), CountedAddress::Path::Prefix);
}

}  // namespace ads::glint
