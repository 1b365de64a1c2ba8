// MMAudioQueueObject: what every Mediora sound player holds: an output queue, the open
// sound file, the file's stream format, the level meters and the place (packet number)
// reading has reached. It tells a notification delegate when the queue starts or stops
// running, so that the owner (the JavaScript bridge) can let a finished player go.
//
// Ownership: owns its queue and its file; the notification delegate is not owned (its
// owner clears it, and it is never called after the object has gone).
// Thread safety: made and used on one run loop's thread (the main thread for the bridge);
// the stream format and the packet number may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device/audio_file.h"
#include "platform/device/audio_queue.h"
#include "platform/device/audio_stream_description.h"

namespace ads::mediora {

class MMAudioQueueObject;

class MMAudioQueueObjectDelegate {
 public:
  virtual ~MMAudioQueueObjectDelegate() = default;
  // The queue started or stopped running (read isRunning()). The delegate may destroy
  // the object here.
  virtual void audioQueueStateChangeCallback(MMAudioQueueObject& object) = 0;
};

class MMAudioQueueObject {
 public:
  virtual ~MMAudioQueueObject();
  MMAudioQueueObject(const MMAudioQueueObject&) = delete;
  MMAudioQueueObject& operator=(const MMAudioQueueObject&) = delete;

  // The queue's is-running value; false without a queue.
  bool isRunning() const;
  // One zeroed level record per channel, and metering switched on in the queue.
  void enableLevelMetering();
  // The first channel's average and peak levels (0 when nothing is metered).
  void getAudioLevels(float* levels, float* peakLevels);
  void incrementStartingPacketNumberBy(std::uint32_t packets);

  platform::AudioStreamBasicDescription audioFormat() const;
  void setAudioFormat(const platform::AudioStreamBasicDescription& format);
  std::int64_t startingPacketNumber() const { return startingPacketNumber_.load(); }
  void setStartingPacketNumber(std::int64_t packet) { startingPacketNumber_.store(packet); }
  // The file's URL text.
  const std::string& audioFileURL() const { return audioFileURL_; }
  MMAudioQueueObjectDelegate* notificationDelegate() const { return notificationDelegate_; }
  void setNotificationDelegate(MMAudioQueueObjectDelegate* delegate) {
    notificationDelegate_ = delegate;
  }
  platform::AudioQueue* queueObject() const { return queueObject_.get(); }
  platform::AudioFile* audioFileID() const { return audioFileID_.get(); }

 protected:
  MMAudioQueueObject() = default;
  // The queue's running state changed: tells the notification delegate.
  void queueRunningStateChanged();

  std::unique_ptr<platform::AudioQueue> queueObject_;
  std::unique_ptr<platform::AudioFile> audioFileID_;
  std::string audioFileURL_;
  std::vector<platform::AudioQueueLevelMeterState> audioLevels_;

 private:
  mutable std::mutex formatMutex_;
  platform::AudioStreamBasicDescription audioFormat_;
  std::atomic<std::int64_t> startingPacketNumber_{0};
  MMAudioQueueObjectDelegate* notificationDelegate_ = nullptr;
};

}  // namespace ads::mediora
