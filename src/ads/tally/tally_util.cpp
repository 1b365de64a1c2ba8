/*
 * Process-wide helpers of the Tally client: a clock that tests can replace, exception and error
 * logging gated by a flag, orientation checks with fixed screen bounds, and a single heartbeat
 * timer that posts a notification. The clock and the heartbeat singleton are each guarded by their
 * own mutex, and the log flag is atomic, so any thread may use them. The heartbeat is created once
 * and runs until the process exits.
 */
#include "ads/tally/tally_util.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/base/string_utils.h"
#include "platform/net/url_connection.h"

namespace ads::tally {

namespace {

std::atomic<bool> gShowErrorInLog{false};

std::mutex gClockMutex;
// Empty unless a test installs a source; now() calls it while holding gClockMutex, so the source
// must not call now() itself.
std::function<platform::Date()> gDateSource;

constexpr std::string_view kDashes = "Tally: -----------------------------------------";

// The "Tally: %@" line of a user info: "(null)" when there is none, else its entries in
// the platform's dictionary form. A failing address is shown without its query: the
// client's own addresses carry the application key and the device's identifier there.
std::string userInfoLine(const std::map<std::string, std::string>& userInfo) {
  // Entries come out in key order because the map is ordered.
  if (userInfo.empty()) return "Tally: (null)";
  std::string info = "{";
  for (const auto& [key, value] : userInfo) {
    std::string_view shown = value;
    if (key == platform::kURLErrorFailingURLStringKey) shown = shown.substr(0, shown.find('?'));
    info += " " + key + " = " + std::string(shown) + ";";
  }
  return "Tally: " + info + " }";
}

}  // namespace

platform::Date TallyUtil::now() {
  std::lock_guard lock(gClockMutex);
  return gDateSource ? gDateSource() : platform::Date::now();
}

void TallyUtil::setDateSourceForTesting(std::function<platform::Date()> source) {
  std::lock_guard lock(gClockMutex);
  gDateSource = std::move(source);
}

void TallyUtil::setShowErrorInLogEnabled(bool enabled) {
  gShowErrorInLog = enabled;
}

bool TallyUtil::showErrorInLogEnabled() {
  return gShowErrorInLog;
}

void TallyUtil::handleException(const platform::Exception& exception) {
  if (!gShowErrorInLog) return;
  platform::log("Tally: Caught Exception in Tally Analytics Code");
  platform::log(kDashes);
  platform::log("Tally: Name:" + exception.name() + " Reason:" + exception.reason());
  platform::log(userInfoLine(exception.userInfo()));
}

void TallyUtil::handleException(const std::exception& exception) {
  // Every handler returns at once when error logging is off, so nothing is formatted then.
  if (!gShowErrorInLog) return;
  platform::log("Tally: Caught Exception in Tally Analytics Code");
  platform::log(kDashes);
  platform::log(std::string("Tally: Name:std::exception Reason:") + exception.what());
  // A std::exception carries no user info, so the line always reads "(null)".
  platform::log("Tally: (null)");
}

void TallyUtil::handleException(const platform::Error& error) {
  if (!gShowErrorInLog) return;
  platform::log("Tally: Caught Error in Tally Analytics Code");
  platform::log(kDashes);
  platform::log("Tally: Code:" + std::to_string(error.code) + " Domain:" + error.domain);
  platform::log(userInfoLine(error.userInfo));
}

void TallyUtil::handleException(std::string_view other) {
  if (!gShowErrorInLog) return;
  platform::log("Tally: Caught Error in Tally Analytics Code");
  platform::log("Tally: " + std::string(other));
}

// Must be called from inside a catch handler: the bare rethrow needs an exception in flight, and
// without one std::terminate is called.
void TallyUtil::handleCurrentException() {
  try {
    throw;
  } catch (const platform::Exception& e) {
    handleException(e);
  } catch (const std::exception& e) {
    handleException(e);
  } catch (...) {
    handleException(std::string_view("unknown object"));
  }
}

void TallyUtil::removeViewFromSuperview(platform::View* view) {
  if (view) (void)view->removeFromSuperview();
}

bool TallyUtil::canvasInLandscapeLeft(std::string_view orientation) {
  // Case-insensitive: "LandscapeLeft" matches too.
  return platform::caseInsensitiveEquals(orientation, "landscapeLeft");
}

bool TallyUtil::canvasInLandscapeRight(std::string_view orientation) {
  return platform::caseInsensitiveEquals(orientation, "landscapeRight");
}

bool TallyUtil::canvasInLandscape(std::string_view orientation) {
  return canvasInLandscapeLeft(orientation) || canvasInLandscapeRight(orientation);
}

TallyUtil::Bounds TallyUtil::screenBounds(std::string_view orientation) {
  // Landscape gives 480 x 320; any other string, unknown ones included, gives portrait 320 x 480.
  if (canvasInLandscape(orientation)) return {0, 0, 480, 320};
  return {0, 0, 320, 480};
}

namespace {

std::mutex gHeartBeaterMutex;
// Runs for the life of the process and is never stopped, so it is never destroyed either:
// no timer outlives the loop it fires on at exit.
TallyHeartBeater* gHeartBeater = nullptr;

}  // namespace

void TallyHeartBeater::createAndStartInstance(double intervalSeconds) {
  std::lock_guard lock(gHeartBeaterMutex);
  // Only the first call creates and starts the beater; later calls, and their intervals, are
  // ignored.
  if (gHeartBeater) return;
  gHeartBeater = new TallyHeartBeater();
  gHeartBeater->start(intervalSeconds);
}

TallyHeartBeater* TallyHeartBeater::instance() {
  std::lock_guard lock(gHeartBeaterMutex);
  return gHeartBeater;
}

void TallyHeartBeater::start(double intervalSeconds) {
  // The fractional seconds are cast with truncation toward zero, so 1.5 becomes 1500 ms when
  // platform::Duration counts milliseconds.
  auto interval = std::chrono::duration_cast<platform::Duration>(
      std::chrono::duration<double>(intervalSeconds));
  // The beater lives for the process and owns the timer, so `this` outlives every firing.
  timer_ =
      platform::Timer::scheduled(interval, platform::Timer::Repeats::Yes, [this] { heartBeat(); });
}

void TallyHeartBeater::heartBeat() {
  platform::NotificationCenter::defaultCenter().postNotification(kTallyHeartBeatNotification);
}

}  // namespace ads::tally
