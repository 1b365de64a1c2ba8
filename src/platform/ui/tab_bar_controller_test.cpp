#include "platform/ui/tab_bar_controller.h"

#include <gtest/gtest.h>

#include "platform/ui/application.h"
#include "support/recording_screen.h"

namespace platform {
namespace {

// A recording screen whose tab shows its name.
struct TitledScreen : testsupport::RecordingScreen {
  TitledScreen(std::string n, std::vector<std::string>* l) : RecordingScreen(std::move(n), l) {
    tabBarItem().setTitle(name);
  }
};

struct TabDelegate : TabBarControllerDelegate {
  std::string refuse;
  std::vector<std::string> events;
  bool shouldSelectViewController(TabBarController&, ViewController& vc) override {
    return static_cast<TitledScreen&>(vc).name != refuse;
  }
  void didSelectViewController(TabBarController&, ViewController& vc) override {
    events.push_back("selected " + static_cast<TitledScreen&>(vc).name);
  }
  static std::string names(const std::vector<std::shared_ptr<ViewController>>& vcs) {
    std::string order;
    for (auto& vc : vcs) order += static_cast<TitledScreen&>(*vc).name;
    return order;
  }
  void willBeginCustomizingViewControllers(
      TabBarController&, const std::vector<std::shared_ptr<ViewController>>& vcs) override {
    events.push_back("begin " + names(vcs));
  }
  void willEndCustomizingViewControllers(TabBarController&,
                                         const std::vector<std::shared_ptr<ViewController>>& vcs,
                                         bool changed) override {
    events.push_back("end " + names(vcs) + (changed ? " changed" : " same"));
  }
  void didEndCustomizingViewControllers(TabBarController&,
                                        const std::vector<std::shared_ptr<ViewController>>& vcs,
                                        bool changed) override {
    events.push_back(names(vcs) + (changed ? " changed" : " same"));
  }
};

std::vector<std::shared_ptr<ViewController>> screens(const std::string& names,
                                                     std::vector<std::string>* log) {
  std::vector<std::shared_ptr<ViewController>> out;
  for (char c : names) out.push_back(std::make_shared<TitledScreen>(std::string(1, c), log));
  return out;
}

TEST(TabBarControllerTest, SwitchMakesAppearanceCallsAndDelegateMayRefuse) {
  std::vector<std::string> log;
  TabBarController tabs;
  tabs.setViewControllers(screens("AB", &log));
  tabs.viewWillAppear(false);
  tabs.viewDidAppear(false);
  EXPECT_EQ(log, (std::vector<std::string>{"A willAppear", "A didAppear"}));
  log.clear();
  TabDelegate delegate;
  tabs.setDelegate(&delegate);
  EXPECT_TRUE(tabs.tapTabAtIndex(1));
  EXPECT_EQ(log, (std::vector<std::string>{"A willDisappear", "B willAppear", "A didDisappear",
                                           "B didAppear"}));
  EXPECT_EQ(tabs.selectedIndex(), 1);
  delegate.refuse = "A";
  EXPECT_FALSE(tabs.tapTabAtIndex(0));
  EXPECT_EQ(tabs.selectedIndex(), 1);
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"selected B"}));
  EXPECT_EQ(tabs.selectedViewController()->tabBarController(), &tabs);
}

TEST(TabBarControllerTest, MoreThanFiveTabsShowFourAndMore) {
  std::vector<std::string> log;
  TabBarController tabs;
  tabs.setViewControllers(screens("ABCDEF", &log));
  EXPECT_TRUE(tabs.hasMoreList());
  tabs.moreNavigationController().navigationBar().setTintColor(Color::fromRGBA(0.2f, 0.4f, 0.6f));
  tabs.setSelectedIndex(5);
  EXPECT_EQ(tabs.tabBar().dumpText(), "A | B | C | D | [More]");
  tabs.setSelectedIndex(1);
  EXPECT_EQ(tabs.tabBar().dumpText(), "A | [B] | C | D | More");
  tabs.setViewControllers(screens("ABCDE", &log));
  EXPECT_FALSE(tabs.hasMoreList());
  EXPECT_EQ(tabs.tabBar().items().size(), 5u);
}

TEST(TabBarControllerTest, ReorderKeepsSelectionAndTellsDelegate) {
  std::vector<std::string> log;
  TabBarController tabs;
  TabDelegate delegate;
  tabs.setDelegate(&delegate);
  auto vcs = screens("ABC", &log);
  vcs[2]->tabBarItem().setTag(2);
  tabs.setViewControllers(vcs);
  tabs.setSelectedIndex(2);
  EXPECT_TRUE(tabs.moveViewController(2, 0));
  EXPECT_EQ(tabs.selectedIndex(), 0);
  EXPECT_EQ(tabs.selectedViewController()->tabBarItem().tag(), 2);  // tags follow the screen
  tabs.setCustomizableViewControllers({vcs[0], vcs[1]});
  EXPECT_FALSE(tabs.moveViewController(0, 1));  // C is not customizable
  EXPECT_EQ(delegate.events,
            (std::vector<std::string>{"begin ABC", "end CAB changed", "CAB changed", "begin CAB",
                                      "end CAB same", "CAB same"}));
}

// A screen that notes the frame it has when it hears that it will appear.
struct FramedScreen : testsupport::RecordingScreen {
  using RecordingScreen::RecordingScreen;
  Rect frameOnWillAppear;
  void viewWillAppear(bool animated) override {
    frameOnWillAppear = view()->frame();
    RecordingScreen::viewWillAppear(animated);
  }
};

// Where each screen goes in a window: the tab bar controller gets the application frame,
// the tab bar its bottom, the navigation controller the room above the bar, and the top
// screen the room below the navigation bar, known before it appears. A pushed screen that
// hides the bottom bar takes the tab bar's room until it is popped.
TEST(TabBarControllerTest, APushedScreenThatHidesTheBottomBarTakesItsRoom) {
  std::vector<std::string> log;
  auto root = std::make_shared<FramedScreen>("root", &log);
  auto navigation = std::make_shared<NavigationController>(root);
  TabBarController tabs;
  tabs.setViewControllers({navigation, std::make_shared<TitledScreen>("B", &log)});
  Window window;
  window.setRootViewController(&tabs);
  window.makeKeyAndVisible();

  EXPECT_EQ(tabs.view()->frame(), Rect(0, 20, 320, 460));
  EXPECT_FALSE(tabs.tabBar().isHidden());
  EXPECT_EQ(tabs.tabBar().frame(), Rect(0, 411, 320, 49));
  EXPECT_EQ(navigation->view()->frame(), Rect(0, 0, 320, 411));
  EXPECT_EQ(root->frameOnWillAppear, Rect(0, 44, 320, 367));

  struct Case {
    const char* name;
    bool hides;
    bool tabBarHidden;
    Rect frame;
  };
  const Case cases[] = {
      {"plain", false, false, Rect(0, 44, 320, 367)},
      {"hiding", true, true, Rect(0, 44, 320, 416)},
  };
  for (const Case& c : cases) {
    auto pushed = std::make_shared<FramedScreen>(c.name, &log);
    pushed->setHidesBottomBarWhenPushed(c.hides);
    navigation->pushViewController(pushed, true);
    EXPECT_EQ(tabs.tabBar().isHidden(), c.tabBarHidden) << c.name;
    EXPECT_EQ(pushed->frameOnWillAppear, c.frame) << c.name;
    EXPECT_EQ(pushed->view()->frame(), c.frame) << c.name;
    // A screen pushed above one that hides the bar keeps it hidden.
    auto above = std::make_shared<FramedScreen>("above", &log);
    navigation->pushViewController(above, true);
    EXPECT_EQ(tabs.tabBar().isHidden(), c.tabBarHidden) << c.name;
    EXPECT_EQ(above->view()->frame(), c.frame) << c.name;
    (void)navigation->popToRootViewControllerAnimated(true);
    EXPECT_FALSE(tabs.tabBar().isHidden()) << c.name;
    EXPECT_EQ(navigation->view()->frame(), Rect(0, 0, 320, 411)) << c.name;
    EXPECT_EQ(root->view()->frame(), Rect(0, 44, 320, 367)) << c.name;
  }

  // The root itself was not pushed: it keeps the tab bar whatever it says.
  root->setHidesBottomBarWhenPushed(true);
  tabs.setSelectedIndex(1);
  tabs.setSelectedIndex(0);
  EXPECT_FALSE(tabs.tabBar().isHidden());
  window.setRootViewController(nullptr);
}

// The phone's screens give the navigation bar's frame on the screen, and under a
// translucent bar frames that reach up under it; the navigation controller converts both
// into the room it gives its screens.
TEST(TabBarControllerTest, PhoneCoordinatesAreConvertedByTheNavigationController) {
  std::vector<std::string> log;
  auto navigation = std::make_shared<NavigationController>(std::make_shared<FramedScreen>("root", &log));
  TabBarController tabs;
  tabs.setViewControllers({navigation});
  Window window;
  window.setRootViewController(&tabs);
  window.makeKeyAndVisible();

  navigation->setNavigationBarFrameOnScreen(Rect(0, 20, 320, 44));
  EXPECT_EQ(navigation->navigationBar().frame(), Rect(0, 0, 320, 44));
  EXPECT_EQ(navigation->navigationBarFrameOnScreen(), Rect(0, 20, 320, 44));
  navigation->setNavigationBarFrameOnScreen(Rect(0, -44, 320, 44));  // out of sight
  EXPECT_EQ(navigation->navigationBar().frame(), Rect(0, -64, 320, 44));

  struct Case {
    Rect underBar;
    Rect belowBar;
  };
  const Case cases[] = {
      {Rect(0, 0, 320, 460), Rect(0, 0, 320, 416)},    // from the top edge of the bar down
      {Rect(0, 44, 320, 372), Rect(0, 0, 320, 372)},   // just below the bar
      {Rect(0, 416, 320, 44), Rect(0, 372, 320, 44)},  // a toolbar at the bottom
      {Rect(0, 10, 320, 20), Rect(0, 0, 320, 0)},      // all of it under the bar
  };
  for (const Case& c : cases)
    EXPECT_EQ(navigation->frameFromUnderBar(c.underBar), c.belowBar)
        << c.underBar.minY() << " " << c.underBar.height();
  navigation->setNavigationBarHidden(true);
  EXPECT_EQ(navigation->frameFromUnderBar(Rect(0, 44, 320, 372)), Rect(0, 44, 320, 372));
  EXPECT_EQ(navigation->topViewController()->view()->frame(), Rect(0, 0, 320, 411));
  window.setRootViewController(nullptr);
}

}  // namespace
}  // namespace platform
