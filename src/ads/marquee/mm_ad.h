// ads::marquee::MMAd: one Marquee Media ad, the HTML page the ad server returned, shown
// in one of the ad view's web views.
//
// The page steers the client only through JavaScript functions ("hooks") that the ad
// calls by name and whose answers it reads as text; an empty answer means the page does
// not define the hook. Two are polled every second: "shouldResizeAdTo()" from the ad's
// creation (it resizes the ad view), and "shouldCloseOverlay()" while the ad's overlay is
// open (it closes it). The others are asked when the ad view or an overlay needs them.
// The ad also passes the device's acceleration, smoothed, to the page's
// "didAccelerate(x,y,z)" once the page has loaded and asks for it.
//
// Re-entrancy: reading a hook waits for the page's answer (a bounded wait), which turns
// the web engine's loop, so the ad view's web-view callbacks may run inside any hook
// reader, and may replace or destroy this ad. Callers that read hooks check that their
// objects are still there afterwards. The polls do not wait: a page whose hook loops for
// ever does not hold the app's loop once a second.
//
// Ownership: the ad view owns its ads; an ad keeps plain pointers to its web view (a
// subview of the ad view) and to the ad view. It is the shared accelerometer's delegate
// from its creation (when the ad view allows it) until it is destroyed or another takes
// the accelerometer over.
// Thread safety: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/run_loop.h"
#include "platform/device/accelerometer.h"
#include "platform/ui/color.h"
#include "platform/ui/ui_geometry.h"
#include "platform/ui/view.h"

namespace platform {
class WebView;
}

namespace ads::marquee {

class MMGenericAdView;

// The style element every ad page starts with.
inline constexpr std::string_view kAdPageStyle =
    "<style type=\"text/css\">body{ margin-left:auto; margin-right:auto; margin:0; padding:0; "
    "text-align:left;}</style>";

// A filtered acceleration (each axis: new x 0.1 + previous x 0.9) and the script that hands
// it to a page.
struct AccelerationFilter {
  double x = 0;
  double y = 0;
  double z = 0;
  // Folds in one sample and returns "didAccelerate(x,y,z)" with the filtered values.
  std::string add(const platform::Acceleration& sample);
};

// One look of a poll at a hook of the page: asks `hook` without waiting (the app's loop
// goes on while the page answers, or loops) and hands the answer to `answered`, unless
// `owner` is gone by then. An empty answer means the page does not define the hook; none
// means the page gave no answer in time (it is slow, or stuck and about to be ended by
// its view), which says nothing about the hook. A poll whose last question is still out
// (`asking`, the poll's own flag, kept by the owner) does not ask again.
void pollHook(platform::WebView& webView, const std::string& hook, platform::WeakHandle owner,
              bool& asking,
              std::function<void(const std::optional<std::string>& answer)> answered);

class MMAd : public platform::AccelerometerDelegate {
 public:
  // Loads `adContents` (after the style element) in `webView` and starts the resize poll;
  // with any argument missing the ad is empty and starts nothing.
  MMAd(std::string adContents, platform::WebView* webView, MMGenericAdView* adView);
  ~MMAd() override;
  MMAd(const MMAd&) = delete;
  MMAd& operator=(const MMAd&) = delete;

  // The page text (style element and body).
  const std::string& ad() const { return ad_; }
  platform::WebView* webView() const { return webView_; }
  MMGenericAdView* adView() const { return adView_; }
  void setAdView(MMGenericAdView* adView) { adView_ = adView; }

  // ---- hooks ----
  // "transitionDuration()": seconds of the cross-fade to this ad; 2.0 when not defined.
  double transitionDuration();
  // The booleans below keep a true answer for the life of the ad.
  bool shouldAccelerate();
  bool shouldMakeOverlayTransparent();
  bool showTitlebar();     // "shouldShowTitlebar()"; yes when not defined
  bool shouldShowModal();  // no when not defined; yes without a web view
  platform::Color titlebarColor();     // "titleBarColor()"; black when not defined
  platform::Color modalBorderColor();  // black when not defined
  double alphaForModalBorder();        // 1.0 when not defined
  std::string overlayTransition();     // "" when not defined
  std::string overlayTitle();          // "Advertisement" when not defined
  platform::Point modalLocation();     // the origin when not defined
  platform::Size modalSize();          // zero when not defined
  // "shouldOpen()": a URL to open at once in an overlay, percent-escaped; none when not
  // defined.
  std::optional<std::string> openURL();

  // The close poll: "shouldCloseOverlay()" every second while the overlay is open.
  void startCloseOverlayTimer();
  void stopCloseOverlayTimer();
  bool isPollingCloseOverlay() const { return shouldCloseOverlayTimer_ != nullptr; }
  bool isPollingResize() const { return shouldResizeAdToTimer_ != nullptr; }

  // The page finished loading: acceleration reaches it, and the resize poll asks it, from
  // now on.
  void htmlDidLoad() { htmlHasLoaded_ = true; }
  // The page failed or its process ended: nothing is left to ask.
  void stopPolling();
  bool htmlHasLoaded() const { return htmlHasLoaded_; }
  // Loads the page text again.
  void loadHTML();
  // Logs the page's answers to some hooks.
  void test();

  void didAccelerate(platform::Accelerometer& accelerometer,
                     const platform::Acceleration& acceleration) override;

  // A colour answer: "r,g,b,a" or "r,g,b" (0 to 1), or "#RRGGBB" / "RRGGBB"; anything
  // else is black.
  static platform::Color colorFromAnswer(std::string_view answer);
  // An overlay transition's name as the platform's view transition ("CurlUp", "CurlDown",
  // "FlipRight", "FlipLeft"; the slides and any other name as described in the source).
  static platform::ViewAnimationTransition transitionFromHeader(std::string_view name);

  platform::WeakHandle weakHandle() const { return weak_.handle(); }

 private:
  // The page's answer to `script`; "" without a web view.
  std::string evaluate(std::string_view script);
  // A boolean hook that keeps a true answer: `cache` holds it.
  bool stickyBoolean(std::string_view script, bool& cache, bool whenUndefined);
  void shouldResizeAdTo();
  void shouldCloseOverlay();
  void stopAccelerometer();

  std::string ad_;
  platform::WebView* webView_ = nullptr;
  MMGenericAdView* adView_ = nullptr;
  bool shouldAccelerate_ = false;
  bool shouldShowTitlebar_ = false;
  bool shouldShowModal_ = false;
  bool shouldMakeOverlayTransparent_ = false;
  AccelerationFilter acceleration_;
  bool accelerometerIsEnabled_ = false;
  bool htmlHasLoaded_ = false;
  bool askingResize_ = false;  // a look of the resize poll awaits the page's answer
  bool askingClose_ = false;   // ... of the close poll
  std::unique_ptr<platform::Timer> shouldCloseOverlayTimer_;
  std::unique_ptr<platform::Timer> shouldResizeAdToTimer_;
  platform::WeakFactory weak_;  // last: handles expire before the members above die
};

}  // namespace ads::marquee
