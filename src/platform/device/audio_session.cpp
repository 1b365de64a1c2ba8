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

}  // namespace platform
