/*
 * Manages one screen's controller: it makes the view on first use, relays the appearance and
 * rotation callbacks, and links presenter and presented controllers for modal screens. Presenting
 * stores the new controller as modal_ and sets its presenter_ back pointer. Each presented
 * controller is also appended to one process-wide list, and dismissing or destroying it removes it
 * from that list. Dismissing keeps the modal alive until its last callbacks are done. A
 * controller's navigation or tab bar controller is found by walking up the parent_ chain.
 */
#include "platform/ui/view_controller.h"

#include "platform/base/run_loop.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"

namespace platform {
namespace {

// A function-local static, built on first use and shared by every controller, so entries stay in
// the order they were presented.
std::vector<ViewController*>& presentedList() {
  static std::vector<ViewController*> list;
  return list;
}

}  // namespace

ViewController::~ViewController() {
  // A modal screen must not point back at a presenter that is gone; without one it is no
  // longer up.
  if (modal_) {
    modal_->presenter_ = nullptr;
    std::erase(presentedList(), modal_.get());
  }
  // Clears the presenter's handle if it still names this controller, so the presenter does not
  // keep pointing at a destroyed object.
  if (presenter_ && presenter_->modal_.get() == this) presenter_->modal_ = nullptr;
  std::erase(presentedList(), this);
}

const std::vector<ViewController*>& ViewController::presentedControllers() {
  return presentedList();
}

View* ViewController::view() {
  if (!view_) {
    loadView();
    // Fallback for a loadView override that set no view, so viewDidLoad and the caller always get
    // a view.
    if (!view_) view_ = std::make_unique<View>(Rect(0, 0, 320, 460));
    viewDidLoad();
  }
  return view_.get();
}

void ViewController::setView(std::unique_ptr<View> view) {
  // Counts as unloading only when a loaded view is replaced by null; swapping one view for
  // another, or setting null while nothing is loaded, does not call viewDidUnload.
  bool unloading = view_ && !view;
  view_ = std::move(view);
  if (unloading) viewDidUnload();
}

void ViewController::loadView() {
  view_ = std::make_unique<View>(Rect(0, 0, 320, 460));
}

void ViewController::viewWillAppear(bool animated) {
  (void)animated;
  (void)view();
}

void ViewController::viewDidAppear(bool animated) {
  (void)animated;
  visible_ = true;
}

void ViewController::viewWillDisappear(bool animated) {
  (void)animated;
  visible_ = false;
}

void ViewController::viewDidDisappear(bool animated) {
  (void)animated;
}

void ViewController::setTitle(std::string title) {
  // Copies the title before the move below, which would leave it empty.
  navigationItem_.setTitle(title);
  title_ = std::move(title);
}

NavigationController* ViewController::navigationController() {
  // Starts at this controller, so a NavigationController returns itself; a screen pushed on one
  // returns it through parent_.
  for (ViewController* c = this; c; c = c->parent_)
    if (auto* nav = dynamic_cast<NavigationController*>(c)) return nav;
  return nullptr;
}

TabBarController* ViewController::tabBarController() {
  for (ViewController* c = this; c; c = c->parent_)
    if (auto* tab = dynamic_cast<TabBarController*>(c)) return tab;
  return nullptr;
}

bool ViewController::presentModalViewController(std::shared_ptr<ViewController> controller,
                                                bool animated) {
  // Refuses null, a second modal while one is up, and self-presentation; in each case nothing
  // changes.
  if (!controller || modal_ || controller.get() == this) return false;
  modal_ = std::move(controller);
  modal_->presenter_ = this;
  presentedList().push_back(modal_.get());
  // Loads the modal's view before any callback and makes it 320 x 480, which is taller than the
  // 460 of a default view.
  modal_->view()->setFrame(Rect(0, 0, 320, 480));
  // The will/will/did/did order interleaves the two screens, so both will-callbacks run before
  // either did-callback.
  viewWillDisappear(animated);
  modal_->viewWillAppear(animated);
  viewDidDisappear(animated);
  modal_->viewDidAppear(animated);
  return true;
}

void ViewController::dismissModalViewControllerAnimated(bool animated) {
  if (!modal_) {
    // A presented screen with nothing above it closes itself through its presenter; a controller
    // with neither does nothing.
    if (presenter_) presenter_->dismissModalViewControllerAnimated(animated);
    return;
  }
  // Keep the modal alive through its last calls.
  auto modal = std::move(modal_);
  modal_ = nullptr;
  std::erase(presentedList(), modal.get());
  modal->viewWillDisappear(animated);
  viewWillAppear(animated);
  modal->viewDidDisappear(animated);
  viewDidAppear(animated);
  // Cleared last, so the modal still sees its presenter during its disappear callbacks.
  modal->presenter_ = nullptr;
}

void ViewController::dismissSelfFromPresenter(bool animated) {
  ViewController* presented = this;
  while (!presented->presenter_ && presented->parent_) presented = presented->parent_;
  ViewController* presenter = presented->presenter_;
  if (!presenter) return;
  // Gives the run loop a reference to the presenter's modal, so the closing screen outlives the
  // dismiss call below and is released on a later turn.
  RunLoop::main().releaseLater(presenter->modal_);
  presenter->dismissModalViewControllerAnimated(animated);
}

bool ViewController::rotateToInterfaceOrientation(int orientation) {
  // Only 1 through 4 are accepted; 0 or 5 returns false before any callback runs.
  if (orientation < 1 || orientation > 4 || !shouldAutorotateToInterfaceOrientation(orientation))
    return false;
  willRotateToInterfaceOrientation(orientation, 0.3);
  const int from = orientation_;
  orientation_ = orientation;
  // An unloaded view stays unloaded; the origin is kept, so a view at (0, 20) going to landscape
  // becomes {0, 20, 480, 300}.
  if (view_) {
    view_->setFrame({view_->frame().origin,
                     isLandscapeOrientation(orientation) ? Size{480, 300} : Size{320, 460}});
  }
  willAnimateRotationToInterfaceOrientation(orientation, 0.3);
  didRotateFromInterfaceOrientation(from);
  return true;
}

}  // namespace platform
