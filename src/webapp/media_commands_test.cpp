// Movie and Sound answering a real page: bundle movies, sounds from the web app, the
// Internet (a loopback server) and Documents, played on the virtual clock, and a
// recording that leaves a real WAV file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/base/atomic_file.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "platform/device/audio_session.h"
#include "platform/device/wav_format.h"
#include "platform/net/url.h"
#include "support/hostile_server.h"
#include "support/http_test_server.h"
#include "webapp/movie.h"
#include "webapp/sound.h"
#include "webapp/web_app_page_test.h"

namespace webapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A whole URL as one argument of a "gap" URL.
std::string argument(const std::string& text) {
  static constexpr platform::AsciiSet kPlain{
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._"};
  return platform::addingPercentEscapes(text, kPlain);
}

// `seconds` of silence as a WAV file (8 kHz, 16-bit mono).
std::string wav(double seconds) {
  platform::WavFormat format;
  // 8000 samples a second at 2 bytes each is 16000 data bytes per second, so wav(0.5) carries 8000
  // bytes of zeros.
  format.dataBytes = static_cast<std::uint32_t>(seconds * 16000);
  return platform::wavHeader(format) + std::string(format.dataBytes, '\0');
}

class MediaCommandsTest : public WebAppPageTest {
 protected:
  // beep.wav lasts one second. notes.txt sits in the same folder but is not a sound. secret.wav
  // and the movies lie outside the web folder, where a name must not reach the sound.
  void writeBundleFiles(const fs::path& bundle) override {
    testsupport::writeFile(bundle / "webapp_www/Demo/sounds/beep.wav", wav(1));
    testsupport::writeFile(bundle / "webapp_www/Demo/sounds/notes.txt", "not a sound");
    testsupport::writeFile(bundle / "media/intro.mov", "movie bytes");
    testsupport::writeFile(bundle / "top.mov", "movie bytes");
    testsupport::writeFile(bundle / "secret.wav", wav(1));
  }
  Sound& sound() { return command<Sound>("Sound"); }
  Movie& movie() { return command<Movie>("Movie"); }
  fs::path documents() const { return platform::AppHome::documents(); }
  // Turns the main loop once, so that due timers fire.
  static void turn() { (void)platform::RunLoop::main().runOnce(0s); }
};

TEST_F(MediaCommandsTest, ResourceNamesAndBack) {
  const std::string web = platform::URL::fileURL(host.wwwFolder() / "sounds/beep.wav");
  const std::string memo = platform::URL::fileURL(documents() / "memo.wav");
  struct Case {
    std::string resource;
    std::optional<std::string> url;
    bool roundTrip = true;
  } cases[] = {
      {"sounds/beep.wav", web},
      {"http://127.0.0.1:9/a.wav", "http://127.0.0.1:9/a.wav"},
      {"documents://memo.wav", memo},
      {"documents://memo.wav/ignored?x=1", memo, false},
      {"sounds/missing.wav", std::nullopt},
      {"../secret.wav", std::nullopt},
      {"sounds/../../secret.wav", std::nullopt},
      {"documents://..", std::nullopt},
      {"documents://.", std::nullopt},
      {"documents://", std::nullopt},
      {"documents://%2E%2E", std::nullopt},
      {"documents://a%2Fb.wav", std::nullopt},
      {"https://127.0.0.1/a.wav", std::nullopt},
      {"ftp://127.0.0.1/a.wav", std::nullopt},
  };
  // The cases expect a missing file, any ".." that leaves its folder, an escaped ".." or "/" in a
  // Documents name, and https or ftp all to find no URL, while plain http does.
  platform::ScopedLogCapture log;
  for (const auto& c : cases) {
    EXPECT_EQ(sound().urlForResource(c.resource), c.url) << c.resource;
    if (c.url && c.roundTrip) {
      EXPECT_EQ(sound().resourceForUrl(*c.url), c.resource) << c.resource;
    }
  }
  EXPECT_TRUE(log.contains("Found resource 'sounds/beep.wav' in the web folder."));
  EXPECT_TRUE(log.contains("Unknown resource '../secret.wav'"));
  // A file URL outside the known folders maps to an empty name, and this is logged.
  EXPECT_EQ(sound().resourceForUrl("file:///etc/passwd"), "");
  EXPECT_TRUE(log.contains("Cannot map url 'file:///etc/passwd' to a resource path."));
}

TEST_F(MediaCommandsTest, PreparedSoundPlaysItsLoopsThenCallsBack) {
  platform::VirtualClock clock;
  // prepare takes the resource, then a completion function name and an error function name.
  EXPECT_EQ(call("gap://Sound.prepare/sounds%2Fbeep.wav/page.done/page.failed"), "");
  const AudioFile* file = sound().cachedAudioFile("sounds/beep.wav");
  ASSERT_TRUE(file && file->player);
  EXPECT_TRUE(file->player->isPrepared());
  EXPECT_EQ(call("gap://Sound.play/sounds%2Fbeep.wav?numberOfLoops=3"), "");
  // numberOfLoops=3 asks for three passes, so the player repeats twice after the first.
  EXPECT_EQ(file->player->numberOfLoops(), 2) << "three passes";
  // Three passes of a one-second sound take 3 s. At 2.9 s nothing has been called, and the next
  // 100 ms reach the end, where done gets the resource name.
  clock.advance(2900ms);
  turn();
  EXPECT_EQ(takeCalls(), "");
  clock.advance(100ms);
  ASSERT_TRUE(testsupport::waitFor([&] { return !file->player->isPlaying(); }));
  EXPECT_EQ(takeCalls(), R"(done("sounds/beep.wav"))");

  EXPECT_EQ(call("gap://Sound.play/sounds%2Fbeep.wav"), "");
  // Without the option, the loop count goes back to 0; it is not kept from the earlier play.
  EXPECT_EQ(file->player->numberOfLoops(), 0) << "no option: one pass";
  clock.advance(600ms);
  EXPECT_EQ(call("gap://Sound.play/sounds%2Fbeep.wav"), "");
  // Playing a sound that is already playing restarts it from 0. playCount counts the three plays
  // so far.
  EXPECT_DOUBLE_EQ(file->player->currentTime(), 0) << "a playing sound starts again";
  EXPECT_EQ(file->player->playCount(), 3);
  clock.advance(600ms);
  (void)call("gap://Sound.pause/sounds%2Fbeep.wav");
  // Pause keeps the position reached after 0.6 s. Stop then rewinds to 0 and ends the playing.
  EXPECT_DOUBLE_EQ(file->player->currentTime(), 0.6);
  (void)call("gap://Sound.stop/sounds%2Fbeep.wav");
  EXPECT_DOUBLE_EQ(file->player->currentTime(), 0);
  EXPECT_FALSE(file->player->isPlaying());
}

TEST_F(MediaCommandsTest, UnpreparedSoundLivesUntilItFinishes) {
  platform::VirtualClock clock;
  platform::ScopedLogCapture log;
  EXPECT_EQ(call("gap://Sound.play/sounds%2Fbeep.wav"), "");
  // An unprepared play caches nothing, yet the sound still plays its full second after the call
  // has returned.
  EXPECT_EQ(sound().cachedAudioFile("sounds/beep.wav"), nullptr);
  EXPECT_TRUE(log.contains("Playing audio sample 'sounds/beep.wav'"));
  clock.advance(1s);
  ASSERT_TRUE(testsupport::waitFor([&] {
    return log.contains("Finished playing audio sample 'sounds/beep.wav'");
  })) << "the sound still played after the call returned";
  EXPECT_EQ(takeCalls(), "") << "no functions without prepare";
}

TEST_F(MediaCommandsTest, RefusedAndMissingSounds) {
  platform::ScopedLogCapture log;
  // "Sound.play/" carries one empty argument, which is refused and logged.
  EXPECT_EQ(call("gap://Sound.play/"), "");
  EXPECT_TRUE(log.contains("Cannot play empty URI"));
  EXPECT_EQ(call("gap://Sound.play/sounds%2Fnotes.txt"), "");
  EXPECT_TRUE(log.contains("Failed to initialize AVAudioPlayer: "));
  EXPECT_EQ(call("gap://Sound.prepare/documents:%2F%2F..%2Fx/page.done"), "");
  EXPECT_TRUE(log.contains("Cannot use audio file from resource 'documents://../x'"));
  EXPECT_EQ(call("gap://Sound.prepare/sounds%2Fbeep.wav/alert(1)"), "");
  // "alert(1)" is not a function name, so prepare refuses the whole call and caches nothing.
  EXPECT_EQ(sound().cachedAudioFile("sounds/beep.wav"), nullptr) << "a callback must be a name";
  // Each method called without its resource answers nothing.
  for (const char* method : {"play", "pause", "stop", "startAudioRecord", "stopAudioRecord"})
    EXPECT_EQ(call(std::string("gap://Sound.") + method), "") << method;
}

TEST_F(MediaCommandsTest, SoundFromTheInternet) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  testsupport::HttpTestReply reply;
  reply.body = wav(0.5);
  server.enqueue(reply);
  platform::VirtualClock clock;
  const std::string resource = server.url("/ring.wav");
  EXPECT_EQ(call("gap://Sound.prepare/" + argument(resource) + "/page.done"), "");
  const AudioFile* file = sound().cachedAudioFile(resource);
  ASSERT_TRUE(file);
  // The player only appears once the download has ended, after the call has returned.
  ASSERT_TRUE(testsupport::waitFor([&] { return file->player != nullptr; }));
  EXPECT_DOUBLE_EQ(file->player->duration(), 0.5);
  (void)call("gap://Sound.play/" + argument(resource));
  clock.advance(500ms);
  ASSERT_TRUE(testsupport::waitFor([&] { return !file->player->isPlaying(); }));
  // done gets the resource as a double-quoted string literal.
  EXPECT_EQ(takeCalls(), "done(" + platform::javascriptStringLiteral(resource, '"') + ")");
}

// A sound from a server that trickles or never answers is loaded while the page goes on:
// the call returns at once, another sound plays to its end meanwhile, and the load is made
// once and ends at its deadline, when a prepared sound's page hears its error function.
TEST_F(MediaCommandsTest, RemoteSoundLoadsWhileThePageGoesOn) {
  struct Case {
    const char* name;
    testsupport::HttpTestReply reply;
    bool prepared;  // prepared with functions, else played unprepared
  } cases[] = {
      {"trickle, prepared",
       testsupport::HttpTestReply::trickle(wav(0.5), testsupport::HttpTestReply::Framing::ContentLength,
                                           10ms),
       true},
      {"trickle, played",
       testsupport::HttpTestReply::trickle(wav(0.5), testsupport::HttpTestReply::Framing::ContentLength,
                                           10ms),
       false},
      {"silent, prepared", testsupport::HttpTestReply::silent(), true},
      {"silent, played", testsupport::HttpTestReply::silent(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::HttpTestServer server;
    ASSERT_TRUE(server.start());
    server.enqueue(c.reply);
    platform::VirtualClock clock;
    platform::ScopedLogCapture log;
    const std::string resource = server.url("/slow.wav");
    const std::string failed = "failed(" + platform::javascriptStringLiteral(resource, '"') + ")";
    if (c.prepared) {
      EXPECT_EQ(call("gap://Sound.prepare/" + argument(resource) + "/page.done/page.failed"), "");
      (void)call("gap://Sound.play/" + argument(resource));
    } else {
      EXPECT_EQ(call("gap://Sound.play/" + argument(resource)), "");
    }
    // The call returned before the server ended the load, and the loop turns meanwhile.
    ASSERT_TRUE(testsupport::waitFor([&] { return server.requestCount() == 1; }));

    // Another sound plays to its end while the remote one loads.
    (void)call("gap://Sound.prepare/sounds%2Fbeep.wav/page.done/page.failed");
    (void)call("gap://Sound.play/sounds%2Fbeep.wav");
    const auto playing = [&] { return pageHasCalls(); };
    // A trickling reply needs the clock moved along with the trickle until beep's done appears. A
    // silent reply needs only one step.
    if (c.reply.trickleInterval.count() > 0) {
      (void)testsupport::advanceWhileTrickling(clock, server, 1s, playing);
    } else {
      clock.advance(1s);
    }
    ASSERT_TRUE(testsupport::waitFor(playing));
    EXPECT_EQ(takeCalls(), R"(done("sounds/beep.wav"))");
    const auto ended = [&] { return log.contains("Failed to initialize AVAudioPlayer: "); };
    EXPECT_FALSE(ended()) << "still loading";
    if (!c.reply.body.empty()) {
      // The body is still only partly sent when the beep has finished.
      EXPECT_LT(server.trickledBytes(), c.reply.body.size());
    }
    // The clock runs to one second before the deadline with nothing ended, and then past it.
    testsupport::passDeadline(clock, server, c.reply, Sound::kDownloadDeadline - 1s, ended, [&] {
      EXPECT_FALSE(ended()) << "nothing ends before the deadline";
    });
    ASSERT_TRUE(testsupport::waitFor(ended));
    // Only a prepared sound has an error function to call. An unprepared one just fails in the
    // log.
    EXPECT_EQ(takeCalls(), c.prepared ? failed : "");
    EXPECT_FALSE(log.contains("Playing audio sample '" + resource + "'"));
    // A failed load is not retried.
    EXPECT_EQ(server.requestCount(), 1u) << "loaded once";
    (void)call("gap://Sound.stop/sounds%2Fbeep.wav");
    // Clearing the caches lets the next case start without the sounds of this one.
    sound().clearCaches();
  }
}

// Plays asked for while an Internet sound downloads wait for that one download, and the
// sound then plays with the loop count of the last of them.
TEST_F(MediaCommandsTest, RemoteSoundPlaysOnceLoaded) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  testsupport::HttpTestReply reply;
  reply.body = wav(0.5);
  // The gate holds the body back until it is opened, so the download stays in progress.
  reply.holdBeforeBody = std::make_shared<testsupport::Gate>();
  server.enqueue(reply);
  platform::VirtualClock clock;
  platform::ScopedLogCapture log;
  const std::string resource = server.url("/ring.wav");
  EXPECT_EQ(call("gap://Sound.play/" + argument(resource)), "");
  EXPECT_EQ(call("gap://Sound.play/" + argument(resource) + "?numberOfLoops=2"), "");
  ASSERT_TRUE(testsupport::waitFor([&] { return reply.holdBeforeBody->hasWaiter(); }));
  EXPECT_FALSE(log.contains("Playing audio sample '" + resource + "'"));
  reply.holdBeforeBody->open();
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return log.contains("Playing audio sample '" + resource + "'"); }));
  clock.advance(900ms);
  testsupport::runReadyWork();
  EXPECT_FALSE(log.contains("Finished playing audio sample '" + resource + "'")) << "two passes";
  clock.advance(100ms);
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return log.contains("Finished playing audio sample '" + resource + "'"); }));
  EXPECT_EQ(server.requestCount(), 1u) << "loaded once";
}

// A page that asks for many Internet sounds at once: at most a few download at a time,
// the others wait their turn in the order asked, and every one plays once it is in.
TEST_F(MediaCommandsTest, ManyRemoteSoundsDownloadAFewAtATime) {
  // Three more than the limit, so some downloads must wait their turn.
  static constexpr std::size_t kSounds = Sound::kMaxConcurrentDownloads + 3;
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  std::vector<std::shared_ptr<testsupport::Gate>> gates;
  std::vector<std::string> resources;
  for (std::size_t i = 0; i < kSounds; ++i) {
    testsupport::HttpTestReply reply;
    reply.body = wav(0.1);
    reply.holdBeforeBody = gates.emplace_back(std::make_shared<testsupport::Gate>());
    const std::string path = "/s" + std::to_string(i) + ".wav";
    // Each path gets its own route and its own gate, so each download can be released on its own.
    server.route("GET", path, reply);
    resources.push_back(server.url(path));
  }
  platform::VirtualClock clock;
  platform::ScopedLogCapture log;
  for (const auto& resource : resources) {
    EXPECT_EQ(call("gap://Sound.prepare/" + argument(resource) + "/page.done/page.failed"), "");
    (void)call("gap://Sound.play/" + argument(resource));
  }
  const auto downloading = [&] {
    std::vector<bool> running;
    for (const auto& resource : resources)
      running.push_back(sound().cachedAudioFile(resource)->download != nullptr);
    return running;
  };
  const auto firstOnes = [](std::size_t count) {
    std::vector<bool> running(kSounds, false);
    std::fill_n(running.begin(), std::min(count, kSounds), true);
    return running;
  };
  // Right after the calls, exactly the first kMaxConcurrentDownloads sounds, in the order asked,
  // are downloading.
  EXPECT_EQ(downloading(), firstOnes(Sound::kMaxConcurrentDownloads));
  // The downloads race each other to the server: each of the first ones gets there.
  ASSERT_TRUE(testsupport::waitFor([&] {
    return std::all_of(gates.begin(), gates.begin() + Sound::kMaxConcurrentDownloads,
                       [](const auto& gate) { return gate->hasWaiter(); });
  }));
  EXPECT_EQ(server.requestCount(), Sound::kMaxConcurrentDownloads);

  // One ends: the next in line starts, and the sound that came in plays.
  gates[0]->open();
  ASSERT_TRUE(
      testsupport::waitFor([&] { return gates[Sound::kMaxConcurrentDownloads]->hasWaiter(); }));
  EXPECT_TRUE(log.contains("Playing audio sample '" + resources[0] + "'"));
  // Once sound 0 is in, the sound at index kMaxConcurrentDownloads has started, so the expected
  // list is the first limit+1 entries, less index 0.
  std::vector<bool> running = firstOnes(Sound::kMaxConcurrentDownloads + 1);
  running[0] = false;
  EXPECT_EQ(downloading(), running);

  for (const auto& gate : gates) gate->open();
  // With every gate open, no download remains and every sound has played, with one request each.
  ASSERT_TRUE(testsupport::waitFor([&] { return downloading() == firstOnes(0); }));
  for (const auto& resource : resources) {
    EXPECT_TRUE(log.contains("Playing audio sample '" + resource + "'")) << resource;
  }
  EXPECT_EQ(server.requestCount(), kSounds);
}

TEST_F(MediaCommandsTest, RecordingLeavesAWavFileInDocuments) {
  platform::VirtualClock clock;
  (void)call("gap://Sound.prepare/documents:%2F%2Fmemo.wav/page.done/page.failed");
  // prepare first caches memo.wav with its functions, so the stop below can answer done.
  EXPECT_EQ(call("gap://Sound.startAudioRecord/documents:%2F%2Fmemo.wav"), "");
  const AudioFile* file = sound().cachedAudioFile("documents://memo.wav");
  ASSERT_TRUE(file && file->recorder && file->recorder->isRecording());
  // Two seconds on the virtual clock become a WAV file in Documents that lasts 2 s.
  clock.advance(2s);
  EXPECT_EQ(call("gap://Sound.stopAudioRecord/documents:%2F%2Fmemo.wav"),
            R"(done("documents://memo.wav"))");
  auto bytes = platform::readWholeFile(documents() / "memo.wav");
  ASSERT_TRUE(bytes);
  auto format = platform::readWavFormat(*bytes);
  ASSERT_TRUE(format);
  EXPECT_DOUBLE_EQ(format->duration(), 2);

  // The recording plays back.
  EXPECT_EQ(call("gap://Sound.play/documents:%2F%2Fmemo.wav"), "");
  ASSERT_TRUE(file->player);
  EXPECT_DOUBLE_EQ(file->player->duration(), 2);

  // Only Documents is written.
  platform::ScopedLogCapture log;
  // Recording into a web-folder resource fails and is logged, and beep.wav keeps its bytes.
  EXPECT_EQ(call("gap://Sound.startAudioRecord/sounds%2Fbeep.wav"), "");
  EXPECT_TRUE(log.contains("Failed to initialize AVAudioRecorder: "));
  EXPECT_EQ(platform::readWholeFile(host.wwwFolder() / "sounds/beep.wav"), wav(1));
}

// The page's own navigations prepare and play a sound, and the page hears its end.
TEST_F(MediaCommandsTest, SoundDrivenFromThePage) {
  platform::VirtualClock clock;
  (void)pageNavigates("gap://Sound.prepare/sounds%2Fbeep.wav/page.done/page.failed",
                      [&] { return sound().cachedAudioFile("sounds/beep.wav") != nullptr; });
  const AudioFile* file = sound().cachedAudioFile("sounds/beep.wav");
  ASSERT_TRUE(file && file->player);
  (void)pageNavigates("gap://Sound.play/sounds%2Fbeep.wav",
                      [&] { return file->player->isPlaying(); });
  clock.advance(1s);
  ASSERT_TRUE(testsupport::waitFor([&] { return pageHasCalls(); }));
  EXPECT_EQ(takeCalls(), R"(done("sounds/beep.wav"))");
}

// The page's own navigation plays a movie of the bundle, and stops it.
TEST_F(MediaCommandsTest, MovieDrivenFromThePage) {
  (void)pageNavigates("gap://Movie.play/media%2Fintro.mov",
                      [&] { return movie().theMovie() != nullptr; });
  EXPECT_EQ(movie().theMovie()->contentPath(),
            platform::Bundle::main().bundlePath() / "media/intro.mov");
  (void)pageNavigates("gap://Movie.stop", [&] { return movie().stopReceived(); });
  EXPECT_FALSE(movie().theMovie()->isPlaying());
}

TEST_F(MediaCommandsTest, MoviePlaysFromTheBundleOnly) {
  platform::ScopedLogCapture log;
  EXPECT_EQ(call("gap://Movie.play/missing.mov"), "");
  EXPECT_TRUE(log.contains("Can't find filename missing.mov in the app bundle"));
  EXPECT_EQ(movie().theMovie(), nullptr);
  // The escaped "../bundle/top.mov" names a path outside the bundle, so no movie is made.
  EXPECT_EQ(call("gap://Movie.play/..%2Fbundle%2Ftop.mov"), "");
  EXPECT_EQ(movie().theMovie(), nullptr) << "no way out of the bundle";

  struct Case {
    const char* argument;
    const char* file;
  } cases[] = {{"media%2Fintro.mov", "media/intro.mov"},
               {"top.mov", "top.mov"},
               {"elsewhere%2Ftop.mov", "top.mov"}};  // then the top level
  for (const auto& c : cases) {
    EXPECT_EQ(call(std::string("gap://Movie.play/") + c.argument), "") << c.argument;
    ASSERT_TRUE(movie().theMovie()) << c.argument;
    EXPECT_EQ(movie().theMovie()->contentPath(), platform::Bundle::main().bundlePath() / c.file);
    EXPECT_EQ(movie().theMovie()->scalingMode(), 2) << "aspect fill";
  }
  // Playing a movie leaves the shared audio session initialized and in the ambient category.
  EXPECT_EQ(platform::AudioSession::sharedInstance().category(),
            platform::kAudioSessionCategoryAmbient);
  EXPECT_TRUE(platform::AudioSession::sharedInstance().isInitialized());
  ASSERT_TRUE(testsupport::waitFor([&] { return log.contains("myMovieFinishedCallback"); }));
  // A movie that ended by itself logs the finished callback with stopReceived still 0.
  EXPECT_TRUE(log.contains(", stopReceived = 0"));

  (void)call("gap://Movie.play/top.mov");
  (void)call("gap://Movie.stop");
  // Stop marks stopReceived, halts the movie and logs that the stop finished.
  EXPECT_TRUE(movie().stopReceived());
  EXPECT_FALSE(movie().theMovie()->isPlaying());
  EXPECT_TRUE(log.contains("Finished stopping the movie."));
}

}  // namespace
}  // namespace webapp
