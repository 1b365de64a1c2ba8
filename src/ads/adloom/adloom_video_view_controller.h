// AdLoomVideoViewController: the full-screen AdLoom page that plays an ad's movie (a
// "movie" click, the body of movie interstitials).
//
// The page shows the splash (a picture over black, with a spinner when there is none)
// for the info's splash duration, then plays the movie in the platform's movie player.
// In the client's own control mode (2) an overlay shows a title bar, the ad's action
// buttons and a Skip/Done button while the movie plays; when it ends, the overlay stays
// with a Replay button or the buttons, else the page closes. Interstitials close 7.5 s
// after the end unless a button was pressed. A movie that fails says so in an alert and
// the page closes 0.8 s later.
//
// Two generations of the movie player (hasNewMovieAPI()): the newer one's view is placed
// in the page; the older one plays in a window of its own, which the page looks for after
// playback starts (100 tries, 0.1 s apart, on the main loop) to put the overlay in it, and
// skips the movie when it never appears.
//
// Visits (with the ad's analytics): "<host>/video" when playback starts, "<host>/done"
// when the page closes after a start (event "completed" when the movie ran to its end),
// else "<host>/skip" (startvisit "1"); each action button's page name once, the first
// press of any button with event "interaction".
//
// Only http and https movies play; any other address closes the page as a movie that
// has no player.
//
// Ownership: shared, as every AdLoom page (see AdLoomModalViewController); it owns its
// info, movie player, overlay and splash views, and its timers die with it. The
// process-wide last player is known weakly.
// Thread safety: main thread only; the static functions from any thread.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "ads/adloom/adloom_modal_view_controller.h"
#include "ads/adloom/adloom_video_info.h"
#include "ads/adloom/adloom_video_player_overlay_view.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/device/movie_player.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"

namespace ads::adloom {

class AdLoomVideoViewController : public AdLoomModalViewController {
 public:
  // initWithInfo:
  explicit AdLoomVideoViewController(AdLoomVideoInfo info);
  ~AdLoomVideoViewController() override;

  std::string_view className() const override { return "AdLoomVideoViewController"; }

  // The current audio route as an ad request reports it: 0 for the speaker (and when the
  // route cannot be read or there is none), 1 for headphones or a headset, 2 for a route
  // without a name, 4 for any other route.
  [[nodiscard]] static int audioRoute();
  // Whether the newer movie player interface is there: the platform offers it (the
  // setting "movie_player_interface" is not "old") and the app was not built against an
  // SDK older than 3.2 (its Info.plist "DTSDKName", read from its first digit on; a
  // missing name, or one without digits, does not count).
  [[nodiscard]] static bool hasNewMovieAPI();
  // The page whose movie started last, while it exists.
  [[nodiscard]] static std::shared_ptr<AdLoomVideoViewController> lastPlayerOrNil();

  // Stops the movie for good: the page closes (or stays on its end screen when the movie
  // had already ended).
  void stop() { stop(true); }
  // Stops the movie because another starts: the end screen stays when it has controls.
  void stopForAnotherMovie() { stop(false); }
  // Closes the page now.
  void skip();
  // Plays the movie again (the Replay button).
  void restart();
  void play();
  // Fades the page out (no touches) or back in.
  void setHidden(bool hidden);
  bool hidden() const { return hidden_; }
  // A movie interstitial: its end screen closes by itself, and its button says "Skip".
  void setInterstitialAd(const std::shared_ptr<AdLoomInterstitialAdInternal>& interstitial);
  void setPubDelegate(std::weak_ptr<AdLoomDelegateWrapper> delegate) override;
  // An action button was pressed (its page name, when it has one, is visited once).
  void recordButtonPress(const std::string& analyticsPageName);

  const AdLoomVideoInfo& info() const { return info_; }
  platform::MoviePlayer* moviePlayer() const { return moviePlayer_.get(); }
  // The older player's window, once found and while it is there.
  platform::Window* mpWindow() const;
  AdLoomVideoPlayerOverlayView* overlay() const { return overlay_.get(); }
  platform::View* logoView() const { return logoView_.get(); }
  platform::ActivityIndicatorView* spinner() const { return spinner_.get(); }
  platform::Button* skipButton() const { return skipButton_.get(); }
  platform::Button* replayButton() const { return replayButton_; }
  const std::set<std::string>& analyticsEventsPosted() const { return analyticsEventsPosted_; }
  bool movieRanUntilEnd() const { return movieRanUntilEnd_; }
  bool stopCalled() const { return stopCalled_; }
  bool shouldKeepOverlayShowingAtEnd() const { return shouldKeepOverlayShowingAtEnd_; }
  bool usesNewMovieAPI() const { return newMovieAPI_; }

  // AdLoomModalViewController
  void loadViewWithBounds(platform::Rect bounds) override;
  void orientationDidChangeTo(int orientation) override;
  void landingPageDidAppear() override;
  void landingPageWillDisappear() override;
  void willTakeAwayControl() override;
  void willGiveBackControl() override;
  void willRotateToInterfaceOrientation(int orientation, double duration) override;

 private:
  void stop(bool final);
  void setUpPlayer();
  void setUpBrandingView();
  void addLogoAndSpinner(bool withSpinner);
  void startVideo();
  void startWindowSearch();
  // One look for the older player's window; true when the search is over.
  bool searchForPlayerWindow();
  void moviePlayerStarted(int orientation);
  void buildOverlay(int orientation);
  void showOverlay();
  void moviePlayBackDidFinish(const platform::Value& userInfo);
  void cleanUpPlayer();
  void moveOverlayToLandingPage();
  // Takes the overlay out and lets it go once the current turn is over (a button of it
  // may be what asked).
  void retireOverlay();
  void applyVideoOrientation(int orientation);
  void recordVisit(const std::string& event, const platform::Dictionary& extra = {});
  // relinquishScreen, once.
  void relinquish();
  bool controllerBased() const;

  AdLoomVideoInfo info_;
  bool newMovieAPI_;
  std::unique_ptr<platform::MoviePlayer> moviePlayer_;
  platform::NotificationCenter::Observation finishObservation_;
  platform::Window* mpWindow_ = nullptr;  // the player's: read through mpWindow()
  platform::AffineTransform originalTransform_;
  platform::Rect originalFrame_;
  std::unique_ptr<AdLoomVideoPlayerOverlayView> overlay_;
  std::set<std::string> analyticsEventsPosted_;
  bool buttonsPressed_ = false;
  bool stopCalled_ = false;
  bool moviePlayerHadStopCalledOnIt_ = false;
  bool movieRanUntilEnd_ = false;
  bool started_ = false;
  std::unique_ptr<platform::View> logoView_;
  std::unique_ptr<platform::ActivityIndicatorView> spinner_;
  std::unique_ptr<platform::Button> skipButton_;
  platform::Button* replayButton_ = nullptr;  // owned by the overlay
  int originalOrientation_ = 1;
  bool shouldKeepOverlayShowingAtEnd_ = true;
  bool alreadyRelinquished_ = false;
  bool moviePlayBackDidFinishCalled_ = false;
  bool hidden_ = false;
  bool generatingOrientationNotifications_ = false;
  int windowSearchTries_ = 0;
  std::unique_ptr<platform::Timer> startTimer_;
  std::unique_ptr<platform::Timer> windowSearchTimer_;
  std::unique_ptr<platform::Timer> relinquishTimer_;
  std::unique_ptr<platform::Timer> skipTimer_;
  platform::WeakFactory videoWeak_;  // last: posted calls die before the members
};

}  // namespace ads::adloom
