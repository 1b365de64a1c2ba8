/*
 * Drives a NavigationController with recording screens that log each appearance call, for example
 * "root willDisappear". The tests check the order of calls on push and pop, that no calls are made
 * off screen, that only the top view sits under the bar in the content frame, and how the bar
 * keeps its customisation and hides.
 */
#include "platform/ui/navigation_controller.h"

#include <gtest/gtest.h>

#include "platform/ui/image_view.h"
#include "support/recording_screen.h"

namespace platform {
namespace {

using Screen = testsupport::RecordingScreen;

// Writes to the same log as the screens, so its call interleaves with theirs; the cast holds only
// because every screen shown here is a RecordingScreen.
struct NavDelegate : NavigationControllerDelegate {
  std::vector<std::string>* log;
  void didShowViewController(NavigationController&, ViewController& vc, bool) override {
    log->push_back("shown " + static_cast<Screen&>(vc).name);
  }
};

TEST(NavigationControllerTest, PushAndPopMakeAppearanceCallsInOrder) {
  std::vector<std::string> log;
  auto root = std::make_shared<Screen>("root", &log);
  NavigationController nav(root);
  NavDelegate delegate;
  delegate.log = &log;
  nav.setDelegate(&delegate);
  // Puts the controller on screen so that pushes send appearance calls; the log is then cleared of
  // these first calls.
  nav.viewWillAppear(false);
  nav.viewDidAppear(false);
  log.clear();

  auto story = std::make_shared<Screen>("story", &log);
  story->setTitle("Story");
  nav.pushViewController(story, true);
  EXPECT_EQ(nav.topViewController(), story.get());
  EXPECT_EQ(story->navigationController(), &nav);
  EXPECT_EQ(nav.navigationBar().title(), "Story");
  EXPECT_EQ(log, (std::vector<std::string>{"root willDisappear", "story willAppear",
                                           "root didDisappear", "story didAppear", "shown story"}));
  log.clear();
  auto popped = nav.popViewControllerAnimated(true);
  EXPECT_EQ(popped, story);
  EXPECT_EQ(story->navigationController(), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"story willDisappear", "root willAppear",
                                           "story didDisappear", "root didAppear", "shown root"}));
  // With only the root left, pop returns null and the stack keeps its one screen.
  EXPECT_EQ(nav.popViewControllerAnimated(true), nullptr);  // the root stays
  EXPECT_EQ(nav.viewControllers().size(), 1u);
}

TEST(NavigationControllerTest, NoAppearanceCallsWhileOffScreen) {
  std::vector<std::string> log;
  NavigationController nav(std::make_shared<Screen>("root", &log));
  nav.pushViewController(std::make_shared<Screen>("a", &log), false);
  // The controller was never shown, so the push sends no appearance calls.
  EXPECT_TRUE(log.empty());
  nav.viewWillAppear(false);
  // Only the top screen, a, hears viewWillAppear; the root under it hears nothing.
  EXPECT_EQ(log, (std::vector<std::string>{"a willAppear"}));
}

TEST(NavigationControllerTest, ShowsOnlyTheTopViewUnderTheBar) {
  std::vector<std::string> log;
  auto root = std::make_shared<Screen>("root", &log);
  NavigationController nav(root);
  nav.viewWillAppear(false);
  auto next = std::make_shared<Screen>("next", &log);
  nav.pushViewController(next, false);
  EXPECT_EQ(next->view()->superview(), nav.view());
  EXPECT_EQ(root->view()->superview(), nullptr);
  // The content frame is the 460-point container less the 44-point bar: y 44, height 416.
  EXPECT_EQ(next->view()->frame(), Rect(0, 44, 320, 416));
  // The bar is the last subview, so it is drawn above the top view.
  EXPECT_EQ(nav.view()->subviews().back(), &nav.navigationBar());
}

TEST(NavigationControllerTest, BarKeepsTintAndBackgroundFoundByTag) {
  NavigationController nav(std::make_shared<ViewController>());
  NavigationBar& bar = nav.navigationBar();
  bar.setTintColor(Color::fromRGBA(1, 0.5f, 0));
  auto bg = std::make_unique<ImageView>(Rect(0, 0, 320, 44));
  bg->setTag(1234);
  View* added = bar.addSubview(std::move(bg));
  bar.addSubview(std::make_unique<View>());
  // front() is the backmost subview, so the background ends up behind the bar's other view.
  bar.sendSubviewToBack(*added);
  EXPECT_EQ(nav.navigationBar().viewWithTag(1234), added);
  EXPECT_EQ(bar.subviews().front(), added);
  nav.setNavigationBarHidden(true);
  EXPECT_TRUE(nav.isNavigationBarHidden());
  // navigationBar() loaded the view, so hiding the bar re-sizes the top view to the whole 320 x
  // 460 container, even though the controller was never shown.
  EXPECT_EQ(nav.topViewController()->view()->frame(), Rect(0, 0, 320, 460));
}

}  // namespace
}  // namespace platform
