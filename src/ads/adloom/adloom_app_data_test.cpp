/*
 * Checks that the shared app data reflects the bundle the test home installs, and that missing or
 * non-string keys come back absent.
 */
#include "ads/adloom/adloom_app_data.h"

#include <gtest/gtest.h>

#include "ads/adloom/adloom_test_home.h"

namespace ads::adloom {
namespace {

// The second call must return the very same instance, not a fresh read.
TEST(AdLoomAppDataTest, ReadsTheBundleIdentifiersOnce) {
  AdLoomTestHome home;
  const AdLoomAppData& data = AdLoomAppData::sharedAppData();
  EXPECT_EQ(data.bundleIdentifier(), "com.example.adloomtest");
  EXPECT_EQ(data.bundleName(), "AdLoomTest");
  EXPECT_EQ(data.bundleDisplayName(), "AdLoom Test");
  EXPECT_EQ(&AdLoomAppData::sharedAppData(), &data);
}

TEST(AdLoomAppDataTest, ValuesTheBundleLacksOrMistypesAreAbsent) {
  // CFBundleName holds an integer here, so it reads as absent, just like the display name that is
  // not given at all.
  AdLoomTestHome home(
      "<key>CFBundleIdentifier</key><string>com.example.x</string>"
      "<key>CFBundleName</key><integer>7</integer>");
  const AdLoomAppData& data = AdLoomAppData::sharedAppData();
  EXPECT_EQ(data.bundleIdentifier(), "com.example.x");
  EXPECT_FALSE(data.bundleName());
  EXPECT_FALSE(data.bundleDisplayName());
}

}  // namespace
}  // namespace ads::adloom
