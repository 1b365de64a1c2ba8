#include "ads/mediora/mm_link_hosts.h"

#include "platform/base/settings.h"

namespace ads::mediora {

MMLinkHosts MMLinkHosts::fromSettings() {
  const platform::Settings& settings = platform::Settings::shared();
  MMLinkHosts hosts;
  hosts.musicStore = settings.host(kMusicStoreHostSetting);
  hosts.appStore = settings.host(
      kAppStoreHostSetting, settings.host(kAppWideAppStoreHostSetting, kDefaultAppStoreHost));
  hosts.videoSite = settings.host(kVideoSiteSetting, kDefaultVideoSite);
  hosts.maps = settings.host(platform::kMapsWebHostSetting);
  return hosts;
}

}  // namespace ads::mediora
