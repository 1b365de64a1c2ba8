/*
 * Plays an ad movie full screen inside a modal page and turns its end into either a closed page or
 * an end screen. loadViewWithBounds builds the player, splash and spinner, and
 * landingPageDidAppear starts the movie after splashDuration through startVideo and play. With the
 * new movie API the player's view goes into the page; with the old one the player's own window is
 * searched for every 0.1 s. moviePlayerStarted hides the page's other views and, in control mode
 * 2, builds the overlay. The finish notice cleans up the player and either relinquishes or moves
 * the overlay onto the page with its Replay and action buttons; stopCalled_ and
 * alreadyRelinquished_ stop these steps from running twice.
 */
#include "ads/adloom/adloom_video_view_controller.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "ads/adloom/adloom_analytics_data.h"
#include "ads/adloom/adloom_interstitial_ad.h"
#include "ads/adloom/adloom_localizer.h"
#include "ads/adloom/adloom_util.h"
#include "platform/base/bundle.h"
#include "platform/base/string_utils.h"
#include "platform/device/audio_session.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"

namespace ads::adloom {
namespace {

using orientation::kLandscapeLeft;
using orientation::kLandscapeRight;
using orientation::kPortrait;
using orientation::kUpsideDown;
// The controlMode in which the overlay draws the controls and the player draws none.
constexpr int kOwnControls = 2;
// The platform's movie control styles.
constexpr int kControlStyleNone = 0;
// Used for control mode 0 only; every other mode gets kControlStyleNone, so the player draws no
// controls.
constexpr int kControlStyleFullscreen = 2;
using platform::kPi;
// 100 tries at 0.1 s apart: about 10 s of searching before the movie is skipped.
constexpr int kWindowSearchTries = 100;
constexpr double kWindowSearchInterval = 0.1;
// How long the end screen stays before the page closes, unless a button press or a replay keeps
// it.
constexpr double kInterstitialEndScreenSeconds = 7.5;
constexpr double kSkipAfterErrorSeconds = 0.8;
constexpr double kFadeDoneButtonSeconds = 0.5;

// The page whose movie started last (main thread only).
std::weak_ptr<AdLoomVideoViewController>& lastPlayer() {
  // Weak, so this slot never keeps a closed page alive; lastPlayerOrNil gets null once the page is
  // gone.
  static std::weak_ptr<AdLoomVideoViewController> player;
  return player;
}

platform::Application& app() {
  return platform::Application::sharedApplication();
}

bool isPortrait(int orientation) {
  return orientation == kPortrait || orientation == kUpsideDown;
}

// The first view of the class `name` under `view`, depth first.
platform::View* findView(platform::View& view, std::string_view name) {
  // Pre-order: the view itself is tested before its children, and children in subview order, so
  // the first match wins.
  if (view.className() == name) return &view;
  for (platform::View* child : view.subviews()) {
    if (platform::View* found = findView(*child, name)) return found;
  }
  return nullptr;
}

// One-shot timer; each caller stores the result in a member (startTimer_, skipTimer_,
// relinquishTimer_).
std::unique_ptr<platform::Timer> after(double seconds, std::function<void()> fn) {
  return platform::Timer::scheduled(platform::durationFromSeconds(seconds),
                                    platform::Timer::Repeats::No, std::move(fn));
}

}  // namespace

// 0 when the route can't be read, is absent or is "Speaker"; 1 for "Headphone" or "Headset"; 4 for
// any other name.
int AdLoomVideoViewController::audioRoute() {
  // The session needs no set-up here before its route can be read.
  std::optional<std::string> route;
  if (platform::AudioSession::sharedInstance().currentRoute(&route) != 0 || !route) return 0;
  if (*route == "Speaker") return 0;
  if (*route == "Headphone" || *route == "Headset") return 1;
  if (route->empty()) return 2;
  return 4;
}

// The new API is used only when the platform offers it and the app's SDK name has no version or
// one of at least 3.2. For example, "sdk3.1" gives "3.1", which is below "3.2", so the old API is
// used.
bool AdLoomVideoViewController::hasNewMovieAPI() {
  if (platform::MoviePlayer::availableInterface() != platform::MoviePlayerInterface::New)
    return false;
  // An app built against an older SDK asks for the older behaviour.
  const auto sdkName =
      platform::Bundle::main().objectForInfoDictionaryKey("DTSDKName").asString();
  if (!sdkName) return true;
  const std::size_t firstDigit = sdkName->find_first_of("0123456789");
  if (firstDigit == std::string_view::npos) return true;
  return platform::compareVersions(sdkName->substr(firstDigit), "3.2") >= 0;
}

std::shared_ptr<AdLoomVideoViewController> AdLoomVideoViewController::lastPlayerOrNil() {
  return lastPlayer().lock();
}

// Each overlay button in info_ is given this page, before any overlay is built from info_.
AdLoomVideoViewController::AdLoomVideoViewController(AdLoomVideoInfo info)
    : info_(std::move(info)), newMovieAPI_(hasNewMovieAPI()) {
  getOrientationNotifications_ = true;
  shouldChangeOrientation_ = false;
  shouldTrackOrientation_ = true;
  alwaysGoBackToLastPublisherSupportedOrientation_ = true;
  setWantsToTrackChildOrientationChange(true);
  for (auto& button : info_.overlayButtons) button->setPlayer(this);
}

AdLoomVideoViewController::~AdLoomVideoViewController() {
  // While this page is being destroyed, a weak pointer to it has already expired, so the slot is
  // cleared when it names this page or another closed one, and a live player is left in place.
  if (lastPlayer().expired()) lastPlayer().reset();
  // The observation ends before the stop, so a finish notice caused by stopping can't reach this
  // page as it dies.
  finishObservation_.reset();
  if (moviePlayer_) moviePlayer_->stop();
  if (generatingOrientationNotifications_) app().endGeneratingDeviceOrientationNotifications();
}

platform::Window* AdLoomVideoViewController::mpWindow() const {
  // The player closes its window as the movie ends, before anyone hears of the end.
  const auto& windows = app().windows();
  // mpWindow_ may point at a closed window, so it is only compared by address against the live
  // windows, never used to reach one.
  if (!mpWindow_ || std::find(windows.begin(), windows.end(), mpWindow_) == windows.end())
    return nullptr;
  return mpWindow_;
}

bool AdLoomVideoViewController::controllerBased() const {
  return modalHelper() && modalHelper()->hasValidViewController();
}

void AdLoomVideoViewController::setInterstitialAd(
    const std::shared_ptr<AdLoomInterstitialAdInternal>& interstitial) {
  AdLoomModalViewController::setInterstitialAd(interstitial);
  // For an interstitial the end screen closes by itself and the button says Skip rather than Done.
  if (!interstitial) return;
  shouldKeepOverlayShowingAtEnd_ = false;
  info_.doneButtonSaysSkip = true;
}

void AdLoomVideoViewController::setPubDelegate(std::weak_ptr<AdLoomDelegateWrapper> delegate) {
  // info_ also gets the delegate, so the overlay's buttons built from it can reach the delegate
  // too.
  info_.setPubDelegate(delegate);
  AdLoomModalViewController::setPubDelegate(std::move(delegate));
}

// ---------------------------------------------------------------------------------------
// Layout

void AdLoomVideoViewController::loadViewWithBounds(platform::Rect bounds) {
  setUpPlayer();
  setUpBrandingView();
  if (skipButton_) {
    // The skip button sits 5 from the right and 10 from the bottom edge. For example, on 320×480
    // it lands at (265, 440, 50, 30) and keeps to that corner as the view resizes.
    skipButton_->setFrame({bounds.width() - 55, bounds.height() - 40, 50, 30});
    skipButton_->setAutoresizingMask(platform::kAutoresizingFlexibleLeftMargin |
                                     platform::kAutoresizingFlexibleTopMargin);
    skipButton_->addTarget([this](platform::Control&) { skip(); },
                           platform::kControlEventTouchUpInside);
    modalContentView()->addSubview(*skipButton_);
  }
}

void AdLoomVideoViewController::setUpPlayer() {
  // No URL, or a player that couldn't be made, leaves the page with nothing to play, so it is
  // handed back.
  if (info_.videoURL) moviePlayer_ = platform::MoviePlayer::createWithContentURL(*info_.videoURL);
  if (!moviePlayer_) {
    // Not from inside the page's own coming on screen: on the next turn.
    platform::RunLoop::main().post(videoWeak_.handle(), [this] { relinquish(); });
    return;
  }
  platform::MoviePlayer& player = *moviePlayer_;
  // The observation ends with the player's clean-up, or with the page.
  finishObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
      std::string(platform::kMoviePlayerPlaybackDidFinishNotification), &player,
      [this](const platform::Notification& n) { moviePlayBackDidFinish(n.userInfo); });
  player.setScalingMode(info_.scalingMode);
  if (newMovieAPI_) {
    if (platform::View* background = player.backgroundView())
      background->setBackgroundColor(platform::Color::blackColor());
    player.setControlStyle(info_.controlMode == 0 ? kControlStyleFullscreen : kControlStyleNone);
    player.prepareToPlay();
  } else {
    player.setBackgroundColor({0, 0, 0, 1});
    player.setMovieControlMode(info_.controlMode);
  }
}

void AdLoomVideoViewController::setUpBrandingView() {
  modalContentView()->setBackgroundColor(platform::Color::blackColor());
  // The button is made only once, so a restart, which runs this again, keeps the existing one.
  if (info_.doneButtonOnSplash && !skipButton_)
    skipButton_ = AdLoomVideoPlayerOverlayView::createSkipButton(info_);
  addLogoAndSpinner(false);
}

void AdLoomVideoViewController::addLogoAndSpinner(bool withSpinner) {
  platform::View* content = modalContentView();
  const platform::Rect bounds = content->bounds();
  // The splash picture is centred. For example, 100×50 on 320×480 gives (110, 215).
  if (info_.splash) {
    auto logo = std::make_unique<platform::View>(bounds);
    logo->setBackgroundColor(platform::Color::blackColor());
    logo->setAutoresizingMask(platform::kAutoresizingFlexibleWidth |
                              platform::kAutoresizingFlexibleHeight);
    auto picture = std::make_unique<platform::ImageView>(info_.splash);
    const platform::Size size = info_.splash->size();
    picture->setFrame({std::floor((bounds.width() - size.width) / 2),
                       std::floor((bounds.height() - size.height) / 2), size.width, size.height});
    picture->setContentMode(platform::ContentMode::Center);
    picture->setAutoresizingMask(
        platform::kAutoresizingFlexibleLeftMargin | platform::kAutoresizingFlexibleRightMargin |
        platform::kAutoresizingFlexibleTopMargin | platform::kAutoresizingFlexibleBottomMargin);
    logo->addSubview(std::move(picture));
    logoView_ = std::move(logo);
    content->addSubview(*logoView_);
    // With a splash time, a snapshot of the content as it now looks becomes logoView_ and goes on
    // top.
    if (info_.splashDuration > 0) {
      // The splash stays as a picture of the page, whatever comes over it later.
      platform::GraphicsContext context(bounds.size);
      content->renderInContext(context);
      auto snapshot = std::make_unique<platform::ImageView>(context.makeImage("splashSnapshot"));
      snapshot->setFrame(bounds);
      snapshot->setAutoresizingMask(platform::kAutoresizingFlexibleWidth |
                                    platform::kAutoresizingFlexibleHeight);
      snapshot->setBackgroundColor(platform::Color::blackColor());
      snapshot->setContentMode(platform::ContentMode::Center);
      logoView_ = std::move(snapshot);
      content->addSubview(*logoView_);
    }
  }
  // The spinner is shown when there is no splash or when a caller asks for it; it is made once and
  // reused. A 32×32 spinner on 320×480 sits at (144, 224).
  if (!info_.splash || withSpinner) {
    if (!spinner_) {
      spinner_ = std::make_unique<platform::ActivityIndicatorView>(
          platform::ActivityIndicatorView::Style::WhiteLarge);
    }
    spinner_->setFrame({std::floor((bounds.width() - 32) / 2), std::floor((bounds.height() - 32) / 2),
                        32, 32});
    spinner_->setAutoresizingMask(
        platform::kAutoresizingFlexibleLeftMargin | platform::kAutoresizingFlexibleRightMargin |
        platform::kAutoresizingFlexibleTopMargin | platform::kAutoresizingFlexibleBottomMargin);
    content->addSubview(*spinner_);
    spinner_->startAnimating();
  }
}

// ---------------------------------------------------------------------------------------
// Playback

void AdLoomVideoViewController::landingPageDidAppear() {
  AdLoomModalViewController::landingPageDidAppear();
  // The movie starts after the splash time; startVideo itself checks whether a stop came first.
  startTimer_ = after(info_.splashDuration, [this] { startVideo(); });
}

void AdLoomVideoViewController::startVideo() {
  // A final stop during the splash means the movie never plays.
  if (stopCalled_) return;
  if (skipButton_) {
    // Once the movie starts, the splash's skip button stops answering taps and fades out.
    skipButton_->removeAllTargets();
    platform::Button* button = skipButton_.get();
    platform::View::animate("FadeDoneButton", kFadeDoneButtonSeconds,
                            [button] { button->setAlpha(0); });
  }
  play();
}

void AdLoomVideoViewController::play() {
  if (!moviePlayer_) return;
  // This needs the page to be owned by a shared_ptr; it records the page as the latest player.
  lastPlayer() = std::static_pointer_cast<AdLoomVideoViewController>(shared_from_this());
  // Saved so the old API path can put the status bar back and moviePlayerStarted can lay out for
  // it.
  originalOrientation_ = app().statusBarOrientation();
  moviePlayer_->play();
  if (!newMovieAPI_) {
    // The old player shows its own window, which has to be found before anything is laid over it.
    startWindowSearch();
    return;
  }
  platform::View* content = modalContentView();
  platform::View* shown = moviePlayer_->view();
  if (!content || !shown) return;
  shown->setFrame(content->bounds());
  shown->setAutoresizingMask(platform::kAutoresizingFlexibleWidth |
                             platform::kAutoresizingFlexibleHeight |
                             platform::kAutoresizingFlexibleTopMargin |
                             platform::kAutoresizingFlexibleBottomMargin);
  // With the spinner inside the player's background view, it shows under the movie while that
  // loads.
  if (spinner_ && moviePlayer_->backgroundView()) {
    moviePlayer_->backgroundView()->addSubview(*spinner_);
    moviePlayer_->backgroundView()->sendSubviewToBack(*spinner_);
  }
  content->addSubview(*shown);
  // The movie goes behind the page's other views, so the overlay added later sits above it.
  content->sendSubviewToBack(*shown);
  moviePlayerStarted(originalOrientation_);
}

void AdLoomVideoViewController::startWindowSearch() {
  windowSearchTries_ = 0;
  windowSearchTimer_.reset();
  // The first search runs at once; the repeating timer is made only when that search fails.
  if (searchForPlayerWindow()) return;
  // The search touches the views, so it runs on the main loop, between its turns.
  windowSearchTimer_ = platform::Timer::scheduled(
      platform::durationFromSeconds(kWindowSearchInterval), platform::Timer::Repeats::Yes, [this] {
        if (searchForPlayerWindow()) windowSearchTimer_.reset();
      });
}

// Returns true when searching is over (window found, given up, or nothing left to play) and false
// to try again.
bool AdLoomVideoViewController::searchForPlayerWindow() {
  if (stopCalled_ || !moviePlayer_) return true;
  ++windowSearchTries_;
  platform::Window* key = app().keyWindow();
  platform::View* background = nullptr;
  // The player's window is only looked for while there is more than the app's own window.
  if (app().windows().size() > 1 && key)
    background = findView(key->contentView(), "MPVideoBackgroundView");
  if (!background) {
    if (windowSearchTries_ < kWindowSearchTries) return false;
    // The player never showed its window: nothing to play in.
    windowSearchTimer_.reset();
    skip();
    return true;
  }
  windowSearchTimer_.reset();
  if (info_.controlMode == kOwnControls && spinner_) {
    background->addSubview(*spinner_);
    background->sendSubviewToBack(*spinner_);
  }
  mpWindow_ = key;
  const platform::AffineTransform transform = key->contentView().transform();
  // An all-zero transform would collapse every view it is combined with in applyVideoOrientation,
  // so identity is used instead.
  originalTransform_ = transform == platform::AffineTransform{0, 0, 0, 0, 0, 0}
                           ? platform::AffineTransform::identity()
                           : transform;
  originalFrame_ = key->frame();
  // A zero frame falls back to the application frame; applyVideoOrientation takes its scale from
  // this frame.
  if (originalFrame_.width() == 0 && originalFrame_.height() == 0)
    originalFrame_ = app().applicationFrame();
  const bool ownControls = info_.controlMode == kOwnControls;
  if (ownControls) {
    if (app().statusBarOrientation() != originalOrientation_)
      app().setStatusBarOrientation(originalOrientation_);
    if (controllerBased()) applyVideoOrientation(app().statusBarOrientation());
  }
  moviePlayerStarted(originalOrientation_);
  // Notifications are begun once per page; the destructor ends them when this flag is set.
  if (ownControls && !generatingOrientationNotifications_) {
    generatingOrientationNotifications_ = true;
    app().beginGeneratingDeviceOrientationNotifications();
  }
  return true;
}

void AdLoomVideoViewController::moviePlayerStarted(int orientation) {
  // A final stop that arrived while the player was starting: its window is hidden and the stop
  // completed.
  if (stopCalled_) {
    if (platform::Window* window = mpWindow()) window->setHidden(true);
    stop();
    return;
  }
  started_ = true;
  // The "video" visit is posted once per page, even across replays.
  if (!analyticsEventsPosted_.contains("video")) {
    analyticsEventsPosted_.insert("video");
    recordVisit("video");
  }
  platform::View* content = modalContentView();
  if (!content) return;
  // Under the old API, shown is null, so every content view is hidden: splash, snapshot, spinner
  // and skip button. moveOverlayToLandingPage makes them opaque again.
  platform::View* shown = newMovieAPI_ && moviePlayer_ ? moviePlayer_->view() : nullptr;
  for (platform::View* view : content->subviews()) {
    if (view != shown) view->setAlpha(0);
  }
  if (info_.controlMode != kOwnControls) return;
  buildOverlay(orientation);
  showOverlay();
}

// With the new API, or with no player window, the overlay fills the page. Otherwise it is sized
// from the screen for `orientation` and added to the player's window.
void AdLoomVideoViewController::buildOverlay(int orientation) {
  retireOverlay();
  platform::View* content = modalContentView();
  platform::Window* window = mpWindow();
  if (newMovieAPI_ || !window) {
    overlay_ = std::make_unique<AdLoomVideoPlayerOverlayView>(content->bounds(), info_, *this);
    content->addSubview(*overlay_);
    return;
  }
  const platform::Rect screen = app().mainScreenBounds();
  overlay_ = std::make_unique<AdLoomVideoPlayerOverlayView>(
      convertApplicationFrame(screen, screen, orientation), info_, *this);
  layoutViewFullScreen(*overlay_, orientation);
  window->contentView().addSubview(*overlay_);
}

void AdLoomVideoViewController::showOverlay() {
  if (!overlay_) return;
  // In portrait the controls stay until tapped; in landscape they show for 5 s and then hide.
  if (isPortrait(app().statusBarOrientation())) {
    overlay_->setAlwaysShow(AdLoomVideoPlayerOverlayView::kUntilTapped);
    overlay_->show();
  } else {
    overlay_->setAlwaysShow(AdLoomVideoPlayerOverlayView::kAutoHide);
    overlay_->showFor(5);
  }
}

void AdLoomVideoViewController::retireOverlay() {
  if (!overlay_) return;
  (void)overlay_->removeFromSuperview();
  replayButton_ = nullptr;
  // Released on a later turn, because restart can run from the overlay's own Replay button;
  // freeing the overlay now would destroy that button during its own callback.
  platform::RunLoop::main().releaseLater(
      std::shared_ptr<AdLoomVideoPlayerOverlayView>(std::move(overlay_)));
}

// ---------------------------------------------------------------------------------------
// The end

void AdLoomVideoViewController::moviePlayBackDidFinish(const platform::Value& userInfo) {
  // Lets stop know the notice came, so it doesn't send one itself.
  moviePlayBackDidFinishCalled_ = true;
  const bool failed = userInfo.contains(platform::kMoviePlayerErrorUserInfoKey);
  // A failed play under the new API gets an alert and a skip 0.8 s later, which closes the page;
  // see the early return below.
  if (failed && newMovieAPI_) {
    platform::AlertView::create("", localized("This movie could not be played."), nullptr,
                              localized("OK"))
        ->show();
    skipTimer_ = after(kSkipAfterErrorSeconds, [this] { skip(); });
  }
  // A movie that failed did not run to its end, whoever stopped it.
  if (!moviePlayerHadStopCalledOnIt_ && !failed) movieRanUntilEnd_ = true;
  const int accelerometer = lastAccelerometerBasedOrientation();
  // A known accelerometer orientation (0 means none) that differs from the status bar's is applied
  // to the status bar.
  if (accelerometer != 0 && accelerometer != app().statusBarOrientation())
    app().setStatusBarOrientation(accelerometer);
  AdLoomUtil::setStatusBarHidden(true, false);
  cleanUpPlayer();
  if (failed && newMovieAPI_) return;  // the skip closes the page
  // The page closes at once when there is nothing to press at the end, when the stop was final, or
  // when there is no overlay (control modes other than 2).
  if ((!info_.hasReplayButton() && !info_.hasInteractionButtons()) || stopCalled_ || !overlay_) {
    relinquish();
    return;
  }
  moveOverlayToLandingPage();
  // A Replay or a button press sets the keep flag and cancels this timer.
  if (!shouldKeepOverlayShowingAtEnd_)
    relinquishTimer_ = after(kInterstitialEndScreenSeconds, [this] { relinquish(); });
}

void AdLoomVideoViewController::cleanUpPlayer() {
  if (!moviePlayer_) return;
  // Under the old API the overlay is taken out only if it sits in the player's window, so
  // moveOverlayToLandingPage can re-home it.
  windowSearchTimer_.reset();
  if (newMovieAPI_) {
    if (platform::View* shown = moviePlayer_->view()) (void)shown->removeFromSuperview();
  } else if (platform::Window* window = mpWindow();
             overlay_ && window && overlay_->superview() == &window->contentView()) {
    (void)overlay_->removeFromSuperview();
  }
  // The observation ends before the stop, so the stop's own notice can't re-enter
  // moviePlayBackDidFinish.
  finishObservation_.reset();
  moviePlayer_->stop();
  mpWindow_ = nullptr;
  moviePlayer_->setInitialPlaybackTime(-1);
  // Also when this runs inside the player's own finish notice: it touches nothing after it.
  moviePlayer_.reset();
}

void AdLoomVideoViewController::moveOverlayToLandingPage() {
  platform::View* content = modalContentView();
  if (!overlay_ || !content) return;
  // Under the old API the overlay carried the player window's rotation, which is undone here.
  // Controller-based pages reset the page view, the content and the overlay to identity and centre
  // each one; otherwise the page is laid out full screen.
  if (!newMovieAPI_) {
    (void)overlay_->removeFromSuperview();
    const int orientation = app().statusBarOrientation();
    if (controllerBased()) {
      for (platform::View* v : {view(), content, static_cast<platform::View*>(overlay_.get())}) {
        v->setTransform(platform::AffineTransform::identity());
        if (v->superview()) v->setCenter(v->superview()->bounds().center());
      }
      overlay_->setFrame(content->bounds());
    } else {
      layoutViewFullScreen(*view(), orientation);
      content->setFrame(view()->bounds());
      overlay_->setTransform(platform::AffineTransform::identity());
      overlay_->setFrame(content->bounds());
    }
  }
  content->addSubview(*overlay_);
  if (logoView_) {
    logoView_->setFrame(overlay_->bounds());
    // Index 0 puts the logo behind the end screen's buttons; as a control it stays transparent
    // until show().
    overlay_->addControl(*logoView_, 0);
  }
  if (spinner_) {
    spinner_->stopAnimating();
    (void)spinner_->removeFromSuperview();
  }
  // Undoes the transparency set in moviePlayerStarted.
  for (platform::View* view : content->subviews()) view->setAlpha(1);
  if (info_.hasReplayButton()) {
    // The Replay button is centred at its down picture's size. Its title is pushed down by 0.67 of
    // the height: a height of 60 gives an inset of floor(40.2) = 40.
    const platform::Size size = info_.replayButtonDownState->size();
    const platform::Rect bounds = overlay_->bounds();
    auto replay = std::make_unique<platform::Button>(
        platform::Rect(std::floor((bounds.width() - size.width) / 2),
                       std::floor((bounds.height() - size.height) / 2), size.width, size.height),
        platform::Button::Type::Custom);
    replay->setBackgroundImage(info_.replayButtonUpState, platform::kControlStateNormal);
    replay->setBackgroundImage(info_.replayButtonDownState, platform::kControlStateHighlighted);
    const std::string title = localized("Replay");
    replay->setTitle(title, platform::kControlStateNormal);
    replay->setTitle(title, platform::kControlStateHighlighted);
    AdLoomUtil::setFontForUIButton(*replay, platform::Font::boldSystemFont(16));
    replay->setTitleColor(platform::Color::whiteColor(), platform::kControlStateNormal);
    replay->setTitleColor(platform::Color::fromWhite(0.5f, 0.5f), platform::kControlStateHighlighted);
    replay->setTitleEdgeInsets({std::floor(size.height * 0.67f), 0, 0, 0});
    replay->setAutoresizingMask(
        platform::kAutoresizingFlexibleLeftMargin | platform::kAutoresizingFlexibleRightMargin |
        platform::kAutoresizingFlexibleTopMargin | platform::kAutoresizingFlexibleBottomMargin);
    replay->addTarget([this](platform::Control&) { restart(); }, platform::kControlEventTouchUpInside);
    replayButton_ = static_cast<platform::Button*>(overlay_->addControl(std::move(replay)));
  }
  // Fixed, so neither taps nor a check left over from a timed show can hide the end screen.
  overlay_->setAlwaysShow(AdLoomVideoPlayerOverlayView::kFixed);
  overlay_->show();
  content->bringSubviewToFront(*overlay_);
}

void AdLoomVideoViewController::restart() {
  // A replayed movie keeps its end screen, and any pending close is cancelled.
  shouldKeepOverlayShowingAtEnd_ = true;
  relinquishTimer_.reset();
  if (!newMovieAPI_) retireOverlay();
  setUpPlayer();
  setUpBrandingView();
  play();
  // Reset after play, so a later stop delivers a finish notice again.
  moviePlayBackDidFinishCalled_ = false;
}

// A final stop marks the page as done for good. With a player, it cleans up and sends the finish
// notice with empty userInfo (not a failure) if none came. Without a player, only a final stop
// closes the page.
void AdLoomVideoViewController::stop(bool final) {
  moviePlayerHadStopCalledOnIt_ = true;
  stopCalled_ = final;
  if (moviePlayer_) {
    cleanUpPlayer();
    if (!moviePlayBackDidFinishCalled_) moviePlayBackDidFinish(platform::Value());
  } else if (final) {
    relinquishTimer_.reset();
    relinquish();
  }
}

void AdLoomVideoViewController::skip() {
  // The button stops answering, so a second tap can't stop again; relinquish ignores repeats
  // anyway.
  if (skipButton_) skipButton_->removeAllTargets();
  stop(true);
  relinquish();
}

void AdLoomVideoViewController::relinquish() {
  // Only the first call hands the screen back; later timers and skips do nothing.
  if (alreadyRelinquished_) return;
  alreadyRelinquished_ = true;
  relinquishTimer_.reset();
  relinquishScreen();
}

// ---------------------------------------------------------------------------------------
// Visits

void AdLoomVideoViewController::recordVisit(const std::string& event,
                                            const platform::Dictionary& extra) {
  if (!analytics()) return;
  // The visit path is the host name, a slash and the event, e.g. "<host>/video".
  analytics()->recordVisit(analytics()->httpHostName() + "/" + event, extra);
}

void AdLoomVideoViewController::recordButtonPress(const std::string& analyticsPageName) {
  // Any press keeps the end screen. "interaction" is sent only with the first press, each page
  // name is recorded once, and an empty name records nothing.
  shouldKeepOverlayShowingAtEnd_ = true;
  relinquishTimer_.reset();
  const bool first = !buttonsPressed_;
  buttonsPressed_ = true;
  if (analyticsPageName.empty() || !analyticsEventsPosted_.insert(analyticsPageName).second) return;
  platform::Dictionary extra;
  if (first) extra.emplace("event", platform::Value("interaction"));
  recordVisit(analyticsPageName, extra);
}

void AdLoomVideoViewController::landingPageWillDisappear() {
  // A started page reports "done", marked "completed" if the movie ran to its end; a page left
  // before the movie started reports "skip".
  if (started_) {
    platform::Dictionary extra;
    if (movieRanUntilEnd_) extra.emplace("event", platform::Value("completed"));
    recordVisit("done", extra);
  } else {
    platform::Dictionary extra;
    extra.emplace("startvisit", platform::Value("1"));
    recordVisit("skip", extra);
  }
  AdLoomModalViewController::landingPageWillDisappear();
}

// ---------------------------------------------------------------------------------------
// Handing the screen to a child page and back

void AdLoomVideoViewController::setHidden(bool hidden) {
  hidden_ = hidden;
  platform::View* page = view();
  // Taps stop at once and the page fades out in 0.32 s. On showing, it fades in over 1.28 s and
  // accepts taps only when the fade ends, unless the page is gone by then.
  if (hidden) {
    page->setUserInteractionEnabled(false);
    platform::View::animate("AdLoomVideoViewFadeOut", 0.32, [page] { page->setAlpha(0); });
  } else {
    platform::View::animate(
        "AdLoomVideoViewFadeIn", 1.28, [page] { page->setAlpha(1); },
        [this] { view()->setUserInteractionEnabled(true); }, videoWeak_.handle());
  }
}

void AdLoomVideoViewController::willTakeAwayControl() {
  // Only a page with a movie hides and stops for another one.
  if (!moviePlayer_) return;
  setHidden(true);
  stopForAnotherMovie();
}

void AdLoomVideoViewController::willGiveBackControl() {
  if (hidden_) setHidden(false);
  showOverlay();
}

// ---------------------------------------------------------------------------------------
// Orientation

void AdLoomVideoViewController::orientationDidChangeTo(int orientation) {
  applyVideoOrientation(orientation);
}

void AdLoomVideoViewController::willRotateToInterfaceOrientation(int orientation,
                                                                 double duration) {
  AdLoomModalViewController::willRotateToInterfaceOrientation(orientation, duration);
  // Under the old API the views turn with the rotation animation; under the new API the player
  // turns itself.
  if (newMovieAPI_) return;
  platform::View::animate("", duration, [this, orientation] { applyVideoOrientation(orientation); });
}

void AdLoomVideoViewController::applyVideoOrientation(int orientation) {
  // Without a player, only a page that isn't controller-based needs laying out again.
  if (!moviePlayer_) {
    if (!controllerBased() && modalHelper()) layoutViewFullScreen(*view(), orientation);
    return;
  }
  if (info_.controlMode != kOwnControls) return;
  if (platform::Window* window = mpWindow(); !newMovieAPI_ && window) {
    // The scale is the frame's short side over its long side: 320×480 gives 0.667 for portrait and
    // upside down. Landscape left turns by π, and landscape right keeps the original transform.
    const float shortSide = std::min(originalFrame_.width(), originalFrame_.height());
    const float longSide = std::max(originalFrame_.width(), originalFrame_.height());
    const float scale = longSide > 0 ? shortSide / longSide : 1;
    platform::AffineTransform turn = platform::AffineTransform::identity();
    switch (orientation) {
      case kPortrait:
        turn = platform::AffineTransform::scale(scale, scale).concat(platform::AffineTransform::rotation(-kPi / 2));
        break;
      case kUpsideDown:
        turn = platform::AffineTransform::scale(scale, scale).concat(platform::AffineTransform::rotation(kPi / 2));
        break;
      case kLandscapeLeft:
        turn = platform::AffineTransform::rotation(kPi);
        break;
      default:
        break;
    }
    const platform::AffineTransform transform = turn.concat(originalTransform_);
    for (platform::View* view : window->contentView().subviews()) {
      // Every view in the player's window turns except the overlay, which is laid out for the
      // orientation instead.
      if (view != overlay_.get()) view->setTransform(transform);
    }
    if (overlay_) layoutViewFullScreen(*overlay_, orientation);
  }
  if (!overlay_) return;
  // Portrait keeps the controls until a tap; landscape hides them with no timer.
  if (isPortrait(orientation)) {
    overlay_->setAlwaysShow(AdLoomVideoPlayerOverlayView::kUntilTapped);
    overlay_->show();
  } else {
    overlay_->hide();
  }
}

}  // namespace ads::adloom
