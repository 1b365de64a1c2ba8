// The ad sound player on the output queue substitute, on virtual time, with WAV files made
// here: buffer sizes, priming, draining at the end, stopping at once, and files it cannot
// open.
#include "ads/mediora/mm_audio_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ads/mediora/mediora_test_home.h"
#include "platform/base/atomic_file.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/base/user_defaults.h"
#include "platform/device/wav_format.h"
#include "platform/net/url.h"
#include "support/run_loop_wait.h"

namespace ads::mediora {
namespace {

using namespace std::chrono_literals;
using testsupport::advanceAndRunDue;

// Tells what the queue's running state was each time it changed; may drop the player then,
// as the bridge does once it has stopped.
struct StateRecord : MMAudioQueueObjectDelegate {
  // One entry per change of the queue's running state, in the order the changes came.
  std::vector<bool> running;
  std::unique_ptr<MMAudioPlayer>* owner = nullptr;
  void audioQueueStateChangeCallback(MMAudioQueueObject& object) override {
    running.push_back(object.isRunning());
    if (owner && !object.isRunning()) owner->reset();
  }
};

class MMAudioPlayerTest : public testing::MedioraTestHome {
 protected:
  void SetUp() override {
    MedioraTestHome::SetUp();
    // The player is made on this thread's run loop, which is where the queue's callbacks run.
    platform::RunLoop::setMainThread();
    // The DEBUG level lets the open-failure debug line reach the captured log.
    platform::UserDefaults::standard().setObject("MedioraLogLevel", platform::Value("DEBUG"));
  }

  // A PCM WAV file of `seconds` of silence.
  std::filesystem::path wav(const std::string& name, double seconds, std::uint32_t rate = 8000,
                            std::uint16_t channels = 1, std::uint16_t bits = 16) {
    platform::WavFormat format{channels, rate, bits, 0};
    // Example: 5 s at 8,000 Hz, mono, 16 bits gives 40,000 frames × 2 bytes = 80,000 bytes.
    format.dataBytes = static_cast<std::uint32_t>(seconds * rate) * channels * (bits / 8u);
    // The header is followed by zero bytes, which is silence.
    return file(name, platform::wavHeader(format) + std::string(format.dataBytes, '\0'));
  }
  std::filesystem::path file(const std::string& name, const std::string& bytes) {
    const auto path = dir() / name;
    EXPECT_TRUE(platform::writeFileAtomically(path, bytes));
    return path;
  }

  // Virtual time that advanceAndRunDue moves forward, so playback timing is exact.
  platform::VirtualClock clock_;
};

TEST_F(MMAudioPlayerTest, BuffersHoldHalfASecondWithinTheirBounds) {
  // Each row's bytes are rate × 0.5 × packet size, where packet size is channels × bits / 8. For
  // 48,000 Hz, 6 channels, 24 bits: 18-byte packets give 432,000 bytes, capped to 65,536, and
  // 65,536 / 18 = 3,640 packets.
  const struct {
    std::uint32_t rate;
    std::uint16_t channels, bits;
    std::uint32_t bufferBytes, packets;
  } cases[] = {
      {8000, 1, 16, 16384, 8192},     // 8,000 bytes per half second
      {44100, 2, 16, 65536, 16384},   // 88,200
      {22050, 1, 16, 22050, 11025},   // within the bounds
      {32766, 1, 8, 16384, 16384},    // 16,383
      {32768, 1, 8, 16384, 16384},    // 16,384
      {131072, 1, 8, 65536, 65536},   // 65,536
      {131074, 1, 8, 65536, 65536},   // 65,537
      {48000, 6, 24, 65536, 3640},    // 18-byte packets
  };
  for (const auto& c : cases) {
    // The same file name is overwritten for each row. A hundredth of a second is enough because
    // the sizes depend only on the format.
    auto player = MMAudioPlayer::createWithFile(wav("sizes.wav", 0.01, c.rate, c.channels, c.bits));
    ASSERT_TRUE(player) << c.rate;
    player->calculateSizesFor(MMAudioPlayer::kBufferSeconds);
    EXPECT_EQ(player->bufferByteSize(), c.bufferBytes) << c.rate << " x" << c.channels;
    EXPECT_EQ(player->numPacketsToRead(), c.packets) << c.rate << " x" << c.channels;
  }
}

TEST_F(MMAudioPlayerTest, PlaysTheWholeFileAndStopsAfterDraining) {
  // 5 s at 16,000 bytes a second: 80,000 bytes, buffers of 16,384 (1.024 s each).
  auto player = MMAudioPlayer::createWithFile(wav("long.wav", 5));
  ASSERT_TRUE(player);
  StateRecord record;
  player->setNotificationDelegate(&record);
  record.owner = &player;
  EXPECT_EQ(player->gain(), 1);
  EXPECT_EQ(player->queueObject()->volume(), 1);
  EXPECT_FALSE(player->hasPacketDescriptions()) << "PCM packets are all one size";
  EXPECT_FALSE(player->isRunning());

  player->play();
  EXPECT_EQ(player->allocatedBufferCount(), 3);
  // Three buffers of 8,192 two-byte packets were read while priming.
  EXPECT_EQ(player->startingPacketNumber(), 3 * 8192);
  EXPECT_TRUE(player->isRunning());
  float average = -1;
  float peak = -1;
  player->getAudioLevels(&average, &peak);
  // The file is silent, so both average and peak levels are zero.
  EXPECT_EQ(average, 0);
  EXPECT_EQ(peak, 0);

  // 80,000 bytes are four full buffers of 16,384 plus 14,464 bytes. At 4,999 ms four buffers have
  // played and the partial fifth is still playing, while the sixth read has already found the end.
  advanceAndRunDue(clock_, 4999ms);
  ASSERT_TRUE(player);
  EXPECT_TRUE(player->donePlayingFile());
  EXPECT_TRUE(player->isRunning()) << "the queued sound still plays";
  EXPECT_EQ(player->queueObject()->bytesPlayed(), 4u * 16384);
  // The last millisecond finishes the partial buffer; the queue stops, and the delegate resets the
  // player.
  advanceAndRunDue(clock_, 1ms);
  EXPECT_EQ(player, nullptr) << "the delegate let the stopped player go";
  EXPECT_EQ(record.running, (std::vector<bool>{true, false}));
}

TEST_F(MMAudioPlayerTest, AShortFileIsReadWholeWhilePriming) {
  auto player = MMAudioPlayer::createWithFile(wav("short.wav", 0.25));  // 4,000 bytes
  ASSERT_TRUE(player);
  StateRecord record;
  player->setNotificationDelegate(&record);
  player->play();
  EXPECT_EQ(player->allocatedBufferCount(), 2) << "the second buffer found the end";
  EXPECT_TRUE(player->donePlayingFile());
  EXPECT_EQ(player->audioFileID(), nullptr) << "the file is closed at its end";
  // 4,000 bytes at 16,000 bytes a second take exactly 250 ms.
  advanceAndRunDue(clock_, 249ms);
  EXPECT_TRUE(player->isRunning());
  advanceAndRunDue(clock_, 1ms);
  EXPECT_FALSE(player->isRunning());
  EXPECT_EQ(player->queueObject()->bytesPlayed(), 4000u);
  EXPECT_EQ(record.running, (std::vector<bool>{true, false}));
}

TEST_F(MMAudioPlayerTest, StoppingAtOnceCutsTheSoundOff) {
  auto player = MMAudioPlayer::createWithFile(wav("long.wav", 5));
  ASSERT_TRUE(player);
  StateRecord record;
  player->setNotificationDelegate(&record);
  player->play();
  advanceAndRunDue(clock_, 1500ms);
  // With this flag set, stop ends the queue at once and drops the buffers still enqueued.
  player->setAudioPlayerShouldStopImmediately(true);
  player->stop();
  EXPECT_FALSE(player->isRunning());
  EXPECT_EQ(player->queueObject()->enqueuedBufferCount(), 0u);
  advanceAndRunDue(clock_, 10s);
  // By 1,500 ms only the first buffer (1.024 s) had finished; the partly played second buffer is
  // not counted.
  EXPECT_EQ(player->queueObject()->bytesPlayed(), 16384u) << "only the first buffer played";
  EXPECT_EQ(record.running, (std::vector<bool>{true, false}));

  // Pausing keeps the place; resuming goes on from it.
  auto paused = MMAudioPlayer::createWithFile(wav("long.wav", 5));
  paused->play();
  advanceAndRunDue(clock_, 500ms);
  paused->pause();
  advanceAndRunDue(clock_, 10s);
  // Ten seconds while paused play nothing, since the first buffer needs 1,024 ms of running time.
  EXPECT_EQ(paused->queueObject()->bytesPlayed(), 0u);
  paused->resume();
  // 500 ms before the pause plus 524 ms after it make the 1,024 ms of the first buffer.
  advanceAndRunDue(clock_, 524ms);
  EXPECT_EQ(paused->queueObject()->bytesPlayed(), 16384u);
}

TEST_F(MMAudioPlayerTest, FilesThatAreNotPcmWavDoNotOpen) {
  platform::ScopedLogCapture log;
  const struct {
    std::string name, bytes, type;
  } cases[] = {
      {"tune.mp3", "ID3\x03 mpeg frames", "MPG3"},
      {"clip.m4a", "....ftypM4A ", "m4af"},
      {"noise.wav", "RIFF....WAVEfmt compressed", "caff"},
      {"sound.MP3", "not decoded", "caff"},  // extensions compare exactly
      {"bell.aiff", "FORM....AIFF", "AIFF"},
  };
  for (const auto& c : cases) {
    const auto path = file(c.name, c.bytes);
    // None of these opens. The expected type text shows the hint each name chose, and the
    // uppercase "MP3" got the CAF hint.
    EXPECT_EQ(MMAudioPlayer::createWithFile(path), nullptr) << c.name;
    EXPECT_TRUE(log.contains("AudioFileOpenURL returned 1954115647 when opening " +
                             platform::URL::fileURL(path) + " with type: " + c.type))
        << c.name;
  }
  // A missing file fails too, with a status different from the unreadable files.
  EXPECT_EQ(MMAudioPlayer::createWithFile(dir() / "missing.wav"), nullptr);
  EXPECT_TRUE(log.contains("AudioFileOpenURL returned -43 when opening"));

  // A WAV file plays whatever its name says.
  auto named = MMAudioPlayer::createWithFile(wav("named.mp3", 1));
  ASSERT_TRUE(named);
  named->play();
  EXPECT_TRUE(named->isRunning());
}

}  // namespace
}  // namespace ads::mediora
