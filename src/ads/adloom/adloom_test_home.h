// A fresh app home and main bundle for the AdLoom tests: a known device identifier, fresh
// user defaults, an Info.plist of the test's choosing, and the client's shared objects made
// again from them, as in a new process.
//
// Thread safety: make and destroy on the main thread, with no download in flight.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ads/adloom/adloom_app_data.h"
#include "ads/adloom/adloom_image_cache.h"
#include "platform/base/app_home.h"
#include "platform/base/bundle.h"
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
    resetProcessState();
  }
  ~AdLoomTestHome() { resetProcessState(); }
  AdLoomTestHome(const AdLoomTestHome&) = delete;
  AdLoomTestHome& operator=(const AdLoomTestHome&) = delete;

  const std::filesystem::path& root() const { return dir_.path(); }

  // What a new process would start from (after the test changed defaults or files).
  static void resetProcessState() {
    platform::UserDefaults::resetStandardForTesting();
    AdLoomAppData::resetForTesting();
    AdLoomImageCache::resetForTesting();
  }

 private:
  testsupport::TempDir dir_;
};

}  // namespace ads::adloom
