// webapp::UIControls: a native tab bar (below or above the page) and a native tool bar
// with a centred title (above the page) next to the web view, which shrinks to make room.
//
//   gap://UIControls.createTabBarItem/<name>/<title>/<image>/<tag>?badge=3
//   gap://UIControls.showTabBarItems/<name>/<name>...?animate=false
//   gap://UIControls.showTabBar   gap://UIControls.hideTabBar
//   gap://UIControls.setToolBarTitle/<title>
//
// An image name "tabButton:Search" (and the other system names) makes the platform's own
// item; any other is a bundle image. A selected item is answered with
// uicontrols.tabBarItemSelected(<tag>);.
//
// Settings (the command's section of WebApp.plist): TabBarSettings {height (49),
// position ("bottom", else above)}, below without the section, ToolBarSettings {height (39), style
// ("Default", "BlackOpaque", "BlackTranslucent")}.
//
// Geometry is taken from the web view's frame in its parent: showing the tab bar keeps
// that frame and hiding it gives it back. Showing a shown bar, or making the tool bar
// twice, changes nothing.
//
// Ownership: the bars are owned by the web view's parent view; the command owns the tab
// bar items and takes the bars down when it goes.
// Thread safety: main thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/tab_bar.h"
#include "platform/ui/toolbar.h"
#include "webapp/web_app_command.h"

namespace webapp {

class UIControls : public WebAppCommand, public platform::TabBarDelegate {
 public:
  static constexpr float kDefaultTabBarHeight = 49;
  static constexpr float kDefaultToolBarHeight = 39;

  using WebAppCommand::WebAppCommand;
  ~UIControls() override;

  bool perform(std::string_view selector, const CommandArguments& arguments,
               const CommandOptions& options) override;

  void createTabBar(const CommandArguments& arguments, const CommandOptions& options);
  void createTabBarItem(const CommandArguments& arguments, const CommandOptions& options);
  void updateTabBarItem(const CommandArguments& arguments, const CommandOptions& options);
  void showTabBarItems(const CommandArguments& arguments, const CommandOptions& options);
  void selectTabBarItem(const CommandArguments& arguments, const CommandOptions& options);
  void showTabBar(const CommandArguments& arguments, const CommandOptions& options);
  void hideTabBar(const CommandArguments& arguments, const CommandOptions& options);
  void createToolBar(const CommandArguments& arguments, const CommandOptions& options);
  void setToolBarTitle(const CommandArguments& arguments, const CommandOptions& options);

  void didSelectItem(platform::TabBar& tabBar, const platform::TabBarItem& item) override;

  // The system item an image name stands for ("tabButton:Search"); None for any other.
  static platform::TabBarItem::SystemItem systemItemNamed(std::string_view imageName);

  platform::TabBar* tabBar() const { return tabBar_; }
  platform::Toolbar* toolBar() const { return toolBar_; }
  const std::shared_ptr<platform::BarButtonItem>& toolBarTitle() const { return toolBarTitle_; }
  const platform::TabBarItem* tabBarItem(std::string_view name) const;

 private:
  platform::TabBar& ensureTabBar();
  platform::Toolbar& ensureToolBar();

  platform::TabBar* tabBar_ = nullptr;    // owned by the web view's parent
  platform::Toolbar* toolBar_ = nullptr;  // owned by the web view's parent
  std::shared_ptr<platform::BarButtonItem> toolBarTitle_;
  std::map<std::string, std::unique_ptr<platform::TabBarItem>, std::less<>> tabBarItems_;
  std::optional<platform::Rect> originalWebViewBounds_;
};

}  // namespace webapp
