// AdLoomMovieView: a movie playing inside an AdLoom flex ad.
//
// The view holds the platform's movie player (no controls, not playing on its own) with the
// player's view at its origin, and stays invisible until the movie really plays. The flex
// ad waits for it until the player reaches the markup's ready state (1: playable, 2: can
// play through; 0: nothing to wait for) or fails. Every change of the player's state goes
// to the flex ad's pages as a movie event: "movie.started", "movie.playing", "movie.paused",
// "movie.interrupted", "movie.stopped", "movie.finished". A finished movie with
// removeOnCompletion fades away ("AdLoomFadeMovieAway", 0.4 s) and takes no more touches.
//
// The pages control it (play, pause, stop, remove, replay, a new movie); only http and
// https movies are played. Reading its interaction history (the ad was clicked) stops it.
//
// Ownership: owned by its parent view in the flex ad's tree; it owns its player and its
// observations of the player, which end with the view. The flex ad is not owned (it clears
// itself before it goes). Thread safety: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ads/adloom/adloom_flex_ad_view_protocol.h"
#include "platform/base/notification_center.h"
#include "platform/device/movie_player.h"
#include "platform/ui/view.h"

namespace ads::adloom {

class AdLoomMovieView : public AdLoomFlexContentView<platform::View> {
 public:
  static constexpr std::string_view kFadeAnimationName = "AdLoomFadeMovieAway";
  static constexpr double kFadeDuration = 0.4;

  // initWithFrame:contentURL: without a URL (or with one that is not http or https) there
  // is nothing to play until playNewMovieAt.
  AdLoomMovieView(platform::Rect frame, std::optional<std::string_view> contentURL);
  ~AdLoomMovieView() override;
  std::string_view className() const override { return "AdLoomMovieView"; }

  platform::MoviePlayer* moviePlayer() const { return moviePlayer_.get(); }

  void play();
  void pause();
  void stop();
  void remove();
  void replay();
  // Plays the movie at `url` (http or https; any other is ignored) instead.
  void playNewMovieAt(const std::string& url, bool removeOnCompletion);

  bool repeat() const;
  void setRepeat(bool repeat);
  int scalingMode() const;
  void setScalingMode(int mode);
  int readyState() const { return readyState_; }
  // 0 counts as reported: the flex ad does not wait.
  void setReadyState(int state);
  bool removeOnCompletion() const { return removeOnCompletion_; }
  void setRemoveOnCompletion(bool remove) { removeOnCompletion_ = remove; }
  // The movie loaded: report success.
  void loaded() { loadedSuccessfully(true); }

  void setFrame(platform::Rect frame) override;

  // AdLoomFlexAdViewProtocol
  AdLoomFlexAd* flexAd() const override { return flexAd_; }
  void setFlexAd(AdLoomFlexAd* flexAd) override { flexAd_ = flexAd; }
  bool requiresAsset() const override { return readyState_ != 0; }
  [[nodiscard]] std::optional<platform::Value> userInteractionHistory() override;
  void viewDidAppear() override;

 private:
  // Makes the player of `url` in place of the one there; false (nothing changed) for a URL
  // that is not http or https.
  bool setContentURL(std::string_view url);
  void loadedSuccessfully(bool success);
  void loadStateDidChange();
  void playbackStateDidChange();
  void checkIfMovieStarted();
  void moviePlayBackDidFinish(const platform::Value& userInfo);
  void notify(std::string_view event);
  void setShowing(bool showing);

  AdLoomFlexAd* flexAd_ = nullptr;
  std::unique_ptr<platform::MoviePlayer> moviePlayer_;
  int readyState_ = 1;
  bool notifiedReadyState_ = false;
  bool started_ = false;
  bool stopCalled_ = false;
  bool moviePlayBackDidFinishCalled_ = false;
  bool removeOnCompletion_ = false;
  bool repeat_ = false;
  int scalingMode_ = 2;
  platform::NotificationCenter::Observation loadStateObservation_;
  platform::NotificationCenter::Observation playbackStateObservation_;
  platform::NotificationCenter::Observation finishObservation_;
};

}  // namespace ads::adloom
