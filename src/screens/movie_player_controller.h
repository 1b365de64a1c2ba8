// screens::MoviePlayerController: the process-wide media player. It plays a feed link's
// media inside a view the caller gives, with a "Loading Media..." busy state until the
// player reports a load state or the end of playback. It refuses progressive video
// downloads without Wi-Fi and offers instead to hand the link to the system browser;
// audio and HTTP live streams play on any network.
//
// Ownership: one instance per process (getMoviePlayer()), never destroyed. It owns its
// player and the player's view; the view it plays in is the caller's and is not kept.
// The Wi-Fi alert names this instance as its delegate, which is safe because the
// instance lives for the whole process.
// Thread safety: getMoviePlayer() may be called from any thread (the first call creates
// the instance under a lock); everything else is main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/feed/link.h"
#include "platform/ui/alert_view.h"
#include "platform/device/movie_player.h"
#include "platform/base/notification_center.h"
#include "platform/ui/view.h"
#include "screens/custom_activity_view.h"
#include "screens/movie_player_view.h"

namespace screens {

class MoviePlayerController : public platform::AlertViewDelegate {
 public:
  static constexpr std::string_view kLoadingMediaTitle = "Loading Media...";
  static constexpr std::string_view kWiFiAlertTitleFormat =
      "This Media File Requires WiFi to Play Within %@";
  static constexpr std::string_view kWiFiAlertMessage =
      "Would you like to play this media file in the Safari app instead?";

  // The one instance, made on first use.
  static MoviePlayerController& getMoviePlayer();

  MoviePlayerController(const MoviePlayerController&) = delete;
  MoviePlayerController& operator=(const MoviePlayerController&) = delete;

  // Plays `link` inside `videoView` (null: plays without a visible area), unless the Wi-Fi
  // rule refuses it; see the file comment.
  void playVideoWithLink(const core::Link& link, platform::View* videoView);

  // Wi-Fi alert: button 0 ("OK") opens the link in the browser; "Cancel" does nothing.
  void clickedButtonAtIndex(platform::AlertView& alertView, int buttonIndex) override;

  platform::MoviePlayer& moviePlayer() { return *moviePlayer_; }
  MoviePlayerView& moviePlayerView() { return moviePlayerView_; }
  const std::optional<core::Link>& link() const { return link_; }
  void setLink(std::optional<core::Link> link) { link_ = std::move(link); }
  // The "Loading Media..." overlay: in the key window while media loads, hidden after.
  const CustomActivityView& customActivityView() const { return customActivityView_; }
  bool isActivityViewShown() const { return !customActivityView_.isHidden(); }

 private:
  MoviePlayerController();
  ~MoviePlayerController() override = default;

  void showActivityView();
  void stopPlayer();
  void movieFinishedCallback();
  void playerLoadStateDidChange();

  std::unique_ptr<platform::MoviePlayer> moviePlayer_;
  MoviePlayerView moviePlayerView_;
  std::optional<core::Link> link_;
  CustomActivityView customActivityView_{std::string(kLoadingMediaTitle)};
  platform::NotificationCenter::Observation playbackFinished_;
  platform::NotificationCenter::Observation loadStateChanged_;
};

}  // namespace screens
