// MMMovieAdViewController: a Mediora movie ad, played over the whole screen with a
// "Done" bar, as a movie interstitial (the ad view plays it between telling its delegate
// that an interstitial comes and that it is up).
//
// The movie is the ad's main file, or the "movieURLString" of a resource dictionary: an
// http or https URL, a "file:" URL of a file inside the ad's folder, or else the ad's main
// file in its folder. Any other "file:" URL, and a main file whose name would leave the
// folder, is refused: the player then has nothing to play and ends at once, so the ad
// still closes.
//
// Playing (startAnimation) registers the player's window for touch reports and lays the
// "Done" bar, turned for landscape, over the movie; the movie's end (or "Done") stops it
// once: the ad's event is recorded with exit code 3 and the collapse time, the ad view
// hears that the interstitial has gone, and the controller unloads.
//
// Players: the older generation plays in a window of its own, made key; the controller
// lays its view and the bar in the key window when there are two windows (at once for a
// file, once a window becomes key, or after kKeyWindowWait seconds, for a URL). The newer
// generation has a view instead, which the controller's view holds; it is laid over the
// key window at once.
//
// Ownership: the controller owns its player, its bar overlay and its timers; a controller
// destroyed while its movie plays stops it.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ads/mediora/mm_animated_ad_view_controller.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/device/movie_player.h"
#include "platform/ui/view.h"

namespace ads::mediora {

class MMMovieAdViewController : public MMAnimatedAdViewController {
 public:
  static constexpr double kKeyWindowWait = 3.0;
  static constexpr double kCollapseDuration = 1.0;

  MMMovieAdViewController();
  explicit MMMovieAdViewController(const std::optional<platform::Dictionary>& resourceDict);
  ~MMMovieAdViewController() override;
  std::string_view className() const override { return "MMMovieAdViewController"; }

  // Whether a movie ad's movie plays (process-wide), and whether the last movie resolved
  // was not an http URL.
  static bool movieNotShutDown();
  static bool isMovielocal();

  // The movie becomes the resource "movieURLString".
  void refreshWithResourceDict(const std::optional<platform::Dictionary>& dictionary) override;
  // The movie becomes the ad's main file. The ad is loaded by playMovie().
  void loadAdViewController() override;
  // Lets the key window's frame settle ("collapse"), takes the view and the bar off screen
  // and marks the controller unloaded; a movie still playing stops first.
  void unloadAdViewController() override;

  const std::optional<std::string>& movieURLString() const { return movieURLString_; }
  // A new string replaces the player with one for it (initMoviePlayer).
  void setMovieURLString(std::optional<std::string> movieURLString);
  // The movie's URL: the string for http and for a "file:" URL inside the ad's folder, the
  // file URL of the ad's main file for a bare name; nothing when refused.
  std::optional<std::string> movieURL();
  void initMoviePlayer();
  // Starts the movie and loads the ad: a new "MMAdViewed" event with exit code 6 and
  // "MMADDidLoad".
  void playMovie() override;
  // The "Done" button: the movie ends as the viewer left it.
  void doneButtonAction();
  void moviePlayBackDidFinish(const platform::Notification& notification);
  // Lays the view and the bar over the key window once there are two windows.
  void keyWindowChanged();

  platform::MoviePlayer* moviePlayer() const { return moviePlayer_.get(); }
  platform::View* overlayView() const { return overlayView_.get(); }

  // A black view over the whole screen.
  void loadView() override;

 protected:
  // Plays, once per playback.
  void animationWillRun() override;
  // Stops, once per playback.
  void animationWillHalt() override;

 private:
  void buildOverlay();
  void layOverKeyWindow();
  void stopWaitingForKeyWindow();
  // The view whose bounds stand for the movie in the touch registry: the player's window,
  // or the newer player's view.
  platform::View* movieTouchView() const;

  std::optional<std::string> movieURLString_;
  std::unique_ptr<platform::MoviePlayer> moviePlayer_;
  std::unique_ptr<platform::View> overlayView_;
  bool playing_ = false;
  platform::NotificationCenter::Observation playbackObservation_;
  platform::NotificationCenter::Observation keyWindowObservation_;
  std::unique_ptr<platform::Timer> keyWindowTimer_;
  platform::WeakFactory weak_;
};

}  // namespace ads::mediora
