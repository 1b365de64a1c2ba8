// platform::TabBarController: a row of tabs, each a screen (usually a navigation
// controller), one of them selected and shown above the tab bar.
//
// With more than five screens the bar shows the first four and a "More" item; the rest
// are listed by the More list, whose navigation controller is moreNavigationController()
// (apps tint its bar). A screen selected from the More list is shown directly.
// The user may reorder the customizable screens (moveViewController, which stands for
// the edit screen of the More list); the delegate hears when editing begins, when it is
// about to end and when it has ended.
//
// Layout: the tab bar lies along the bottom of the controller's view and the selected
// screen's view fills the room above it. While the selected screen is a navigation
// controller with a screen pushed on it that hides the bottom bar
// (hidesBottomBarWhenPushed, that screen or one under it above the root), the tab bar is
// hidden and the selected screen's view takes its room too; it comes back once such
// screens are popped. The selected screen's frame is set before it hears viewWillAppear.
//
// Selection: setSelectedIndex() switches in code; tapTabAtIndex() is a user's tap and
// asks the delegate's shouldSelectViewController first. While the tab bar controller is
// on screen, a switch makes the appearance calls in the order old viewWillDisappear, new
// viewWillAppear, old viewDidDisappear, new viewDidAppear.
//
// Ownership: the controller keeps its screens alive (shared) and owns the More list.
// The delegate is not owned: whoever sets it clears it before it goes.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar.h"
#include "platform/ui/view_controller.h"

namespace platform {

class TabBarController;

class TabBarControllerDelegate {
 public:
  virtual ~TabBarControllerDelegate() = default;
  virtual bool shouldSelectViewController(TabBarController& tbc, ViewController& vc) {
    (void)tbc;
    (void)vc;
    return true;
  }
  virtual void didSelectViewController(TabBarController& tbc, ViewController& vc) {
    (void)tbc;
    (void)vc;
  }
  virtual void willBeginCustomizingViewControllers(
      TabBarController& tbc, const std::vector<std::shared_ptr<ViewController>>& vcs) {
    (void)tbc;
    (void)vcs;
  }
  virtual void willEndCustomizingViewControllers(
      TabBarController& tbc, const std::vector<std::shared_ptr<ViewController>>& vcs,
      bool changed) {
    (void)tbc;
    (void)vcs;
    (void)changed;
  }
  virtual void didEndCustomizingViewControllers(
      TabBarController& tbc, const std::vector<std::shared_ptr<ViewController>>& vcs,
      bool changed) {
    (void)tbc;
    (void)vcs;
    (void)changed;
  }
};

class TabBarController : public ViewController {
 public:
  static constexpr int kMaxVisibleTabs = 5;

  TabBarController();
  ~TabBarController() override;
  std::string_view className() const override { return "TabBarController"; }

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return vcs_; }
  // Null entries are dropped. The selection stays on the same screen when it is still
  // there, else it goes to the first.
  void setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs, bool animated = false);
  // -1 when there are no screens.
  int selectedIndex() const { return selected_; }
  // Out-of-range indexes are ignored.
  void setSelectedIndex(int index);
  ViewController* selectedViewController() const;
  void setSelectedViewController(ViewController* vc);
  // A user's tap on the tab of screen `index`; false when refused or out of range.
  bool tapTabAtIndex(int index);

  NavigationController& moreNavigationController() { return *more_; }
  // True when the bar shows a "More" item.
  bool hasMoreList() const { return static_cast<int>(vcs_.size()) > kMaxVisibleTabs; }
  const std::vector<std::shared_ptr<ViewController>>& customizableViewControllers() const {
    return customizable_;
  }
  void setCustomizableViewControllers(std::vector<std::shared_ptr<ViewController>> vcs) {
    customizable_ = std::move(vcs);
  }
  // The user opens the edit screen, moves a screen and taps Done. Only customizable
  // screens move; returns whether the order changed. The delegate hears
  // willBeginCustomizingViewControllers (the order before), then
  // willEndCustomizingViewControllers and didEndCustomizingViewControllers, either way.
  bool moveViewController(int from, int to);

  TabBar& tabBar();
  // Whether the selected screen asks for the tab bar to be hidden (see Layout).
  bool selectedHidesBottomBar() const;
  // Places the tab bar and sizes the selected screen's view (see Layout). The selected
  // navigation controller calls it when its top screen changes. Nothing before the view
  // is loaded.
  void layoutSelectedViewController();
  TabBarControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(TabBarControllerDelegate* d) { delegate_ = d; }

 private:
  bool isCustomizable(const ViewController* vc) const;
  void switchTo(int index);
  // Sizes the selected screen's view (loading it) before it appears.
  void prepareSelected();
  void showSelected();
  void updateTabBar();

  std::vector<std::shared_ptr<ViewController>> vcs_;
  std::vector<std::shared_ptr<ViewController>> customizable_;
  std::shared_ptr<NavigationController> more_;
  TabBar* tabBar_ = nullptr;
  TabBarControllerDelegate* delegate_ = nullptr;
  int selected_ = -1;
  bool onScreen_ = false;
};

}  // namespace platform
