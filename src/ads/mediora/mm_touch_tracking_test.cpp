/*
 * Exercises the touch registry directly, with a recording observer, and through a loaded Mediora
 * ad controller that registers its view's bounds, moves that registration on resize, drops it on
 * unload, and on a touch posts its notifications, clicks through and registers again after a
 * pause. The capture tests run timers by advancing a virtual clock rather than by waiting.
 */
#include "ads/mediora/mm_touch_tracking.h"

#include <gtest/gtest.h>

#include "ads/mediora/mediora_ad_view.h"
#include "ads/mediora/mediora_ad_view_fixture.h"
#include "platform/ui/application.h"
#include "platform/ui/view.h"
#include "support/run_loop_wait.h"

namespace ads::mediora {
namespace {

using platform::Rect;

// Records each rectangle it hears, in order; the second test expects its entries to go when it is
// destroyed and its weak handle expires.
struct Observer : MMTouchObserver {
  std::vector<Rect> heard;
  void viewGotTouch(platform::View&, const platform::Touch&, Rect rect) override {
    heard.push_back(rect);
  }
  platform::WeakHandle touchObserverHandle() const override { return weak.handle(); }
  platform::WeakFactory weak;
};

// Reduces a view's entries to their rectangles so that whole lists compare with one EXPECT_EQ.
std::vector<Rect> rectsOf(const platform::View& view) {
  std::vector<Rect> rects;
  for (const auto& entry : MMTouchTracking::entriesForView(view)) rects.push_back(entry.rect);
  return rects;
}

TEST(MMTouchTrackingTest, EntriesAreKeptPerViewAndRemovedByRectOrView) {
  Observer observer;
  platform::View a, b;
  const Rect r1(0, 0, 10, 10), r2(5, 5, 20, 20);
  MMTouchTracking::tellObject(observer, r1, a);
  MMTouchTracking::tellObject(observer, r2, a);
  // An equal rectangle registered again for the same view adds a second entry rather than merging,
  // so view a ends with r1, r2, r1.
  MMTouchTracking::tellObject(observer, r1, a);
  MMTouchTracking::tellObject(observer, r2, b);
  EXPECT_EQ(rectsOf(a), (std::vector<Rect>{r1, r2, r1}));
  EXPECT_EQ(MMTouchTracking::entriesForView(a).front().object, &observer);
  MMTouchTracking::ignoreTouchesInRect(r1, a);  // only the first equal one goes
  EXPECT_EQ(rectsOf(a), (std::vector<Rect>{r2, r1}));
  MMTouchTracking::ignoreTouchesInRect(Rect(1, 1, 1, 1), a);  // none equal: nothing goes
  EXPECT_EQ(rectsOf(a).size(), 2u);
  MMTouchTracking::ignoreTouchesInView(a);
  EXPECT_TRUE(rectsOf(a).empty());
  EXPECT_EQ(rectsOf(b), std::vector<Rect>{r2});
  MMTouchTracking::ignoreTouchesInView(b);
  EXPECT_EQ(MMTouchTracking::entryCount(), 0u);
}

TEST(MMTouchTrackingTest, AnEntryGoesWithItsViewOrItsObserver) {
  Observer kept;
  auto view = std::make_unique<platform::View>(Rect(0, 0, 50, 50));
  MMTouchTracking::tellObject(kept, view->bounds(), *view);
  {
    Observer gone;
    MMTouchTracking::tellObject(gone, Rect(0, 0, 1, 1), *view);
    EXPECT_EQ(rectsOf(*view).size(), 2u);
  }
  EXPECT_EQ(rectsOf(*view), std::vector<Rect>{Rect(0, 0, 50, 50)});
  // The old address is kept only for the failure message, which says whether a later view landed
  // on it.
  const void* where = view.get();
  view.reset();
  EXPECT_EQ(MMTouchTracking::entryCount(), 0u);
  // A view made after it, even at the same address, starts with no entries.
  for (int i = 0; i < 8; ++i) {
    // Eight allocations make reuse of the freed address likely; the expectation must hold whether
    // or not reuse happens.
    auto later = std::make_unique<platform::View>(Rect(0, 0, 50, 50));
    EXPECT_TRUE(rectsOf(*later).empty()) << (later.get() == where);
  }
}

class MMTouchCaptureTest : public testing::MedioraAdViewFixture {
 protected:
  void SetUp() override {
    MedioraAdViewFixture::SetUp();
    // A 300 by 75 ad of slot type 2 with a click-through URL; the tests expect exactly those
    // bounds registered and that URL in the click notification.
    platform::Dictionary ad{{"adID", "touched"}, {"adSlotType", 2}, {"width", 300}, {"height", 75},
                            {"avcClassName", "MedioraAdViewController"},
                            {"clickThroughURLString", "https://example.invalid/landing"}};
    ASSERT_TRUE(MMCachedAdDatabase::init()->insertCachedAd(MMCachedAd(ad)));
    makeAdFolder("touched");
    ASSERT_TRUE(makeView().prepareWithSlotType(2, "s", std::nullopt, std::nullopt, true));
  }
  platform::VirtualClock clock_;
};

TEST_F(MMTouchCaptureTest, ALoadedAdHearsTouchesOnItsViewUntilItUnloads) {
  MedioraAdViewController& controller = *view_->adVC();
  platform::View& adView = *controller.view();
  const auto entries = MMTouchTracking::entriesForView(adView);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].object, &controller);
  EXPECT_EQ(entries[0].rect, Rect(0, 0, 300, 75));

  // A new size moves the registration; the same bounds change nothing.
  adView.setFrame(Rect(0, 0, 300, 100));
  // The old 300 by 75 rectangle gives way to the new bounds; the second call, passing the current
  // bounds, must leave one entry and no duplicate.
  controller.touchCaptureTrackingRectChangedFrom(Rect(0, 0, 300, 75));
  controller.touchCaptureTrackingRectChangedFrom(Rect(0, 0, 300, 100));
  EXPECT_EQ(rectsOf(adView), std::vector<Rect>{Rect(0, 0, 300, 100)});

  view_->setAdVC(nullptr);
  EXPECT_EQ(MMTouchTracking::entryCount(), 0u);
}

TEST_F(MMTouchCaptureTest, ATouchIsReportedAndClicksThroughWithCaptureOffForTwoSeconds) {
  MedioraAdViewController& controller = *view_->adVC();
  platform::View& adView = *controller.view();
  std::vector<std::string> posted;
  std::string clicked;
  auto& center = platform::NotificationCenter::defaultCenter();
  auto touched = center.addObserver(std::string(AdVCWasTouched), &controller,
                                    [&](const platform::Notification& n) { posted.push_back(n.name); });
  auto click = center.addObserver(
      std::string(AdVCAdClickedNotification), &controller, [&](const platform::Notification& n) {
        posted.push_back(n.name);
        clicked = n.userInfo["MMAdEvent"]["strings"]["MMAdUrlString"].stringValue();
      });
  // Calls the controller's observer method directly, standing in for the platform's hit testing.
  controller.viewGotTouch(adView, platform::Touch{}, adView.bounds());
  EXPECT_EQ(posted, (std::vector<std::string>{"MMADWasTouched", "MMADAdClickedNotification"}));
  EXPECT_EQ(clicked, "https://example.invalid/landing");
  // Right after the touch the registration is withdrawn; 1900 ms later it is still absent, and
  // after 200 ms more (2100 ms in all, past two seconds) it is back with the view's current
  // bounds.
  EXPECT_TRUE(MMTouchTracking::entriesForView(adView).empty());
  testsupport::advanceAndRunDue(clock_, std::chrono::milliseconds(1900));
  EXPECT_TRUE(MMTouchTracking::entriesForView(adView).empty());
  testsupport::advanceAndRunDue(clock_, std::chrono::milliseconds(200));
  EXPECT_EQ(rectsOf(adView), std::vector<Rect>{adView.bounds()});
  view_->setAdVC(nullptr);
}

TEST_F(MMTouchCaptureTest, UnloadingDuringTheCaptureBreakLeavesNoRegistration) {
  MedioraAdViewController& controller = *view_->adVC();
  // A click-through starts the capture break; unloading inside it and then running 3 seconds of
  // timers must not bring the registration back.
  controller.performClickThrough();
  controller.unloadAdViewController();
  testsupport::advanceAndRunDue(clock_, std::chrono::seconds(3));
  EXPECT_EQ(MMTouchTracking::entryCount(), 0u);
  view_->setAdVC(nullptr);
}

}  // namespace
}  // namespace ads::mediora
