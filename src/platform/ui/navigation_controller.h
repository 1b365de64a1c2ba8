// platform::NavigationController: a stack of screens with a navigation bar on top.
//
// Layout: the controller's view holds the bar at its top and the top screen's view in
// the room below it, its content area (all of the view while the bar is hidden); a
// screen lays itself out inside the frame it is given and never adds the bar's offset
// again. The top screen's frame is set before it hears viewWillAppear. When the
// controller sits in a tab bar controller, a push or pop first lets it hide or show its
// tab bar (hidesBottomBarWhenPushed), which sizes this controller's view.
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

  // Phone coordinates, converted here once so that no screen needs to know where its
  // container lies.
  //
  // The bar's frame on the screen. The phone's screens place the bar in the screen's
  // coordinates: resting at y 20 under the status bar (at y 0 once a full-screen ad has
  // hidden it), out of sight at y minus its height. There the navigation controller's view
  // began at the top of the screen; here the window gives its root screen the application
  // frame, below the status bar, so the frame moves up by the application frame's top.
  Rect navigationBarFrameOnScreen();
  void setNavigationBarFrameOnScreen(Rect frame);
  // A frame that a screen under a translucent bar gives. On the phone such a screen's
  // view reached up under the bar (its y 0 was the bar's top edge); here the container
  // gives every screen the room below its bar, so the frame moves up by the bar's height
  // and loses the part that the bar would cover. Unchanged while the bar is hidden.
  Rect frameFromUnderBar(Rect frame);
  // The room below the bar that the top screen's view gets, in this controller's view.
  Rect contentFrame();
  // Gives the top screen its content area again (after this controller's view changed
  // size). Nothing before the view is loaded.
  void layoutTopView();
  NavigationControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(NavigationControllerDelegate* d) { delegate_ = d; }

 private:
  // Replaces the shown top screen, with the appearance calls when on screen.
  void transition(ViewController* from, ViewController* to, bool animated);
  // Lets a tab bar controller that holds this one hide or show its bar for the new top
  // screen, then sizes the top screen's view (loading it).
  void prepareTopView();
  void showTopView();

  std::vector<std::shared_ptr<ViewController>> stack_;
  NavigationBar* navigationBar_ = nullptr;
  NavigationControllerDelegate* delegate_ = nullptr;
  bool onScreen_ = false;
};

}  // namespace platform
