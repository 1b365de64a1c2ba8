// The hosts whose links in Mediora ads leave the app for another one: the music store, the
// app store, the video site and the maps site. They are settings (tests point them at
// loopback names); an empty host sets no rule.
//
// Thread safety: reads the settings, which any thread may do.
#pragma once

#include <string>
#include <string_view>

#include "ads/mediora/mediora_settings.h"

namespace ads::mediora {

// The music store's web host (kMusicStoreHostSetting; unset: no rule), the app store's
// (kAppStoreHostSetting; unset: the host of the app's own store setting,
// platform::kAppStoreHostSetting), the feed lists' video site
// (platform::kYoutubeWatchDomainSetting) and the maps site the ad clients share.
struct MMLinkHosts {
  // Trimmed and lower-case; "" where there is no rule.
  std::string musicStore;
  std::string appStore;
  std::string videoSite;
  std::string maps;

  [[nodiscard]] static MMLinkHosts fromSettings();
};

}  // namespace ads::mediora
