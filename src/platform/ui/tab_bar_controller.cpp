/*
 * Runs a tab bar controller that holds its screens by shared pointer and shows the selected
 * screen's view under a tab bar. Its container view calls layoutSelectedViewController on every
 * layout; that pins the bar to the bottom and gives the screen the rest, or everything when a
 * pushed screen hides the bar. Selection changes go through switchTo or its inline copy, which
 * bracket the bar update and view swap with appearance calls. Those calls reach children only
 * while onScreen_, set between the controller's own viewWillAppear and viewDidDisappear. A
 * navigation controller made at construction stands for More when hasMoreList().
 */
#include "platform/ui/tab_bar_controller.h"

#include <algorithm>

namespace platform {
namespace {

// The controller's view: it lays the tab bar and the selected screen out again whenever it
// is laid out (its size changed).
class TabBarContainerView : public View {
 public:
  TabBarContainerView(Rect frame, TabBarController& owner) : View(frame), owner_(owner) {}
  // Each layout of the container lays out the bar and the selected screen again.
  void layoutSubviews() override { owner_.layoutSelectedViewController(); }

 private:
  TabBarController& owner_;  // owns this view
};

}  // namespace

TabBarController::TabBarController() {
  // More is a navigation controller rooted at a screen titled More; it is parented at once but
  // only enters the bar when hasMoreList().
  auto list = std::make_shared<ViewController>();
  list->setTitle("More");
  more_ = std::make_shared<NavigationController>(std::move(list));
  more_->tabBarItem().setTitle("More");
  more_->setParentViewController(this);
}

TabBarController::~TabBarController() {
  // Children are unparented so none keeps pointing at this controller once it is destroyed.
  for (auto& vc : vcs_) vc->setParentViewController(nullptr);
  more_->setParentViewController(nullptr);
}

void TabBarController::loadView() {
  auto view = std::make_unique<TabBarContainerView>(Rect(0, 0, 320, 460), *this);
  // The bar is added before setView, so the updateTabBar call below finds tabBar_ set.
  tabBar_ = view->addSubview(std::make_unique<TabBar>());
  setView(std::move(view));
  updateTabBar();
}

TabBar& TabBarController::tabBar() {
  (void)view();
  return *tabBar_;
}

ViewController* TabBarController::selectedViewController() const {
  // selected_ is -1 for no selection; otherwise it indexes vcs_.
  return selected_ < 0 ? nullptr : vcs_[static_cast<std::size_t>(selected_)].get();
}

void TabBarController::updateTabBar() {
  // Before the view loads there is no bar; loadView calls this again.
  if (!tabBar_) return;
  std::vector<const TabBarItem*> items;
  // With a More list, only kMaxVisibleTabs-1 screens get their own item, and More's item takes the
  // last slot.
  int shown = hasMoreList() ? kMaxVisibleTabs - 1 : static_cast<int>(vcs_.size());
  for (int i = 0; i < shown; ++i) items.push_back(&vcs_[static_cast<std::size_t>(i)]->tabBarItem());
  if (hasMoreList()) items.push_back(&more_->tabBarItem());
  tabBar_->setItems(std::move(items));
  const TabBarItem* sel = nullptr;
  // A selected screen beyond the shown items is marked on the More item.
  if (selected_ >= 0)
    sel = selected_ < shown ? &vcs_[static_cast<std::size_t>(selected_)]->tabBarItem()
                            : &more_->tabBarItem();
  tabBar_->setSelectedItem(sel);
}

bool TabBarController::selectedHidesBottomBar() const {
  const auto* navigation = dynamic_cast<const NavigationController*>(selectedViewController());
  if (!navigation) return false;
  const auto& stack = navigation->viewControllers();
  // The root was not pushed: only the screens above it count.
  return std::any_of(stack.begin() + (stack.empty() ? 0 : 1), stack.end(),
                     [](const auto& vc) { return vc->hidesBottomBarWhenPushed(); });
}

void TabBarController::layoutSelectedViewController() {
  if (!isViewLoaded()) return;
  const Rect bounds = view()->bounds();
  const float barHeight = tabBar_->frame().height();
  const bool hideBar = selectedHidesBottomBar();
  tabBar_->setHidden(hideBar);
  // With bounds 320x460 and a 49-point bar, the bar sits at y 411 and the screen is 411 tall, or
  // 460 while the bar is hidden.
  tabBar_->setFrame(Rect(0, bounds.height() - barHeight, bounds.width(), barHeight));
  if (ViewController* vc = selectedViewController())
    vc->view()->setFrame(
        Rect(0, 0, bounds.width(), hideBar ? bounds.height() : bounds.height() - barHeight));
}

void TabBarController::prepareSelected() {
  updateTabBar();
  layoutSelectedViewController();
}

void TabBarController::showSelected() {
  prepareSelected();
  if (!isViewLoaded()) return;
  View* container = view();
  // Other screens' views are removed only if they are still in this container.
  for (auto& vc : vcs_)
    if (vc.get() != selectedViewController() && vc->isViewLoaded() &&
        vc->view()->superview() == container)
      (void)vc->view()->removeFromSuperview();
  if (ViewController* vc = selectedViewController()) {
    container->addSubview(*vc->view());
    // Adding the selected view may put it above the bar, so the bar is brought back to the front.
    container->bringSubviewToFront(*tabBar_);
  }
}

void TabBarController::switchTo(int index) {
  ViewController* from = selectedViewController();
  ViewController* to = vcs_[static_cast<std::size_t>(index)].get();
  selected_ = index;
  // Choosing the current screen again sends no appearance calls; it only refreshes the bar and
  // views.
  if (from == to) {
    showSelected();
    return;
  }
  // The order is old will-disappear, new will-appear, view swap, old did-disappear, new
  // did-appear.
  if (onScreen_ && from) from->viewWillDisappear(false);
  prepareSelected();  // the new screen knows its room when it hears that it will appear
  if (onScreen_) to->viewWillAppear(false);
  showSelected();
  if (onScreen_ && from) from->viewDidDisappear(false);
  if (onScreen_) to->viewDidAppear(false);
}

void TabBarController::setSelectedIndex(int index) {
  if (index < 0 || index >= static_cast<int>(vcs_.size())) return;
  switchTo(index);
}

void TabBarController::setSelectedViewController(ViewController* vc) {
  // A screen that is not in vcs_ changes nothing.
  for (std::size_t i = 0; i < vcs_.size(); ++i)
    if (vcs_[i].get() == vc) switchTo(static_cast<int>(i));
}

bool TabBarController::tapTabAtIndex(int index) {
  if (index < 0 || index >= static_cast<int>(vcs_.size())) return false;
  // Keep the screen alive through the delegate calls.
  auto vc = vcs_[static_cast<std::size_t>(index)];
  // The delegate may refuse; then nothing changes and false is returned.
  if (delegate_ && !delegate_->shouldSelectViewController(*this, *vc)) return false;
  switchTo(index);
  // This is told after the switch, so the delegate already sees the new selection.
  if (delegate_) delegate_->didSelectViewController(*this, *vc);
  return true;
}

void TabBarController::setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs,
                                          bool animated) {
  (void)animated;
  ViewController* from = selectedViewController();
  // Removed screens stay alive until this returns, through their disappearance calls.
  auto old = std::move(vcs_);  // Kept alive through the switch.
  vcs_.clear();
  for (auto& vc : vcs)
    if (vc) {
      vc->setParentViewController(this);
      vcs_.push_back(std::move(vc));
    }
  for (auto& vc : old)
    if (std::find(vcs_.begin(), vcs_.end(), vc) == vcs_.end()) vc->setParentViewController(nullptr);
  // Every screen in the new list starts out customizable.
  customizable_ = vcs_;
  int index = -1;
  for (std::size_t i = 0; i < vcs_.size(); ++i)
    if (vcs_[i].get() == from) index = static_cast<int>(i);
  // If the old selection left the list, the first screen is selected.
  if (index < 0 && !vcs_.empty()) index = 0;
  // With an empty list, the old screen disappears and nothing stays selected.
  if (index < 0) {
    if (onScreen_ && from) {
      from->viewWillDisappear(false);
      from->viewDidDisappear(false);
    }
    selected_ = -1;
    showSelected();
    return;
  }
  // switchTo reads its from-screen through selected_, which now indexes the new list, so the old
  // screen is passed over by hand.
  if (from && vcs_[static_cast<std::size_t>(index)].get() != from) {
    // The old selection is gone from the bar; it leaves the screen in the switch.
    if (onScreen_) from->viewWillDisappear(false);
    selected_ = index;
    prepareSelected();
    if (onScreen_) vcs_[static_cast<std::size_t>(index)]->viewWillAppear(false);
    showSelected();
    if (onScreen_) from->viewDidDisappear(false);
    if (onScreen_) vcs_[static_cast<std::size_t>(index)]->viewDidAppear(false);
    return;
  }
  // Here the old selection kept its place in the list (maybe at a new index), or nothing was
  // selected; switchTo handles both.
  switchTo(index);
}

bool TabBarController::isCustomizable(const ViewController* vc) const {
  return std::any_of(customizable_.begin(), customizable_.end(),
                     [vc](const auto& c) { return c.get() == vc; });
}

bool TabBarController::moveViewController(int from, int to) {
  // The delegate hears the begin and both end calls even for a rejected move, with changed false.
  if (delegate_) delegate_->willBeginCustomizingViewControllers(*this, vcs_);
  int n = static_cast<int>(vcs_.size());
  bool changed = false;
  if (from >= 0 && from < n && to >= 0 && to < n && from != to &&
      isCustomizable(vcs_[static_cast<std::size_t>(from)].get()) &&
      isCustomizable(vcs_[static_cast<std::size_t>(to)].get())) {
    ViewController* selected = selectedViewController();
    auto vc = vcs_[static_cast<std::size_t>(from)];
    vcs_.erase(vcs_.begin() + from);
    vcs_.insert(vcs_.begin() + to, std::move(vc));
    // The selection follows its screen to the new index.
    for (std::size_t i = 0; i < vcs_.size(); ++i)
      if (vcs_[i].get() == selected) selected_ = static_cast<int>(i);
    changed = true;
    updateTabBar();
  }
  if (delegate_) delegate_->willEndCustomizingViewControllers(*this, vcs_, changed);
  if (delegate_) delegate_->didEndCustomizingViewControllers(*this, vcs_, changed);
  return changed;
}

void TabBarController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  // Set before the child calls, so switches from here on send appearance calls.
  onScreen_ = true;
  showSelected();
  // The selected screen hears this after showSelected has placed and sized its view.
  if (auto* vc = selectedViewController()) vc->viewWillAppear(animated);
}

void TabBarController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  if (auto* vc = selectedViewController()) vc->viewDidAppear(animated);
}

void TabBarController::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  if (auto* vc = selectedViewController()) vc->viewWillDisappear(animated);
}

void TabBarController::viewDidDisappear(bool animated) {
  ViewController::viewDidDisappear(animated);
  // Cleared before the child's call; later switches send no appearance calls.
  onScreen_ = false;
  if (auto* vc = selectedViewController()) vc->viewDidDisappear(animated);
}

}  // namespace platform
