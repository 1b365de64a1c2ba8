#include "ads/mediora/mm_link_hosts.h"

#include "platform/base/settings.h"

namespace ads::mediora {

MMLinkHosts MMLinkHosts::fromSettings() {
  const platform::Settings& settings = platform::Settings::shared();
  MMLinkHosts hosts;
  hosts.musicStore = settings.host(kMusicStoreHostSetting);
  hosts.appStore = settings.host(
      kAppStoreHostSetting,
      settings.host(platform::kAppStoreHostSetting, platform::kDefaultAppStoreHost));
  hosts.videoSite =
      settings.host(platform::kYoutubeWatchDomainSetting, platform::kDefaultYoutubeWatchDomain);
  hosts.maps = settings.host(platform::kMapsWebHostSetting);
  return hosts;
}

}  // namespace ads::mediora
