// The sound substitutes: the WAV format, a player on the run loop's (virtual) clock, and a
// recorder that writes a real WAV file.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>

#include "platform/base/atomic_file.h"
#include "platform/base/run_loop.h"
#include "platform/device/audio_player.h"
#include "platform/device/audio_recorder.h"
#include "platform/device/audio_session.h"
#include "platform/base/settings.h"
#include "platform/device/wav_format.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

std::string wav(double seconds) {
  WavFormat format;
  format.dataBytes = static_cast<std::uint32_t>(seconds * 16000);
  return wavHeader(format) + std::string(format.dataBytes, '\0');
}

TEST(WavFormatTest, HeaderRoundTripAndRefusals) {
  WavFormat format{2, 44100, 16, 44100 * 4};
  const std::string bytes = wavHeader(format) + std::string(format.dataBytes, '\0');
  EXPECT_EQ(wavHeader(format).size(), 44u);
  ASSERT_EQ(readWavFormat(bytes), format);
  EXPECT_DOUBLE_EQ(readWavFormat(bytes)->duration(), 1);

  std::string compressed = bytes;
  compressed[20] = 2;                        // not PCM
  std::string longData = wavHeader(format);  // the data chunk claims more than there is
  for (const std::string& bad : {std::string(), std::string("RIFF"), std::string("ID3 mp3 bytes"),
                                 compressed, longData, bytes.substr(0, 30)})
    EXPECT_EQ(readWavFormat(bad), std::nullopt) << bad.size();
}

struct Finishes : AudioPlayerDelegate, AudioRecorderDelegate {
  int played = 0;
  int recorded = 0;
  bool ok = false;
  void audioPlayerDidFinishPlaying(AudioPlayer&, bool successfully) override {
    ++played;
    ok = successfully;
  }
  void audioRecorderDidFinishRecording(AudioRecorder&, bool successfully) override {
    ++recorded;
    ok = successfully;
  }
};

TEST(AudioPlayerTest, PlaysEveryLoopOnTheClock) {
  RunLoop::setMainThread();
  VirtualClock clock;
  Error error;
  EXPECT_EQ(AudioPlayer::createWithData("not a sound", "x", &error), nullptr);
  EXPECT_EQ(error.code, kAudioFileUnsupportedFileTypeError);

  auto player = AudioPlayer::createWithData(wav(2), "http://127.0.0.1/a.wav");
  ASSERT_TRUE(player);
  EXPECT_DOUBLE_EQ(player->duration(), 2);
  Finishes finishes;
  player->setDelegate(&finishes);
  player->setNumberOfLoops(2);  // three passes: 6 s
  ASSERT_TRUE(player->play());
  clock.advance(3s);
  player->pause();
  EXPECT_DOUBLE_EQ(player->currentTime(), 3);
  clock.advance(10s);
  (void)RunLoop::main().runOnce(0s);
  EXPECT_EQ(finishes.played, 0) << "paused";
  ASSERT_TRUE(player->play());
  clock.advance(2900ms);
  (void)RunLoop::main().runOnce(0s);
  EXPECT_EQ(finishes.played, 0);
  clock.advance(100ms);
  ASSERT_TRUE(testsupport::waitFor([&] { return finishes.played == 1; }));
  EXPECT_TRUE(finishes.ok);
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(player->currentTime(), 0);

  ASSERT_TRUE(player->play());
  player->stop();
  clock.advance(10s);
  (void)RunLoop::main().runOnce(0s);
  EXPECT_EQ(finishes.played, 1) << "a stopped player tells nothing";
}

TEST(AudioPlayerTest, VolumeIsKeptWithinItsRange) {
  auto player = AudioPlayer::createWithData(wav(1), "x");
  ASSERT_TRUE(player);
  EXPECT_EQ(player->volume(), 1);
  const struct {
    float set, expected;
  } cases[] = {{0.25f, 0.25f}, {0, 0}, {1.5f, 1}, {-0.1f, 0}, {std::nanf(""), 0}};
  for (const auto& c : cases) {
    player->setVolume(c.set);
    EXPECT_EQ(player->volume(), c.expected) << c.set;
  }
}

TEST(AudioRecorderTest, WritesAWavFileAsLongAsTheRecording) {
  RunLoop::setMainThread();
  VirtualClock clock;
  testsupport::TempDir dir;
  EXPECT_EQ(AudioRecorder::create(dir.path() / "missing/memo.wav", "x"), nullptr);
  auto recorder = AudioRecorder::create(dir.path() / "memo.wav", "documents://memo.wav");
  ASSERT_TRUE(recorder);
  Finishes finishes;
  recorder->setDelegate(&finishes);
  ASSERT_TRUE(recorder->record());
  clock.advance(1500ms);
  recorder->stop();
  EXPECT_EQ(finishes.recorded, 1);
  EXPECT_TRUE(finishes.ok);
  auto bytes = readWholeFile(dir.path() / "memo.wav");
  ASSERT_TRUE(bytes);
  auto format = readWavFormat(*bytes);
  ASSERT_TRUE(format);
  EXPECT_EQ(format->sampleRate, AudioRecorder::kSampleRate);
  EXPECT_DOUBLE_EQ(format->duration(), 1.5);
  EXPECT_EQ(bytes->size(), 44u + 24000u);
}

TEST(AudioSessionTest, TheRouteComesFromItsSettingUnlessATestTakesItAway) {
  AudioSession& session = AudioSession::sharedInstance();
  std::optional<std::string> route;
  EXPECT_EQ(session.currentRoute(&route), 0);
  EXPECT_EQ(route, "Speaker");
  {
    ScopedSetting headphone(std::string(kAudioRouteSetting), Value("Headphone"));
    EXPECT_EQ(session.currentRoute(&route), 0);
    EXPECT_EQ(route, "Headphone");
  }
  session.setRouteReadingForTesting(AudioRouteReading::NoRoute);
  EXPECT_EQ(session.currentRoute(&route), 0);
  EXPECT_EQ(route, std::nullopt);
  session.setRouteReadingForTesting(AudioRouteReading::Fails);
  route = "untouched";
  EXPECT_NE(session.currentRoute(&route), 0);
  EXPECT_EQ(route, "untouched");
  session.setRouteReadingForTesting(AudioRouteReading::FromSetting);
  EXPECT_EQ(session.currentRoute(&route), 0);
  EXPECT_EQ(route, "Speaker");
}

}  // namespace
}  // namespace platform
