// screens::QuarendaleMoviePlayerViewController: the full-screen movie screen. Presented
// modally, it starts playing its content when it appears and dismisses itself when the
// player reports the end of playback (ended or failed).
//
// Ownership: owns its player and the player's view; its presenter keeps it alive while it
// is on screen (platform::ViewController's modal slot). The end-of-playback observation is
// a member, so a dismissed and destroyed screen hears nothing more.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/device/movie_player.h"
#include "platform/base/notification_center.h"
#include "platform/ui/view_controller.h"
#include "screens/movie_player_view.h"

namespace screens {

class QuarendaleMoviePlayerViewController : public platform::ViewController {
 public:
  // initWithContentURL:
  explicit QuarendaleMoviePlayerViewController(std::string contentURL);
  std::string_view className() const override { return "QuarendaleMoviePlayerViewController"; }

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(int orientation) override {
    (void)orientation;
    return true;
  }

  const std::string& contentURL() const { return contentURL_; }
  platform::MoviePlayer& moviePlayer() { return *moviePlayer_; }

 private:
  void movieFinishedCallback(const platform::Notification& notification);

  std::string contentURL_;
  std::unique_ptr<platform::MoviePlayer> moviePlayer_;
  MoviePlayerView playerView_;
  bool started_ = false;
  platform::NotificationCenter::Observation finished_;
};

}  // namespace screens
