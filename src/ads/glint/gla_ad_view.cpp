/*
 * Builds the ad's view around one transparent web view. The constructor configures it once, and
 * the subview list owns it while webView_ points at it. Page calls are checked by
 * isDottedJavascriptName before stringToCallJSFunction builds the script text. resize() saves both
 * frames and the background, covers the screen, and restores them on collapse, with isAdExpanded_
 * telling which state holds. layoutSubviews keeps the web view at the ad view's size only while
 * its mask is fully flexible. The touch handlers take every touch and, while expanded, report an
 * end outside the web view to the page.
 */
#include "ads/glint/gla_ad_view.h"

#include <cmath>
#include <memory>

#include "ads/glint/gla_notification_center.h"
#include "ads/glint/gla_utilities.h"
#include "platform/base/log.h"
#include "platform/ui/application.h"

namespace ads::glint {

namespace {

// Both flexible bits together. layoutSubviews compares against this whole mask, so a mask holding
// only one of them does not resize the web view.
constexpr unsigned kFlexibleSize =
    platform::kAutoresizingFlexibleWidth | platform::kAutoresizingFlexibleHeight;

bool isIdentifierStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

bool isIdentifierPart(char c) {
  return isIdentifierStart(c) || (c >= '0' && c <= '9');
}

}  // namespace

GLAAdView::GLAAdView(platform::Rect frame) : View(frame) {
  setOpaque(false);
  // Starts at the ad view's size with origin zero, so the web view covers its parent exactly.
  auto webView = std::make_unique<GLAAdWebView>(platform::Rect({0, 0}, frame.size));
  webView->setOpaque(false);
  webView->setBackgroundColor(platform::Color::clearColor());
  webView->setAutoresizingMask(kFlexibleSize);
  // Ads must not turn numbers into call links.
  webView->setDataDetectorTypes(platform::kDataDetectorTypeNone);
  webView->setProgressTimeout(kAdPageProgressTimeout);
  // Its dialogs come only while it can be seen.
  webView->setDialogsOnlyWhileVisible(true);
  // An ad document the engine stopped reading is no ad. The network's loader page talks
  // by navigating while it is read, so its own cut is no failure: the controller fails
  // only the ad document's.
  webView->setFailsCutDocuments(true);
  // webView_ is the pointer addSubview hands back; the ad view's subview list owns the web view
  // itself.
  webView_ = addSubview(std::move(webView));
  bringSubviewToFront(*webView_);
}

GLAAdView::~GLAAdView() {
  // Detaches the unowned delegate before the subviews are destroyed, so no web-view callback
  // reaches it from a view that is going away.
  webView_->setDelegate(nullptr);
}

bool GLAAdView::isDottedJavascriptName(std::string_view name) {
  // atStart is true at the beginning and after each dot, where only an identifier start may
  // follow. E.g. "a.b1" and "$x._y" pass; ".a", "a..b", "1a" and "a-b" fail.
  bool atStart = true;
  for (char c : name) {
    if (c == '.') {
      if (atStart) return false;
      atStart = true;
    } else if (atStart ? isIdentifierStart(c) : isIdentifierPart(c)) {
      atStart = false;
    } else {
      return false;
    }
  }
  // A trailing dot or an empty name leaves atStart set, so both fail.
  return !atStart;
}

std::optional<std::string> GLAAdView::stringToCallJSFunction(
    std::string_view function, const std::optional<platform::Dictionary>& param) {
  // Only the name is checked here; the parameter goes through the JSON encoder, and no parameter
  // yields "name()".
  if (!isDottedJavascriptName(function)) return std::nullopt;
  std::string script(function);
  script += '(';
  if (param) script += GLAUtilities::dictionaryAsJSON(*param);
  script += ')';
  return script;
}

void GLAAdView::callJSFunction(std::string_view function,
                               const std::optional<platform::Dictionary>& param) {
  auto script = stringToCallJSFunction(function, param);
  if (!script) {
    TESSIVANE_DLOG("not a function name, not called: " + std::string(function));
    return;
  }
  webView_->evaluateJavaScript(*script);
}

void GLAAdView::loadHTMLString(const std::string& html, const std::string& baseURL) {
  // Lays out first, so the web view has its final frame before the new page starts loading.
  layoutIfNeeded();
  // Stops the load under way so its callbacks do not mix with those of the new page.
  webView_->stopLoading();
  html_ = html;
  webView_->loadHTMLString(html, baseURL);
}

void GLAAdView::layoutSubviews() {
  // Only while both flexible bits are set. resize() clears the mask, so a web view whose frame
  // resize() set by hand is left as it is.
  if ((webView_->autoresizingMask() & kFlexibleSize) == kFlexibleSize) {
    webView_->setFrame(platform::Rect({0, 0}, bounds().size));
  }
}

bool GLAAdView::resize(int left, int top, int right, int bottom) {
  layoutIfNeeded();
  // Any positive value expands; all zero or negative collapses. E.g. (0,0,0,0) collapses and
  // (0,-5,0,10) expands.
  const bool expand = left > 0 || top > 0 || right > 0 || bottom > 0;
  // Clears the flexible mask so layoutSubviews stops overriding the frames set below.
  webView_->setAutoresizingMask(platform::kAutoresizingNone);
  if (expand) {
    // A second expansion starts from the ad's own frames, so that collapsing still finds
    // them.
    if (isAdExpanded_) {
      webView_->setFrame(savedWebViewFrame_);
      setFrame(savedAdViewFrame_);
      setBackgroundColor(savedBackgroundColor_);
    }
    // Saves what collapsing restores. A non-empty saved web frame is also what lets a later
    // collapse act.
    savedWebViewFrame_ = webView_->frame();
    savedAdViewFrame_ = frame();
    savedBackgroundColor_ = backgroundColor();
    const platform::Rect screen = platform::Application::sharedApplication().mainScreenBounds();
    setFrame(screen);
    setBackgroundColor(platform::Color::fromWhite(0.5f, 0.5f));
    // The web view keeps its place on the screen. E.g. a saved web frame at y 0 with height 50, an
    // ad view at y 400, a screen at y 0, top 100 and bottom 20 give height 170 and y 0 − 100 + 400
    // = 300.
    platform::Rect web = savedWebViewFrame_;
    // The page chooses the values: their sum may not fit an int.
    web.size.height += static_cast<float>(static_cast<double>(top) + bottom);
    web.origin.y = savedWebViewFrame_.origin.y - static_cast<float>(top) +
                   (savedAdViewFrame_.minY() - screen.minY());
    webView_->setFrame(web);
    isAdExpanded_ = true;
  } else if (!savedWebViewFrame_.isEmpty()) {
    webView_->setFrame(savedWebViewFrame_);
    setFrame(savedAdViewFrame_);
    setBackgroundColor(savedBackgroundColor_);
    isAdExpanded_ = false;
  }
  // Raises the ad view over its siblings in either case, so the grey cover lies on top.
  if (platform::View* parent = superview()) parent->bringSubviewToFront(*this);
  return isAdExpanded_;
}

platform::View* GLAAdView::hitTest(platform::Point point) {
  layoutIfNeeded();
  return View::hitTest(point);
}

void GLAAdView::touchesBegan(const std::vector<platform::Touch>&, const platform::TouchEvent&) {}

void GLAAdView::touchesCancelled(const std::vector<platform::Touch>&, const platform::TouchEvent&) {
}

void GLAAdView::touchesEnded(const std::vector<platform::Touch>& touches,
                             const platform::TouchEvent&) {
  // Nothing is reported while collapsed or for an empty touch list, and only the first touch is
  // used.
  if (!isAdExpanded_ || touches.empty()) return;
  const platform::Point point = touches.front().locationInView(this);
  const platform::Rect web = webView_->frame();
  if (web.contains(point)) return;
  // Floors to whole points: 12.7 gives 12 and −0.5 gives −1.
  auto whole = [](float value) { return static_cast<long long>(std::floor(value)); };
  // The touch point and the web frame are both in the ad view's coordinates; the notification is
  // posted to the page in the web view.
  GLANotificationCenter::postJSNotification("click_outside_ad",
                                            {{"click_x", whole(point.x)},
                                             {"click_y", whole(point.y)},
                                             {"ad_width", whole(web.width())},
                                             {"ad_height", whole(web.height())},
                                             {"ad_x", whole(web.minX())},
                                             {"ad_y", whole(web.minY())}},
                                            *webView_);
}

}  // namespace ads::glint
