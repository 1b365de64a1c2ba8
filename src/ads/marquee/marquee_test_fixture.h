// The Marquee client's tests: a fresh home with a known device identifier, a bundle named
// "Marquee Test", an iPhone with system 4.1 as the device, the loopback ad server as
// "marquee.adServerURL" and "marquee.conversionURL", a key window, and a delegate that
// records every message and answers what the test sets.
//
// Thread safety: main thread only.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/marquee/marquee_ad_view.h"
#include "ads/marquee/marquee_settings.h"
#include "ads/marquee/mm_ad.h"
#include "platform/base/app_home.h"
#include "platform/base/bundle.h"
#include "platform/base/settings.h"
#include "platform/base/user_defaults.h"
#include "platform/device/accelerometer.h"
#include "platform/ui/application.h"
#include "platform/ui/view.h"
#include "support/marquee_ad_server.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace ads::marquee {

inline constexpr std::string_view kTestDeviceID = "0B3D3C8E-5D7A-4F51-9E2B-7A1C6D0E4F21";

class RecordingAdDelegate : public MMAdDelegate {
 public:
  void adRequestSucceeded(MarqueeAdView&) override { record("succeeded"); }
  void adRequestFailed(MarqueeAdView&) override { record("failed"); }
  void adWasTapped(MarqueeAdView&) override { record("tapped"); }
  void adDidRefresh(MarqueeAdView&) override { record("refreshed"); }
  void adModalWillAppear() override { record("willAppear"); }
  void adModalDidAppear() override { record("didAppear"); }
  void adModalWasDismissed() override { record("dismissed"); }
  void applicationWillTerminateFromAd() override { record("leaves"); }
  std::optional<bool> testMode() override { return test; }
  std::optional<bool> accelerometerEnabled() override { return accelerometer; }
  std::optional<int> adRefreshDuration() override { return refresh; }
  std::optional<platform::Dictionary> requestData() override { return data; }

  int count(const std::string& event) const {
    return int(std::count(events.begin(), events.end(), event));
  }

  std::vector<std::string> events;
  std::optional<bool> test;
  std::optional<bool> accelerometer;
  std::optional<int> refresh;
  std::optional<platform::Dictionary> data;
  // Runs after each recorded message (e.g. to destroy the view inside it).
  std::function<void(const std::string&)> onEvent;

 private:
  void record(const std::string& event) {
    events.push_back(event);
    if (onEvent) onEvent(event);
  }
};

class MarqueeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the web view needs an X display (start Xvfb)";
    ASSERT_TRUE(platform::AppHome::setRoot(dir_.path() / "home"));
    testsupport::writeFile(platform::AppHome::library() / "device_identifier",
                           std::string(kTestDeviceID) + "\n");
    testsupport::writeFile(dir_.path() / "bundle" / "Info.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                           "<key>CFBundleDisplayName</key><string>Marquee Test</string>" +
                               infoPlistEntries() + "</dict></plist>");
    platform::Bundle::setMain(dir_.path() / "bundle");
    platform::UserDefaults::resetStandardForTesting();
    for (auto [key, value] : {std::pair{"device_model", "iPhone"}, std::pair{"system_name", "iPhone OS"},
                              std::pair{"system_version", "4.1"},
                              std::pair{"hardware_machine", "iPhone1,2"}}) {
      settings_.emplace_back(key, platform::Value(value));
    }
    ASSERT_TRUE(server_.start());
    settings_.emplace_back(std::string(kAdServerURLSetting.key),
                           platform::Value(server_.baseURL()));
    settings_.emplace_back(std::string(kConversionURLSetting.key),
                           platform::Value(server_.baseURL()));
    window_.makeKeyAndVisible();
    platform::View::clearAnimations();
    platform::Application::sharedApplication().becomeActive();
  }
  void TearDown() override {
    ad_.reset();
    platform::Accelerometer::sharedAccelerometer().setDelegate(nullptr);
    platform::Application::sharedApplication().setStatusBarOrientation(1);
    // Overlays let go during the test go now, while the window and the server they may
    // still touch are there.
    testsupport::runReadyWork();
  }
  virtual std::string infoPlistEntries() const { return {}; }

  // A view made by the factory and shown in the window (the test keeps it).
  MMGenericAdView& makeAd(int type = kMMBannerAdBottom, platform::Rect frame = {0, 0, 320, 50},
                          std::string apid = "tag-42") {
    ad_ = MarqueeAdView::adWithFrame(frame, type, std::move(apid), &delegate_);
    window_.contentView().addSubview(*ad_);
    return static_cast<MMGenericAdView&>(*ad_);
  }
  MMGenericAdView& ad() { return static_cast<MMGenericAdView&>(*ad_); }

  [[nodiscard]] bool waitForEvent(const std::string& event, int count = 1) {
    return testsupport::waitFor([&] { return delegate_.count(event) >= count; });
  }
  [[nodiscard]] bool waitForRequests(std::size_t count) {
    return testsupport::waitFor([&] { return server_.adRequestCount() >= count; });
  }
  // Runs `script` in the current ad's page; its result as text.
  std::string evaluateInAd(const std::string& script) {
    return ad().ad()->webView()->stringByEvaluatingJavaScriptFromString(script);
  }

  testsupport::TempDir dir_;
  std::list<platform::ScopedSetting> settings_;
  testsupport::MarqueeAdServer server_;
  platform::Window window_;
  RecordingAdDelegate delegate_;
  std::unique_ptr<MarqueeAdView> ad_;
};

}  // namespace ads::marquee
