#include "tessivane_app_delegate.h"

#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/tally/tally_api.h"
#include "core/configuration.h"
#include "core/feed/feed_archiver.h"
#include "core/global_variables.h"
#include "platform/audio_session.h"
#include "platform/bundle.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/movie_player.h"
#include "platform/settings.h"
#include "platform/user_defaults.h"

namespace app {

std::string_view toString(LaunchRoad road) {
  switch (road) {
    case LaunchRoad::None:
      return "none";
    case LaunchRoad::LoginGate:
      return "login gate";
    case LaunchRoad::IntroVideo:
      return "intro video";
    case LaunchRoad::Tabs:
      return "tabs";
  }
  return "none";
}

// ---------------------------------------------------------------------------------------
// SplashViewController

SplashViewController::SplashViewController(std::function<void()> finished)
    : finished_(std::move(finished)) {}

SplashViewController::~SplashViewController() = default;

void SplashViewController::loadView() {
  if (theMovie_) return;
  // A missing movie still gets a player: it reports "finished" at once, so the launch
  // goes on to the tabs instead of waiting for a video that will never end.
  auto path = platform::Bundle::main().pathForResource("splashBasic", "m4v");
  theMovie_ = std::make_unique<platform::MoviePlayer>(path.value_or(std::filesystem::path()));
  finishedObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
      std::string(platform::kMoviePlayerPlaybackDidFinishNotification), theMovie_.get(),
      [this](const platform::Notification&) {
        // Safe: the observation is a member, so it ends before this object does.
        moviePlayBackDidFinish();
      });
  theMovie_->setBackgroundColor({1, 1, 1, 1});
  theMovie_->setControlStyle(2);
  theMovie_->setScalingMode(2);
  theMovie_->play();
}

void SplashViewController::moviePlayBackDidFinish() {
  finishedObservation_ = {};
  if (auto finished = std::move(finished_)) finished();
}

// ---------------------------------------------------------------------------------------
// tessivaneAppDelegate

tessivaneAppDelegate::tessivaneAppDelegate() = default;
tessivaneAppDelegate::~tessivaneAppDelegate() = default;

void tessivaneAppDelegate::initialize() {
  platform::Value plist = core::GlobalVariables::getPlist();
  const platform::Value& configuration = plist["configuration"];
  if (configuration["ad_type"].stringValue() != "mediora") return;
  std::optional<std::string> appID;
  if (const std::string* tag = configuration["ad_tag"].asString()) appID = *tag;
  ads::mediora::MedioraAnalyticsManager::sharedInstance().initializeWithAppID(
      appID, std::string("1.0"), nullptr, false);
  platform::debugLog(nullptr, __FILE__, __LINE__, "MM called");
}

void tessivaneAppDelegate::applicationDidFinishLaunching(platform::Application& application) {
  (void)application;
  // The install ping arrives with the feed engine's downloads.
  TESSIVANE_DLOG("install ping skipped: not available in this build");

  adDidHideStatusBar_ = false;
  // A failing audio session does not stop the launch.
  (void)platform::AudioSession::sharedInstance().setCategory(
      platform::kAudioSessionCategoryPlayback);

  platform::Value plist = core::GlobalVariables::getPlist();
  const platform::Bundle& bundle = platform::Bundle::main();
  const std::string version = bundle.objectForInfoDictionaryKey("CFBundleVersion").stringValue();
  const std::string buildNumber = std::to_string(plist["build"]["pk"].intValue());
  const platform::Value revision = bundle.objectForInfoDictionaryKey("BVSVNRevision");

  platform::UserDefaults& defaults = platform::UserDefaults::standard();
  const platform::Value storedVersion = defaults.objectForKey("version_preference");
  if (!storedVersion.isString() || *storedVersion.asString() != version) {
    core::FeedArchiver::removeAllArchivedData();
  }
  defaults.setObject("version_preference", version);
  defaults.setObject("build_number_preference", buildNumber);
  // Bundles built without a revision simply have none to show.
  if (revision.isNull())
    defaults.removeObjectForKey("revision_preference");
  else
    defaults.setObject("revision_preference", revision.stringValue());

  if (defaults.boolForKey("reset_preference")) {
    core::FeedArchiver::removeAllArchivedData();
    defaults.setBool("reset_preference", false);
  }
  if (!defaults.synchronize()) TESSIVANE_DLOG("could not write the user defaults");

  showIntroVideo_ = plist["application"]["show_intro_video"].boolValue();

  ads::tally::TallyAPI::startSession(
      platform::Settings::shared().string(kTallyAppKeySetting, kDefaultTallyAppKey));

  if (plist["configuration"]["login"].boolValue()) {
    if (!core::configuration::loginURL(plist)) {
      throw platform::Exception("NSInternalInconsistencyException",
                                "Login URL can not be NULL or Empty.");
    }
    launchRoad_ = LaunchRoad::LoginGate;
    // The login screen arrives with the accounts module; the tabs are built from its
    // success callback.
    TESSIVANE_DLOG("launch: login gate (the login screen is not available in this build)");
    window_.makeKeyAndVisible();
  } else if (showIntroVideo_) {
    launchRoad_ = LaunchRoad::IntroVideo;
    TESSIVANE_DLOG("launch: intro video");
    auto weak = weakFactory_.handle();
    splashViewController_ = std::make_unique<SplashViewController>([this, weak] {
      // The splash screen is owned by this delegate, so `this` is alive when it calls;
      // the check guards a delegate destroyed from inside the callback chain.
      if (!weak.isAlive()) return;
      continueLaunching();
    });
    splashViewController_->loadView();
    window_.makeKeyAndVisible();
  } else {
    launchRoad_ = LaunchRoad::Tabs;
    TESSIVANE_DLOG("launch: tabs");
    continueLaunching();
  }
}

void tessivaneAppDelegate::continueLaunching() {
  platform::Application& application = platform::Application::sharedApplication();
  application.setStatusBarHidden(false);

  platform::Value plist = core::GlobalVariables::getPlist();
  const platform::Value& appSection = plist["application"];
  if (appSection.contains("push_service_app_key") &&
      appSection.contains("push_service_app_secret")) {
    // Badge, sound and alert.
    application.registerForRemoteNotificationTypes(7);
  }

  if (tabsBuilt_) return;
  tabsBuilt_ = true;

  const platform::Value& modules = plist["modules"];
  std::string names;
  for (std::size_t i = 0; i < modules.count(); ++i) {
    const platform::Value& fields = modules[i]["fields"];
    if (!names.empty()) names += ", ";
    names += fields["name"].stringValue() + " (" + fields["type"].stringValue() + ")";
  }
  // The module tabs arrive with the screens; until then the launch reports what it would
  // build.
  TESSIVANE_DLOG("continueLaunching: " + std::to_string(modules.count()) + " modules: " + names);
}

bool tessivaneAppDelegate::launchSettled() const {
  return launchRoad_ == LaunchRoad::LoginGate || tabsBuilt_;
}

void tessivaneAppDelegate::applicationWillTerminate(platform::Application& application) {
  (void)application;
  // The tab order is saved once tabs exist; until then the stored order is kept as it is.
  if (!platform::UserDefaults::standard().synchronize())
    TESSIVANE_DLOG("could not write the user defaults");
}

}  // namespace app
