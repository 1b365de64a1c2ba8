// The ad web view in the real engine against the routed loopback peer: the "adloom:"
// bridge carried out for a person's click and dropped for a page's own script, the
// "loaded" event, the failure texts and their one alert, and the visits of pages.
#include "ads/adloom/adloom_web_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ads/adloom/adloom_analytics_data.h"
#include "ads/adloom/adloom_browser_controller.h"
#include "ads/adloom/adloom_test_peer.h"
#include "ads/adloom/adloom_url_download.h"
#include "ads/adloom/adloom_video_view_controller.h"
#include "ads/adloom/adloom_web_view_controller.h"
#include "platform/base/base_settings.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/device/device_settings.h"
#include "platform/net/url.h"
#include "platform/ui/mail_compose_view_controller.h"
#include "support/modal_host.h"

namespace ads::adloom {
namespace {

using testsupport::waitFor;

// Serves `body` with status 200 and an HTML content type, so every route built with it is shown by
// the engine as a page.
testsupport::HttpTestReply htmlPage(std::string body) {
  return reply(200, std::move(body), {{"Content-Type", "text/html; charset=utf-8"}});
}

// A page whose one link (filling its top 200 x 100 points) goes to `href`; `script`, when
// given, runs in the page after the link.
std::string linkPage(const std::string& href, const std::string& script = {}) {
  // The body margin is zeroed and the anchor is absolutely placed over the top-left 200 x 100 box,
  // so the point (50, 50) that clickLink taps always lands on it; the script comes after the
  // anchor so it can find element 'go' when it runs.
  return "<html><head><title>Landing</title><style>body { margin: 0 }</style></head><body>"
         "<a id='go' href=\"" + href +
         "\" style='position: absolute; left: 0; top: 0; width: 200px; height: 100px; "
         "display: block'>go</a>" +
         (script.empty() ? "" : "<script>" + script + "</script>") + "</body></html>";
}

// A page that goes to `href` by itself once it has loaded.
std::string onLoadPage(const std::string& href) {
  // The navigation is put off with a zero timeout inside onload, so it happens after loading has
  // finished and with no click behind it; the tests expect the bridge to treat it as the page's
  // own script.
  return "<html><head><title>Landing</title></head><body><script>"
         "window.onload = function() { setTimeout(function() { location.href = \"" + href +
         "\"; }, 0); };</script></body></html>";
}

// On a bad URL it records a non-fatal failure naming the text and returns about:blank, so the test
// goes on without dereferencing an empty optional.
platform::URL pageURL(const std::string& text) {
  auto parsed = platform::URL::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(*platform::URL::parse("about:blank"));
}

// A full-screen page that records the navigations its web view decides (answering none).
class RecordingPage : public AdLoomWebViewController {
 public:
  // Records every URL the view asks about and returns nullopt, leaving the decision to the view's
  // own handling so the tests see its default behaviour.
  std::optional<bool> shouldStartLoadWithRequest(AdLoomWebView&, const platform::URLRequest& request,
                                                 platform::WebViewNavigationType) override {
    asked.push_back(request.url());
    return std::nullopt;
  }
  // Exact string match against the recorded URLs, so an href must be written as the engine reports
  // it.
  bool wasAsked(const std::string& url) const {
    return std::find(asked.begin(), asked.end(), url) != asked.end();
  }
  // Kept in the order asked, duplicates included; the flood test counts repeats of one URL.
  std::vector<std::string> asked;
};

// Builds on AdLoomClickTest, whose peer_, delegate_, wrapper_ and helpers (openedSince,
// closeShownPages, cancelShownAlerts, settleOpeners) it uses, and adds a modal host and a log
// capture to every test.
class AdLoomWebViewTest : public AdLoomClickTest {
 protected:
  void SetUp() override {
    // The delegate answers requests for a view controller with the host's presenter, so
    // full-screen pages have something to come up over; /other is a plain page used as an ordinary
    // link target.
    delegate_.viewControllerAnswer = &host_.presenter;
    peer_.server.route("GET", "/other", htmlPage("<title>Other</title>"));
  }
  void TearDown() override {
    // Closes any page still up before the base tear-down, so no modal outlives the test.
    closeShownPages();
    AdLoomClickTest::TearDown();
  }

  // A full-screen page showing `body` (served at `path`), up over the presenter.
  std::shared_ptr<RecordingPage> openPage(const std::string& path, std::string body) {
    // The route is set before loading so the page's first request finds its body.
    peer_.server.route("GET", path, htmlPage(std::move(body)));
    auto page = std::make_shared<RecordingPage>();
    page->setPubDelegate(wrapper_);
    page->load(pageURL(peer_.url(path)));
    // Puts the page up over the presenter with no ad view and no transition, using the same
    // wrapper as its pub delegate.
    page->commandeerScreenFromAdView(nullptr, AdLoomModalViewController::kTransitionNone, wrapper_);
    // EXPECT rather than ASSERT because gtest's ASSERT needs a void function; on a timeout the
    // page is still returned and the caller's later waits fail instead.
    EXPECT_TRUE(waitFor([&] { return page->loaded(); }));
    return page;
  }

  // Clicks the page's link as a person would.
  static void clickLink(AdLoomWebViewController& page) {
    // An ASSERT failure here ends only this helper, not the calling test; the caller's next wait
    // then fails as well.
    ASSERT_TRUE(page.webView()->clickAtPoint({50, 50}));
  }

  // Its presenter is what full-screen pages go over; presenter.modalViewController() tells which
  // page, if any, is up.
  testsupport::ModalHost host_;
  // Captures log lines for the whole test, so tests can look for the "Ignoring" and "Warning"
  // messages.
  platform::ScopedLogCapture log_;
};

// What a command did, as the person would see it.
enum class Effect {
  BrowserOpened,   // an in-app browser came up over the page
  CallQuestion,    // the call confirmation is on screen
  Launched,        // the URL was handed to another app
  MailComposer,    // the mail composer came up
  PageClosed,      // the page gave the screen back
  Nothing,         // the page stays, nothing else happens
};

// One link tried twice, by a click and from an onload timer; a click gives `byClick`, while on
// load the effect is `byClick` only when freeOnLoad is set and Nothing otherwise.
struct BridgeCase {
  const char* name;
  std::string href;
  Effect byClick;
  bool freeOnLoad;  // also carried out for a page's own script
  std::string launched = {};  // the URL handed on, for Launched
};

// Only closecanvas and log act without a click; every other command or special link is refused
// when the page sends it by itself.
TEST_F(AdLoomWebViewTest, BridgeCommandsRunForAPersonsClickOnlyExceptCloseAndLog) {
  // The vars parameter is URL-encoded script text building a description object; the case expects
  // its `u` member to be the URL handed on.
  const std::string open =
      "adloom://open?vars=" +
      AdLoomURLDownload::encodeURL(
          "JSON.stringify({a: 'app', u: 'http://itunes.apple.com/app/id2'})");
  // The list mixes bridge commands with plain tel:, store and mailto: links, which go through the
  // same decision.
  const std::vector<BridgeCase> cases = {
      {"launch http", "adloom://launch?url=" + AdLoomURLDownload::encodeURL(peer_.url("/other")),
       Effect::BrowserOpened, false},
      {"launch tel", "adloom://launch?url=tel%3A555-0100", Effect::CallQuestion, false},
      {"launch store", "adloom://launch?url=http%3A%2F%2Fitunes.apple.com%2Fapp%2Fid1",
       Effect::Launched, false, "http://itunes.apple.com/app/id1"},
      {"launch video site", "adloom://launch?url=http%3A%2F%2Fm.youtube.com%2Fwatch%3Fv%3D7",
       Effect::Launched, false, "http://m.youtube.com/watch?v=7"},
      {"open description", open, Effect::Launched, false, "http://itunes.apple.com/app/id2"},
      {"plain tel link", "tel:555-0199", Effect::CallQuestion, false},
      {"plain store link", "http://itunes.apple.com/app/id3", Effect::Launched, false,
       "http://itunes.apple.com/app/id3"},
      {"mail", "mailto:ann@example.com?subject=Hi", Effect::MailComposer, false},
      {"closecanvas", "adloom://closecanvas", Effect::PageClosed, true},
      {"log", "adloom://log?text=hello", Effect::Nothing, true},
  };
  for (const BridgeCase& c : cases) {
    for (const bool byClick : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (byClick ? " by click" : " on load"));
      const std::string& href = c.href;
      // The application's list of opened URLs grows over the whole test, so each case counts from
      // its own starting size and reads only what openedSince returns.
      const std::size_t openedBefore =
          platform::Application::sharedApplication().openedURLs().size();
      // Each run opens a fresh page: the click run serves linkPage, the load run onLoadPage.
      auto page = openPage(byClick ? "/click" : "/onload",
                           byClick ? linkPage(href) : onLoadPage(href));
      if (byClick) clickLink(*page);
      // Waiting until the view has asked about the href proves the decision was made before any
      // effect is checked; without it the Nothing case could pass before anything happened.
      ASSERT_TRUE(waitFor([&] { return page->wasAsked(href); }));
      // For example "launch tel" on load has freeOnLoad false and so expects Nothing, while
      // "closecanvas" on load keeps PageClosed.
      const Effect expected = byClick || c.freeOnLoad ? c.byClick : Effect::Nothing;
      // Taken after the decision and compared at the end, to show the command URL never replaced
      // the page.
      const std::string documentURL = page->webView()->documentURL();

      switch (expected) {
        // The browser must come up as the page's own modal and also be what the modal helper
        // reports as on screen.
        case Effect::BrowserOpened: {
          ASSERT_TRUE(waitFor([&] {
            return dynamic_cast<AdLoomBrowserController*>(page->modalViewController().get());
          }));
          auto browser = AdLoomModalHelper::onScreenModalViewController();
          ASSERT_TRUE(browser);
          EXPECT_EQ(browser->className(), "AdLoomBrowserController");
          break;
        }
        case Effect::CallQuestion:
          // The title prefix "Call 555-01" covers both numbers used, the bridge's launch of
          // 555-0100 and the plain link to 555-0199.
          ASSERT_TRUE(waitFor([] { return !platform::AlertView::shownAlerts().empty(); }));
          EXPECT_TRUE(platform::AlertView::shownAlerts().front()->title().starts_with("Call 555-01"));
          EXPECT_EQ(platform::AlertView::shownAlerts().front()->buttonTitles(),
                    (std::vector<std::string>{"Cancel", "Call"}));
          break;
        case Effect::Launched:
          // Exactly one URL handed on since this case began, and it must equal the case's
          // `launched`.
          ASSERT_TRUE(waitFor([&] { return openedSince(openedBefore).size() == 1; }));
          EXPECT_EQ(openedSince(openedBefore).front(), c.launched);
          break;
        case Effect::MailComposer: {
          ASSERT_TRUE(waitFor([&] {
            return dynamic_cast<platform::MailComposeViewController*>(
                page->modalViewController().get());
          }));
          break;
        }
        case Effect::PageClosed:
          // Giving the screen back leaves the presenter with no modal and no on-screen modal in
          // the helper.
          ASSERT_TRUE(waitFor([&] { return !host_.presenter.modalViewController(); }));
          EXPECT_FALSE(AdLoomModalHelper::onScreenModalViewController());
          break;
        case Effect::Nothing:
          // The "Ignoring" line is expected exactly for a refused command, on load without
          // freeOnLoad; the log command reaches Nothing too but writes no such line either way.
          EXPECT_EQ(log_.contains("<AdLoom> Ignoring " + href + " without a user action."),
                    !byClick && !c.freeOnLoad);
          // The page stays up with nothing over it, no alert and no URL handed on.
          EXPECT_EQ(host_.presenter.modalViewController(), page);
          EXPECT_FALSE(page->modalViewController());
          EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
          EXPECT_TRUE(openedSince(openedBefore).empty());
          break;
      }
      // Nothing was loaded in place of the page.
      EXPECT_EQ(page->webView()->documentURL(), documentURL);

      // Back to a page-less screen for the next case.
      cancelShownAlerts();
      // A composer left up over the page is cancelled first, so closing the page starts from the
      // page alone.
      if (auto* mail = dynamic_cast<platform::MailComposeViewController*>(
              page->modalViewController().get()))
        mail->finishWithResult(platform::MailComposeResult::Cancelled);
      // Closes the page, waits for the presenter to be empty and lets the openers settle, so the
      // next case starts on a page-less screen.
      closeShownPages();
      ASSERT_TRUE(waitFor([&] { return !host_.presenter.modalViewController(); }));
      settleOpeners();
    }
  }
}

// The app tells the page it has loaded by running the page's own handler; what the page
// asks for from there (or from a timer it sets there) is no person's click, though the
// engine runs the app's scripts as if a person had asked for them.
TEST_F(AdLoomWebViewTest, WhatAPageAsksForInAnswerToTheAppIsNoClick) {
  // A bridge launch both at once and from a timer, a plain store link at once and a mailto: link
  // from a timer, so both kinds of target meet both timings.
  const struct {
    std::string href;
    bool fromTimer;
  } cases[] = {
      {"adloom://launch?url=http%3A%2F%2Fitunes.apple.com%2Fapp%2Fid1", false},
      {"adloom://launch?url=http%3A%2F%2Fitunes.apple.com%2Fapp%2Fid1", true},
      {"http://itunes.apple.com/app/id3", false},
      {"mailto:ann@example.com?subject=Hi", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.href + (c.fromTimer ? " from a timer" : " at once"));
    const std::size_t openedBefore = platform::Application::sharedApplication().openedURLs().size();
    const std::string go = "location.href = \"" + c.href + "\";";
    // The page defines window.adloom.onEvent and navigates when it hears 'loaded'; the app raises
    // that event by running this handler.
    auto page = openPage(
        "/answer", "<html><head><title>Answer</title></head><body><script>"
                   "window.adloom = { onEvent: function(name) { if (name == 'loaded') " +
                       (c.fromTimer ? "setTimeout(function() { " + go + " }, 0);" : go) +
                       " } };</script></body></html>");
    // Asked about, then refused: logged as ignored, page still up with nothing over it and no URL
    // handed on.
    ASSERT_TRUE(waitFor([&] { return page->wasAsked(c.href); }));
    EXPECT_TRUE(log_.contains("<AdLoom> Ignoring " + c.href + " without a user action."));
    EXPECT_EQ(host_.presenter.modalViewController(), page);
    EXPECT_FALSE(page->modalViewController());
    EXPECT_TRUE(openedSince(openedBefore).empty());
    closeShownPages();
    ASSERT_TRUE(waitFor([&] { return !host_.presenter.modalViewController(); }));
    settleOpeners();
  }
}

// A page that keeps trying to launch without a click is refused each time and logged once.
TEST_F(AdLoomWebViewTest, AFloodOfLaunchesIsLoggedOnce) {
  // The same encoded launch command as in the bridge cases.
  const std::string href = "adloom://launch?url=http%3A%2F%2Fitunes.apple.com%2Fapp%2Fid1";
  const std::size_t openedBefore = platform::Application::sharedApplication().openedURLs().size();
  // 300 window.open calls from one script, none of them behind a click.
  auto page = openPage("/flood", "<html><head><title>Flood</title></head><body><script>"
                                 "for (var i = 0; i < 300; ++i) window.open('" + href + "');"
                                 "</script></body></html>");
  // Waiting for all 300 refusals first means the log is complete before its lines are counted;
  // `asked` keeps duplicates, so each call counts.
  ASSERT_TRUE(waitFor([&] {
    return std::count(page->asked.begin(), page->asked.end(), href) == 300;
  }));
  const auto lines = log_.lines();
  // Exactly one "Ignoring" line for 300 refusals.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.starts_with("<AdLoom> Ignoring");
                          }),
            1);
  EXPECT_TRUE(openedSince(openedBefore).empty());
  EXPECT_FALSE(page->modalViewController());
}

TEST_F(AdLoomWebViewTest, MailtoFillsRecipientCopiesSubjectAndBody) {
  // Exercises decoding: %40 in the recipient, a cc list split at the comma with the encoded space
  // trimmed, and %0A in the body turning into a newline.
  auto page = openPage(
      "/mail", linkPage("mailto:ann%40example.com?cc=bob@example.com,%20cy@example.com"
                        "&bcc=dee@example.com&subject=Hi%20there&body=Line%201%0ALine%202"));
  clickLink(*page);
  ASSERT_TRUE(waitFor([&] { return page->modalViewController() != nullptr; }));
  auto* composer = dynamic_cast<platform::MailComposeViewController*>(page->modalViewController().get());
  ASSERT_TRUE(composer);
  EXPECT_EQ(composer->toRecipients(), std::vector<std::string>{"ann@example.com"});
  EXPECT_EQ(composer->ccRecipients(), (std::vector<std::string>{"bob@example.com", "cy@example.com"}));
  EXPECT_EQ(composer->bccRecipients(), std::vector<std::string>{"dee@example.com"});
  EXPECT_EQ(composer->subject(), "Hi there");
  EXPECT_EQ(composer->messageBody(), "Line 1\nLine 2");
  EXPECT_FALSE(composer->isBodyHTML());

  // Done with the mail: the composer goes and the page stays.
  composer->finishWithResult(platform::MailComposeResult::Sent);
  EXPECT_FALSE(page->modalViewController());
  EXPECT_EQ(host_.presenter.modalViewController(), page);
}

TEST_F(AdLoomWebViewTest, PagesLoadOnlyHttpHttpsAndAbout) {
  // Here the .mp4 path is served as HTML; with the newer movie player the link is expected to load
  // in the page.
  peer_.server.route("GET", "/clip.mp4", htmlPage("<title>clip</title>"));
  struct Case {
    std::string href;
    bool loads;
  };
  // A file: and a data: link must not load; about: and an http link must.
  const std::vector<Case> cases = {
      {"file:///etc/hostname", false},
      {"data:text/html,<title>x</title>", false},
      {"about:blank", true},
      {peer_.url("/clip.mp4"), true},  // the newer movie player streams it in the page
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.href);
    const std::string& href = c.href;
    // The engine keeps a web page from file: links itself, asking nothing; a navigation
    // of the page's own, sent from a timer the click sets (so after the engine has dealt
    // with the click, whenever the click arrives), proves it has been.
    const bool file = href.starts_with("file:");
    // Used only for the file: case: the click sets a timer that sends the page's own bridge
    // navigation, which is asked about only after the engine has dealt with the click.
    const std::string afterClick =
        "document.getElementById('go').addEventListener('click', function() {"
        "  setTimeout(function() { location.href = 'adloom://log?after'; }, 0); });";
    auto page = openPage("/links", linkPage(href, file ? afterClick : std::string()));
    const std::string before = page->webView()->documentURL();
    clickLink(*page);
    // For file: the wait is on the follow-up navigation, since the engine asks nothing about the
    // file: link itself.
    ASSERT_TRUE(waitFor([&] { return page->wasAsked(file ? "adloom://log?after" : href); }));
    if (c.loads) {
      // A loading link ends with the document URL equal to the href.
      EXPECT_TRUE(waitFor([&] { return page->webView()->documentURL() == href; }));
    } else {
      // A refused link leaves the document URL as it was once loading stops.
      ASSERT_TRUE(waitFor([&] { return !page->webView()->isLoading(); }));
      EXPECT_EQ(page->webView()->documentURL(), before);
    }
    // The page gives the screen back and the presenter must be empty before the next case opens
    // its page.
    page->relinquishScreen();
    ASSERT_TRUE(waitFor([&] { return !host_.presenter.modalViewController(); }));
  }

  // The first load too: a file: URL never reaches the engine.
  auto page = std::make_shared<AdLoomWebViewController>();
  // A file: URL given as the first load leaves the web view with no request at all.
  page->load(pageURL("file:///etc/hostname"));
  EXPECT_FALSE(page->webView()->request());
}

TEST_F(AdLoomWebViewTest, WithoutTheNewerPlayerMovieLinksPlayInTheVideoPlayer) {
  // Sets the movie player interface to "old" for the rest of this test.
  platform::ScopedSetting older(platform::kMoviePlayerInterfaceSetting, platform::Value("old"));
  // 512 bytes with no content type named here, unlike the HTML reply in the previous test.
  peer_.server.route("GET", "/clip.mp4", reply(200, std::string(512, 'm')));
  auto page = openPage("/links", linkPage(peer_.url("/clip.mp4")));
  const std::string before = page->webView()->documentURL();
  clickLink(*page);
  ASSERT_TRUE(waitFor([&] { return page->modalViewController() != nullptr; }));
  auto* player = dynamic_cast<AdLoomVideoViewController*>(page->modalViewController().get());
  ASSERT_TRUE(player);
  // The player gets the clicked URL, while the page keeps its own document.
  EXPECT_EQ(player->info().videoURL, peer_.url("/clip.mp4"));
  // The player's own controls, held sideways.
  EXPECT_EQ(player->info().controlMode, 0);
  EXPECT_EQ(player->allowedOrientations(), AdLoomModalViewController::kLandscapeOnly);
  EXPECT_EQ(page->webView()->documentURL(), before);
  // Closed before a second page is opened over the same presenter.
  closeShownPages();

  // Other links still load in the page.
  page = openPage("/links2", linkPage(peer_.url("/other")));
  // With the older player still set, a non-movie link loads in the page and nothing comes up over
  // it.
  clickLink(*page);
  EXPECT_TRUE(waitFor([&] { return page->webView()->documentURL() == peer_.url("/other"); }));
  EXPECT_FALSE(page->modalViewController());
}

// The page's own adloom object records the events it hears.
constexpr std::string_view kEventRecorder =
    "<script>window.heard = []; window.adloom = { onEvent: function(name, details) {"
    " heard.push([name, details]); } };</script>";

TEST_F(AdLoomWebViewTest, LoadedEventHandsThePageItsFacts) {
  // Orientation 3 gives portrait "false" in the loaded details below; 1 later gives "true".
  platform::Application::sharedApplication().setDeviceOrientation(3);
  peer_.server.route("GET", "/events", htmlPage("<title>Events</title>" + std::string(kEventRecorder)));
  // The 300 x 250 frame is what the page hears as width and height.
  AdLoomWebView view({0, 0, 300, 250});
  view.loadRequest(platform::URLRequest(peer_.url("/events")));
  // First the load must finish, then the page's recorder must have heard exactly one event.
  ASSERT_TRUE(waitFor([&] { return !view.isLoading() && !view.documentURL().empty(); }));
  ASSERT_TRUE(waitFor([&] {
    return view.stringByEvaluatingJavaScriptFromString("heard.length") == "1";
  }));
  // Joined with '|' into one string; the typeof entries check that portrait arrives as a string
  // and width as a number.
  const std::string loaded = view.stringByEvaluatingJavaScriptFromString(
      "var d = heard[0][1]; [heard[0][0], d.sdkVersion, d.ua, d.portrait, typeof d.portrait,"
      " d.width, typeof d.width, d.height, d.isu].join('|')");
  // sdkVersion is fixed, while ua and isu come from the test constants.
  EXPECT_EQ(loaded, "loaded|20100614|" + std::string(kTestUserAgent) + "|false|string|300|number|250|" +
                        std::string(kTestHashedISU));

  // Other events carry null; the name reaches the page as text.
  view.notifyHtmlOfEvent("it's');heard.push('injected");
  // A name holding quotes and a would-be statement arrives as one string: heard gains one entry,
  // with null details.
  EXPECT_EQ(view.stringByEvaluatingJavaScriptFromString(
                "JSON.stringify(heard.slice(1))"),
            "[[\"it's');heard.push('injected\",null]]");

  platform::Application::sharedApplication().setDeviceOrientation(1);
  // The reload sends 'loaded' afresh with the new orientation; heard starts empty again on the
  // reloaded page, so its length is back to 1.
  view.reload();
  ASSERT_TRUE(waitFor([&] {
    return view.stringByEvaluatingJavaScriptFromString("heard.length") == "1" &&
           view.stringByEvaluatingJavaScriptFromString("heard[0][1].portrait") == "true";
  }));
}

// Each domain and code pair maps to one text or to none; a code with no text shows nothing.
TEST(AdLoomWebViewFailureText, CodesMapToTheirTexts) {
  AdLoomTestHome home;
  struct Case {
    std::string domain;
    long code;
    std::optional<std::string> text;
  };
  // The same codes under the two domains map differently, so each case names its domain.
  const std::string url(platform::kURLErrorDomain);
  const std::string webKit(platform::kWebViewErrorDomain);
  const std::vector<Case> cases = {
      {url, -999, std::nullopt},
      {webKit, 102, std::nullopt},
      {url, -3005, "That file can't be displayed."},
      {url, -3000, "That file can't be displayed."},
      {url, -1100, "That file can't be displayed."},
      {url, -1101, "That file can't be displayed."},
      {url, -2000, "Couldn't connect to that page."},
      {url, -1009, "Couldn't connect to that page."},
      {url, -1008, "Couldn't connect to that page."},
      {url, -1005, "Couldn't connect to that page."},
      {url, -1004, "Couldn't connect to that page."},
      {url, -1001, "Couldn't connect to that page."},
      {url, -1204, "That page is not secure."},
      {url, -1200, "That page is not secure."},
      {url, -1103, "That page is too large to load."},
      {url, -1002, "That page is not supported."},
      {url, -1000, "That page is not supported."},
      {url, -1003, "That page could not be loaded."},
      {url, -1006, "That page could not be loaded."},
      {webKit, 100, "That page could not be loaded."},
      {webKit, 103, "That page could not be loaded."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain + " " + std::to_string(c.code));
    // The error carries the case's domain and code with an empty third field.
    EXPECT_EQ(AdLoomWebView::failureText(platform::Error{c.domain, c.code, {}}), c.text);
  }
}

TEST_F(AdLoomWebViewTest, FailuresShowOneAlertWhoseMessageLaterFailuresReplace) {
  // A port that refuses connections gives the "Couldn't connect" failure.
  testsupport::RefusingPort refusing;
  peer_.server.route("GET", "/bytes", reply(200, std::string(64, '\x01'),
                                            {{"Content-Type", "application/octet-stream"}}));
  AdLoomWebView view({0, 0, 320, 480});
  view.loadRequest(platform::URLRequest(refusing.url() + "/"));
  ASSERT_TRUE(waitFor([] { return !platform::AlertView::shownAlerts().empty(); }));
  auto alert = platform::AlertView::shownAlerts().front();
  EXPECT_EQ(alert->title(), "Problem Loading Page");
  EXPECT_EQ(alert->message(), "Couldn't connect to that page.");
  EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{"OK"});
  // The same text is also logged as a warning.
  EXPECT_TRUE(log_.contains("<AdLoom> Warning: Couldn't connect to that page."));

  // A response the engine does not show, while the alert is still up.
  view.loadRequest(platform::URLRequest(peer_.url("/bytes")));
  // A second failure while the alert is up changes its message instead of adding a second alert,
  // and the view still holds that same alert.
  ASSERT_TRUE(waitFor([&] { return alert->message() == "That page could not be loaded."; }));
  EXPECT_EQ(platform::AlertView::shownAlerts().size(), 1u);
  EXPECT_EQ(view.failAlert(), alert);

  // A load cancelled by the app shows nothing.
  EXPECT_TRUE(alert->tapButtonAtIndex(0));
  // The gate holds the reply before its head, so stopLoading lands in the middle of a load.
  auto gate = std::make_shared<testsupport::Gate>();
  auto slow = htmlPage("<title>slow</title>");
  slow.holdBeforeHead = gate;
  peer_.server.route("GET", "/slow", slow);
  view.loadRequest(platform::URLRequest(peer_.url("/slow")));
  // Waiting for a waiter ensures the request has reached the server before the stop.
  ASSERT_TRUE(waitFor([&] { return gate->hasWaiter(); }));
  view.stopLoading();
  // Opened only after the stop, so the server can finish the held reply.
  gate->open();
  ASSERT_TRUE(waitFor([&] { return !view.isLoading(); }));
  // The earlier alert was dismissed by its tap, so an empty list shows the cancelled load raised
  // none.
  EXPECT_TRUE(platform::AlertView::shownAlerts().empty());

  // The view goes with its alert up: the alert goes too.
  {
    // Destroyed at the end of this block with its alert still up; the alert must go with it.
    AdLoomWebView doomed({0, 0, 320, 480});
    doomed.loadRequest(platform::URLRequest(refusing.url() + "/again"));
    ASSERT_TRUE(waitFor([] { return !platform::AlertView::shownAlerts().empty(); }));
  }
  EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
}

// A listener that handles failures itself and answers navigations it is asked about.
class AnsweringListener : public AdLoomWebViewListener {
 public:
  // Refuses every adloom: URL and leaves every other URL to the view.
  std::optional<bool> shouldStartLoadWithRequest(AdLoomWebView&, const platform::URLRequest& request,
                                                 platform::WebViewNavigationType) override {
    asked.push_back(request.url());
    if (request.url().starts_with("adloom:")) return false;
    return std::nullopt;
  }
  // Returning true claims the failure, and the test expects no alert then; the codes are kept for
  // the wait.
  bool didFailLoadWithError(AdLoomWebView&, const platform::Error& error) override {
    failures.push_back(error.code);
    return true;
  }
  std::vector<std::string> asked;
  std::vector<long> failures;
};

TEST_F(AdLoomWebViewTest, AListenersAnswersStandAlone) {
  testsupport::RefusingPort refusing;
  AnsweringListener listener;
  AdLoomWebView view({0, 0, 320, 480});
  view.setDelegate(&listener);
  view.loadRequest(platform::URLRequest(refusing.url() + "/"));
  // The listener took the failure, so no alert came up.
  ASSERT_TRUE(waitFor([&] { return !listener.failures.empty(); }));
  EXPECT_TRUE(platform::AlertView::shownAlerts().empty());

  // Its "no" is the whole answer: nothing of the bridge runs.
  peer_.server.route("GET", "/p", htmlPage(onLoadPage("adloom://closecanvas")));
  // closecanvas on load would normally act, but the listener's false stands alone; the wait shows
  // it was asked.
  view.loadRequest(platform::URLRequest(peer_.url("/p")));
  ASSERT_TRUE(waitFor([&] {
    return std::find(listener.asked.begin(), listener.asked.end(), "adloom://closecanvas") !=
           listener.asked.end();
  }));
  // Detaches the listener before the view and the listener go out of scope.
  view.setDelegate(nullptr);
}

TEST_F(AdLoomWebViewTest, VisitsAreRecordedOncePerPageWithTheTitle) {
  // The analytics endpoint; each visit is a POST whose form fields are read below.
  peer_.server.route("POST", "/ad_source.php", reply(200, "ok"));
  // /a has a UTF-8 title with quotes, while /b has no title and must be recorded with an empty
  // one.
  peer_.server.route("GET", "/a", htmlPage("<title>Caf\xC3\xA9 'du' coin</title>a"));
  peer_.server.route("GET", "/b", htmlPage("b"));
  // Site, publisher and host given to the analytics, which the view uses for every visit it
  // records.
  auto analytics = std::make_shared<AdLoomAnalyticsData>("site9", "pub-1234", "stats.test");
  AdLoomWebView view({0, 0, 320, 480});
  view.setAnalytics(analytics);
  // Collects (page, title) from the p and title fields of each POST to /ad_source.php, in the
  // server's order.
  auto visits = [&] {
    std::vector<std::pair<std::string, std::string>> pages;  // page, title
    for (const auto& request : peer_.server.requests()) {
      if (request.path != "/ad_source.php") continue;
      std::string page, title;
      for (const auto& [key, value] : formFields(request.body)) {
        if (key == "p") page = value;
        if (key == "title") title = value;
      }
      pages.emplace_back(page, title);
    }
    return pages;
  };
  view.loadRequest(platform::URLRequest(peer_.url("/a")));
  // One visit after /a has loaded.
  ASSERT_TRUE(waitFor([&] { return analytics->visitsRecorded() == 1; }));
  // The reload must add no visit: the count reaches 2 only after /b, and the final list has two
  // entries.
  view.reload();
  ASSERT_TRUE(waitFor([&] { return !view.isLoading(); }));
  view.loadRequest(platform::URLRequest(peer_.url("/b")));
  ASSERT_TRUE(waitFor([&] { return analytics->visitsRecorded() == 2; }));
  // Waiting for no active downloads makes sure every POST reached the server before its requests
  // are read.
  ASSERT_TRUE(waitFor([&] { return analytics->activeDownloadCount() == 0; }));
  EXPECT_EQ(visits(), (std::vector<std::pair<std::string, std::string>>{
                          {peer_.url("/a"), "Caf\xC3\xA9 'du' coin"}, {peer_.url("/b"), ""}}));
}

TEST(AdLoomWebViewVideoSite, HostOrSubdomainWithWatchOrVPaths) {
  // The video site's domain comes from this setting for the test.
  platform::ScopedSetting site(platform::kYoutubeWatchDomainSetting,
                               platform::Value("videos.test"));
  struct Case {
    const char* url;
    bool videoPage;
  };
  // The host itself or a subdomain of it, over http or https, with a path starting /watch (so
  // /watchlist counts) or /v/; a longer host ending in the name, a host extending it, or ftp
  // fails.
  const std::vector<Case> cases = {
      {"http://videos.test/watch?v=1", true},   {"https://www.videos.test/v/abc", true},
      {"http://m.videos.test/watchlist", true}, {"http://videos.test/user/x", false},
      {"http://badvideos.test/watch", false},   {"http://videos.test.evil/watch", false},
      {"ftp://videos.test/watch", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(AdLoomWebView::isVideoSitePage(pageURL(c.url)), c.videoPage);
  }
}

}  // namespace
}  // namespace ads::adloom
