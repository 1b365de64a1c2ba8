#include "ads/tally/tally_api.h"

#include <mutex>

#include "platform/base/log.h"

namespace ads::tally {

namespace {

struct SessionState {
  std::mutex mutex;
  std::string applicationKey;
  bool started = false;
};

SessionState& state() {
  static SessionState s;
  return s;
}

}  // namespace

void TallyAPI::startSession(std::string_view applicationKey) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.applicationKey = applicationKey;
  s.started = true;
  // The key identifies the app to the analytics service; it is not logged.
  platform::log("Tally: session started");
}

std::string TallyAPI::sessionApplicationKey() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.applicationKey;
}

bool TallyAPI::sessionStarted() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.started;
}

void TallyAPI::resetForTesting() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.applicationKey.clear();
  s.started = false;
}

}  // namespace ads::tally
