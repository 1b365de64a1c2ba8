// The hosts whose links in Mediora ads leave the app for another one: the music store, the
// app store, the video site and the maps site. They are settings (tests point them at
// loopback names); an empty host sets no rule.
//
// Thread safety: reads the settings, which any thread may do.
#pragma once

#include <string>
#include <string_view>

namespace ads::mediora {

// The music store's web host; unset: no rule.
inline constexpr std::string_view kMusicStoreHostSetting = "mediora.musicStoreHost";
// The app store's web host; unset: the host of the app's own store setting
// (platform::kAppStoreHostSetting). The video site is the feed lists' setting
// (platform::kYoutubeWatchDomainSetting), the maps site the one the ad clients share.
inline constexpr std::string_view kAppStoreHostSetting = "mediora.appStoreHost";

struct MMLinkHosts {
  // Trimmed and lower-case; "" where there is no rule.
  std::string musicStore;
  std::string appStore;
  std::string videoSite;
  std::string maps;

  [[nodiscard]] static MMLinkHosts fromSettings();
};

}  // namespace ads::mediora
