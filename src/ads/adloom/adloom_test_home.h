// A fresh app home and main bundle for the AdLoom tests: a known device identifier, fresh
// user defaults holding the locale "en_US", an Info.plist of the test's choosing, an
// iPhone with system 4.1 on an x86_64 machine as the device, and the client's
// process-wide state (shared objects, user agent) made again from them, as in a new
// process.
//
// Thread safety: make and destroy on the main thread, with no download in flight.
#pragma once

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <string_view>

#include "ads/adloom/adloom_app_data.h"
#include "ads/adloom/adloom_image_cache.h"
#include "ads/adloom/adloom_localizer.h"
#include "ads/adloom/adloom_url_download.h"
#include "platform/base/app_home.h"
#include "platform/base/bundle.h"
#include "platform/base/settings.h"
#include "platform/base/user_defaults.h"
#include "support/temp_dir.h"

namespace ads::adloom {

inline constexpr std::string_view kTestDeviceIdentifier = "6F9619FF-8B86-4011-B42D-00C04FC964FF";
// MD5 of kTestDeviceIdentifier in upper-case hex.
inline constexpr std::string_view kTestHashedISU = "1822CD0C37AB0B8CBD49CD8CFF8C4F5E";

inline constexpr std::string_view kTestInfoPlistEntries =
    "<key>CFBundleIdentifier</key><string>com.example.adloomtest</string>"
    "<key>CFBundleName</key><string>AdLoomTest</string>"
    "<key>CFBundleDisplayName</key><string>AdLoom Test</string>"
    "<key>DTSDKName</key><string>iphoneos4.1</string>";

class AdLoomTestHome {
 public:
  explicit AdLoomTestHome(std::string_view infoPlistEntries = kTestInfoPlistEntries) {
    EXPECT_TRUE(platform::AppHome::setRoot(dir_.path() / "home"));
    testsupport::writeFile(platform::AppHome::library() / "device_identifier",
                           std::string(kTestDeviceIdentifier) + "\n");
    testsupport::writeFile(dir_.path() / "bundle" / "Info.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" +
                               std::string(infoPlistEntries) + "</dict></plist>");
    platform::Bundle::setMain(dir_.path() / "bundle");
    for (auto [key, value] : {std::pair{"device_model", "iPhone"}, std::pair{"system_name", "iPhone OS"},
                              std::pair{"system_version", "4.1"}, std::pair{"hardware_machine", "x86_64"},
                              std::pair{"user_interface_idiom", "phone"}}) {
      device_.emplace_back(key, platform::Value(value));
    }
    resetProcessState();
    platform::UserDefaults::standard().setObject("AppleLocale", platform::Value("en_US"));
    EXPECT_TRUE(platform::UserDefaults::standard().synchronize());
  }
  ~AdLoomTestHome() { resetProcessState(); }
  AdLoomTestHome(const AdLoomTestHome&) = delete;
  AdLoomTestHome& operator=(const AdLoomTestHome&) = delete;

  const std::filesystem::path& root() const { return dir_.path(); }

  // What a new process would start from (after the test changed defaults or files).
  static void resetProcessState() {
    platform::UserDefaults::resetStandardForTesting();
    AdLoomLocalizer::resetForTesting();
    AdLoomAppData::resetForTesting();
    AdLoomImageCache::resetForTesting();
    AdLoomURLDownload::resetUserAgentForTesting();
  }

 private:
  testsupport::TempDir dir_;
  std::list<platform::ScopedSetting> device_;
};

}  // namespace ads::adloom
