/*
 * Returns the video site's host by reading its setting from the shared settings on every call.
 */
#include "core/video_site.h"

#include "platform/base/base_settings.h"
#include "platform/base/settings.h"

namespace core {

std::string youtubeWatchDomain() {
  return platform::Settings::shared().get(platform::kYoutubeWatchDomainSetting);
}

}  // namespace core
