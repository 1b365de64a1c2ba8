// platform::NavigationController: a stack of screens with a navigation bar on top.
//
// push and pop change the top screen. While the navigation controller itself is on
// screen (between its viewWillAppear and viewWillDisappear), the screens going and coming
// hear the appearance calls in this order: old viewWillDisappear, new viewWillAppear,
// old viewDidDisappear, new viewDidAppear; then the delegate's didShowViewController.
// Animated or not, the change is complete when push or pop returns.
//
// Ownership: the stack keeps its screens alive (shared); a popped screen is handed back
// to the caller. The navigation bar is owned by the controller's view. The delegate is
// not owned: whoever sets it clears it before it goes.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/navigation_bar.h"
#include "platform/ui/view_controller.h"

namespace platform {

class NavigationController;

class NavigationControllerDelegate {
 public:
  virtual ~NavigationControllerDelegate() = default;
  virtual void willShowViewController(NavigationController& nav, ViewController& vc,
                                      bool animated) {
    (void)nav;
    (void)vc;
    (void)animated;
  }
  virtual void didShowViewController(NavigationController& nav, ViewController& vc, bool animated) {
    (void)nav;
    (void)vc;
    (void)animated;
  }
};

class NavigationController : public ViewController {
 public:
  explicit NavigationController(std::shared_ptr<ViewController> root);
  ~NavigationController() override;
  std::string_view className() const override { return "NavigationController"; }

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(int orientation) override;

  // A null controller, or one already in the stack, is ignored.
  void pushViewController(std::shared_ptr<ViewController> vc, bool animated);
  // The popped screen; null when only the root is left.
  std::shared_ptr<ViewController> popViewControllerAnimated(bool animated);
  // Pops down to the root; returns the popped screens, top first.
  std::vector<std::shared_ptr<ViewController>> popToRootViewControllerAnimated(bool animated);
  void setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs, bool animated = false);

  ViewController* topViewController() const;
  ViewController* visibleViewController() const;
  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }

  NavigationBar& navigationBar();
  bool isNavigationBarHidden() const { return navigationBar_ && navigationBar_->isHidden(); }
  void setNavigationBarHidden(bool hidden, bool animated = false);
  NavigationControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(NavigationControllerDelegate* d) { delegate_ = d; }

 private:
  // Replaces the shown top screen, with the appearance calls when on screen.
  void transition(ViewController* from, ViewController* to, bool animated);
  void showTopView();

  std::vector<std::shared_ptr<ViewController>> stack_;
  NavigationBar* navigationBar_ = nullptr;
  NavigationControllerDelegate* delegate_ = nullptr;
  bool onScreen_ = false;
};

}  // namespace platform
