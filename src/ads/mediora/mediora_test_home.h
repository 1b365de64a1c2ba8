// A fresh app home, main bundle (with an Info.plist of the test's choosing) and user
// defaults for a Mediora test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/base/app_home.h"
#include "platform/base/bundle.h"
#include "platform/base/user_defaults.h"
#include "support/temp_dir.h"

namespace ads::mediora::testing {

class MedioraTestHome : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::AppHome::setRoot(dir_.path() / "home"));
    writeInfoPlist("");
    platform::UserDefaults::resetStandardForTesting();
  }

  // Makes an Info.plist holding the dictionary entries `body` the main bundle's.
  void writeInfoPlist(const std::string& body) {
    static int generation = 0;
    // A new bundle folder each time: a bundle reads its Info.plist once.
    const auto bundle = dir_.path() / ("bundle" + std::to_string(++generation));
    testsupport::writeFile(bundle / "Info.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">"
                           "<dict>" +
                               body + "</dict></plist>");
    platform::Bundle::setMain(bundle);
  }

  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  testsupport::TempDir dir_;
};

}  // namespace ads::mediora::testing
