// screens::MoviePlayerView: the on-screen area of a movie player.
//
// The platform's movie player renders nothing here, so its "view" is a plain view of
// its own class: screens place it (inside an audio strip, a media strip or a movie
// screen) and a view dump shows where playback would appear and what it plays.
//
// Ownership: owned by whoever owns the player it stands for; it may be shown inside a
// view owned elsewhere (View::addSubview(View&)) and takes itself out when destroyed.
// Thread safety: main thread only.
#pragma once

#include <string>
#include <utility>

#include "platform/device/movie_player.h"
#include "platform/ui/view.h"

namespace screens {

// Posted by a player whose load state changed (object: the player). The screens play
// files, whose state never changes, so only tests post it for them.
using platform::kMoviePlayerLoadStateDidChangeNotification;

class MoviePlayerView : public platform::View {
 public:
  explicit MoviePlayerView(platform::Rect frame = {}) : View(frame) {}
  std::string_view className() const override { return "MoviePlayerView"; }
  std::string dumpText() const override { return contentURL_; }

  const std::string& contentURL() const { return contentURL_; }
  void setContentURL(std::string url) { contentURL_ = std::move(url); }

 private:
  std::string contentURL_;
};

// Where the platform player looks for the content of `href`: the path of a "file:" URL,
// else the text itself (a remote URL names no local file; the player then reports an
// error as playback's end).
std::string moviePlayerContentPath(const std::string& href);

}  // namespace screens
