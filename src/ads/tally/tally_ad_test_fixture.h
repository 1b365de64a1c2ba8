// The ad tests' launched app: a loopback analytics server whose answer to the launch
// upload carries a small ad reply, the client's clock on the run loop's virtual clock,
// and a key window to put banners in.
//
// The reply: images 10 (ad icons), 11 (portrait theme image) and 12 (image code 1, the
// drawer handle); block 4 with ads 1 (cookie 01 ab) and 2, block 5 with ad 3 (no canvas),
// block 6 with ads 21 and 22; hooks "top" and "store" (click action 2) on block 4,
// "solo" and "solo2" on block 5, "Tally_Canvas_Hook_1" and "_2" on block 6, all in
// theme 1 with the layout below; banners refresh every 30 s (or as asked).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "ads/tally/tally_ad_parser.h"
#include "ads/tally/tally_api.h"
#include "ads/tally/tally_session.h"
#include "ads/tally/tally_upload.h"
#include "ads/tally/tally_test_home.h"
#include "ads/tally/tally_util.h"
#include "platform/base/app_home.h"
#include "platform/base/bundle.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"
#include "support/tally_ad_reply_builder.h"
#include "support/temp_dir.h"

namespace ads::tally {

inline std::string bannerTestReply(std::int32_t bannerRefreshSeconds = 30) {
  using testsupport::Bytes;
  using testsupport::chunk;
  Bytes images;
  testsupport::image(images.u16(3), 10, "icon-10");
  testsupport::image(images, 11, "portrait-11");
  testsupport::image(images, 12, "handle-12");
  Bytes block4, block5, block6;
  testsupport::ad(block4.u8(4).u16(2), 1, 10, "\x01\xab");
  testsupport::ad(block4, 2, 10);
  testsupport::ad(block5.u8(5).u16(1), 3, 10, "", 0);
  testsupport::ad(block6.u8(6).u16(2), 21, 10);
  testsupport::ad(block6, 22, 10);
  Bytes hooks;
  hooks.u32(6);
  for (const char* name : {"top", "store"}) hooks.str(name).u8(4).u8(1);
  for (const char* name : {"solo", "solo2"}) hooks.str(name).u8(5).u8(1);
  for (const char* name : {"Tally_Canvas_Hook_1", "Tally_Canvas_Hook_2"})
    hooks.str(name).u8(6).u8(1);
  Bytes themes;
  themes.u8(1)
      .u8(1)
      .str("Try it")
      .u64(11)
      .u64(0)
      .font("Sell", 12, 0x336699)
      .font("Name", 14, 0)
      .font("Adv", 9, 0x808080);
  Bytes layout;
  layout.u8(1).u8(1).font("LSell", 11, 0).font("LName", 13, 0).font("LAdv", 8, 0);
  const std::int32_t records[18][2] = {{320, 48}, {40, 40},  {4, 4},   {480, 32}, {28, 28},
                                       {2, 2},    {50, 2},   {50, 26}, {200, 26}, {260, 22},
                                       {150, 20}, {100, 20}, {40, 2},  {40, 16},  {300, 16},
                                       {400, 14}, {200, 14}, {150, 14}};
  for (const auto& r : records) layout.u32(std::uint32_t(r[0])).u32(std::uint32_t(r[1]));
  Bytes clicks;
  clicks.u16(1).str("store").u16(1).u16(263).u64(2);
  Bytes codes;
  codes.u32(1).u64(12).u16(1);
  Bytes properties;
  properties.u32(0).u32(std::uint32_t(bannerRefreshSeconds)).u64(1700000000000);
  return chunk(262, images) + chunk(259, block4) + chunk(259, block5) + chunk(259, block6) +
         chunk(263, hooks) + chunk(266, themes) + chunk(271, layout) + chunk(270, clicks) +
         chunk(268, codes) + chunk(269, properties) + chunk(264, Bytes());
}

class TallyAdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RunLoop::setMainThread();
    useTestHomeAndBundle(home_.path());
    if (HasFatalFailure()) return;
    ASSERT_TRUE(server_.start());
    ASSERT_TRUE(pages_.start());
    server_.enqueue(adReply());
    url_.emplace(kServerURLSetting, platform::Value(server_.url("/aap.do")));
    TallyAPI::setCanvasURL(pages_.url("/getCanvas.do"));
    TallyAPI::setLandscapeCanvasURL(pages_.url("/getCanvasLandscape.do"));
    TallyAPI::setAppStoreURL(pages_.url("/getIPhoneApp.do"));
    start_ = platform::Date::fromTimeIntervalSince1970(1700000000);
    const platform::TimePoint origin = clock_.now();
    TallyUtil::setDateSourceForTesting([this, origin] {
      return platform::Date{start_.timeIntervalSinceReferenceDate +
                            std::chrono::duration<double>(clock_.now() - origin).count()};
    });
    platform::AlertView::clearShownAlerts();
    TallyAPI::setAppRingEnabled(true);
    TallyAPI::startSession("KEY123");
    ASSERT_TRUE(testsupport::waitFor(
        [] { return TallyAPI::launchUploadsIdle() && TallyAdParser::isAdParserFinished(); }));
    window_.makeKeyAndVisible();
  }

  void TearDown() override {
    EXPECT_TRUE(testsupport::waitFor([] { return TallyAPI::launchUploadsIdle(); }));
    TallyAPI::resetForTesting();
    platform::AlertView::clearShownAlerts();
    TallyUtil::setDateSourceForTesting(nullptr);
    // Let what the reset posted (closed windows, ended connections) go.
    platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));
    server_.stop();
    pages_.stop();
  }

  static testsupport::HttpTestReply adReply() {
    testsupport::HttpTestReply reply;
    reply.headers = {{"Content-Type", "application/octet-stream"}};
    reply.body = bannerTestReply();
    return reply;
  }

  void advance(double seconds) {
    clock_.advance(
        std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds)));
    // Due timers fire on the next turns.
    for (int i = 0; i < 3; ++i) platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));
  }

  // One heartbeat. The client's own heartbeat timer lives for the process, across the
  // tests' virtual clocks, so tests beat for it where they mean one.
  static void beat() { TallyHeartBeater::instance()->heartBeat(); }

  testsupport::TempDir home_;
  testsupport::HttpTestServer server_;  // the analytics server
  testsupport::HttpTestServer pages_;   // the ad server's pages
  std::optional<platform::ScopedSetting> url_;
  platform::VirtualClock clock_;
  platform::Date start_;
  platform::Window window_;
};

}  // namespace ads::tally
