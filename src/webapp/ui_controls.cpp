/*
 * Drives a native tab bar and a native tool bar that sit beside the web view, run from page
 * commands that perform() looks up in a fixed selector table. ensureTabBar makes the tab bar once
 * and leaves it hidden. It shows the named items kept in tabBarItems_, and it takes space only
 * when showTabBar shrinks the web view; hideTabBar restores the frame saved in
 * originalWebViewBounds_. ensureToolBar makes the tool bar once and shrinks the web view from the
 * top straight away; setToolBarTitle keeps one reusable title button centred between two flexible
 * spaces. Selections come back through didSelectItem as a page script carrying the item's tag.
 */
#include "webapp/ui_controls.h"

#include <array>
#include <utility>

#include "platform/base/javascript_escape.h"
#include "platform/base/log.h"
#include "platform/ui/image.h"
#include "platform/ui/web_view.h"
#include "webapp/option_readers.h"

namespace webapp {
namespace {

using SystemItem = platform::TabBarItem::SystemItem;

// The bar's height from its settings section: `fallback` when the section or the entry
// is missing.
float heightFrom(const platform::Value& section, float fallback) {
  // For example, a height of 44 in the section gives 44, while a section with no height entry
  // gives the fallback, such as kDefaultTabBarHeight (49) for the tab bar.
  const platform::Value& height = section["height"];
  return height.isNull() ? fallback : static_cast<float>(height.doubleValue());
}

// Adds a bar to the web view's parent, beside the web view. A web view shown nowhere
// keeps the bar itself, unseen.
template <class Bar>
Bar* addBesideWebView(platform::WebView& webView, std::unique_ptr<Bar> bar) {
  platform::View* parent = webView.superview();
  // The bar's new owner is the parent, or the web view itself when it has no parent; the returned
  // pointer is kept unowned by the caller.
  return (parent ? *parent : webView).addSubview(std::move(bar));
}

// Maps a ToolBarSettings style name to a bar style number: BlackOpaque gives 1, BlackTranslucent
// gives 2, and every other name, Default and empty included, gives 0.
int toolBarStyle(const std::string& name) {
  if (name == "BlackOpaque") return 1;
  if (name == "BlackTranslucent") return 2;
  return 0;
}

}  // namespace

UIControls::~UIControls() {
  // The bars point at this command and at its items: they go with it.
  if (tabBar_) {
    // The delegate is cleared before removal, so a selection arriving during teardown cannot reach
    // didSelectItem on a command that is being destroyed.
    tabBar_->setDelegate(nullptr);
    (void)tabBar_->removeFromSuperview();
  }
  if (toolBar_) (void)toolBar_->removeFromSuperview();
}

bool UIControls::perform(std::string_view selector, const CommandArguments& arguments,
                         const CommandOptions& options) {
  // Each selector is a page method name plus ":withDict:". A selector missing from the table makes
  // perform return false, and nothing runs.
  static constexpr Method<UIControls> kMethods[] = {
      {"createTabBar:withDict:", &UIControls::createTabBar},
      {"createTabBarItem:withDict:", &UIControls::createTabBarItem},
      {"updateTabBarItem:withDict:", &UIControls::updateTabBarItem},
      {"showTabBarItems:withDict:", &UIControls::showTabBarItems},
      {"selectTabBarItem:withDict:", &UIControls::selectTabBarItem},
      {"showTabBar:withDict:", &UIControls::showTabBar},
      {"hideTabBar:withDict:", &UIControls::hideTabBar},
      {"createToolBar:withDict:", &UIControls::createToolBar},
      {"setToolBarTitle:withDict:", &UIControls::setToolBarTitle},
  };
  return performFrom(*this, kMethods, selector, arguments, options);
}

// Exact, case-sensitive match against the twelve names, scanned in order.
SystemItem UIControls::systemItemNamed(std::string_view imageName) {
  static constexpr std::array<std::pair<std::string_view, SystemItem>, 12> kItems = {{
      {"tabButton:More", SystemItem::More},
      {"tabButton:Favorites", SystemItem::Favorites},
      {"tabButton:Featured", SystemItem::Featured},
      {"tabButton:TopRated", SystemItem::TopRated},
      {"tabButton:Recents", SystemItem::Recents},
      {"tabButton:Contacts", SystemItem::Contacts},
      {"tabButton:History", SystemItem::History},
      {"tabButton:Bookmarks", SystemItem::Bookmarks},
      {"tabButton:Search", SystemItem::Search},
      {"tabButton:Downloads", SystemItem::Downloads},
      {"tabButton:MostRecent", SystemItem::MostRecent},
      {"tabButton:MostViewed", SystemItem::MostViewed},
  }};
  for (const auto& [name, item] : kItems)
    if (name == imageName) return item;
  // Any other name, the empty one included, gives None; createTabBarItem reads None as a request
  // for a bundle image of that name.
  return SystemItem::None;
}

// The std::less<> comparator lets the lookup take a string_view without building a string. Unknown
// names give null, which the callers skip or use to clear a selection.
const platform::TabBarItem* UIControls::tabBarItem(std::string_view name) const {
  auto it = tabBarItems_.find(name);
  return it == tabBarItems_.end() ? nullptr : it->second.get();
}

// Made only on the first call; every later call returns the same bar. The delegate is set to this
// command so that selections arrive at didSelectItem.
platform::TabBar& UIControls::ensureTabBar() {
  if (tabBar_) return *tabBar_;
  auto bar = std::make_unique<platform::TabBar>();
  bar->setDelegate(this);
  // The bar must start hidden, because showTabBar lays the bar out and shrinks the web view only
  // when the bar is hidden. A bar made visible here would never get its frame.
  bar->setHidden(true);
  bar->setUserInteractionEnabled(true);
  tabBar_ = addBesideWebView(webView(), std::move(bar));
  return *tabBar_;
}

void UIControls::createTabBar(const CommandArguments&, const CommandOptions&) {
  (void)ensureTabBar();
}

void UIControls::createTabBarItem(const CommandArguments& arguments,
                                  const CommandOptions& options) {
  (void)ensureTabBar();
  // The arguments are name, title, image and tag, in that order. With fewer than four, the call
  // only logs, but the bar has already been made.
  if (arguments.size() < 4) {
    platform::log("UIControls.createTabBarItem: Missing parameters.");
    return;
  }
  // This is the number that didSelectItem later hands to the page for this item.
  const int tag = static_cast<int>(leadingInteger(arguments[3]));
  std::unique_ptr<platform::TabBarItem> item;
  // A system image name makes the platform's own item, and the title argument is not used.
  if (const SystemItem system = systemItemNamed(arguments[2]); system != SystemItem::None) {
    item = std::make_unique<platform::TabBarItem>(system, tag);
  } else {
    platform::log("Creating with custom image and title");
    item = std::make_unique<platform::TabBarItem>(arguments[1],
                                                  platform::Image::imageNamed(arguments[2]), tag);
  }
  // The badge is set only when the option is present; without it, the new item has no badge value
  // set.
  if (auto badge = options.find("badge"); badge != options.end())
    item->setBadgeValue(badge->second);
  // An item the bar shows stays alive until the bar is given new items.
  auto& slot = tabBarItems_[arguments[0]];
  // Reusing a name replaces the item. The old item is first taken out of the bar's items and
  // selection, because assigning to the slot frees it, and the bar would otherwise keep a pointer
  // to freed memory.
  if (slot && tabBar_) {
    auto items = tabBar_->items();
    std::erase(items, slot.get());
    if (tabBar_->selectedItem() == slot.get()) tabBar_->setSelectedItem(nullptr);
    tabBar_->setItems(std::move(items));
  }
  // The new item is not on the bar yet: it appears only once showTabBarItems names it.
  slot = std::move(item);
}

void UIControls::updateTabBarItem(const CommandArguments& arguments,
                                  const CommandOptions& options) {
  (void)ensureTabBar();
  // With no name, or a name that was never created, nothing changes and no item is made.
  if (arguments.empty()) return;
  auto it = tabBarItems_.find(arguments[0]);
  if (it == tabBarItems_.end()) return;
  // Without a badge option, the badge is set to the empty string, unlike createTabBarItem, which
  // leaves it alone.
  it->second->setBadgeValue(optionOr(options, "badge", ""));
}

// Replaces the bar's whole item list with the named items, in argument order; unknown names are
// skipped without a log.
void UIControls::showTabBarItems(const CommandArguments& arguments, const CommandOptions& options) {
  platform::TabBar& bar = ensureTabBar();
  std::vector<const platform::TabBarItem*> items;
  for (const std::string& name : arguments)
    if (const platform::TabBarItem* item = tabBarItem(name)) items.push_back(item);
  // Animation stays on unless the animate option is false, as in ?animate=false.
  bar.setItems(std::move(items), !existsValue(options, "false", "animate"));
}

void UIControls::selectTabBarItem(const CommandArguments& arguments, const CommandOptions&) {
  platform::TabBar& bar = ensureTabBar();
  // With no argument or an unknown name, the selection is set to null.
  bar.setSelectedItem(arguments.empty() ? nullptr : tabBarItem(arguments[0]));
}

void UIControls::showTabBar(const CommandArguments&, const CommandOptions&) {
  platform::TabBar& bar = ensureTabBar();
  // A bar that is already shown returns here, so repeated calls never shrink the web view twice.
  if (!bar.isHidden()) return;
  const platform::Value& section = settings()["TabBarSettings"];
  const float height = heightFrom(section, kDefaultTabBarHeight);
  // With no TabBarSettings section, the bar goes below; a section whose position is anything other
  // than "bottom" puts it above.
  const bool below = section.isNull() || section["position"].stringValue() == "bottom";

  bar.setHidden(false);
  const platform::Rect frame = webView().frame();
  // The frame is saved before the web view shrinks, so that hideTabBar can give back the exact
  // frame.
  originalWebViewBounds_ = frame;
  // Example with frame (0,0,320,480) and height 49: below puts the bar at (0,431,320,49) and the
  // web view at (0,0,320,431); above puts the bar at (0,0,320,49) and the web view at
  // (0,49,320,431).
  const float x = frame.origin.x, y = frame.origin.y, w = frame.width(), h = frame.height();
  if (below) {
    bar.setFrame(platform::Rect(x, y + h - height, w, height));
    webView().setFrame(platform::Rect(x, y, w, h - height));
  } else {
    bar.setFrame(platform::Rect(x, y, w, height));
    webView().setFrame(platform::Rect(x, y + height, w, h - height));
  }
}

void UIControls::hideTabBar(const CommandArguments&, const CommandOptions&) {
  platform::TabBar& bar = ensureTabBar();
  bar.setHidden(true);
  // The frame is restored only when one was saved, so hiding a bar that was never shown leaves the
  // web view alone. The reset makes a second hide do nothing.
  if (originalWebViewBounds_) webView().setFrame(*originalWebViewBounds_);
  originalWebViewBounds_.reset();
}

// Made once, always at the top, with its height taken from ToolBarSettings or 39. The web view
// shrinks at once and is never given the space back. Example: a frame of (0,0,320,480) gives a bar
// at (0,0,320,39) and a web view at (0,39,320,441).
platform::Toolbar& UIControls::ensureToolBar() {
  if (toolBar_) return *toolBar_;
  const platform::Value& section = settings()["ToolBarSettings"];
  const float height = heightFrom(section, kDefaultToolBarHeight);
  const platform::Rect frame = webView().frame();
  const float x = frame.origin.x, y = frame.origin.y, w = frame.width(), h = frame.height();

  auto bar = std::make_unique<platform::Toolbar>(platform::Rect(x, y, w, height));
  bar->setHidden(false);
  bar->setUserInteractionEnabled(true);
  bar->setBarStyle(toolBarStyle(section["style"].stringValue()));
  // The frame was read before this change, so the bar fills exactly the strip that the web view
  // gives up.
  webView().setFrame(platform::Rect(x, y + height, w, h - height));
  toolBar_ = addBesideWebView(webView(), std::move(bar));
  return *toolBar_;
}

void UIControls::createToolBar(const CommandArguments&, const CommandOptions&) {
  (void)ensureToolBar();
}

void UIControls::setToolBarTitle(const CommandArguments& arguments, const CommandOptions&) {
  platform::Toolbar& bar = ensureToolBar();
  // With no argument, the title is the empty string.
  const std::string title = arguments.empty() ? std::string() : arguments[0];
  // The title button is made once and then only retitled; tapping it only writes a log line.
  if (!toolBarTitle_) {
    toolBarTitle_ = std::make_shared<platform::BarButtonItem>(
        title, platform::BarButtonItem::Style::Plain,
        [](platform::BarButtonItem&) { platform::log("Toolbar clicked"); });
  }
  toolBarTitle_->setTitle(title);
  using platform::BarButtonItem;
  // Each call replaces all the bar's items, with flexible space on both sides to keep the title
  // centred.
  bar.setItems({std::make_shared<BarButtonItem>(BarButtonItem::SystemItem::FlexibleSpace),
                toolBarTitle_,
                std::make_shared<BarButtonItem>(BarButtonItem::SystemItem::FlexibleSpace)});
}

void UIControls::didSelectItem(platform::TabBar&, const platform::TabBarItem& item) {
  // The tag is an integer written with to_string, so it needs no escaping. writeJavascript drops
  // the script when the view shows a page outside the web app.
  writeJavascript("uicontrols.tabBarItemSelected(" + std::to_string(item.tag()) + ");");
}

}  // namespace webapp
