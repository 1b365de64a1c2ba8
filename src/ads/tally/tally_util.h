// TallyUtil: the Tally client's exception logger and the orientation helpers of its ad
// views; TallyHeartBeater: the one-second heartbeat whose notification refreshes banners.
//
// handleException writes nothing unless error logging was switched on; it never logs the
// application key or other secrets (it logs only what it is given, and a failing address
// without its query, where the client's own addresses carry the key and device id).
//
// Thread safety: TallyUtil's functions may be called from any thread. TallyHeartBeater
// runs on the main thread and main run loop.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/base/date.h"
#include "platform/base/error.h"
#include "platform/base/run_loop.h"
#include "platform/ui/view.h"

namespace ads::tally {

inline constexpr std::string_view kTallyHeartBeatNotification = "TallyHeartBeatNotification";

class TallyUtil {
 public:
  // The clock the client's sessions, events and location search read.
  static platform::Date now();
  // Tests: replaces that clock (nullptr: the real one).
  static void setDateSourceForTesting(std::function<platform::Date()> source);

  static void setShowErrorInLogEnabled(bool enabled);
  static bool showErrorInLogEnabled();

  // The lines for a caught exception, an error, or any other caught object.
  static void handleException(const platform::Exception& exception);
  static void handleException(const std::exception& exception);
  static void handleException(const platform::Error& error);
  static void handleException(std::string_view other);
  // For use inside a catch block: logs whatever is being handled.
  static void handleCurrentException();
  // Runs `body`, handing anything it throws to handleCurrentException: nothing the
  // client does may stop the app.
  template <class Fn>
  static void guarded(Fn&& body) {
    try {
      body();
    } catch (...) {
      handleCurrentException();
    }
  }

  // Takes a view (when there is one) out of its parent; a view its parent owned goes with
  // it. REQUIRES: main thread.
  static void removeViewFromSuperview(platform::View* view);

  static bool canvasInLandscapeLeft(std::string_view orientation);
  static bool canvasInLandscapeRight(std::string_view orientation);
  static bool canvasInLandscape(std::string_view orientation);

  struct Bounds {
    double x, y, width, height;
    friend bool operator==(const Bounds&, const Bounds&) = default;
  };
  // (0, 0, 480, 320) for a landscape orientation, else (0, 0, 320, 480).
  static Bounds screenBounds(std::string_view orientation);
};

// REQUIRES: main thread.
class TallyHeartBeater {
 public:
  // Creates and starts the one instance when there is none; later calls do nothing.
  static void createAndStartInstance(double intervalSeconds);
  static TallyHeartBeater* instance();

  // Posts kTallyHeartBeatNotification with no object.
  void heartBeat();

 private:
  TallyHeartBeater() = default;
  void start(double intervalSeconds);

  std::unique_ptr<platform::Timer> timer_;
};

}  // namespace ads::tally
