// AdLoomBrowserController: the in-app browser of AdLoom landing pages: a web page between
// a top bar (Done, the page's title, a spinner while loading) and a bottom toolbar (back,
// forward, stop or reload, and an action sheet offering "Launch Safari" and "Email link").
// The bars are rebuilt whenever a load starts, finishes or fails.
//
// Ownership: shared, as every AdLoom page; it owns its bars, their items and the action
// sheet's delegate link (cleared when it goes). Thread safety: main thread only, apart
// from browserIcons() (any thread).
#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "ads/adloom/adloom_web_view_controller.h"
#include "platform/ui/action_sheet.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/navigation_item.h"
#include "platform/ui/toolbar.h"

namespace ads::adloom {

class AdLoomBrowserController : public AdLoomWebViewController,
                                private platform::ActionSheetDelegate {
 public:
  explicit AdLoomBrowserController(bool transparent = false);
  ~AdLoomBrowserController() override;

  std::string_view className() const override { return "AdLoomBrowserController"; }

  // The toolbar's icons, in the order an ad request makes sure they are cached.
  [[nodiscard]] static constexpr std::array<std::string_view, 4> browserIcons() {
    return {"back", "back_disable", "forward", "forward_disable"};
  }
  // The bars' height for a screen `height` high.
  [[nodiscard]] static float barHeight(float height, bool pad);

  void refreshTopToolbar();
  void refreshBottomToolbar();
  // The action item: the sheet with "Launch Safari" and "Email link".
  void systemAction();
  // Opens the page shown outside the app.
  void launchSafari();
  // An image item: the enabled image when enabled, else the disabled one.
  static std::shared_ptr<platform::BarButtonItem> barButtonItemWithImageName(
      std::string_view imageName, std::string_view disabledImageName, bool isEnabled,
      platform::BarButtonItem::Action action);

  platform::Toolbar* bottomToolbar() const { return bottomToolbar_.get(); }
  platform::NavigationBar* topToolbar() const { return topToolbar_.get(); }
  platform::NavigationItem& topNavItem() { return topNavItem_; }
  platform::ActivityIndicatorView* spinner() const { return spinner_.get(); }
  const std::shared_ptr<platform::ActionSheet>& actionSheet() const { return actionSheet_; }

  void loadViewWithBounds(platform::Rect bounds) override;
  void webViewDidStartLoad(AdLoomWebView& webView) override;
  void webViewDidFinishLoad(AdLoomWebView& webView) override;
  bool didFailLoadWithError(AdLoomWebView& webView, const platform::Error& error) override;

 private:
  void clickedButtonAtIndex(platform::ActionSheet& sheet, int buttonIndex) override;

  std::unique_ptr<platform::Toolbar> bottomToolbar_;
  std::unique_ptr<platform::NavigationBar> topToolbar_;
  platform::NavigationItem topNavItem_;
  std::unique_ptr<platform::ActivityIndicatorView> spinner_;
  std::shared_ptr<platform::ActionSheet> actionSheet_;
};

}  // namespace ads::adloom
