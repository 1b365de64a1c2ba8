// The Glint ad network's three hosts, each a machine setting (scheme, host and port;
// any path given is ignored):
//
//   | setting                | serves                                                  |
//   |------------------------|---------------------------------------------------------|
//   | `glint.syndicationURL` | the two loader scripts                                  |
//   | `glint.adServerURL`    | the base URL of the request page; click paths /aclk ... |
//   | `glint.webURL`         | the reachability probe, the preference page, /url clicks|
//
// The network's hosts are not built in: while the first two are unset no ad request is
// sent. Settings are read on every call, so a test's ScopedSetting takes effect at once.
//
// Thread safety: any thread (settings are thread-safe).
#pragma once

#include <optional>
#include <string_view>

#include "ads/glint/glint_settings.h"
#include "platform/net/url.h"

namespace ads::glint {

// The loader scripts' paths on the syndication host.
inline constexpr std::string_view kGLACAFEURLMobile = "/pagead/glma_load_ads.js";
inline constexpr std::string_view kGLAAudioScriptPath = "/pagead/show_gloa_ads.js";

class GLAHosts {
 public:
  // The host's root with `path` ("/..."); nothing while the setting is unset or does not
  // name an http or https host.
  [[nodiscard]] static std::optional<platform::URL> syndicationURL(std::string_view path);
  [[nodiscard]] static std::optional<platform::URL> adServerURL(std::string_view path);
  [[nodiscard]] static std::optional<platform::URL> webURL(std::string_view path);

  // Whether `url` lies on that host (scheme, host and port alike).
  [[nodiscard]] static bool isOnAdServer(const platform::URL& url);
  [[nodiscard]] static bool isOnWebHost(const platform::URL& url);

  // Whether `url` is one of the network's click addresses, which it counts each time they
  // load: "/aclk" and "/pagead/iclk" on the ad server, a path that begins "/url" on the
  // web host; the server by name or by number, the path in any case or with escapes (see
  // platform::CountedAddress).
  [[nodiscard]] static bool isClickAddress(const platform::URL& url);
};

}  // namespace ads::glint
