/*
 * Presents an ad landing page as a screen of its own. viewWillAppear builds the view tree once,
 * the web view's delegate callbacks drive the spinner and loading label, and destroyView curls the
 * view away and then detaches it from its superview. Frames are fixed at 320 points wide, and the
 * subview pointers refer to children that the root view holds. Weak handles from weak_ drop the
 * delayed hide and the close completion if the controller is gone.
 */
#include "ads/marquee/mm_ad_overlay_web_view_controller.h"

#include <chrono>

#include "ads/marquee/marquee_settings.h"
#include "ads/marquee/mm_overlay_view.h"
#include "platform/base/log.h"

namespace ads::marquee {
namespace {

// webViewDidStartLoad schedules loadingDone this far out, whatever the page does meanwhile.
constexpr std::chrono::seconds kLoadingShown{2};
constexpr double kCloseSeconds = 0.5;

}  // namespace

MMAdOverlayWebViewController::MMAdOverlayWebViewController(std::string title)
    : headerTitle_(std::move(title)) {}

MMAdOverlayWebViewController::~MMAdOverlayWebViewController() {
  // Clearing the web view's delegate pointer stops callbacks from reaching a destroyed controller.
  if (adWebView_) adWebView_->setDelegate(nullptr);
}

void MMAdOverlayWebViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  // A set adWebView_ means the tree already exists, so appearing again does not stack a second web
  // view and set of controls.
  if (!adWebView_) overlayViewForAdView();
}

platform::View* MMAdOverlayWebViewController::overlayViewForAdView() {
  platform::View* root = view();
  const platform::Rect webFrame =
      showTitlebar_ ? platform::Rect{0, 44, 320, 436} : platform::Rect{0, 0, 320, 480};
  auto web = std::make_unique<platform::WebView>(webFrame);
  web->setDelegate(this);
  web->setScalesPageToFit(true);
  adWebView_ = root->addSubview(std::move(web));
  if (showTitlebar_) {
    // The stop item is the toolbar's, inside the view this controller owns.
    toolbar_ = root->addSubview(makeTitleBar({0, 0, 320, 44}, headerTitle_, titlebarColor_,
                                             [this] { destroyView(); }));
  } else {
    auto close = std::make_unique<platform::Button>(platform::Rect{290, 430, 30, 30},
                                                    platform::Button::Type::RoundedRect);
    close->setTitle("X");
    close->addTarget([this](platform::Control&) { destroyView(); },
                     platform::kControlEventTouchUpInside);
    closeButton_ = root->addSubview(std::move(close));
  }
  auto spinner = std::make_unique<platform::ActivityIndicatorView>(
      platform::ActivityIndicatorView::Style::Gray);
  spinner->setFrame({0, 0, 20, 20});
  spinner->setCenter(webFrame.center());
  spinner_ = root->addSubview(std::move(spinner));
  auto label = std::make_unique<platform::Label>(
      platform::Rect{0, webFrame.center().y + 15, 320, 20});
  label->setText("Loading...");
  label->setTextAlignment(platform::TextAlignment::Center);
  label->setBackgroundColor(platform::Color::clearColor());
  label->setHidden(true);
  loadingLabel_ = root->addSubview(std::move(label));
  return root;
}

void MMAdOverlayWebViewController::loadingDone() {
  // The null checks let this run before the view tree exists.
  if (spinner_) spinner_->stopAnimating();
  if (loadingLabel_) loadingLabel_->setHidden(true);
}

void MMAdOverlayWebViewController::destroyView() {
  platform::View* root = view();
  // The curl runs on the superview when there is one; a detached root curls itself.
  platform::View* host = root->superview() ? root->superview() : root;
  const platform::WeakHandle alive = weak_.handle();
  platform::View::animate(
      "HideAdOverlayView", kCloseSeconds,
      platform::ViewTransition{platform::ViewAnimationTransition::CurlUp, host, true},
      [root] { root->setHidden(true); },
      [this] {
        // The controller owns its view: taking it off its superview destroys nothing.
        if (platform::View* v = view(); v && v->superview()) (void)v->removeFromSuperview();
      },
      alive);
}

bool MMAdOverlayWebViewController::shouldStartLoadWithRequest(platform::WebView& webView,
                                                              const platform::URLRequest& request,
                                                              platform::WebViewNavigationType) {
  if (routeLink(request.url()).route != LinkRoute::Drop) return true;
  // Logged at most once per page of this web view, so a page retrying a dropped link does not
  // flood the log.
  if (droppedOnce_.firstTime(webView))
    platform::log("MMAdOverlayWebViewController: dropped a load of " +
                  platform::logExcerpt(request.url()));
  return false;
}

void MMAdOverlayWebViewController::webViewDidStartLoad(platform::WebView&) {
  spinner_->startAnimating();
  loadingLabel_->setHidden(false);
  // Each start schedules its own hide, so overlapping loads each end the loading state 2 seconds
  // after they began.
  platform::performAfterDelay(weak_.handle(), kLoadingShown, [this] { loadingDone(); });
}

void MMAdOverlayWebViewController::didFailLoadWithError(platform::WebView&, const platform::Error&) {
  // The delayed hide scheduled at load start still fires later; loadingDone only stops and hides,
  // so running it twice changes nothing.
  loadingDone();
}

}  // namespace ads::marquee
