// A Mediora ad view test: the ad cache test's fresh home with tracking started, a key
// window, and the ad view that makeView() puts in it. Tear-down goes as the slot's does:
// the controller (its display recorded), the delegate, then the view.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "ads/mediora/mediora_ad_view.h"
#include "ads/mediora/mediora_cache_fixture.h"
#include "ads/mediora/mm_cached_close_button.h"
#include "ads/mediora/mm_embedded_browser_controller.h"
#include "platform/ui/application.h"
#include "platform/ui/bitmap.h"
#include "support/http_test_server.h"

namespace ads::mediora::testing {

class MedioraAdViewFixture : public MedioraCacheTest {
 protected:
  void SetUp() override {
    MedioraCacheTest::SetUp();
    startTracking();
    window_.makeKeyAndVisible();
  }
  void TearDown() override {
    if (view_) {
      view_->setAdVC(nullptr);
      view_->setDelegate(nullptr);
    }
    view_.reset();
    platform::RunLoop::current().runOnce(platform::Duration::zero());
    // The in-ad browser is one for the process and outlives the ads that open it.
    auto& browser = MMEmbeddedBrowserController::sharedInstance();
    if (browser.isViewLoaded()) browser.dismissBrowserAnimated(false);
    MedioraCacheTest::TearDown();
  }

  // A fresh ad view in the window, by the slot's road (the frame constructor).
  MedioraAdView& makeView(platform::Rect frame = platform::Rect(0, 0, 320, 50)) {
    view_ = std::make_unique<MedioraAdView>(frame);
    window_.contentView().addSubview(*view_);
    return *view_;
  }

  // The "MMAdViewed" events the tracking manager stored.
  static std::vector<MedioraTrackedEvent> viewedEvents() {
    std::vector<MedioraTrackedEvent> viewed;
    auto queued = MedioraAnalyticsManager::sharedInstance().trackedEventDB()->retrieveQueuedEvents();
    for (auto& event : queued.value_or(std::vector<MedioraTrackedEvent>{}))
      if (event.eventType == "MMAdViewed") viewed.push_back(std::move(event));
    return viewed;
  }
  static int exitOf(const MedioraTrackedEvent& event) {
    return event.numericValues.value_or(platform::Dictionary{})["MMAdExit"].intValue();
  }

  // A click-through's landing page at "/landing" of `site`.
  static void routeLandingPage(testsupport::HttpTestServer& site) {
    testsupport::HttpTestReply page;
    page.headers = {{"Content-Type", "text/html"}};
    page.body = "<html><body>landing</body></html>";
    site.route("GET", "/landing", page);
  }

  // A close-button skin in the cache with two pictures.
  void cacheSkin(MMCachedCloseButton skin) {
    ASSERT_TRUE(skin.closebuttonName);
    const auto folder = skin.path();
    ASSERT_TRUE(folder);
    std::filesystem::create_directories(*folder);
    const auto png = platform::encodePNG(platform::Bitmap::filled(4, 4, 0xFF0000FF));
    ASSERT_TRUE(png);
    for (const char* name : {"v.png", "vhit.png", "h.png", "hhit.png"})
      std::ofstream(*folder / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    ASSERT_TRUE(MMCachedCloseButtonDatabase::init()->insertCachedCloseButton(skin));
  }

  platform::Window window_;
  std::unique_ptr<MedioraAdView> view_;
};

}  // namespace ads::mediora::testing
