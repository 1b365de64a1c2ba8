/*
 * Tests AdLoomURLDownload against the loopback peer that AdLoomPeer points the client at, inside a
 * test home that pins the device, the locale and the Info.plist. The fixture's start() makes each
 * download, keeps it in a list and gives it callbacks that copy what it ended with into an Outcome
 * and then destroy it. run() waits on the main loop until that happens. TearDown first drops the
 * downloads still alive, then stops the server, then waits for background threads and their posted
 * results, so no late result reaches a torn-down fixture. The static tests build a fresh home for
 * each case, so the process-wide user agent is built again.
 */
#include "ads/adloom/adloom_url_download.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/adloom/adloom_test_home.h"
#include "ads/adloom/adloom_test_peer.h"
#include "platform/base/settings.h"
#include "platform/base/user_defaults.h"
#include "platform/net/url_connection.h"
#include "support/host_names.h"
#include "support/refusing_port.h"
#include "support/run_loop_wait.h"

namespace ads::adloom {
namespace {

using platform::Value;

using testsupport::HttpTestReply;

// Picks setInBackground for a download: Background runs a synchronous request on its own thread,
// Foreground a connection on the main run loop.
enum class Mode { Foreground, Background };
const char* modeName(Mode mode) {
  return mode == Mode::Foreground ? "foreground" : "background";
}

// What one download ended with. The owner drops the download inside its callback, as the
// client's owners do, so a download that touched itself afterwards would fail under ASan.
struct Outcome {
  // Set by either callback; the tests wait on this alone.
  bool ended = false;
  bool succeeded = false;
  std::string data;
  // Stays empty after a success, because each load resets the download's error before it starts.
  std::optional<long> code;
  std::string errorDomain;
  // The text of redirectFreeURL(), so it can be compared with the URL a case started from.
  std::optional<std::string> redirectFreeURL;
  std::string targetURL;
};

class AdLoomURLDownloadTest : public ::testing::Test {
 protected:
  // Starts a download owned by this test; `outcome` is filled when it ends.
  AdLoomURLDownload& start(Mode mode, const std::string& url, Outcome& outcome,
                           std::optional<std::string> body = std::nullopt,
                           std::optional<std::string> contentType = std::nullopt) {
    // Each new element keeps its place in the list, so the reference captured below stays valid
    // while other downloads are added.
    auto& slot = downloads_.emplace_back(std::make_unique<AdLoomURLDownload>());
    AdLoomURLDownload& download = *slot;
    download.setInBackground(mode == Mode::Background);
    download.setIdentifier("test");
    // Copied into both callbacks. It reads everything it needs from `d` before slot.reset(),
    // because that reset destroys `d` while its own callback is still running.
    auto end = [&outcome, &slot](AdLoomURLDownload& d, bool succeeded) {
      outcome.ended = true;
      outcome.succeeded = succeeded;
      outcome.data = d.data();
      if (d.error()) {
        outcome.code = d.error()->code;
        outcome.errorDomain = d.error()->domain;
      }
      if (d.redirectFreeURL()) outcome.redirectFreeURL = d.redirectFreeURL()->string();
      outcome.targetURL = d.targetURL();
      // Destroys the download inside its callback. This works because succeed() and failWith()
      // call a copy of the callback and touch nothing of their own afterwards.
      slot.reset();
    };
    download.setSuccessSelector([end](AdLoomURLDownload& d) { end(d, true); });
    download.setFailureSelector([end](AdLoomURLDownload& d) { end(d, false); });
    // A bad URL ends inside this call, so the slot is already reset and the returned reference
    // must not be used for such URLs.
    download.loadContentsOfURLAtString(url, std::move(body), std::move(contentType));
    return download;
  }

  Outcome run(Mode mode, const std::string& url) {
    Outcome outcome;
    start(mode, url, outcome);
    // waitFor runs the main loop, where both modes deliver their callbacks.
    EXPECT_TRUE(testsupport::waitFor([&] { return outcome.ended; })) << url;
    return outcome;
  }

  // The order matters: clearing the downloads expires their weak handles before the server stops
  // and the background threads are joined.
  void TearDown() override {
    downloads_.clear();
    peer_.server.stop();
    settleBackgroundDownloads();
  }

  AdLoomTestHome home_;
  AdLoomPeer peer_;
  // A list: each download's callback holds a reference to its own slot.
  std::list<std::unique_ptr<AdLoomURLDownload>> downloads_;
};

TEST_F(AdLoomURLDownloadTest, OutcomesInBothModes) {
  testsupport::RefusingPort refusing;
  // Sets a 1000-byte cap, so /exact (1000 bytes) shows that the limit is inclusive and /huge (5000
  // bytes) that it fails.
  platform::ScopedSetting cap(kMaxDownloadBytesSetting, platform::Value(1000));
  peer_.server.route("GET", "/ok", reply(200, "hello"));
  peer_.server.route("GET", "/missing", reply(404, "not here"));
  peer_.server.route("GET", "/broken", reply(500, "oops"));
  peer_.server.route("GET", "/huge", reply(200, std::string(5000, 'x')));
  peer_.server.route("GET", "/exact", reply(200, std::string(1000, 'x')));
  HttpTestReply closing;
  closing.ending = HttpTestReply::Ending::CloseBeforeReply;
  peer_.server.route("GET", "/closed", closing);

  struct Case {
    std::string path;  // on the peer, or a whole URL
    Mode mode;
    bool succeeds;
    std::optional<long> code;
    std::string data;
  };
  const long tooLong = platform::kURLErrorDataLengthExceedsMaximum;
  // Foreground turns status 400 and above into kCodeServerError (-3) and drops the body.
  // Background succeeds with the body. On connection failures, foreground reports
  // kCodeConnectionFailed (-4) and background reports the platform's own code.
  const Case cases[] = {
      {"/ok", Mode::Foreground, true, {}, "hello"},
      {"/ok", Mode::Background, true, {}, "hello"},
      {"/missing", Mode::Foreground, false, -3, ""},
      {"/missing", Mode::Background, true, {}, "not here"},
      {"/broken", Mode::Foreground, false, -3, ""},
      {"/broken", Mode::Background, true, {}, "oops"},
      {"/huge", Mode::Foreground, false, -4, ""},
      {"/huge", Mode::Background, false, tooLong, ""},
      {"/exact", Mode::Foreground, true, {}, std::string(1000, 'x')},
      {"/exact", Mode::Background, true, {}, std::string(1000, 'x')},
      {refusing.url("/x"), Mode::Foreground, false, -4, ""},
      {refusing.url("/x"), Mode::Background, false, platform::kURLErrorCannotConnectToHost, ""},
      {"/closed", Mode::Foreground, false, -4, ""},
      {"/closed", Mode::Background, false, platform::kURLErrorNetworkConnectionLost, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + modeName(c.mode));
    // A path is served by the peer; the refusing port's cases already hold a whole URL.
    const std::string url = c.path.starts_with("/") ? peer_.url(c.path) : c.path;
    Outcome outcome = run(c.mode, url);
    EXPECT_EQ(outcome.succeeded, c.succeeds);
    EXPECT_EQ(outcome.code, c.code);
    if (c.code) {
      EXPECT_EQ(outcome.errorDomain, kAdLoomURLDownloadErrorDomain);
    }
    EXPECT_EQ(outcome.data, c.data);
    // None of these routes redirects, so in both modes redirectFreeURL is the URL the load was
    // given.
    EXPECT_EQ(outcome.redirectFreeURL, url);
  }
}

// The blank case trims to empty. The scheme cases and the relative path are not http URLs, so each
// ends in failWith(kCodeBadURL) before any request is built.
TEST_F(AdLoomURLDownloadTest, UnusableURLsFailAtOnceWithoutAConnection) {
  const std::string cases[] = {"", " \n", "file:///etc/passwd", "itms://itunes.apple.com/app",
                               "/static/iphone/img/close.png", "javascript:alert(1)"};
  for (Mode mode : {Mode::Foreground, Mode::Background}) {
    for (const std::string& url : cases) {
      SCOPED_TRACE("'" + url + "' " + modeName(mode));
      Outcome outcome;
      start(mode, url, outcome);
      // Reported inside the load call, and the owner dropped the download there.
      ASSERT_TRUE(outcome.ended);
      EXPECT_FALSE(outcome.succeeded);
      EXPECT_EQ(outcome.code, AdLoomURLDownload::kCodeBadURL);
    }
  }
  // Joins any thread and drains posted work first, so a request count of zero also covers
  // background mode.
  settleBackgroundDownloads();
  EXPECT_EQ(peer_.server.requestCount(), 0u);
}

// The peer reached by its address and by its name, waited for (foreground) or not
// (background); a name that resolves nowhere fails.
TEST_F(AdLoomURLDownloadTest, ReachesThePeerByNameAndByNumberInBothModes) {
  peer_.server.route("GET", "/ok", reply(200, "hello"));
  for (Mode mode : {Mode::Foreground, Mode::Background}) {
    // Each case gives a host and whether it resolves; a host that does not resolve ends with empty
    // data.
    for (const auto& c : testsupport::hostNameCases()) {
      Outcome outcome = run(mode, testsupport::withHost(peer_.url("/ok"), c.host));
      EXPECT_EQ(outcome.succeeded, c.resolves) << modeName(mode) << " " << c.host;
      EXPECT_EQ(outcome.data, c.resolves ? "hello" : "") << modeName(mode) << " " << c.host;
    }
  }
}

TEST_F(AdLoomURLDownloadTest, TrimsTheURLBeforeUse) {
  peer_.server.route("GET", "/ok", reply(200, "hello"));
  Outcome outcome = run(Mode::Foreground, "  " + peer_.url("/ok") + "\r\n");
  EXPECT_TRUE(outcome.succeeded);
  // targetURL() keeps the trimmed text, not the string passed in.
  EXPECT_EQ(outcome.targetURL, peer_.url("/ok"));
}

// /a redirects by a relative Location to /b, which redirects by an absolute one to /c. In the
// foreground, willSendRequest records each hop.
TEST_F(AdLoomURLDownloadTest, RedirectFreeURLIsWhereTheChainLed) {
  peer_.server.route("GET", "/a", redirectTo("/b"));
  peer_.server.route("GET", "/b", redirectTo(peer_.url("/c")));
  peer_.server.route("GET", "/c", reply(200, "end"));
  peer_.server.route("GET", "/affiliate", redirectTo("/hop"));
  peer_.server.route("GET", "/hop", redirectTo("itms://itunes.apple.com/app/id42?mt=8"));

  Outcome chain = run(Mode::Foreground, peer_.url("/a"));
  EXPECT_TRUE(chain.succeeded);
  EXPECT_EQ(chain.data, "end");
  EXPECT_EQ(chain.redirectFreeURL, peer_.url("/c"));

  // The store's scheme is not loaded, but the owner learns that the chain led there.
  Outcome store = run(Mode::Foreground, peer_.url("/affiliate"));
  // willSendRequest records the itms target before the connection refuses it. The refusal then
  // comes back through didFailWithError as kCodeConnectionFailed.
  EXPECT_FALSE(store.succeeded);
  EXPECT_EQ(store.code, AdLoomURLDownload::kCodeConnectionFailed);
  EXPECT_EQ(store.redirectFreeURL, "itms://itunes.apple.com/app/id42?mt=8");

  // A background download follows the chain too, but keeps the URL it was given.
  Outcome background = run(Mode::Background, peer_.url("/a"));
  // In background mode willSendRequest is never called, so redirectFreeURL keeps the value that
  // loadContentsOfURLAtString parsed.
  EXPECT_TRUE(background.succeeded);
  EXPECT_EQ(background.data, "end");
  EXPECT_EQ(background.redirectFreeURL, peer_.url("/a"));
}

// In each mode three loads run at once, giving six requests in all. The server's order is not
// relied on: the checks go by path.
TEST_F(AdLoomURLDownloadTest, SendsItsHeadersWithEveryMethod) {
  peer_.server.route("GET", "/get", reply(200, "g"));
  peer_.server.route("POST", "/json", reply(200, "j"));
  peer_.server.route("POST", "/form", reply(200, "f"));
  for (Mode mode : {Mode::Foreground, Mode::Background}) {
    SCOPED_TRACE(modeName(mode));
    Outcome get, json, form;
    start(mode, peer_.url("/get"), get);
    start(mode, peer_.url("/json"), json, std::string(R"({"a":1})"), std::string("application/json"));
    // A body with no content type gets the default "application/x-www-form-urlencoded".
    start(mode, peer_.url("/form"), form, std::string("a=1&b=%20"), std::nullopt);
    ASSERT_TRUE(testsupport::waitFor([&] { return get.ended && json.ended && form.ended; }));
    EXPECT_EQ(get.data + json.data + form.data, "gjf");
  }
  const auto requests = peer_.server.requests();
  ASSERT_EQ(requests.size(), 6u);
  for (const auto& request : requests) {
    if (request.path == "/get") {
      expectAdLoomHeaders(request);
      EXPECT_EQ(request.body, "");
    } else if (request.path == "/json") {
      expectAdLoomHeaders(request, "application/json");
      EXPECT_EQ(request.body, R"({"a":1})");
    } else {
      expectAdLoomHeaders(request, "application/x-www-form-urlencoded");
      EXPECT_EQ(request.body, "a=1&b=%20");
    }
  }
}

// A server that trickles, never answers or sends far more than an ad: each download ends
// once, within its 15 s as a whole, with the error of its mode.
TEST_F(AdLoomURLDownloadTest, SlowSilentAndHugeServersEndEveryDownloadInTime) {
  using Framing = HttpTestReply::Framing;
  // Sets a 64 KiB cap. The 60000-byte trickled body fits under it, so only time can end those
  // loads; the 64 MiB replies (64 << 20 bytes) can only end on the cap.
  platform::ScopedSetting cap(kMaxDownloadBytesSetting, platform::Value(64 * 1024));
  const std::string slowBody(60000, 'x');  // within the cap: only its pace is hostile
  const auto interval = std::chrono::milliseconds(20);
  struct Case {
    const char* name;
    HttpTestReply reply;
    Mode mode;
    long code;
  };
  const long timedOut = platform::kURLErrorTimedOut;
  const long tooLong = platform::kURLErrorDataLengthExceedsMaximum;
  // Every foreground case ends as kCodeConnectionFailed. Background cases keep the platform code:
  // timedOut for slow or silent servers, tooLong for huge ones.
  const Case cases[] = {
      {"trickle chunked", HttpTestReply::trickle(slowBody, Framing::Chunked, interval),
       Mode::Foreground, AdLoomURLDownload::kCodeConnectionFailed},
      {"trickle chunked", HttpTestReply::trickle(slowBody, Framing::Chunked, interval),
       Mode::Background, timedOut},
      {"trickle with length", HttpTestReply::trickle(slowBody, Framing::ContentLength, interval),
       Mode::Foreground, AdLoomURLDownload::kCodeConnectionFailed},
      {"trickle with length", HttpTestReply::trickle(slowBody, Framing::ContentLength, interval),
       Mode::Background, timedOut},
      {"silent", HttpTestReply::silent(), Mode::Foreground, AdLoomURLDownload::kCodeConnectionFailed},
      {"silent", HttpTestReply::silent(), Mode::Background, timedOut},
      {"huge with length", HttpTestReply::huge(std::size_t{64} << 20, Framing::ContentLength),
       Mode::Foreground, AdLoomURLDownload::kCodeConnectionFailed},
      {"huge with length", HttpTestReply::huge(std::size_t{64} << 20, Framing::ContentLength),
       Mode::Background, tooLong},
      {"huge chunked", HttpTestReply::huge(std::size_t{64} << 20, Framing::Chunked),
       Mode::Foreground, AdLoomURLDownload::kCodeConnectionFailed},
      {"huge until close", HttpTestReply::huge(std::size_t{64} << 20, Framing::Close),
       Mode::Background, tooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + modeName(c.mode));
    // The test moves time by advancing this clock, so a 15 s deadline is checked without waiting
    // 15 s.
    platform::VirtualClock clock;
    const std::size_t before = peer_.server.requestCount();
    // RouteUse::Once means each case's reply answers only the request that case makes.
    peer_.server.route("GET", "/ad_source.php", c.reply, testsupport::RouteUse::Once);
    Outcome outcome;
    start(c.mode, peer_.url("/ad_source.php"), outcome);
    // The load has started (its time counts from there) once the server has its request.
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return outcome.ended || peer_.server.requestCount() > before; }));
    const auto ended = [&] { return outcome.ended; };
    // 14 s of trickling is still inside the deadline, so a foreground load must not have ended.
    // Two more seconds take the total to 16 s, past the 15 s bound of the whole exchange.
    if (c.reply.trickleInterval.count() > 0) {
      (void)testsupport::advanceWhileTrickling(clock, peer_.server, std::chrono::seconds(14), ended);
      if (c.mode == Mode::Foreground) {
        ASSERT_TRUE(testsupport::runPostedWork());
        EXPECT_FALSE(outcome.ended) << "ended before its 15 s";
      }
      (void)testsupport::advanceWhileTrickling(clock, peer_.server, std::chrono::seconds(2), ended);
    } else if (c.reply.holdBeforeHead) {
      clock.advance(std::chrono::seconds(16));
    }
    ASSERT_TRUE(testsupport::waitFor(ended));
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.errorDomain, kAdLoomURLDownloadErrorDomain);
    // failWith clears data_, so nothing of a partial body stays readable.
    EXPECT_TRUE(outcome.data.empty());
  }
}

TEST_F(AdLoomURLDownloadTest, CancelledOrDestroyedDownloadsNeverCallBack) {
  for (Mode mode : {Mode::Foreground, Mode::Background}) {
    for (bool destroy : {false, true}) {
      SCOPED_TRACE(std::string(modeName(mode)) + (destroy ? " destroyed" : " cancelled"));
      // The gate holds the reply before its head, so the download is surely in flight when it is
      // cancelled or destroyed.
      auto gate = std::make_shared<testsupport::Gate>();
      HttpTestReply held = reply(200, "late");
      held.holdBeforeHead = gate;
      peer_.server.route("GET", "/held", held, testsupport::RouteUse::Once);

      Outcome outcome;
      AdLoomURLDownload& download = start(mode, peer_.url("/held"), outcome);
      ASSERT_TRUE(testsupport::waitFor([&] { return gate->hasWaiter(); }));
      if (destroy) {
        // Destruction expires the weak handles, so a background result posted later is dropped by
        // the main loop.
        downloads_.clear();
      } else {
        // cancel() drops the connection, expires the handles and forgets both callbacks.
        download.cancel();
      }
      // Lets the server answer only after the download has let go.
      gate->open();
      // Joins the background thread and runs what it posted, which must be nothing that reaches
      // the outcome.
      settleBackgroundDownloads();
      if (mode == Mode::Foreground) {
        // Give a connection that was wrongly kept every chance to report.
        bool ran = false;
        auto timer = platform::Timer::scheduled(std::chrono::milliseconds(50),
                                                platform::Timer::Repeats::No, [&] { ran = true; });
        ASSERT_TRUE(testsupport::waitFor([&] { return ran; }));
      }
      EXPECT_FALSE(outcome.ended);
      // Drops the cancelled download before the next case reuses the /held route.
      downloads_.clear();
    }
  }
}

// The process ends while a background download (an ad, its image or an icon) waits for
// its reply: the exit ends it at once, calling nothing back, instead of waiting out the
// request's time-out. Runs in a fresh process; its alarm, half the time-out, fails an exit
// that waits for it.
TEST_F(AdLoomURLDownloadTest, ExitEndsABackgroundDownloadWithoutAReport) {
  // The child process starts the binary again instead of forking, since server threads are already
  // running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 0 means std::exit returned without a callback and before the alarm. Codes 3 and 4
  // mean a report was made, and 5 means the request never arrived. The alarm is 7 s: 15 / 2 = 7.5,
  // which truncates to 7. If it fires, the signal ends the child, and ExitedWithCode(0) fails.
  EXPECT_EXIT(
      {
        auto gate = std::make_shared<testsupport::Gate>();
        HttpTestReply held = reply(200, "late");
        held.holdBeforeHead = gate;
        peer_.server.route("GET", "/held", held, testsupport::RouteUse::Once);
        AdLoomURLDownload download;
        download.setInBackground(true);
        // A report at exit ends the process with a code of its own.
        download.setSuccessSelector([](AdLoomURLDownload&) { std::_Exit(3); });
        download.setFailureSelector([](AdLoomURLDownload&) { std::_Exit(4); });
        download.loadContentsOfURLAtString(peer_.url("/held"));
        if (!testsupport::waitFor([&] { return gate->hasWaiter(); })) std::_Exit(5);
        ::alarm(unsigned(AdLoomURLDownload::kTimeoutInterval / 2));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(AdLoomURLDownloadTest, DescriptionMasksTheHashedIdentifier) {
  peer_.server.route("GET", "/ad_source.php", reply(200, "{}"));
  Outcome outcome;
  // The "isu" pair follows "&", so maskedISU replaces everything up to the next "&":
  // "…&isu=1822…&l=en" becomes "…&isu=(hidden)&l=en".
  AdLoomURLDownload& download =
      start(Mode::Foreground, peer_.url("/ad_source.php?s=pub&isu=" + std::string(kTestHashedISU) + "&l=en"),
            outcome);
  const std::string text = download.description();
  EXPECT_TRUE(text.starts_with("<AdLoomURLDownload 0x")) << text;
  EXPECT_NE(text.find(" identifier:test url:" + peer_.url("/ad_source.php?s=pub&isu=(hidden)&l=en") + ">"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find(kTestHashedISU), std::string::npos) << text;
  // Waits so the download is not still in flight when TearDown runs.
  ASSERT_TRUE(testsupport::waitFor([&] { return outcome.ended; }));
}

// Each case builds a new home, which resets the cached user agent. The device settings and the
// locale are applied before the first userAgent() call, so the text is built from them.
TEST(AdLoomURLDownloadStaticTest, UserAgentDescribesTheDevice) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> device;  // settings over the pinned iPhone
    std::optional<const char*> infoPlist;                    // else the test home's
    platform::Value locale;
    std::string expected;
  };
  const std::string tail = " AppleWebKit/525.18.1 (KHTML, like Gecko) (AdLoom-iSDK-20100614; iphoneos4.1)";
  // "iPad" stays "iPad" only when the idiom is pad; any other idiom gives "iPad compatibility".
  // "3.1.3" becomes "3_1_3". A non-text locale gives an empty locale slot ("; )"). A DTSDKName
  // that is missing or not text drops the "; iphoneos4.1" suffix.
  const Case cases[] = {
      {"iPhone", {}, {}, Value("en_US"), std::string(kTestUserAgent)},
      {"iPad on a pad", {{"device_model", "iPad"}, {"user_interface_idiom", "pad"}}, {}, Value("en_US"),
       "Mozilla/5.0 (iPad; U; CPU iPhone OS 4_1 like Mac OS X; HW x86_64; en_us)" + tail},
      {"iPad as a phone", {{"device_model", "iPad"}}, {}, Value("en_US"),
       "Mozilla/5.0 (iPad compatibility; U; CPU iPhone OS 4_1 like Mac OS X; HW x86_64; en_us)" + tail},
      {"iPad without idiom", {{"device_model", "iPad"}, {"user_interface_idiom", "none"}}, {}, Value("en_US"),
       "Mozilla/5.0 (iPad compatibility; U; CPU iPhone OS 4_1 like Mac OS X; HW x86_64; en_us)" + tail},
      {"older system", {{"system_version", "3.1.3"}, {"hardware_machine", "iPhone2,1"}}, {}, Value("en_US"),
       "Mozilla/5.0 (iPhone; U; CPU iPhone OS 3_1_3 like Mac OS X; HW iPhone2,1; en_us)" + tail},
      {"German locale", {}, {}, Value("de_DE"),
       "Mozilla/5.0 (iPhone; U; CPU iPhone OS 4_1 like Mac OS X; HW x86_64; de_de)" + tail},
      {"no locale", {}, {}, Value(7),
       "Mozilla/5.0 (iPhone; U; CPU iPhone OS 4_1 like Mac OS X; HW x86_64; )" + tail},
      {"no SDK name", {}, "<key>CFBundleName</key><string>x</string>", Value("en_US"),
       "Mozilla/5.0 (iPhone; U; CPU iPhone OS 4_1 like Mac OS X; HW x86_64; en_us) "
       "AppleWebKit/525.18.1 (KHTML, like Gecko) (AdLoom-iSDK-20100614)"},
      {"SDK name no text", {}, "<key>DTSDKName</key><integer>4</integer>", Value("en_US"),
       "Mozilla/5.0 (iPhone; U; CPU iPhone OS 4_1 like Mac OS X; HW x86_64; en_us) "
       "AppleWebKit/525.18.1 (KHTML, like Gecko) (AdLoom-iSDK-20100614)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The given entries replace the whole Info.plist dictionary, not just add to the default one.
    AdLoomTestHome home(c.infoPlist ? std::string_view(*c.infoPlist) : kTestInfoPlistEntries);
    std::list<platform::ScopedSetting> device;
    for (auto [key, value] : c.device) device.emplace_back(key, Value(value));
    platform::UserDefaults::standard().setObject("AppleLocale", c.locale);
    EXPECT_EQ(AdLoomURLDownload::userAgent(), c.expected);
  }
}

TEST(AdLoomURLDownloadStaticTest, UserAgentIsBuiltOncePerProcess) {
  AdLoomTestHome home;
  const std::string first = AdLoomURLDownload::userAgent();
  // The cached text ignores this change until resetUserAgentForTesting() clears the cache.
  platform::ScopedSetting model("device_model", platform::Value("iPod touch"));
  EXPECT_EQ(AdLoomURLDownload::userAgent(), first);
  AdLoomURLDownload::resetUserAgentForTesting();
  EXPECT_NE(AdLoomURLDownload::userAgent().find("(iPod touch; U;"), std::string::npos);
}

TEST(AdLoomURLDownloadStaticTest, HashedISUIsTheUpperCaseMD5OfTheDeviceIdentifier) {
  AdLoomTestHome home;
  // The device identifier file written by the test home is hashed; the result matches the pinned
  // upper-case hex.
  EXPECT_EQ(AdLoomURLDownload::hashedISU(), kTestHashedISU);
}

TEST(AdLoomURLDownloadStaticTest, EncodesEverythingButUnreservedCharacters) {
  EXPECT_EQ(AdLoomURLDownload::encodeURL("azAZ09-._~"), "azAZ09-._~");
  EXPECT_EQ(AdLoomURLDownload::encodeURL("!*'();:@&=+$,/?%#[]"),
            "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D");
  // Each UTF-8 byte is escaped on its own: "é" is C3 A9, giving "%C3%A9". Space becomes "%20", not
  // "+".
  EXPECT_EQ(AdLoomURLDownload::encodeURL("a b\xC3\xA9\n"), "a%20b%C3%A9%0A");
  // The expected text lists event, pub_data, s, not the order written here, so the query follows
  // the dictionary's own iteration order. Value(4) is written as "4".
  EXPECT_EQ(AdLoomURLDownload::queryStringFromDictionary(
                {{"s", platform::Value("pub 1")},
                 {"pub_data[name]", platform::Value("Ads & more")},
                 {"event", platform::Value(4)}}),
            "event=4&pub_data%5Bname%5D=Ads%20%26%20more&s=pub%201");
  // An empty dictionary gives an empty string, with no stray "&".
  EXPECT_EQ(AdLoomURLDownload::queryStringFromDictionary({}), "");
}

TEST(AdLoomURLDownloadStaticTest, ReadsQueryStrings) {
  struct Case {
    std::optional<std::string_view> query;
    platform::Dictionary expected;
  };
  using platform::Value;
  // "c" has no "=" and "a=b=c" has two, so both are skipped. "d=" keeps an empty value and "=v" an
  // empty key. Keys are lower-cased after unescaping, and any pair whose key or value fails to
  // unescape is dropped. An empty query yields one empty piece, which is skipped.
  const Case cases[] = {
      {"A=1;b=2&c", {{"a", Value("1")}, {"b", Value("2")}}},
      {"url=a+b&x=%2B", {{"url", Value("a+b")}, {"x", Value("+")}}},
      {"K%C3%89Y=caf%C3%A9%20noir", {{"k\xC3\xA9y", Value("caf\xC3\xA9 noir")}}},
      {"bad=%ZZ&ok=1&k%ZZ=2", {{"ok", Value("1")}}},
      {"bad=%FF&ok=1", {{"ok", Value("1")}}},
      {"a=b=c&d=", {{"d", Value("")}}},
      {"=v", {{"", Value("v")}}},
      {"", {}},
      {std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query.value_or("(none)")));
    EXPECT_EQ(AdLoomURLDownload::dictionaryFromQueryString(c.query), c.expected);
  }
}

}  // namespace
}  // namespace ads::adloom
