/*
 * Fills each link host from the shared settings; only the app-store host has a fallback.
 */
#include "ads/mediora/mm_link_hosts.h"

#include "ads/mediora/mediora_settings.h"
#include "platform/base/base_settings.h"
#include "platform/base/settings.h"

namespace ads::mediora {

MMLinkHosts MMLinkHosts::fromSettings() {
  const platform::Settings& settings = platform::Settings::shared();
  MMLinkHosts hosts;
  hosts.musicStore = settings.get(kMusicStoreHostSetting);
  // Mediora's own app-store setting wins; when it is absent, the platform's app-store host is
  // used.
  hosts.appStore =
      settings.find(kAppStoreHostSetting).value_or(settings.get(platform::kAppStoreHostSetting));
  hosts.videoSite = settings.get(platform::kYoutubeWatchDomainSetting);
  hosts.maps = settings.get(platform::kMapsWebHostSetting);
  return hosts;
}

}  // namespace ads::mediora
