/*
 * Reads the Marquee client's server and host settings from the shared settings store, and uses
 * them to route ad-page links and to mask the device identifier in URLs bound for logs. routeLink
 * tests its rules in a fixed order (maps host, store schemes, store hosts, then plain web), so the
 * first rule a link matches wins.
 */
#include "ads/marquee/marquee_settings.h"

#include "platform/base/base_settings.h"
#include "platform/base/settings.h"
#include "platform/base/string_utils.h"
#include "platform/net/url.h"
#include "platform/ui/web_view_counted_address.h"

namespace ads::marquee {

std::string adServerURL() {
  return platform::Settings::shared().get(kAdServerURLSetting);
}

std::string conversionURL() {
  return platform::Settings::shared().get(kConversionURLSetting);
}

std::vector<std::string> storeHosts() {
  return platform::Settings::shared().hostsOr(kStoreHostsSetting, platform::kAppStoreHostSetting);
}

std::string mapsWebHost() {
  return platform::Settings::shared().get(platform::kMapsWebHostSetting);
}

std::string redactedDeviceID(std::string_view url) {
  std::string out(url);
  const std::size_t query = out.find('?');
  if (query == std::string::npos) return out;
  std::size_t at = query + 1;
  while (at < out.size()) {
    std::size_t end = out.find_first_of("&#", at);
    if (end == std::string::npos) end = out.size();
    // An empty value, as in "auid=&", is left as it is. For "a?auid=123&b=1", end is 10, the three
    // value characters become "<redacted>", and end moves to 17, which is the "&" again.
    if (out.compare(at, 5, "auid=") == 0 && end > at + 5) {
      out.replace(at + 5, end - at - 5, "<redacted>");
      end = at + 5 + 10;
    }
    // Parameters after a "#" belong to the fragment and are not scanned.
    if (end >= out.size() || out[end] == '#') break;
    at = end + 1;
  }
  return out;
}

LinkDecision routeLink(const std::string& url) {
  const std::string lower = platform::lowercase(url);
  const auto parsed = platform::URL::parse(url);
  const std::string scheme = parsed ? parsed->scheme() : std::string();
  const bool web = scheme == "http" || scheme == "https";
  const std::string maps = mapsWebHost();
  if (!maps.empty() && web && lower.find(maps) != std::string::npos) {
    // Only the scheme changes: the rest of the link (its query) stays as it was.
    return {LinkRoute::Leave, "maps" + url.substr(scheme.size())};
  }
  if (lower.find("itms://") != std::string::npos || scheme == "itms" || scheme == "itms-apps") {
    return {LinkRoute::Leave, url};
  }
  if (web) {
    for (const std::string& host : storeHosts()) {
      if (lower.find(host) != std::string::npos) return {LinkRoute::Leave, url};
    }
    return {LinkRoute::Inside, url};
  }
  if (lower == "about:blank") return {LinkRoute::Inside, url};
  return {LinkRoute::Drop, url};
}

bool isClickAddress(const std::string& url) {
  // The ad server's pages carry click addresses on servers of their own: any server.
  static const platform::CountedAddress clickAddress =
      platform::CountedAddress::onAnyServer("/handleClick.php5", platform::CountedAddress::Path::Suffix);
  return clickAddress.matches(url);
}

}  // namespace ads::marquee
