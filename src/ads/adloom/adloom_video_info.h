// AdLoomVideoInfo: what a movie click asks the video player to show: the movie, its title,
// the splash before it, the action buttons over it and the pictures of its Skip/Done and
// Replay buttons. The click action (AdLoomOpener) fills it; the player
// (AdLoomVideoViewController) owns it.
//
// Ownership: a move-only record; it owns its buttons (the player's overlay shows them
// without owning them). Thread safety: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/adloom/adloom_delegate_wrapper.h"
#include "ads/adloom/adloom_video_player_button.h"
#include "platform/ui/image.h"

namespace ads::adloom {

struct AdLoomVideoInfo {
  // The movie's address (only http and https movies play).
  std::optional<std::string> videoURL;
  std::string title;
  std::shared_ptr<const platform::Image> splash;
  std::vector<std::unique_ptr<AdLoomVideoPlayerButton>> overlayButtons;
  // The player's scaling mode: 1, aspect fit, unless the ad says otherwise.
  int scalingMode = 1;
  // With the older player, its movie control mode; with the newer one, 0 shows the
  // player's own full-screen controls and anything else none. Only 2 shows the client's
  // overlay, buttons, Replay and spinner.
  int controlMode = 2;
  // A Skip/Done button over the splash; whether it says "Skip" (else "Done").
  bool doneButtonOnSplash = false;
  bool doneButtonSaysSkip = false;
  // Seconds the splash shows before the movie starts.
  double splashDuration = 1.5;
  std::shared_ptr<const platform::Image> doneButtonUpState;
  std::shared_ptr<const platform::Image> doneButtonDownState;
  std::shared_ptr<const platform::Image> replayButtonUpState;
  std::shared_ptr<const platform::Image> replayButtonDownState;

  // The client's own controls show, with both Replay pictures.
  bool hasReplayButton() const {
    return controlMode == 2 && replayButtonUpState && replayButtonDownState;
  }
  // The client's own controls show, with at least one action button.
  bool hasInteractionButtons() const { return controlMode == 2 && !overlayButtons.empty(); }
  // Hands the app's delegate wrapper to every button's click action.
  void setPubDelegate(const std::weak_ptr<AdLoomDelegateWrapper>& delegate) {
    for (auto& button : overlayButtons) {
      if (AdLoomOpener* opener = button->opener()) opener->setPublisherDelegate(delegate);
    }
  }
};

}  // namespace ads::adloom
