/*
 * Builds a full-screen page around one AdLoomWebView and drives it through layout, loading and the
 * page's appear and disappear steps. The constructor makes the view at the main screen's bounds
 * and registers this controller as both its listener and its modal controller; the destructor
 * clears both before the view is torn down. loadViewWithBounds lays the view out, adds the
 * optional close button and the loading spinner, and on the first layout at a size other than the
 * one loaded at it reloads the view and hides it until finishLoad or a failure starts the
 * held-back transition. On a pad form sheet the close button moves between the content view and
 * the root view as the page appears, rotates and disappears, keeping its place on screen.
 */
#include "ads/adloom/adloom_web_view_controller.h"

#include <utility>

#include "ads/adloom/adloom_analytics_data.h"
#include "ads/adloom/adloom_image_cache.h"
#include "ads/adloom/adloom_interstitial_ad.h"
#include "platform/base/log.h"
#include "platform/net/url.h"
#include "platform/net/url_connection.h"
#include "platform/net/url_request.h"
#include "platform/ui/application.h"

namespace ads::adloom {

// The view is made at this size, and loadViewWithBounds compares the first bounds it gets against
// it to decide whether to reload.
AdLoomWebViewController::AdLoomWebViewController(bool transparent)
    : initialFrame_(platform::Application::sharedApplication().mainScreenBounds()) {
  webView_ = std::make_unique<AdLoomWebView>(initialFrame_);
  webView_->setTransparent(transparent);
  webView_->setAdloomViewController(this);
  // As listener, this controller takes every load failure for itself (didFailLoadWithError returns
  // true), so the view never shows its alert for a page.
  webView_->setDelegate(this);
  loadingSpinner_ =
      std::make_unique<platform::ActivityIndicatorView>(platform::ActivityIndicatorView::Style::White);
}

AdLoomWebViewController::~AdLoomWebViewController() {
  // The view keeps raw pointers to this controller, so they are cleared first and no callback
  // reaches a controller that is being destroyed.
  webView_->setDelegate(nullptr);
  webView_->setAdloomViewController(nullptr);
  (void)webView_->removeFromSuperview();
  (void)loadingSpinner_->removeFromSuperview();
  if (closeButton_) (void)closeButton_->removeFromSuperview();
}

// The view and the base share one analytics recorder, so the view's page visits and the base's
// records go to the same place.
void AdLoomWebViewController::setAnalytics(std::shared_ptr<AdLoomAnalyticsData> analytics) {
  webView_->setAnalytics(analytics);
  AdLoomModalViewController::setAnalytics(std::move(analytics));
}

void AdLoomWebViewController::setPubDelegate(std::weak_ptr<AdLoomDelegateWrapper> delegate) {
  webView_->setPubDelegate(delegate);
  AdLoomModalViewController::setPubDelegate(std::move(delegate));
}

void AdLoomWebViewController::load(const platform::URL& url) {
  // Every other scheme is dropped without a load; for example a "file:" or "tel:" URL leaves the
  // view as it was.
  if (!url.isHttp() && url.scheme() != "about") return;
  std::string text = url.string();
  if (showCloseButton()) text += "#sdk_close";
  webView_->loadRequest(platform::URLRequest(std::move(text)));
}

void AdLoomWebViewController::closeThis() {
  relinquishScreen();
}

void AdLoomWebViewController::loadViewWithBounds(platform::Rect bounds) {
  const platform::Size content = contentSize();
  // With no content size the view fills the bounds. Otherwise it is centred: bounds 320x480 and
  // content 200x100 give origin (60, 190), and the flexible margins keep it centred when the
  // bounds change.
  if (content.width == 0 || content.height == 0) {
    webView_->setFrame(bounds);
  } else {
    webView_->setFrame({(bounds.width() - content.width) / 2, (bounds.height() - content.height) / 2,
                        content.width, content.height});
    webView_->setAutoresizingMask(
        platform::kAutoresizingFlexibleLeftMargin | platform::kAutoresizingFlexibleRightMargin |
        platform::kAutoresizingFlexibleTopMargin | platform::kAutoresizingFlexibleBottomMargin);
  }
  platform::View* contentView = modalContentView();
  contentView->addSubview(*webView_);
  view()->setBackgroundColor(webView_->transparent() ? platform::Color::clearColor()
                                                     : webView_->backgroundColor());

  if (showCloseButton()) {
    // Without a cached "close" image the button still gets added, with zero size, at
    // closeButtonOrigin.
    auto image = AdLoomImageCache::sharedCache().fetchImageNamed("close");
    auto button = std::make_unique<platform::Button>(
        platform::Rect(closeButtonOrigin(), image ? image->size() : platform::Size{}));
    button->setImage(image);
    button->setShowsTouchWhenHighlighted(true);
    button->setEnabled(true);
    // The page owns its button.
    button->addTarget([this](platform::Control&) { closeThis(); },
                      platform::kControlEventTouchUpInside);
    // A later layout replaces the earlier button, so the content view holds only one.
    if (closeButton_) (void)closeButton_->removeFromSuperview();
    closeButton_ = std::move(button);
    contentView->addSubview(*closeButton_);
    // The origin may be negative, for example (-10, -12), so clipping is turned off on all three
    // views or the part outside the sheet would be cut.
    if (isPadFormSheet()) {
      // A button placed outside the sheet stays visible.
      webView_->setClipsToBounds(false);
      contentView->setClipsToBounds(false);
      view()->setClipsToBounds(false);
    }
    contentView->setNeedsLayout();
    contentView->setNeedsDisplay();
  }

  // Only the first layout can trigger this. For example, made while the screen was 768x1024,
  // loaded, then laid out at 320x480: the view reloads at alpha 0, and the start transition waits
  // for finishLoad.
  if (firstShow_ && loaded_ && bounds != initialFrame_) {
    // Laid out at another size than it loaded at: load again and come on after.
    webView_->reload();
    delayAdStartAnimation_ = true;
    webView_->setAlpha(0);
  }
  firstShow_ = false;

  // A 20x20 spinner centred in the bounds, for example at (150, 230) in 320x480; finishLoad
  // removes it.
  if (!loaded_) {
    loadingSpinner_->setFrame({(bounds.width() - 20) / 2, (bounds.height() - 20) / 2, 20, 20});
    loadingSpinner_->setAutoresizingMask(platform::kAutoresizingFlexibleLeftMargin |
                                         platform::kAutoresizingFlexibleRightMargin);
    loadingSpinner_->startAnimating();
    webView_->addSubview(*loadingSpinner_);
  }
}

void AdLoomWebViewController::landingPageWillAppear() {
  AdLoomModalViewController::landingPageWillAppear();
  webView_->notifyHtmlOfEvent("landingPageWillAppear");
}

void AdLoomWebViewController::landingPageDidAppear() {
  AdLoomModalViewController::landingPageDidAppear();
  // The platform may tell the view it appeared before its content was built.
  liftCloseButtonIntoWindow();
  webView_->notifyHtmlOfEvent("landingPageDidAppear");
}

void AdLoomWebViewController::landingPageWillDisappear() {
  webView_->notifyHtmlOfEvent("landingPageWillDisappear");
  AdLoomModalViewController::landingPageWillDisappear();
  // Recorded after the base's step, for example "ads.example/done" when the host name is
  // "ads.example".
  if (analytics()) analytics()->recordVisit(analytics()->httpHostName() + "/done");
}

void AdLoomWebViewController::landingPageDidDisappear() {
  webView_->notifyHtmlOfEvent("landingPageDidDisappear");
  AdLoomModalViewController::landingPageDidDisappear();
}

namespace {

// Where `view`'s bounds origin lies in its window (transforms aside).
platform::Point originInWindow(const platform::View& view) {
  // Converting the window's origin gives the negative of the view's own origin: a view at (60,
  // 190) gets p = (-60, -190), so (60, 190) is returned.
  const platform::Point p = view.convertPointFromWindow({0, 0});
  return {-p.x, -p.y};
}

}  // namespace

void AdLoomWebViewController::viewDidAppear(bool animated) {
  AdLoomModalViewController::viewDidAppear(animated);
  // Set before lifting, because liftCloseButtonIntoWindow does nothing unless the view has
  // appeared.
  viewAppeared_ = true;
  liftCloseButtonIntoWindow();
}

void AdLoomWebViewController::viewWillDisappear(bool animated) {
  // The button goes back into the content view before the base's disappear step, so it leaves with
  // the sheet at its first origin.
  putCloseButtonBack();
  viewAppeared_ = false;
  AdLoomModalViewController::viewWillDisappear(animated);
}

void AdLoomWebViewController::willRotateToInterfaceOrientation(int orientation, double duration) {
  // The button rotates with the sheet while inside it, and it is lifted again once the rotation
  // ends.
  putCloseButtonBack();
  AdLoomModalViewController::willRotateToInterfaceOrientation(orientation, duration);
}

void AdLoomWebViewController::didRotateFromInterfaceOrientation(int fromOrientation) {
  AdLoomModalViewController::didRotateFromInterfaceOrientation(fromOrientation);
  liftCloseButtonIntoWindow();
}

void AdLoomWebViewController::liftCloseButtonIntoWindow() {
  platform::View* content = modalContentView();
  // Lifting happens only for a shown pad form sheet whose button is still inside its content view.
  if (!closeButton_ || !content || !viewAppeared_ || !isPadFormSheet()) return;
  if (closeButton_->superview() != content) return;
  const platform::Rect frame = closeButton_->frame();
  // A button wholly inside the sheet, such as one at (5, 5), stays where it is.
  if (frame.minX() >= 0 && frame.minY() >= 0) return;
  platform::View* window = content;
  while (window->superview()) window = window->superview();
  const platform::Point origin = originInWindow(*content);
  const platform::Point windowOrigin = originInWindow(*window);
  // Content coordinates become root coordinates: add the content's window origin, then subtract
  // the root's.
  closeButton_->setFrame({frame.minX() + origin.x - windowOrigin.x,
                          frame.minY() + origin.y - windowOrigin.y, frame.width(), frame.height()});
  window->addSubview(*closeButton_);
}

void AdLoomWebViewController::putCloseButtonBack() {
  platform::View* content = modalContentView();
  if (!closeButton_ || !content) return;
  platform::View* holder = closeButton_->superview();
  // Nothing to do when the button has no parent or is already in the content view.
  if (!holder || holder == content) return;
  const platform::Rect frame = closeButton_->frame();
  const platform::Point from = originInWindow(*holder);
  const platform::Point to = originInWindow(*content);
  // This reverses the lift. A button at (274, 450) in the root, with the content at (284, 462),
  // goes back to (-10, -12).
  closeButton_->setFrame(
      {frame.minX() + from.x - to.x, frame.minY() + from.y - to.y, frame.width(), frame.height()});
  content->addSubview(*closeButton_);
}

void AdLoomWebViewController::finishLoad() {
  // A page held back by the reload comes on only now, fully visible, and its transition starts
  // here.
  if (delayAdStartAnimation_) {
    delayAdStartAnimation_ = false;
    webView_->setAlpha(1);
    startTransition();
  }
  // Only the first finished load stops the spinner and reports an interstitial as ready; later
  // loads, such as links or the reload, skip this.
  if (!loaded_) {
    loaded_ = true;
    loadingSpinner_->stopAnimating();
    (void)loadingSpinner_->removeFromSuperview();
    if (auto interstitial = interstitialAd()) interstitial->interstitialReady();
  }
}

void AdLoomWebViewController::webViewDidFinishLoad(AdLoomWebView& /*webView*/) {
  finishLoad();
}

bool AdLoomWebViewController::didFailLoadWithError(AdLoomWebView& webView,
                                                   const platform::Error& error) {
  // Setting loaded_ here means a later finished load cannot also report the interstitial as ready.
  // A page that is not an interstitial keeps loaded_ false, and its spinner stays.
  if (!loaded_) {
    if (auto interstitial = interstitialAd()) {
      loaded_ = true;
      // The failed ad's page is stopped: nothing of it runs, or raises a dialog, any more.
      if (!(error.domain == platform::kURLErrorDomain &&
            error.code == platform::kURLErrorCancelled))
        webView.endPage();
      platform::log("<AdLoom> Interstitial web view failed to load: Error Domain=" + error.domain +
                    " Code=" + std::to_string(error.code) + " \"" + error.localizedDescription() +
                    "\"");
      interstitial->interstitialDidFailToLoad();
    }
  }
  // A page held back for its load again still comes on: a failed load must not leave
  // the screen taken with nothing shown.
  if (delayAdStartAnimation_) {
    delayAdStartAnimation_ = false;
    webView_->setAlpha(1);
    startTransition();
  }
  // Returning true tells the view the failure is handled, so the view neither logs its warning nor
  // shows its alert.
  return true;
}

}  // namespace ads::adloom
