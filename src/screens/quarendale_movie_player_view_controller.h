// screens::QuarendaleMoviePlayerViewController: the full-screen movie screen. Presented
// modally, it starts playing its content when it appears, shows a loading overlay (a
// spinner, a "Loading..." label and a cancel button) until its player reports its first
// load-state change, and dismisses itself when the player reports the end of playback
// (ended or failed) or when the cancel button is pressed (which stops the player).
//
// Only its own player's notifications count: another player's load state or end is none
// of this screen's business.
//
// Ownership: owns its player, the player's view and the overlay; its presenter keeps it
// alive while it is on screen (platform::ViewController's modal slot). The observations
// are members, so a dismissed and destroyed screen hears nothing more.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/base/notification_center.h"
#include "platform/device/movie_player.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"
#include "screens/movie_player_view.h"

namespace screens {

class QuarendaleMoviePlayerViewController : public platform::ViewController {
 public:
  static constexpr std::string_view kLoadingText = "Loading...";
  static constexpr std::string_view kCancelTitle = "Cancel";

  // initWithContentURL:
  explicit QuarendaleMoviePlayerViewController(std::string contentURL);
  std::string_view className() const override { return "QuarendaleMoviePlayerViewController"; }

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(int orientation) override {
    (void)orientation;
    return true;
  }

  // The cancel button's action: stops the player and dismisses the screen.
  void cancelButtonPressed();

  const std::string& contentURL() const { return contentURL_; }
  platform::MoviePlayer& moviePlayer() { return *moviePlayer_; }

  // The loading overlay and its parts.
  platform::View& statusView() { return statusView_; }
  platform::Button& cancelButton() { return *cancelButton_; }
  platform::ActivityIndicatorView& spinner() { return *spinner_; }
  platform::Label& loadingLabel() { return *loadingLabel_; }

 private:
  void playerLoadStateDidChange();
  void movieFinishedCallback();

  std::string contentURL_;
  std::unique_ptr<platform::MoviePlayer> moviePlayer_;
  MoviePlayerView playerView_;
  platform::View statusView_;
  platform::Button* cancelButton_ = nullptr;            // owned by statusView_
  platform::ActivityIndicatorView* spinner_ = nullptr;  // owned by statusView_
  platform::Label* loadingLabel_ = nullptr;             // owned by statusView_
  bool started_ = false;
  // After the player they watch, so they end first.
  platform::NotificationCenter::Observation loadStateChanged_;
  platform::NotificationCenter::Observation finished_;
};

}  // namespace screens
