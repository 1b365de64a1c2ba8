#include "ads/adloom/adloom_video_view_controller.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ads/adloom/adloom_test_home.h"
#include "platform/base/settings.h"
#include "platform/device/audio_session.h"

namespace ads::adloom {
namespace {

TEST(AdLoomVideoViewControllerTest, AudioRouteNumbersTheOutput) {
  platform::AudioSession& session = platform::AudioSession::sharedInstance();
  struct Case {
    std::optional<std::string> route;  // unset: the default setting
    platform::AudioRouteReading reading;
    int expected;
  };
  const Case cases[] = {
      {std::nullopt, platform::AudioRouteReading::FromSetting, 0},
      {"Speaker", platform::AudioRouteReading::FromSetting, 0},
      {"Headset", platform::AudioRouteReading::FromSetting, 1},
      {"Headphone", platform::AudioRouteReading::FromSetting, 1},
      {"", platform::AudioRouteReading::FromSetting, 2},
      {"LineOut", platform::AudioRouteReading::FromSetting, 4},
      {"headphone", platform::AudioRouteReading::FromSetting, 4},
      {"Headphone", platform::AudioRouteReading::Fails, 0},
      {"Headphone", platform::AudioRouteReading::NoRoute, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route.value_or("(default)") + " " + std::to_string(int(c.reading)));
    std::optional<platform::ScopedSetting> setting;
    if (c.route) setting.emplace(std::string(platform::kAudioRouteSetting), platform::Value(*c.route));
    session.setRouteReadingForTesting(c.reading);
    EXPECT_EQ(AdLoomVideoViewController::audioRoute(), c.expected);
  }
  session.setRouteReadingForTesting(platform::AudioRouteReading::FromSetting);
}

TEST(AdLoomVideoViewControllerTest, TheNewerMovieInterfaceUnlessBuiltAgainstAnOlderSDK) {
  struct Case {
    std::string infoEntries;
    bool expected;
  };
  const Case cases[] = {
      {"<key>DTSDKName</key><string>iphoneos3.1</string>", false},
      {"<key>DTSDKName</key><string>iphoneos3.1.3</string>", false},
      {"<key>DTSDKName</key><string>iphoneos3.2</string>", true},
      {"<key>DTSDKName</key><string>iphoneos4.0</string>", true},
      {"<key>DTSDKName</key><string>iphonesimulator10.0</string>", true},
      {"<key>DTSDKName</key><string>abc</string>", true},
      {"<key>DTSDKName</key><integer>3</integer>", true},
      {"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.infoEntries);
    AdLoomTestHome home(c.infoEntries);
    EXPECT_EQ(AdLoomVideoViewController::hasNewMovieAPI(), c.expected);
  }
}

}  // namespace
}  // namespace ads::adloom
