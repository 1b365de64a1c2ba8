/*
 * Keeps a sound player's queue state. Running state and level meters are read through the owned
 * queue. The stream format sits behind a mutex, and the packet counter is atomic, so both can be
 * read from other threads. Running-state changes are forwarded to the notification delegate.
 * enableLevelMetering sizes the level records from the current format, so the format should be set
 * first; getAudioLevels then refreshes those records from the queue while metering is on.
 */
#include "ads/mediora/mm_audio_queue_object.h"

namespace ads::mediora {

MMAudioQueueObject::~MMAudioQueueObject() {
  notificationDelegate_ = nullptr;
}

bool MMAudioQueueObject::isRunning() const {
  return queueObject_ && queueObject_->isRunning();
}

void MMAudioQueueObject::enableLevelMetering() {
  // One record per channel of the locked format read; for example, two channels per frame give two
  // zeroed records.
  audioLevels_.assign(audioFormat().channelsPerFrame, {});
  if (queueObject_) queueObject_->setLevelMeteringEnabled(true);
}

void MMAudioQueueObject::getAudioLevels(float* levels, float* peakLevels) {
  if (queueObject_ && queueObject_->isLevelMeteringEnabled()) {
    const auto current = queueObject_->currentLevelMeter();
    audioLevels_.assign(current.begin(), current.end());
  }
  // Without a queue or with metering off, the records already held are reported again; with none
  // held, both outputs are 0.
  const platform::AudioQueueLevelMeterState first =
      audioLevels_.empty() ? platform::AudioQueueLevelMeterState{} : audioLevels_.front();
  if (levels) *levels = first.averagePower;
  if (peakLevels) *peakLevels = first.peakPower;
}

void MMAudioQueueObject::incrementStartingPacketNumberBy(std::uint32_t packets) {
  startingPacketNumber_.fetch_add(packets);
}

platform::AudioStreamBasicDescription MMAudioQueueObject::audioFormat() const {
  std::lock_guard lock(formatMutex_);
  return audioFormat_;
}

void MMAudioQueueObject::setAudioFormat(const platform::AudioStreamBasicDescription& format) {
  std::lock_guard lock(formatMutex_);
  audioFormat_ = format;
}

void MMAudioQueueObject::queueRunningStateChanged() {
  if (notificationDelegate_) notificationDelegate_->audioQueueStateChangeCallback(*this);
}

}  // namespace ads::mediora
