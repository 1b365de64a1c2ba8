/*
 * Maps a feed href to the file path the platform player opens.
 */
#include "screens/movie_player_view.h"

#include "platform/net/url.h"

namespace screens {

std::string moviePlayerContentPath(const std::string& href) {
  auto url = platform::URL::parse(href);
  if (url && url->scheme() == "file") return url->path();
  return href;
}

}  // namespace screens
