/*
 * Stands in for an output audio queue that plays no sound but times each enqueued buffer on the
 * run loop. Buffers come from the queue, which keeps owning them; enqueued ones wait in queued_
 * with a length worked out from the format. playHead schedules a timer for the front buffer, and
 * when it fires headPlayed pops the buffer, counts its bytes and hands it back through the output
 * callback. start, pause and stop drive that loop through running_, paused_ and stopWhenDrained_,
 * and a paused head keeps its remaining time. Changes to the running state reach the property
 * listener on a later turn of the run loop.
 */
#include "platform/device/audio_queue.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace platform {
namespace {

OSStatus reportStatus(OSStatus* slot, OSStatus status) {
  if (slot) *slot = status;
  return status;
}

}  // namespace

std::unique_ptr<AudioQueue> AudioQueue::newOutput(const AudioStreamBasicDescription& format,
                                                  OutputCallback callback, OSStatus* status) {
  // A format can be timed when frames have a fixed size or packets a known frame count; with
  // neither, there is nothing to derive buffer lengths from.
  const bool timed = format.bytesPerFrame > 0 || format.framesPerPacket > 0;
  // The negated comparison turns away NaN as well as zero and negative rates.
  if (!(format.sampleRate > 0) || !std::isfinite(format.sampleRate) ||
      format.channelsPerFrame == 0 || !timed) {
    reportStatus(status, kAudioFormatUnsupportedDataFormatError);
    return nullptr;
  }
  reportStatus(status, 0);
  return std::unique_ptr<AudioQueue>(new AudioQueue(format, std::move(callback)));
}

AudioQueue::AudioQueue(const AudioStreamBasicDescription& format, OutputCallback callback)
    : format_(format), callback_(std::move(callback)), loop_(RunLoop::current()) {}

AudioQueue::~AudioQueue() = default;

OSStatus AudioQueue::allocateBuffer(std::uint32_t capacity, AudioQueueBuffer** buffer) {
  return allocateBufferWithPacketDescriptions(capacity, 0, buffer);
}

OSStatus AudioQueue::allocateBufferWithPacketDescriptions(std::uint32_t capacity,
                                                          std::uint32_t packetDescriptions,
                                                          AudioQueueBuffer** buffer) {
  if (capacity == 0) return kAudioQueueErr_InvalidParameter;
  auto made = std::make_unique<AudioQueueBuffer>();
  made->audioDataBytesCapacity = capacity;
  made->audioData.resize(capacity);
  made->packetDescriptions.resize(packetDescriptions);
  *buffer = made.get();
  // The queue keeps ownership, and the pointer handed out stays valid for as long as the queue
  // lives.
  buffers_.push_back(std::move(made));
  return 0;
}

bool AudioQueue::owns(const AudioQueueBuffer& buffer) const {
  return std::any_of(buffers_.begin(), buffers_.end(),
                     [&](const auto& own) { return own.get() == &buffer; });
}

bool AudioQueue::isEnqueued(const AudioQueueBuffer& buffer) const {
  return std::any_of(queued_.begin(), queued_.end(),
                     [&](const Queued& queued) { return queued.buffer == &buffer; });
}

Duration AudioQueue::lengthOf(const AudioQueueBuffer& buffer) const {
  // For example, 17640 bytes at 44100 Hz with 4-byte frames last 17640 / (44100 × 4) = 0.1 s.
  if (format_.bytesPerFrame > 0)
    return durationFromSeconds(buffer.audioDataByteSize / (format_.sampleRate * format_.bytesPerFrame));
  // For example, 4096 bytes of 1024-byte packets with 1152 frames each at 48000 Hz last 4 × 1152 /
  // 48000 = 0.096 s.
  if (format_.bytesPerPacket > 0)  // constant packets of framesPerPacket frames
    return durationFromSeconds(double(buffer.audioDataByteSize) / format_.bytesPerPacket *
                   format_.framesPerPacket / format_.sampleRate);
  // With variable packets, each description's own frame count is used, and framesPerPacket stands
  // in when that count is zero.
  double frames = 0;
  for (std::uint32_t i = 0; i < buffer.packetDescriptionCount; ++i) {
    const std::uint32_t variable = buffer.packetDescriptions[i].variableFramesInPacket;
    frames += variable > 0 ? variable : format_.framesPerPacket;
  }
  return durationFromSeconds(frames / format_.sampleRate);
}

OSStatus AudioQueue::enqueueBuffer(AudioQueueBuffer& buffer,
                                   std::span<const AudioStreamPacketDescription> descriptions) {
  // The buffer must be one this queue allocated, filled within its capacity.
  if (!owns(buffer) || buffer.audioDataByteSize > buffer.audioDataBytesCapacity)
    return kAudioQueueErr_InvalidBuffer;
  if (isEnqueued(buffer)) return kAudioQueueErr_BufferInQueue;
  if (buffer.audioDataByteSize == 0) return kAudioQueueErr_BufferEmpty;
  // While a drain stop is pending, new buffers are refused.
  if (stopWhenDrained_) return kAudioQueueErr_EnqueueDuringReset;
  if (!descriptions.empty()) {
    if (descriptions.size() > buffer.packetDescriptions.size())
      return kAudioQueueErr_InvalidParameter;
    // Descriptions passed here replace the buffer's own; when none are passed, the count already
    // in the buffer is used.
    std::copy(descriptions.begin(), descriptions.end(), buffer.packetDescriptions.begin());
    buffer.packetDescriptionCount = static_cast<std::uint32_t>(descriptions.size());
  }
  // Packets that vary cannot be timed without their descriptions.
  if (format_.bytesPerPacket == 0 && format_.bytesPerFrame == 0 &&
      buffer.packetDescriptionCount == 0)
    return kAudioQueueErr_InvalidParameter;
  // The length is fixed now, at enqueue time, for this buffer's turn.
  queued_.push_back({&buffer, lengthOf(buffer)});
  // A new timer starts only when nothing is already timing a head; otherwise the buffer waits its
  // turn.
  if (running_ && !paused_ && !headTimer_) playHead();
  return 0;
}

OSStatus AudioQueue::start() {
  paused_ = false;
  // setRunning is called only on a real transition, so the listener hears only actual changes.
  if (!running_) setRunning(true);
  if (!headTimer_) playHead();
  return 0;
}

OSStatus AudioQueue::pause() {
  if (!running_ || paused_) return 0;
  paused_ = true;
  if (headTimer_) {
    const TimePoint now = Clock::now();
    // The time left is saved, so the resumed head plays only what remained rather than its full
    // length.
    headRemaining_ = headEnds_ > now ? headEnds_ - now : Duration::zero();
    headTimer_.reset();
  }
  return 0;
}

OSStatus AudioQueue::stop(Stop how) {
  // Queued buffers are dropped without being handed back through the callback.
  if (how == Stop::Immediately) {
    headTimer_.reset();
    headRemaining_.reset();
    queued_.clear();
    stopWhenDrained_ = false;
    paused_ = false;
    if (running_) setRunning(false);
    return 0;
  }
  if (queued_.empty() && !running_) return 0;  // nothing to play, nothing running
  stopWhenDrained_ = true;
  // On a running queue this kicks playHead, which finishes the stop at once if nothing is queued;
  // a queue that is not running waits for start().
  if (running_ && !paused_ && !headTimer_) playHead();
  return 0;
}

void AudioQueue::playHead() {
  if (queued_.empty()) {
    if (stopWhenDrained_) finishStopping();
    return;
  }
  const Duration length = headRemaining_.value_or(queued_.front().length);
  headRemaining_.reset();
  const TimePoint now = Clock::now();
  // playedUntil_ is set only while headPlayed chains to the next buffer, so the next end counts
  // from the previous end rather than from a late timer. For example, with an end at 1.000 s and
  // the timer firing at 1.003 s, a 0.1 s buffer ends at 1.100 s.
  headEnds_ = playedUntil_.value_or(now) + length;
  // The timer is a member: it dies with the queue, and the callback with it.
  headTimer_ = Timer::scheduled(loop_, kRunLoopCommonModes,
                                headEnds_ > now ? headEnds_ - now : Duration::zero(),
                                Timer::Repeats::No, [this] { headPlayed(); });
}

void AudioQueue::headPlayed() {
  // Moved out first: the callback may stop the queue or start the next buffer.
  std::unique_ptr<Timer> fired = std::move(headTimer_);
  AudioQueueBuffer& buffer = *queued_.front().buffer;
  queued_.pop_front();
  bytesPlayed_ += buffer.audioDataByteSize;
  // The handle is taken before the callback so the code can tell afterwards whether the callback
  // destroyed the queue.
  const WeakHandle alive = weakFactory_.handle();
  playedUntil_ = headEnds_;
  // A copy runs: the callback may dispose of the queue, and its own function with it.
  if (const OutputCallback callback = callback_) callback(*this, buffer);
  if (!alive.isAlive()) return;
  if (running_ && !paused_ && !headTimer_) playHead();
  // Cleared after chaining, so a later start or enqueue times from the real now.
  playedUntil_.reset();
}

void AudioQueue::finishStopping() {
  stopWhenDrained_ = false;
  paused_ = false;
  setRunning(false);
}

void AudioQueue::setRunning(bool running) {
  running_ = running;
  // Told on a later turn, as the platform tells it from its own thread; never to a queue
  // that has gone.
  loop_.post(
      weakFactory_.handle(),
      [this] {
        // A copy runs, so the listener may replace or clear itself while being called.
        if (const PropertyListener listener = listener_) listener(*this);
      },
      kRunLoopCommonModes);
}

OSStatus AudioQueue::setVolume(float volume) {
  // The negated range test also turns away NaN.
  if (!(volume >= 0 && volume <= 1)) return kAudioQueueErr_InvalidParameter;
  volume_ = volume;
  return 0;
}

std::vector<AudioQueueLevelMeterState> AudioQueue::currentLevelMeter() const {
  // One default meter state is given per channel; no level is measured.
  return std::vector<AudioQueueLevelMeterState>(format_.channelsPerFrame);
}

}  // namespace platform
