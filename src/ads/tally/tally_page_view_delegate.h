// TallyPageViewDelegate: counts a page view each time a navigation controller shows a
// screen or a tab bar controller selects one, by standing in as the controller's delegate
// and passing every callback on to the delegate it replaced.
//
// Page views go to the current session (TallyAPI::countPageView), so views seen after a
// long pause count in the session that is being recorded.
//
// Ownership: TallyAPI::countPageViews keeps every proxy for the life of the process, as
// the controller does not own its delegate. The replaced delegate is not owned; whoever
// owned it keeps it alive while the controller may call.
//
// Thread safety: main thread only, like the controllers.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"

namespace ads::tally {

class TallyPageViewDelegate : public platform::NavigationControllerDelegate,
                              public platform::TabBarControllerDelegate {
 public:
  // Installs a proxy on a navigation or tab bar controller; null for any other controller.
  static TallyPageViewDelegate* createDelegateOnTarget(platform::ViewController& controller);

  explicit TallyPageViewDelegate(platform::NavigationControllerDelegate* delegate)
      : navigationDelegate_(delegate) {}
  explicit TallyPageViewDelegate(platform::TabBarControllerDelegate* delegate)
      : tabBarDelegate_(delegate) {}

  platform::NavigationControllerDelegate* navigationDelegate() const { return navigationDelegate_; }
  platform::TabBarControllerDelegate* tabBarDelegate() const { return tabBarDelegate_; }

  void willShowViewController(platform::NavigationController& nav, platform::ViewController& vc,
                              bool animated) override;
  void didShowViewController(platform::NavigationController& nav, platform::ViewController& vc,
                             bool animated) override;
  bool shouldSelectViewController(platform::TabBarController& tbc,
                                  platform::ViewController& vc) override;
  void didSelectViewController(platform::TabBarController& tbc,
                               platform::ViewController& vc) override;
  void willBeginCustomizingViewControllers(
      platform::TabBarController& tbc,
      const std::vector<std::shared_ptr<platform::ViewController>>& vcs) override;
  void willEndCustomizingViewControllers(
      platform::TabBarController& tbc,
      const std::vector<std::shared_ptr<platform::ViewController>>& vcs, bool changed) override;
  void didEndCustomizingViewControllers(
      platform::TabBarController& tbc,
      const std::vector<std::shared_ptr<platform::ViewController>>& vcs, bool changed) override;

 private:
  platform::NavigationControllerDelegate* navigationDelegate_ = nullptr;
  platform::TabBarControllerDelegate* tabBarDelegate_ = nullptr;
};

}  // namespace ads::tally
