#include "platform/device/audio_session.h"

namespace platform {

AudioSession& AudioSession::sharedInstance() {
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
  return static_cast<bool>(interruptionListener_);
}

}  // namespace platform
