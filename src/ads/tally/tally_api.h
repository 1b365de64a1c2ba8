// TallyAPI: the one interface through which the app reaches the Tally analytics client.
//
// startSession() is sent once at launch with the app's Tally key. From then on the client
// records the launch as a session, keeps it on disk, uploads the stored sessions on a
// thread of its own, and follows the app through resign-active (pause), become-active
// (resume) and terminate (end) by the application's notifications:
//   - a pause ends the session for now and sends it with the stored ones (short time-out);
//   - a resume within 10 s goes on with the same session; after a longer pause the session
//     is stored and a new one begins, with a new launch upload;
//   - termination ends and stores the session (and sends the stored ones when reports on
//     close are on).
// A session left in its file by a process that was killed is marked crashed and stored
// at the next launch.
//
// Launch uploads run one at a time on a background thread: one asked for while another
// runs starts when it has finished. Termination abandons them, so the exit never waits
// for one (their sessions stay stored). Pause and end uploads run on the caller's thread
// with a hard 5 s limit.
//
// Nothing here may stop the app: every entry point catches its own exceptions, hands
// them to TallyUtil::handleException (logged only when error logging is on), and
// returns normally. Operations that need the current session do nothing without one.
//
// Thread safety: the app calls these on the main thread (the pause, resume and end
// uploads block it for at most the short time-out); every function is safe from any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ads/tally/tally_session.h"
#include "ads/tally/tally_settings.h"
#include "platform/base/error.h"
#include "platform/device/location_manager.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace ads::tally {

class TallyAdDelegate;
class TallyAdView;
class TallyPageViewDelegate;

inline constexpr std::string_view kAppRingDisabledMessage =
    "AppRing is disabled. Please enable AppRing from Tally SDK before using AppRing banners.";

class TallyAPI {
 public:
  // A pause longer than this (milliseconds) ends the session at the resume.
  static constexpr std::int64_t kNewSessionAfterPauseMillis = 10000;
  // Two page views closer than this (seconds) count once.
  static constexpr double kPageViewIntervalSeconds = 0.3;

  // ---- life cycle ----

  // The launch: heartbeat, caches, the ad tables of the last launch, a new session with
  // its launch upload, and the application notifications observed.
  // REQUIRES: main thread.
  static void startSession(std::string_view key);
  // Starts a location search, then startSession; returns the search's location manager
  // (null when the client failed).
  static platform::LocationManager* startSessionWithLocationServices(std::string_view key);
  // A new current session and its launch upload.
  static void createAndSendSession();
  static void pauseSession();
  static void resumeSession();
  static void endSession();

  // ---- the current session's settings ----
  static void setAppVersion(std::string_view version);
  static void setUserID(std::string_view userID);
  static void setAge(int age);
  static void setGender(std::string_view gender);
  static void setLocation(const platform::Location& location);
  static void setEventLoggingEnabled(bool enabled);
  static void setSessionReportsOnCloseEnabled(bool enabled);

  // ---- the client's settings ----
  static void setShowErrorInLogEnabled(bool enabled);
  static void setAppRingEnabled(bool enabled);
  static bool appRingEnabled();
  // Each address is the value set here, else the setting of its name, else the default.
  static void setServerURL(std::string_view url);
  static void setCanvasURL(std::string_view url);
  static void setLandscapeCanvasURL(std::string_view url);
  static void setAppStoreURL(std::string_view url);
  static std::string serverURL();
  static std::string canvasURL();
  static std::string landscapeCanvasURL();
  static std::string appStoreURL();

  // ---- events, errors, page views ----
  static void logEvent(std::string_view name);
  static void logEvent(std::string_view name, const TallyEvent::Parameters& parameters);
  static void logEvent(std::string_view name, bool timed);
  static void logEvent(std::string_view name, const TallyEvent::Parameters& parameters, bool timed);
  static void endTimedEvent(std::string_view name);
  // logError:message:exception: (nothing: no exception).
  static void logError(std::optional<std::string_view> errorId,
                       std::optional<std::string_view> message,
                       const platform::Exception* exception);
  // logError:message:error: (nothing: no error object).
  static void logErrorWithError(std::optional<std::string_view> errorId,
                                std::optional<std::string_view> message,
                                const platform::Error* error);
  // Counts a page view unless the last counted one is at most 0.3 s ago.
  static void countPageView();
  // Counts a page view for each screen a navigation controller shows or a tab bar
  // controller selects (TallyPageViewDelegate); null (and nothing changed) for any other
  // controller. REQUIRES: main thread.
  static TallyPageViewDelegate* countPageViews(platform::ViewController& controller);

  // ---- ads ----
  // The ad parser's delegate; not owned (clear it with nullptr before it goes away).
  static void setAppRingDelegate(TallyAdDelegate* delegate);
  // The banner of `hook` in `view`: attached, portrait, portrait canvas, no auto-refresh.
  static std::shared_ptr<TallyAdView> getHook(std::string_view hook, int xLoc, int yLoc,
                                              platform::View* view);
  // The banner already given out for the hook in that view, else a new one (kept by the
  // client until removeHook). Null, after an alert, while ad hooks are disabled.
  // REQUIRES (all ad operations): main thread.
  static std::shared_ptr<TallyAdView> getHook(std::string_view hook, int xLoc, int yLoc,
                                              platform::View* view, bool attachToView,
                                              std::string_view orientation,
                                              std::string_view canvasOrientation, bool autoRefresh);
  // Forgets the banner (it goes when nothing else holds it).
  static void removeHook(const TallyAdView& view);
  // Shows the hook's next ad in the banner.
  static void updateHook(TallyAdView& view);
  // Opens the full-screen canvas of the hook's next ad; nothing when there is none.
  static void openCatalog(std::string_view hook, std::string_view canvasOrientation);

  // ---- tests ----
  // The key given to startSession; empty before.
  static std::string sessionApplicationKey();
  static bool sessionStarted();
  // No launch upload runs or waits.
  static bool launchUploadsIdle();
  // Forgets the process-wide state (observers, key, pause and page-view times, settings).
  static void resetForTesting();
};

}  // namespace ads::tally
