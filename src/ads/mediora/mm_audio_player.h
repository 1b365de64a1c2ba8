// MMAudioPlayer: plays one sound file of an ad through an output queue, reading the file's
// packets itself into a ring of three buffers: each buffer the queue has played is filled
// with the next packets and enqueued again, until the file's end, where the player stops
// the queue once the queued sound has played (or at once, when told to stop immediately).
//
// Buffers hold half a second of sound, at least 16,384 and at most 65,536 bytes (unless
// one packet is larger). A file that cannot be opened (here: anything but PCM WAV, see
// platform::AudioFile) gives no player, with the debug log line
// "AudioFileOpenURL returned <status> when opening <URL> with type: <hint>".
//
// A player is used for one playback. Ownership and threads as MMAudioQueueObject; the
// queue's callbacks run on the run loop that made the player.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "ads/mediora/mm_audio_queue_object.h"

namespace ads::mediora {

class MMAudioPlayer : public MMAudioQueueObject {
 public:
  static constexpr int kNumberOfBuffers = 3;
  static constexpr double kBufferSeconds = 0.5;
  static constexpr std::uint32_t kMaxBufferSize = 0x10000;  // 65,536
  static constexpr std::uint32_t kMinBufferSize = 0x4000;   // 16,384

  // initWithURL: with the file at `path`; null when it cannot be opened (logged) or no
  // queue can play its format.
  [[nodiscard]] static std::unique_ptr<MMAudioPlayer> createWithFile(
      const std::filesystem::path& path);
  ~MMAudioPlayer() override;

  // Primes the buffers and starts the queue.
  void play();
  void pause();
  void resume();
  // Closes the file and stops the queue: at once when audioPlayerShouldStopImmediately(),
  // else after the queued sound has played.
  void stop();

  // The file's type hint by its URL's extension ("mp3", "m4a", "mp4", "aiff", "3gp",
  // "amr"; anything else CAF), opened into audioFileID(); 0 or the failure's status.
  platform::OSStatus openPlaybackFile();
  // A queue for the file's format, calling back on the current run loop, at full gain,
  // with level metering and a listener for its running state.
  bool setupPlaybackAudioQueueObject();
  // The buffer size and packets per read for `seconds` of sound.
  void calculateSizesFor(double seconds);
  // Sizes for half a second, then up to three buffers, each filled at once; fewer when the
  // file ends first.
  void setupAudioQueueBuffers();
  static void copyMagicCookieToQueue(platform::AudioQueue& queue, const platform::AudioFile& file);

  std::uint32_t bufferByteSize() const { return bufferByteSize_; }
  std::uint32_t numPacketsToRead() const { return numPacketsToRead_; }
  bool hasPacketDescriptions() const { return !packetDescriptions_.empty(); }
  float gain() const { return gain_; }
  bool donePlayingFile() const { return donePlayingFile_; }
  bool audioPlayerShouldStopImmediately() const { return audioPlayerShouldStopImmediately_; }
  void setAudioPlayerShouldStopImmediately(bool on) { audioPlayerShouldStopImmediately_ = on; }
  // How many buffers setupAudioQueueBuffers allocated.
  int allocatedBufferCount() const;

 private:
  MMAudioPlayer() = default;
  // The output callback: the next packets into `buffer`, or the end of the file.
  void fillBuffer(platform::AudioQueue& queue, platform::AudioQueueBuffer& buffer);

  std::filesystem::path filePath_;
  std::array<platform::AudioQueueBuffer*, kNumberOfBuffers> buffers_{};
  std::uint32_t bufferByteSize_ = 0;
  std::uint32_t numPacketsToRead_ = 0;
  std::vector<platform::AudioStreamPacketDescription> packetDescriptions_;
  float gain_ = 1;
  bool donePlayingFile_ = false;
  bool audioPlayerShouldStopImmediately_ = false;
};

}  // namespace ads::mediora
