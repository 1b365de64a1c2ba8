#include "tessivane_app_delegate.h"

#include <algorithm>

#include "webapp/quarendale_web_app_delegate.h"
#include "webapp/web_app_view_controller.h"

#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/tally/tally_api.h"
#include "core/brevora_location.h"
#include "core/configuration.h"
#include "core/feed/feed_archiver.h"
#include "core/global_variables.h"
#include "core/install_ping.h"
#include "platform/ui/alert_view.h"
#include "platform/device/audio_session.h"
#include "platform/base/bundle.h"
#include "platform/base/error.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "platform/base/log.h"
#include "platform/device/movie_player.h"
#include "platform/base/settings.h"
#include "platform/base/string_utils.h"
#include "platform/net/url.h"
#include "platform/base/user_defaults.h"
#include "screens/configured_color.h"
#include "screens/email_view_controller.h"
#include "screens/feed_table_view_controller.h"
#include "screens/geo_feed_table_view_controller.h"
#include "screens/master_controller.h"
#include "screens/ning_login_view_controller.h"
#include "screens/ning_message_view_controller.h"
#include "screens/photo_thumbnail_controller.h"
#include "screens/send_message_view_controller.h"
#include "social/email_message.h"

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

tessivaneAppDelegate::tessivaneAppDelegate() {
  screens::ShareScreenFactory::setShared(&shareScreens_);
}

tessivaneAppDelegate::~tessivaneAppDelegate() {
  if (screens::ShareScreenFactory::shared() == &shareScreens_)
    screens::ShareScreenFactory::setShared(nullptr);
  // A device-token PUT still under way is not waited for.
  if (deviceTokenRequest_) deviceTokenRequest_->cancel();
}

void tessivaneAppDelegate::initialize() {
  platform::Value plist = core::GlobalVariables::getPlist();
  const platform::Value& configuration = plist["configuration"];
  if (configuration["ad_type"].stringValue() != "mediora") return;
  std::optional<std::string> appID;
  if (auto tag = configuration["ad_tag"].asString()) appID = std::string(*tag);
  ads::mediora::MedioraAnalyticsManager::sharedInstance().initializeWithAppID(
      appID, std::string("1.0"), nullptr, false);
  platform::debugLog(nullptr, __FILE__, __LINE__, "MM called");
}

void tessivaneAppDelegate::applicationDidFinishLaunching(platform::Application& application) {
  (void)application;
  core::BrevoraAnalytics::logApplicationDownload();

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
  if (storedVersion.isString() ? *storedVersion.asString() != version
                               : !defaults.fileWasUnreadable()) {
    core::FeedArchiver::removeAllArchivedData();
  } else if (!storedVersion.isString()) {
    // Damaged or redirected preferences say nothing of the version that stored the feeds:
    // that is no first launch, and the feeds stay.
    TESSIVANE_DLOG("keeping the stored feeds: the stored version could not be read");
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

  ads::tally::TallyAPI::startSession(platform::Settings::shared().get(kTallyAppKeySetting));

  if (plist["configuration"]["login"].boolValue()) {
    if (!core::configuration::loginURL(plist)) {
      throw platform::Exception("NSInternalInconsistencyException",
                                "Login URL can not be NULL or Empty.");
    }
    launchRoad_ = LaunchRoad::LoginGate;
    TESSIVANE_DLOG("launch: login gate");
    // The tabs are built from the gate's success callback.
    loginViewController_ = std::make_shared<social::LoginViewController>();
    loginViewController_->setDelegate(this);
    loginViewController_->setLoginURL(*core::configuration::loginURL(plist));
    window_.setRootViewController(loginViewController_.get());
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

void tessivaneAppDelegate::loginViewController(social::LoginViewController& controller, bool) {
  if (&controller != loginViewController_.get()) return;
  continueLaunching();
  // The screen is still inside its reply handling: release it from the run loop.
  controller.setDelegate(nullptr);
  // `this` is safe: the task is dropped once the delegate (its weak handle) is gone.
  platform::RunLoop::main().post(weakFactory_.handle(), [this] { loginViewController_.reset(); });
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
  buildTabs(plist);
}

namespace {

// The text of a string setting as it stands, trimmed of white space and line ends.
std::string trimmed(const platform::Value& value) {
  return platform::trimWhitespaceAndNewlines(value.stringValue());
}

// The order in which modules become tabs: by the saved positions when the saved order
// names exactly the configured modules, else in module order. A saved order with the
// right count but an unknown name is removed; one with another count is kept, since
// termination overwrites it.
std::vector<std::size_t> tabOrder(const platform::Value& modules,
                                  platform::UserDefaults& defaults) {
  std::vector<std::size_t> order(modules.count());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;

  const platform::Value saved = defaults.dictionaryForKey("tabBarItemOrder");
  if (saved.count() != modules.count() || saved.count() == 0) return order;
  for (std::size_t i = 0; i < modules.count(); ++i) {
    if (!saved.contains(modules[i]["fields"]["name"].stringValue())) {
      defaults.removeObjectForKey("tabBarItemOrder");
      return order;
    }
  }
  // Positions are sorted rather than used as indexes, so a position beyond the number of
  // tabs (or two equal positions) cannot put a tab out of range.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return saved[modules[a]["fields"]["name"].stringValue()].integerValue() <
           saved[modules[b]["fields"]["name"].stringValue()].integerValue();
  });
  return order;
}

// Module settings that the message and Ning screens read from user defaults. Passwords
// and secrets stay out of the plain defaults file: the relay password goes to the
// keychain (an empty one clears it), other secrets are read from the configuration.
void handOverMessageSettings(const platform::Value& fields, const platform::Value& settings,
                             platform::UserDefaults& defaults) {
  defaults.setObject("toAddress", fields["url"]);
  defaults.setObject("servername", settings["server"]);
  if (settings.contains("port")) defaults.setObject("portNumber", settings["port"]);
  defaults.setObject("username", settings["username"]);
  (void)defaults.synchronize();
  (void)social::storeEmailPassword(settings["username"].stringValue(),
                                   settings["password"].stringValue());
}

void handOverNingSettings(const platform::Value& fields, const platform::Value& settings,
                          platform::UserDefaults& defaults) {
  defaults.setObject("NING_CONSUMER_KEY", trimmed(settings["key"]));
  defaults.setObject("NING_SUBDOMAIN", fields["url"]);
}

}  // namespace

void tessivaneAppDelegate::buildTabs(const platform::Value& plist) {
  platform::UserDefaults& defaults = platform::UserDefaults::standard();
  const platform::Value& modules = plist["modules"];
  const platform::Value& configuration = plist["configuration"];
  const std::vector<std::size_t> order = tabOrder(modules, defaults);

  // One root screen per module, in module order; the tabs are placed afterwards.
  std::vector<std::shared_ptr<platform::ViewController>> tabs(modules.count());
  bool locationNeeded = false;
  for (std::size_t i = 0; i < modules.count(); ++i) {
    const platform::Value& fields = modules[i]["fields"];
    const std::string name = fields["name"].stringValue();
    const std::string type = fields["type"].stringValue();
    const platform::Value& settings = modules[i]["settings"]["fields"];

    std::shared_ptr<platform::ViewController> root;
    if (type == "georss") {
      auto list =
          std::make_shared<screens::GeoFeedTableViewController>(fields["url"].stringValue(), name);
      list->setTabBarIndex(static_cast<int>(i));
      root = list;
      locationNeeded = true;
      TESSIVANE_DLOG("has geo feed");
    } else if (type == "message") {
      TESSIVANE_DLOG("is a send message feed");
      const bool encryption = configuration["encryption"].boolValue();
      const bool keySet = defaults.boolForKey("encryption_key_set");
      const bool email = settings.isDictionary() && settings["method"].stringValue() == "email";
      if (email) handOverMessageSettings(fields, settings, defaults);
      if (!encryption || keySet) {
        std::shared_ptr<screens::MessageViewController> screen;
        if (email)
          screen = std::make_shared<screens::EmailViewController>();
        else
          screen = std::make_shared<screens::SendMessageViewController>();
        screen->setUseEncryption(encryption);
        screen->setIncludeLocation(settings["include_location"].boolValue());
        root = std::move(screen);
        if (!locationNeeded) locationNeeded = settings["include_location"].boolValue();
      }
    } else if (type == "ning") {
      handOverNingSettings(fields, settings, defaults);
      screens::NingMessageViewController::registerWithProfile();
      auto ning = std::make_shared<screens::NingLoginViewController>();
      ning->setTitle(name);
      root = ning;
    } else if (type == "html") {
      // The web app's host is the web view's delegate: it stays for the process.
      auto host = std::make_unique<webapp::QuarendaleWebAppDelegate>();
      host->setModuleName(name);
      host->applicationDidFinishLaunching(platform::Application::sharedApplication());
      root = host->viewController();
      webApps_.push_back(std::move(host));
    } else if (type == "album") {
      root = std::make_shared<screens::PhotoThumbnailController>(fields["url"].stringValue(), name);
    } else {
      // Every other type, or none, is a feed list.
      auto list =
          std::make_shared<screens::FeedTableViewController>(fields["url"].stringValue(), name);
      list->setTabBarIndex(static_cast<int>(i));
      root = list;
    }
    if (!root) {
      TESSIVANE_DLOG("root view controller is nil for module: " + name);
      continue;
    }

    auto navigation = std::make_shared<platform::NavigationController>(root);
    navigation->setDelegate(this);
    if (core::configuration::hasHeaderImage(plist)) addHeaderBorder(*navigation);
    // The icon is looked up inside tabbar_images only; a missing file gives no image.
    std::shared_ptr<const platform::Image> icon;
    if (auto path = platform::Bundle::main().pathForResource(fields["icon"].stringValue(), "",
                                                             "tabbar_images"))
      icon = platform::Image::imageWithContentsOfFile(*path);
    navigation->tabBarItem() = platform::TabBarItem(name, icon, static_cast<int>(i));
    navigationController_ = navigation;
    tabs[i] = navigation;
  }

  if (locationNeeded) core::BrevoraLocation::sharedInstance().start();

  std::vector<std::shared_ptr<platform::ViewController>> ordered;
  for (std::size_t index : order)
    if (tabs[index]) ordered.push_back(tabs[index]);
  tabBarController_ = std::make_shared<platform::TabBarController>();
  tabBarController_->setViewControllers(ordered);
  tabBarController_->setCustomizableViewControllers(ordered);

  if (configuration.contains("header_bg_red") && configuration.contains("header_bg_green") &&
      configuration.contains("header_bg_blue")) {
    tabBarController_->moreNavigationController().navigationBar().setTintColor(
        screens::configuredColor(configuration, "header_bg_"));
  }

  // The one in-app browser that every screen pushes.
  webpageController_ = std::make_shared<screens::WebpageViewController>();
  webpageController_->view()->setFrame(platform::Rect(0, 0, 320, 480));

  tabBarController_->setDelegate(this);
  window_.setRootViewController(tabBarController_.get());
  window_.makeKeyAndVisible();
}

void tessivaneAppDelegate::addHeaderBorder(platform::NavigationController& navigationController) {
  platform::GraphicsContext context(platform::Size{320, 44});
  if (auto header = platform::Image::imageNamed("header_image.png"))
    context.drawImage(header, platform::Rect(0, 0, 320, 44));
  context.strokeLine(platform::Point{0, 44}, platform::Point{320, 44}, 1,
                     platform::Color{0, 0, 0, 1});
  std::shared_ptr<const platform::Image> image = context.makeImage("header_image.png");

  platform::ViewController* root = navigationController.viewControllers().front().get();
  if (auto* screen = dynamic_cast<screens::MasterController*>(root)) {
    screen->setHeaderImage(image);
    screen->setTitle("");
  }

  // The bar's background: one image view behind the bar's own contents, found by its tag.
  platform::NavigationBar& bar = navigationController.navigationBar();
  if (!image || bar.viewWithTag(kHeaderBackgroundTag)) return;
  auto background = std::make_unique<platform::ImageView>(image);
  background->setFrame(platform::Rect(0, 0, 320, bar.frame().size.height));
  background->setTag(kHeaderBackgroundTag);
  bar.setTranslucent(false);
  platform::View* view = bar.addSubview(std::move(background));
  bar.sendSubviewToBack(*view);
}

bool tessivaneAppDelegate::shouldSelectViewController(platform::TabBarController&,
                                                      platform::ViewController&) {
  return true;
}

void tessivaneAppDelegate::didShowViewController(platform::NavigationController& navigationController,
                                                 platform::ViewController&, bool) {
  platform::NavigationBar& bar = navigationController.navigationBar();
  if (platform::View* background = bar.viewWithTag(kHeaderBackgroundTag))
    bar.sendSubviewToBack(*background);
}

bool tessivaneAppDelegate::launchSettled() const {
  return launchRoad_ == LaunchRoad::LoginGate || tabsBuilt_;
}

std::string tessivaneAppDelegate::deviceTokenString(const platform::Data& token) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(token.size() * 2);
  for (std::uint8_t byte : token) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0xF]);
  }
  return hex;
}

std::optional<std::string> tessivaneAppDelegate::deviceTokenURL(std::string_view base,
                                                                std::string_view token) {
  std::string text = std::string(base) + "/api/device_tokens/" + std::string(token) + "/";
  auto url = platform::URL::parse(text);
  if (!url || url->host().empty()) return std::nullopt;
  const bool local = url->host() == "127.0.0.1" || url->host() == "localhost";
  if (url->scheme() != "https" && !(url->scheme() == "http" && local)) return std::nullopt;
  return text;
}

void tessivaneAppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(
    platform::Application& application, const platform::Data& token) {
  (void)application;
  const std::string tokenString = deviceTokenString(token);
  const platform::Value appSection = core::GlobalVariables::getPlist()["application"];
  const std::string base = platform::Settings::shared().get(kPushServiceAPIBaseSetting);
  if (base.empty()) {
    platform::log("push: no \"" + std::string(kPushServiceAPIBaseSetting.key) +
                  "\" setting; the device token is not sent");
  } else if (auto url = deviceTokenURL(base, tokenString); !url) {
    platform::log("push: the setting \"" + std::string(kPushServiceAPIBaseSetting.key) +
                  "\" must be an https address; the device token is not sent");
  } else if (auto parsed = platform::URL::parse(*url)) {
    auto request = http::HTTPRequest::requestWithURL(*parsed);
    request->setRequestMethod("PUT");
    // The app's key and secret go to an https service only: every hop stays https.
    request->setRequiresHTTPS(parsed->scheme() == "https");
    request->setUsername(appSection["push_service_app_key"].stringValue());
    request->setPassword(appSection["push_service_app_secret"].stringValue());
    // Nobody answers the request's callbacks: the result of the PUT is not looked at.
    if (!pushQueue_) pushQueue_ = std::make_unique<platform::OperationQueue>();
    if (deviceTokenRequest_) deviceTokenRequest_->cancel();
    deviceTokenRequest_ = request;
    pushQueue_->addOperation(request);
  }
  platform::UserDefaults::standard().setObject("device_token",
                                               platform::Value("Device Token: " + tokenString));
  platform::log("device token = " + tokenString);
}

void tessivaneAppDelegate::didFailToRegisterForRemoteNotificationsWithError(
    platform::Application& application, const platform::Error& error) {
  (void)application;
  platform::log("Error in registration. Error: " + error.localizedDescription());
}

void tessivaneAppDelegate::didReceiveRemoteNotification(platform::Application& application,
                                                        const platform::Value& userInfo) {
  (void)application;
  platform::log("remote notification: " + userInfo.description());
  // The alert text is usually a string; a dictionary alert carries its text as "body".
  const platform::Value& alert = userInfo["aps"]["alert"];
  std::string message = alert.isDictionary() ? alert["body"].stringValue() : alert.stringValue();
  platform::AlertView::create("Remote Notification", std::move(message), nullptr, "ok")->show();
}

void tessivaneAppDelegate::applicationWillTerminate(platform::Application& application) {
  (void)application;
  platform::UserDefaults& defaults = platform::UserDefaults::standard();
  // Without tabs (the login gate never succeeded) the stored order is kept as it is.
  if (tabBarController_) {
    platform::Dictionary order;
    const auto& tabs = tabBarController_->viewControllers();
    for (std::size_t position = 0; position < tabs.size(); ++position)
      order[tabs[position]->tabBarItem().title()] = platform::Value(position);
    defaults.setObject("tabBarItemOrder", platform::Value(std::move(order)));
  }
  if (!defaults.synchronize())
    TESSIVANE_DLOG("could not write the user defaults");
}

}  // namespace app
