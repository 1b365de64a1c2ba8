/*
 * Tests the image ad controller on an ad view fixture with a virtual clock. Ads go into the
 * cached-ad database with a PNG main file, and a delegate counts render callbacks. The cases cover
 * the picture, frame, clip type and hit test, and the 10 ms render delay and its repeat after
 * refresh. They also cover the stored-image fallback when a controller is removed before
 * rendering, and a single tap opening the click-through in the embedded browser while a double tap
 * does nothing.
 */
#include "ads/mediora/mm_image_ad_view_controller.h"

#include <gtest/gtest.h>

#include "ads/mediora/mediora_ad_view.h"
#include "ads/mediora/mediora_ad_view_fixture.h"
#include "platform/base/atomic_file.h"
#include "platform/ui/application.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/image.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"

namespace ads::mediora {
namespace {

using platform::Dictionary;
using platform::Rect;
using platform::Value;

// Counts adViewDidFinishRendering calls, so a test can see when the delayed render fires.
struct ImageRenderDelegate : MedioraAdViewDelegate {
  int rendered = 0;
  void adViewDidFinishRendering(MedioraAdView&) override { ++rendered; }
};

class MMImageAdViewControllerTest : public testing::MedioraAdViewFixture {
 protected:

  // An image ad of slot type 2 whose main file is a 30 x 20 PNG.
  void cacheImageAd(const std::string& id, Dictionary more = {}) {
    more.insert_or_assign("adID", id);
    more.insert_or_assign("adSlotType", 2);
    more.insert_or_assign("adType", 1);
    more.insert_or_assign("width", 300);
    more.insert_or_assign("height", 75);
    more.insert_or_assign("mainFile", "banner.png");
    // The PNG is written where the controller reads the main file: the ad's folder under the
    // cached-ads folder, under the mainFile name.
    ASSERT_TRUE(MMCachedAdDatabase::init()->insertCachedAd(MMCachedAd(more)));
    makeAdFolder(id);
    // A 30 x 20 fill, so the size of the shown image proves it came from this file and not from a
    // stored image.
    const auto png = platform::encodePNG(platform::Bitmap::filled(30, 20, 0xff0000ff));
    ASSERT_TRUE(png);
    ASSERT_TRUE(platform::writeFileAtomically(MedioraAdServer::cachedAdsFolderPath() / id / "banner.png",
                                              std::string(png->begin(), png->end())));
  }

  MedioraAdView& prepare() {
    makeView();
    view_->setDelegate(&delegate_);
    EXPECT_TRUE(view_->prepareWithSlotType(2, "iphone_News", std::nullopt, std::nullopt, true));
    return *view_;
  }

  MMImageAdViewController& controller() {
    auto* image = dynamic_cast<MMImageAdViewController*>(view_->adVC());
    EXPECT_TRUE(image);
    return *image;
  }

  // One finger tapping `tapCount` times at `at` in the window.
  void tap(platform::Point at, int tapCount) {
    platform::Touch touch;
    touch.location = at;
    touch.tapCount = tapCount;
    window_.sendEvent({{touch}});
    touch.phase = platform::Touch::Phase::Ended;
    window_.sendEvent({{touch}});
  }

  platform::VirtualClock clock_;
  ImageRenderDelegate delegate_;
};

TEST_F(MMImageAdViewControllerTest, AnImageAdShowsItsMainFileClippedAndRendersAHundredthLater) {
  cacheImageAd("pic", {{"clipType", 1}});
  prepare();
  MMImageAdViewController& image = controller();
  auto* imageView = image.imageView();
  ASSERT_TRUE(imageView);
  EXPECT_EQ(image.view(), imageView);
  EXPECT_EQ(imageView->superview(), view_.get());
  EXPECT_EQ(imageView->frame(), Rect(0, 0, 300, 75));  // the slot's frame
  EXPECT_EQ(imageView->clipType(), 1);
  ASSERT_TRUE(imageView->image());
  EXPECT_EQ(imageView->image()->name(), "banner.png");
  EXPECT_EQ(imageView->image()->size(), (platform::Size{30, 20}));
  EXPECT_FALSE(imageView->action());  // no click-through URL
  // The corner lies outside clip type 1's shape, while the centre of the 300 x 75 frame lies
  // inside it.
  EXPECT_FALSE(image.pointInside({0, 0}));
  EXPECT_TRUE(image.pointInside({150, 37}));

  EXPECT_EQ(delegate_.rendered, 0);
  // 9 ms is one short of the 10 ms delay, so nothing has fired yet; the next 1 ms reaches it.
  testsupport::advanceAndRunDue(clock_, std::chrono::milliseconds(9));
  EXPECT_EQ(delegate_.rendered, 0);
  testsupport::advanceAndRunDue(clock_, std::chrono::milliseconds(1));
  EXPECT_EQ(delegate_.rendered, 1);

  image.refresh();
  testsupport::advanceAndRunDue(clock_, std::chrono::milliseconds(10));
  EXPECT_EQ(delegate_.rendered, 2);
}

TEST_F(MMImageAdViewControllerTest, WithoutAMainFileTheStoredImageIsShown) {
  auto owned = std::make_unique<MMImageAdViewController>();
  MMCachedAd ad(Dictionary{{"adID", "stored"}, {"adSlotType", 2}, {"clipType", 2}});
  ad.image = std::make_shared<const platform::Image>("stored.png", platform::Size{5, 5});
  owned->setAd(ad);
  MMImageAdViewController& image = *owned;
  makeView(Rect(0, 0, 300, 75)).setDelegate(&delegate_);
  view_->setAdVC(std::move(owned));
  ASSERT_TRUE(image.imageView());
  EXPECT_EQ(image.imageView()->image()->name(), "stored.png");
  EXPECT_EQ(image.imageView()->clipType(), 2);
  // A controller going before its rendering is due is not called.
  view_->setAdVC(nullptr);
  testsupport::advanceAndRunDue(clock_, std::chrono::milliseconds(20));
  EXPECT_EQ(delegate_.rendered, 0);
}

TEST_F(MMImageAdViewControllerTest, ASingleTapOpensTheClickThroughPastTheSwitchedOffSlider) {
  testsupport::HttpTestServer site;
  ASSERT_TRUE(site.start());
  routeLandingPage(site);
  cacheImageAd("tapped", {{"clickThroughURLString", site.url("/landing")}});
  prepare();
  MMImageAdViewController& image = controller();
  ASSERT_TRUE(image.imageView()->action());
  auto& application = platform::Application::sharedApplication();

  // Only a tap count of 1 runs the click-through; a double tap shows no slider and does not block
  // interaction.
  tap({150, 37}, 2);  // a double tap sends nothing
  EXPECT_FALSE(view_->promoSlider());
  EXPECT_FALSE(application.isIgnoringInteractionEvents());

  tap({150, 37}, 1);
  ASSERT_TRUE(view_->promoSlider());
  EXPECT_EQ(view_->promoSlider()->delegate(), view_.get());
  EXPECT_EQ(view_->promoSlider()->userInfo(),
            (Dictionary{{"clickThroughURLString", site.url("/landing")}}));
  // The slider is built with the click-through URL but never added to a view, and the URL is still
  // recorded in the event.
  EXPECT_EQ(view_->promoSlider()->superview(), nullptr);  // switched off: never shown
  EXPECT_EQ(image.event()->strings().at("MMAdUrlString"), Value(site.url("/landing")));
  auto& browser = MMEmbeddedBrowserController::sharedInstance();
  // Interaction is ignored while the browser opens; waiting for it to end and then 1 s leaves one
  // blocker on the ad view.
  ASSERT_TRUE(testsupport::waitFor([&] { return !application.isIgnoringInteractionEvents(); }));
  testsupport::advanceAndRunDue(clock_, std::chrono::seconds(1));
  EXPECT_EQ(view_->blockers(), 1);
  view_->adViewDismissEmbeddedBrowser();
  testsupport::advanceAndRunDue(clock_, std::chrono::seconds(1));
  ASSERT_TRUE(testsupport::waitFor([&] { return !browser.isViewLoaded(); }));
  view_->setAdVC(nullptr);
  const auto viewed = viewedEvents();
  ASSERT_EQ(viewed.size(), 1u);
  // Removing the controller logs exactly one viewed event, with exit 1.
  EXPECT_EQ(exitOf(viewed[0]), 1);
  site.stop();
}

}  // namespace
}  // namespace ads::mediora
