/*
 * Tests the slideshow controller against a real ad view, a window and a virtual clock. Controllers
 * are made directly from resource dictionaries, or through the ad cache by show(), and every
 * notification they post is recorded by name in posted_. The cases cover reading resources, the
 * fixed layout and touch registration, the first change of picture, the skip button's delay, and
 * the skip, touch and time-out endings. Time moves only through advance(), so timers and
 * animations fire at known virtual times.
 */
#include "ads/mediora/mm_kb_view_ad_controller.h"

#include <gtest/gtest.h>

#include "ads/mediora/mediora_ad_view.h"
#include "ads/mediora/mediora_cache_fixture.h"
#include "ads/mediora/mm_touch_tracking.h"
#include "platform/base/notification_center.h"
#include "platform/ui/application.h"
#include "platform/ui/bitmap.h"
#include "support/run_loop_wait.h"

namespace ads::mediora {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Rect;
using platform::Value;

Value png(int width, int height) {
  // A solid bitmap encoded as PNG data, which decodes to a picture of width by height.
  return Value(*platform::encodePNG(platform::Bitmap::filled(width, height, 0x336699FF)));
}

// The slideshow's resources: two pictures larger than the slideshow, a title, a time-out.
Dictionary otherResources() {
  // Both picture sizes exceed the slideshow's 280 by 303 frame.
  return Dictionary{{"images", Value(Array{png(400, 500), png(350, 320)})},
                    {"titleString", "Summer sale"},
                    {"timeoutInterval", 30}};
}

// Slideshow ads in a real ad view, on the virtual clock, with the notifications that
// their controllers post recorded by name.
class MMKBViewAdControllerTest : public testing::MedioraCacheTest {
 protected:
  void SetUp() override {
    MedioraCacheTest::SetUp();
    startTracking();
    window_.makeKeyAndVisible();
    for (std::string_view name :
         {AdVCDidLoad, AdVCDidUnload, AdVCDidTimeout, AdVCAnimationDidStart, AdVCAnimationDidEnd,
          AdVCAdClickedNotification}) {
      // Each observer appends the name it sees; the time-out's userInfo is also kept, so its event
      // can be checked later.
      observations_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
          std::string(name), nullptr, [this](const platform::Notification& n) {
            posted_.push_back(n.name);
            if (n.name == AdVCDidTimeout) timeoutInfo_ = n.userInfo;
          }));
    }
  }
  void TearDown() override {
    // The ad controller is detached before the ad view goes, and after the observers are dropped
    // the run loop runs once with no wait, so pending work ends before the cache fixture tears
    // down.
    if (view_) view_->setAdVC(nullptr);
    view_.reset();
    observations_.clear();
    platform::RunLoop::current().runOnce(platform::Duration::zero());
    MedioraCacheTest::TearDown();
  }

  void advance(double seconds) {
    // Moves only the virtual clock; nothing in these tests waits on real time.
    testsupport::advanceInSteps(clock_, platform::durationFromSeconds(seconds));
  }

  // Caches a slideshow ad with its resources and shows it in a new ad view.
  MMKBViewAdController* show(Dictionary more = {}) {
    // The fixed id, slot type and class name make the cached ad a slideshow that
    // prepareWithSlotType(2, ...) picks up; otherResources is added only when the caller gave
    // none.
    more.insert_or_assign("adID", "kb-1");
    more.insert_or_assign("adSlotType", 2);
    more.insert_or_assign("avcClassName", "MMKBViewAdController");
    if (!more.contains("otherResources")) more.insert_or_assign("otherResources", otherResources());
    EXPECT_TRUE(MMCachedAdDatabase::init()->insertCachedAd(MMCachedAd(more)));
    makeAdFolder("kb-1");
    view_ = std::make_unique<MedioraAdView>(Rect(0, 0, 320, 50));
    window_.contentView().addSubview(*view_);
    EXPECT_TRUE(view_->prepareWithSlotType(2, "iphone_News", std::nullopt, std::nullopt, true));
    // Null when the ad view made some other controller; each test asserts against that.
    return dynamic_cast<MMKBViewAdController*>(view_->adVC());
  }

  platform::VirtualClock clock_;
  platform::Window window_;
  std::unique_ptr<MedioraAdView> view_;
  std::vector<platform::NotificationCenter::Observation> observations_;
  std::vector<std::string> posted_;
  Value timeoutInfo_;
};

TEST_F(MMKBViewAdControllerTest, MadeByClassNameAndReadsItsResourceDictionary) {
  auto made = MedioraAdViewController::controllerOfClass("MMKBViewAdController");
  ASSERT_NE(dynamic_cast<MMKBViewAdController*>(made.get()), nullptr);

  MMKBViewAdController controller(
      Dictionary{{"adID", "kb-2"}, {"otherResources", otherResources()}});
  ASSERT_TRUE(controller.ad());
  EXPECT_EQ(controller.ad()->adID, "kb-2");
  // The second picture decodes to 350 by 320, the size of its PNG.
  ASSERT_EQ(controller.images().size(), 2u);
  EXPECT_EQ(controller.images()[1]->size(), (platform::Size{350, 320}));
  EXPECT_EQ(controller.titleString(), "Summer sale");
  EXPECT_DOUBLE_EQ(controller.timeoutInterval(), 30.0);

  // Entries that are no pictures are skipped; a dictionary without resources keeps none.
  MMKBViewAdController skipping(Dictionary{
      {"otherResources", Dictionary{{"images", Value(Array{Value("a.png"), png(2, 2)})}}}});
  EXPECT_EQ(skipping.images().size(), 1u);
  // Without "otherResources" the picture list stays empty.
  EXPECT_TRUE(MMKBViewAdController(Dictionary{{"adID", "kb-3"}}).images().empty());
}

TEST_F(MMKBViewAdControllerTest, LaysOutAPortraitScreenWithTheSlideshowTitleAndSkipButton) {
  MMKBViewAdController controller;
  platform::View& view = *controller.view();
  EXPECT_EQ(view.frame(), platform::Application::sharedApplication().applicationFrame());
  EXPECT_EQ(view.backgroundColor(), platform::Color::fromWhite(0.35f));

  struct Part {
    const char* name;
    const platform::View* view;
    Rect frame;
  };
  // These frames repeat kSlideshowFrame, kCancelButtonFrame, kSkipLabelFrame and kTitleLabelFrame.
  const Part parts[] = {
      {"slideshow", controller.kbView(), Rect(20, 111, 280, 303)},
      {"cancel", controller.cancelButton(), Rect(265, 39, 29, 15)},
      {"skip", controller.skipLabel(), Rect(185, 36, 75, 21)},
      {"title", controller.titleLabel(), Rect(20, 74, 280, 15)},
  };
  for (const Part& part : parts) {
    ASSERT_NE(part.view, nullptr) << part.name;
    EXPECT_EQ(part.view->frame(), part.frame) << part.name;
    EXPECT_EQ(part.view->superview(), &view) << part.name;
  }
  EXPECT_EQ(controller.kbView()->backgroundColor(), platform::Color::clearColor());
  EXPECT_EQ(controller.cancelButton()->buttonType(), platform::Button::Type::RoundedRect);
  EXPECT_EQ(controller.skipLabel()->text(), "Skip this ad");
  EXPECT_EQ(controller.skipLabel()->font(), platform::Font::systemFont(14));
  EXPECT_EQ(controller.titleLabel()->font(), platform::Font::systemFont(18));
  // Empty, because only showResources sets the title and it has not run.
  EXPECT_EQ(controller.titleLabel()->text(), "");
  // Orientations 1 to 4 are each refused.
  for (int orientation = 1; orientation <= 4; ++orientation)
    EXPECT_FALSE(controller.shouldAutorotateToInterfaceOrientation(orientation)) << orientation;

  // The slideshow and the title report touches to the controller.
  std::vector<Rect> rects;
  for (const auto& entry : MMTouchTracking::entriesForView(view))
    if (entry.object == &controller) rects.push_back(entry.rect);
  EXPECT_NE(std::find(rects.begin(), rects.end(), Rect(20, 111, 280, 303)), rects.end());
  EXPECT_NE(std::find(rects.begin(), rects.end(), Rect(20, 74, 280, 15)), rects.end());
}

TEST_F(MMKBViewAdControllerTest, ACachedSlideshowRunsItsPicturesOnceLoaded) {
  MMKBViewAdController* controller = show();
  ASSERT_NE(controller, nullptr);
  EXPECT_TRUE(controller->loaded());
  EXPECT_TRUE(controller->animationIsRunning());
  // Loading posts MMADDidLoad, and starting the slideshow then posts AdVCAnimationDidStart.
  EXPECT_EQ(posted_, (std::vector<std::string>{"MMADDidLoad", "AdVCAnimationDidStart"}));
  EXPECT_EQ(controller->titleLabel()->text(), "Summer sale");

  MMKBView& slideshow = *controller->kbView();
  // The first pass began when the ad was shown; the fixed source shapes only later passes.
  controller->kbView()->setRandomSource([] { return 0.5; });
  ASSERT_EQ(slideshow.imgViews().size(), 2u);
  // Only the current picture is on screen.
  ASSERT_EQ(slideshow.subviews().size(), 1u);
  EXPECT_EQ(slideshow.subviews()[0], slideshow.imgViews()[0].get());
  // A 4.0-second pan plus a 0.75-second fade-out: at 4.75 seconds the first picture has left and
  // the second has come in.
  advance(4.75);
  ASSERT_EQ(slideshow.subviews().size(), 1u);
  EXPECT_EQ(slideshow.subviews()[0], slideshow.imgViews()[1].get());
}

TEST_F(MMKBViewAdControllerTest, TheSkipButtonWaitsThreeSecondsEachTimeTheAdIsShown) {
  MMKBViewAdController* controller = show();
  ASSERT_NE(controller, nullptr);
  platform::Button& cancel = *controller->cancelButton();
  EXPECT_FALSE(cancel.isEnabled());
  // 2.95 seconds is just short of kCancelDelay; the next 0.05 reaches 3.0.
  advance(2.95);
  EXPECT_FALSE(cancel.isEnabled());
  advance(0.05);
  EXPECT_TRUE(cancel.isEnabled());

  // Appearing again disables the button and restarts the wait.
  controller->viewWillAppear(false);
  EXPECT_FALSE(cancel.isEnabled());
  advance(1.5);
  controller->refresh();  // starts the wait over
  advance(2.0);
  // 3.5 seconds have passed since viewWillAppear but only 2.0 since refresh, so the button stays
  // disabled; 1.0 more reaches 3.0 after refresh.
  EXPECT_FALSE(cancel.isEnabled());
  advance(1.0);
  EXPECT_TRUE(cancel.isEnabled());
}

TEST_F(MMKBViewAdControllerTest, SkippingUnloadsTheAdAndStopsTheSlideshow) {
  MMKBViewAdController* controller = show();
  ASSERT_NE(controller, nullptr);
  // The 3-second delay has passed, so the button is enabled before its touch-up is sent.
  advance(3.0);
  posted_.clear();
  controller->cancelButton()->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
  EXPECT_FALSE(controller->loaded());
  EXPECT_FALSE(controller->animationIsRunning());
  EXPECT_TRUE(controller->kbView()->stopFlag());
  EXPECT_EQ(controller->view()->superview(), nullptr);
  // The slideshow's end is posted before the unload.
  EXPECT_EQ(posted_, (std::vector<std::string>{"AdVCAnimationDidEnd", "MMADDidUnload"}));
}

TEST_F(MMKBViewAdControllerTest, TouchingStopsTheSlideshowAndClicksThrough) {
  MMKBViewAdController* controller = show({{"clickThroughURLString", "https://example.com/sale"}});
  ASSERT_NE(controller, nullptr);
  posted_.clear();
  controller->performTouchAction();
  EXPECT_FALSE(controller->animationIsRunning());
  EXPECT_TRUE(controller->kbView()->stopFlag());
  EXPECT_EQ(posted_, (std::vector<std::string>{"AdVCAnimationDidEnd", "MMADAdClickedNotification"}));
  // The pending enabling of the skip button was cancelled with it.
  advance(4.0);
  // 4.0 seconds passes the 3-second delay, so a timer still pending would have enabled the button.
  EXPECT_FALSE(controller->cancelButton()->isEnabled());
}

TEST_F(MMKBViewAdControllerTest, TimingOutPostsTheEventAndUnloads) {
  MMKBViewAdController* controller = show();
  ASSERT_NE(controller, nullptr);
  posted_.clear();
  controller->timerStop();
  EXPECT_EQ(posted_.front(), "MMADDidTimeout");
  // The time-out's userInfo carries an "MMAdEvent" that decodes to an "MMAdViewed" event for ad
  // kb-1.
  const auto event = MedioraEvent::fromValue(timeoutInfo_["MMAdEvent"]);
  ASSERT_TRUE(event) << timeoutInfo_.description();
  EXPECT_EQ(event->eventKey(), "MMAdViewed");
  EXPECT_EQ(Value(event->strings())["MMAdID"].stringValue(), "kb-1");
  EXPECT_FALSE(controller->loaded());
  // The unload comes last, after the time-out notification.
  EXPECT_EQ(posted_.back(), "MMADDidUnload");
}

}  // namespace
}  // namespace ads::mediora
