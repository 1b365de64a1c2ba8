/*
 * Implements two in-app web screens. WebpageViewController builds a web view and a toolbar in
 * viewDidLoad. It lays them out by opener and orientation in resize, and loads the opener's URL in
 * showWebPageView. Its load callbacks drop the toolbar's last item, the reload button, while a
 * page loads and restore it when loading ends, and the share sheet and mail screen are driven from
 * the action button. WebSliderViewController is a single panel created lazily under a mutex.
 * popOut slides it up over a given view with a loaded request, and closeView slides it down and
 * blanks it a second later.
 */
#include "screens/webpage_view_controller.h"

#include <mutex>
#include <tuple>
#include <utility>

#include "core/global_variables.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/net/url.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_controller.h"
#include "screens/configured_color.h"
#include "screens/content_app_delegate.h"
#include "screens/navigation_bar_background.h"
#include "screens/shared_feed.h"

namespace screens {
namespace {

using platform::BarButtonItem;
using platform::Rect;

// Loading this empty document clears whatever page a web view was showing.
constexpr const char* kBlankPage = "<html></html>";

// The toolbar tint of the configuration's header colour; none without a configuration.
std::optional<platform::Color> headerTint() {
  const platform::Value plist = core::GlobalVariables::getPlist();
  const platform::Value& configuration = plist["configuration"];
  // Without a "configuration" dictionary the toolbar keeps its default tint.
  if (!configuration.isDictionary()) return std::nullopt;
  return configuredColor(configuration, "header_bg_");
}

std::shared_ptr<BarButtonItem> imageItem(std::string_view image, BarButtonItem::Action action) {
  auto item = std::make_shared<BarButtonItem>(platform::Image::imageNamed(image),
                                              BarButtonItem::Style::Plain, std::move(action));
  // Back and forward start disabled; they are enabled only once a finished load reports history to
  // go to.
  item->setEnabled(false);
  return item;
}

std::shared_ptr<BarButtonItem> space(BarButtonItem::SystemItem kind, float width = 0) {
  auto item = std::make_shared<BarButtonItem>(kind);
  // The default width of 0 is kept for flexible spaces; fixed gaps pass their width.
  item->setWidth(width);
  return item;
}

std::unique_ptr<platform::ActivityIndicatorView> largeWhiteIndicator(Rect frame) {
  auto indicator = std::make_unique<platform::ActivityIndicatorView>(
      platform::ActivityIndicatorView::Style::WhiteLarge);
  indicator->setFrame(frame);
  return indicator;
}

// A web view (`webFrame`, pages scaled to fit) and under it the toolbar, tinted with the
// header colour, both added to `view`.
std::pair<platform::WebView*, platform::Toolbar*> addWebViewAndToolbar(
    platform::View& view, platform::WebViewDelegate* delegate, Rect webFrame) {
  auto web = std::make_unique<platform::WebView>(webFrame);
  web->setDelegate(delegate);
  web->setScalesPageToFit(true);
  platform::WebView* webView = view.addSubview(std::move(web));
  platform::Toolbar* toolbar =
      view.addSubview(std::make_unique<platform::Toolbar>(Rect(0, 416, 320, 44)));
  toolbar->setTintColor(headerTint());
  return {webView, toolbar};
}

// Only web pages are shown here: a feed's or page's link to a file or script is not.
bool isWebAddress(const std::string& url) {
  auto parsed = platform::URL::parse(url);
  // Unparseable strings and any non-http(s) scheme both give false.
  return parsed && parsed->isHttp();
}

}  // namespace

// ============================== WebpageViewController ==============================

WebpageViewController::~WebpageViewController() {
  // Clears the web view's delegate pointer before this controller goes away, then detaches the
  // sharing helper from it.
  if (webpageView_) webpageView_->setDelegate(nullptr);
  sharing_.detach(*this, this, this);
}

void WebpageViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  // Both raw pointers point at subviews now owned by this controller's view.
  std::tie(webpageView_, toolbar_) = addWebViewAndToolbar(*view(), this, Rect(0, 44, 320, 372));

  // Share options are read once, when the view loads, not on every share.
  shareFlags_ = ShareFlags::fromConfiguration();

  const platform::Value plist = core::GlobalVariables::getPlist();
  // The action button is added only when the plist's "hide_weblink_button" is false.
  if (!plist["hide_weblink_button"].boolValue()) {
    // The items below live in this screen's navigation item and toolbar, never longer
    // than the screen, so their actions may reach it.
    navigationItem().setRightBarButtonItem(std::make_shared<BarButtonItem>(
        BarButtonItem::SystemItem::Action, [this](BarButtonItem&) { actionButtonTapped(); }));
    if (auto* nav = navigationController())
      resetBackground(nav->navigationBar(), kNavigationBarBackgroundTag);
  }

  backButton_ = imageItem("back.png", [this](BarButtonItem&) { backpageView(); });
  forwardButton_ = imageItem("forward.png", [this](BarButtonItem&) { forwardpageView(); });
  forwardButton_->setWidth(50);
  safariButton_ = std::make_shared<BarButtonItem>("Safari", BarButtonItem::Style::Bordered,
                                                  [this](BarButtonItem&) { launchSafari(); });
  reloadButton_ = std::make_shared<BarButtonItem>(BarButtonItem::SystemItem::Refresh,
                                                  [this](BarButtonItem&) { reloadpageView(); });
  // One fixed 20-point gap item is placed in the list twice.
  auto gap = space(BarButtonItem::SystemItem::FixedSpace, 20);
  std::vector<std::shared_ptr<BarButtonItem>> items = {
      backButton_,  gap,           forwardButton_,
      gap,          safariButton_, space(BarButtonItem::SystemItem::FlexibleSpace),
      reloadButton_};
  // Records the full count of 7 items; the load callbacks compare against it to know whether the
  // reload item is present.
  toolBarItemCount_ = items.size();
  toolbar_->setItems(std::move(items));
  // The bottom bar is hidden while this screen is pushed.
  setHidesBottomBarWhenPushed(true);
}

void WebpageViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  // Reset on each appearance, so a share screen shown earlier no longer stops the blanking on the
  // next departure.
  toModalView_ = false;
  if (progressView_) {
    progressView_->setHidden(false);
  } else {
    // viewWillDisappear removes the indicator, so it is usually rebuilt here at the portrait spot;
    // resize then moves it if needed.
    progressView_ = toolbar_->addSubview(largeWhiteIndicator(Rect(287, 10, 25, 25)));
    progressView_->startAnimating();
  }
  resize();
}

void WebpageViewController::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  if (progressView_) {
    (void)progressView_->removeFromSuperview();
    // Nulled after removal so the next appearance builds a new indicator instead of reusing the
    // removed one.
    progressView_ = nullptr;
  }
}

void WebpageViewController::viewDidDisappear(bool animated) {
  ViewController::viewDidDisappear(animated);
  // The next page must not open on this one.
  if (!toModalView_ && webpageView_) webpageView_->loadHTMLString(kBlankPage, "");
}

void WebpageViewController::willAnimateRotationToInterfaceOrientation(int orientation,
                                                                      double duration) {
  ViewController::willAnimateRotationToInterfaceOrientation(orientation, duration);
  resize();
}

void WebpageViewController::resize() {
  (void)view();
  // In landscape the indicator moves to x 448 so it stays near the right end of a 480-wide
  // toolbar.
  const bool landscape = platform::isLandscapeOrientation(interfaceOrientation());
  if (progressView_)
    progressView_->setFrame(landscape ? Rect(448, 5, 25, 25) : Rect(287, 10, 25, 25));
  struct Layout {
    Rect web;
    Rect toolbar;
  };
  std::optional<Layout> layout;
  // "desc" leaves room for the navigation bar at the top (44 portrait, 32 landscape); "root"
  // starts at 0. Portrait "desc" gives the web view y 44 to 416 and the toolbar 416 to 460.
  if (parentController_ == "desc")
    layout = landscape ? Layout{Rect(0, 32, 480, 236), Rect(0, 268, 480, 32)}
                       : Layout{Rect(0, 44, 320, 372), Rect(0, 416, 320, 44)};
  else if (parentController_ == "root")
    layout = landscape ? Layout{Rect(0, 0, 480, 236), Rect(0, 236, 480, 32)}
                       : Layout{Rect(0, 0, 320, 372), Rect(0, 372, 320, 44)};
  // Any other opener string leaves the web view and toolbar where they are.
  if (!layout) return;
  // Opened from a story page, the browser lies under that page's translucent bar on the
  // phone; its navigation controller gives it the room below the bar.
  if (auto* nav = navigationController(); nav && parentController_ == "desc") {
    layout->web = nav->frameFromUnderBar(layout->web);
    layout->toolbar = nav->frameFromUnderBar(layout->toolbar);
  }
  webpageView_->setFrame(layout->web);
  toolbar_->setFrame(layout->toolbar);
}

void WebpageViewController::showWebPageView() {
  (void)view();
  // The entry is copied from the feed again on each show; the share sheet reads this copy.
  entry_ = feedEntryAt(feed_, storyIndex_);
  // Cleared first, so a rejected URL leaves loadedURL() empty.
  loadedURL_.clear();
  if (isWebAddress(entryURL_)) {
    loadedURL_ = entryURL_;
    webpageView_->loadRequest(platform::URLRequest(entryURL_));
  } else {
    platform::log("the in-app browser shows web addresses only");
  }
  // Disabled until the new page finishes and endLoad reads its history.
  backButton_->setEnabled(false);
  forwardButton_->setEnabled(false);
  // Shows the navigation bar again, in case it was hidden before this page was shown.
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false);
}

// ---- actions ----

void WebpageViewController::launchSafari() {
  (void)platform::Application::sharedApplication().openURL(entryURL_);
}

void WebpageViewController::backpageView() {
  webpageView_->goBack();
}

void WebpageViewController::forwardpageView() {
  webpageView_->goForward();
}

void WebpageViewController::reloadpageView() {
  webpageView_->reload();
}

void WebpageViewController::emailAction() {
  (void)platform::Application::sharedApplication().openURL("mailto:?subject=subject&body=body");
}

void WebpageViewController::actionButtonTapped() {
  // The saved flag passed to the title list is false when there is no entry.
  sharing_.showSheet(view(), this, shareSheetTitles(false, shareFlags_, entry_ && entry_->isSaved));
}

void WebpageViewController::clickedButtonAtIndex(platform::ActionSheet& sheet, int buttonIndex) {
  // Indexes outside the sheet's buttons are ignored, so the title lookup below stays in range.
  if (buttonIndex < 0 || buttonIndex >= sheet.numberOfButtons()) return;
  const std::string& choice = sheet.buttonTitles()[static_cast<std::size_t>(buttonIndex)];
  const core::Entry none;
  // With no entry, an empty entry stands in, so title, thumbnail and description all fall back to
  // "".
  const core::Entry& e = entry_ ? *entry_ : none;
  const std::string title = e.title.value_or("");
  if (choice == kShareOnTwitterTitle) {
    // Set before presenting, so the viewDidDisappear fired as the share screen covers the browser
    // does not blank the page.
    toModalView_ = true;
    (void)sharing_.shareOnTwitter(*this, title, entryURL_);
  } else if (choice == kShareOnFacebookTitle) {
    toModalView_ = true;
    (void)sharing_.shareOnFacebook(*this, title, entryURL_, e.thumbnail.value_or(""),
                                   e.formattedDescription.value_or(""));
  } else if (choice == kSendInEmailTitle) {
    toModalView_ = true;
    (void)EntrySharing::sendInEmail(*this, this, title, entryURL_);
  }
  // The favourites entries change nothing here.
}

void WebpageViewController::clickedButtonAtIndex(platform::AlertView&, int buttonIndex) {
  if (buttonIndex == 0) {
    launchSafari();
  } else if (buttonIndex == 1) {
    if (auto* nav = navigationController()) (void)nav->popViewControllerAnimated(true);
  }
}

void WebpageViewController::mailComposeControllerDidFinish(platform::MailComposeViewController&,
                                                           platform::MailComposeResult,
                                                           const platform::Error*) {
  // Dismisses the mail screen whatever its result or error.
  dismissModalViewControllerAnimated(true);
}

void WebpageViewController::closeView() {
  platform::View* v = view();
  // y 485 puts the view just below a 480-point-high screen; the view is moved, not removed.
  platform::View::animate("closeView", 1.0, [v] { v->setFrame(Rect(0, 485, 320, 480)); });
}

// ---- web view ----

void WebpageViewController::webViewDidStartLoad(platform::WebView& webView) {
  if (auto* nav = navigationController()) {
    // The bar is brought back to the delegate's y, keeping its own width and height.
    const float y = ContentAppDelegate::navigationBarY();
    // The animation applies its changes at once, while the controller is known to exist.
    platform::View::animate("showNavigationBar", 0.5, [nav, y] {
      const Rect bar = nav->navigationBar().frame();
      nav->setNavigationBarFrameOnScreen(Rect(0, y, bar.width(), bar.height()));
    });
  }
  webView.setScalesPageToFit(true);
  if (progressView_) progressView_->startAnimating();
  std::vector<std::shared_ptr<BarButtonItem>> items = toolbar_->items();
  // Only a full toolbar loses its last item, the reload button. If a second load starts before the
  // first ends, the count is already 6, so nothing more is removed.
  if (items.size() == toolBarItemCount_) {
    items.pop_back();
    toolbar_->setItems(std::move(items));
  }
}

void WebpageViewController::webViewDidFinishLoad(platform::WebView& webView) {
  endLoad(webView);
}

void WebpageViewController::didFailLoadWithError(platform::WebView& webView,
                                                 const platform::Error&) {
  // Not reported to the person, but the reload item comes back so the page can be tried
  // again.
  endLoad(webView);
}

void WebpageViewController::endLoad(platform::WebView& webView) {
  // Back and forward follow the web view's history after every finished or failed load.
  backButton_->setEnabled(webView.canGoBack());
  forwardButton_->setEnabled(webView.canGoForward());
  if (progressView_) progressView_->stopAnimating();
  std::vector<std::shared_ptr<BarButtonItem>> items = toolbar_->items();
  // The reload item is appended only when missing, so repeated ends never add it twice.
  if (items.size() < toolBarItemCount_) {
    items.push_back(reloadButton_);
    toolbar_->setItems(std::move(items));
  }
}

// ============================== WebSliderViewController ==============================

namespace {

std::mutex& sliderLock() {
  static std::mutex lock;
  return lock;
}

// The one panel. Reachable until the process ends, never destroyed by it: the panel's
// web view must not outlive the engine's run loop at exit.
WebSliderViewController*& sliderInstance() {
  // Holds the one panel; it stays null until the first popOut.
  static WebSliderViewController* instance = nullptr;
  return instance;
}

}  // namespace

WebSliderViewController* WebSliderViewController::shared() {
  // The pointer is read under the lock that popOut uses to create the panel.
  std::lock_guard lock(sliderLock());
  return sliderInstance();
}

void WebSliderViewController::destroySharedForTesting() {
  WebSliderViewController* panel;
  {
    std::lock_guard lock(sliderLock());
    // The pointer is taken and cleared under the lock, but the panel is deleted after the lock is
    // released, so its destructor never runs while the lock is held.
    panel = std::exchange(sliderInstance(), nullptr);
  }
  delete panel;
}

WebSliderViewController& WebSliderViewController::popOut(const platform::URLRequest& request,
                                                         platform::View& view) {
  WebSliderViewController* panel;
  {
    std::lock_guard lock(sliderLock());
    // Created on first use only; later calls reuse the same panel and never delete it.
    if (!sliderInstance()) sliderInstance() = new WebSliderViewController();
    panel = sliderInstance();
  }
  platform::debugLog(panel, __FILE__, __LINE__, "called popuot method");
  // The panel's view starts at downFrame, so the first slide comes up from below the screen.
  platform::View* panelView = panel->view();
  // Each call puts the panel's view on top of the given view.
  view.addSubview(*panelView);
  // The request replaces whatever page the panel showed before.
  panel->webpageView_->loadRequest(request);
  // Slides the panel to upFrame, 20 points from the top, over one second.
  platform::View::animate("popOut", 1.0, [panelView] { panelView->setFrame(upFrame()); });
  return *panel;
}

WebSliderViewController::~WebSliderViewController() {
  // Clears the web view's delegate pointer before the panel goes away.
  if (webpageView_) webpageView_->setDelegate(nullptr);
}

void WebSliderViewController::loadView() {
  // The panel's view starts off screen, at downFrame.
  setView(std::make_unique<platform::View>(downFrame()));
}

void WebSliderViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  // The web view fills 416 points, with the toolbar below it at y 416.
  std::tie(webpageView_, toolbar_) = addWebViewAndToolbar(*view(), this, Rect(0, 0, 320, 416));

  // The items live in this panel's toolbar, so their actions never outlive it.
  backButton_ = imageItem("back.png", [this](BarButtonItem&) { backpageView(); });
  forwardButton_ = imageItem("forward.png", [this](BarButtonItem&) { forwardpageView(); });
  forwardButton_->setWidth(50);
  auto close = std::make_shared<BarButtonItem>("Close", BarButtonItem::Style::Bordered,
                                               [this](BarButtonItem&) { closeView(); });
  // The close button gets a fixed 57-point width.
  close->setWidth(57);
  auto reload = std::make_shared<BarButtonItem>(BarButtonItem::SystemItem::Refresh,
                                                [this](BarButtonItem&) { reloadpageView(); });
  // Builds a fresh flexible space for each slot instead of sharing one item.
  auto flexible = [] { return space(BarButtonItem::SystemItem::FlexibleSpace); };
  toolbar_->setItems(
      {backButton_, flexible(), forwardButton_, flexible(), close, flexible(), std::move(reload)});
  // The spinner sits on the toolbar near the back button and is created once, for the panel's
  // life.
  spinner_ = toolbar_->addSubview(largeWhiteIndicator(Rect(50, 10, 25, 25)));
  TESSIVANE_DLOG("I've reached WebpageController");
}

void WebSliderViewController::closeView() {
  TESSIVANE_DLOG("close the pageview");
  platform::View* v = view();
  platform::View::animate("closeView", 1.0, [v] { v->setFrame(downFrame()); });
  TESSIVANE_DLOG("closed the pageview successfully");
  // The one-second delay matches the one-second slide, so the page is blanked only after it is out
  // of sight. The call is tied to weak_'s handle, which ends with the panel.
  platform::performAfterDelay(weak_.handle(), std::chrono::seconds(1),
                              [this] { clearWebpageView(); });
}

void WebSliderViewController::clearWebpageView() {
  webpageView_->loadHTMLString(kBlankPage, "");
}

void WebSliderViewController::backpageView() {
  TESSIVANE_DLOG("go to previous pageview");
  webpageView_->goBack();
}

void WebSliderViewController::forwardpageView() {
  TESSIVANE_DLOG("go to next pageview");
  webpageView_->goForward();
}

void WebSliderViewController::reloadpageView() {
  TESSIVANE_DLOG("reload the pageview");
  webpageView_->reload();
}

void WebSliderViewController::checkForMovement() {
  // Back and forward are enabled to match the web view's history after each finished load.
  backButton_->setEnabled(webpageView_->canGoBack());
  forwardButton_->setEnabled(webpageView_->canGoForward());
}

void WebSliderViewController::webViewDidStartLoad(platform::WebView& webView) {
  webView.setScalesPageToFit(true);
  // The spinner is stopped in webViewDidFinishLoad.
  spinner_->startAnimating();
  TESSIVANE_DLOG("started loading in WebpageController");
}

void WebSliderViewController::webViewDidFinishLoad(platform::WebView&) {
  checkForMovement();
  spinner_->stopAnimating();
}

void WebSliderViewController::didFailLoadWithError(platform::WebView&,
                                                   const platform::Error& error) {
  // A failed load is only logged; the panel shows nothing about it.
  TESSIVANE_DLOG("did fail with error");
  TESSIVANE_DLOG("error is: " + error.localizedDescription());
}

}  // namespace screens
