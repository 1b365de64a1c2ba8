/*
 * Builds a floating dialog that frames a web view with a drawn rounded border, an icon, a title
 * label, a close button and a spinner, and turns the page's navigations into success, cancel or
 * error reports to its delegate. showDialog lays the dialog out and hands ownership to the key
 * window's content view, or to a static list when no window is key. It then plays a three-step
 * scale animation and subscribes to orientation and keyboard notifications. Web view callbacks go
 * through shouldStartLoadWithRequest, which catches result-scheme URLs, and every ending path
 * funnels into dismiss, where dismissed_ makes sure only one outcome is reported. cleanUp drops
 * the observers and releases the view on a later run-loop turn.
 */
#include "social/fb_dialog.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/html_entities.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/string_utils.h"
#include "platform/net/cookie_storage.h"
#include "platform/net/url.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/application.h"
#include "platform/ui/button.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"
#include "social/fb_session.h"

namespace social {
namespace {

// Used by drawRect: the gray fills the rounded frame, the first blue fills the title bar, the
// second blue strokes its edge, and the black draws the lines around the web view.
const platform::Color kBorderGray = platform::Color::fromRGBA(0.3f, 0.3f, 0.3f, 0.8f);
const platform::Color kFacebookBlue = platform::Color::fromRGBA(0.4258f, 0.5156f, 0.7031f, 1.0f);
const platform::Color kBorderBlue = platform::Color::fromRGBA(0.23f, 0.35f, 0.6f, 1.0f);
const platform::Color kBorderBlack = platform::Color::fromRGBA(0.3f, 0.3f, 0.3f, 1.0f);

// The screen less the status bar, in portrait.
const platform::Rect kApplicationFrame{0, 20, 320, 460};

// isResultURL builds the prefix "fbclient:" from this, while shouldStartLoadWithRequest compares
// it to the parsed scheme.
constexpr std::string_view kResultScheme = "fbclient";

// The orientation the status bar shows: that of the key window's root screen.
int statusBarOrientation() {
  // With no key window, or a key window without a root controller, the dialog lays out as
  // portrait.
  platform::Window* window = platform::Application::sharedApplication().keyWindow();
  if (window && window->rootViewController())
    return window->rootViewController()->interfaceOrientation();
  return platform::kInterfaceOrientationPortrait;
}

// Maps an orientation code to the rotation of the dialog's transform: 3 gives +pi/2, 4 gives -pi/2
// and 2 a half turn. Code 1, and any code outside 1 to 4, gives no rotation.
platform::AffineTransform transformForOrientation(int orientation) {
  switch (orientation) {
    case 3:
      return platform::AffineTransform::rotation(float(std::numbers::pi / 2));
    case 4:
      return platform::AffineTransform::rotation(float(-std::numbers::pi / 2));
    case 2:
      return platform::AffineTransform::rotation(float(-std::numbers::pi));
    default:
      return platform::AffineTransform::identity();
  }
}

// Joins the pairs as name=value separated by '&' in the dictionary's iteration order, with both
// sides percent-escaped using the form-unreserved set. For example, {a: "1", b: "2"} yields
// "a=1&b=2", and an empty dictionary yields an empty string.
std::string escapedQuery(const platform::Dictionary& params) {
  std::string query;
  for (const auto& [name, value] : params) {
    // The separator goes before every pair but the first, so the result has no leading or trailing
    // '&'.
    if (!query.empty()) query += '&';
    query +=
        platform::addingPercentEscapes(name, platform::kFormUnreservedCharacters) + "=" +
        platform::addingPercentEscapes(value.stringValue(), platform::kFormUnreservedCharacters);
  }
  return query;
}

// A page that posts `fields` to `url` as multipart/form-data as soon as it is shown.
std::string postingPage(const std::string& url, const platform::Dictionary& fields) {
  // The action URL and every name and value are XML-entity-encoded, so quotes and angle brackets
  // in a value cannot end the attribute early. The browser decodes them back before posting.
  std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>"
      "<form method=\"post\" enctype=\"multipart/form-data\" accept-charset=\"utf-8\" action=\"" +
      core::stringByEncodingXMLEntities(url) + "\">";
  for (const auto& [name, value] : fields) {
    page += "<input type=\"hidden\" name=\"" + core::stringByEncodingXMLEntities(name) +
            "\" value=\"" + core::stringByEncodingXMLEntities(value.stringValue()) + "\">";
  }
  // The inline script submits the first form as soon as the page loads, so the web view navigates
  // to url by POST with the hidden fields as the body.
  page += "</form><script>document.forms[0].submit();</script></body></html>";
  return page;
}

// Dialogs shown while no window was key: kept here until they are dismissed.
std::vector<std::unique_ptr<platform::View>>& windowlessDialogs() {
  // A function-local static, so the list exists on first use; cleanUp searches it when the dialog
  // has no superview.
  static std::vector<std::unique_ptr<platform::View>> dialogs;
  return dialogs;
}

}  // namespace

// A null session falls back to FBSession::session(). All subviews are built here, so the pointer
// fields are set for the view's whole life.
FBDialog::FBDialog(std::shared_ptr<FBSession> session)
    : session_(session ? std::move(session) : FBSession::session()) {
  setBackgroundColor(platform::Color::clearColor());
  setAutoresizingMask(platform::kAutoresizingFlexibleWidth | platform::kAutoresizingFlexibleHeight);
  // addSubview takes ownership and returns the pointer kept in the field; the frames are set later
  // by layOut.
  iconView_ = addSubview(std::make_unique<platform::ImageView>(
      platform::Image::imageNamed("FBClient.bundle/images/fbicon.png")));

  auto title = std::make_unique<platform::Label>();
  title->setBackgroundColor(platform::Color::clearColor());
  title->setTextColor(platform::Color::whiteColor());
  title->setFont(platform::Font::boldSystemFont(14));
  titleLabel_ = addSubview(std::move(title));

  auto close = std::make_unique<platform::Button>(platform::Rect{}, platform::Button::Type::Custom);
  close->setImage(platform::Image::imageNamed("FBClient.bundle/images/close.png"));
  close->setTitleColor(platform::Color::fromRGBA(0.655f, 0.722f, 0.847f, 1.0f));
  close->setTitleColor(platform::Color::whiteColor(), platform::kControlStateHighlighted);
  // The button is a subview: it cannot outlive the dialog that its action reaches.
  close->addTarget([this](platform::Control&) { cancel(); }, platform::kControlEventTouchUpInside);
  closeButton_ = addSubview(std::move(close));

  // The starting frame is replaced by layOut. The dialog becomes the web view's delegate, and the
  // destructor clears that again.
  auto web = std::make_unique<platform::WebView>(platform::Rect{kPadding, kPadding, 480, 480});
  web->setDelegate(this);
  webView_ = addSubview(std::move(web));

  auto spinner = std::make_unique<platform::ActivityIndicatorView>(
      platform::ActivityIndicatorView::Style::WhiteLarge);
  spinner_ = addSubview(std::move(spinner));
}

FBDialog::~FBDialog() {
  // Detaching first means the web view can make no more callbacks into a dialog that is being
  // destroyed.
  webView_->setDelegate(nullptr);
}

std::string FBDialog::title() const {
  return titleLabel_->text();
}

void FBDialog::setTitle(std::string title) {
  titleLabel_->setText(std::move(title));
}

bool FBDialog::showDialog(std::unique_ptr<FBDialog> dialog) {
  // The reference stays valid after the unique_ptr moves below, because only the pointer changes
  // owner, not the object.
  FBDialog& d = *dialog;
  // Order matters: load lets a subclass start its page, sizeToFitOrientation sets the frame, and
  // layOut then places the subviews inside that frame.
  d.load();
  d.sizeToFitOrientation(false);
  d.layOut();
  d.spinner_->setFrame({0, 0, 37, 37});
  d.spinner_->setCenter(d.bounds().center());
  d.spinner_->startAnimating();
  // Without a key window the dialog is still kept alive in windowlessDialogs, where cleanUp can
  // find it.
  if (platform::Window* window = platform::Application::sharedApplication().keyWindow()) {
    window->contentView().addSubview(std::move(dialog));
  } else {
    windowlessDialogs().push_back(std::move(dialog));
  }
  d.dialogWillAppear();

  // Grows from nothing past its size and settles.
  const platform::WeakHandle alive = d.weakHandle();
  d.setTransform(platform::AffineTransform::scale(0.001f, 0.001f));
  // Each step runs in the completion of the one before. The scale goes from 0.001 to 1.1 over 0.2
  // s (0.3 / 1.5), then to 0.9 over 0.15 s, then to the orientation's rotation at scale 1 over
  // 0.15 s.
  platform::View::animate(
      "bounce1AnimationStopped", kTransitionDuration / 1.5,
      [&d] { d.setTransform(platform::AffineTransform::scale(1.1f, 1.1f)); },
      [&d, alive] {
        platform::View::animate(
            "bounce2AnimationStopped", kTransitionDuration / 2,
            [&d] { d.setTransform(platform::AffineTransform::scale(0.9f, 0.9f)); },
            [&d] {
              platform::View::animate("bounce3", kTransitionDuration / 2, [&d] {
                d.setTransform(transformForOrientation(d.orientation_));
              });
            },
            alive);
      },
      alive);

  // The observations live in observations_, and cleanUp clears them, which ends these callbacks
  // that hold d by reference.
  auto& center = platform::NotificationCenter::defaultCenter();
  // The code is read from the notification's userInfo entry "orientation";
  // deviceOrientationDidChange drops codes outside 1 to 4.
  d.observations_.push_back(center.addObserver(std::string(kDeviceOrientationDidChangeNotification),
                                               nullptr, [&d](const platform::Notification& n) {
                                                 d.deviceOrientationDidChange(
                                                     int(n.userInfo["orientation"].integerValue()));
                                               }));
  d.observations_.push_back(
      center.addObserver(std::string(kKeyboardWillShowNotification), nullptr,
                         [&d](const platform::Notification&) { d.keyboardWillShow(); }));
  d.observations_.push_back(
      center.addObserver(std::string(kKeyboardWillHideNotification), nullptr,
                         [&d](const platform::Notification&) { d.keyboardWillHide(); }));
  return true;
}

void FBDialog::sizeToFitOrientation(bool transform) {
  // When rotating, the transform is first reset to identity so that setFrame works in unrotated
  // coordinates.
  if (transform) setTransform(platform::AffineTransform::identity());
  orientation_ = statusBarOrientation();
  // This is always the fixed portrait frame. Landscape comes from swapping width and height and
  // then rotating.
  const platform::Rect app = kApplicationFrame;
  const platform::Point center = app.center();
  float width = std::floor(app.width() - kPadding * 2);
  float height = std::floor(app.height() - kPadding * 2);
  if (platform::isLandscapeOrientation(orientation_)) std::swap(width, height);
  // Portrait: 300x440, center (160,250), frame origin (10,30). Landscape: 440x300 at origin
  // (-60,100), which the rotation turns sideways about the center.
  setFrame({std::ceil(center.x - width / 2), std::ceil(center.y - height / 2), width, height});
  setCenter({std::ceil(center.x), std::ceil(center.y)});
  setTransform(transformForOrientation(orientation_));
}

void FBDialog::layOut() {
  const float W = bounds().width(), H = bounds().height();
  // For example, with portrait bounds 300x440, w = 278.
  const float w = W - 22;
  titleLabel_->sizeToFit();
  const float h = titleLabel_->frame().height();
  // If the label measures 17 points high, then t = 25 is the title bar height. The label, the icon
  // and the close button are all placed within it.
  const float t = h + kTitleMarginY * 2;
  // With no icon image the size is zero, so the title starts right after the two margins.
  const platform::Size i = iconView_->image() ? iconView_->image()->size() : platform::Size{};
  iconView_->setFrame({kBorderWidth + kTitleMarginX,
                       kBorderWidth + std::floor(t / 2 - i.height / 2), i.width, i.height});
  titleLabel_->setFrame({kBorderWidth + kTitleMarginX + i.width + kTitleMarginX, kBorderWidth,
                         w - (h + i.width + kTitleMarginX * 2), t});
  // The close button is a t×t square flush against the right border; with t = 25 and W = 300 it
  // sits at x = 265.
  closeButton_->setFrame({W - (kBorderWidth + t), kBorderWidth, t, t});
  // The web view sits one point inside the border and below the title bar. With the numbers above
  // its frame is {11, 35, 278, 394}, leaving room for the lines drawRect strokes around it.
  webView_->setFrame({kBorderWidth + 1, kBorderWidth + t, w, H - (1 + t + kBorderWidth * 2)});
}

// Fills the bounds as a rounded rectangle of radius 10 in translucent gray with no stroke, then
// draws the title bar and the border lines on top.
void FBDialog::drawRect(platform::GraphicsContext& context, platform::Rect) {
  const platform::Rect r = bounds();
  const float minX = r.minX() + 0.5f, minY = r.minY() + 0.5f;
  const float maxX = r.maxX() - 0.5f, maxY = r.maxY() - 0.5f;
  const float radius = 10;
  platform::Path frame;
  frame.moveTo({minX, minY + radius});
  frame.addArcToPoint({minX, minY}, {minX + radius, minY}, radius);
  frame.addArcToPoint({maxX, minY}, {maxX, minY + radius}, radius);
  frame.addArcToPoint({maxX, maxY}, {maxX - radius, maxY}, radius);
  frame.addArcToPoint({minX, maxY}, {minX, maxY - radius}, radius);
  frame.close();
  context.fillStrokePath(frame, kBorderGray, platform::Color::clearColor(), 0);

  const platform::Rect web = webView_->frame();
  // The bar spans the web view's width plus one point on each side. Its height is the title
  // label's height, which layOut set to t.
  const platform::Rect titleBar{web.minX() - 1, kBorderWidth, web.width() + 2,
                                titleLabel_->frame().height()};
  platform::Path bar;
  bar.moveTo({titleBar.minX(), titleBar.minY()});
  // Arcs of radius 0 make square corners, so the bar is a plain rectangle.
  bar.addArcToPoint({titleBar.maxX(), titleBar.minY()}, {titleBar.maxX(), titleBar.maxY()}, 0);
  bar.addArcToPoint({titleBar.maxX(), titleBar.maxY()}, {titleBar.minX(), titleBar.maxY()}, 0);
  bar.addArcToPoint({titleBar.minX(), titleBar.maxY()}, {titleBar.minX(), titleBar.minY()}, 0);
  bar.close();
  context.fillStrokePath(bar, kFacebookBlue, kBorderBlue, 1);
  // Lines run along the top, left and right of the web view, one point outside it; none is drawn
  // along the bottom.
  context.strokeLine({web.minX() - 1, web.minY() - 1}, {web.maxX() + 1, web.minY() - 1}, 1,
                     kBorderBlack);
  context.strokeLine({web.minX() - 1, web.minY() - 1}, {web.minX() - 1, web.maxY() + 1}, 1,
                     kBorderBlack);
  context.strokeLine({web.maxX() + 1, web.minY() - 1}, {web.maxX() + 1, web.maxY() + 1}, 1,
                     kBorderBlack);
}

void FBDialog::deviceOrientationDidChange(int orientation) {
  // Ignored while the keyboard shows, for codes outside 1 to 4, and when the orientation is
  // unchanged. Otherwise a single animation re-fits the frame and rotation.
  if (showingKeyboard_ || orientation < 1 || orientation > 4 || orientation == orientation_) return;
  platform::View::animate("deviceOrientationDidChange", kTransitionDuration,
                          [this] { sizeToFitOrientation(true); });
}

void FBDialog::keyboardWillShow() {
  // In landscape the keyboard leaves little room: the page covers the title bar.
  if (platform::isLandscapeOrientation(orientation_) && !showingKeyboard_) growWebView(1);
  // The flag stops a second show notification from growing the page twice.
  showingKeyboard_ = true;
}

void FBDialog::keyboardWillHide() {
  // The page only shrinks if the show handler grew it. Orientation changes are ignored while the
  // keyboard shows, so orientation_ here is the same as when it grew.
  if (platform::isLandscapeOrientation(orientation_) && showingKeyboard_) growWebView(-1);
  showingKeyboard_ = false;
}

// With a border of 10 and a 25-point title, dx = 20 and dy = 45. Direction 1 moves the page 20
// left and 45 up and enlarges it by 40 by 90; direction -1 undoes exactly that.
void FBDialog::growWebView(float direction) {
  const platform::Rect f = webView_->frame();
  const float dx = kBorderWidth * 2 * direction;
  const float dy = (kBorderWidth * 2 + titleLabel_->frame().height()) * direction;
  webView_->setFrame({f.minX() - dx, f.minY() - dy, f.width() + dx * 2, f.height() + dy * 2});
}

void FBDialog::loadURL(const std::string& url, const std::string& method,
                       const platform::Dictionary& getParams,
                       const platform::Dictionary& postParams) {
  // The pages look for this cookie to tell that the browser keeps cookies.
  platform::HTTPCookie test;
  test.name = "test_cookie";
  test.value = "1";
  std::string domain = platform::Settings::shared().get(kFacebookCookieDomainSetting);
  // A leading dot marks a domain cookie: it is stripped and hostOnly is cleared. Without the dot
  // the cookie is host-only; for example, ".Site.Test" becomes domain "site.test" with hostOnly
  // false.
  test.hostOnly = domain.empty() || domain.front() != '.';
  if (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
  test.domain = platform::lowercase(domain);
  test.path = "/";
  test.creationDate = platform::Date::now();
  // The cookie is stored in the shared cookie store before every load.
  platform::sharedHTTPCookieStorage().setCookie(test);

  loadingURL_ = getParams.empty() ? url : url + "?" + escapedQuery(getParams);
  // The method is compared case-insensitively. A POST with no fields is sent as a plain GET
  // request.
  if (platform::uppercase(method) == "POST" && !postParams.empty()) {
    webView_->loadHTMLString(postingPage(loadingURL_, postParams), loadingURL_);
  } else {
    webView_->loadRequest(platform::URLRequest(loadingURL_));
  }
}

bool FBDialog::isResultURL(const std::string& url, bool* cancel) const {
  const std::string prefix = std::string(kResultScheme) + ":";
  if (url.compare(0, prefix.size(), prefix) != 0) return false;
  std::string resource = url.substr(prefix.size());
  resource = resource.substr(0, resource.find_first_of("?#"));
  *cancel = resource == "cancel";
  return *cancel || resource == "success" || resource == "//success";
}

bool FBDialog::shouldStartLoadWithRequest(platform::WebView&, const platform::URLRequest& request,
                                          platform::WebViewNavigationType navigationType) {
  // Once dismissed, every navigation is refused.
  if (dismissed_) return false;
  const std::string& url = request.url();
  // A URL that fails to parse gets an empty scheme and is refused by the scheme check below.
  auto parsed = platform::URL::parse(url);
  const std::string scheme = parsed ? parsed->scheme() : std::string();
  if (scheme == kResultScheme) {
    bool cancelled = false;
    if (!isResultURL(url, &cancelled)) {
      platform::log("FBDialog: refused a navigation to an unknown result URL");
    } else if (cancelled) {
      dismissWithSuccess(false, true);
    } else {
      dialogDidSucceed(url);
    }
    // A result-scheme URL is never loaded, whether or not it was recognized.
    return false;
  }
  if (scheme != "http" && scheme != "https" && scheme != "about") {
    platform::log("FBDialog: refused a navigation to the scheme \"" + scheme + "\"");
    return false;
  }
  // The dialog's own URL loads in place, as does any navigation not started by a tapped link, such
  // as the form post or a redirect.
  if (url == loadingURL_ || navigationType != platform::WebViewNavigationType::LinkClicked) {
    return true;
  }
  // No delegate, or no answer, counts as yes. Either way the web view itself does not navigate.
  std::optional<bool> open =
      delegate_ ? delegate_->dialogShouldOpenURLInExternalBrowser(*this, url) : std::nullopt;
  if (open.value_or(true)) (void)platform::Application::sharedApplication().openURL(url);
  return false;
}

void FBDialog::webViewDidFinishLoad(platform::WebView& webView) {
  if (dismissed_) return;
  // The spinner stops on the first finished load and stays hidden for later pages.
  spinner_->stopAnimating();
  spinner_->setHidden(true);
  // The title follows when the page answers: the app goes on meanwhile.
  webView.evaluateJavaScript("document.title",
                             [this, alive = weakHandle()](std::optional<std::string> title) {
                               if (alive.isAlive() && title && !dismissed_)
                                 setTitle(std::move(*title));
                             });
  // The body's "orientation" attribute is set to 90 in landscape and removed otherwise, so the
  // page can adapt its layout.
  webView.evaluateJavaScript(platform::isLandscapeOrientation(orientation_)
                                 ? "document.body.setAttribute('orientation', 90);"
                                 : "document.body.removeAttribute('orientation');");
}

void FBDialog::didFailLoadWithError(platform::WebView&, const platform::Error& error) {
  if (dismissed_) return;
  // An interrupted frame load (a page replaced by the next) is no failure.
  if (error.domain == platform::kWebViewErrorDomain &&
      error.code == platform::kWebViewErrorFrameLoadInterruptedByPolicyChange) {
    return;
  }
  // Any other error is reported to the delegate and ends the dialog.
  dismissWithError(error, true);
}

// The URL is ignored here; dialogs built on this one can override this to read it.
void FBDialog::dialogDidSucceed(const std::string&) {
  dismissWithSuccess(true, true);
}

void FBDialog::dismissWithSuccess(bool success, bool animated) {
  // The delegate hears first, while the dialog is still whole. After the first dismissal every
  // later call returns here, so only one outcome is reported.
  if (dismissed_) return;
  if (delegate_) {
    if (success)
      delegate_->dialogDidSucceed(*this);
    else
      delegate_->dialogDidCancel(*this);
  }
  dismiss(animated);
}

void FBDialog::dismissWithError(const platform::Error& error, bool animated) {
  if (dismissed_) return;
  // The error reaches the delegate as given; the tests see its code, such as -1001.
  if (delegate_) delegate_->dialogDidFailWithError(*this, error);
  dismiss(animated);
}

void FBDialog::cancel() {
  dismissWithSuccess(false, true);
}

void FBDialog::dismiss(bool animated) {
  if (dismissed_) return;
  // Set before the hook and the fade, so calls made from them or from web view callbacks during
  // the fade return early.
  dismissed_ = true;
  dialogWillDisappear();
  loadingURL_.clear();
  if (animated) {
    // Fades to alpha 0 over 0.3 s, and cleanUp runs in the completion, which is tied to the
    // dialog's weak handle.
    platform::View::animate(
        "dismiss", kTransitionDuration, [this] { setAlpha(0); }, [this] { cleanUp(); },
        weakHandle());
  } else {
    cleanUp();
  }
}

void FBDialog::cleanUp() {
  // Dropping the observations first stops the notification callbacks that reference the dialog.
  observations_.clear();
  // The dialog may be on the stack (a web view callback): it dies on the next turn.
  std::unique_ptr<platform::View> self;
  // The owner is either the superview or the windowless list; whichever holds the dialog gives up
  // its unique_ptr.
  if (superview()) {
    self = removeFromSuperview();
  } else {
    auto& list = windowlessDialogs();
    auto it = std::find_if(list.begin(), list.end(), [this](auto& d) { return d.get() == this; });
    if (it != list.end()) {
      self = std::move(*it);
      list.erase(it);
    }
  }
  if (self)
    platform::RunLoop::main().releaseLater(std::shared_ptr<platform::View>(std::move(self)));
}

}  // namespace social
