// The video site whose pages the app treats apart: the feed lists open its "/watch" pages
// in the in-app browser, and ad pages hand them to the video app instead of loading them.
//
// Thread safety: constants and a settings read; any thread.
#pragma once

#include <string>
#include <string_view>

namespace core {

// The setting that names the video site's host (without "www.").
inline constexpr std::string_view kYoutubeWatchDomainSetting = "youtube_watch_domain";
inline constexpr std::string_view kDefaultYoutubeWatchDomain = "youtube.com";

// The video site's host, as the setting names it.
[[nodiscard]] std::string youtubeWatchDomain();

}  // namespace core
