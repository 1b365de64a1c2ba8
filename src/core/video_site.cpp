#include "core/video_site.h"

#include "platform/base/settings.h"

namespace core {

std::string youtubeWatchDomain() {
  return platform::Settings::shared().string(platform::kYoutubeWatchDomainSetting,
                                            platform::kDefaultYoutubeWatchDomain);
}

}  // namespace core
