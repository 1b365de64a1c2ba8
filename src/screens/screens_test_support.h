// Test helpers of the screens' tests: the application delegate's part that the screens
// use, a share-screen factory that records what would be shared, and the bundle's
// configuration written by a test.
//
// Thread safety: main thread only, like the screens.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/global_variables.h"
#include "platform/ui/application.h"
#include "screens/content_app_delegate.h"
#include "screens/share_screen_factory.h"
#include "screens/webpage_view_controller.h"
#include "support/temp_dir.h"

namespace screens::test_support {

// The app delegate's part that the screens use: the one in-app browser.
class FakeAppDelegate : public platform::ApplicationDelegate, public ContentAppDelegate {
 public:
  bool adDidHideStatusBar() const override { return hideStatusBar; }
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

// Writes the bundle's global.plist with `topLevel` inside its root dictionary and makes
// the configuration read it again.
inline void writeConfiguration(const std::filesystem::path& bundle, const std::string& topLevel) {
  testsupport::writeFile(bundle / "global.plist",
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" +
                             topLevel + "</dict></plist>");
  core::GlobalVariables::resetForTesting();
}

}  // namespace screens::test_support
