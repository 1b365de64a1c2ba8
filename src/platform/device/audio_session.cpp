/*
 * Keeps a single process-wide session whose setters only record values under one mutex, and never
 * calls the listeners they store. currentRoute copies the test-chosen reading mode under the lock,
 * then answers from it or from the shared settings.
 */
#include "platform/device/audio_session.h"

#include "platform/base/settings.h"
#include "platform/device/device_settings.h"

namespace platform {

AudioSession& AudioSession::sharedInstance() {
  // A function-local static is built once, on first call, even when several threads call at once.
  static AudioSession session;
  return session;
}

bool AudioSession::setCategory(std::string_view category, Error* /*error*/) {
  std::lock_guard lock(mutex_);
  category_ = category;
  return true;
}

std::string AudioSession::category() const {
  std::lock_guard lock(mutex_);
  return category_;
}

OSStatus AudioSession::initialize(std::function<void()> interruptionListener) {
  std::lock_guard lock(mutex_);
  interruptionListener_ = std::move(interruptionListener);
  return 0;
}

OSStatus AudioSession::addRouteChangeListener(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  routeChangeListener_ = std::move(listener);
  return 0;
}

bool AudioSession::isInitialized() const {
  std::lock_guard lock(mutex_);
  // Initialized means an interruption listener is held, so initialize() with an empty function
  // leaves the session uninitialized.
  return static_cast<bool>(interruptionListener_);
}

OSStatus AudioSession::setActive(bool active) {
  std::lock_guard lock(mutex_);
  active_ = active;
  return 0;
}

bool AudioSession::isActive() const {
  std::lock_guard lock(mutex_);
  return active_;
}

OSStatus AudioSession::currentRoute(std::optional<std::string>* route) const {
  AudioRouteReading reading;
  {
    std::lock_guard lock(mutex_);
    // Only the mode is read under the lock; the settings lookup below runs without holding the
    // mutex.
    reading = routeReading_;
  }
  switch (reading) {
    case AudioRouteReading::Fails:
      // Failure returns before touching `*route`, which keeps whatever the caller put there.
      return kAudioSessionUnsupportedPropertyError;
    case AudioRouteReading::NoRoute:
      // A null `route` is allowed in every case; only the status is returned.
      if (route) route->reset();
      return 0;
    case AudioRouteReading::FromSetting:
      break;
  }
  if (route) *route = Settings::shared().get(kAudioRouteSetting);
  return 0;
}

void AudioSession::setRouteReadingForTesting(AudioRouteReading reading) {
  std::lock_guard lock(mutex_);
  routeReading_ = reading;
}

}  // namespace platform
