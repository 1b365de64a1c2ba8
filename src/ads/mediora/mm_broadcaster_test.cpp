#include "ads/mediora/mm_broadcaster.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mediora_damaged_store.h"
#include "ads/mediora/mediora_test_home.h"
#include "ads/mediora/mediora_thrift.h"
#include "ads/mediora/mediora_tracking_upload.h"
#include "codec/base64.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/base/old_style_property_list.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/base/user_defaults.h"
#include "platform/net/network_reachability.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "support/http_test_server.h"
#include "support/multipart_parser.h"
#include "support/refusing_port.h"
#include "support/run_loop_wait.h"
#include "support/thrift_walker.h"

namespace ads::mediora {
namespace {

using platform::Value;
using Manager = MedioraAnalyticsManager;
using namespace std::chrono_literals;
namespace walker = testsupport::thrift;

using testing::broadcastDataOf;
using testing::field;
using testing::readUpload;
using testing::replyBytes;
using testing::strings;

testsupport::HttpTestReply textReply(std::string body, int status = 200) {
  testsupport::HttpTestReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// The file system's immutable flag (what `chattr +i` sets) on a file or folder while the
// guard lives: not even root may then write, rename or remove it, nor anything in a folder
// so marked. Cleared when the guard goes, a failed test's included.
class Immutable {
 public:
  explicit Immutable(std::filesystem::path path) : path_(std::move(path)) { set_ = change(true); }
  ~Immutable() {
    if (set_) change(false);
  }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool set() const { return set_; }

 private:
  bool change(bool on) const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  std::filesystem::path path_;
  bool set_ = false;
};

// The fixture's members are public: the tables' cases arrange them.
class MedioraTrackingTest : public testing::MedioraTestHome {
 public:
  void SetUp() override {
    MedioraTestHome::SetUp();
    platform::RunLoop::setMainThread();
    writeInfoPlist("<key>CFBundleName</key><string>Tessivane</string>");
    Manager::resetForTesting();
    platform::AlertView::clearShownAlerts();
    ASSERT_TRUE(server_.start());
    server_.route("POST", "/event", [this](const testsupport::HttpTestRequest& request) {
      std::lock_guard lock(mutex_);
      bodies_.push_back({request.header("Content-Type"), request.body});
      if (replies_.empty()) return textReply("You're good");
      auto reply = replies_.front();
      replies_.erase(replies_.begin());
      return reply;
    });
    address_ = std::make_unique<platform::ScopedSetting>(std::string(kTrackingServerSetting.key),
                                                         Value(server_.url("")));
  }

  void TearDown() override {
    Manager::resetForTesting();
    platform::AlertView::clearShownAlerts();
    server_.stop();
  }

  void script(testsupport::HttpTestReply reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
  }
  std::vector<std::pair<std::string, std::string>> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

  // Starts a run, and another once `earlier` events of the first are stored, so that
  // those are queued outside the current run.
  Manager& startSecondRun(std::vector<std::string> earlier = {"E"}) {
    auto& manager = Manager::sharedInstance();
    manager.initializeWithAppID("app-1", "1.0", nullptr, false);
    for (const auto& key : earlier) manager.trackEvent(key);
    clock_.advance(5s);
    manager.initializeWithAppID(std::nullopt, std::nullopt, nullptr, false);
    return manager;
  }

  std::size_t queued() {
    return Manager::sharedInstance().trackedEventDB()->retrieveQueuedEvents()->size();
  }

  bool waitForUploads(std::size_t count) {
    const bool arrived = testsupport::waitFor([&] { return bodies().size() >= count; });
    if (!arrived) {
      std::string lines;
      for (const auto& line : log().lines()) lines += line + "\n";
      ADD_FAILURE() << "no upload; the log:\n" << lines;
    }
    return arrived;
  }

  platform::VirtualClock clock_;
  testsupport::EnvVar verbose_{"MMLogLevel", "VERBOSE"};
  platform::ScopedReachabilityFlagsForTesting reachable_{
      [this](const platform::ReachabilityTarget&) {
        return std::optional<platform::ReachabilityFlags>(flags_);
      }};
  platform::ReachabilityFlags flags_ = platform::kReachabilityFlagReachable;
  testsupport::HttpTestServer server_;
  std::unique_ptr<platform::ScopedSetting> address_;
  std::mutex mutex_;
  std::vector<testsupport::HttpTestReply> replies_;
  std::vector<std::pair<std::string, std::string>> bodies_;
  std::optional<platform::ScopedLogCapture> capture_{std::in_place};
  platform::ScopedLogCapture& log() { return *capture_; }
  void freshLog() {
    capture_.reset();
    capture_.emplace();
  }
  // A scoped setting restores what it found when it goes: the old one goes first.
  void pointAtServer(std::string url) {
    address_.reset();
    address_ = std::make_unique<platform::ScopedSetting>(std::string(kTrackingServerSetting.key),
                                                         Value(std::move(url)));
  }
  // The server confirms every id it gets.
  void acknowledgeEveryEvent() {
    server_.route("POST", "/event", [this](const testsupport::HttpTestRequest& request) {
      std::lock_guard lock(mutex_);
      bodies_.push_back({request.header("Content-Type"), request.body});
      const auto upload = readUpload(request.body);
      std::vector<std::string> got;
      if (upload) {
        for (const auto& run : broadcastDataOf(*upload).runs)
          for (const auto& event : run.events) got.push_back(event.eventID);
      }
      return textReply(replyBytes(walker::Node::record(
          {field(4, walker::Node::string(server_.url("/event"))), field(1, strings(got))})));
    });
  }
  static void terminate() {
    platform::NotificationCenter::defaultCenter().postNotification(
        platform::kApplicationWillTerminateNotification,
        &platform::Application::sharedApplication());
  }
  // One run of a new process: two events of `key`, termination `later`; its run id.
  std::string runOfTwoEvents(const std::string& key, std::chrono::seconds later) {
    Manager::resetForTesting();
    auto& manager = Manager::sharedInstance();
    manager.initializeWithAppID("app-1", "1.0", nullptr, false);
    manager.trackEvent(key);
    manager.trackEvent(key);
    clock_.advance(later);
    terminate();
    return std::to_string(Manager::runID());
  }
  // A fresh home and defaults for one case of a table.
  void freshCase(int index) {
    Manager::resetForTesting();
    ASSERT_TRUE(platform::AppHome::setRoot(dir() / ("case" + std::to_string(index))));
    platform::UserDefaults::resetStandardForTesting();
    pointAtServer(server_.url(""));
    flags_ = platform::kReachabilityFlagReachable;
    std::lock_guard lock(mutex_);
    bodies_.clear();
  }
};

TEST_F(MedioraTrackingTest, BlankAppIDStartsNothing) {
  for (const char* id : {"", " \n\t"}) {
    Manager::sharedInstance().initializeWithAppID(std::string(id), "1.0", nullptr, false);
    EXPECT_FALSE(Manager::sharedInstance().isTracking()) << id;
  }
  EXPECT_TRUE(log().lines().empty());
  EXPECT_FALSE(MedioraTrackedEventDatabase::databaseExists());
  EXPECT_EQ(Manager::runID(), 0u);
  Manager::sharedInstance().trackEvent("E");
  EXPECT_TRUE(log().contains("Error: trackEvent called with tracking off. Event discarded."));
  EXPECT_TRUE(Manager::sharedInstance().isUnavailableWithErrorMessage("Cannot prepare the ad"));
  EXPECT_TRUE(log().contains(
      "Cannot prepare the ad because the Mediora Tracking Library has not been started."));
}

TEST_F(MedioraTrackingTest, EachStartIsARunWithItsOwnID) {
  // The clock starts at the real time; the two starts, 3 s apart, must fall in one hour
  // for the second to count as that hour's second run.
  const auto intoHour = clock_.wallNow().time_since_epoch() % 1h;
  if (intoHour > 1h - 10s) clock_.advance(1h - intoHour + 1s);
  auto& manager = Manager::sharedInstance();
  manager.initializeWithAppID("app-1", "1.0", nullptr, false);
  EXPECT_TRUE(manager.isTracking());
  EXPECT_TRUE(manager.isFirstRun());
  EXPECT_EQ(manager.runCount(), 1);
  EXPECT_TRUE(log().contains("first run of application on device"));
  EXPECT_TRUE(manager.firstLaunchDate());
  const auto firstRun = Manager::runID();
  EXPECT_EQ(firstRun, static_cast<std::uint32_t>(
                          std::floor(platform::Date::now().timeIntervalSinceReferenceDate)));
  clock_.advance(3s);
  manager.initializeWithAppID(std::nullopt, std::nullopt, nullptr, false);
  EXPECT_EQ(Manager::runID(), firstRun + 3);
  EXPECT_FALSE(manager.isFirstRun());
  EXPECT_EQ(manager.runCount(), 2);
  const auto events = *manager.trackedEventDB()->retrieveQueuedEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].eventType, "MMRunStartEvent");
  EXPECT_EQ(events[0].runID, firstRun);
  EXPECT_TRUE(events[0].isFirstEver);
  EXPECT_EQ(events[1].eventType, "MMRunStartEvent");
  EXPECT_EQ(events[1].runID, firstRun + 3);
  EXPECT_EQ(events[1].countForHour, 2);
  EXPECT_EQ(events[1].runNumber, 2);
  EXPECT_FALSE(manager.isUnavailableWithErrorMessage("x"));
}

TEST_F(MedioraTrackingTest, FirstRunEventsWaitForTermination) {
  auto& manager = Manager::sharedInstance();
  manager.initializeWithAppID("app-1", "1.0", nullptr, false);
  manager.trackEvent("E");
  clock_.advance(10s);
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return log().contains("skipping broadcast of 0 events - no events to send"); }));
  EXPECT_TRUE(bodies().empty());
  platform::NotificationCenter::defaultCenter().postNotification(
      platform::kApplicationWillTerminateNotification, &platform::Application::sharedApplication());
  EXPECT_TRUE(log().contains("attempting first run broadcast of 4 events"));
  ASSERT_EQ(bodies().size(), 1u);
  const auto data = broadcastDataOf(*readUpload(bodies()[0].second));
  ASSERT_EQ(data.runs.size(), 1u);
  const auto& run = data.runs[0];
  // Run start left out; the event, the termination and the forecast are sent.
  ASSERT_EQ(run.events.size(), 3u);
  EXPECT_EQ(run.events[0].key, "E");
  EXPECT_EQ(run.events[1].key, "UIApplicationWillTerminateNotification");
  EXPECT_EQ(run.events[2].key, "MMInventoryTrackingForSession");
  EXPECT_FALSE(run.__isset.abEnd);
  EXPECT_TRUE(run.first);
  EXPECT_EQ(run.dur, 10);
  EXPECT_TRUE(manager.lastTermDate() ||
              platform::UserDefaults::standard().objectForKey("MMLastTermDate").isDate());
  EXPECT_TRUE(log().contains("Session Impressions"));
  EXPECT_FALSE(manager.lastBroadcastDate());  // "You're good" changes nothing
}

// The upload at termination is a synchronous load: it must reach a server named by its
// host name as well as by its address.
TEST_F(MedioraTrackingTest, TerminationUploadReachesTheServerByName) {
  pointAtServer("http://localhost:" + std::to_string(server_.port()));
  auto& manager = Manager::sharedInstance();
  manager.initializeWithAppID("app-1", "1.0", nullptr, false);
  manager.trackEvent("E");
  terminate();
  ASSERT_EQ(bodies().size(), 1u);
  const auto data = broadcastDataOf(*readUpload(bodies()[0].second));
  ASSERT_EQ(data.runs.size(), 1u);
  ASSERT_FALSE(data.runs[0].events.empty());
  EXPECT_EQ(data.runs[0].events[0].key, "E");
}

TEST_F(MedioraTrackingTest, BroadcastDecision) {
  struct Case {
    const char* name;
    std::function<void(MedioraTrackingTest&)> arrange;
    const char* line;
    bool sent;
  };
  auto lastBroadcastAgo = [](double seconds) {
    return [seconds](MedioraTrackingTest&) {
      Manager::setObject("MMLastBroadcastDate",
                         Value(platform::Date::now().addingTimeInterval(-seconds)));
    };
  };
  const Case cases[] = {
      {"no connection", [](MedioraTrackingTest& t) { t.flags_ = 0; },
       "skipping broadcast - no connection to server", false},
      {"3600 s ago", lastBroadcastAgo(3600),
       "skipping broadcast of 2 events - max queued event age < 3600.00 seconds", false},
      {"3601 s ago", lastBroadcastAgo(3601),
       "max queued event age reached - attempting broadcast of 2 events", true},
      {"never", [](MedioraTrackingTest&) {}, "never connected - attempting broadcast of 2 events",
       true},
      {"debugging",
       [lastBroadcastAgo](MedioraTrackingTest& t) {
         lastBroadcastAgo(5)(t);
         Manager::setString("MMBroadcastDebugLevel", "7QXW2ZVK");
       },
       "debugging - attempting broadcast of 2 events", true},
      {"debugging in other case",
       [lastBroadcastAgo](MedioraTrackingTest& t) {
         lastBroadcastAgo(5)(t);
         Manager::setString("MMBroadcastDebugLevel", "7qxw2zvk");
       },
       "max queued event age < 3600.00 seconds", false},
      {"no address", [](MedioraTrackingTest& t) { t.address_.reset(); },
       "no tracking server address", false},
  };
  int index = 0;
  for (const auto& c : cases) {
    freshCase(++index);
    auto& manager = startSecondRun();
    c.arrange(*this);
    freshLog();
    manager.attemptBroadcast();
    EXPECT_TRUE(log().contains(c.line)) << c.name;
    auto& broadcaster = MMBroadcaster::sharedInstance();
    if (c.sent) {
      EXPECT_TRUE(waitForUploads(1)) << c.name;
      EXPECT_TRUE(testsupport::waitFor([&] { return broadcaster.available(); })) << c.name;
    } else {
      // Nothing was started: the decision is made before anything goes out.
      EXPECT_TRUE(broadcaster.available()) << c.name;
      EXPECT_TRUE(bodies().empty()) << c.name;
    }
    EXPECT_EQ(queued(), 3u) << c.name;  // "You're good" confirms nothing
  }
}

TEST_F(MedioraTrackingTest, BroadcastIntervalFromTheServer) {
  auto& manager = Manager::sharedInstance();
  manager.initializeWithAppID("app-1", "1.0", nullptr, false);
  EXPECT_EQ(manager.broadcastInterval(), 3600.0);
  EXPECT_EQ(manager.broadcastTimerInterval(), 120.0);
  manager.setBroadcastInterval(9.5);
  EXPECT_EQ(manager.broadcastInterval(), 3600.0);
  EXPECT_EQ(manager.broadcastTimerInterval(), 120.0);
  manager.setBroadcastInterval(10);
  EXPECT_EQ(manager.broadcastInterval(), 10.0);
  EXPECT_EQ(manager.broadcastTimerInterval(), 10.0);
  EXPECT_EQ(platform::UserDefaults::standard().objectForKey("MMBroadcastInterval"), Value(10LL));
  manager.setShutdown(true);
  manager.setBroadcastInterval(20);
  EXPECT_EQ(manager.broadcastInterval(), 20.0);
  EXPECT_FALSE(manager.broadcastTimerInterval());
  EXPECT_FALSE(manager.isTracking());
  // The next run starts with the stored interval, and a shut-down device does not start.
  Manager::resetForTesting();
  Manager::sharedInstance().initializeWithAppID("app-1", "1.0", nullptr, false);
  EXPECT_TRUE(
      log().contains("Cannot start the tracking library because the Mediora Tracking "
                     "Library has been shut down on this device."));
  EXPECT_FALSE(Manager::sharedInstance().isTracking());
}

TEST_F(MedioraTrackingTest, NotificationsBecomeEvents) {
  auto& manager = Manager::sharedInstance();
  manager.initializeWithAppID("app-1", "1.0", nullptr, false);
  int sender = 0;
  manager.observeNotifications(std::nullopt, &sender);
  manager.setUserDict(platform::Dictionary{{"from", Value("registered")}}, "Plain");
  MedioraEvent ad{kMMAdViewed};
  ad.setString(kMMAdID, "ad-7");
  ad.setString(kMMAdSlot, "iphone_main");
  auto& center = platform::NotificationCenter::defaultCenter();
  center.postNotification("AdShown", &sender,
                          Value(platform::Dictionary{{std::string(kMMAdEvent), ad.toValue()}}));
  center.postNotification("Plain", &sender, Value("not a dictionary"));
  center.postNotification("Other", &sender, Value(platform::Dictionary{{"n", Value(3)}}));
  center.postNotification("Plain", nullptr);  // another sender: not observed
  manager.stopObservingNotifications(std::nullopt, &sender);
  center.postNotification("Plain", &sender);
  const auto events = *manager.trackedEventDB()->retrieveQueuedEvents();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1].eventType, "MMAdViewed");
  EXPECT_EQ(events[1].adID, "ad-7");
  EXPECT_EQ(events[2].eventType, "Plain");
  EXPECT_EQ(events[2].stringValues->at("from"), Value("registered"));
  EXPECT_EQ(events[3].numericValues->at("n"), Value("3"));
  EXPECT_EQ(manager.activeImpressions(), std::vector<std::string>{"iphone_main Ad:ad-7"});

  // Once the impressions were shown, an ad event at the end of a run is logged instead.
  platform::NotificationCenter::defaultCenter().postNotification(
      platform::kApplicationWillTerminateNotification, &platform::Application::sharedApplication());
  EXPECT_TRUE(log().contains("Impression: Slot:iphone_main Ad:ad-7"));
  manager.trackEventWithEvent(ad, true);
  EXPECT_EQ(manager.activeImpressions().size(), 1u);
}

TEST_F(MedioraTrackingTest, UploadBodies) {
  struct Case {
    const char* name;
    const char* type;  // "MMBroadcastType", or none
    bool debug;
    std::vector<std::string> names;
    const char* version;
  };
  const std::vector<std::string> v2 = {"v",     "b",   "tok",  "sys",    "sysv", "dev",
                                       "model", "app", "appv", "devTok", "data"};
  const Case cases[] = {
      {"no settings", nullptr, false, v2, "2.3M"},
      {"v2m with debugging", "v2m", true, v2, "2.3D"},
      {"v2z", "v2z", false, v2, "2.3Z"},
      {"other type",
       "v1",
       false,
       {"vers", "clientToken", "appID", "appVersion", "deviceID", "deviceModel", "deviceSystemName",
        "deviceSystemVersion", "runCount", "eventsData"},
       nullptr},
  };
  int index = 0;
  for (const auto& c : cases) {
    freshCase(++index);
    if (c.type) Manager::setString("MMBroadcastType", c.type);
    if (c.debug) Manager::setString("MMBroadcastDebugLevel", "7QXW2ZVK");
    auto& manager = startSecondRun({"E", "F"});
    manager.setDeviceToken("device-token");  // no app token: its part is left out
    freshLog();
    manager.attemptBroadcast();
    ASSERT_TRUE(waitForUploads(1)) << c.name;
    const auto [contentType, body] = bodies()[0];
    EXPECT_EQ(contentType, "multipart/form-data; boundary=0xDxVsNaIjAcMyL") << c.name;
    const auto upload = readUpload(body);
    ASSERT_TRUE(upload) << c.name << "\n" << body;
    EXPECT_EQ(upload->names(), c.names) << c.name;
    if (!upload->rawData) {
      // A standard form reader takes the same parts.
      const auto parts = testsupport::parseMultipart(contentType, body);
      ASSERT_TRUE(parts) << c.name;
      ASSERT_EQ(parts->size(), upload->parts.size()) << c.name;
      for (std::size_t i = 0; i < parts->size(); ++i)
        EXPECT_EQ((*parts)[i].payload, upload->parts[i].second) << c.name << " " << i;
    }
    if (c.version) {
      EXPECT_EQ(upload->part("v"), c.version) << c.name;
      EXPECT_EQ(upload->part("b"), "2") << c.name;
      EXPECT_EQ(upload->part("tok"), "B0A7C1D5") << c.name;
      EXPECT_EQ(upload->part("dev"), manager.md5DeviceID()) << c.name;
      EXPECT_EQ(upload->part("app"), "app-1") << c.name;
      EXPECT_EQ(upload->part("devTok"), "device-token") << c.name;
      EXPECT_EQ(upload->rawData, std::string_view(c.version) == "2.3Z") << c.name;
      const auto data = broadcastDataOf(*upload);
      ASSERT_EQ(data.runs.size(), 1u) << c.name;
      EXPECT_EQ(data.runs[0].id, std::to_string(Manager::runID() - 5)) << c.name;
      ASSERT_EQ(data.runs[0].events.size(), 2u) << c.name;
      EXPECT_EQ(data.runs[0].events[0].key, "E") << c.name;
      EXPECT_TRUE(data.runs[0].abEnd) << c.name;
      EXPECT_FALSE(data.locTrOn) << c.name;
      EXPECT_EQ(data.rev, Manager::deviceHardware()) << c.name;
    } else {
      EXPECT_EQ(upload->part("vers"), "1.0");
      EXPECT_EQ(upload->part("runCount"), "2");
      EXPECT_EQ(upload->part("deviceID"), Manager::deviceID());
      const auto events = platform::oldStylePropertyListFromText(upload->part("eventsData"));
      ASSERT_TRUE(events && events->isArray());
      ASSERT_EQ(events->count(), 3u);
      EXPECT_EQ((*events)[1]["eventKey"], Value("E"));
      EXPECT_EQ((*events)[1]["connectionStatus"], Value("WiFiConnected"));
    }
    // No secret reaches the log, the body included.
    for (const auto& secret : {std::string("B0A7C1D5"), std::string("device-token"),
                               Manager::deviceID(), manager.md5DeviceID()}) {
      for (const auto& line : log().lines())
        EXPECT_EQ(line.find(secret), std::string::npos) << c.name << ": " << line;
    }
  }
}

TEST_F(MedioraTrackingTest, AddressRules) {
  address_.reset();
  platform::ScopedSetting production(kTrackingServerSetting, Value("https://prod.test/"));
  platform::ScopedSetting test(kTestTrackingServerSetting, Value("http://test.test:81"));
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, Value>> defaults;
    std::optional<std::pair<const char*, const char*>> environment;
    const char* url;
  };
  const Case cases[] = {
      {"nothing", {}, std::nullopt, "https://prod.test/event"},
      {"explicit",
       {{"MedioraTrackingServerURL", Value("https://a.test/x")}},
       std::nullopt,
       "https://a.test/x"},
      {"Mediora test servers",
       {{"MedioraUseTestServers", Value(true)}},
       std::nullopt,
       "http://test.test:81/event"},
      {"stored address",
       {{"MMTrackingServerURL", Value("https://b.test/e")}},
       std::nullopt,
       "https://b.test/e"},
      {"NO over a stored address",
       {{"MedioraUseTestServers", Value(false)},
        {"MMTrackingServerURL", Value("https://b.test/e")}},
       std::nullopt,
       "https://prod.test/event"},
      {"MM test servers",
       {{"MMUseTestServers", Value(true)}},
       std::nullopt,
       "http://test.test:81/event"},
      {"YES in the environment",
       {},
       std::pair("MedioraUseTestServers", "YES"),
       "http://test.test:81/event"},
  };
  int index = 0;
  for (const auto& c : cases) {
    freshCase(++index);
    address_.reset();
    for (const auto& [key, value] : c.defaults) Manager::setObject(key, value);
    std::optional<testsupport::EnvVar> env;
    if (c.environment) env.emplace(c.environment->first, c.environment->second);
    EXPECT_EQ(MMBroadcaster::broadcastURL(), c.url) << c.name;
  }
}

TEST_F(MedioraTrackingTest, RunsFromQueuedEvents) {
  auto make = [](std::uint32_t run, const char* type, double at, std::uint32_t duration = 0) {
    MedioraTrackedEvent event;
    event.runID = run;
    event.eventType = type;
    event.timestamp = platform::Date{at};
    event.runDuration = duration;
    return event;
  };
  auto& broadcaster = MMBroadcaster::sharedInstance();
  const std::string launch(platform::kApplicationDidFinishLaunchingNotification);
  const std::string terminate(platform::kApplicationWillTerminateNotification);
  auto legacy = broadcaster.runDataForEvents(
      {make(0, "other", 100), make(0, launch.c_str(), 110), make(0, "other", 130)});
  ASSERT_EQ(legacy.size(), 2u);
  EXPECT_EQ(legacy[0].events.size(), 1u);
  EXPECT_EQ(legacy[1].events[0].key, launch);
  EXPECT_EQ(legacy[1].dur, 20);
  auto split = broadcaster.runDataForEvents(
      {make(0, "a", 1), make(0, terminate.c_str(), 2), make(0, "b", 3), make(7, "c", 4)});
  ASSERT_EQ(split.size(), 3u);
  EXPECT_FALSE(split[0].__isset.abEnd);
  EXPECT_TRUE(split[1].abEnd);
  EXPECT_EQ(split[2].id, "7");

  const auto single = broadcaster.runObjectForEvents({make(5, "x", 10)});
  EXPECT_FALSE(single.__isset.dur);
  EXPECT_TRUE(single.abEnd);
  EXPECT_FALSE(single.__isset.interval);

  MedioraTrackedEvent ad = make(5, "MMAdViewed", 20);
  ad.adID = "ad";
  const auto mixed = broadcaster.runObjectForEvents(
      {make(5, "MMRunStartEvent", 10), make(5, "x", 15), ad, make(5, "y", 36000 + 10, 36000)});
  EXPECT_EQ(mixed.events.size(), 2u);
  EXPECT_EQ(mixed.adEvents.size(), 1u);
  EXPECT_EQ(mixed.dur, 32767);  // ten hours do not wrap

  MMBroadcaster::setLastRunLastEventTime(platform::Date{4.5});
  EXPECT_EQ(broadcaster.runObjectForEvents({make(5, "x", 10)}).interval, 5);
  MMBroadcaster::setLastRunLastEventTime(std::nullopt);
  EXPECT_FALSE(MMBroadcaster::lastRunLastEventTime());
}

walker::Node fullReply(std::string broadcastURL) {
  return walker::Node::record({
      field(1, strings({"100", "not a number"})),
      field(2, strings({"101"})),
      field(3, walker::Node::i32(600)),
      field(4, walker::Node::string(std::move(broadcastURL))),
      field(5, walker::Node::string("NEWTOKEN")),
      field(6, walker::Node::string("app-token")),
      field(7, walker::Node::string("dev-token")),
      field(8, walker::Node::string("hello")),
      field(9, walker::Node::string("2.0")),
      field(10, walker::Node::string("https://store.test/app")),
      field(15, strings({"instruction"})),
  });
}

TEST_F(MedioraTrackingTest, RepliesChangeOnlyWhatTheySay) {
  auto& manager = startSecondRun({"E", "F"});
  auto events = *manager.trackedEventDB()->retrieveQueuedEvents();
  std::vector<std::string> ids;
  for (const auto& event : events) ids.push_back(std::to_string(event.eventID));
  auto& broadcaster = MMBroadcaster::sharedInstance();
  std::vector<std::string> instructions;
  MMBroadcaster::setAdInstructionsHandler([&](const auto& list) { instructions = list; });

  const std::string plain[] = {"You're good", "<html>busy</html>", std::string("ÿ", 3),
                               replyBytes(walker::Node::record({field(1, strings({ids[0]}))}))};
  for (const auto& reply : plain) {
    broadcaster.processReceivedData(reply);
    EXPECT_TRUE(broadcaster.available());
    EXPECT_EQ(queued(), 4u);
    EXPECT_FALSE(manager.lastBroadcastDate());
  }
  EXPECT_TRUE(
      log().contains("received an unexpected HTML response from the tracking server: "
                     "<html>busy</html>"));
  EXPECT_TRUE(log().contains("did not receive an ECActionResponse object from the server"));

  auto reply = fullReply("https://moved.test/event");
  reply.fields[0] = field(1, strings({ids[0], "x"}));
  reply.fields[1] = field(2, strings({ids[1]}));
  broadcaster.processReceivedData(replyBytes(reply));
  EXPECT_EQ(queued(), 2u);
  EXPECT_EQ(manager.broadcastInterval(), 600.0);
  EXPECT_EQ(MMBroadcaster::broadcastURL(), "https://moved.test/event");
  EXPECT_EQ(MMBroadcaster::broadcastClientToken(), "NEWTOKEN");
  EXPECT_EQ(manager.appToken(), "app-token");
  EXPECT_EQ(manager.deviceToken(), "dev-token");
  EXPECT_TRUE(log().contains("tracking server response: hello"));
  EXPECT_TRUE(manager.haveUpdateVersion());
  EXPECT_EQ(instructions, std::vector<std::string>{"instruction"});
  EXPECT_TRUE(manager.lastBroadcastDate());
  EXPECT_TRUE(log().contains("successfully sent events to server"));

  // Addresses that are no web server, or that step down from https, are not taken.
  for (const char* hostile : {"file:///etc/passwd", "javascript:alert(1)", "http://plain.test/e",
                              "https:///nohost", "ftp://x.test/"}) {
    broadcaster.processReceivedData(replyBytes(fullReply(hostile)));
    EXPECT_EQ(MMBroadcaster::broadcastURL(), "https://moved.test/event") << hostile;
  }

  // A shut-down reply applies only the shut-down, and nothing is uploaded after it.
  pointAtServer(server_.url(""));
  platform::UserDefaults::standard().setObject("MMTrackingServerURL", Value());
  platform::UserDefaults::standard().setObject("MMLastBroadcastDate", Value());
  script(textReply(replyBytes(walker::Node::record(
      {field(4, walker::Node::string("https://moved.test/event")),
       field(11, walker::Node::boolean(true)), field(2, strings({ids[2]}))}))));
  manager.attemptBroadcast();
  ASSERT_TRUE(testsupport::waitFor([&] { return manager.isShutdown(); }));
  EXPECT_EQ(queued(), 2u);
  EXPECT_FALSE(broadcaster.available());
  broadcaster.sendEvents(events);
  manager.trackEvent("ignored");
  EXPECT_EQ(queued(), 2u);
  EXPECT_EQ(bodies().size(), 1u);
}

TEST_F(MedioraTrackingTest, VersionAlert) {
  auto& manager = Manager::sharedInstance();
  manager.recordVersionMessage("2.0", "javascript:alert(1)");
  manager.initializeWithAppID("app-1", "1.0", nullptr, false);
  clock_.advance(1s);
  ASSERT_TRUE(testsupport::waitFor([] { return !platform::AlertView::shownAlerts().empty(); }));
  auto alert = platform::AlertView::shownAlerts()[0];
  EXPECT_EQ(alert->title(), "Tessivane Version Alert");
  EXPECT_EQ(alert->message(),
            "Version 2.0 of this application is now available from the App Store. Would you "
            "like to update now?");
  EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"Cancel", "OK"}));
  ASSERT_TRUE(alert->tapButtonAtIndex(1));
  EXPECT_FALSE(manager.haveUpdateVersion());
  EXPECT_TRUE(log().contains("not opening a version address that is not http or https"));

  manager.recordVersionMessage("3.0", std::nullopt);
  manager.displayVersionMessageIfAppropriate();
  EXPECT_EQ(platform::AlertView::shownAlerts().back()->buttonTitles(),
            std::vector<std::string>{"Dismiss"});
  manager.recordVersionMessage("1.0", std::nullopt);  // the version the app has
  EXPECT_FALSE(manager.haveUpdateVersion());
}

TEST_F(MedioraTrackingTest, FailedUploadsLeaveEventsForTheNextAttempt) {
  struct Case {
    const char* name;
    std::function<void(MedioraTrackingTest&)> arrange;
  };
  testsupport::RefusingPort refusing;
  const Case cases[] = {
      {"refused", [&](MedioraTrackingTest& t) { t.pointAtServer(refusing.url()); }},
      {"500", [](MedioraTrackingTest& t) { t.script(textReply("Internal error", 500)); }},
      {"closed",
       [](MedioraTrackingTest& t) {
         auto reply = textReply("");
         reply.ending = testsupport::HttpTestReply::Ending::CloseBeforeReply;
         t.script(reply);
       }},
      {"too large",
       [](MedioraTrackingTest& t) {
         t.script(textReply(std::string(MMBroadcaster::kMaxReplyBytes + 1, 'x')));
       }},
  };
  int index = 0;
  for (const auto& c : cases) {
    freshCase(++index);
    auto& manager = startSecondRun();
    c.arrange(*this);
    manager.attemptBroadcast();
    auto& broadcaster = MMBroadcaster::sharedInstance();
    EXPECT_FALSE(broadcaster.available()) << c.name;
    // A timer firing while the upload is in flight sends nothing more.
    manager.attemptBroadcast();
    ASSERT_TRUE(testsupport::waitFor([&] { return broadcaster.available(); })) << c.name;
    EXPECT_EQ(queued(), 3u) << c.name;
    pointAtServer(server_.url(""));
    const std::size_t before = bodies().size();
    EXPECT_LE(before, 1u) << c.name;
    auto events =
        *manager.trackedEventDB()->retrieveQueuedEventsExcludeCurrentRun(true, Manager::runID());
    script(textReply(replyBytes(
        walker::Node::record({field(4, walker::Node::string(server_.url("/event"))),
                              field(1, strings({std::to_string(events[0].eventID),
                                                std::to_string(events[1].eventID)}))}))));
    manager.attemptBroadcast();
    ASSERT_TRUE(waitForUploads(before + 1)) << c.name;
    ASSERT_TRUE(testsupport::waitFor([&] { return queued() == 1; })) << c.name;
  }
}

// Regression: a backlog of a long-unreachable device went as one upload, which ended in a
// time-out after the server had taken it, and was sent again on every launch.
TEST_F(MedioraTrackingTest, ABacklogGoesInBatchesEachWithinABatchOfEvents) {
  // The server confirms every event it gets, and counts them per upload.
  // Shared with the server's thread, which may outlive this body.
  struct Seen {
    std::vector<std::size_t> perUpload;
    std::set<std::string> ids;
    std::size_t carried = 0;
  };
  const auto seen = std::make_shared<Seen>();
  auto& [perUpload, ids, carried] = *seen;
  server_.route("POST", "/event", [this, seen](const testsupport::HttpTestRequest& request) {
    const auto upload = readUpload(request.body);
    std::vector<std::string> got;
    if (upload) {
      for (const auto& run : broadcastDataOf(*upload).runs)
        for (const auto& event : run.events) got.push_back(event.eventID);
    }
    std::lock_guard lock(mutex_);
    seen->perUpload.push_back(got.size());
    seen->carried += got.size();
    seen->ids.insert(got.begin(), got.end());
    return textReply(replyBytes(walker::Node::record(
        {field(4, walker::Node::string(server_.url("/event"))), field(1, strings(got))})));
  });
  const auto uploads = [&] {
    std::lock_guard lock(mutex_);
    return perUpload.size();
  };
  auto& manager = startSecondRun({"E"});
  constexpr int kBacklog = 100000;
  // The first run's event, queued again and again: each a row and an id of its own.
  const std::string columns =
      "wasBroadcast, timestamp, eventType, adID, connStatus, latitude, longitude, altitude, "
      "horizontalAccuracy, verticalAccuracy, isFirstEver, isFirstForMonth, isFirstForDay, "
      "isFirstForHour, countForMonth, countForDay, countForHour, runID, runNumber, runDuration, "
      "adExit, userCount, userDuration, userDict, stringValues, numericValues, durationValues, "
      "breadcrumbs, appVersion, systemVersion, hardwareVersion, eventID, adChildAdID, "
      "adParentAdID, adIsAClone";
  std::string copied = columns;
  copied.replace(copied.find("eventID"), 7, "5000000 + x");
  ASSERT_TRUE(manager.trackedEventDB()->executeScript(
      "BEGIN; WITH RECURSIVE k(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM k WHERE x < " +
      std::to_string(kBacklog - 1) + ") INSERT INTO v2TrackedEvents (" + columns + ") SELECT " +
      copied +
      " FROM k CROSS JOIN (SELECT * FROM v2TrackedEvents WHERE eventType = 'E') AS e; "
      "COMMIT;"));
  // Counted by SQLite: reading a queue this long is slow.
  const auto waiting = [&] {
    auto count = manager.trackedEventDB()->prepare(
        "SELECT count(*) FROM v2TrackedEvents WHERE wasBroadcast = 0 AND runID != ?;");
    if (!count || !count->bindInt64(1, Manager::runID()) ||
        count->step() != SQLiteStatement::Step::Row)
      return std::size_t{0};
    return static_cast<std::size_t>(count->columnInt64(0));
  };
  ASSERT_EQ(waiting(), std::size_t{kBacklog} + 1) << "the events and their run's start";
  // Each batch carries the run's start row too, until the last.
  const std::size_t batches =
      (kBacklog + Manager::kMaxEventsPerUpload - 2) / (Manager::kMaxEventsPerUpload - 1);
  manager.attemptBroadcast();
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return uploads() >= batches && MMBroadcaster::sharedInstance().available(); }, 120s))
      << waiting() << " left after " << uploads() << " uploads";
  EXPECT_EQ(waiting(), 0u);
  std::lock_guard lock(mutex_);
  for (const std::size_t events : perUpload) EXPECT_LE(events, Manager::kMaxEventsPerUpload);
  EXPECT_EQ(perUpload.size(), batches);
  EXPECT_EQ(carried, std::size_t{kBacklog}) << "each event once";
  EXPECT_EQ(ids.size(), carried);
}

TEST_F(MedioraTrackingTest, StalledReplyAtTerminationEndsAtTheDeadline) {
  auto& manager = startSecondRun();
  auto gate = std::make_shared<testsupport::Gate>();
  auto stalled = textReply("You're good");
  stalled.holdBeforeHead = gate;
  script(stalled);
  const auto start = std::chrono::steady_clock::now();
  MMBroadcaster::sharedInstance().sendEventsSynchronously(
      *manager.trackedEventDB()->retrieveQueuedEvents(), 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_TRUE(log().contains("-sendEventsSynchronously: failed with error"));
  EXPECT_TRUE(MMBroadcaster::sharedInstance().available());
  EXPECT_EQ(queued(), 3u);
  gate->open();
}

// An empty version message announces nothing: no update, no alert.
TEST_F(MedioraTrackingTest, EmptyVersionMessageIsIgnored) {
  struct Case {
    const char* message;
    bool update;
  };
  const Case cases[] = {{"", false}, {"2.0", true}};
  int index = 0;
  for (const auto& c : cases) {
    freshCase(++index);
    auto& manager = Manager::sharedInstance();
    manager.initializeWithAppID("app-1", "1.0", nullptr, false);
    MMBroadcaster::sharedInstance().processReceivedData(
        replyBytes(walker::Node::record({field(4, walker::Node::string(server_.url("/event"))),
                                         field(9, walker::Node::string(c.message))})));
    EXPECT_EQ(manager.haveUpdateVersion(), c.update) << '"' << c.message << '"';
    EXPECT_EQ(platform::UserDefaults::standard().objectForKey("MMVersionMsg").isNull(), !c.update)
        << '"' << c.message << '"';
  }
}

// Three launches in one second (the virtual clock stands still), then one upload from a
// fourth: every event arrives once, the acknowledgement
// confirms only what the upload carried (also where an older store holds an id twice),
// and the start rows of the confirmed runs leave with them, so the next upload does not
// send those runs again as ended abnormally.
// Launches within one second (the clock stands still here) are runs of their own: a run
// that took the earlier one's id would count its events as its own and leave them unsent.
TEST_F(MedioraTrackingTest, LaunchesWithinOneSecondGetRunsOfTheirOwn) {
  std::vector<std::uint32_t> runs;
  for (int launch = 0; launch < 3; ++launch) {
    Manager::resetForTesting();  // what a new process starts from
    auto& manager = Manager::sharedInstance();
    manager.initializeWithAppID("app-1", "1.0", nullptr, false);
    manager.trackEvent("A");
    runs.push_back(Manager::runID());
  }
  ASSERT_NE(runs[0], 0u);
  EXPECT_LT(runs[0], runs[1]);
  EXPECT_LT(runs[1], runs[2]);
  // The third launch's queue without its own run holds the two earlier runs' events.
  const auto earlier =
      *Manager::sharedInstance().trackedEventDB()->retrieveQueuedEventsExcludeCurrentRun(true,
                                                                                         runs[2]);
  std::set<std::uint32_t> earlierRuns;
  for (const auto& event : earlier) earlierRuns.insert(event.runID);
  EXPECT_EQ(earlierRuns, (std::set<std::uint32_t>{runs[0], runs[1]}));
}

TEST_F(MedioraTrackingTest, QuickRelaunchesKeepEveryEventUntilItIsSent) {
  for (int launch = 0; launch < 3; ++launch) {
    Manager::resetForTesting();  // what a new process starts from
    auto& manager = Manager::sharedInstance();
    manager.initializeWithAppID("app-1", "1.0", nullptr, false);
    manager.trackEvent("A");
    manager.trackEvent("B");
    manager.trackEvent(platform::kApplicationWillTerminateNotification);
  }
  Manager::resetForTesting();
  // The upload comes from a later launch (a run of its own).
  clock_.advance(5s);
  auto& manager = Manager::sharedInstance();
  manager.initializeWithAppID("app-1", "1.0", nullptr, false);
  manager.trackEvent("C");
  const auto stored = *manager.trackedEventDB()->retrieveQueuedEvents();
  ASSERT_EQ(stored.size(), 14u);
  std::set<std::uint32_t> ids;
  for (const auto& event : stored) ids.insert(event.eventID);
  EXPECT_EQ(ids.size(), stored.size()) << "event ids used twice";

  // A store of an older version may hold an id twice: here C has the first launch's A's.
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(
                  MMSQLite3DB::databasePath(kTrackingDatabaseName, kTrackingDatabaseSubdir).c_str(),
                  &raw),
              SQLITE_OK);
    const std::string sql =
        "UPDATE v2TrackedEvents SET eventID = " + std::to_string(stored[1].eventID) +
        " WHERE eventType = 'C';";
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }

  acknowledgeEveryEvent();
  manager.attemptBroadcast();
  ASSERT_TRUE(waitForUploads(1));
  ASSERT_TRUE(testsupport::waitFor([&] { return MMBroadcaster::sharedInstance().available(); }));
  const auto first = broadcastDataOf(*readUpload(bodies()[0].second));
  std::multiset<std::string> sent;
  for (const auto& run : first.runs)
    for (const auto& event : run.events) sent.insert(event.eventID);
  EXPECT_EQ(sent.size(), 9u);
  EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()).size(), sent.size())
      << "an event sent twice";

  // Left: this run's start and C, which was not sent.
  const auto left = *manager.trackedEventDB()->retrieveQueuedEvents();
  std::vector<std::string> types;
  for (const auto& event : left) types.push_back(event.eventType.value_or(""));
  EXPECT_EQ(types, (std::vector<std::string>{"MMRunStartEvent", "C"}));

  // The termination upload (the interval since the last one set aside) carries this run
  // only: the runs reported ended stay ended.
  platform::UserDefaults::standard().setObject("MMLastBroadcastDate", Value());
  platform::NotificationCenter::defaultCenter().postNotification(
      platform::kApplicationWillTerminateNotification, &platform::Application::sharedApplication());
  ASSERT_EQ(bodies().size(), 2u);
  const auto second = broadcastDataOf(*readUpload(bodies()[1].second));
  ASSERT_EQ(second.runs.size(), 1u);
  EXPECT_EQ(second.runs[0].id, std::to_string(Manager::runID()));
  EXPECT_FALSE(second.runs[0].__isset.abEnd);
}

// When no store can be written (what stands in the store's place cannot be moved aside, or
// the system refuses to write the store), a run's events are sent from memory in its
// termination upload, which the interval since the last one does not hold back, and the
// loss of what cannot be kept is said once at the default level. Once the store can be
// written again, a later run keeps and sends its events as before; no id is given twice.
TEST_F(MedioraTrackingTest, EventsNoStoreCanKeepAreSentFromMemory) {
  namespace fs = std::filesystem;
  const auto storePath = [] {
    return MMSQLite3DB::databasePath(kTrackingDatabaseName, kTrackingDatabaseSubdir);
  };
  using Guards = std::vector<std::unique_ptr<Immutable>>;
  const auto immutable = [](const std::vector<fs::path>& paths) {
    Guards guards;
    for (const auto& path : paths) guards.push_back(std::make_unique<Immutable>(path));
    return guards;
  };
  struct Case {
    const char* name;
    std::function<Guards()> block;
    const char* cause;  // SQLite's, in the log line
  };
  const Case cases[] = {
      {"a folder in the store's place, in a folder that cannot change",
       [&] {
         fs::remove(storePath());
         testsupport::writeFile(storePath() / "inside", "kept");
         return immutable({storePath().parent_path()});
       },
       "unable to open database file"},
      {"an immutable store", [&] { return immutable({storePath()}); },
       "attempt to write a readonly database"},
      {"an immutable store in an immutable folder",
       [&] {
         return immutable({storePath(), storePath().parent_path()});
       },
       "attempt to write a readonly database"},
  };
  const testsupport::EnvVar defaultLevel{"MMLogLevel", std::nullopt};
  const std::string unkept = "the tracked-event store cannot keep this run's events";
  int index = 0;
  for (const auto& c : cases) {
    freshCase(++index);
    acknowledgeEveryEvent();
    // What the upload `n` carried of the run `runID`, and the ids of all it carried.
    std::set<std::string> ids;
    const auto sent = [&](std::size_t n, const std::string& runID) {
      std::vector<std::string> keys;
      if (bodies().size() <= n) return keys;
      for (const auto& r : broadcastDataOf(*readUpload(bodies()[n].second)).runs) {
        for (const auto& event : r.events) {
          EXPECT_TRUE(ids.insert(event.eventID).second) << c.name << ": id " << event.eventID;
          if (r.id == runID) keys.push_back(event.key);
        }
      }
      return keys;
    };
    const auto linesWith = [&](const std::string& text) {
      const auto lines = log().lines();
      return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
      });
    };
    const std::vector<std::string> each = {"UIApplicationWillTerminateNotification",
                                           "MMInventoryTrackingForSession"};

    const std::string first = runOfTwoEvents("A", 2h);
    EXPECT_EQ(sent(0, first), (std::vector<std::string>{"A", "A", each[0], each[1]})) << c.name;

    freshLog();
    {
      const Guards guards = c.block();
      for (const auto& guard : guards)
        if (!guard->set()) GTEST_SKIP() << "the immutable flag cannot be set here (needs root)";
      // Within the interval of the last upload: what is held in memory goes all the same.
      const std::string second = runOfTwoEvents("B", 5s);
      EXPECT_EQ(sent(1, second), (std::vector<std::string>{"B", "B", each[0], each[1]})) << c.name;
      EXPECT_EQ(linesWith(unkept), 1) << c.name;
      EXPECT_EQ(linesWith(unkept + " ('" + c.cause + "')"), 1) << c.name;
      // The acknowledged events have left memory: another upload finds nothing to send.
      Manager::sharedInstance().attemptBroadcastExcludingCurrentRun(false, true);
      EXPECT_EQ(bodies().size(), 2u) << c.name;
    }

    freshLog();
    const std::string third = runOfTwoEvents("C", 2h);
    EXPECT_EQ(sent(2, third), (std::vector<std::string>{"C", "C", each[0], each[1]})) << c.name;
    EXPECT_EQ(linesWith(unkept), 0) << c.name;
    EXPECT_TRUE(fs::is_regular_file(storePath())) << c.name;
    EXPECT_EQ(queued(), 0u) << c.name;
  }
}

// While the store cannot be written, the events of earlier runs it holds are sent and
// acknowledged but cannot be marked: their ids are kept in the settings, so that no later
// upload sends them again, and they are marked once the store can be written. Events held
// in memory that no upload carries before the app ends are counted in one line.
TEST_F(MedioraTrackingTest, AcknowledgementsTheStoreCannotTakeAreKeptUntilItCan) {
  namespace fs = std::filesystem;
  const auto storePath = MMSQLite3DB::databasePath(kTrackingDatabaseName, kTrackingDatabaseSubdir);
  const testsupport::EnvVar defaultLevel{"MMLogLevel", std::nullopt};
  // The runs the upload `n` carried, with their events' keys; every id acknowledged before
  // is not sent again.
  std::set<std::string> ids;
  const auto sent = [&](std::size_t n) {
    std::map<std::string, std::vector<std::string>> runs;
    if (bodies().size() <= n) return runs;
    for (const auto& r : broadcastDataOf(*readUpload(bodies()[n].second)).runs) {
      for (const auto& event : r.events) {
        EXPECT_TRUE(ids.insert(event.eventID).second) << "id " << event.eventID << " sent again";
        runs[r.id].push_back(event.key);
      }
    }
    return runs;
  };
  const std::vector<std::string> ending = {"UIApplicationWillTerminateNotification",
                                           "MMInventoryTrackingForSession"};
  const auto run0 = [&](const std::string& key) {
    return std::vector<std::string>{key, key, ending[0], ending[1]};
  };

  // The first run's upload is answered without acknowledging: its events stay queued.
  const std::string first = runOfTwoEvents("A", 2h);
  EXPECT_EQ(sent(0), (std::map<std::string, std::vector<std::string>>{{first, run0("A")}}));
  ids.clear();  // not acknowledged: they go again
  acknowledgeEveryEvent();
  {
    Immutable guard(storePath);
    if (!guard.set()) GTEST_SKIP() << "the immutable flag cannot be set here (needs root)";
    freshLog();
    const std::string second = runOfTwoEvents("B", 2h);
    EXPECT_EQ(sent(1), (std::map<std::string, std::vector<std::string>>{{first, run0("A")},
                                                                         {second, run0("B")}}));
    EXPECT_TRUE(log().contains(" of them are kept in the settings")) << [&] {
      std::string lines;
      for (const auto& line : log().lines()) lines += "\n" + line;
      return lines;
    }();
    // Acknowledged, though the store still lists them: no later upload carries them.
    freshLog();
    const std::string third = runOfTwoEvents("C", 2h);
    EXPECT_EQ(sent(2), (std::map<std::string, std::vector<std::string>>{{third, run0("C")}}));
    EXPECT_FALSE(log().contains("were not sent before the app ended"));
    // No server to send to: what is held in memory is lost at the end, and said so once.
    freshLog();
    flags_ = platform::ReachabilityFlags{};
    (void)runOfTwoEvents("D", 2h);
    EXPECT_EQ(bodies().size(), 3u);
    const auto lines = log().lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                              return line.find(" tracked events held in memory were not sent "
                                               "before the app ended") != std::string::npos;
                            }),
              1);
    flags_ = platform::kReachabilityFlagReachable;
  }
  // Writable again: the acknowledgements are marked at the opening and the first run's
  // events are gone from the store.
  freshLog();
  const std::string fifth = runOfTwoEvents("E", 2h);
  EXPECT_TRUE(log().contains(" events sent that the tracking server acknowledged while"));
  EXPECT_EQ(sent(3), (std::map<std::string, std::vector<std::string>>{{fifth, run0("E")}}));
  EXPECT_EQ(queued(), 0u);
  EXPECT_TRUE(platform::UserDefaults::standard().objectForKey("MMAcknowledgedEventIDs").isNull());
  EXPECT_TRUE(fs::is_regular_file(storePath));
}

// An event the store refuses in the middle of a run is held in memory and goes in the
// run's upload in its place among the stored ones, so the run reads whole from its first
// event to its last; an acknowledgement of its id (a reply to no upload in flight) lets
// it go as it does the stored ones.
TEST_F(MedioraTrackingTest, EventTheStoreRefusesGoesInItsRunInItsPlace) {
  auto& manager = Manager::sharedInstance();
  manager.initializeWithAppID("app-1", "1.0", nullptr, false);
  manager.trackEvent("A");
  clock_.advance(1s);
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(
                  MMSQLite3DB::databasePath(kTrackingDatabaseName, kTrackingDatabaseSubdir).c_str(),
                  &raw),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw,
                           "CREATE TRIGGER refuse BEFORE INSERT ON v2TrackedEvents WHEN "
                           "NEW.eventType = 'B' BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
  }
  manager.trackEvent("B");
  clock_.advance(1s);
  manager.trackEvent("C");
  clock_.advance(1s);
  terminate();
  ASSERT_EQ(bodies().size(), 1u);  // answered "You're good": nothing acknowledged
  const auto keysOf = [&](std::size_t n, std::string* heldID = nullptr) {
    std::vector<std::string> keys;
    const auto data = broadcastDataOf(*readUpload(bodies().at(n).second));
    EXPECT_EQ(data.runs.size(), 1u);
    for (const auto& run : data.runs) {
      EXPECT_FALSE(run.__isset.abEnd);
      EXPECT_EQ(run.dur, 3);
      for (const auto& event : run.events) {
        keys.push_back(event.key);
        if (heldID && event.key == "B") *heldID = event.eventID;
      }
    }
    return keys;
  };
  const std::vector<std::string> ending = {"UIApplicationWillTerminateNotification",
                                           "MMInventoryTrackingForSession"};
  std::string held;
  EXPECT_EQ(keysOf(0, &held), (std::vector<std::string>{"A", "B", "C", ending[0], ending[1]}));
  ASSERT_FALSE(held.empty());
  EXPECT_TRUE(log().contains("cannot keep this run's events ('refused')"));

  MMBroadcaster::sharedInstance().processReceivedData(replyBytes(walker::Node::record(
      {field(4, walker::Node::string(server_.url("/event"))), field(1, strings({held}))})));
  manager.attemptBroadcastExcludingCurrentRun(false, true);
  ASSERT_EQ(bodies().size(), 2u);
  EXPECT_EQ(keysOf(1), (std::vector<std::string>{"A", "C", ending[0], ending[1]}));
}

}  // namespace
}  // namespace ads::mediora
