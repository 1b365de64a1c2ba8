/*
 * Tests AdLoomOpener through the AdLoomClickTest fixture, which supplies a local HTTP server
 * (peer_.server), the app's delegate wrapper, a delegate that records what it hears, and the list
 * of URLs the application opened. Each test builds openers from JSON descriptions, calls open(),
 * and checks which requests reached the server, which URLs were launched, which delegate messages
 * arrived and which alerts appeared. Some tests hold or trickle a server reply to show that
 * launches wait for pings in flight. ScopedSetting overrides the store hosts, the redirector host
 * and the system version, and restores them when it goes out of scope.
 */
#include "ads/adloom/adloom_opener.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ads/adloom/adloom_settings.h"
#include "ads/adloom/adloom_test_delegate.h"
#include "ads/adloom/adloom_test_home.h"
#include "ads/adloom/adloom_test_peer.h"
#include "platform/base/settings.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"

namespace ads::adloom {
namespace {

using platform::Value;
using Strings = std::vector<std::string>;

// Adds two helpers to the click fixture: an opener from JSON text that fails the test when the
// text is refused, and the server's request log.
class AdLoomOpenerTest : public AdLoomClickTest {
 protected:
  // An opener from a JSON description, for the test's app.
  std::shared_ptr<AdLoomOpener> opener(const std::string& json) {
    auto made = AdLoomOpener::createWithJSON(json, wrapper_);
    EXPECT_TRUE(made) << json;
    return made;
  }

  // Each entry is "METHOD /path" in arrival order, so a test can drop the first N entries to see
  // only the requests its own case made.
  std::vector<std::string> paths() const {
    std::vector<std::string> seen;
    for (const auto& request : peer_.server.requests()) seen.push_back(request.method + " " + request.path);
    return seen;
  }
};

// Names match exactly: case ("URL"), trailing spaces ("url ") and the empty string all give 0, and
// so does "none".
TEST(AdLoomOpenerActionTest, ActionsByName) {
  const std::pair<const char*, int> cases[] = {
      {"url", 1},   {"screen", 2}, {"canvas", 3}, {"call", 4},  {"contact", 5},
      {"app", 6},   {"itunes", 7}, {"map", 9},    {"video", 10}, {"movie", 11},
      {"audio", 12}, {"URL", 0},   {"", 0},       {"none", 0},   {"url ", 0},
  };
  for (const auto& [name, number] : cases) EXPECT_EQ(AdLoomOpener::actionFromString(name), number) << name;
}

// Refused: an action with no URL, an unknown action with a URL, a URL with no action, a JSON array
// instead of an object, text that is not JSON, and empty text. The last check shows that "ua"
// alone counts as the URL.
TEST_F(AdLoomOpenerTest, RefusesDescriptionsWithoutAnActionAndAURL) {
  for (const char* json : {R"({"a":"screen"})", R"({"a":"screen","title":"t"})",
                           R"({"a":"nothing","u":"http://x.test/"})", R"({"u":"http://x.test/"})",
                           R"(["a","url"])", "not json", ""}) {
    EXPECT_EQ(AdLoomOpener::createWithJSON(json, wrapper_), nullptr) << json;
  }
  EXPECT_TRUE(AdLoomOpener::createWithJSON(R"({"a":"screen","ua":["http://x.test/"]})", wrapper_));
}

// Worked values: "or":"l" gives orientations 1, "p":"1" turns prompt on, "t":1 sets the
// transparent background, "mps":"f" gives style 2, and "fss":[540,-20] becomes {540,0} while
// "co":[10,-4] keeps its negative value. "u" comes before the "ua" entries in urlArray.
TEST_F(AdLoomOpenerTest, ReadsEveryKeyOfADescription) {
  auto made = opener(R"({"a":"url","u":"http://a.test/1","ua":["http://a.test/2","http://a.test/3"],
      "au":"http://acct.test/","tu":"http://track.test/","or":"l","p":"1","t":1,"title":"Hello",
      "mps":"f","fss":[540,-20],"co":[10,-4],"cs":[300,250],"acquisition_url":"http://acq.test/",
      "contact":{"n":"Ann"},"stats":{"url":"stats.test","id":"site9"}})");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->action(), AdLoomOpener::kActionURL);
  ASSERT_EQ(made->urlArray().size(), 3u);
  EXPECT_EQ(made->getFirstUrl()->string(), "http://a.test/1");
  EXPECT_EQ(made->urlArray()[2].string(), "http://a.test/3");
  EXPECT_EQ(made->accountingURL(), "http://acct.test/");
  EXPECT_EQ(made->thirdPartyTrackingURL(), "http://track.test/");
  EXPECT_EQ(made->acquisitionURL(), "http://acq.test/");
  EXPECT_EQ(made->contactInfo()["n"].stringValue(), "Ann");
  EXPECT_EQ(made->allowedOrientations(), 1);
  EXPECT_TRUE(made->prompt());
  EXPECT_TRUE(made->transparentBackground());
  EXPECT_EQ(made->title(), "Hello");
  EXPECT_EQ(made->modalPresentationStyle(), 2);
  EXPECT_EQ(made->formSheetModalSize(), (platform::Size{540, 0}));
  EXPECT_EQ(made->closeButtonOrigin(), (platform::Point{10, -4}));
  EXPECT_EQ(made->contentSize(), (platform::Size{300, 250}));
  ASSERT_TRUE(made->analytics());
  EXPECT_EQ(made->analytics()->analyticsSiteID(), "site9");
  EXPECT_EQ(made->analytics()->httpHostName(), "stats.test");
  // The publisher ID is not in the description's "stats"; it comes from the fixture.
  EXPECT_EQ(made->analytics()->publisherID(), "pub-1234");

  // "or":"p" gives 0, and "p":"yes" leaves prompt off. The remaining fields keep the create()
  // defaults, and without "stats" there are no analytics.
  auto plain = opener(R"({"a":"url","u":"http://a.test/","or":"p","p":"yes"})");
  EXPECT_EQ(plain->allowedOrientations(), 0);
  EXPECT_FALSE(plain->prompt());
  EXPECT_FALSE(plain->transparentBackground());
  EXPECT_EQ(plain->animation(), 2);
  EXPECT_EQ(plain->movieControls(), 2);
  EXPECT_EQ(plain->movieScalingMode(), 1);
  EXPECT_EQ(plain->analytics(), nullptr);
  EXPECT_EQ(plain->description(),
            "<AdLoomOpener: action=1 (url) url=" + Value(platform::Array{Value("http://a.test/")}).description() +
                " openParameters=" + Value(plain->openParameters()).description() + ">");
}

// The ftp URL is not handed on, so it counts as not opened and the next URL ("two") is launched.
// After that launch, "three" is never tried, and the delegate hears one terminate message.
TEST_F(AdLoomOpenerTest, LaunchesTheFirstURLThatCanBeOpenedAndNoOther) {
  auto made = opener(R"({"a":"map","u":"ftp://127.0.0.1/file",
      "ua":["http://127.0.0.1:9/two","http://127.0.0.1:9/three"]})");
  made->open();
  EXPECT_EQ(openedSince(openedBefore_), Strings{"http://127.0.0.1:9/two"});
  EXPECT_EQ(delegate_.heard, Strings{"applicationWillTerminateFromAd:"});
}

// The gate keeps the /acct reply from sending its head, so that ping stays in flight while /track
// ends.
TEST_F(AdLoomOpenerTest, AnAppLaunchWaitsForItsPings) {
  auto gate = std::make_shared<testsupport::Gate>();
  auto held = reply(200, "counted");
  held.holdBeforeHead = gate;
  peer_.server.route("GET", "/acct", held);
  peer_.server.route("GET", "/track", reply(200));
  auto made = opener(R"({"a":"app","u":"http://127.0.0.1:9/app","au":")" + peer_.url("/acct") +
                     R"(","tu":")" + peer_.url("/track") + R"("})");
  made->open();
  made.reset();  // the opener's owner lets go: the launch still happens
  ASSERT_TRUE(testsupport::waitFor([&] { return gate->hasWaiter(); }));
  // Both pings, accounting and tracking, have reached the server before the checks below.
  ASSERT_TRUE(testsupport::waitFor([&] { return peer_.server.requestCount() == 2; }));
  EXPECT_TRUE(openedSince(openedBefore_).empty()) << "no launch while a ping is in flight";
  EXPECT_TRUE(delegate_.heard.empty());
  gate->open();
  ASSERT_TRUE(testsupport::waitFor([&] { return !openedSince(openedBefore_).empty(); }));
  EXPECT_EQ(openedSince(openedBefore_), Strings{"http://127.0.0.1:9/app"});
  EXPECT_EQ(delegate_.heard, Strings{"applicationWillTerminateFromAd:"});
  // Both requests carry the AdLoom headers.
  for (const auto& request : peer_.server.requests()) expectAdLoomHeaders(request);
}

// A ping that trickles ends by its 15 s deadline: the launch it held goes ahead, the
// count of pings in flight drops back, and a later launch opens at once.
TEST_F(AdLoomOpenerTest, ATricklingPingEndsByItsDeadlineAndLaterLaunchesStillOpen) {
  // The trickled body is 100000 bytes sent in chunks every 20 ms, so it outlasts the deadline, and
  // the virtual clock moves time forward.
  platform::VirtualClock clock;
  peer_.server.route("GET", "/acct",
                     testsupport::HttpTestReply::trickle(std::string(100000, 'x'),
                                                         testsupport::HttpTestReply::Framing::Chunked,
                                                         std::chrono::milliseconds(20)));
  peer_.server.route("GET", "/track", reply(200));
  // The count is taken as a baseline, so the checks below do not depend on downloads left over
  // from earlier work.
  const int inFlightBefore = AdLoomOpener::downloadsInFlight();
  auto made = opener(R"({"a":"app","u":"http://127.0.0.1:9/app","au":")" + peer_.url("/acct") +
                     R"(","tu":")" + peer_.url("/track") + R"("})");
  made->open();
  made.reset();
  ASSERT_TRUE(testsupport::waitFor([&] {
    // One above the baseline means /track has finished and only the trickling /acct ping is still
    // in flight.
    return peer_.server.requestCount() == 2 && AdLoomOpener::downloadsInFlight() == inFlightBefore + 1;
  }));
  const auto launched = [&] { return !openedSince(openedBefore_).empty(); };
  (void)testsupport::advanceWhileTrickling(clock, peer_.server, std::chrono::seconds(14), launched);
  ASSERT_TRUE(testsupport::runPostedWork());
  EXPECT_FALSE(launched()) << "the ping still has time";
  (void)testsupport::advanceWhileTrickling(clock, peer_.server, std::chrono::seconds(2), launched);
  ASSERT_TRUE(testsupport::waitFor(launched));
  EXPECT_EQ(openedSince(openedBefore_), Strings{"http://127.0.0.1:9/app"});
  EXPECT_EQ(AdLoomOpener::downloadsInFlight(), inFlightBefore);

  const std::size_t before = platform::Application::sharedApplication().openedURLs().size();
  // This opener has no pings and none are in flight, so the launch is checked at once, without
  // waiting.
  opener(R"({"a":"app","u":"http://127.0.0.1:9/later"})")->open();
  EXPECT_EQ(openedSince(before), Strings{"http://127.0.0.1:9/later"});
}

TEST_F(AdLoomOpenerTest, ACountedClickPostsItsBodyOnceAndAContactOpensNothing) {
  peer_.server.route("POST", "/click", reply(200));
  auto made = opener(R"({"a":"contact","u":"http://127.0.0.1:9/card"})");
  made->setAccountingURL(peer_.url("/click"));
  made->setAccountingURLPostBody(std::string(R"({"interactions":[]})"));
  // open() forgets the accounting URL and body after firing them, so the second call posts
  // nothing. A contact launches nothing either way.
  made->open();
  made->open();  // the URLs were forgotten: nothing is counted twice
  settleOpeners();
  const auto requests = peer_.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The POST body is sent with the content type application/json.
  expectAdLoomHeaders(requests[0], "application/json");
  EXPECT_EQ(requests[0].body, R"({"interactions":[]})");
  EXPECT_TRUE(openedSince(openedBefore_).empty());
  EXPECT_FALSE(made->accountingURL());
  EXPECT_FALSE(made->accountingURLPostBody());

  // With no URL, open() returns before firing anything, so the accounting URL set here never
  // reaches the server and the count stays at 1.
  auto empty = AdLoomOpener::create();
  empty->setAccountingURL(peer_.url("/click"));
  empty->open();  // without a URL nothing happens, not even the count
  settleOpeners();
  EXPECT_EQ(peer_.server.requestCount(), 1u);
}

// Cases with nullopt leave a setting unset, so the default store hosts apply. Matching the default
// hosts ignores case. The "itms" scheme is always a store link, but its host may still redirect. A
// hosts list ("a.test, b.test") replaces the defaults, so itunes.apple.com stops counting. The
// redirector host counts as a store link that might redirect. Empty settings leave only the
// scheme.
TEST_F(AdLoomOpenerTest, StoreLinksByHostRedirectorAndScheme) {
  struct Case {
    std::optional<std::string> hosts, redirector;
    std::string url;
    bool store, mightRedirect;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "http://itunes.apple.com/app/1", true, false},
      {std::nullopt, std::nullopt, "http://ITUNES.apple.com/app/1", true, false},
      {std::nullopt, std::nullopt, "http://other.test/app/1", false, true},
      {std::nullopt, std::nullopt, "itms://phobos.apple.com/x", true, true},
      {"a.test, b.test", "go.test", "https://b.test/x", true, false},
      {"a.test, b.test", "go.test", "http://go.test/x", true, true},
      {"a.test, b.test", "go.test", "http://itunes.apple.com/x", false, true},
      {"", "", "http://itunes.apple.com/x", false, true},
      {"", "", "itms://itunes.apple.com/x", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " hosts=" + c.hosts.value_or("(default)"));
    // The settings are optional, so each case sets only what it names, and each one is restored at
    // the end of its iteration.
    std::optional<platform::ScopedSetting> hosts, redirector;
    if (c.hosts) hosts.emplace(kStoreHostsSetting, Value(*c.hosts));
    if (c.redirector) redirector.emplace(kStoreRedirectorHostSetting, Value(*c.redirector));
    auto url = platform::URL::parse(c.url);
    ASSERT_TRUE(url);
    EXPECT_EQ(AdLoomOpener::isITunesURL(*url), c.store);
    EXPECT_EQ(AdLoomOpener::iTunesURLMightHaveRedirects(*url), c.mightRedirect);
  }
}

// "localhost" is the store host, so storePage needs no look, while the peer_.url links are not on
// it and are followed first.
TEST_F(AdLoomOpenerTest, AnAffiliateLinkLaunchesWhereItsChainLeads) {
  platform::ScopedSetting hosts(kStoreHostsSetting, Value("localhost"));
  platform::ScopedSetting redirector(kStoreRedirectorHostSetting, Value("127.0.0.1"));
  const std::string storePage = "http://localhost:" + std::to_string(peer_.server.port()) + "/app/id1";
  peer_.server.route("GET", "/aff", redirectTo(storePage));
  peer_.server.route("GET", "/app/id1", reply(200, "store page"));
  peer_.server.route("GET", "/aff-scheme", redirectTo("itms://itunes.apple.com/app/id2"));

  struct Case {
    std::string url;
    std::string launched;
    Strings fetched;
  };
  // /aff's chain is followed through its http redirect to the store page, which is fetched too and
  // then launched. /aff-scheme ends at an itms URL, which is launched without being fetched. The
  // store's own page is launched with no request at all.
  const Case cases[] = {
      {peer_.url("/aff"), storePage, {"GET /aff", "GET /app/id1"}},
      {peer_.url("/aff-scheme"), "itms://itunes.apple.com/app/id2", {"GET /aff-scheme"}},
      {storePage, storePage, {}},  // the store's own host: launched without a look
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::size_t before = platform::Application::sharedApplication().openedURLs().size();
    const std::size_t requestsBefore = peer_.server.requestCount();
    auto made = opener(R"({"a":"itunes","u":")" + c.url + R"("})");
    made->open();
    made.reset();
    ASSERT_TRUE(testsupport::waitFor([&] { return !openedSince(before).empty(); }));
    EXPECT_EQ(openedSince(before), Strings{c.launched});
    const Strings all = paths();
    // Only the requests made since this case began are compared.
    EXPECT_EQ(Strings(all.begin() + static_cast<std::ptrdiff_t>(requestsBefore), all.end()), c.fetched);
  }
}

TEST_F(AdLoomOpenerTest, CallsAskFirstExceptOnTheFirstSystemWithCalls) {
  {
    // "p":"0" skips the question, so the call opens at once with no alert.
    auto made = opener(R"({"a":"call","u":"tel:555","p":"0"})");
    made->open();
    EXPECT_EQ(openedSince(openedBefore_), Strings{"tel:555"}) << "\"p\" says: no question";
    EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
  }
  struct Case {
    const char* version;
    bool asks;
  };
  // Without "p", system versions 4.1 and 3.1 ask first, with an alert titled by the number after
  // "tel:". Version 3.0 dials at once.
  for (const Case c : {Case{"4.1", true}, Case{"3.1", true}, Case{"3.0", false}}) {
    SCOPED_TRACE(c.version);
    platform::ScopedSetting version("system_version", Value(c.version));
    const std::size_t before = platform::Application::sharedApplication().openedURLs().size();
    opener(R"({"a":"call","u":"tel:555"})")->open();
    const auto alerts = platform::AlertView::shownAlerts();
    if (c.asks) {
      ASSERT_EQ(alerts.size(), 1u);
      EXPECT_EQ(alerts[0]->title(), "Call 555?");
      EXPECT_TRUE(openedSince(before).empty());
    } else {
      EXPECT_TRUE(alerts.empty());
      EXPECT_EQ(openedSince(before), Strings{"tel:555"});
    }
    // Dismisses the alert so the next case starts with none shown.
    cancelShownAlerts();
  }
}

}  // namespace
}  // namespace ads::adloom
