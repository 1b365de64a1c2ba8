// GLAAdView: the view of a Glint ad controller. It owns the ad's web view (a GLAAdWebView
// filling it), loads the ad's pages into it, calls the page's functions, and expands the
// web view over the screen when the page asks to ("resize") and back.
//
// Expansion: while expanded the ad view covers the main screen with a half-transparent
// grey and the web view grows up by `top` and down by `bottom` points, staying where it
// was on the screen; collapsing puts both frames and the background back. Outside an
// expansion the web view follows the ad view's size (the toolkit records autoresizing
// masks without applying them, so layoutSubviews does it). While expanded, a touch that
// ends outside the web view is told to the page ("click_outside_ad").
//
// A page that never finishes loading (it waits on an alert, loops in a script, or its
// server stops sending) fails once it has made no progress for kAdPageProgressTimeout (or
// after six times that in all), through the web view's delegate as any failed load.
//
// Calls into the page: callJSFunction() runs "name(literal)" only for a dotted
// JavaScript name ("adtopic.mobileads.gloa.showLoadedAds"); the parameter goes through
// the escaping object-literal encoder. Anything else is logged and not run, so a name a
// page hands over cannot smuggle script in.
//
// Ownership: the ad view owns its web view; the web view's delegate is not owned.
// Thread safety: main thread only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/glint/gla_ad_web_view.h"
#include "platform/base/value.h"
#include "platform/ui/touch.h"
#include "platform/ui/view.h"

namespace ads::glint {

// How long an ad's page (the request page or the ad's document) may go without loading
// progress before its load fails.
inline constexpr std::chrono::seconds kAdPageProgressTimeout{10};

// What runs JavaScript functions in an ad page (GLAJavascriptRunner).
class GLAJavascriptRunner {
 public:
  virtual ~GLAJavascriptRunner() = default;
  // callJSFunction:withParam: a null parameter calls the function without arguments.
  virtual void callJSFunction(std::string_view function,
                              const std::optional<platform::Dictionary>& param) = 0;
};

class GLAAdView final : public platform::View, public GLAJavascriptRunner {
 public:
  explicit GLAAdView(platform::Rect frame = {});
  ~GLAAdView() override;
  std::string_view className() const override { return "GLAAdView"; }

  void callJSFunction(std::string_view function,
                      const std::optional<platform::Dictionary>& param) override;
  // stringToCallJSFunction:withParam: "function(literal)"; nothing when `function` is not
  // a dotted JavaScript name.
  [[nodiscard]] static std::optional<std::string> stringToCallJSFunction(
      std::string_view function, const std::optional<platform::Dictionary>& param);
  // Whether `name` is one or more JavaScript identifiers joined by ".".
  [[nodiscard]] static bool isDottedJavascriptName(std::string_view name);

  // Stops the current load and shows `html` as if loaded from `baseURL`; keeps a copy.
  void loadHTMLString(const std::string& html, const std::string& baseURL);
  const std::string& html() const { return html_; }

  // resizeLeft:top:right:bottom: expands when any value is above 0, else collapses;
  // answers whether the ad is expanded now.
  bool resize(int left, int top, int right, int bottom);
  bool isAdExpanded() const { return isAdExpanded_; }

  platform::WebViewDelegate* delegate() const { return webView_->delegate(); }
  void setDelegate(platform::WebViewDelegate* delegate) { webView_->setDelegate(delegate); }
  GLAAdWebView& webView() { return *webView_; }

  void layoutSubviews() override;
  // Lays the web view out first, so a touch finds it where the ad view's frame says.
  platform::View* hitTest(platform::Point point) override;

  // The ad view takes its touches. While the ad is expanded, a touch that ends outside
  // the web view tells the page ("click_outside_ad" with the touch point and the web
  // view's frame, whole points).
  void touchesBegan(const std::vector<platform::Touch>& touches,
                    const platform::TouchEvent& event) override;
  void touchesEnded(const std::vector<platform::Touch>& touches,
                    const platform::TouchEvent& event) override;
  void touchesCancelled(const std::vector<platform::Touch>& touches,
                        const platform::TouchEvent& event) override;

 private:
  GLAAdWebView* webView_;  // owned as a subview
  std::string html_;
  platform::Rect savedAdViewFrame_;
  platform::Rect savedWebViewFrame_;
  std::optional<platform::Color> savedBackgroundColor_;
  bool isAdExpanded_ = false;
};

}  // namespace ads::glint
