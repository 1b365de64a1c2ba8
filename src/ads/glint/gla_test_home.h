// A fresh app home for the Glint tests, with a known device identifier and fresh user
// defaults, so hashed identifiers and stored values are the same on every run.
//
// Thread safety: make and destroy on the main thread.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ads/glint/gla_utilities.h"
#include "platform/base/app_home.h"
#include "platform/base/user_defaults.h"
#include "support/temp_dir.h"

namespace ads::glint {

inline constexpr std::string_view kTestDeviceIdentifier = "6F9619FF-8B86-4011-B42D-00C04FC964FF";
// MD5 of kTestDeviceIdentifier, as hex and as URL-safe Base64 without padding.
inline constexpr std::string_view kTestHashedIdentifier = "1822CD0C37AB0B8CBD49CD8CFF8C4F5E";
inline constexpr std::string_view kTestHashedIdentifierBase64 = "GCLNDDerC4y9Sc2M_4xPXg";

class GlintTestHome {
 public:
  GlintTestHome() {
    EXPECT_TRUE(platform::AppHome::setRoot(dir_.path() / "home"));
    testsupport::writeFile(platform::AppHome::library() / "device_identifier",
                           std::string(kTestDeviceIdentifier) + "\n");
    platform::UserDefaults::resetStandardForTesting();
    GLAUtilities::resetApplicationIdentifierForTesting();
  }
  ~GlintTestHome() {
    platform::UserDefaults::resetStandardForTesting();
    GLAUtilities::resetApplicationIdentifierForTesting();
  }
  GlintTestHome(const GlintTestHome&) = delete;
  GlintTestHome& operator=(const GlintTestHome&) = delete;

  const std::filesystem::path& root() const { return dir_.path(); }

 private:
  testsupport::TempDir dir_;
};

}  // namespace ads::glint
