// A fixture for the message screens: a fresh home and bundle (global.plist with the
// application's key and name and the modules a test gives, the title icons as real PNG
// files), the process-wide state the screens read reset, a running loopback HTTP server,
// and the screen shown as a tab (inside its navigation controller, tagged with its module
// number) in a window.
//
// Header-only: only test programs that link the screens library include it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/brevora_location.h"
#include "core/global_variables.h"
#include "platform/base/bundle.h"
#include "platform/base/user_defaults.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/text_field.h"
#include "screens/message_view_controller.h"
#include "social/keychain_item_wrapper.h"
#include "social/login_view_controller.h"
#include "support/global_plist.h"
#include "support/request_fixture.h"
#include "support/run_loop_wait.h"

namespace testsupport {

class MessageScreenFixture : public RequestFixture {
 protected:
  static constexpr const char* kApplicationName = "Harbour News";
  static constexpr long kApplicationKey = 4711;

  void SetUp() override {
    platform::RunLoop::setMainThread();
    RequestFixture::SetUp();
    platform::Bundle::setMain(bundle_.path());
    platform::UserDefaults::resetStandardForTesting();
    core::GlobalVariables::resetForTesting();
    core::BrevoraLocation::sharedInstance().resetForTesting();
    platform::AlertView::clearShownAlerts();
    writeImage("paperclip.png", 20, 30);
    writeImage("location.png", 16, 16);
    writeModules("");
  }

  void TearDown() override {
    if (platform::TextInputView* input = platform::Keyboard::shared().firstResponder())
      (void)input->resignFirstResponder();
    window_.setRootViewController(nullptr);
    tabBar_.reset();
    platform::AlertView::clearShownAlerts();
    core::GlobalVariables::resetForTesting();
    core::BrevoraLocation::sharedInstance().resetForTesting();
    RequestFixture::TearDown();
  }

  // global.plist with the application section and `modules` (the <array> contents).
  void writeModules(const std::string& modules) {
    writeGlobalPlist(bundle_.path(),
                     "<key>application</key><dict><key>pk</key><integer>" +
                         std::to_string(kApplicationKey) +
                         "</integer><key>display_name</key><string>" + kApplicationName +
                         "</string></dict><key>modules</key><array>" + modules + "</array>");
  }

  // A module entry of global.plist.
  static std::string module(const std::string& name, const std::string& url,
                            const std::string& settings = "") {
    return "<dict><key>fields</key><dict><key>name</key><string>" + name +
           "</string><key>type</key><string>message</string><key>url</key><string>" + url +
           "</string></dict><key>settings</key><dict><key>fields</key><dict>" + settings +
           "</dict></dict></dict>";
  }

  void writeImage(const std::string& name, int width, int height) {
    auto png = platform::encodePNG(platform::Bitmap::filled(width, height, 0x336699FF));
    ASSERT_TRUE(png);
    writeFile(bundle_.path() / name, std::string(png->begin(), png->end()));
  }

  // What a login that delivered `key` (Base64 text) leaves in the keychain.
  static void storeEncryptionKey(const std::string& key) {
    social::KeychainItemWrapper item(std::string(social::kEncryptionKeychainIdentifier),
                                     std::nullopt);
    ASSERT_TRUE(item.setObject(platform::Value(social::kEncryptionKeychainAccount),
                               platform::kSecAttrAccount));
    ASSERT_TRUE(item.setObject(platform::Value(key), platform::kSecValueData));
  }

  // Shows `screens` as tabs, each in its own navigation controller tagged with its
  // module number, and selects the first.
  void showAsTabs(
      const std::vector<std::pair<std::shared_ptr<platform::ViewController>, int>>& screens) {
    window_.setRootViewController(nullptr);  // before the old tabs go
    shown_ = nullptr;
    std::vector<std::shared_ptr<platform::ViewController>> tabs;
    for (const auto& [screen, moduleNumber] : screens) {
      auto navigation = std::make_shared<platform::NavigationController>(screen);
      navigation->tabBarItem() =
          platform::TabBarItem(std::string(screen->className()), nullptr, moduleNumber);
      tabs.push_back(navigation);
    }
    tabBar_ = std::make_shared<platform::TabBarController>();
    tabBar_->setViewControllers(tabs);
    window_.setRootViewController(tabBar_.get());
    window_.makeKeyAndVisible();
  }

  // A new screen of type Screen, shown as the only tab (module 0).
  template <class Screen>
  std::shared_ptr<Screen> showScreen(bool useEncryption, bool includeLocation) {
    auto screen = std::make_shared<Screen>();
    screen->setUseEncryption(useEncryption);
    screen->setIncludeLocation(includeLocation);
    showAsTabs({{screen, 0}});
    shown_ = screen.get();
    return screen;
  }

  // Types `text` on the screen showScreen showed last, attaches `photo` (when given), taps
  // Submit and waits for the outcome alert: its title and message.
  std::pair<std::string, std::string> submit(
      const std::string& text, std::shared_ptr<const platform::Image> photo = nullptr) {
    platform::AlertView::clearShownAlerts();
    shown_->textView().setText(text);
    shown_->setSelectedImage(std::move(photo));
    auto reaper = armReaper();
    EXPECT_TRUE(shown_->buttonBar()->items().at(1)->tap());
    EXPECT_TRUE(waitFor([] { return !platform::AlertView::shownAlerts().empty(); }));
    auto alerts = platform::AlertView::shownAlerts();
    if (alerts.empty()) return {};
    return {alerts[0]->title(), alerts[0]->message()};
  }

  TempDir bundle_;
  platform::Window window_;
  std::shared_ptr<platform::TabBarController> tabBar_;
  // Kept alive by the tab bar.
  screens::MessageViewController* shown_ = nullptr;
};

// A 40 x 30 photo with pixels, as the picker gives.
inline std::shared_ptr<const platform::Image> photo() {
  return std::make_shared<platform::Image>("photo.jpg",
                                           platform::Bitmap::filled(40, 30, 0x884422FF));
}

// Bytes as a string (for comparing payloads).
inline std::string text(const platform::Data& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace testsupport
