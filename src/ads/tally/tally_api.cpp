/*
 * Implements the TallyAPI facade. Each entry point runs its body through guarded so exceptions
 * stay inside, and per-session calls go through onCurrentSession, which does nothing when there is
 * no current session. Process-wide values (the key, the pause and page-view times, the ad flag,
 * address overrides and the notification observers) live in one locked FacadeState reached through
 * state(). startSession builds the caches and parser, creates a session with createAndSendSession,
 * and subscribes to terminate, resign-active and become-active, so endSession, pauseSession and
 * resumeSession follow the app. Launch uploads go through requestLaunchUpload: one detached thread
 * runs runLaunchUpload, runs it again while requests are pending, and passes the response to the
 * ad parser when ads are on.
 */
#include "ads/tally/tally_api.h"

#include <mutex>
#include <utility>
#include <vector>

#include "ads/tally/tally_ad_app_store_connection_delegate.h"
#include "ads/tally/tally_ad_assignment.h"
#include "ads/tally/tally_ad_canvas_view_controller.h"
#include "ads/tally/tally_ad_parser.h"
#include "ads/tally/tally_ad_view.h"
#include "ads/tally/tally_file_cache.h"
#include "ads/tally/tally_location.h"
#include "ads/tally/tally_page_view_delegate.h"
#include "ads/tally/tally_protocol_data.h"
#include "ads/tally/tally_upload.h"
#include "ads/tally/tally_util.h"
#include "platform/base/bundle.h"
#include "platform/base/notification_center.h"
#include "platform/base/settings.h"
#include "platform/base/thread.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"

namespace ads::tally {

namespace {

using platform::Date;

// The facade's process-wide state. The app calls on the main thread, but the launch
// upload's thread reads the settings too, so all of it is behind one lock.
struct FacadeState {
  // Guards every field below. It is held only for short reads and writes, except in countPageView,
  // which keeps it while raising the session's count.
  std::mutex mutex;
  std::string apiKey;
  // Set by startSession, read only by sessionStarted, cleared by resetForTesting.
  bool started = false;
  // Time of the latest pauseSession call, set even without a session. resumeSession measures the
  // pause from it, and only resetForTesting clears it.
  std::optional<Date> pauseTime;
  // Time of the last page view that was actually counted; it anchors the kPageViewIntervalSeconds
  // window.
  std::optional<Date> lastPageViewTime;
  // Off by default. While off, getHook refuses banners and runLaunchUpload asks for no ads.
  bool appRingEnabled = false;
  // Empty means the app never set the address, so storedOrSetting falls back to the platform
  // setting.
  std::optional<std::string> serverURL, canvasURL, landscapeCanvasURL, appStoreURL;
  // The subscriptions from the latest startSession, kept here so they outlive it; resetForTesting
  // moves them out.
  std::vector<platform::NotificationCenter::Observation> observations;
};

// A function-local static, built on first use with thread-safe initialisation, so the upload
// thread and the main thread share one instance.
FacadeState& state() {
  static FacadeState s;
  return s;
}

// Launch uploads, one at a time: one asked for while another runs is run after it by the
// same thread (several such requests make one upload, which sends whatever is stored).
struct LaunchUploads {
  std::mutex mutex;
  // True from the moment a request claims the worker until that thread decides to stop;
  // launchUploadsIdle reports its negation.
  bool running = false;
  // Records that at least one request came in during a run. Many requests set it only once.
  bool pending = false;
};

LaunchUploads& launchUploads() {
  static LaunchUploads u;
  return u;
}

template <class Fn>
void guarded(Fn&& body) {
  // TallyUtil::guarded catches what the body throws, so a caller of the facade never sees an
  // exception.
  TallyUtil::guarded(std::forward<Fn>(body));
}

// Discards withCurrentSession's result; countPageView uses that result to learn whether a session
// was there.
void onCurrentSession(const std::function<void(TallySession&)>& fn) {
  (void)TallySession::withCurrentSession(fn);
}

// The member pointer picks the override field. Example: serverURL() with setServerURL never called
// returns kServerURLSetting's value. The lock is released before the settings are read.
std::string storedOrSetting(std::optional<std::string> FacadeState::*field,
                            const platform::Setting<platform::Text>& setting) {
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (const auto& set = s.*field) return *set;
  }
  return platform::Settings::shared().get(setting);
}

// Overwrites any earlier value. Only resetForTesting empties the field again.
void store(std::optional<std::string> FacadeState::*field, std::string_view value) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.*field = std::string(value);
}

void runLaunchUpload() {
  // The flag is read once, so the request and the handling of its answer agree even if the app
  // changes it meanwhile.
  const bool requestAds = TallyAPI::appRingEnabled();
  std::optional<TallyHTTPResponse> response =
      TallyUpload::sendSessionsToServerForAppRing(requestAds ? RequestAds::Yes : RequestAds::No);
  // At termination nobody is left to show ads.
  if (!requestAds || TallyUpload::launchUploadsAbandoned()) return;
  // A missing response and a non-success status are treated the same way: the parser hears the
  // internet is unavailable and gets no body.
  const bool success = response && response->isSuccess();
  auto parser = TallyAdParser::instance();
  parser->setInternetAvailable(success);
  parser->parseData(success ? std::optional<std::string_view>(response->body) : std::nullopt);
}

// Example: three calls during a running upload set pending once, so the thread makes one more run
// afterwards and then stops. The LaunchUploadsRunOneAtATime test checks this.
void requestLaunchUpload() {
  auto& u = launchUploads();
  {
    std::lock_guard lock(u.mutex);
    // Once uploads are abandoned, no new worker starts, even when none is running.
    if (TallyUpload::launchUploadsAbandoned()) return;
    if (u.running) {
      u.pending = true;
      return;
    }
    u.running = true;
  }
  // The thread is detached; callers learn that it finished only through launchUploadsIdle.
  platform::Thread::detach([] {
    auto& uploads = launchUploads();
    for (;;) {
      // Going through guarded means an exception in one run cannot skip the bookkeeping below,
      // which would leave running stuck true and block all later launch uploads.
      guarded(runLaunchUpload);
      // Checking pending and clearing running under one lock means that a request arriving after
      // this point either sets pending or, once running is false, starts a new thread. No request
      // is lost.
      std::lock_guard lock(uploads.mutex);
      if (!uploads.pending || TallyUpload::launchUploadsAbandoned()) {
        uploads.pending = false;
        uploads.running = false;
        return;
      }
      // Cleared before the next run, so requests made during that run count again.
      uploads.pending = false;
    }
  });
}

// Produces "name: reason", or "nil" when there is no exception; for example "NSRangeException:
// index 3 beyond bounds".
std::string exceptionText(const platform::Exception* exception) {
  if (!exception) return "nil";
  return exception->name() + ": " + exception->reason();
}

// The localized description plus the failure reason from userInfo, with "(null)" when the reason
// is absent; for example "Could not connect.: (null)".
std::string errorText(const platform::Error* error) {
  if (!error) return "nil";
  auto reason = error->userInfo.find("NSLocalizedFailureReason");
  return error->localizedDescription() + ": " +
         (reason == error->userInfo.end() ? std::string("(null)") : reason->second);
}

}  // namespace

// ---- life cycle ----

void TallyAPI::startSession(std::string_view key) {
  guarded([&] {
    auto& s = state();
    {
      // The key is stored before createAndSendSession runs, because that function copies it from
      // here.
      std::lock_guard lock(s.mutex);
      s.apiKey = key;
      s.started = true;
    }
    TallyHeartBeater::createAndStartInstance(1.0);
    TallyFileCache::createInstanceWithApiKey(std::string(key));
    TallyImageCache::createInstanceWithFileCache(TallyFileCache::instance());
    (void)TallyAdParser::oldInstance();
    TallyAdAssignment::createInstance();
    // The caches and ad tables above exist before the first session and its launch upload start.
    createAndSendSession();

    auto& center = platform::NotificationCenter::defaultCenter();
    std::vector<platform::NotificationCenter::Observation> observations;
    observations.push_back(
        center.addObserver(std::string(platform::kApplicationWillTerminateNotification), nullptr,
                           [](const platform::Notification&) {
                             // The exit waits for no launch upload: what it carries stays
                             // stored for the next launch.
                             TallyUpload::abandonLaunchUploads();
                             endSession();
                           }));
    observations.push_back(
        center.addObserver(std::string(platform::kApplicationWillResignActiveNotification), nullptr,
                           [](const platform::Notification&) { pauseSession(); }));
    observations.push_back(
        center.addObserver(std::string(platform::kApplicationDidBecomeActiveNotification), nullptr,
                           [](const platform::Notification&) { resumeSession(); }));
    // The observers are built without the lock and swapped in under it.
    std::lock_guard lock(s.mutex);
    // A second start replaces the observers, so each notification acts once.
    s.observations = std::move(observations);
  });
}

platform::LocationManager* TallyAPI::startSessionWithLocationServices(std::string_view key) {
  platform::LocationManager* manager = nullptr;
  guarded([&] {
    // Touched first so the location search starts before the session. The returned manager stays
    // null if anything throws.
    TallyLocation::sharedInstance().get();
    startSession(key);
    manager = &TallyLocation::sharedInstance().locationManager();
  });
  return manager;
}

void TallyAPI::createAndSendSession() {
  guarded([] {
    std::string key;
    {
      auto& s = state();
      std::lock_guard lock(s.mutex);
      // The key is copied so that the lock is not held while the session is created.
      key = s.apiKey;
    }
    // The app's bundle version becomes the session's version; the tests expect "3.1" from their
    // test bundle.
    const std::string version =
        platform::Bundle::main().objectForInfoDictionaryKey("CFBundleVersion").stringValue();
    (void)TallySession::createActiveTallySession(std::move(key), version);
    // Returns at once; the upload itself runs on the worker thread.
    requestLaunchUpload();
  });
}

void TallyAPI::pauseSession() {
  guarded([] {
    {
      auto& s = state();
      std::lock_guard lock(s.mutex);
      s.pauseTime = TallyUtil::now();
    }
    // Without a session nothing is sent, but the pause time above is still recorded.
    if (!TallySession::currentSession()) return;
    onCurrentSession([](TallySession& session) { session.pauseSession(); });
    // The session is paused and ended with both flags false, then sent synchronously with the
    // stored sessions.
    TallySession::endSessionAndSend(false, false);
    TallyUpload::sendSessionsToServerForSessionPause();
  });
}

void TallyAPI::resumeSession() {
  guarded([] {
    std::optional<Date> pausedAt;
    {
      auto& s = state();
      std::lock_guard lock(s.mutex);
      pausedAt = s.pauseTime;
    }
    // Example: paused at +6 s and resumed at +17 s gives 11000 > 10000, so a new session starts.
    // Exactly 10000 keeps the same session, since the comparison is strict.
    const std::int64_t paused = TallyProtocolData::timeIntervalFrom(pausedAt, TallyUtil::now());
    if (paused > kNewSessionAfterPauseMillis) {
      // The old session is stored before it is replaced, so the new launch upload carries it.
      TallySession::saveSession();
      createAndSendSession();
    } else {
      onCurrentSession([](TallySession& session) { session.resumeSession(); });
    }
  });
}

void TallyAPI::endSession() {
  guarded([] { TallySession::endSession(); });
}

// ---- the current session's settings ----

void TallyAPI::setAppVersion(std::string_view version) {
  guarded(
      [&] { onCurrentSession([&](TallySession& s) { s.setAppVersion(std::string(version)); }); });
}

void TallyAPI::setUserID(std::string_view userID) {
  guarded([&] { onCurrentSession([&](TallySession& s) { s.setUserID(std::string(userID)); }); });
}

void TallyAPI::setAge(int age) {
  guarded([&] { onCurrentSession([&](TallySession& s) { s.setAge(age); }); });
}

void TallyAPI::setGender(std::string_view gender) {
  guarded([&] { onCurrentSession([&](TallySession& s) { s.setGender(gender); }); });
}

void TallyAPI::setLocation(const platform::Location& l) {
  guarded([&] {
    onCurrentSession([&](TallySession& s) {
      // Only the four numeric fields are passed on; the location's timestamp is not.
      s.setLocation(l.latitude, l.longitude, l.horizontalAccuracy, l.verticalAccuracy);
    });
  });
}

void TallyAPI::setEventLoggingEnabled(bool enabled) {
  guarded([&] { onCurrentSession([&](TallySession& s) { s.setEventLoggingEnabled(enabled); }); });
}

void TallyAPI::setSessionReportsOnCloseEnabled(bool enabled) {
  guarded([&] {
    onCurrentSession([&](TallySession& s) { s.setSessionReportsOnCloseEnabled(enabled); });
  });
}

// ---- the client's settings ----

void TallyAPI::setShowErrorInLogEnabled(bool enabled) {
  // Not wrapped in guarded and takes no facade lock.
  TallyUtil::setShowErrorInLogEnabled(enabled);
}

void TallyAPI::setAppRingEnabled(bool enabled) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // The worker reads this when each run starts, so a change applies to the next launch upload.
  s.appRingEnabled = enabled;
}

bool TallyAPI::appRingEnabled() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.appRingEnabled;
}

void TallyAPI::setServerURL(std::string_view url) {
  store(&FacadeState::serverURL, url);
}
void TallyAPI::setCanvasURL(std::string_view url) {
  store(&FacadeState::canvasURL, url);
}
void TallyAPI::setLandscapeCanvasURL(std::string_view url) {
  store(&FacadeState::landscapeCanvasURL, url);
}
void TallyAPI::setAppStoreURL(std::string_view url) {
  store(&FacadeState::appStoreURL, url);
}

std::string TallyAPI::serverURL() {
  return storedOrSetting(&FacadeState::serverURL, kServerURLSetting);
}
std::string TallyAPI::canvasURL() {
  return storedOrSetting(&FacadeState::canvasURL, kCanvasURLSetting);
}
std::string TallyAPI::landscapeCanvasURL() {
  return storedOrSetting(&FacadeState::landscapeCanvasURL, kLandscapeCanvasURLSetting);
}
std::string TallyAPI::appStoreURL() {
  return storedOrSetting(&FacadeState::appStoreURL, kAppStoreURLSetting);
}

// ---- events, errors, page views ----

void TallyAPI::logEvent(std::string_view name) {
  // All four logEvent overloads end in the two guarded versions; timed defaults to false.
  logEvent(name, false);
}

void TallyAPI::logEvent(std::string_view name, const TallyEvent::Parameters& parameters) {
  logEvent(name, parameters, false);
}

void TallyAPI::logEvent(std::string_view name, bool timed) {
  guarded([&] {
    // Having no parameters is passed as nullopt.
    onCurrentSession([&](TallySession& s) { (void)s.recordEvent(name, std::nullopt, timed); });
  });
}

void TallyAPI::logEvent(std::string_view name, const TallyEvent::Parameters& parameters,
                        bool timed) {
  guarded([&] {
    onCurrentSession([&](TallySession& s) { (void)s.recordEvent(name, parameters, timed); });
  });
}

void TallyAPI::endTimedEvent(std::string_view name) {
  guarded([&] { onCurrentSession([&](TallySession& s) { s.endTimedEvent(name); }); });
}

void TallyAPI::logError(std::optional<std::string_view> errorId,
                        std::optional<std::string_view> message,
                        const platform::Exception* exception) {
  guarded([&] {
    // The exception is turned into text before it reaches the session; a null exception becomes
    // "nil".
    onCurrentSession(
        [&](TallySession& s) { s.recordError(errorId, message, exceptionText(exception)); });
  });
}

void TallyAPI::logErrorWithError(std::optional<std::string_view> errorId,
                                 std::optional<std::string_view> message,
                                 const platform::Error* error) {
  guarded([&] {
    onCurrentSession([&](TallySession& s) { s.recordError(errorId, message, errorText(error)); });
  });
}

// Example: counted at +0, ignored at +0.2 (0.2 ≤ 0.3), counted at +0.4, ignored at +0.6. A gap of
// exactly 0.3 s is also ignored.
void TallyAPI::countPageView() {
  guarded([] {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const Date now = TallyUtil::now();
    if (s.lastPageViewTime &&
        now.timeIntervalSinceReferenceDate - s.lastPageViewTime->timeIntervalSinceReferenceDate <=
            kPageViewIntervalSeconds)
      return;
    // The reference time is the process's, and moves only when a view is counted.
    if (TallySession::withCurrentSession(
            [](TallySession& session) { session.setPageViewCount(session.pageViewCount() + 1); }))
      s.lastPageViewTime = now;
  });
}

TallyPageViewDelegate* TallyAPI::countPageViews(platform::ViewController& controller) {
  TallyPageViewDelegate* proxy = nullptr;
  // Stays null when the controller kind is unsupported or when guarded caught an exception.
  guarded([&] { proxy = TallyPageViewDelegate::createDelegateOnTarget(controller); });
  return proxy;
}

// ---- ads ----

void TallyAPI::setAppRingDelegate(TallyAdDelegate* delegate) {
  // getHook and openCatalog read it from the parser when they create a banner or a canvas.
  guarded([&] { TallyAdParser::instance()->setAdDelegate(delegate); });
}

std::shared_ptr<TallyAdView> TallyAPI::getHook(std::string_view hook, int xLoc, int yLoc,
                                               platform::View* view) {
  // Defaults: attached, portrait in both orientations, no auto-refresh.
  return getHook(hook, xLoc, yLoc, view, true, "portrait", "portrait", false);
}

std::shared_ptr<TallyAdView> TallyAPI::getHook(std::string_view hook, int xLoc, int yLoc,
                                               platform::View* view, bool attachToView,
                                               std::string_view orientation,
                                               std::string_view canvasOrientation,
                                               bool autoRefresh) {
  std::shared_ptr<TallyAdView> banner;
  guarded([&] {
    // Returns null after the alert; nothing is assigned.
    if (!appRingEnabled()) {
      platform::AlertView::create("", std::string(kAppRingDisabledMessage), nullptr, "Cancel")
          ->show();
      return;
    }
    auto& assignment = TallyAdAssignment::instance();
    // The key is the hook plus the view's description, empty when there is no view, so the same
    // hook in two views gets two banners.
    const std::string parentName = view ? TallyAdView::descriptionOf(*view) : std::string();
    if ((banner = assignment.assignedBanner(hook, parentName))) return;
    // The ad may be empty; the banner is built anyway.
    std::optional<TallyAd> ad = TallyAdParser::fastAdWithHook(hook, std::string_view(parentName));
    banner = std::make_shared<TallyAdView>(std::move(ad), std::string(hook), xLoc, yLoc, view,
                                           attachToView, std::string(orientation),
                                           std::string(canvasOrientation), autoRefresh);
    banner->setAdDelegate(TallyAdParser::instance()->adDelegate());
    // The assignment table holds the banner until removeHook, which is why a later getHook returns
    // the same one.
    assignment.assignBanner(banner, hook, parentName);
  });
  return banner;
}

void TallyAPI::removeHook(const TallyAdView& view) {
  guarded([&] {
    // Copies: the banner may be the table's last holder of itself.
    const std::string hook = view.hook();
    const std::string parentName = view.parentName();
    TallyAdAssignment::instance().unassignBanner(hook, parentName);
  });
}

void TallyAPI::updateHook(TallyAdView& view) {
  guarded([&] { view.refreshWithAd(); });
}

void TallyAPI::openCatalog(std::string_view hook, std::string_view canvasOrientation) {
  guarded([&] {
    TallyAdAssignment::createInstance();
    // A catalog belongs to no view, so no parent name is given.
    std::optional<TallyAd> ad = TallyAdParser::fastAdWithHook(hook, std::nullopt);
    if (!ad) return;
    auto impression = std::make_shared<TallyAdImpression>(std::string(hook));
    impression->updateWithAd(*ad);
    // The impression is marked tapped before it is passed to webUrlForCanvas and to the canvas.
    impression->updateWithResult(TallyAdImpression::kTapped);
    std::string address =
        TallyAdView::webUrlForCanvas(true, hook, *ad, *impression, canvasOrientation);
    auto canvas = std::make_shared<TallyAdCanvasViewController>(
        std::move(address), std::move(impression), std::move(*ad),
        TallyAdParser::instance()->adDelegate(), std::string(canvasOrientation));
    // The canvas window keeps the canvas alive until it is closed.
    canvas->createCanvasWindow();
  });
}

// ---- tests ----

std::string TallyAPI::sessionApplicationKey() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.apiKey;
}

bool TallyAPI::sessionStarted() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.started;
}

bool TallyAPI::launchUploadsIdle() {
  auto& u = launchUploads();
  std::lock_guard lock(u.mutex);
  // pending is set only while running is true, so this single test covers waiting requests too.
  return !u.running;
}

void TallyAPI::resetForTesting() {
  std::vector<platform::NotificationCenter::Observation> observations;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // The observers are moved out under the lock and released when the function returns, outside
    // it. LaunchUploads is not reset; the tests wait for launchUploadsIdle before calling this.
    observations = std::move(s.observations);
    s.apiKey.clear();
    s.started = false;
    s.pauseTime.reset();
    s.lastPageViewTime.reset();
    s.appRingEnabled = false;
    s.serverURL.reset();
    s.canvasURL.reset();
    s.landscapeCanvasURL.reset();
    s.appStoreURL.reset();
  }
  TallySession::resetForTesting();
  TallyUpload::resetForTesting();
  TallyAdCanvasViewController::resetForTesting();
  TallyAdAppStoreConnectionDelegate::resetForTesting();
  TallyAdAssignment::resetForTesting();
  TallyAdParser::resetForTesting();
  TallyFileCache::resetForTesting();  // and the image cache
}

}  // namespace ads::tally
