// platform::AudioQueue: an audio output queue, as the platform's audio queue services give
// one: the caller allocates buffers from the queue, fills them and enqueues them; the
// queue plays them in order and hands each played buffer back to the output callback to be
// filled again.
//
// Nothing reaches a speaker here. The queue plays on the run loop's clock (virtual in
// tests): once started, the buffer at the head lasts its bytes divided by the format's byte
// rate (or its packets' frames over the sample rate, for formats whose packets vary), then
// goes back to the output callback and the next one plays. A running queue with nothing
// enqueued plays silence and stays running.
//
// start() starts or resumes; pause() keeps the place within the playing buffer. stop()
// with Immediately drops whatever is enqueued (those buffers do not come back through the
// callback) and stops at once; with AfterDraining the queue plays what is enqueued and
// then stops. A stop after draining asked for before start() takes effect once started.
// While a drain is pending nothing more can be enqueued.
//
// The is-running property (isRunning()) turns true at start() and false when the queue
// has stopped; each change is told to the listener on a later turn of the run loop, as the
// platform tells it from its own thread. Pausing does not change it.
//
// Volume is kept for tests to read. Level metering can be switched on; the levels stay
// zero (there is no sound to measure).
//
// Ownership: the queue owns its buffers (pointers to them stay valid while it lives);
// destroying it disposes of it at once, and no callback or listener call comes after.
// Callbacks run on the run loop that made the queue, in its common modes. The output
// callback may enqueue, pause or stop; the listener may destroy the queue.
// Thread safety: the thread of the run loop that made it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/run_loop.h"
#include "platform/device/audio_stream_description.h"

namespace platform {

// The platform's statuses of the audio queue services.
inline constexpr OSStatus kAudioQueueErr_InvalidBuffer = -66687;
inline constexpr OSStatus kAudioQueueErr_BufferEmpty = -66686;
inline constexpr OSStatus kAudioQueueErr_InvalidParameter = -66682;
inline constexpr OSStatus kAudioQueueErr_BufferInQueue = -66679;
inline constexpr OSStatus kAudioQueueErr_EnqueueDuringReset = -66632;
inline constexpr OSStatus kAudioFormatUnsupportedDataFormatError =
    static_cast<OSStatus>(fourCharCode("fmt?"));

// One buffer of a queue. The caller fills audioData (up to its capacity), sets
// audioDataByteSize, and enqueues it.
struct AudioQueueBuffer {
  std::uint32_t audioDataBytesCapacity = 0;
  std::vector<std::byte> audioData;  // audioDataBytesCapacity bytes
  std::uint32_t audioDataByteSize = 0;
  // Room for packet descriptions (allocateBufferWithPacketDescriptions), and how many of
  // them describe the data.
  std::vector<AudioStreamPacketDescription> packetDescriptions;
  std::uint32_t packetDescriptionCount = 0;
};

class AudioQueue {
 public:
  using OutputCallback = std::function<void(AudioQueue& queue, AudioQueueBuffer& buffer)>;
  using PropertyListener = std::function<void(AudioQueue& queue)>;
  enum class Stop { Immediately, AfterDraining };

  // AudioQueueNewOutput on the current thread's run loop: null, with *status set, for a
  // format it cannot time (no sample rate, no channels, neither a frame size nor a packet
  // frame count).
  [[nodiscard]] static std::unique_ptr<AudioQueue> newOutput(
      const AudioStreamBasicDescription& format, OutputCallback callback,
      OSStatus* status = nullptr);
  ~AudioQueue();
  AudioQueue(const AudioQueue&) = delete;
  AudioQueue& operator=(const AudioQueue&) = delete;

  const AudioStreamBasicDescription& format() const { return format_; }

  // A buffer of `capacity` bytes (not 0), with room for `packetDescriptions` descriptions.
  OSStatus allocateBuffer(std::uint32_t capacity, AudioQueueBuffer** buffer);
  OSStatus allocateBufferWithPacketDescriptions(std::uint32_t capacity,
                                                std::uint32_t packetDescriptions,
                                                AudioQueueBuffer** buffer);
  // Puts a buffer of this queue at the end of the queue. `descriptions` replace the
  // buffer's own when given; formats whose packets vary need them.
  OSStatus enqueueBuffer(AudioQueueBuffer& buffer,
                         std::span<const AudioStreamPacketDescription> descriptions = {});

  OSStatus start();
  OSStatus pause();
  OSStatus stop(Stop how);

  // kAudioQueueProperty_IsRunning.
  bool isRunning() const { return running_; }
  bool isPaused() const { return paused_; }
  // AudioQueueAddPropertyListener for the is-running property: the one listener (a later
  // one replaces it).
  void setIsRunningListener(PropertyListener listener) { listener_ = std::move(listener); }

  // kAudioQueueParam_Volume, 0 to 1 (1 unless set); anything else is refused.
  float volume() const { return volume_; }
  OSStatus setVolume(float volume);

  // kAudioQueueProperty_EnableLevelMetering and kAudioQueueProperty_CurrentLevelMeter: one
  // record per channel.
  void setLevelMeteringEnabled(bool enabled) { levelMetering_ = enabled; }
  bool isLevelMeteringEnabled() const { return levelMetering_; }
  std::vector<AudioQueueLevelMeterState> currentLevelMeter() const;

  // kAudioQueueProperty_MagicCookie: the codec's set-up data, kept.
  void setMagicCookie(std::string cookie) { magicCookie_ = std::move(cookie); }
  const std::string& magicCookie() const { return magicCookie_; }

  // For tests: buffers allocated, waiting (the playing one included), and bytes played.
  std::size_t allocatedBufferCount() const { return buffers_.size(); }
  std::size_t enqueuedBufferCount() const { return queued_.size(); }
  std::uint64_t bytesPlayed() const { return bytesPlayed_; }

 private:
  struct Queued {
    AudioQueueBuffer* buffer;
    Duration length;
  };

  AudioQueue(const AudioStreamBasicDescription& format, OutputCallback callback);
  bool owns(const AudioQueueBuffer& buffer) const;
  bool isEnqueued(const AudioQueueBuffer& buffer) const;
  Duration lengthOf(const AudioQueueBuffer& buffer) const;
  // Starts the head buffer's time, or finishes a drain when nothing is left.
  void playHead();
  void headPlayed();
  void finishStopping();
  void setRunning(bool running);

  AudioStreamBasicDescription format_;
  OutputCallback callback_;
  PropertyListener listener_;
  RunLoop& loop_;
  std::vector<std::unique_ptr<AudioQueueBuffer>> buffers_;
  std::deque<Queued> queued_;
  bool running_ = false;
  bool paused_ = false;
  bool stopWhenDrained_ = false;
  // The head buffer's time left when it was paused; none while it plays or before it does.
  std::optional<Duration> headRemaining_;
  std::unique_ptr<Timer> headTimer_;
  TimePoint headEnds_;  // when the playing head buffer's sound ends
  // While a played buffer is handed back: when it ended, where the next one starts (the
  // sound goes on without a gap, whenever the loop got to it).
  std::optional<TimePoint> playedUntil_;
  float volume_ = 1;
  bool levelMetering_ = false;
  std::string magicCookie_;
  std::uint64_t bytesPlayed_ = 0;
  WeakFactory weakFactory_;  // last: handles die before the members
};

}  // namespace platform
