// The sound substitutes: the WAV format, a player on the run loop's (virtual) clock, and a
// recorder that writes a real WAV file.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <utility>
#include <vector>

#include "platform/base/atomic_file.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/device/audio_file.h"
#include "platform/device/audio_player.h"
#include "platform/device/audio_queue.h"
#include "platform/device/audio_recorder.h"
#include "platform/device/audio_session.h"
#include "platform/device/device_settings.h"
#include "platform/device/wav_format.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// 16,000 bytes a second matches the default 8 kHz 16-bit mono header: wav(2) holds 32,000 data
// bytes, two seconds.
std::string wav(double seconds) {
  WavFormat format;
  format.dataBytes = static_cast<std::uint32_t>(seconds * 16000);
  return wavHeader(format) + std::string(format.dataBytes, '\0');
}

TEST(WavFormatTest, HeaderRoundTripAndRefusals) {
  // Two channels of 16-bit samples at 44,100 Hz take 176,400 bytes a second, so the data is
  // exactly one second.
  WavFormat format{2, 44100, 16, 44100 * 4};
  const std::string bytes = wavHeader(format) + std::string(format.dataBytes, '\0');
  EXPECT_EQ(wavHeader(format).size(), 44u);
  ASSERT_EQ(readWavFormat(bytes), format);
  EXPECT_DOUBLE_EQ(readWavFormat(bytes)->duration(), 1);

  std::string compressed = bytes;
  // Byte 20 is the WAV header's audio-format field, where 1 means PCM.
  compressed[20] = 2;                        // not PCM
  std::string longData = wavHeader(format);  // the data chunk claims more than there is
  // Covers empty input, a bare RIFF tag, non-WAV bytes, a compressed format, a header without its
  // data and a cut-off header.
  for (const std::string& bad : {std::string(), std::string("RIFF"), std::string("ID3 mp3 bytes"),
                                 compressed, longData, bytes.substr(0, 30)})
    EXPECT_EQ(readWavFormat(bad), std::nullopt) << bad.size();
}

// One object serves as both delegates; `ok` holds the result of the last call either way.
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
  // With the virtual clock, time only moves on advance(), so timers fire exactly where the test
  // puts them.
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
  // Paused 3 s into the 6 s of three passes.
  EXPECT_DOUBLE_EQ(player->currentTime(), 3);
  // Ten paused seconds and a turn of the loop must not finish anything.
  clock.advance(10s);
  (void)RunLoop::main().runOnce(0s);
  EXPECT_EQ(finishes.played, 0) << "paused";
  ASSERT_TRUE(player->play());
  // Resumed with 3 s left: 2.9 s later nothing has finished, 0.1 s more ends it.
  clock.advance(2900ms);
  (void)RunLoop::main().runOnce(0s);
  EXPECT_EQ(finishes.played, 0);
  clock.advance(100ms);
  // The delegate is called from the run loop, so the test waits for a turn to deliver it.
  ASSERT_TRUE(testsupport::waitFor([&] { return finishes.played == 1; }));
  EXPECT_TRUE(finishes.ok);
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(player->currentTime(), 0);

  ASSERT_TRUE(player->play());
  // stop() right after play() ends playback without a delegate call, even once the length has
  // passed.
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
  // 1.5 s at 8,000 samples of two bytes makes the 24,000 data bytes after the 44-byte header.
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
  // Expects the route setting to be unset, so its default answers.
  EXPECT_EQ(session.currentRoute(&route), 0);
  EXPECT_EQ(route, "Speaker");
  {
    // The scoped setting restores the route when the block ends.
    ScopedSetting headphone(kAudioRouteSetting, Value("Headphone"));
    EXPECT_EQ(session.currentRoute(&route), 0);
    EXPECT_EQ(route, "Headphone");
  }
  session.setRouteReadingForTesting(AudioRouteReading::NoRoute);
  EXPECT_EQ(session.currentRoute(&route), 0);
  EXPECT_EQ(route, std::nullopt);
  session.setRouteReadingForTesting(AudioRouteReading::Fails);
  // The sentinel shows a failed read leaves the caller's value alone.
  route = "untouched";
  EXPECT_NE(session.currentRoute(&route), 0);
  EXPECT_EQ(route, "untouched");
  // The session is shared by every test, so the default reading is put back.
  session.setRouteReadingForTesting(AudioRouteReading::FromSetting);
  EXPECT_EQ(session.currentRoute(&route), 0);
  EXPECT_EQ(route, "Speaker");
}

// ---- Packets of a file ----

// A WAV file whose frames count up (frame i holds i as its 16-bit samples), with a chunk
// before its data, so that packets are found where the data starts.
std::string countingWav(std::uint16_t channels, std::uint32_t frames) {
  // Sixteen-bit samples: frames × channels × 2 data bytes.
  WavFormat format{channels, 8000, 16, frames * channels * 2u};
  std::string header = wavHeader(format);
  // A 12-byte LIST chunk: tag, little-endian size 4, then its four bytes.
  const std::string list = std::string("LIST") + std::string("\x04\0\0\0", 4) + "info";
  // Offset 36 is where the 44-byte header's data chunk begins, so the extra chunk sits between the
  // format and the data.
  header.insert(36, list);  // before "data"
  // The RIFF size at offset 4 grows by the 12 inserted bytes, added to its low byte.
  header[4] = static_cast<char>(header[4] + list.size());
  std::string bytes = header;
  for (std::uint32_t i = 0; i < frames; ++i)
    for (std::uint16_t c = 0; c < channels; ++c) {
      // Each sample is frame index i, little-endian, repeated for every channel.
      bytes.push_back(static_cast<char>(i & 0xFF));
      bytes.push_back(static_cast<char>((i >> 8) & 0xFF));
    }
  return bytes;
}

TEST(AudioFileTest, ReadsTheDataChunksFramesAsPackets) {
  OSStatus status = -1;
  // The content is WAV while the hint says MP3; the file is still read as WAV.
  auto file = AudioFile::openWithBytes(countingWav(2, 10), kAudioFileMP3Type, &status);
  ASSERT_TRUE(file) << status;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(file->typeHint(), kAudioFileMP3Type) << "the hint does not decide what decodes";
  const AudioStreamBasicDescription& format = file->dataFormat();
  EXPECT_EQ(format.formatID, kAudioFormatLinearPCM);
  EXPECT_EQ(format.sampleRate, 8000);
  // Two channels of two bytes make 4-byte packets of one frame each.
  EXPECT_EQ(format.bytesPerPacket, 4u);
  EXPECT_EQ(format.framesPerPacket, 1u);
  EXPECT_EQ(format.channelsPerFrame, 2u);
  EXPECT_EQ(file->maximumPacketSize(), 4u);
  EXPECT_EQ(file->packetCount(), 10);
  EXPECT_FALSE(file->magicCookie());

  // Reads stop at the buffer's room and at the end.
  std::vector<std::byte> buffer(14);  // room for 3 packets and a half
  std::vector<AudioStreamPacketDescription> descriptions(8);
  const struct {
    std::int64_t start;
    std::uint32_t asked, packets;
  } cases[] = {{0, 8, 3}, {3, 2, 2}, {8, 8, 2}, {10, 8, 0}, {99, 1, 0}};
  for (const auto& c : cases) {
    std::uint32_t packets = c.asked;
    // Starting at 1 shows the call overwrites the byte count.
    std::uint32_t bytes = 1;
    EXPECT_EQ(file->readPackets(c.start, &packets, &bytes, buffer, descriptions.data()), 0);
    EXPECT_EQ(packets, c.packets) << c.start;
    EXPECT_EQ(bytes, c.packets * 4) << c.start;
    for (std::uint32_t i = 0; i < packets; ++i) {
      // Each packet's first byte is the low byte of its frame index, which equals start + i for
      // these small counts.
      EXPECT_EQ(std::to_integer<int>(buffer[i * 4]), c.start + i) << c.start;
      // Offsets count from the start of the buffer, not of the file.
      EXPECT_EQ(descriptions[i].startOffset, i * 4);
      EXPECT_EQ(descriptions[i].dataByteSize, 4u);
    }
  }
  std::uint32_t packets = 1;
  std::uint32_t bytes = 0;
  // A negative start is refused and the packet count comes back as 0.
  EXPECT_EQ(file->readPackets(-1, &packets, &bytes, buffer), kAudioFileInvalidPacketOffsetError);
  EXPECT_EQ(packets, 0u);
}

TEST(AudioFileTest, RefusesWhatIsNotPcmWav) {
  testsupport::TempDir dir;
  const std::string wav = countingWav(1, 4);
  // An absurd frame size fails as an invalid file, not as an unsupported type.
  std::string hugeFrames = wavHeader(WavFormat{60000, 8000, 64000, 0});  // a frame of 480 MB
  const struct {
    std::string name, bytes;
    AudioFileTypeID hint;
    OSStatus status;
  } cases[] = {
      {"song.wav", wav, kAudioFileCAFType, 0},
      {"named.mp3", wav, kAudioFileMP3Type, 0},
      {"real.mp3", "ID3\x03\0\0\0\0\0\0 mpeg frames", kAudioFileMP3Type,
       kAudioFileUnsupportedFileTypeStatus},
      {"page.wav", "<html>not a sound</html>", kAudioFileCAFType,
       kAudioFileUnsupportedFileTypeStatus},
      {"short.wav", wav.substr(0, 40), kAudioFileCAFType, kAudioFileUnsupportedFileTypeStatus},
      {"huge.wav", hugeFrames, kAudioFileCAFType, kAudioFileInvalidFileError},
  };
  // The hint never changes the outcome: only the bytes decide.
  for (const auto& c : cases) {
    ASSERT_TRUE(writeFileAtomically(dir.path() / c.name, c.bytes));
    // Status starts nonzero so a success must write 0 into it.
    OSStatus status = 1;
    auto file = AudioFile::open(dir.path() / c.name, c.hint, &status);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(file != nullptr, c.status == 0) << c.name;
  }
  OSStatus status = 0;
  EXPECT_EQ(AudioFile::open(dir.path() / "missing.wav", kAudioFileCAFType, &status), nullptr);
  EXPECT_EQ(status, kAudioFileFileNotFoundError);
  EXPECT_EQ(fourCharCodeText(kAudioFileCAFType), "caff");
  EXPECT_EQ(kAudioFileUnsupportedFileTypeStatus, 1954115647);
}

// ---- The output queue ----

// 8,000 frames a second of one 16-bit channel: 16,000 bytes a second.
AudioStreamBasicDescription voiceFormat() {
  // One packet per two-byte frame: an 8,000-byte buffer lasts 0.5 s.
  AudioStreamBasicDescription format;
  format.sampleRate = 8000;
  format.formatID = kAudioFormatLinearPCM;
  format.bytesPerPacket = format.bytesPerFrame = 2;
  format.framesPerPacket = 1;
  format.channelsPerFrame = 1;
  format.bitsPerChannel = 16;
  return format;
}

// Records the buffers handed back and the running states told.
struct QueueRecord {
  std::vector<AudioQueueBuffer*> played;
  std::vector<bool> running;
  // The callbacks capture this record, so each test declares the record before its queues and the
  // queues go first.
  std::unique_ptr<AudioQueue> make(const AudioStreamBasicDescription& format = voiceFormat()) {
    auto queue = AudioQueue::newOutput(format, [this](AudioQueue&, AudioQueueBuffer& buffer) {
      played.push_back(&buffer);
    });
    if (queue)
      queue->setIsRunningListener([this](AudioQueue& q) { running.push_back(q.isRunning()); });
    return queue;
  }
};

AudioQueueBuffer* filled(AudioQueue& queue, std::uint32_t bytes) {
  AudioQueueBuffer* buffer = nullptr;
  EXPECT_EQ(queue.allocateBuffer(bytes, &buffer), 0);
  // The whole capacity counts as audio; the bytes are left as allocated.
  buffer->audioDataByteSize = bytes;
  return buffer;
}

// Two half-second buffers, enqueued.
std::pair<AudioQueueBuffer*, AudioQueueBuffer*> enqueueTwoHalves(AudioQueue& queue) {
  AudioQueueBuffer* a = filled(queue, 8000);
  AudioQueueBuffer* b = filled(queue, 8000);
  EXPECT_EQ(queue.enqueueBuffer(*a), 0);
  EXPECT_EQ(queue.enqueueBuffer(*b), 0);
  return {a, b};
}

void runDue() {
  // Runs every ready item without moving the clock, stopping at the first turn that runs nothing.
  while (RunLoop::main().runOnce(0s)) {
  }
}

TEST(AudioQueueTest, PlaysBuffersAtTheFormatsByteRateAndPausesInPlace) {
  RunLoop::setMainThread();
  VirtualClock clock;
  QueueRecord record;
  auto queue = record.make();
  ASSERT_TRUE(queue);
  AudioQueueBuffer* first = filled(*queue, 8000);    // 0.5 s
  AudioQueueBuffer* second = filled(*queue, 16000);  // 1 s
  ASSERT_EQ(queue->enqueueBuffer(*first), 0);
  ASSERT_EQ(queue->enqueueBuffer(*second), 0);
  clock.advance(5s);
  // Five seconds pass before start and no buffer comes back.
  runDue();
  EXPECT_TRUE(record.played.empty()) << "nothing plays before start";

  ASSERT_EQ(queue->start(), 0);
  EXPECT_TRUE(queue->isRunning());
  runDue();
  // The change to running reaches the listener only after a turn of the loop.
  EXPECT_EQ(record.running, std::vector<bool>{true});
  // The first buffer's 8,000 bytes end exactly at 500 ms: 499 ms is not enough, 1 ms more hands it
  // back.
  testsupport::advanceAndRunDue(clock, 499ms);
  EXPECT_TRUE(record.played.empty());
  testsupport::advanceAndRunDue(clock, 1ms);
  ASSERT_EQ(record.played, std::vector<AudioQueueBuffer*>{first});
  EXPECT_EQ(queue->bytesPlayed(), 8000u);

  testsupport::advanceAndRunDue(clock, 400ms);
  // Paused 400 ms into the second buffer's 1 s, so 600 ms remain whatever the pause lasts.
  ASSERT_EQ(queue->pause(), 0);
  EXPECT_TRUE(queue->isRunning()) << "a paused queue still runs";
  testsupport::advanceAndRunDue(clock, 10s);
  EXPECT_EQ(record.played.size(), 1u);
  ASSERT_EQ(queue->start(), 0);
  testsupport::advanceAndRunDue(clock, 599ms);
  EXPECT_EQ(record.played.size(), 1u);
  testsupport::advanceAndRunDue(clock, 1ms);
  EXPECT_EQ(record.played, (std::vector<AudioQueueBuffer*>{first, second}));

  // Nothing enqueued: silence, still running; a buffer enqueued now plays at once.
  testsupport::advanceAndRunDue(clock, 3s);
  EXPECT_TRUE(queue->isRunning());
  // A buffer handed back may be enqueued again; after 3 s of silence it plays at once and ends 500
  // ms later.
  ASSERT_EQ(queue->enqueueBuffer(*first), 0);
  testsupport::advanceAndRunDue(clock, 500ms);
  EXPECT_EQ(record.played.size(), 3u);
  // Silence and the later buffer leave running true, so no second change is told.
  EXPECT_EQ(record.running, std::vector<bool>{true});
}

TEST(AudioQueueTest, StopsAtOnceOrAfterDraining) {
  RunLoop::setMainThread();
  VirtualClock clock;
  {
    QueueRecord record;
    auto queue = record.make();
    (void)enqueueTwoHalves(*queue);
    ASSERT_EQ(queue->start(), 0);
    testsupport::advanceAndRunDue(clock, 200ms);
    // Stopped 200 ms into the first buffer: both are dropped, neither comes back, and no bytes
    // count as played.
    ASSERT_EQ(queue->stop(AudioQueue::Stop::Immediately), 0);
    EXPECT_FALSE(queue->isRunning());
    EXPECT_EQ(queue->enqueuedBufferCount(), 0u);
    testsupport::advanceAndRunDue(clock, 5s);
    EXPECT_TRUE(record.played.empty()) << "dropped buffers do not come back";
    EXPECT_EQ(record.running, (std::vector<bool>{true, false}));
    EXPECT_EQ(queue->bytesPlayed(), 0u);
  }
  {
    QueueRecord record;
    auto queue = record.make();
    const auto [a, b] = enqueueTwoHalves(*queue);
    // Asked before start: the queue stops once what it holds has played.
    ASSERT_EQ(queue->stop(AudioQueue::Stop::AfterDraining), 0);
    EXPECT_FALSE(queue->isRunning());
    EXPECT_EQ(queue->enqueueBuffer(*filled(*queue, 2)), kAudioQueueErr_EnqueueDuringReset);
    ASSERT_EQ(queue->start(), 0);
    // The two halves take 1 s: at 999 ms only the first has come back.
    testsupport::advanceAndRunDue(clock, 999ms);
    EXPECT_TRUE(queue->isRunning());
    EXPECT_EQ(record.played.size(), 1u);
    testsupport::advanceAndRunDue(clock, 1ms);
    EXPECT_FALSE(queue->isRunning());
    EXPECT_EQ(record.played, (std::vector<AudioQueueBuffer*>{a, b}));
    // Running goes true at start and false once the drain ends, told once each.
    EXPECT_EQ(record.running, (std::vector<bool>{true, false}));
    EXPECT_EQ(queue->bytesPlayed(), 16000u);
  }
}

TEST(AudioQueueTest, RefusesWhatItCannotPlay) {
  RunLoop::setMainThread();
  QueueRecord record;
  AudioStreamBasicDescription untimed = voiceFormat();
  // With neither a frame size nor a packet frame count, no buffer length can be worked out.
  untimed.bytesPerFrame = 0;
  untimed.framesPerPacket = 0;
  AudioStreamBasicDescription noRate = voiceFormat();
  noRate.sampleRate = 0;
  for (const auto& format : {untimed, noRate}) {
    OSStatus status = 0;
    EXPECT_EQ(AudioQueue::newOutput(format, nullptr, &status), nullptr);
    EXPECT_EQ(status, kAudioFormatUnsupportedDataFormatError);
  }

  auto queue = record.make();
  auto other = record.make();
  AudioQueueBuffer* empty = nullptr;
  // A zero capacity is refused; 16 bytes succeeds.
  EXPECT_EQ(queue->allocateBuffer(0, &empty), kAudioQueueErr_InvalidParameter);
  ASSERT_EQ(queue->allocateBuffer(16, &empty), 0);
  // Allocated but never filled: a byte size of 0 is refused.
  EXPECT_EQ(queue->enqueueBuffer(*empty), kAudioQueueErr_BufferEmpty);
  AudioQueueBuffer* overfull = filled(*queue, 16);
  // A byte size above the 16-byte capacity is refused.
  overfull->audioDataByteSize = 17;
  EXPECT_EQ(queue->enqueueBuffer(*overfull), kAudioQueueErr_InvalidBuffer);
  // A buffer allocated by another queue is refused.
  EXPECT_EQ(queue->enqueueBuffer(*filled(*other, 16)), kAudioQueueErr_InvalidBuffer);
  AudioQueueBuffer* twice = filled(*queue, 16);
  EXPECT_EQ(queue->enqueueBuffer(*twice), 0);
  // Enqueueing a buffer already waiting is refused with its own status.
  EXPECT_EQ(queue->enqueueBuffer(*twice), kAudioQueueErr_BufferInQueue);

  EXPECT_EQ(queue->volume(), 1);
  EXPECT_EQ(queue->setVolume(0.5f), 0);
  for (float bad : {-0.1f, 1.5f, std::nanf("")})
    EXPECT_EQ(queue->setVolume(bad), kAudioQueueErr_InvalidParameter) << bad;
  // Refused volumes leave the last accepted 0.5 in place.
  EXPECT_EQ(queue->volume(), 0.5f);
  AudioStreamBasicDescription stereo = voiceFormat();
  stereo.channelsPerFrame = 2;
  auto twoChannels = record.make(stereo);
  twoChannels->setLevelMeteringEnabled(true);
  const auto levels = twoChannels->currentLevelMeter();
  // Two channels give two records, each staying at zero.
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[1].peakPower, 0);
}

TEST(AudioQueueTest, AListenerMayDisposeOfItsQueueAndNothingReachesAQueueThatWent) {
  RunLoop::setMainThread();
  VirtualClock clock;
  int told = 0;
  // A null output callback: played buffers are handed to no one.
  std::unique_ptr<AudioQueue> queue = AudioQueue::newOutput(voiceFormat(), nullptr);
  queue->setIsRunningListener([&](AudioQueue& q) {
    ++told;
    // The listener destroys the queue it was called for, once told it stopped.
    if (!q.isRunning()) queue.reset();
  });
  // 800 bytes last 50 ms, so the drain ends at the 50 ms mark.
  ASSERT_EQ(queue->enqueueBuffer(*filled(*queue, 800)), 0);
  ASSERT_EQ(queue->start(), 0);
  runDue();
  EXPECT_EQ(told, 1);
  ASSERT_EQ(queue->stop(AudioQueue::Stop::AfterDraining), 0);
  testsupport::advanceAndRunDue(clock, 50ms);
  EXPECT_EQ(queue, nullptr);
  // The start and the stop were each told once, the stop just before the queue was destroyed.
  EXPECT_EQ(told, 2);

  queue = AudioQueue::newOutput(voiceFormat(), nullptr);
  queue->setIsRunningListener([&](AudioQueue&) { ++told; });
  ASSERT_EQ(queue->start(), 0);
  // Destroyed before the start could be told, so the later turn delivers nothing.
  queue.reset();  // the running state it would tell goes with it
  runDue();
  EXPECT_EQ(told, 2);
}

TEST(AudioSessionTest, RecordsWhetherItIsActive) {
  AudioSession& session = AudioSession::sharedInstance();
  EXPECT_EQ(session.setActive(true), 0);
  EXPECT_TRUE(session.isActive());
  // Setting false again leaves the shared session as the other tests expect it.
  EXPECT_EQ(session.setActive(false), 0);
  EXPECT_FALSE(session.isActive());
}

}  // namespace
}  // namespace platform
