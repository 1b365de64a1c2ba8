// platform::ViewController: manages one screen: its view (made on first use), its
// appearance life cycle, its title and bar items, the modal screen it presents and its
// interface orientation.
//
// Life cycle: the first call of view() runs loadView() (by default a plain 320 x 460
// view) and then viewDidLoad(). The appearance calls (viewWillAppear, viewDidAppear,
// viewWillDisappear, viewDidDisappear) are made by whoever shows the screen: the window
// for its root controller, a navigation controller on push and pop, a tab bar
// controller on a tab switch, the presenter for a modal screen. Overrides call the base.
//
// Orientation: 1 portrait, 2 upside down, 3 and 4 landscape (480 points wide). A
// rotation (rotateToInterfaceOrientation, driven by the device or tests) happens only
// when shouldAutorotateToInterfaceOrientation allows it; the default allows portrait.
//
// Ownership: the controller owns its view. Controllers are shared (std::shared_ptr):
// containers and presenters keep the controllers they show alive; the parent pointer
// back is plain and cleared when a child leaves its container.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/navigation_item.h"
#include "platform/ui/tab_bar_item.h"
#include "platform/ui/view.h"

namespace platform {

class NavigationController;
class TabBarController;

enum InterfaceOrientation : int {
  kInterfaceOrientationPortrait = 1,
  kInterfaceOrientationPortraitUpsideDown = 2,
  kInterfaceOrientationLandscapeLeft = 3,
  kInterfaceOrientationLandscapeRight = 4,
};

// Whether the orientation is one of the two landscape ones.
constexpr bool isLandscapeOrientation(int orientation) {
  return orientation == kInterfaceOrientationLandscapeLeft ||
         orientation == kInterfaceOrientationLandscapeRight;
}

// How a presented screen covers its presenter, as the platform numbers them. Only a pad
// shows the sheets smaller than the screen; here every modal screen fills it.
enum class ModalPresentationStyle { FullScreen = 0, PageSheet = 1, FormSheet = 2, CurrentContext = 3 };
// How a presented screen comes on and goes off, as the platform numbers them.
enum class ModalTransitionStyle { CoverVertical = 0, FlipHorizontal = 1, CrossDissolve = 2, PartialCurl = 3 };

class ViewController {
 public:
  ViewController() = default;
  virtual ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // The class name shown in dumps and logs.
  virtual std::string_view className() const { return "ViewController"; }

  // Loads the view on first use (loadView, then viewDidLoad).
  View* view();
  bool isViewLoaded() const { return view_ != nullptr; }
  // Replaces the view (null unloads it; the next view() loads it again).
  void setView(std::unique_ptr<View> view);

  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewDidUnload() {}
  virtual void viewWillAppear(bool animated);
  virtual void viewDidAppear(bool animated);
  virtual void viewWillDisappear(bool animated);
  virtual void viewDidDisappear(bool animated);
  virtual void didReceiveMemoryWarning() {}
  // True between viewDidAppear and viewWillDisappear.
  bool isVisible() const { return visible_; }

  const std::string& title() const { return title_; }
  // Also the navigation item's title.
  void setTitle(std::string title);
  NavigationItem& navigationItem() { return navigationItem_; }
  TabBarItem& tabBarItem() { return tabBarItem_; }
  bool hidesBottomBarWhenPushed() const { return hidesBottomBarWhenPushed_; }
  void setHidesBottomBarWhenPushed(bool v) { hidesBottomBarWhenPushed_ = v; }

  // The container this controller is shown in, if any.
  ViewController* parentViewController() const { return parent_; }
  // The nearest navigation (tab bar) controller among this controller and its parents.
  NavigationController* navigationController();
  TabBarController* tabBarController();

  // Presents `controller` modally over this screen: it appears, this one stays under it.
  // Ignored (false) while another modal screen is up or for null.
  bool presentModalViewController(std::shared_ptr<ViewController> controller, bool animated);
  // Dismisses the modal screen this controller presents, or, when it presents none, the
  // one it is presented by.
  void dismissModalViewControllerAnimated(bool animated);
  // Closes the modal screen that holds this controller: the controller itself when it was
  // presented, else the container it sits in that was (its navigation controller). The
  // closed screens are let go on a later turn of the main run loop, so a screen may close
  // itself from inside its own buttons and callbacks. Does nothing when not presented.
  void dismissSelfFromPresenter(bool animated);
  const std::shared_ptr<ViewController>& modalViewController() const { return modal_; }
  // Recorded for the screen's presenter to read; presenting applies no animation.
  ModalPresentationStyle modalPresentationStyle() const { return modalPresentationStyle_; }
  void setModalPresentationStyle(ModalPresentationStyle s) { modalPresentationStyle_ = s; }
  ModalTransitionStyle modalTransitionStyle() const { return modalTransitionStyle_; }
  void setModalTransitionStyle(ModalTransitionStyle s) { modalTransitionStyle_ = s; }
  ViewController* presentingViewController() const { return presenter_; }
  // Every modal screen up, in the order they were presented (a window picks its own).
  static const std::vector<ViewController*>& presentedControllers();

  int interfaceOrientation() const { return orientation_; }
  virtual bool shouldAutorotateToInterfaceOrientation(int orientation) {
    return orientation == kInterfaceOrientationPortrait;
  }
  // Before the rotation (the old orientation and frame still hold).
  virtual void willRotateToInterfaceOrientation(int orientation, double duration) {
    (void)orientation;
    (void)duration;
  }
  virtual void willAnimateRotationToInterfaceOrientation(int orientation, double duration) {
    (void)orientation;
    (void)duration;
  }
  // Told once a rotation is over, with the orientation it came from.
  virtual void didRotateFromInterfaceOrientation(int fromOrientation) { (void)fromOrientation; }
  // Rotates when allowed: calls willRotate..., sets the orientation, makes the view
  // 480 x 300 (landscape) or 320 x 460 (portrait), calls willAnimateRotation... and then
  // didRotateFrom... Returns whether it rotated.
  bool rotateToInterfaceOrientation(int orientation);

  // Containers set and clear the parent.
  void setParentViewController(ViewController* parent) { parent_ = parent; }

 private:
  std::unique_ptr<View> view_;
  std::string title_;
  NavigationItem navigationItem_;
  TabBarItem tabBarItem_;
  bool hidesBottomBarWhenPushed_ = false;
  bool visible_ = false;
  ViewController* parent_ = nullptr;
  std::shared_ptr<ViewController> modal_;
  ViewController* presenter_ = nullptr;
  ModalPresentationStyle modalPresentationStyle_ = ModalPresentationStyle::FullScreen;
  ModalTransitionStyle modalTransitionStyle_ = ModalTransitionStyle::CoverVertical;
  int orientation_ = kInterfaceOrientationPortrait;
};

}  // namespace platform
