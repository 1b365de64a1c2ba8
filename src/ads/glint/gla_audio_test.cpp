// Audio ads in the real web engine: a fixture page asks for sounds through "callback"
// URLs and records what its functions receive; the sounds are WAV files served by the
// loopback Glint network; playback runs on the virtual clock.
#include "ads/glint/gla_audio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ads/glint/gla_ad_view.h"
#include "ads/glint/gla_ad_view_controller.h"
#include "ads/glint/gla_cached_file.h"
#include "ads/glint/gla_callbacks.h"
#include "ads/glint/gla_test_home.h"
#include "ads/glint/gla_timing.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/base/string_utils.h"
#include "platform/device/wav_format.h"
#include "support/glint_network.h"
#include "support/hostile_server.h"
#include "support/run_loop_wait.h"

namespace ads::glint {
namespace {

using platform::Dictionary;
using testsupport::GlintNetwork;
using testsupport::HttpTestReply;
using testsupport::waitFor;

// Lets SetUp wait for the fixture page by counting successful ad loads. It offers no view
// controller for modal presentation.
class AudioDelegate : public GLAAdViewControllerDelegate {
 public:
  void loadSucceeded(GLAAdViewController&, const Dictionary&) override { ++loads; }
  platform::ViewController* viewControllerForModalPresentation(GLAAdViewController&) override {
    return nullptr;
  }
  int loads = 0;
};

// Three seconds of silence: 8000 Hz, mono, 16 bits.
std::string threeSecondWav() {
  platform::WavFormat format;
  // 3 s × 8000 samples/s × 2 bytes = 48000 bytes of zeros after the header. The page is later told
  // a duration of 3000 ms.
  format.dataBytes = 3 * 8000 * 2;
  return platform::wavHeader(format) + std::string(format.dataBytes, '\0');
}

class GlintAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Shared state from an earlier test is reset before this test's controller exists.
    GLACachedFile::resetUserAgentForTesting();
    GLATimingManager::releaseSharedManager();
    HttpTestReply wav;
    wav.headers = {{"Content-Type", "audio/x-wav"}};
    wav.body = threeSecondWav();
    // The path ends in .mp3, but the body is a WAV, which is what the player reads.
    network_.adServer().route("GET", "/media/song.mp3", wav);
    // A 404 still carries a body. The load fetches it and fails only when the player cannot read
    // "not here", hence "audioPlayer failed" below.
    HttpTestReply missing;
    missing.status = 404;
    missing.reason = "Not Found";
    missing.body = "not here";
    network_.adServer().route("GET", "/media/missing.mp3", missing);
    // The same WAV, but the server stops after 100 bytes and closes, which the connection reports
    // as a failure.
    HttpTestReply cut = wav;
    cut.sendBodyBytes = 100;
    cut.ending = HttpTestReply::Ending::Close;
    network_.adServer().route("GET", "/media/cut.mp3", cut);
    // Each page function appends what it receives to window.got. played and tick prefix their
    // entries, so the three kinds can be told apart in got().
    network_.addDocument("audio",
                         "<script>window.got = [];"
                         "function done(o) { got.push(JSON.stringify(o)); }"
                         "function played(o) { got.push('played ' + JSON.stringify(o)); }"
                         "function tick(o) { got.push('tick ' + JSON.stringify(o)); }</script>");
    controller_ = std::make_unique<GLAAdViewController>(&delegate_);
    controller_->loadGlintAd({{"k", "audio"}});
    ASSERT_TRUE(waitFor([&] { return delegate_.loads == 1; }));
  }
  void TearDown() override {
    // The controller goes first, then the shared timing manager is released again, so the next
    // test starts without either.
    controller_.reset();
    GLATimingManager::releaseSharedManager();
  }

  std::string songURL(const std::string& name = "song.mp3") {
    return network_.adServer().url("/media/" + name);
  }
  // What the page's functions received so far, as one JSON text.
  std::string got() {
    return controller_->adView().webView().stringByEvaluatingJavaScriptFromString(
        "JSON.stringify(window.got)");
  }
  bool waitForGot(const std::string& text) {
    // False when the wait gives up before the text appears.
    return waitFor([&] { return got().find(text) != std::string::npos; });
  }
  bool call(std::string_view method, const Dictionary& params) {
    // Calls the callbacks directly, without a callback URL. The bool is callMethod's own answer.
    return controller_->callbacks().callMethod(method, params);
  }
  // Loads `name` as "a1" and waits for the page's report.
  void load(const std::string& name = "song.mp3") {
    ASSERT_TRUE(call("loadAudio", {{"id", "a1"}, {"url", songURL(name)}, {"onComplete", "done"}}));
    // Any first report, success or failure, ends the wait.
    ASSERT_TRUE(waitFor([&] { return got() != "[]"; }));
  }

  // Members die in reverse order, so controller_ goes before delegate_, network_ and home_.
  GlintTestHome home_;
  GlintNetwork network_;
  AudioDelegate delegate_;
  std::unique_ptr<GLAAdViewController> controller_;
};

TEST_F(GlintAudioTest, PageLoadsASoundThroughACallbackURL) {
  // The sound's URL is percent-escaped with the OAuth unreserved set, so its own ":" and "/" stay
  // inside the url parameter of the callback URL.
  const std::string url =
      "callback://x/loadAudio;id=a1;url=" +
      platform::addingPercentEscapes(songURL(), platform::kOAuthUnreservedCharacters) +
      ";onComplete=done";
  (void)controller_->adView().webView().stringByEvaluatingJavaScriptFromString("location.href = '" +
                                                                               url + "'");
  ASSERT_TRUE(waitForGot(R"({\"duration\":3000,\"id\":\"a1\"})")) << got();
  GLAAudio* audio = controller_->callbacks().audioForId("a1");
  ASSERT_TRUE(audio);
  EXPECT_TRUE(std::filesystem::exists(audio->filePath()));
  EXPECT_EQ(audio->filePath().parent_path(), platform::AppHome::tmp());
  EXPECT_EQ(audio->filePath().extension(), ".mp3");
}

TEST_F(GlintAudioTest, LoadFailuresReachThePageWithTheirReason) {
  struct Case {
    std::string url;
    std::string failure;
  };
  // Unplayable bodies fail in the player, a cut body fails on the connection, and schemes other
  // than http and https fail before any connection.
  const Case cases[] = {
      {songURL("missing.mp3"), "audioPlayer failed"},
      {songURL("cut.mp3"), "Connection failed! Error - "},
      {"file:///etc/passwd", "couldn't make the connection"},
      {"javascript:alert(1)", "couldn't make the connection"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // A fresh id per case, because got() accumulates, and a case's report can only be found by its
    // id.
    const std::string id = "f" + std::to_string(n++);
    ASSERT_TRUE(call("loadAudio", {{"id", id}, {"url", c.url}, {"onComplete", "done"}}));
    ASSERT_TRUE(waitForGot("\"id\\\":\\\"" + id + "\\\"")) << got();
    // Only the prefix is compared: after "Connection failed! Error - " comes the connection's own
    // error text.
    EXPECT_NE(got().find("{\\\"failure\\\":\\\"" + c.failure), std::string::npos) << got();
  }
}

TEST_F(GlintAudioTest, PlayReportsFailuresAndTheEnd) {
  // Made before the load, so playback and the progress timer move only with clock.advance.
  platform::VirtualClock clock;
  load();
  ASSERT_EQ(got(), R"(["{\"duration\":3000,\"id\":\"a1\"}"])");

  // Unknown ids: reported only to a page that asks.
  EXPECT_TRUE(call("playAudio", {{"id", "zz"}}));
  EXPECT_TRUE(call("playAudio", {{"id", "zz"}, {"onComplete", "played"}}));
  ASSERT_TRUE(waitForGot(R"(played {\"failure\":\"invalid audio ID\",\"id\":\"zz\"})")) << got();
  // Past the end.
  EXPECT_TRUE(call("playAudio", {{"id", "a1"}, {"startTime", "5000"}, {"onComplete", "played"}}));
  ASSERT_TRUE(waitForGot("play could not begin for unknown reason")) << got();

  // Playing with progress every 500 ms, on the virtual clock.
  EXPECT_TRUE(call("playAudio", {{"id", "a1"},
                                 {"onComplete", "played"},
                                 {"playProgressCallback", "tick"},
                                 {"playProgressFrequency", "500"}}));
  GLAAudio* audio = controller_->callbacks().audioForId("a1");
  ASSERT_TRUE(audio && audio->player());
  EXPECT_TRUE(audio->player()->isPlaying());
  clock.advance(std::chrono::milliseconds(500));
  ASSERT_TRUE(waitForGot(R"(tick {\"currentTime\":500,\"id\":\"a1\"})")) << got();
  clock.advance(std::chrono::milliseconds(500));
  ASSERT_TRUE(waitForGot(R"(tick {\"currentTime\":1000,\"id\":\"a1\"})")) << got();
  // 1000 + 2000 reaches the 3000 ms end, and the player's finish reaches the page as played.
  clock.advance(std::chrono::milliseconds(2000));
  ASSERT_TRUE(waitForGot(R"(played {\"id\":\"a1\"})")) << got();
  // The progress timer stopped with the play: with what fell due run, a tick's script
  // would be in the page before got() reads it.
  const std::string after = got();
  // Runs what falls due within another second. A progress tick still set would have put its entry
  // into window.got.
  testsupport::advanceAndRunDue(clock, std::chrono::milliseconds(1000));
  EXPECT_EQ(got(), after);

  // From here, plays are forced to fail, and the page must get that reason.
  controller_->setPlayAudioAlwaysFails();
  EXPECT_TRUE(call("playAudio", {{"id", "a1"}, {"onComplete", "played"}}));
  ASSERT_TRUE(waitForGot("forced play failure")) << got();
}

TEST_F(GlintAudioTest, AProgressPeriodLongerThanAnyPlayNeverTicks) {
  platform::VirtualClock clock;
  load();
  // Both periods exceed a day, so each counts as a day, and a day is far longer than a 3 s play.
  // The second is the largest long long.
  for (const char* period : {"99999999999999", "9223372036854775807"}) {
    SCOPED_TRACE(period);
    EXPECT_TRUE(call("playAudio", {{"id", "a1"},
                                   {"onComplete", "played"},
                                   {"playProgressCallback", "tick"},
                                   {"playProgressFrequency", period}}));
    GLAAudio* audio = controller_->callbacks().audioForId("a1");
    ASSERT_TRUE(audio && audio->player());
    EXPECT_TRUE(audio->player()->isPlaying());
    // The played report is the only growth expected once the clock passes the 3 s end.
    const std::size_t played = got().size();
    clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(waitFor([&] { return got().size() > played; })) << got();
  }
  EXPECT_EQ(got().find("tick"), std::string::npos) << got();
}

TEST_F(GlintAudioTest, PauseResumeVolumeAndDelete) {
  load();
  GLAAudio* audio = controller_->callbacks().audioForId("a1");
  ASSERT_TRUE(audio && audio->player());
  EXPECT_TRUE(call("playAudio", {{"id", "a1"}}));
  EXPECT_TRUE(audio->player()->isPlaying());
  EXPECT_TRUE(call("pauseAudio", {{"id", "a1"}}));
  EXPECT_FALSE(audio->player()->isPlaying());
  EXPECT_TRUE(call("resumeAudio", {{"id", "a1"}}));
  EXPECT_TRUE(audio->player()->isPlaying());
  EXPECT_TRUE(call("setVolume", {{"id", "a1"}, {"volume", "0.25"}}));
  EXPECT_FLOAT_EQ(audio->player()->volume(), 0.25f);

  const std::filesystem::path file = audio->filePath();
  ASSERT_TRUE(std::filesystem::exists(file));
  // Deleting the entry destroys the GLAAudio, which removes its temporary file.
  EXPECT_TRUE(call("deleteAudio", {{"id", "a1"}}));
  EXPECT_FALSE(std::filesystem::exists(file));
  // Captures only what the lookup below logs.
  platform::ScopedLogCapture log;
  EXPECT_EQ(controller_->callbacks().audioForId("a1"), nullptr);
  EXPECT_TRUE(log.contains("audio requested for ID a1 but not found"));
}

TEST_F(GlintAudioTest, MissingParametersAndUnsafeNamesAreLoggedOnly) {
  platform::ScopedLogCapture log;
  struct Case {
    std::string method;
    Dictionary params;
    std::string error;
  };
  const Case cases[] = {
      {"loadAudio", {{"url", "http://127.0.0.1:1/a.mp3"}}, "missing audio ID"},
      {"loadAudio", {{"id", "a2"}}, "missing url"},
      {"playAudio", {}, "missing audio ID"},
      {"setVolume", {{"id", "a2"}}, "missing volume"},
      {"deleteAudio", {}, "missing audio ID"},
  };
  for (const Case& c : cases) {
    // Each refusal returns false and is logged as "callMethod of <method> failed:" followed by its
    // reason.
    EXPECT_FALSE(call(c.method, c.params)) << c.method;
    EXPECT_TRUE(log.contains("callMethod of " + c.method + " failed:" + c.error)) << c.method;
  }
  // A name that is no function name is not run.
  EXPECT_TRUE(call("playAudio", {{"id", "zz"}, {"onComplete", "done);window.got.push('x'"}}));
  EXPECT_TRUE(log.contains("not a function name"));
  EXPECT_EQ(got(), "[]");
}

TEST_F(GlintAudioTest, ReloadingAnIdReplacesTheFirstLoad) {
  // The gate holds the first reply before its head, so that load is still open when "a1" is loaded
  // again.
  auto gate = std::make_shared<testsupport::Gate>();
  HttpTestReply held;
  held.body = threeSecondWav();
  held.holdBeforeHead = gate;
  network_.adServer().route("GET", "/media/held.mp3", held);
  ASSERT_TRUE(
      call("loadAudio", {{"id", "a1"}, {"url", songURL("held.mp3")}, {"onComplete", "done"}}));
  ASSERT_TRUE(waitFor([&] { return gate->hasWaiter(); }));
  // Replaces "a1" with a load that fails in the player. load() waits for that report before the
  // gate opens.
  load("missing.mp3");
  gate->open();
  // A fixed wait: the first load was let go, and nothing shows from outside when its
  // reply would have reached it.
  (void)waitFor([] { return false; }, std::chrono::milliseconds(300));
  // Only the second load's report: the released first load sent none.
  EXPECT_EQ(got(), R"(["{\"failure\":\"audioPlayer failed\",\"id\":\"a1\"}"])");
}

}  // namespace
}  // namespace ads::glint

namespace ads::glint {
namespace {

// A delegate for driving GLAAudio directly, without a page. outcomes() counts successes and
// failures together.
class AudioLoadRecorder : public GLAAudioDelegate {
 public:
  void loadOfAudioFailed(GLAAudio&, std::string_view reason) override {
    failures.emplace_back(reason);
  }
  void playOfAudioFailed(GLAAudio&) override {}
  void playOfAudioFinished(GLAAudio&) override {}
  void loadOfAudioFinished(GLAAudio&) override { ++loaded; }
  int outcomes() const { return loaded + static_cast<int>(failures.size()); }

  int loaded = 0;
  std::vector<std::string> failures;
};

// A sound that trickles, never comes or is far larger than any ad's: the load fails once,
// within its 60 s as a whole, holding no more than the cap.
TEST(GlintAudioLimitsTest, SlowSilentAndHugeSoundsFailTheLoadInTime) {
  using Framing = HttpTestReply::Framing;
  GlintTestHome home;
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  const auto interval = std::chrono::milliseconds(20);
  struct Case {
    const char* what;
    HttpTestReply reply;
  };
  // Trickling 100000 bytes every 20 ms, never answering, or sending 200 MiB, which is over
  // kMaxAudioBytes, announced or not.
  const Case cases[] = {
      {"trickle chunked", HttpTestReply::trickle(std::string(100000, 'a'), Framing::Chunked, interval)},
      {"trickle with length",
       HttpTestReply::trickle(std::string(100000, 'a'), Framing::ContentLength, interval)},
      {"silent", HttpTestReply::silent()},
      {"huge with length", HttpTestReply::huge(std::size_t{200} << 20, Framing::ContentLength)},
      {"huge until close", HttpTestReply::huge(std::size_t{200} << 20, Framing::Close)},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = "/sound" + std::to_string(index++) + ".mp3";
    server.route("GET", path, c.reply);
    platform::VirtualClock clock;
    AudioLoadRecorder recorder;
    const std::size_t before = server.requestCount();
    auto audio = GLAAudio::audioFromUrl(server.url(path), &recorder);
    // Waits until the request has reached the server (or the load already ended), so the clock is
    // driven only against a running fetch.
    ASSERT_TRUE(waitFor([&] { return recorder.outcomes() > 0 || server.requestCount() > before; }));
    const auto ended = [&] { return recorder.outcomes() > 0; };
    testsupport::passDeadline(
        clock, server, c.reply, std::chrono::seconds(60), ended,
        [&] {
          // Posted work is run first, so an early ending would show; the load must still be open
          // here.
          ASSERT_TRUE(testsupport::runPostedWork());
          EXPECT_FALSE(ended()) << "ended before its 60 s";
        },
        std::chrono::seconds(5));
    ASSERT_TRUE(waitFor(ended));
    EXPECT_EQ(recorder.loaded, 0);
    // Exactly one failure and no success, whatever the case. Slowness, silence and size all report
    // as a connection failure.
    ASSERT_EQ(recorder.failures.size(), 1u);
    EXPECT_TRUE(recorder.failures[0].starts_with("Connection failed! Error - ")) << recorder.failures[0];
  }
}

}  // namespace
}  // namespace ads::glint
