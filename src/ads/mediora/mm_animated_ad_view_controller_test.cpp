/*
 * Tests MMAnimatedAdViewController inside a real ad view. Installing a controller that has an ad
 * starts the animation once, and removing the controller stops it. The tests check the order of
 * notices, that the animation notice carries the ad's event, that a controller replaced during its
 * load starts nothing, and the list of notification names. The fixture records each observed
 * notice name, together with its "MMAdEvent" value, in two parallel vectors.
 */
#include "ads/mediora/mm_animated_ad_view_controller.h"

#include <gtest/gtest.h>

#include "ads/mediora/mediora_ad_view.h"
#include "ads/mediora/mediora_ad_view_fixture.h"
#include "platform/ui/application.h"
#include "support/run_loop_wait.h"

namespace ads::mediora {
namespace {

using platform::Dictionary;
using platform::Value;

// Counts its hooks, and what each notice carried.
class CountingAnimatedController : public MMAnimatedAdViewController {
 public:
  // Number of times each hook ran, compared against how often start and stop were called.
  int runs = 0;
  int halts = 0;

 protected:
  void animationWillRun() override {
    EXPECT_FALSE(animationIsRunning());  // the hook runs before the flag is set
    ++runs;
  }
  void animationWillHalt() override {
    EXPECT_FALSE(animationIsRunning());  // and after it is cleared
    ++halts;
  }
};

class MMAnimatedAdViewControllerTest : public testing::MedioraAdViewFixture {
 protected:
  void SetUp() override {
    MedioraAdViewFixture::SetUp();
    auto& center = platform::NotificationCenter::defaultCenter();
    // The observers pass a null object, so they hear these four names from any sender, the ad
    // view's notices included.
    for (auto name : {AdVCAnimationDidStart, AdVCAnimationDidEnd, AdVCDidLoad, AdVCDidUnload})
      observations_.push_back(center.addObserver(
          std::string(name), nullptr, [this](const platform::Notification& n) {
            posted_.push_back(n.name);
            // Index i in events_ matches index i in posted_, so events_[1] belongs to the second
            // notice.
            events_.push_back(n.userInfo["MMAdEvent"]);
          }));
  }
  void TearDown() override {
    // Observers go before the fixture tears down, because their callbacks capture this test.
    observations_.clear();
    MedioraAdViewFixture::TearDown();
  }

  platform::VirtualClock clock_;
  std::vector<platform::NotificationCenter::Observation> observations_;
  std::vector<std::string> posted_;
  std::vector<Value> events_;
};

TEST_F(MMAnimatedAdViewControllerTest, LoadingStartsTheAnimationOnceAndUnloadingStopsIt) {
  auto owned = std::make_unique<CountingAnimatedController>();
  CountingAnimatedController& controller = *owned;
  // The ad is set before installation, so the load finds it and loaded() lets the animation start.
  controller.setAd(MMCachedAd(Dictionary{{"adID", "anim"}, {"adSlotType", 2}}));
  MedioraAdView& view = makeView();
  view.setAdVC(std::move(owned));
  EXPECT_TRUE(controller.animationIsRunning());
  // The base load posts first, because loadAdViewController calls the base before startAnimation.
  EXPECT_EQ(posted_, (std::vector<std::string>{"MMADDidLoad", "AdVCAnimationDidStart"}));
  // The notice carries the ad's event.
  const auto event = MedioraEvent::fromValue(events_[1]);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->eventKey(), "MMAdViewed");
  EXPECT_EQ(event->strings().at("MMAdID"), Value("anim"));

  controller.startAnimation();  // running: nothing more
  EXPECT_EQ(controller.runs, 1);
  EXPECT_EQ(posted_.size(), 2u);

  controller.stopAnimation();
  controller.stopAnimation();  // stopped: nothing more
  EXPECT_EQ(controller.halts, 1);
  EXPECT_FALSE(controller.animationIsRunning());
  // After a stop, a start reaches the hook again, making runs 2.
  controller.startAnimation();
  EXPECT_EQ(controller.runs, 2);

  // Removal unloads the controller: stopAnimation runs before the base unload, so the last
  // animation end comes just before "MMADDidUnload".
  view.setAdVC(nullptr);
  EXPECT_EQ(posted_, (std::vector<std::string>{"MMADDidLoad", "AdVCAnimationDidStart",
                                               "AdVCAnimationDidEnd", "AdVCAnimationDidStart",
                                               "AdVCAnimationDidEnd", "MMADDidUnload"}));
}

TEST_F(MMAnimatedAdViewControllerTest, AnAdNamingTheAnimatedClassIsShownByIt) {
  // The avcClassName field selects the controller class that prepareWithSlotType installs.
  Dictionary ad{{"adID", "named"}, {"adSlotType", 2}, {"avcClassName", "MMAnimatedAdViewController"}};
  ASSERT_TRUE(MMCachedAdDatabase::init()->insertCachedAd(MMCachedAd(ad)));
  makeAdFolder("named");
  MedioraAdView& view = makeView();
  ASSERT_TRUE(view.prepareWithSlotType(2, "s", std::nullopt, std::nullopt, true));
  auto* controller = dynamic_cast<MMAnimatedAdViewController*>(view.adVC());
  ASSERT_TRUE(controller);
  EXPECT_TRUE(controller->animationIsRunning());
  view.setAdVC(nullptr);
  EXPECT_EQ(posted_.back(), "MMADDidUnload");
  // Exactly one end notice is posted, for the single start made by the load.
  EXPECT_EQ(std::count(posted_.begin(), posted_.end(), "AdVCAnimationDidEnd"), 1);
}

TEST_F(MMAnimatedAdViewControllerTest, AControllerReplacedWhileItLoadsStartsNothing) {
  // Without an ad the controller asks the ad view for one, and the ad view installs the
  // cached ad's own controller in its place, destroying this one.
  Dictionary ad{{"adID", "other"}, {"adSlotType", 2}, {"avcClassName", "MedioraAdViewController"}};
  ASSERT_TRUE(MMCachedAdDatabase::init()->insertCachedAd(MMCachedAd(ad)));
  makeAdFolder("other");
  MedioraAdView& view = makeView();
  view.setAdSlotType(2);
  // This controller has no ad, so loading it makes the view fetch the cached ad and swap
  // controllers.
  view.setAdVC(std::make_unique<CountingAnimatedController>());
  ASSERT_TRUE(dynamic_cast<CountingAnimatedController*>(view.adVC()));
  // From here the test reaches the controller only through view.adVC(), because the object it
  // installed is gone.
  view.adVC()->loadAdViewController();
  ASSERT_TRUE(view.adVC());
  EXPECT_FALSE(dynamic_cast<CountingAnimatedController*>(view.adVC()));
  EXPECT_EQ(view.adVC()->ad()->adID, "other");
  // No start notice was posted for the replaced controller.
  EXPECT_EQ(std::count(posted_.begin(), posted_.end(), "AdVCAnimationDidStart"), 0);
  view.setAdVC(nullptr);
}

TEST_F(MMAnimatedAdViewControllerTest, NotificationsAddTheAnimationNames) {
  auto names = MedioraAdViewController::notifications();
  names.push_back("AdVCAnimationDidEnd");
  names.push_back("AdVCAnimationDidStart");
  EXPECT_EQ(MMAnimatedAdViewController::notifications(), names);
  // Nine names means the base class contributes seven.
  EXPECT_EQ(MMAnimatedAdViewController::notifications().size(), 9u);
}

}  // namespace
}  // namespace ads::mediora
