/*
 * Replaces a navigation or tab bar controller's delegate with a proxy that counts a page view and
 * forwards every callback to the delegate it replaced. createDelegateOnTarget picks the controller
 * kind by dynamic_cast and wraps the existing delegate. It installs the proxy and parks it in a
 * process-wide list, since the controller keeps only a raw pointer. Each callback forwards first,
 * when a wrapped delegate exists. Only didShowViewController and didSelectViewController then call
 * TallyAPI::countPageView; shouldSelectViewController defaults to allowing the selection.
 */
#include "ads/tally/tally_page_view_delegate.h"

#include <mutex>

#include "ads/tally/tally_api.h"
#include "ads/tally/tally_util.h"

namespace ads::tally {

namespace {

// Every proxy made, kept for the process: a controller never owns its delegate.
std::vector<std::unique_ptr<TallyPageViewDelegate>>& proxies() {
  // Function-local static, built on first use and never emptied, so every pointer handed out stays
  // valid until the process ends.
  static std::vector<std::unique_ptr<TallyPageViewDelegate>> p;
  return p;
}

}  // namespace

// The navigation check runs first, so a controller that is both kinds gets a navigation proxy. The
// old delegate, possibly null, is captured before the proxy takes its place. Calling this twice on
// one controller puts a second proxy in front of the first, and each shown screen is then counted
// by both.
TallyPageViewDelegate* TallyPageViewDelegate::createDelegateOnTarget(
    platform::ViewController& controller) {
  std::unique_ptr<TallyPageViewDelegate> proxy;
  if (auto* nav = dynamic_cast<platform::NavigationController*>(&controller)) {
    proxy = std::make_unique<TallyPageViewDelegate>(nav->delegate());
    nav->setDelegate(proxy.get());
  } else if (auto* tabs = dynamic_cast<platform::TabBarController*>(&controller)) {
    proxy = std::make_unique<TallyPageViewDelegate>(tabs->delegate());
    tabs->setDelegate(proxy.get());
  } else {
    return nullptr;
  }
  // The object lives behind a unique_ptr, so growing the vector moves only the pointer and the
  // returned address stays valid.
  return proxies().emplace_back(std::move(proxy)).get();
}

void TallyPageViewDelegate::willShowViewController(platform::NavigationController& nav,
                                                   platform::ViewController& vc, bool animated) {
  if (navigationDelegate_) navigationDelegate_->willShowViewController(nav, vc, animated);
}

void TallyPageViewDelegate::didShowViewController(platform::NavigationController& nav,
                                                  platform::ViewController& vc, bool animated) {
  if (navigationDelegate_) navigationDelegate_->didShowViewController(nav, vc, animated);
  // Counted after forwarding, so the wrapped delegate sees the callback before the page view is
  // recorded.
  TallyAPI::countPageView();
}

bool TallyPageViewDelegate::shouldSelectViewController(platform::TabBarController& tbc,
                                                       platform::ViewController& vc) {
  // With no wrapped tab bar delegate the selection is allowed.
  return tabBarDelegate_ ? tabBarDelegate_->shouldSelectViewController(tbc, vc) : true;
}

void TallyPageViewDelegate::didSelectViewController(platform::TabBarController& tbc,
                                                    platform::ViewController& vc) {
  if (tabBarDelegate_) tabBarDelegate_->didSelectViewController(tbc, vc);
  TallyAPI::countPageView();
}

void TallyPageViewDelegate::willBeginCustomizingViewControllers(
    platform::TabBarController& tbc,
    const std::vector<std::shared_ptr<platform::ViewController>>& vcs) {
  if (tabBarDelegate_) tabBarDelegate_->willBeginCustomizingViewControllers(tbc, vcs);
}

void TallyPageViewDelegate::willEndCustomizingViewControllers(
    platform::TabBarController& tbc,
    const std::vector<std::shared_ptr<platform::ViewController>>& vcs, bool changed) {
  if (tabBarDelegate_) tabBarDelegate_->willEndCustomizingViewControllers(tbc, vcs, changed);
}

void TallyPageViewDelegate::didEndCustomizingViewControllers(
    platform::TabBarController& tbc,
    const std::vector<std::shared_ptr<platform::ViewController>>& vcs, bool changed) {
  if (tabBarDelegate_) tabBarDelegate_->didEndCustomizingViewControllers(tbc, vcs, changed);
}

}  // namespace ads::tally
