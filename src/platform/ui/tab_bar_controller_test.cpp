#include "platform/ui/tab_bar_controller.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace platform
