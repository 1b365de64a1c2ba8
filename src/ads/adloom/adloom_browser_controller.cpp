/*
 * Lays out the in-app browser: a web view between a top navigation bar and a bottom toolbar, both
 * sized by barHeight. Both bars are rebuilt from the web view's state whenever a load starts,
 * finishes or fails. The back and forward items take their images from the shared image cache and
 * their enabled state from the web view. The middle item is Stop while loading and Refresh
 * otherwise. The action item opens a sheet whose button index picks Safari or mail; the sheet's
 * delegate link to this controller is cleared before a new sheet replaces it and in the
 * destructor.
 */
#include "ads/adloom/adloom_browser_controller.h"

#include <utility>

#include "ads/adloom/adloom_image_cache.h"
#include "ads/adloom/adloom_localizer.h"
#include "platform/device/device_info.h"
#include "platform/net/url.h"

namespace ads::adloom {
namespace {

bool isPad() {
  return platform::DeviceInfo::userInterfaceIdiom() == platform::UserInterfaceIdiom::Pad;
}

}  // namespace

AdLoomBrowserController::AdLoomBrowserController(bool transparent)
    : AdLoomWebViewController(transparent) {}

// The sheet is held by a shared pointer and may be kept by others; clearing its delegate stops it
// calling back into this destroyed controller.
AdLoomBrowserController::~AdLoomBrowserController() {
  if (actionSheet_) actionSheet_->setDelegate(nullptr);
}

// A pad always gets 44. Elsewhere a screen 320 high or less gets 30, e.g. a height of 320 gives 30
// and 480 gives 44.
float AdLoomBrowserController::barHeight(float height, bool pad) {
  if (pad) return 44;
  return height <= 320 ? 30 : 44;
}

void AdLoomBrowserController::loadViewWithBounds(platform::Rect bounds) {
  const bool pad = isPad();
  const float w = bounds.width();
  const float h = bounds.height();
  const float bar = barHeight(h, pad);
  platform::View* contentView = modalContentView();

  // The web view fills the gap between the two bars, e.g. h = 480 and bar = 44 give y = 44 and a
  // height of 392.
  webView_->setFrame({0, bar, w, h - 2 * bar});
  // Only on a pad does the web view stretch with its parent.
  if (pad)
    webView_->setAutoresizingMask(platform::kAutoresizingFlexibleWidth |
                                  platform::kAutoresizingFlexibleHeight);
  contentView->addSubview(*webView_);

  bottomToolbar_ = std::make_unique<platform::Toolbar>(platform::Rect(0, h - bar, w, bar));
  topToolbar_ = std::make_unique<platform::NavigationBar>(platform::Rect(0, 0, w, bar));
  bottomToolbar_->setTintColor(platform::Color::blackColor());
  topToolbar_->setTintColor(platform::Color::blackColor());
  if (pad) {
    bottomToolbar_->setAutoresizingMask(platform::kAutoresizingFlexibleWidth |
                                        platform::kAutoresizingFlexibleTopMargin |
                                        platform::kAutoresizingFlexibleBottomMargin);
    topToolbar_->setAutoresizingMask(platform::kAutoresizingFlexibleWidth);
  } else {
    // Off the pad, both bars take every one of these flexible flags, height included.
    const unsigned mask = platform::kAutoresizingFlexibleWidth |
                          platform::kAutoresizingFlexibleHeight |
                          platform::kAutoresizingFlexibleTopMargin |
                          platform::kAutoresizingFlexibleBottomMargin;
    bottomToolbar_->setAutoresizingMask(mask);
    topToolbar_->setAutoresizingMask(mask);
  }
  topNavItem_.setTitle("");
  contentView->addSubview(*bottomToolbar_);
  contentView->addSubview(*topToolbar_);
  // The bars exist only from here on; before this, both refresh methods return early because their
  // bar is missing.
  refreshTopToolbar();
  refreshBottomToolbar();
}

std::shared_ptr<platform::BarButtonItem> AdLoomBrowserController::barButtonItemWithImageName(
    std::string_view imageName, std::string_view disabledImageName, bool isEnabled,
    platform::BarButtonItem::Action action) {
  // Only one image is fetched: the disabled name when the item is not enabled.
  auto image = AdLoomImageCache::sharedCache().fetchImageNamed(isEnabled ? imageName
                                                                         : disabledImageName);
  auto item = std::make_shared<platform::BarButtonItem>(std::move(image),
                                                        platform::BarButtonItem::Style::Plain,
                                                        std::move(action));
  item->setEnabled(isEnabled);
  return item;
}

void AdLoomBrowserController::refreshBottomToolbar() {
  if (!bottomToolbar_) return;
  using Item = platform::BarButtonItem;
  auto flexible = [] { return std::make_shared<Item>(Item::SystemItem::FlexibleSpace); };
  // The bar's items belong to this page, whose web view outlives them.
  AdLoomWebView* web = webView_.get();
  std::vector<std::shared_ptr<Item>> items;
  items.push_back(barButtonItemWithImageName("back", "back_disable", web->canGoBack(),
                                             [web](Item&) { web->goBack(); }));
  items.push_back(flexible());
  items.push_back(barButtonItemWithImageName("forward", "forward_disable", web->canGoForward(),
                                             [web](Item&) { web->goForward(); }));
  items.push_back(flexible());
  // Stop while loading, Refresh otherwise; this swaps on the next load event, which rebuilds the
  // bar.
  if (web->isLoading()) {
    items.push_back(std::make_shared<Item>(Item::SystemItem::Stop, [web](Item&) { web->stopLoading(); }));
  } else {
    items.push_back(std::make_shared<Item>(Item::SystemItem::Refresh, [web](Item&) { web->reload(); }));
  }
  items.push_back(flexible());
  // The action item calls back into this controller, whose own toolbar holds it.
  items.push_back(std::make_shared<Item>(Item::SystemItem::Action, [this](Item&) { systemAction(); }));
  bottomToolbar_->setItems(std::move(items));
}

void AdLoomBrowserController::refreshTopToolbar() {
  if (!topToolbar_) return;
  using Item = platform::BarButtonItem;
  // Done gives the screen back.
  topNavItem_.setLeftBarButtonItem(
      std::make_shared<Item>(Item::SystemItem::Done, [this](Item&) { relinquishScreen(); }));
  if (webView_->isLoading()) {
    topNavItem_.setTitle("");
    // The spinner is made once and reused; later loads only reposition it, restart it and add it
    // to the bar again.
    if (!spinner_) {
      spinner_ = std::make_unique<platform::ActivityIndicatorView>(
          platform::ActivityIndicatorView::Style::White);
      spinner_->setAutoresizingMask(
          platform::kAutoresizingFlexibleLeftMargin | platform::kAutoresizingFlexibleRightMargin |
          platform::kAutoresizingFlexibleTopMargin | platform::kAutoresizingFlexibleBottomMargin);
    }
    const platform::Rect bar = topToolbar_->bounds();
    // A 20 x 20 spinner centred in the bar, e.g. a 320 x 44 bar puts it at (150, 12).
    spinner_->setFrame({(bar.width() - 20) / 2, (bar.height() - 20) / 2, 20, 20});
    spinner_->startAnimating();
    topToolbar_->addSubview(*spinner_);
  } else {
    // Once loading stops, the title is read from the page itself through script.
    topNavItem_.setTitle(webView_->stringByEvaluatingJavaScriptFromString("document.title"));
    if (spinner_) {
      spinner_->stopAnimating();
      (void)spinner_->removeFromSuperview();
    }
  }
  topToolbar_->setTitle(topNavItem_.title());
}

void AdLoomBrowserController::systemAction() {
  // Clearing the old sheet's delegate first means a sheet still on screen can no longer report a
  // button to this controller.
  if (actionSheet_) actionSheet_->setDelegate(nullptr);
  // Button indices follow this list: 0 is "Launch Safari" and 1 is "Email link";
  // clickedButtonAtIndex ignores any other index.
  actionSheet_ = platform::ActionSheet::create("", this, localized("Cancel"), "",
                                               {localized("Launch Safari"), localized("Email link")});
  actionSheet_->showInView(bottomToolbar_.get());
}

void AdLoomBrowserController::launchSafari() {
  // With no request there is nothing to open; a URL that fails to parse is dropped too.
  if (!webView_->request()) return;
  if (auto url = platform::URL::parse(webView_->request()->url()))
    webView_->launchApplicationThroughOpener(*url);
}

void AdLoomBrowserController::clickedButtonAtIndex(platform::ActionSheet& /*sheet*/,
                                                   int buttonIndex) {
  if (buttonIndex == 0) {
    launchSafari();
  } else if (buttonIndex == 1) {
    // Without a request, the mail is still composed with the page title and an empty link.
    const std::string url = webView_->request() ? webView_->request()->url() : std::string();
    webView_->mailWithSubject(webView_->stringByEvaluatingJavaScriptFromString("document.title"),
                              url);
  }
}

void AdLoomBrowserController::webViewDidStartLoad(AdLoomWebView& /*webView*/) {
  refreshTopToolbar();
  refreshBottomToolbar();
}

void AdLoomBrowserController::webViewDidFinishLoad(AdLoomWebView& webView) {
  // The base handles the finished load first, then both bars are rebuilt.
  AdLoomWebViewController::webViewDidFinishLoad(webView);
  refreshTopToolbar();
  refreshBottomToolbar();
}

bool AdLoomBrowserController::didFailLoadWithError(AdLoomWebView& webView,
                                                   const platform::Error& error) {
  // The base's answer is kept and returned only after both bars are rebuilt.
  const bool handled = AdLoomWebViewController::didFailLoadWithError(webView, error);
  refreshTopToolbar();
  refreshBottomToolbar();
  return handled;
}

}  // namespace ads::adloom
