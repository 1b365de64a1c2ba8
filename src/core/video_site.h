// The video site whose pages the app treats apart: the feed lists open its "/watch" pages
// in the in-app browser, and ad pages hand them to the video app instead of loading them.
//
// Thread safety: a settings read; any thread.
#pragma once

#include <string>

namespace core {

// The video site's host, as its setting (platform::kYoutubeWatchDomainSetting) names it.
[[nodiscard]] std::string youtubeWatchDomain();

}  // namespace core
