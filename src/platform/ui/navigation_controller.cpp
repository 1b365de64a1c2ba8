/*
 * Keeps a stack of shared child controllers, each with this controller set as its parent, and
 * shows only the top one's view in a container below the navigation bar. push, pop and
 * setViewControllers change the stack first and then call transition. transition sends the
 * appearance calls only while onScreen_ is set, and then calls prepareTopView and showTopView to
 * size the new top view and swap it in under the bar. When the container changes size, its
 * layoutSubviews calls layoutTopView, which applies contentFrame again. onScreen_ is set in
 * viewWillAppear and cleared in viewDidDisappear.
 */
#include "platform/ui/navigation_controller.h"

#include <algorithm>

#include "platform/ui/application.h"
#include "platform/ui/tab_bar_controller.h"

namespace platform {
namespace {

// The controller's view: it gives the top screen its content area whenever it is laid out
// (its size changed).
class NavigationContainerView : public View {
 public:
  NavigationContainerView(Rect frame, NavigationController& owner) : View(frame), owner_(owner) {}
  // Every relayout of the container gives the top screen its content area again.
  void layoutSubviews() override { owner_.layoutTopView(); }

 private:
  NavigationController& owner_;  // owns this view
};

}  // namespace

// A null root leaves the stack empty; topViewController then returns null, and the bar's title is
// set to "".
NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
  if (root) {
    root->setParentViewController(this);
    stack_.push_back(std::move(root));
  }
}

// Screens are shared, so they may outlive this controller; clearing their parent keeps them from
// pointing at it once it is gone.
NavigationController::~NavigationController() {
  for (auto& vc : stack_) vc->setParentViewController(nullptr);
}

void NavigationController::loadView() {
  // The container is 320 x 460 and a default bar is 44 high, so the content area comes to {0, 44,
  // 320, 416} while the bar shows.
  auto view = std::make_unique<NavigationContainerView>(Rect(0, 0, 320, 460), *this);
  // The container owns the bar; navigationBar_ only points at it.
  navigationBar_ = view->addSubview(std::make_unique<NavigationBar>());
  setView(std::move(view));
}

NavigationBar& NavigationController::navigationBar() {
  (void)view();
  return *navigationBar_;
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
  (void)animated;
  navigationBar().setHidden(hidden);
  // Re-sizes the top view for the new bar state: with the bar hidden, it gets the whole 460 points
  // of height.
  showTopView();
}

ViewController* NavigationController::topViewController() const {
  return stack_.empty() ? nullptr : stack_.back().get();
}

ViewController* NavigationController::visibleViewController() const {
  ViewController* top = topViewController();
  // A modal screen presented by the top screen counts as the visible one.
  if (top && top->modalViewController()) return top->modalViewController().get();
  return top;
}

Rect NavigationController::navigationBarFrameOnScreen() {
  const Rect frame = navigationBar().frame();
  const float top = Application::sharedApplication().applicationFrame().minY();
  // Example: with an application frame top of 20, a bar at y 0 in this view reports y 20 on the
  // screen.
  return Rect(frame.minX(), frame.minY() + top, frame.width(), frame.height());
}

void NavigationController::setNavigationBarFrameOnScreen(Rect frame) {
  const float top = Application::sharedApplication().applicationFrame().minY();
  // The inverse of navigationBarFrameOnScreen: with a top of 20, screen y 20 becomes y 0, and y
  // -44 becomes y -64.
  navigationBar().setFrame(Rect(frame.minX(), frame.minY() - top, frame.width(), frame.height()));
}

// Worked example with a 44-point bar: {0, 0, 320, 460} gives top max(-44, 0) = 0 and bottom 460 -
// 44 = 416, so {0, 0, 320, 416}. Bottom is kept at or below top, so the height never goes
// negative.
Rect NavigationController::frameFromUnderBar(Rect frame) {
  if (navigationBar().isHidden()) return frame;
  const float barHeight = navigationBar_->frame().height();
  const float top = std::max(frame.minY() - barHeight, 0.0f);
  const float bottom = std::max(frame.maxY() - barHeight, top);
  return Rect(frame.minX(), top, frame.width(), bottom - top);
}

Rect NavigationController::contentFrame() {
  const Rect bounds = view()->bounds();
  // view() in the line above has loaded the view, so navigationBar_ is set here; a bar taller than
  // the view gives height 0.
  const float barHeight = navigationBar_->isHidden() ? 0 : navigationBar_->frame().height();
  return Rect(0, barHeight, bounds.width(), std::max(bounds.height() - barHeight, 0.0f));
}

void NavigationController::layoutTopView() {
  // Returns early so that relayout never forces the view to load.
  if (!isViewLoaded()) return;
  if (ViewController* top = topViewController(); top && top->isViewLoaded())
    top->view()->setFrame(contentFrame());
}

void NavigationController::prepareTopView() {
  // Views are made when the controller is first shown, not on a push before that.
  if (!isViewLoaded()) return;
  ViewController* top = topViewController();
  // Loaded first: a screen may decide in viewDidLoad that it hides the bottom bar.
  if (top) (void)top->view();
  // The tab bar controller may hide or show its bar and resize this controller's view, so the
  // content frame is read only after that.
  if (auto* tabs = dynamic_cast<TabBarController*>(parentViewController()))
    tabs->layoutSelectedViewController();
  if (top) top->view()->setFrame(contentFrame());
}

void NavigationController::showTopView() {
  // Views are made when the controller is first shown, not on a push before that.
  if (!isViewLoaded()) return;
  View* container = view();
  // Only the top screen's view is inside the container, under the bar.
  for (auto& vc : stack_)
    if (vc.get() != topViewController() && vc->isViewLoaded() &&
        vc->view()->superview() == container)
      (void)vc->view()->removeFromSuperview();
  prepareTopView();
  ViewController* top = topViewController();
  if (top) {
    View* v = top->view();
    container->addSubview(*v);
    // A newly added top view would cover the bar, so the bar is brought to the front again.
    container->bringSubviewToFront(*navigationBar_);
    navigationBar_->setTitle(top->navigationItem().title());
  } else {
    navigationBar_->setTitle("");
  }
}

void NavigationController::transition(ViewController* from, ViewController* to, bool animated) {
  // The delegate hears both calls whether or not the controller is on screen; only the appearance
  // calls depend on onScreen_.
  if (to && delegate_) delegate_->willShowViewController(*this, *to, animated);
  if (onScreen_ && from) from->viewWillDisappear(animated);
  prepareTopView();  // the new screen knows its room when it hears that it will appear
  if (onScreen_ && to) to->viewWillAppear(animated);
  showTopView();
  if (onScreen_ && from) from->viewDidDisappear(animated);
  if (onScreen_ && to) to->viewDidAppear(animated);
  if (to && delegate_) delegate_->didShowViewController(*this, *to, animated);
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> vc, bool animated) {
  // from is taken before the push, so it is the old top; a null or duplicate controller changes
  // nothing.
  if (!vc || std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) return;
  ViewController* from = topViewController();
  vc->setParentViewController(this);
  ViewController* to = vc.get();
  stack_.push_back(std::move(vc));
  transition(from, to, animated);
}

std::shared_ptr<ViewController> NavigationController::popViewControllerAnimated(bool animated) {
  // The root is never popped. The local shared_ptr keeps the popped screen alive through the
  // transition, and its parent is cleared only after it, so it still has its navigation controller
  // during the disappear calls.
  if (stack_.size() < 2) return nullptr;
  auto popped = stack_.back();
  stack_.pop_back();
  transition(popped.get(), topViewController(), animated);
  popped->setParentViewController(nullptr);
  return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewControllerAnimated(
    bool animated) {
  std::vector<std::shared_ptr<ViewController>> popped;
  if (stack_.size() < 2) return popped;
  auto top = stack_.back();
  // Takes every screen from the top down, leaving out the root: [r, a, b] gives [b, a].
  popped.assign(stack_.rbegin(), stack_.rend() - 1);
  stack_.resize(1);
  // Only the old top hears the disappear calls; screens in between get none.
  transition(top.get(), topViewController(), animated);
  for (auto& vc : popped) vc->setParentViewController(nullptr);
  return popped;
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs,
                                              bool animated) {
  ViewController* from = topViewController();
  auto old = std::move(stack_);  // Kept alive through the transition.
  // A moved-from vector is valid but unspecified, so it is cleared before it is filled again.
  stack_.clear();
  for (auto& vc : vcs)
    if (vc) {
      vc->setParentViewController(this);
      stack_.push_back(std::move(vc));
    }
  // Screens left out of the new stack lose their parent; those kept already had it set again in
  // the loop above.
  for (auto& vc : old)
    if (std::find(stack_.begin(), stack_.end(), vc) == stack_.end())
      vc->setParentViewController(nullptr);
  ViewController* to = topViewController();
  // With the same top there are no appearance calls, but showTopView still refreshes the container
  // and the title.
  if (from != to)
    transition(from, to, animated);
  else if (isViewLoaded())
    showTopView();
}

void NavigationController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  // Set before showTopView, so transitions from here on send the appearance calls.
  onScreen_ = true;
  showTopView();
  if (auto* top = topViewController()) top->viewWillAppear(animated);
}

void NavigationController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  if (auto* top = topViewController()) top->viewDidAppear(animated);
}

void NavigationController::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  if (auto* top = topViewController()) top->viewWillDisappear(animated);
}

void NavigationController::viewDidDisappear(bool animated) {
  ViewController::viewDidDisappear(animated);
  // Cleared only here, so a push between viewWillDisappear and viewDidDisappear still sends the
  // appearance calls.
  onScreen_ = false;
  if (auto* top = topViewController()) top->viewDidDisappear(animated);
}

bool NavigationController::shouldAutorotateToInterfaceOrientation(int orientation) {
  ViewController* top = topViewController();
  // The top screen decides; with an empty stack, the base class answers.
  return top ? top->shouldAutorotateToInterfaceOrientation(orientation)
             : ViewController::shouldAutorotateToInterfaceOrientation(orientation);
}

}  // namespace platform
