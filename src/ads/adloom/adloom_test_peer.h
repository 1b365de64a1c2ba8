// The AdLoom ad and media servers as the tests see them: one routed loopback server that
// the client's settings point at, checks of the headers every AdLoom request carries, a
// decoder of form bodies, and a port that refuses connections.
//
// Thread safety: make and use on the test's main thread; the server's routes run on its
// own threads.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ads/adloom/adloom_delegate_wrapper.h"
#include "ads/adloom/adloom_settings.h"
#include "ads/adloom/adloom_test_delegate.h"
#include "ads/adloom/adloom_test_home.h"
#include "ads/adloom/adloom_modal_view_controller.h"
#include "ads/adloom/adloom_opener.h"
#include "ads/adloom/adloom_url_download.h"
#include "platform/base/settings.h"
#include "platform/base/string_utils.h"
#include "platform/base/thread.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "platform/ui/bitmap.h"
#include "support/hostile_server.h"
#include "support/http_test_server.h"
#include "support/refusing_port.h"
#include "support/run_loop_wait.h"

namespace ads::adloom {

class AdLoomPeer {
 public:
  AdLoomPeer() {
    EXPECT_TRUE(server.start());
    adServer_.emplace(kAdServerURLSetting, platform::Value(server.url("")));
    mediaServer_.emplace(kMediaServerURLSetting, platform::Value(server.url("")));
  }

  std::string url(const std::string& path) const { return server.url(path); }

  testsupport::HttpTestServer server;

 private:
  std::optional<platform::ScopedSetting> adServer_;
  std::optional<platform::ScopedSetting> mediaServer_;
};

// An image of one colour, as the media server serves icons and banners.
inline std::string png(int width, int height, std::uint32_t rgba = 0x336699ff) {
  auto bytes = platform::encodePNG(platform::Bitmap::filled(width, height, rgba));
  EXPECT_TRUE(bytes);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

inline testsupport::HttpTestReply reply(int status, std::string body = {},
                                        std::vector<std::pair<std::string, std::string>> headers = {}) {
  testsupport::HttpTestReply r;
  r.status = status;
  r.reason = status < 300 ? "OK" : status < 400 ? "Found" : "Error";
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

inline testsupport::HttpTestReply redirectTo(std::string location) {
  return reply(302, {}, {{"Location", std::move(location)}});
}

// The user agent of the device that AdLoomTestHome pins.
inline constexpr std::string_view kTestUserAgent =
    "Mozilla/5.0 (iPhone; U; CPU iPhone OS 4_1 like Mac OS X; HW x86_64; en_us) "
    "AppleWebKit/525.18.1 (KHTML, like Gecko) (AdLoom-iSDK-20100614; iphoneos4.1)";

// The headers every AdLoom request carries; `contentType` for a POST.
inline void expectAdLoomHeaders(const testsupport::HttpTestRequest& request,
                                std::optional<std::string_view> contentType = std::nullopt) {
  SCOPED_TRACE(request.requestLine);
  EXPECT_EQ(request.header("User-Agent"), kTestUserAgent);
  EXPECT_EQ(request.header("X-ADLOOM-ISU"), kTestHashedISU);
  if (contentType) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Type"), *contentType);
  } else {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("Content-Type"), "");
  }
}

// The pairs of a form body in their order, each side percent-decoded ("+" stays).
inline std::vector<std::pair<std::string, std::string>> formFields(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> fields;
  while (!body.empty()) {
    const std::size_t end = body.find('&');
    const std::string_view piece = body.substr(0, end);
    const std::size_t equals = piece.find('=');
    auto key = platform::replacingPercentEscapes(piece.substr(0, equals));
    auto value = platform::replacingPercentEscapes(
        equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1));
    fields.emplace_back(key.value_or("<bad escape>"), value.value_or("<bad escape>"));
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  return fields;
}

// Waits until every background download thread has ended and the main loop has run what
// they handed it: after this, a dropped result has really been dropped.
inline void settleBackgroundDownloads() {
  platform::RunLoop::main();  // the main thread is the test's from here on
  platform::Thread::joinAll();
  EXPECT_TRUE(testsupport::runPostedWork());
}

// Waits until no opener download is in flight (their pings ended, well or not) and the
// openers that kept themselves alive for them have let go; forgets a pending launch.
inline void settleOpeners() {
  EXPECT_TRUE(testsupport::waitFor([] { return AdLoomOpener::downloadsInFlight() == 0; }));
  EXPECT_TRUE(testsupport::runPostedWork());
  AdLoomOpener::resetForTesting();
}

// Answers every alert on screen with its cancel button, as a person would, so that what
// waits on an alert lets go of it.
inline void cancelShownAlerts() {
  for (const auto& alert : platform::AlertView::shownAlerts())
    EXPECT_TRUE(alert->tapButtonAtIndex(alert->cancelButtonIndex()));
}

// Closes the AdLoom pages still up (the newest first), as a person would close them, and
// waits until each has gone.
inline void closeShownPages() {
  for (int i = 0; i < 4; ++i) {
    auto page = AdLoomModalHelper::onScreenModalViewController();
    if (!page) return;
    page->relinquishScreen();
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return AdLoomModalHelper::onScreenModalViewController() != page; }));
  }
}

// A fixture for what clicks set going: a test home, the peer, the app's delegate and its
// wrapper; at the end alerts are answered and every ping and launch has settled.
class AdLoomClickTest : public ::testing::Test {
 protected:
  void TearDown() override {
    cancelShownAlerts();
    peer_.server.stop();
    settleOpeners();
    settleBackgroundDownloads();
  }

  AdLoomTestHome home_;
  AdLoomPeer peer_;
  AdLoomTestDelegate delegate_;
  std::shared_ptr<AdLoomDelegateWrapper> wrapper_ =
      std::make_shared<AdLoomDelegateWrapper>(&delegate_, nullptr);
  const std::size_t openedBefore_ = platform::Application::sharedApplication().openedURLs().size();
};

// The URLs handed to other apps since `before` of them were.
inline std::vector<std::string> openedSince(std::size_t before) {
  const auto& opened = platform::Application::sharedApplication().openedURLs();
  return {opened.begin() + static_cast<std::ptrdiff_t>(std::min(before, opened.size())), opened.end()};
}

}  // namespace ads::adloom
