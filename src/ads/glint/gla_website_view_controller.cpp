/*
 * Runs the in-app website screen. loadURL() checks the URL, makes the web view if needed and
 * starts the load, while loadView() builds the toolbar and places the web view above it. The
 * web-view delegate callbacks route each navigation: click-to-X URLs go to the system through a
 * posted task, non-http URLs are refused, and a back step onto the blank page starts closing.
 * Closing always goes through cancelWebViewLoading(), which sets willDismiss_ and loads
 * about:blank; when that page finishes, webViewDidFinishLoad() asks the ad controller to dismiss
 * the screen. Once willDismiss_ is set, all four toolbar actions do nothing.
 */
#include "ads/glint/gla_website_view_controller.h"

#include <array>

#include "ads/glint/gla_ad_view_controller.h"
#include "ads/glint/gla_base64.h"
#include "platform/base/base_settings.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/net/url.h"
#include "platform/ui/application.h"
#include "platform/ui/image.h"

namespace ads::glint {

namespace {

// This is both the page loaded to close the screen and the only non-http URL that isLoadableURL
// accepts.
constexpr std::string_view kAboutBlank = "about:blank";
// The toolbar's fixed height. loadView gives the web view the rest of the bounds: a view 480
// points tall gets a 436-point web view, with the toolbar at y 436.
constexpr float kToolbarHeight = 44;

// The toolbar's icons: 20 x 20 white PNGs drawn for this client.
constexpr std::string_view kBackIcon =
    "iVBORw0KGgoAAAANSUhEUgAAABQAAAAUCAYAAACNiR0NAAAAPUlEQVR42t3UsQkAQAzDQO2/"
    "tLLAV8GGJwa1VxqVZJwDX1uDJk"
    "GToEnQJGgS9HuQBkgDpAHSAGmANMADBzuirhsspM6e8wAAAABJRU5ErkJggg==";
constexpr std::string_view kForwardIcon =
    "iVBORw0KGgoAAAANSUhEUgAAABQAAAAUCAYAAACNiR0NAAAAOklEQVR42t3UsQkAMAwDQe2/"
    "9HsBl35QIlB7jY0C5LJ5Etxy"
    "DmKAGCAGiAFigNSDvUfpfeyecfh8YAe86Bss/+ebhwAAAABJRU5ErkJggg==";
constexpr std::string_view kOutsideIcon =
    "iVBORw0KGgoAAAANSUhEUgAAABQAAAAUCAYAAACNiR0NAAAAU0lEQVR42tXUwQ0AIAgDwO6/"
    "dF0AFAokQuLDhyc2KkiicyiL"
    "vJJBb5OlYLZC4LMLYy6BLnK7Nkzk1QbCyLAMYgrkRIecODK/zTAEKk8P3Z/DIvAAmNDpT7GBpeAAAAAASUVORK5CYII=";

// Decodes a base64 PNG into a named image. A string that fails to decode yields nullptr, which is
// handed to the bar button item as it is.
std::shared_ptr<const platform::Image> icon(std::string_view base64, std::string name) {
  auto bytes = GLABase64::decodeString(base64);
  if (!bytes) return nullptr;
  return platform::Image::imageWithData(*bytes, std::move(name));
}

// hasClickToXExtension matches these anywhere in the URL, not only at its end, so a ".mp4"
// followed by a query string still counts.
constexpr std::array<std::string_view, 7> kClickToXExtensions = {".mp4", ".3gp", ".3g2", ".mov",
                                                                 ".amr", ".mp3", ".wav"};

}  // namespace

GLAWebsiteViewController::GLAWebsiteViewController(GLAAdViewController* adViewController)
    : adViewController_(adViewController) {}

// Clears the web view's delegate first, so no delegate callback reaches this object while it is
// being destroyed.
GLAWebsiteViewController::~GLAWebsiteViewController() {
  if (webView_) webView_->setDelegate(nullptr);
}

// A configured glint.clickToXPrefixes list replaces the defaults entirely. Otherwise the defaults
// are built from three host settings: the store host with http and https, the video domain with
// plain and www http, the maps host when set, and "tel:". The list is rebuilt on every call, so a
// settings change applies at the next check.
std::vector<std::string> GLAWebsiteViewController::clickToXPrefixes() {
  const platform::Settings& settings = platform::Settings::shared();
  if (auto prefixes = settings.find(kClickToXPrefixesSetting)) return std::move(*prefixes);
  const std::string store = settings.get(platform::kAppStoreHostSetting);
  const std::string video = settings.get(platform::kYoutubeWatchDomainSetting);
  const std::string maps = settings.get(platform::kMapsWebHostSetting);
  std::vector<std::string> prefixes = {"http://" + store + "/", "https://" + store + "/",
                                       "http://" + video + "/", "http://www." + video + "/"};
  if (!maps.empty()) prefixes.push_back("http://" + maps + "/");
  prefixes.emplace_back("tel:");
  return prefixes;
}

// With matchPrefix true, as used for navigations, the URL must begin with a prefix. With false, as
// used for the initial URL, a prefix found anywhere counts, for example one inside a redirect's
// query.
bool GLAWebsiteViewController::isClickToXURL(std::string_view url, bool matchPrefix) {
  for (const std::string& prefix : clickToXPrefixes()) {
    if (matchPrefix ? url.starts_with(prefix) : url.find(prefix) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool GLAWebsiteViewController::hasClickToXExtension(std::string_view url) {
  for (std::string_view ending : kClickToXExtensions) {
    if (url.find(ending) != std::string_view::npos) return true;
  }
  return false;
}

// Only about:blank is accepted word for word. Anything else must parse, be http(s) and have a
// host, so "tel:" URLs are refused.
bool GLAWebsiteViewController::isLoadableURL(std::string_view url) {
  if (url == kAboutBlank) return true;
  auto parsed = platform::URL::parse(url);
  return parsed && parsed->isHttp() && !parsed->host().empty();
}

// Records the URL in initialURL_ for the click-to-X check in webViewDidStartLoad. If the view is
// already loaded, a newly made web view is added to it here; otherwise loadView adds it later and
// reuses it.
bool GLAWebsiteViewController::loadURL(const platform::URLRequest& request) {
  if (!isLoadableURL(request.url())) {
    TESSIVANE_DLOG("website screen loads only http and https: dropped");
    return false;
  }
  initialURL_ = request.url();
  if (!webView_) {
    makeWebView();
    if (isViewLoaded()) view()->addSubview(*webView_);
  }
  webView_->loadRequest(request);
  return true;
}

void GLAWebsiteViewController::makeWebView() {
  webView_ = std::make_unique<platform::WebView>();
  webView_->setDelegate(this);
  webView_->setScalesPageToFit(true);
  webView_->setAutoresizingMask(platform::kAutoresizingFlexibleWidth |
                                platform::kAutoresizingFlexibleHeight);
  webView_->setContentMode(platform::ContentMode::Redraw);
}

// Stores the flag for a later loadView. If the toolbar exists, its items are rebuilt: the
// open-outside item is removed wherever it is, then appended again only when allowed, so repeated
// calls never duplicate it.
void GLAWebsiteViewController::setCanBreakOutToSafari(bool allowed) {
  canBreakOutToSafari_ = allowed;
  if (!toolbar_) return;
  std::vector<std::shared_ptr<platform::BarButtonItem>> items = toolbar_->items();
  std::erase(items, safariItem_);
  if (allowed) items.push_back(safariItem_);
  toolbar_->setItems(std::move(items));
}

// Builds a view the size of the application frame, with the toolbar pinned to its bottom by a
// flexible top margin and the web view filling the rest. The items run done, back, forward,
// flexible space, then open-outside when allowed, so the space pushes that item to the right edge.
// Forward and open-outside start disabled, and webViewDidFinishLoad enables them.
void GLAWebsiteViewController::loadView() {
  const platform::Rect frame = platform::Application::sharedApplication().applicationFrame();
  auto view = std::make_unique<platform::View>(frame);
  view->setBackgroundColor(platform::Color::whiteColor());
  view->setOpaque(true);
  view->setAlpha(1);
  view->setAutoresizingMask(platform::kAutoresizingFlexibleWidth |
                            platform::kAutoresizingFlexibleHeight);
  const platform::Rect bounds = view->bounds();

  auto toolbar = std::make_unique<platform::Toolbar>(
      platform::Rect(0, bounds.height() - kToolbarHeight, bounds.width(), kToolbarHeight));
  toolbar->setBarStyle(2);
  toolbar->setAutoresizingMask(platform::kAutoresizingFlexibleWidth |
                               platform::kAutoresizingFlexibleTopMargin);
  // The items are owned by this screen and its toolbar; their actions run while it lives.
  doneItem_ = std::make_shared<platform::BarButtonItem>(
      platform::BarButtonItem::SystemItem::Done, [this](platform::BarButtonItem&) { done(); });
  doneItem_->setStyle(platform::BarButtonItem::Style::Done);
  backItem_ = std::make_shared<platform::BarButtonItem>(
      icon(kBackIcon, "GLABack"), platform::BarButtonItem::Style::Plain,
      [this](platform::BarButtonItem&) { goBack(); });
  backItem_->setWidth(40);
  forwardItem_ = std::make_shared<platform::BarButtonItem>(
      icon(kForwardIcon, "GLAForward"), platform::BarButtonItem::Style::Plain,
      [this](platform::BarButtonItem&) { goForward(); });
  forwardItem_->setWidth(54);
  forwardItem_->setEnabled(false);
  safariItem_ = std::make_shared<platform::BarButtonItem>(
      icon(kOutsideIcon, "GLAOpenOutside"), platform::BarButtonItem::Style::Plain,
      [this](platform::BarButtonItem&) { openInSafari(); });
  safariItem_->setWidth(54);
  safariItem_->setEnabled(false);
  std::vector<std::shared_ptr<platform::BarButtonItem>> items = {
      doneItem_, backItem_, forwardItem_,
      std::make_shared<platform::BarButtonItem>(
          platform::BarButtonItem::SystemItem::FlexibleSpace)};
  if (canBreakOutToSafari_) items.push_back(safariItem_);
  toolbar->setItems(std::move(items));
  toolbar_ = view->addSubview(std::move(toolbar));

  // A web view already made by loadURL is reused, so its pending load carries on; otherwise one is
  // made now.
  if (!webView_) makeWebView();
  webView_->setFrame(platform::Rect(0, 0, bounds.width(), bounds.height() - kToolbarHeight));
  view->addSubview(*webView_);
  setTitle("");
  setView(std::move(view));
}

bool GLAWebsiteViewController::shouldAutorotateToInterfaceOrientation(int) {
  return true;
}

// Starts the close sequence only once; a second tap while closing does nothing.
void GLAWebsiteViewController::done() {
  if (!willDismiss_) cancelWebViewLoading();
}

// With no history to go back to, as on the first page, back closes the screen instead.
void GLAWebsiteViewController::goBack() {
  if (willDismiss_ || !webView_) return;
  if (webView_->canGoBack()) {
    webView_->goBack();
  } else {
    cancelWebViewLoading();
  }
}

void GLAWebsiteViewController::goForward() {
  if (!willDismiss_ && webView_) webView_->goForward();
}

// Opens the web view's current request rather than initialURL_, so the page reached after
// navigation is the one handed to the system.
void GLAWebsiteViewController::openInSafari() {
  if (willDismiss_ || !webView_ || !webView_->request()) return;
  openWithSystemLater(webView_->request()->url());
}

// willDismiss_ is set before about:blank is loaded, so webViewDidFinishLoad treats that page's
// finish as the close and every toolbar action stops working.
void GLAWebsiteViewController::cancelWebViewLoading() {
  willDismiss_ = true;
  if (!webView_) return;
  webView_->stopLoading();
  webView_->loadRequest(platform::URLRequest(std::string(kAboutBlank)));
}

// The open happens on a later run-loop turn, outside the callback that asked for it. The weak
// handle drops the task if the screen has been destroyed by then.
void GLAWebsiteViewController::openWithSystemLater(std::string url) {
  platform::RunLoop::main().post(weakFactory_.handle(), [url = std::move(url)] {
    if (!platform::Application::sharedApplication().openURL(url)) {
      platform::log("GLAWebsiteViewController: the system cannot open this URL: dropped");
    }
  });
}

// Works only once the view is loaded. The spinner is made once, then re-centred and re-added on
// every load start; its flexible margins keep it centred as the view resizes.
void GLAWebsiteViewController::showSpinner() {
  if (!isViewLoaded()) return;
  if (!spinner_) {
    spinner_ = std::make_unique<platform::ActivityIndicatorView>(
        platform::ActivityIndicatorView::Style::Gray);
    spinner_->setAutoresizingMask(
        platform::kAutoresizingFlexibleLeftMargin | platform::kAutoresizingFlexibleRightMargin |
        platform::kAutoresizingFlexibleTopMargin | platform::kAutoresizingFlexibleBottomMargin);
  }
  const platform::Rect bounds = view()->bounds();
  spinner_->setCenter(platform::Point(bounds.width() / 2, bounds.height() / 2));
  view()->addSubview(*spinner_);
  spinner_->startAnimating();
}

void GLAWebsiteViewController::hideSpinner() {
  if (!spinner_) return;
  spinner_->stopAnimating();
  (void)spinner_->removeFromSuperview();
}

// Called on every load start and finish; the superview check keeps repeated calls from adding the
// view twice.
void GLAWebsiteViewController::showInKeyWindowIfAlone() {
  // A presented screen's view has no superview in this toolkit: only a screen shown
  // without a presenter goes into the key window itself.
  if (presentingViewController() || !isViewLoaded() || view()->superview()) return;
  if (platform::Window* window = platform::Application::sharedApplication().keyWindow()) {
    window->contentView().addSubview(*view());
  }
}

bool GLAWebsiteViewController::shouldStartLoadWithRequest(
    platform::WebView&, const platform::URLRequest& request,
    platform::WebViewNavigationType navigationType) {
  const std::string& url = request.url();
  // The web view's history starts on a blank page: going back onto it is going back from
  // the first page, which closes the screen.
  if (url == kAboutBlank && navigationType == platform::WebViewNavigationType::BackForward &&
      !willDismiss_) {
    // Closing is posted rather than run here, so the new about:blank load starts outside this
    // decision callback. The willDismiss_ test keeps the blank page loaded by closing from
    // entering this branch again.
    platform::RunLoop::main().post(weakFactory_.handle(), [this] { cancelWebViewLoading(); });
    return false;
  }
  // This check runs before isLoadableURL, so an http store link goes to the system even though the
  // web view could load it.
  if (isClickToXURL(url, true)) {
    openWithSystemLater(url);
    return false;
  }
  if (!isLoadableURL(url)) {
    TESSIVANE_DLOG("website screen loads only http and https: dropped");
    return false;
  }
  return true;
}

// The screen is surfaced at load start only when the first URL has no click-to-X prefix anywhere
// and no media ending. A click that merely hands off to the system therefore does not raise the
// screen here.
void GLAWebsiteViewController::webViewDidStartLoad(platform::WebView&) {
  showSpinner();
  if (!isClickToXURL(initialURL_, false) && !hasClickToXExtension(initialURL_)) {
    showInKeyWindowIfAlone();
  }
}

// When the blank page finishes during closing, that is the end: the ad controller, if still
// attached, dismisses the screen and nothing else changes. Any other finished page enables
// open-outside, syncs the forward button with the history and surfaces the screen if it is alone.
void GLAWebsiteViewController::webViewDidFinishLoad(platform::WebView& webView) {
  hideSpinner();
  const bool blank = webView.request() && webView.request()->url() == kAboutBlank;
  if (willDismiss_ && blank) {
    if (adViewController_) adViewController_->dismissWebsiteView();
    return;
  }
  if (safariItem_) safariItem_->setEnabled(true);
  if (forwardItem_) forwardItem_->setEnabled(webView.canGoForward());
  showInKeyWindowIfAlone();
}

// A failed load only hides the spinner; the toolbar state and the screen stay as they were.
void GLAWebsiteViewController::didFailLoadWithError(platform::WebView&, const platform::Error&) {
  hideSpinner();
}

}  // namespace ads::glint
