// The video player against the routed loopback server: movie clicks from the splash to
// the end screen, the visits they post, a movie that fails, both generations of the
// platform's movie player, on the virtual clock.
#include "ads/adloom/adloom_video_view_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ads/adloom/adloom_image_cache.h"
#include "ads/adloom/adloom_interstitial_ad.h"
#include "ads/adloom/adloom_test_home.h"
#include "ads/adloom/adloom_test_peer.h"
#include "platform/base/notification_center.h"
#include "platform/base/settings.h"
#include "platform/device/audio_session.h"
#include "platform/device/device_settings.h"
#include "platform/ui/bitmap.h"
#include "support/modal_host.h"

namespace ads::adloom {
namespace {

using testsupport::waitFor;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// Each case sets the audio route setting, when it has one, and how the session reads the route,
// then checks the number audioRoute() gives. "headphone" in lower case gives 4, so the match is
// case-sensitive. The Fails and NoRoute cases give 0 even with "Headphone" set.
TEST(AdLoomVideoViewControllerTest, AudioRouteNumbersTheOutput) {
  platform::AudioSession& session = platform::AudioSession::sharedInstance();
  struct Case {
    std::optional<std::string> route;  // unset: the default setting
    platform::AudioRouteReading reading;
    int expected;
  };
  const Case cases[] = {
      {std::nullopt, platform::AudioRouteReading::FromSetting, 0},
      {"Speaker", platform::AudioRouteReading::FromSetting, 0},
      {"Headset", platform::AudioRouteReading::FromSetting, 1},
      {"Headphone", platform::AudioRouteReading::FromSetting, 1},
      {"", platform::AudioRouteReading::FromSetting, 2},
      {"LineOut", platform::AudioRouteReading::FromSetting, 4},
      {"headphone", platform::AudioRouteReading::FromSetting, 4},
      {"Headphone", platform::AudioRouteReading::Fails, 0},
      {"Headphone", platform::AudioRouteReading::NoRoute, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route.value_or("(default)") + " " + std::to_string(int(c.reading)));
    // The optional setting lives only for one pass of the loop, so a route set by one case is
    // undone before the next; an unset route leaves the default in force.
    std::optional<platform::ScopedSetting> setting;
    if (c.route) setting.emplace(platform::kAudioRouteSetting, platform::Value(*c.route));
    session.setRouteReadingForTesting(c.reading);
    EXPECT_EQ(AdLoomVideoViewController::audioRoute(), c.expected);
  }
  // Puts the session back to reading the route from the setting, so later tests do not inherit the
  // last case's NoRoute reading.
  session.setRouteReadingForTesting(platform::AudioRouteReading::FromSetting);
}

// The SDK name counts from its first digit. So "iphoneos3.1.3" is older than 3.2 and
// "iphonesimulator10.0" is not, which means the versions are not compared as text. A name without
// digits, a non-string entry or no entry all leave the newer interface on. The "old" setting turns
// it off whatever the SDK.
TEST(AdLoomVideoViewControllerTest, TheNewerMovieInterfaceUnlessBuiltAgainstAnOlderSDKOrOffered) {
  struct Case {
    std::string infoEntries;
    std::optional<std::string> interface;
    bool expected;
  };
  const Case cases[] = {
      {"<key>DTSDKName</key><string>iphoneos3.1</string>", std::nullopt, false},
      {"<key>DTSDKName</key><string>iphoneos3.1.3</string>", std::nullopt, false},
      {"<key>DTSDKName</key><string>iphoneos3.2</string>", std::nullopt, true},
      {"<key>DTSDKName</key><string>iphoneos4.0</string>", std::nullopt, true},
      {"<key>DTSDKName</key><string>iphonesimulator10.0</string>", std::nullopt, true},
      {"<key>DTSDKName</key><string>abc</string>", std::nullopt, true},
      {"<key>DTSDKName</key><integer>3</integer>", std::nullopt, true},
      {"", std::nullopt, true},
      {"", "new", true},
      {"", "old", false},
      {"<key>DTSDKName</key><string>iphoneos4.0</string>", "old", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.infoEntries + " " + c.interface.value_or("(default)"));
    // Each case gets its own test home built from its Info.plist entries, so one case's DTSDKName
    // never leaks into the next.
    AdLoomTestHome home(c.infoEntries);
    std::optional<platform::ScopedSetting> interface;
    if (c.interface)
      interface.emplace(platform::kMoviePlayerInterfaceSetting, platform::Value(*c.interface));
    EXPECT_EQ(AdLoomVideoViewController::hasNewMovieAPI(), c.expected);
  }
}

// Serves real PNG bytes of a known size, because the tests check frames worked out from picture
// sizes. For example, the 100×60 splash centred on the 320×480 page lands at ((320−100)/2,
// (480−60)/2) = (110, 210).
std::string pngBytes(int width, int height) {
  const auto png = platform::encodePNG(platform::Bitmap::filled(width, height, 0x336699ff));
  return std::string(png->begin(), png->end());
}

class AdLoomVideoTest : public AdLoomClickTest {
 protected:
  void SetUp() override {
    // The delegate hands back the host's presenter, so each page is presented modally there and
    // shown() can find it.
    delegate_.viewControllerAnswer = &host_.presenter;
    // The strings table is answered with 404, so no table is loaded from the server while the
    // tests check the page's titles.
    peer_.server.route("GET", "/static/iphone/i18n/20100614/en.strings", reply(404));
    // Any 4096-byte body will do; how long the movie plays comes from the duration setting, not
    // from this body.
    peer_.server.route("GET", "/movie.mp4", reply(200, std::string(4096, 'm')));
    // Gives the failing-movie test its 404.
    peer_.server.route("GET", "/missing.mp4", reply(404, "gone"));
    peer_.server.route("GET", "/splash.png", reply(200, pngBytes(100, 60)));
    peer_.server.route("GET", "/icon.png", reply(200, pngBytes(30, 20)));
    peer_.server.route("GET", "/glow.png", reply(200, pngBytes(40, 40)));
    peer_.server.route("GET", "/replay_up.png", reply(200, pngBytes(80, 60)));
    peer_.server.route("GET", "/replay_down.png", reply(200, pngBytes(90, 64)));
    // Gives the broken-asset test its 404.
    peer_.server.route("GET", "/broken.png", reply(404));
    // Each visit the page records arrives here as a POST; visits() reads them back from the
    // server's request log.
    peer_.server.route("POST", "/ad_source.php", reply(200, "ok"));
    peer_.server.route("GET", "/accounting", reply(200, "ok"));
  }
  void TearDown() override {
    // Pages still shown are closed before the base teardown, so one test's page cannot post visits
    // or hold the screen in the next test.
    closeShownPages();
    AdLoomClickTest::TearDown();
  }

  // A movie click's description: the movie at `movie` with the options given (JSON
  // members, each with its comma).
  std::string movieClick(const std::string& movie, const std::string& options = "") {
    // The options go between the title and "stats", so each must end with its comma. The stats url
    // "stats.test" becomes the host of every visit page, as in "stats.test/video".
    return R"({"a":"movie","u":")" + peer_.url(movie) + R"(","title":"Spring Sale",)" + options +
           R"("stats":{"url":"stats.test","id":"site9"}})";
  }
  std::string asset(const std::string& name, const std::string& path, const std::string& flags = "") {
    // Any flags (such as ,"c":1) are appended inside the asset's object and must start with their
    // comma.
    return "\"" + name + R"(":{"u":")" + peer_.url(path) + "\"" + flags + "}";
  }
  // Opens the click and waits until its player is on screen.
  AdLoomVideoViewController* open(const std::string& json) {
    // createWithJSON can fail on a bad description; the test then stops here instead of
    // dereferencing null.
    opener_ = AdLoomOpener::createWithJSON(json, wrapper_);
    EXPECT_TRUE(opener_) << json;
    if (!opener_) return nullptr;
    opener_->open();
    // The page is presented asynchronously, so this polls until the presenter's modal is a video
    // page.
    EXPECT_TRUE(waitFor([&] { return shown() != nullptr; }));
    return shown();
  }
  AdLoomVideoViewController* shown() const {
    // The cast yields null both when nothing is presented and when the presented page is of
    // another kind.
    return dynamic_cast<AdLoomVideoViewController*>(host_.presenter.modalViewController().get());
  }
  // Lets the splash time pass, so that the movie starts.
  void passSplash(double seconds = 1.5) {
    // The virtual clock only moves when told to. The default 1.5 s covers the splash, which in the
    // first test ends between 1.4 s and 1.5 s.
    testsupport::advanceAndRunDue(clock_, platform::durationFromSeconds(seconds));
  }
  // Waits for the movie's body, then lets its playing time pass.
  void playToEnd(AdLoomVideoViewController& player) {
    platform::MoviePlayer* movie = player.moviePlayer();
    ASSERT_TRUE(movie);
    // The movie is waited for until it can play through, so the 2 s advance below equals the whole
    // 2.0 s movie duration set by the fixture and the movie reaches its end.
    ASSERT_TRUE(waitFor([&] { return (movie->loadState() & platform::kMovieLoadStatePlaythroughOK) != 0; }));
    testsupport::advanceAndRunDue(clock_, 2s);
  }
  // The visits posted so far, in the order of their text (posts made close together may
  // arrive in either order): the page, then its "event" and "startvisit" fields (the
  // recorder's first visit carries a "startvisit" of its own).
  Strings visits() const {
    Strings seen;
    for (const auto& request : peer_.server.requests()) {
      // Only the visit posts count; image, movie and accounting requests to the same server are
      // skipped.
      if (request.method != "POST" || request.path != "/ad_source.php") continue;
      std::string page;
      std::string extra;
      for (const auto& [key, value] : formFields(request.body)) {
        if (key == "p") page = value;
        // The fields are appended in form order. A skip recorded as the recorder's first visit
        // therefore reads "startvisit=1 startvisit=1".
        if (key == "event" || key == "startvisit") extra += " " + key + "=" + value;
      }
      seen.push_back(page + extra);
    }
    // The list is sorted so the checks do not depend on which of two nearly simultaneous posts
    // arrived first.
    std::ranges::sort(seen);
    return seen;
  }
  bool waitForVisits(std::size_t count) {
    // This waits for at least count visits; the exact list is compared afterwards, so an extra
    // visit still fails the test.
    return waitFor([&] { return visits().size() >= count; });
  }

  testsupport::ModalHost host_;
  platform::VirtualClock clock_;
  // The platform's movie plays for this many seconds on the virtual clock, which playToEnd relies
  // on.
  platform::ScopedSetting duration_{platform::kMovieDurationSetting, platform::Value(2.0)};
  // The opener is kept in the fixture so it outlives open() for as long as its page is in use.
  std::shared_ptr<AdLoomOpener> opener_;
};

TEST_F(AdLoomVideoTest, TheSplashShowsThenTheMoviePlaysAndThePageClosesAtItsEnd) {
  AdLoomVideoViewController* player =
      open(movieClick("/movie.mp4", R"("$":{)" + asset("splash", "/splash.png") + R"(},"splash":"splash",)"));
  ASSERT_TRUE(player);
  // A weak handle, so the test can check that the page is freed once it closes, not just
  // dismissed.
  std::weak_ptr<AdLoomModalViewController> weak = player->weak_from_this();
  // The splash is a picture of the page with the splash image centred on black.
  ASSERT_TRUE(player->logoView());
  // With a non-zero splash duration the splash is flattened into one image view
  // ("splashSnapshot"). At duration 0, in the test below, it is a plain view holding the picture
  // instead.
  EXPECT_EQ(player->logoView()->className(), "ImageView");
  EXPECT_EQ(player->logoView()->dumpText(), "splashSnapshot");
  EXPECT_FALSE(player->spinner());
  platform::Button* done = player->skipButton();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->currentTitle(), "Done");
  // The button sits 5 points from the right edge and 10 from the bottom of the 320×480 page:
  // 320−50−5 = 265 and 480−30−10 = 440.
  EXPECT_EQ(done->frame(), platform::Rect(265, 440, 50, 30));
  EXPECT_EQ(done->titleColorForState(platform::kControlStateNormal), platform::Color::redColor());
  ASSERT_TRUE(player->moviePlayer());
  EXPECT_FALSE(player->moviePlayer()->isPlaying());
  // Without "mc" the client's own controls are used, so the player's control style is 0; "mc":0 in
  // a later test gives 2.
  EXPECT_EQ(player->moviePlayer()->controlStyle(), 0);

  passSplash(1.4);
  EXPECT_FALSE(player->moviePlayer()->isPlaying());
  // Animations recorded during the splash are cleared, so the check below sees only what starting
  // playback began.
  platform::View::clearAnimations();
  passSplash(0.1);
  ASSERT_TRUE(player->moviePlayer()->isPlaying());
  EXPECT_EQ(AdLoomVideoViewController::lastPlayerOrNil().get(), player);
  // Done is already at alpha 0 because playback starts the "FadeDoneButton" animation.
  EXPECT_EQ(done->alpha(), 0);
  ASSERT_FALSE(platform::View::animations().empty());
  EXPECT_EQ(platform::View::animations().front().name, "FadeDoneButton");
  // The movie fills the page behind the overlay, which shows its title in portrait.
  platform::View* movie = player->moviePlayer()->view();
  ASSERT_TRUE(movie);
  // The movie's view is the content view's first subview, which keeps the overlay added later
  // above it.
  EXPECT_EQ(movie->superview(), player->modalContentView());
  EXPECT_EQ(player->modalContentView()->subviews().front(), movie);
  AdLoomVideoPlayerOverlayView* overlay = player->overlay();
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->superview(), player->modalContentView());
  EXPECT_TRUE(overlay->showing());
  // While the movie plays, the overlay is the kind a tap hides; at the end it becomes kFixed.
  EXPECT_EQ(overlay->alwaysShow(), AdLoomVideoPlayerOverlayView::kUntilTapped);
  EXPECT_EQ(overlay->titleLabel()->text(), "Spring Sale");
  EXPECT_EQ(overlay->titleBar()->frame(), platform::Rect(0, 0, 320, 44));
  EXPECT_EQ(player->logoView()->alpha(), 0);
  ASSERT_TRUE(waitForVisits(1));
  // Starting playback posts exactly one visit, "video", carrying startvisit.
  EXPECT_EQ(visits(), Strings{"stats.test/video startvisit=1"});

  // No replay and no buttons: the page goes as the movie ends.
  playToEnd(*player);
  // The page closes on the movie's own end because there is no Replay button and there are no
  // action buttons.
  EXPECT_FALSE(host_.presenter.modalViewController());
  ASSERT_TRUE(waitForVisits(2));
  // The movie ran to its end, so "done" carries event=completed.
  EXPECT_EQ(visits(), (Strings{"stats.test/done event=completed", "stats.test/video startvisit=1"}));
  ASSERT_TRUE(waitFor([&] { return weak.expired(); }));
  // lastPlayerOrNil holds the page only weakly, so once the page is freed it returns null.
  EXPECT_FALSE(AdLoomVideoViewController::lastPlayerOrNil());
}

TEST_F(AdLoomVideoTest, SkippingTheSplashClosesThePageAsASkip) {
  AdLoomVideoViewController* player = open(movieClick("/movie.mp4", R"("mc":"2",)"));
  ASSERT_TRUE(player);
  // Without a splash picture a spinner turns.
  ASSERT_TRUE(player->spinner());
  EXPECT_TRUE(player->spinner()->isAnimating());
  ASSERT_TRUE(player->skipButton());
  // Sending touch-up-inside straight to the button closes the page at once, while the splash is
  // still showing.
  player->skipButton()->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
  EXPECT_FALSE(host_.presenter.modalViewController());
  // The splash time passing after the close must neither start the movie nor post a "video" visit;
  // only the skip is expected.
  passSplash();
  ASSERT_TRUE(waitForVisits(1));
  EXPECT_EQ(visits(), Strings{"stats.test/skip startvisit=1 startvisit=1"});
}

TEST_F(AdLoomVideoTest, NoSplashSnapshotAtDurationZeroAndNoDoneButtonWhenAsked) {
  AdLoomVideoViewController* player = open(movieClick(
      "/movie.mp4", R"("$":{)" + asset("splash", "/splash.png") +
                        R"(},"splash":"splash","splash_duration":0,"no_splash_skip":true,)"));
  ASSERT_TRUE(player);
  ASSERT_TRUE(player->logoView());
  // At duration 0 no snapshot is made: the splash picture stays a live subview centred at (110,
  // 210).
  EXPECT_EQ(player->logoView()->className(), "View");
  ASSERT_EQ(player->logoView()->subviews().size(), 1u);
  EXPECT_EQ(player->logoView()->subviews().front()->dumpText(), "splash");
  EXPECT_EQ(player->logoView()->subviews().front()->frame(), platform::Rect(110, 210, 100, 60));
  // "no_splash_skip" leaves the splash without a Done button.
  EXPECT_FALSE(player->skipButton());
  // The movie starts on the next turn.
  passSplash(0);
  EXPECT_TRUE(player->moviePlayer()->isPlaying());
}

TEST_F(AdLoomVideoTest, AMovieThatFailsSaysSoAndClosesShortlyAfter) {
  AdLoomVideoViewController* player = open(movieClick("/missing.mp4"));
  ASSERT_TRUE(player);
  passSplash();
  ASSERT_TRUE(waitFor([] { return !platform::AlertView::shownAlerts().empty(); }));
  const auto alert = platform::AlertView::shownAlerts().front();
  EXPECT_EQ(alert->title(), "");
  EXPECT_EQ(alert->message(), "This movie could not be played.");
  EXPECT_EQ(alert->buttonTitles(), Strings{"OK"});
  // The failed player is already released while the alert is up.
  EXPECT_FALSE(player->moviePlayer());
  EXPECT_EQ(host_.presenter.modalViewController().get(), player);
  // The page closes 0.8 s after the failure: it is still there after 0.7 s and gone after 0.1 s
  // more.
  testsupport::advanceAndRunDue(clock_, 700ms);
  EXPECT_EQ(host_.presenter.modalViewController().get(), player);
  testsupport::advanceAndRunDue(clock_, 100ms);
  EXPECT_FALSE(host_.presenter.modalViewController());
  // It played, but not to its end.
  ASSERT_TRUE(waitForVisits(2));
  // A "video" visit was posted before the failure. "done" has no completed event because the movie
  // never reached its end.
  EXPECT_EQ(visits(), (Strings{"stats.test/done", "stats.test/video startvisit=1"}));
}

TEST_F(AdLoomVideoTest, OnlyWebMoviesPlay) {
  std::size_t count = 0;
  // Neither scheme is http or https, so each address must close the page as one without a player.
  for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/movie.mp4"}) {
    SCOPED_TRACE(url);
    opener_ = AdLoomOpener::createWithJSON(
        R"({"a":"movie","u":")" + url + R"(","stats":{"url":"stats.test","id":"site9"}})", wrapper_);
    ASSERT_TRUE(opener_);
    opener_->open();
    // The page goes as one without a player.
    ASSERT_TRUE(waitForVisits(++count));
    // Each pass adds one more skip visit, so after n passes the list is n identical entries.
    EXPECT_EQ(visits(), Strings(count, "stats.test/skip startvisit=1 startvisit=1"));
    EXPECT_FALSE(shown());
    // The opener still lists its one controller, but only weakly, so the page may already be
    // freed.
    ASSERT_EQ(opener_->controllers().size(), 1u);
    auto page = std::dynamic_pointer_cast<AdLoomVideoViewController>(opener_->controllers()[0].lock());
    if (page) {
      EXPECT_FALSE(page->moviePlayer());
    }
    // A rejected address closes quietly, unlike a movie that fails, which shows an alert.
    EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
  }
}

TEST_F(AdLoomVideoTest, TheEndScreenKeepsReplayAndButtonsAndReplayPlaysAgain) {
  // "Visit" has an icon, a glow highlight and an accounting url ("au"). "Call" has only a label.
  // Both have page names, so each press can be posted under its name.
  const std::string buttons =
      R"("buttons":[{"$":"icon","x":"Visit","h":"glow","analytics_page_name":"visit",)"
      R"("o":{"a":"contact","u":"http://shop.test/","au":")" + peer_.url("/accounting") + R"("}},)"
      R"({"$":"icon","x":"Call","analytics_page_name":"call","o":{"a":"contact","u":"tel:123"}}],)";
  AdLoomVideoViewController* player = open(movieClick(
      "/movie.mp4", R"("$":{)" + asset("icon", "/icon.png") + "," + asset("glow", "/glow.png") + "," +
                        asset("replay_up", "/replay_up.png") + "," + asset("replay_down", "/replay_down.png") +
                        R"(},"replay_up":"replay_up","replay_down":"replay_down",)" + buttons));
  ASSERT_TRUE(player);
  ASSERT_EQ(player->info().overlayButtons.size(), 2u);
  // Setting both replay_up and replay_down is what gives the info a Replay button.
  EXPECT_TRUE(player->info().hasReplayButton());
  passSplash();
  ASSERT_TRUE(waitForVisits(1));
  AdLoomVideoPlayerOverlayView* overlay = player->overlay();
  ASSERT_TRUE(overlay);
  // The buttons sit side by side at the bottom, then the bar with Done.
  AdLoomVideoPlayerButton& visit = *player->info().overlayButtons[0];
  AdLoomVideoPlayerButton& call = *player->info().overlayButtons[1];
  EXPECT_EQ(visit.superview(), overlay);
  // Each button is 64 wide along the bottom 50 points (480−50 = 430), so Call starts at 64.
  EXPECT_EQ(visit.frame(), platform::Rect(0, 430, 64, 50));
  EXPECT_EQ(call.frame(), platform::Rect(64, 430, 64, 50));
  ASSERT_TRUE(overlay->skipButton());
  // The bar takes the rest of the width from 128: 320−128 = 192. Within it Done sits at 192−50−5 =
  // 137, centred vertically at (50−30)/2 = 10.
  EXPECT_EQ(overlay->skipButton()->superview()->frame(), platform::Rect(128, 430, 192, 50));
  EXPECT_EQ(overlay->skipButton()->frame(), platform::Rect(137, 10, 50, 30));
  // The icon and one line of label are centred as a block; the glow fills the square.
  EXPECT_EQ(visit.iconView()->frame(), platform::Rect(17, 8, 30, 20));
  EXPECT_FLOAT_EQ(visit.buttonLabel()->frame().minY(), 28);
  EXPECT_FLOAT_EQ(visit.buttonLabel()->frame().height(), 13.8f);
  // The 50×50 glow is centred across the 64-wide button: (64−50)/2 = 7.
  EXPECT_EQ(visit.highlightView()->frame(), platform::Rect(7, 0, 50, 50));

  // A finger on the button lights it; lifted inside, it presses (each page name once, the
  // first press of all with the interaction).
  auto touch = [&](AdLoomVideoPlayerButton& button, platform::Touch::Phase phase, platform::Point at) {
    platform::TouchEvent event;
    // The point is converted to window coordinates and sent through the host window, so the press
    // goes through real hit-testing and touch tracking.
    event.touches.push_back(platform::Touch{phase, button.convertPointToWindow(at), 1, 0, &button});
    host_.window.sendEvent(event);
  };
  touch(visit, platform::Touch::Phase::Began, {10, 10});
  EXPECT_FALSE(visit.highlightView()->isHidden());
  // (10, 80) is outside the 50-high button, so moving there drops the highlight.
  touch(visit, platform::Touch::Phase::Moved, {10, 80});
  EXPECT_TRUE(visit.highlightView()->isHidden());
  touch(visit, platform::Touch::Phase::Ended, {10, 80});
  // Lifting the finger outside the button is not a press, so still only the "video" visit has been
  // posted.
  EXPECT_EQ(visits().size(), 1u);
  // Visit is pressed twice and Call once. Visit's name is posted once, with "interaction" as the
  // very first press of all; the second Visit press posts nothing; Call posts without an event.
  for (AdLoomVideoPlayerButton* button : {&visit, &visit, &call}) {
    touch(*button, platform::Touch::Phase::Began, {10, 10});
    touch(*button, platform::Touch::Phase::Ended, {12, 12});
  }
  ASSERT_TRUE(waitForVisits(3));
  EXPECT_EQ(visits(), (Strings{"stats.test/call", "stats.test/video startvisit=1",
                               "stats.test/visit event=interaction"}));

  // The end: the overlay stays, fixed, with the splash behind its controls and Replay.
  playToEnd(*player);
  EXPECT_EQ(host_.presenter.modalViewController().get(), player);
  // At the end the player is released, but the page stays because it has Replay and action
  // buttons.
  EXPECT_FALSE(player->moviePlayer());
  EXPECT_EQ(overlay->alwaysShow(), AdLoomVideoPlayerOverlayView::kFixed);
  EXPECT_TRUE(overlay->showing());
  // The end screen puts the overlay on top of the content view; the spinner is removed, so nothing
  // turns behind it.
  EXPECT_EQ(player->modalContentView()->subviews().back(), overlay);
  EXPECT_FALSE(player->spinner()->superview());
  platform::Button* replay = player->replayButton();
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->superview(), overlay);
  // Replay takes the replay_down picture's 90×64 size and is centred on the page: (320−90)/2 = 115
  // and (480−64)/2 = 208.
  EXPECT_EQ(replay->frame(), platform::Rect(115, 208, 90, 64));
  EXPECT_EQ(replay->currentTitle(), "Replay");
  EXPECT_FLOAT_EQ(replay->titleEdgeInsets().top, 42);
  EXPECT_EQ(replay->backgroundImageForState(platform::kControlStateNormal)->name(), "replay_up");
  // A tap no longer hides a kFixed overlay.
  overlay->tapped();
  EXPECT_TRUE(overlay->showing());

  // Replay plays the movie again under a new overlay; Done then ends it for good.
  replay->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
  ASSERT_TRUE(player->moviePlayer());
  EXPECT_TRUE(player->moviePlayer()->isPlaying());
  ASSERT_TRUE(player->overlay());
  EXPECT_NE(player->overlay(), overlay);
  EXPECT_EQ(visit.superview(), player->overlay());
  player->overlay()->skipButton()->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
  EXPECT_FALSE(host_.presenter.modalViewController());
  ASSERT_TRUE(waitForVisits(4));
  // The earlier run reached its end, so "done" still reports completed even though Done closed the
  // replay early.
  EXPECT_EQ(visits(), (Strings{"stats.test/call", "stats.test/done event=completed",
                               "stats.test/video startvisit=1", "stats.test/visit event=interaction"}));
}

TEST_F(AdLoomVideoTest, AnInterstitialsEndScreenClosesAfterSevenAndAHalfSecondsUnlessPressed) {
  for (const bool pressed : {false, true}) {
    SCOPED_TRACE(pressed ? "pressed" : "not pressed");
    AdLoomVideoInfo info;
    // The info is built directly rather than parsed, with one action button whose opener is a
    // contact click.
    info.videoURL = peer_.url("/movie.mp4");
    info.doneButtonOnSplash = true;
    info.overlayButtons.push_back(std::make_unique<AdLoomVideoPlayerButton>(
        nullptr, "Visit", nullptr, AdLoomOpener::createWithJSON(R"({"a":"contact","u":"http://x.test/"})", wrapper_)));
    auto player = std::make_shared<AdLoomVideoViewController>(std::move(info));
    auto interstitial = std::make_shared<AdLoomInterstitialAdInternal>(1, &delegate_, nullptr);
    // Making the page an interstitial turns off keeping the end screen and makes the button say
    // "Skip".
    player->setInterstitialAd(interstitial);
    EXPECT_FALSE(player->shouldKeepOverlayShowingAtEnd());
    EXPECT_TRUE(player->info().doneButtonSaysSkip);
    // The page takes the screen itself with no ad view, instead of going through an opener.
    player->commandeerScreenFromAdView(nullptr, 2, wrapper_);
    ASSERT_EQ(shown(), player.get());
    EXPECT_EQ(player->skipButton()->currentTitle(), "Skip");
    passSplash();
    // A press during playback is what keeps the interstitial's end screen from closing by itself.
    if (pressed) player->info().overlayButtons[0]->buttonPressed();
    playToEnd(*player);
    ASSERT_EQ(shown(), player.get());
    // The close comes exactly 7.5 s after the end: the page is still shown after 7.4 s, and only
    // the unpressed pass has closed after 0.1 s more.
    testsupport::advanceAndRunDue(clock_, 7400ms);
    EXPECT_EQ(shown(), player.get());
    testsupport::advanceAndRunDue(clock_, 100ms);
    EXPECT_EQ(shown() == nullptr, !pressed);
    // Each pass closes its page, so the next pass starts from an empty presenter.
    closeShownPages();
  }
}

TEST_F(AdLoomVideoTest, AnotherMovieStopsThePlayingOne) {
  AdLoomVideoViewController* first = open(movieClick("/movie.mp4", R"("mc":0,)"));
  ASSERT_TRUE(first);
  // "mc":0 hands control to the player: control style 2, no splash Done button and, later, no
  // overlay.
  EXPECT_EQ(first->moviePlayer()->controlStyle(), 2);
  EXPECT_FALSE(first->skipButton());
  passSplash();
  ASSERT_TRUE(first->moviePlayer()->isPlaying());
  EXPECT_FALSE(first->overlay());
  // The player's own controls: nothing of the client's shows, and its end closes the page.
  std::weak_ptr<AdLoomModalViewController> firstAlive = first->weak_from_this();
  auto second = AdLoomOpener::createWithJSON(movieClick("/movie.mp4"), wrapper_);
  second->open();
  // Opening a second movie stops the first, and the first page is freed once it closes.
  ASSERT_TRUE(waitFor([&] { return firstAlive.expired(); }));
  ASSERT_TRUE(shown());
  // The new page is still on its splash, so its movie has not started.
  EXPECT_FALSE(shown()->moviePlayer()->isPlaying());
  ASSERT_TRUE(waitForVisits(2));
  // The first page's visit has no completed event because it was cut off before its end.
  EXPECT_EQ(visits().front(), "stats.test/done");
}

TEST_F(AdLoomVideoTest, PicturesAreCachedAndStretchedAsAskedAndABrokenOneIsLeftOut) {
  AdLoomVideoViewController* player = open(movieClick(
      "/movie.mp4", R"("$":{)" + asset("replay_up", "/replay_up.png", R"(,"c":1,"s":1)") + "," +
                        asset("splash", "/broken.png", R"(,"c":1)") + R"(},"splash":"splash",)"));
  ASSERT_TRUE(player);
  const auto& assets = opener_->assets();
  // The broken splash is left out of the assets entirely, so only replay_up remains.
  ASSERT_EQ(assets.size(), 1u);
  const auto& stretched = assets.at("replay_up");
  // For the 80×60 picture the stretch caps come out at 39 and 29, just under half of each side.
  EXPECT_EQ(stretched->leftCapWidth(), 39);
  EXPECT_EQ(stretched->topCapHeight(), 29);
  EXPECT_TRUE(AdLoomImageCache::sharedCache().imageIsInCache("replay_up"));
  EXPECT_FALSE(AdLoomImageCache::sharedCache().imageIsInCache("splash"));
  // No splash picture: the spinner instead.
  EXPECT_FALSE(player->logoView());
  EXPECT_TRUE(player->spinner());
  closeShownPages();

  // A cached picture is not downloaded again.
  const std::size_t before = peer_.server.requests().size();
  AdLoomVideoViewController* again = open(movieClick(
      "/movie.mp4", R"("$":{)" + asset("replay_up", "/replay_up.png", R"(,"c":1)") + "},"));
  ASSERT_TRUE(again);
  // This checks only the requests made after the first page closed, so no new download of
  // replay_up must appear among them.
  for (std::size_t i = before; i < peer_.server.requests().size(); ++i)
    EXPECT_NE(peer_.server.requests()[i].path, "/replay_up.png");
  // This click does not ask for stretching, so the cached picture comes back without caps.
  EXPECT_EQ(opener_->assets().at("replay_up")->leftCapWidth(), 0);
}

TEST_F(AdLoomVideoTest, AButtonsPageOverTheMovieStopsItAndTheEndScreenComesBackAfter) {
  const platform::Image icon("icon", platform::Bitmap::filled(2, 2, 0xffffffff));
  // The browser page's pictures are put in the shared cache first, so opening it needs no download
  // for them.
  for (const char* name : {"back", "back_disable", "forward", "forward_disable", "close"})
    ASSERT_TRUE(AdLoomImageCache::sharedCache().storeImage(&icon, name));
  peer_.server.route("GET", "/shop", reply(200, "<title>Shop</title>", {{"Content-Type", "text/html"}}));
  AdLoomVideoViewController* player = open(movieClick(
      "/movie.mp4", R"("buttons":[{"x":"Shop","analytics_page_name":"shop","o":{"a":"url","u":")" +
                        peer_.url("/shop") + R"("}}],)"));
  ASSERT_TRUE(player);
  passSplash();
  ASSERT_TRUE(player->moviePlayer() && player->moviePlayer()->isPlaying());
  platform::View::clearAnimations();

  // A "url" button opens a browser page over the movie page.
  player->info().overlayButtons[0]->buttonPressed();
  auto browser = player->modalViewController();
  ASSERT_TRUE(browser);
  EXPECT_EQ(browser->className(), "AdLoomBrowserController");
  // The movie fades out and stops; its end screen waits behind the page.
  EXPECT_TRUE(player->hidden());
  EXPECT_EQ(player->view()->alpha(), 0);
  EXPECT_FALSE(player->view()->isUserInteractionEnabled());
  ASSERT_FALSE(platform::View::animations().empty());
  EXPECT_EQ(platform::View::animations().front().name, "AdLoomVideoViewFadeOut");
  // The movie page fades out over 0.32 s and takes no touches while hidden.
  EXPECT_DOUBLE_EQ(platform::View::animations().front().duration, 0.32);
  // The movie is stopped and released, but not run to its end. The overlay waits in the content
  // view for the page to come back.
  EXPECT_FALSE(player->moviePlayer());
  EXPECT_FALSE(player->movieRanUntilEnd());
  ASSERT_TRUE(player->overlay());
  EXPECT_EQ(player->overlay()->superview(), player->modalContentView());
  // Ten seconds behind the browser do not close the page; only an interstitial's end screen closes
  // by itself.
  testsupport::advanceAndRunDue(clock_, 10s);
  EXPECT_EQ(shown(), player);

  // The page goes: the player fades back in with its controls.
  std::static_pointer_cast<AdLoomModalViewController>(browser)->relinquishScreen();
  ASSERT_TRUE(waitFor([&] { return !player->modalViewController(); }));
  EXPECT_FALSE(player->hidden());
  EXPECT_EQ(player->view()->alpha(), 1);
  EXPECT_EQ(platform::View::animations().back().name, "AdLoomVideoViewFadeIn");
  // Touches stay off while the page fades back in; 1.28 s later they are on again.
  EXPECT_FALSE(player->view()->isUserInteractionEnabled());
  testsupport::advanceAndRunDue(clock_, 1280ms);
  EXPECT_TRUE(player->view()->isUserInteractionEnabled());
  EXPECT_TRUE(player->overlay()->showing());
  // The page comes back with an overlay that a tap can hide (kUntilTapped), not the kFixed one of
  // an end screen.
  EXPECT_EQ(player->overlay()->alwaysShow(), AdLoomVideoPlayerOverlayView::kUntilTapped);

  // Closed now, it did not run to its end.
  player->overlay()->skipButton()->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
  EXPECT_FALSE(shown());
  ASSERT_TRUE(waitForVisits(3));
  // The browser stop did not count as reaching the end, so "done" has no completed event. Shop's
  // press was the first, so it carries "interaction".
  EXPECT_EQ(visits(), (Strings{"stats.test/done", "stats.test/shop event=interaction",
                               "stats.test/video startvisit=1"}));
}

// ---- The older player, in a window of its own

class AdLoomOlderVideoTest : public AdLoomVideoTest {
 protected:
  // Setting the interface to "old" makes hasNewMovieAPI() false for every test in this fixture.
  platform::ScopedSetting interface_{platform::kMoviePlayerInterfaceSetting,
                                     platform::Value("old")};
};

TEST_F(AdLoomOlderVideoTest, TheOverlayGoesIntoThePlayersWindowAndBackAtTheEnd) {
  AdLoomVideoViewController* player = open(movieClick(
      "/movie.mp4", R"("$":{)" + asset("replay_up", "/replay_up.png") + "," +
                        asset("replay_down", "/replay_down.png") +
                        R"(},"replay_up":"replay_up","replay_down":"replay_down",)"));
  ASSERT_TRUE(player);
  EXPECT_FALSE(player->usesNewMovieAPI());
  EXPECT_EQ(player->moviePlayer()->movieControlMode(), 2);
  passSplash();
  // With the older player the overlay can only be placed once the player's window has been found
  // after playback starts.
  platform::Window* window = player->mpWindow();
  ASSERT_TRUE(window);
  EXPECT_EQ(window, player->moviePlayer()->window());
  ASSERT_TRUE(player->overlay());
  EXPECT_EQ(player->overlay()->superview(), &window->contentView());
  // The spinner turns behind the movie.
  ASSERT_TRUE(player->spinner());
  // The spinner is moved behind the movie, into the older player's background view.
  EXPECT_EQ(player->spinner()->superview()->className(), "MPVideoBackgroundView");
  // The page starts device orientation notifications while it uses the older player's window.
  EXPECT_TRUE(platform::Application::sharedApplication().isGeneratingDeviceOrientationNotifications());
  ASSERT_TRUE(waitForVisits(1));

  playToEnd(*player);
  // Once the movie ends, the player's window is forgotten and the overlay comes back to the page's
  // content view with Replay.
  EXPECT_FALSE(player->mpWindow());
  EXPECT_EQ(host_.presenter.modalViewController().get(), player);
  ASSERT_TRUE(player->overlay());
  EXPECT_EQ(player->overlay()->superview(), player->modalContentView());
  EXPECT_TRUE(player->replayButton());
}

TEST_F(AdLoomOlderVideoTest, TurningTheDeviceTurnsTheMovieInItsWindow) {
  // No controller of the app's: the page has a window of its own and follows the status bar.
  delegate_.viewControllerAnswer.reset();
  platform::Application& app = platform::Application::sharedApplication();
  AdLoomVideoViewController* player = nullptr;
  opener_ = AdLoomOpener::createWithJSON(movieClick("/movie.mp4"), wrapper_);
  opener_->open();
  ASSERT_TRUE(waitFor([&] { return !opener_->controllers().empty(); }));
  player = dynamic_cast<AdLoomVideoViewController*>(opener_->controllers()[0].lock().get());
  ASSERT_TRUE(player);
  EXPECT_FALSE(player->modalHelper()->hasValidViewController());
  // The page takes 0.8 s to move in, and that time does not count toward the splash.
  passSplash(0.8);  // the page moves in
  passSplash();
  platform::Window* window = player->mpWindow();
  ASSERT_TRUE(window);
  platform::View* movie = window->contentView().subviews().front();
  EXPECT_EQ(movie->className(), "MPVideoBackgroundView");
  AdLoomVideoPlayerOverlayView* overlay = player->overlay();
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->superview(), &window->contentView());

  constexpr float kPi = 3.14159265358979f;
  // Scaling by 320/480 = 2/3 fits the movie's 480-point side into the 320-point side.
  const float scale = 320.0f / 480.0f;
  struct Case {
    int orientation;
    platform::AffineTransform movie;
    float overlayAngle;
    bool overlayShowing;
  };
  // In orientations 3 and 4 the movie is left unscaled (a half turn in 4) and the overlay is
  // hidden. In 2 and 1 the movie is scaled and given a quarter turn, the overlay is turned and
  // shown.
  const Case cases[] = {
      {3, platform::AffineTransform::identity(), kPi / 2, false},
      {4, platform::AffineTransform::rotation(kPi), -kPi / 2, false},
      {2, platform::AffineTransform::scale(scale, scale).concat(platform::AffineTransform::rotation(kPi / 2)),
       kPi, true},
      {1, platform::AffineTransform::scale(scale, scale).concat(platform::AffineTransform::rotation(-kPi / 2)),
       0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    // Only the status bar orientation changes here; the page follows it in the player's window.
    app.setStatusBarOrientation(c.orientation);
    const platform::AffineTransform shown = movie->transform();
    EXPECT_NEAR(shown.a, c.movie.a, 1e-5);
    EXPECT_NEAR(shown.b, c.movie.b, 1e-5);
    EXPECT_NEAR(shown.c, c.movie.c, 1e-5);
    EXPECT_NEAR(shown.d, c.movie.d, 1e-5);
    const platform::AffineTransform turned = platform::AffineTransform::rotation(c.overlayAngle);
    EXPECT_NEAR(overlay->transform().a, turned.a, 1e-5);
    EXPECT_NEAR(overlay->transform().b, turned.b, 1e-5);
    EXPECT_EQ(overlay->showing(), c.overlayShowing);
  }
  player->skip();
  // Moving the page out also takes 0.8 s before its controller can be freed.
  passSplash(0.8);  // the page moves out
  EXPECT_TRUE(waitFor([&] { return opener_->controllers()[0].expired(); }));
}

TEST_F(AdLoomOlderVideoTest, APlayerWindowNeverFoundSkipsTheMovieAfterAHundredTries) {
  // Something else keeps the screen: the player's window never stays key.
  auto& center = platform::NotificationCenter::defaultCenter();
  // This observer makes the host window key again whenever another window becomes key, so the
  // player's window is never found.
  auto keepHostKey = center.addObserver(std::string(platform::kWindowDidBecomeKeyNotification), nullptr,
                                        [this](const platform::Notification& n) {
                                          if (n.object != &host_.window) host_.window.makeKeyAndVisible();
                                        });
  // A 60 s movie cannot end before the search gives up.
  platform::ScopedSetting longMovie(platform::kMovieDurationSetting, platform::Value(60.0));
  AdLoomVideoViewController* player = open(movieClick("/movie.mp4"));
  ASSERT_TRUE(player);
  passSplash();
  ASSERT_TRUE(player->moviePlayer());
  EXPECT_TRUE(player->moviePlayer()->isPlaying());
  EXPECT_FALSE(player->mpWindow());
  // A look at once, then one every 0.1 s: the hundredth gives up.
  for (int i = 0; i < 98; ++i) testsupport::advanceAndRunDue(clock_, 100ms);
  EXPECT_EQ(shown(), player);
  // The hundredth look gives up and closes the page as a skip.
  testsupport::advanceAndRunDue(clock_, 100ms);
  EXPECT_FALSE(shown());
  // The observer is removed before waiting, so the host window is no longer forced key while the
  // visits arrive.
  keepHostKey.reset();
  ASSERT_TRUE(waitForVisits(1));
  EXPECT_EQ(visits(), Strings{"stats.test/skip startvisit=1 startvisit=1"});
}

}  // namespace
}  // namespace ads::adloom
