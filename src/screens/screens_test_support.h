// Test helpers of the screens' tests: the application delegate's part that the screens
// use, a share-screen factory that records what would be shared, the bundle's
// configuration written by a test, and the fixture of the screens with web views.
//
// Thread safety: main thread only, like the screens.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/global_variables.h"
#include "platform/base/app_home.h"
#include "platform/base/bundle.h"
#include "platform/base/run_loop.h"
#include "platform/base/user_defaults.h"
#include "platform/ui/action_sheet.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "screens/content_app_delegate.h"
#include "screens/share_screen_factory.h"
#include "screens/webpage_view_controller.h"
#include "support/screen_fixture.h"
#include "support/temp_dir.h"

namespace screens::test_support {

// The app delegate's part that the screens use: the one in-app browser.
class FakeAppDelegate : public platform::ApplicationDelegate, public ContentAppDelegate {
 public:
  bool adDidHideStatusBar() const override { return hideStatusBar; }
  void setAdDidHideStatusBar(bool hidden) override { hideStatusBar = hidden; }
  std::shared_ptr<WebpageViewController> webpageController() const override { return browser; }
  std::shared_ptr<WebpageViewController> browser = std::make_shared<WebpageViewController>();
  bool hideStatusBar = false;
};

// Records what the screens would share; the share screens are plain controllers.
class RecordingShareFactory : public ShareScreenFactory {
 public:
  std::shared_ptr<platform::ViewController> makeShareScreen(
      const ShareScreenRequest& request) override {
    requests.push_back(request);
    return std::make_shared<platform::ViewController>();
  }
  void prepareFacebookShare(platform::ViewController&, const std::string& thumbnailURL,
                            const std::string& description) override {
    prepared.emplace_back(thumbnailURL, description);
  }
  std::vector<ShareScreenRequest> requests;
  std::vector<std::pair<std::string, std::string>> prepared;  // thumbnail URL, description
};

// The "configuration" entries that switch every share entry and favourites on.
inline constexpr const char* kAllShareFlags =
    "<key>share_twitter</key><true/><key>share_facebook</key><true/><key>share_email</key>"
    "<true/><key>favorites_tab</key><true/>";

// The surroundings of a screen with a web view: a display, a fresh home and bundle, the
// app delegate and the share factory installed, no sheets or alerts left on screen.
// Subclasses put the bundle's files in place in writeBundleFiles() and take their screens
// down before calling TearDown().
class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the screens' web views need an X display";
    platform::RunLoop::setMainThread();
    ASSERT_TRUE(platform::AppHome::setRoot(home_.path() / "home"));
    writeBundleFiles();
    platform::Bundle::setMain(bundle_.path());
    platform::UserDefaults::resetStandardForTesting();
    writeConfiguration("");
    platform::Application::sharedApplication().setDelegate(&app_);
    ShareScreenFactory::setShared(&shares_);
    platform::ActionSheet::clearShownSheets();
  }

  void TearDown() override {
    ShareScreenFactory::setShared(nullptr);
    platform::ActionSheet::clearShownSheets();
    platform::AlertView::clearShownAlerts();
    app_.browser.reset();
    platform::Application::sharedApplication().setDelegate(nullptr);
    core::GlobalVariables::resetForTesting();
    platform::UserDefaults::resetStandardForTesting();
  }

  // Files the bundle holds before the test reads it (the main bundle reads them once).
  virtual void writeBundleFiles() {}

  void writeConfiguration(const std::string& topLevel) {
    testsupport::writeGlobalPlist(bundle_.path(), topLevel);
  }

  testsupport::TempDir home_;
  testsupport::TempDir bundle_;
  FakeAppDelegate app_;
  RecordingShareFactory shares_;
};

}  // namespace screens::test_support
