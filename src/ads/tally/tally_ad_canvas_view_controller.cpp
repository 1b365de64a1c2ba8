/*
 * Runs the full-screen ad canvas. viewDidLoad builds a clear back view, a navigation bar, a hidden
 * web view and a spinner, then loads the ad page. webViewDidFinishLoad reveals the page and builds
 * the drawer of hooked banners once. createCanvasWindow puts the canvas in a new window under its
 * own navigation controller and records it in a process-wide list that owns it; cancel undoes
 * this, returns key status to the earlier window and defers the releases to a later run-loop turn.
 * shouldStartLoadWithRequest hands App Store links to the redirect delegate and lets only http(s)
 * and about:blank load.
 */
#include "ads/tally/tally_ad_canvas_view_controller.h"

#include <numbers>

#include "ads/tally/tally_ad_app_store_connection_delegate.h"
#include "ads/tally/tally_ad_assignment.h"
#include "ads/tally/tally_ad_list_view.h"
#include "ads/tally/tally_ad_parser.h"
#include "ads/tally/tally_ad_view.h"
#include "ads/tally/tally_api.h"
#include "ads/tally/tally_util.h"
#include "platform/base/string_utils.h"
#include "platform/net/url.h"
#include "platform/net/url_connection.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"

namespace ads::tally {

namespace {

using platform::Rect;

// The two heights add up to 64. The web view is made 64 shorter than the screen and
// adjustForStatusBar moves it down by 64, so it fills the space under both bars.
constexpr float kNavigationBarHeight = 44;
constexpr float kStatusBarHeight = 20;
// Page and drawer are dimmed to this alpha, with touches off, while an App Store redirect runs.
constexpr float kDimmedAlpha = 0.25f;

// The screen bounds TallyUtil reports for the given orientation, converted to a float Rect.
Rect screenRect(std::string_view orientation) {
  const TallyUtil::Bounds b = TallyUtil::screenBounds(orientation);
  return Rect(float(b.x), float(b.y), float(b.width), float(b.height));
}

}  // namespace

// A canvas open in its own window: the navigation controller (which holds the canvas as
// its root), its bar delegate and the window, kept until the canvas closes.
struct TallyAdCanvasViewController::Presentation {
  std::shared_ptr<platform::NavigationController> navigationController;
  // The delegate holds the navigation controller as a raw pointer; both live in the same
  // Presentation, so they go away together.
  std::unique_ptr<TallyAdNavigationDelegate> navigationDelegate;
  std::unique_ptr<platform::Window> window;
  // Not owned. This window is made key again when the canvas closes, but only if
  // previousKeyWindowAlive says it still exists.
  platform::Window* previousKeyWindow = nullptr;
  // Whether that window is still there: another canvas's window below this one may close
  // first.
  platform::WeakHandle previousKeyWindowAlive;
};

std::vector<std::unique_ptr<TallyAdCanvasViewController::Presentation>>&
TallyAdCanvasViewController::presentations() {
  // Allocated once and never destroyed, so canvas windows still open at exit are not torn down by
  // static destructors.
  static auto* list = new std::vector<std::unique_ptr<Presentation>>();
  return *list;
}

bool TallyAdNavigationDelegate::shouldPopItem() {
  // Works with an empty item list as well, so a back tap still pops the controller.
  if (!navItems_.empty()) navItems_.pop_back();
  if (navigationController_) (void)navigationController_->popViewControllerAnimated(true);
  return true;
}

TallyAdCanvasViewController::TallyAdCanvasViewController(
    std::string webUrl, std::shared_ptr<TallyAdImpression> adImpression, TallyAd ad,
    TallyAdDelegate* adDelegate, std::string canvasOrientation)
    : webUrl_(std::move(webUrl)),
      canvasOrientation_(std::move(canvasOrientation)),
      adImpression_(std::move(adImpression)),
      ad_(std::move(ad)),
      adDelegate_(adDelegate),
      adDelegateLifetime_(adDelegate ? adDelegate->lifetime() : platform::WeakHandle()) {
  setTitle("Info");
}

TallyAdDelegate* TallyAdCanvasViewController::adDelegate() const {
  // A delegate that has gone away yields null, so callers skip it instead of calling a dead
  // object.
  return adDelegateLifetime_.isAlive() ? adDelegate_ : nullptr;
}

TallyAdCanvasViewController::~TallyAdCanvasViewController() {
  TallyUtil::guarded([&] {
    // Unhooks the web view so it cannot call into a destroyed controller. This canvas's
    // description is the parent name under which buildDrawer assigned its ads.
    if (webView_) webView_->setDelegate(nullptr);
    TallyAdAssignment::instance().removeAdsOnParentName(TallyAdView::descriptionOf(*this));
  });
}

bool TallyAdCanvasViewController::isLandscape() const {
  // Either TallyUtil treats the orientation as landscape, or the string is "landscape" in any
  // letter case.
  return TallyUtil::canvasInLandscape(canvasOrientation_) ||
         platform::caseInsensitiveEquals(canvasOrientation_, "landscape");
}

platform::Window* TallyAdCanvasViewController::canvasWindow() const {
  return presentation_ ? presentation_->window.get() : nullptr;
}

TallyAdNavigationDelegate* TallyAdCanvasViewController::navigationDelegate() const {
  if (presentation_) return presentation_->navigationDelegate.get();
  // A canvas pushed from a drawer's banner shares the bar of the canvas its stack began with.
  auto nav = canvasNavigationController_.lock();
  if (!nav || nav->viewControllers().empty()) return nullptr;
  const auto* root =
      dynamic_cast<const TallyAdCanvasViewController*>(nav->viewControllers().front().get());
  // The root must be another canvas that still has its own window. A root that is this canvas
  // already failed the presentation check above.
  return root && root != this && root->presentation_ ? root->presentation_->navigationDelegate.get()
                                                     : nullptr;
}

std::size_t TallyAdCanvasViewController::openCanvasWindowCount() {
  return presentations().size();
}

void TallyAdCanvasViewController::resetForTesting() {
  // The list is moved out before any entry is touched, so the static list is empty while entries
  // are handled. The moved-out entries are destroyed when the function returns.
  auto list = std::move(presentations());
  presentations().clear();
  for (auto& p : list) {
    if (auto* root = dynamic_cast<TallyAdCanvasViewController*>(
            p->navigationController->viewControllers().empty()
                ? nullptr
                : p->navigationController->viewControllers().front().get()))
      root->presentation_ = nullptr;
    // The window lets go of its navigation controller before both are destroyed with the list
    // entry.
    p->window->setRootViewController(nullptr);
  }
}

void TallyAdCanvasViewController::createCanvasWindow() {
  TallyUtil::guarded([&] {
    // A canvas already in a window changes nothing, and canvasWillDisplay is not called a second
    // time.
    if (presentation_) return;
    if (TallyAdDelegate* delegate = adDelegate())
      delegate->canvasWillDisplay(adImpression_ ? adImpression_->hook() : "");

    auto p = std::make_unique<Presentation>();
    p->previousKeyWindow = platform::Application::sharedApplication().keyWindow();
    if (p->previousKeyWindow)
      p->previousKeyWindowAlive = p->previousKeyWindow->contentView().weakHandle();
    // shared_from_this requires the canvas to be held by a shared_ptr already. The navigation
    // controller then keeps the canvas alive as its root.
    p->navigationController = std::make_shared<platform::NavigationController>(shared_from_this());
    p->navigationDelegate =
        std::make_unique<TallyAdNavigationDelegate>(p->navigationController.get());
    // The controller's own bar is hidden because viewDidLoad adds the canvas's own navigation bar.
    p->navigationController->setNavigationBarHidden(true);
    canvasNavigationController_ = p->navigationController;

    platform::View& navView = *p->navigationController->view();
    navView.setFrame(Rect(0, 0, 320, 480.1f));
    if (isLandscape()) {
      using platform::AffineTransform;
      const bool left = TallyUtil::canvasInLandscapeLeft(canvasOrientation_);
      // Landscape-left turns the view by 3π/2 and shifts it by -80; the other landscape turns it
      // by π/2 and shifts it by +80.
      const float angle = float(left ? 3 * std::numbers::pi / 2 : std::numbers::pi / 2);
      const float shift = left ? -80 : 80;
      navView.setTransform(
          AffineTransform::rotation(angle).concat(AffineTransform::translation(shift, shift)));
    }

    // The window stands for one above the status bar.
    p->window = std::make_unique<platform::Window>();
    p->window->setRootViewController(p->navigationController.get());
    // The raw pointer is taken before the unique_ptr moves into the list, which owns the
    // Presentation from then on.
    presentation_ = p.get();
    presentations().push_back(std::move(p));
    // The window is shown only after presentation_ and the list are set, so anything that showing
    // triggers sees the canvas as open.
    presentation_->window->makeKeyAndVisible();
  });
}

void TallyAdCanvasViewController::cancel() {
  // Closing may drop the last holder of the canvas, and this may run inside one of its
  // own controls: what closing lets go of goes on a later turn of the loop.
  platform::RunLoop& loop = platform::RunLoop::current();
  // Keeps the canvas alive until a later loop turn, even if closing drops every other holder.
  if (auto self = weak_from_this().lock()) loop.releaseLater(std::move(self));
  TallyUtil::guarded([&] {
    // Only a redirect that is still running is cancelled, and the network indicator is turned off
    // along with it.
    if (auto connection = appStoreConnection_.lock(); connection && connection->isRunning()) {
      platform::Application::sharedApplication().setNetworkActivityIndicatorVisible(false);
      connection->cancel();
    }
    if (Presentation* p = presentation_) {
      // Cleared first, so a repeated cancel does not find this window again.
      presentation_ = nullptr;
      p->window->setRootViewController(nullptr);
      if (p->previousKeyWindow && p->previousKeyWindowAlive.isAlive())
        p->previousKeyWindow->makeKeyAndVisible();
      auto& list = presentations();
      for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() != p) continue;
        // The entry is handed to the loop as a shared_ptr, so the window and navigation controller
        // outlive this call. erase removes the emptied slot, and the loop stops because the
        // iterator is now invalid.
        loop.releaseLater(std::shared_ptr<Presentation>(std::move(*it)));
        list.erase(it);
        break;
      }
    } else if (auto nav = canvasNavigationController_.lock();
               nav && nav->topViewController() == this) {
      // A pushed canvas is popped only when it is on top, and the popped controller is released on
      // a later turn.
      loop.releaseLater(nav->popViewControllerAnimated(true));
    }
    // The delegate hears about the close only after the window or stack has been dealt with.
    if (TallyAdDelegate* delegate = adDelegate()) delegate->canvasWillClose();
  });
}

void TallyAdCanvasViewController::adjustForStatusBar(platform::View& view) const {
  Rect f = view.frame();
  // For example, a view at y 0 moves to y 64.
  f.origin.y += kNavigationBarHeight + kStatusBarHeight;
  view.setFrame(f);
}

void TallyAdCanvasViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  TallyUtil::guarded([&] {
    const Rect screen = screenRect(canvasOrientation_);
    platform::View& root = *view();
    root.setFrame(screen);

    auto back = std::make_unique<platform::View>(screen);
    back->setBackgroundColor(platform::Color::clearColor());
    backView_ = root.addSubview(std::move(back));

    auto bar = std::make_unique<platform::NavigationBar>(
        Rect(0, kStatusBarHeight, screen.width(), kNavigationBarHeight));
    bar->setTitle("Info");
    navBar_ = root.addSubview(std::move(bar));
    navigationItem().setTitle("Info");
    navigationItem().setRightBarButtonItem(std::make_shared<platform::BarButtonItem>(
        platform::BarButtonItem::SystemItem::Cancel,
        [weak = weak_from_this()](platform::BarButtonItem&) {
          if (auto self = weak.lock()) self->cancel();
        }));
    navigationItem().setBackBarButtonItem(
        std::make_shared<platform::BarButtonItem>("Back", platform::BarButtonItem::Style::Plain));

    auto web = std::make_unique<platform::WebView>(
        Rect(0, 0, screen.width(), screen.height() - kNavigationBarHeight - kStatusBarHeight));
    adjustForStatusBar(*web);
    web->setScalesPageToFit(false);
    web->setAlpha(0);  // shown once the page is there
    web->setDelegate(this);
    webView_ = root.addSubview(std::move(web));

    auto indicator = std::make_unique<platform::ActivityIndicatorView>(
        platform::ActivityIndicatorView::Style::Gray);
    // Centers the 30×30 spinner. On a screen 320 wide, x is 145.
    indicator->setFrame(Rect(screen.width() / 2 - 15, screen.height() / 2 - 15, 30, 30));
    indicator->setHidesWhenStopped(true);
    indicator->startAnimating();
    loadingView_ = root.addSubview(std::move(indicator));

    webView_->loadRequest(platform::URLRequest(webUrl_));
    // The impression is marked as shown as soon as the load starts, not when the load finishes.
    if (adImpression_) adImpression_->updateWithResult(TallyAdImpression::kCanvasShown);
    loaded_ = true;
  });
}

void TallyAdCanvasViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  TallyUtil::guarded([&] {
    // didReceiveMemoryWarning frees views only while this flag is set, so a visible canvas keeps
    // them.
    hidden_ = false;
    TallyAdNavigationDelegate* navDelegate = navigationDelegate();
    if (!navDelegate) return;
    auto& items = navDelegate->navItems();
    // The back item may have taken every kept item away since.
    if (firstDisplay_ || items.empty())
      items.push_back(std::make_unique<platform::NavigationItem>());
    firstDisplay_ = false;
    // The bar shows a fresh "Info" item with the canvas's buttons each time.
    auto item = std::make_unique<platform::NavigationItem>();
    item->setTitle("Info");
    item->setRightBarButtonItem(navigationItem().rightBarButtonItem());
    item->setBackBarButtonItem(navigationItem().backBarButtonItem());
    // The last slot is replaced rather than a new one pushed, so repeated appearances do not grow
    // the list.
    items.back() = std::move(item);
    if (items.size() > 1)
      items[items.size() - 2]->setBackBarButtonItem(navigationItem().backBarButtonItem());
  });
}

void TallyAdCanvasViewController::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  hidden_ = true;
}

void TallyAdCanvasViewController::didReceiveMemoryWarning() {
  ViewController::didReceiveMemoryWarning();
  TallyUtil::guarded([&] {
    if (!hidden_) return;
    // Removes the view from its superview and nulls the pointer, so the accessors and later null
    // checks see it as gone.
    auto drop = [](auto*& view) {
      TallyUtil::removeViewFromSuperview(view);
      view = nullptr;
    };
    // The web view's delegate and the drawer's reference to it are cleared before it is removed,
    // so neither points at a freed view.
    if (webView_) webView_->setDelegate(nullptr);
    if (adListView_) adListView_->setWebView(nullptr);
    drop(loadingView_);
    drop(webView_);
    drop(navBar_);
    drop(backView_);
  });
}

bool TallyAdCanvasViewController::shouldStartLoadWithRequest(platform::WebView&,
                                                             const platform::URLRequest& request,
                                                             platform::WebViewNavigationType) {
  bool allow = false;
  TallyUtil::guarded([&] {
    const std::string& url = request.url();
    const std::string appStore = TallyAPI::appStoreURL();
    // The check matches by prefix, so an empty store URL would match every address; the empty
    // check prevents that. allow stays false, and the store link is followed by the redirect
    // delegate instead of loading in the page.
    if (!appStore.empty() && url.starts_with(appStore)) {
      if (loadingView_) {
        loadingView_->setHidden(false);
        loadingView_->startAnimating();
      }
      for (platform::View* v :
           {static_cast<platform::View*>(webView_), static_cast<platform::View*>(adListView_)}) {
        if (!v) continue;
        v->setAlpha(kDimmedAlpha);
        v->setUserInteractionEnabled(false);
      }
      if (adImpression_) adImpression_->updateWithResult(TallyAdImpression::kSentToAppStore);
      // Held weakly. The canvas does not own the redirect, and appStoreConnection() returns null
      // once nothing else holds it.
      appStoreConnection_ = TallyAdAppStoreConnectionDelegate::openReferralURL(url);
      return;
    }
    // The ad server's page goes only to web addresses; no other scheme reaches the app.
    auto parsed = platform::URL::parse(url);
    const std::string scheme = parsed ? parsed->scheme() : std::string();
    allow = (parsed && parsed->isHttp()) || url == "about:blank";
    if (!allow) TallyUtil::handleException("Canvas navigation refused: scheme \"" + scheme + "\"");
  });
  return allow;
}

void TallyAdCanvasViewController::webViewDidFinishLoad(platform::WebView& webView) {
  TallyUtil::guarded([&] {
    webView.setOpaque(true);
    webView.setAlpha(1);
    if (loadingView_) loadingView_->stopAnimating();
    // A page may finish more than once (its own navigations); one drawer is enough.
    if (!drawerBuilt_) buildDrawer();
  });
}

void TallyAdCanvasViewController::buildDrawer() {
  // Set before building, so a later finished load never builds a second drawer.
  drawerBuilt_ = true;
  const bool landscape = isLandscape();
  const int slots = landscape ? kLandscapeSlots : kPortraitSlots;
  const Rect screen = screenRect(canvasOrientation_);
  // The drawer's top starts 40 above the page's bottom. With a web view 416 high, the top is 376.
  const float top = (webView_ ? webView_->frame().height() : screen.height()) - kDrawerPeek;
  auto drawer = std::make_unique<TallyAdListView>(
      Rect(0, top, screen.width(), kSlotHeight * float(slots) + kHandleHeight));
  const int lower = int(screen.height() - kHandleHeight);
  // Example, portrait on a screen 480 high: lower = 480 - 29 = 451, upper = 451 - 48 × 5 = 211.
  // The drawer itself is 48 × 5 + 29 = 269 high.
  int upper = lower - int(kSlotHeight) * slots;
  drawer->setLowerLocationLimit(lower);
  drawer->setUpperLocationLimit(upper);
  drawer->setWebView(webView_);

  const std::string parentName = TallyAdView::descriptionOf(*this);
  (void)TallyAdAssignment::instance().assignAd(ad_, std::string_view(parentName));
  TallyAdImageRef handleImage = TallyAdParser::fastImageWithCode(1);

  // Banners get the navigation controller when there is one, so the canvases they open push onto
  // the same stack.
  std::shared_ptr<platform::ViewController> parent = canvasNavigationController_.lock();
  if (!parent) parent = shared_from_this();
  int banners = 0;
  for (int i = 1; i <= slots; ++i) {
    const std::string hook = std::string(kTallyCanvasHookFormat) + std::to_string(i);
    std::optional<TallyAd> ad = TallyAdParser::fastAdWithHook(hook, std::string_view(parentName));
    // Stops at the first hook with no ad; later hooks are not tried.
    if (!ad) break;
    auto banner = std::make_unique<TallyAdCanvasView>(
        std::move(ad), hook, 0, int(kHandleHeight + kSlotHeight * float(i - 1)), parent, false,
        landscape ? "landscape" : "portrait", canvasOrientation_, false);
    banner->setAdDelegate(adDelegate());
    drawer->addSubview(std::move(banner));
    ++banners;
  }

  TallyAdListView* list = drawer.get();
  if (banners > 0 && handleImage && handleImage->hasImage()) {
    // The upper limit drops by one slot per unused slot. For example, 5 slots holding 3 banners
    // give 211 + 48 × 2 = 307.
    list->setUpperLocationLimit(upper + int(kSlotHeight) * (slots - banners));
    // With more than two banners in landscape, the drawer opens to show two slots. With two or
    // fewer in either orientation, it opens fully to its upper limit. Portrait with three or more
    // banners keeps its starting top.
    if (landscape && banners > 2)
      list->dragToYPosition(float(lower - 2 * int(kSlotHeight)));
    else if (banners <= 2)
      list->dragToYPosition(float(list->upperLocationLimit()));
    auto handle = std::make_unique<platform::ImageView>(platform::Image::imageWithData(
        platform::bytesOf(handleImage->imageData), "tally-drawer-handle"));
    handle->setFrame(Rect(0, 0, screen.width(), kHandleHeight));
    list->addSubview(std::move(handle));
  } else {
    // With no banners or no handle image, the drawer is hidden, moved 500 down and made
    // untouchable. It is still added, so adListView_ is never null after a build.
    list->setHidden(true);
    list->dragByYDisplacement(500);
    list->setUserInteractionEnabled(false);
  }
  // Added to the root view after the web view, so the drawer lies above the page.
  adListView_ = view()->addSubview(std::move(drawer));
}

void TallyAdCanvasViewController::didFailLoadWithError(platform::WebView&,
                                                       const platform::Error& error) {
  TallyUtil::guarded([&] {
    // A load that another one replaced (the page moved on) or that was stopped has not
    // failed: the page goes on with the next load.
    if (error.domain == platform::kURLErrorDomain && error.code == platform::kURLErrorCancelled)
      return;
    TallyUtil::handleException(error);
    if (loadingView_) loadingView_->stopAnimating();
    // The failure label and Cancel button are added over the views already on the root view.
    showLoadFailure();
  });
}

void TallyAdCanvasViewController::showLoadFailure() {
  platform::View& root = *view();
  const Rect bounds = root.bounds();
  root.setBackgroundColor(platform::Color::lightGrayColor());
  auto label = std::make_unique<platform::Label>(
      Rect(bounds.width() / 2 - 100, bounds.height() / 2 - 50, 200, 50));
  label->setText(std::string(kTallyInternetUnavailable));
  label->setTextAlignment(platform::TextAlignment::Center);
  label->setTextColor(platform::Color::blackColor());
  label->setBackgroundColor(platform::Color::clearColor());
  root.addSubview(std::move(label));
  auto button = std::make_unique<platform::Button>(
      Rect(bounds.width() / 2 - 50, bounds.height() / 2 + 10, 100, 50),
      platform::Button::Type::RoundedRect);
  button->setTitle("Cancel");
  button->addTarget(
      [weak = weak_from_this()](platform::Control&) {
        // Captured weakly so the button does not keep the canvas alive. cancel itself defers the
        // canvas's release.
        if (auto self = weak.lock()) self->cancel();
      },
      platform::kControlEventTouchUpInside);
  root.addSubview(std::move(button));
}

}  // namespace ads::tally
