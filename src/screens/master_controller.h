// screens::MasterController: the base of every module screen (feed lists, story page,
// photo, message, Ning and web-app screens). It gives them a header image for the
// navigation bar, an animated show and hide of that bar, in-place audio playback inside
// an audio strip with a busy overlay while the audio loads, full-screen video playback
// (a QuarendaleMoviePlayerViewController presented modally) and a one-button alert. It
// allows every interface orientation.
//
// Ownership: the screen owns its current movie player and the player's view. The audio
// strip is a view of the subclass's layout: the screen keeps a plain pointer to it and a
// weak handle, so a strip destroyed with its layout is simply no longer used. The movie
// screen it presents is kept by the platform's modal slot, not by this class. Player
// notifications are observed through member Observations, so nothing reaches a destroyed
// screen.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <string>

#include "core/feed/link.h"
#include "platform/ui/image.h"
#include "platform/device/movie_player.h"
#include "platform/base/notification_center.h"
#include "platform/ui/view_controller.h"
#include "screens/custom_activity_view.h"
#include "screens/movie_player_view.h"

namespace screens {

class MasterController : public platform::ViewController {
 public:
  static constexpr std::string_view kLoadingAudioTitle = "Loading Audio...";

  MasterController() = default;
  ~MasterController() override;
  std::string_view className() const override { return "MasterController"; }

  void viewDidLoad() override;
  bool shouldAutorotateToInterfaceOrientation(int orientation) override {
    (void)orientation;
    return true;
  }

  // ---- navigation bar ----
  // Each moves the navigation controller's bar by its own height inside a 1.0 s animation
  // ("showNavigationBarView" / "hideNavigationBarView"); a bar already in that state, or a
  // screen outside a navigation controller, is left alone.
  void showNavigationBarView();
  void hideNavigationBarView();
  void toggleNavigationBarView();
  bool isNavigationBarHidden() const { return isNavigationBarHidden_; }

  // ---- playback ----
  // Stops the current player and presents the full-screen movie screen for the link.
  void playVideoWithLink(const core::Link& link);
  // Stops the current player and plays the link's audio inside the audio strip, with the
  // "Loading Audio..." overlay shown until the player reports a load-state change or the
  // end of playback.
  void playAudioWithLink(const core::Link& link);
  // The player of the audio being played; null when nothing was started.
  platform::MoviePlayer* moviePlayer() const { return moviePlayer_.get(); }
  MoviePlayerView* moviePlayerView() const { return moviePlayerView_.get(); }

  // showAlertView:description: -- one "OK" button, no delegate; the alert list keeps it.
  void showAlertView(const std::string& title, const std::string& description);

  // ---- properties ----
  const std::shared_ptr<const platform::Image>& headerImage() const { return headerImage_; }
  void setHeaderImage(std::shared_ptr<const platform::Image> image) {
    headerImage_ = std::move(image);
  }
  // Null when none was given or the strip has been destroyed.
  platform::View* audioView() const;
  void setAudioView(platform::View* view);

  // The busy overlay's state (shown while audio loads).
  bool isActivityViewShown() const { return activityViewShown_; }
  // The "Loading Audio..." overlay in the screen's view; null before viewDidLoad.
  CustomActivityView* customActivityView() const;

 protected:
  // Busy overlay hooks: the base keeps the state; screens with an overlay view show it.
  virtual void showActivityView();
  virtual void hideActivityView();

 private:
  void stopMoviePlayer();
  void movieFinishedCallback();
  void playerLoadStateDidChange();

  std::shared_ptr<const platform::Image> headerImage_;
  bool isNavigationBarHidden_ = false;
  platform::View* audioView_ = nullptr;
  platform::WeakHandle audioViewHandle_;
  bool activityViewShown_ = false;
  // Owned by the screen's view; the handle tells when that view has been replaced.
  CustomActivityView* customActivityView_ = nullptr;
  platform::WeakHandle customActivityViewHandle_;
  // Observations come after the player they watch, so they end first.
  std::unique_ptr<platform::MoviePlayer> moviePlayer_;
  std::unique_ptr<MoviePlayerView> moviePlayerView_;
  platform::NotificationCenter::Observation playbackFinished_;
  platform::NotificationCenter::Observation loadStateChanged_;
};

}  // namespace screens
