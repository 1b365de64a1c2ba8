/*
 * Implements one ad page. The constructor loads the page text into the web view, starts a
 * one-second resize poll and, when the ad view allows it, becomes the accelerometer delegate. Hook
 * readers go through evaluate, which waits for the page's answer. The callers check a weak handle
 * after each read, because the wait can destroy the ad. The two polls instead go through pollHook,
 * which does not wait and drops answers that arrive after the ad is gone. Static helpers parse
 * colour answers and transition names.
 */
#include "ads/marquee/mm_ad.h"

#include <chrono>

#include "ads/marquee/marquee_ad_view.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "platform/base/value.h"
#include "platform/ui/web_view.h"

namespace ads::marquee {
namespace {

constexpr std::chrono::seconds kPollInterval{1};
constexpr double kAccelerometerInterval = 1.0 / 60;
constexpr double kDefaultTransitionDuration = 2.0;

// The text is turned into a number by platform::Value's double conversion.
double numberOf(std::string_view text) {
  return platform::Value(std::string(text)).doubleValue();
}

// Empty pieces are kept: "" gives one empty part, "1,2" gives ["1", "2"], and "1," gives ["1",
// ""].
std::vector<std::string> commaSeparated(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(',', start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::string AccelerationFilter::add(const platform::Acceleration& sample) {
  // A low-pass filter on each axis: from 0, two samples of 1.0 give 0.1 and then 0.19.
  x = sample.x * 0.1 + x * 0.9;
  y = sample.y * 0.1 + y * 0.9;
  z = sample.z * 0.1 + z * 0.9;
  return "didAccelerate(" + platform::formatDouble(x) + "," + platform::formatDouble(y) + "," +
         platform::formatDouble(z) + ")";
}

MMAd::MMAd(std::string adContents, platform::WebView* webView, MMGenericAdView* adView) {
  // With a missing argument nothing is stored, so webView_ stays null, evaluate answers "" and
  // loadHTML does nothing.
  if (!webView || !adView) return;
  ad_ = std::string(kAdPageStyle) + adContents;
  webView_ = webView;
  adView_ = adView;
  loadHTML();
  // The poll is a member: it dies with the ad.
  shouldResizeAdToTimer_ = platform::Timer::scheduled(
      kPollInterval, platform::Timer::Repeats::Yes, [this] { shouldResizeAdTo(); });
  if (adView_->isAccelerometerEnabled()) {
    auto& accelerometer = platform::Accelerometer::sharedAccelerometer();
    accelerometer.setUpdateInterval(kAccelerometerInterval);
    accelerometer.setDelegate(this);
    accelerometerIsEnabled_ = true;
  }
}

MMAd::~MMAd() {
  stopAccelerometer();
}

void MMAd::stopAccelerometer() {
  auto& accelerometer = platform::Accelerometer::sharedAccelerometer();
  // Another ad or an overlay may have taken the accelerometer over since.
  if (accelerometerIsEnabled_ && accelerometer.delegate() == this) accelerometer.setDelegate(nullptr);
  accelerometerIsEnabled_ = false;
}

void MMAd::loadHTML() {
  if (webView_) webView_->loadHTMLString(ad_, "");
}

std::string MMAd::evaluate(std::string_view script) {
  if (!webView_) return {};
  return webView_->stringByEvaluatingJavaScriptFromString(std::string(script));
}

bool MMAd::stickyBoolean(std::string_view script, bool& cache, bool whenUndefined) {
  // A cached true returns without asking the page; a false answer is asked again on each call.
  if (cache) return true;
  const platform::WeakHandle alive = weakHandle();
  const std::string answer = evaluate(script);
  // If the wait destroyed the ad, false is returned without writing to `cache`, which belonged to
  // that ad.
  if (!alive.isAlive()) return false;
  // An empty answer takes whenUndefined, and that value is cached too: showTitlebar's default true
  // then sticks.
  const bool value = answer.empty() ? whenUndefined : platform::Value(answer).boolValue();
  cache = value;
  return value;
}

double MMAd::transitionDuration() {
  const std::string answer = evaluate("transitionDuration()");
  // An answer of "0.5" gives 0.5; an empty answer gives the 2 s default.
  return answer.empty() ? kDefaultTransitionDuration : numberOf(answer);
}

bool MMAd::shouldAccelerate() {
  return stickyBoolean("shouldAccelerate()", shouldAccelerate_, false);
}

bool MMAd::shouldMakeOverlayTransparent() {
  return stickyBoolean("shouldMakeOverlayTransparent()", shouldMakeOverlayTransparent_, false);
}

bool MMAd::showTitlebar() {
  return stickyBoolean("shouldShowTitlebar()", shouldShowTitlebar_, true);
}

bool MMAd::shouldShowModal() {
  if (!webView_) return true;
  return stickyBoolean("shouldShowModal()", shouldShowModal_, false);
}

platform::Color MMAd::titlebarColor() {
  return colorFromAnswer(evaluate("titleBarColor()"));
}

platform::Color MMAd::modalBorderColor() {
  return colorFromAnswer(evaluate("modalBorderColor()"));
}

double MMAd::alphaForModalBorder() {
  const std::string answer = evaluate("alphaForModalBorder()");
  return answer.empty() ? 1.0 : numberOf(answer);
}

std::string MMAd::overlayTransition() {
  return evaluate("overlayTransition()");
}

std::string MMAd::overlayTitle() {
  std::string answer = evaluate("overlayTitle()");
  return answer.empty() ? "Advertisement" : answer;
}

platform::Point MMAd::modalLocation() {
  const auto parts = commaSeparated(evaluate("modalLocation()"));
  // A single number (or none) names no point.
  if (parts.size() < 2) return {};
  // "10,20" gives (10, 20); any parts after the second are ignored.
  return {float(numberOf(parts[0])), float(numberOf(parts[1]))};
}

platform::Size MMAd::modalSize() {
  const auto parts = commaSeparated(evaluate("modalSize()"));
  if (parts.size() < 2) return {};
  return {float(numberOf(parts[0])), float(numberOf(parts[1]))};
}

std::optional<std::string> MMAd::openURL() {
  const std::string answer = evaluate("shouldOpen()");
  if (answer.empty()) return std::nullopt;
  return platform::addingPercentEscapes(answer);
}

void MMAd::startCloseOverlayTimer() {
  // Assigning a new timer drops the old one, so at most one close poll runs.
  shouldCloseOverlayTimer_ = platform::Timer::scheduled(
      kPollInterval, platform::Timer::Repeats::Yes, [this] { shouldCloseOverlay(); });
}

void MMAd::stopCloseOverlayTimer() {
  shouldCloseOverlayTimer_.reset();
}

void pollHook(platform::WebView& webView, const std::string& hook, platform::WeakHandle owner,
              bool& asking,
              std::function<void(const std::optional<std::string>& answer)> answered) {
  // While the previous question is still out, this tick asks nothing.
  if (asking) return;
  asking = true;
  webView.evaluateJavaScript(hook, [owner = std::move(owner), &asking,
                                    answered = std::move(answered)](std::optional<std::string> answer) {
    if (!owner.isAlive()) return;  // `asking` went with its owner
    // The flag is cleared before `answered` runs, so the next tick may ask again.
    asking = false;
    answered(answer);
  });
}

void MMAd::shouldResizeAdTo() {
  // Until the page has loaded its hook is not there yet: an empty answer then would stop
  // the poll of a page that does define it.
  if (!webView_ || !htmlHasLoaded_) return;
  // The ad lives while its handle does.
  pollHook(*webView_, "shouldResizeAdTo()", weakHandle(), askingResize_,
           [this](const std::optional<std::string>& answer) {
             if (!answer) return;  // asked again on the next tick
             if (answer->empty()) {
               // An empty answer means the page has no resize hook, so the resize poll stops for
               // good.
               shouldResizeAdToTimer_.reset();
               return;
             }
             const int height = platform::Value(*answer).intValue();
             // "120" resizes the ad view to 120; heights below 1 are ignored.
             if (height >= 1 && adView_) adView_->resizeToHeight(float(height));
           });
}

void MMAd::shouldCloseOverlay() {
  if (!webView_) return;
  pollHook(*webView_, "shouldCloseOverlay()", weakHandle(), askingClose_,
           [this](const std::optional<std::string>& answer) {
             // Stopped meanwhile: the overlay has gone.
             if (!shouldCloseOverlayTimer_ || !answer) return;
             if (answer->empty()) {
               shouldCloseOverlayTimer_.reset();
               return;
             }
             // A true answer tells the ad view to close the overlay; the poll keeps running until
             // it is stopped.
             if (platform::Value(*answer).boolValue() && adView_) adView_->overlayClosed();
           });
}

void MMAd::stopPolling() {
  shouldResizeAdToTimer_.reset();
  shouldCloseOverlayTimer_.reset();
}

void MMAd::didAccelerate(platform::Accelerometer&, const platform::Acceleration& acceleration) {
  // Samples are dropped until the page has loaded, and also whenever the ad view turns the
  // accelerometer off.
  if (!adView_ || !htmlHasLoaded_ || !adView_->isAccelerometerEnabled()) return;
  const platform::WeakHandle alive = weakHandle();
  // shouldAccelerate may read the page and destroy this ad, so the handle is checked before
  // webView_ is used.
  if (!shouldAccelerate() || !alive.isAlive() || !webView_) return;
  // The script is sent without waiting for an answer.
  webView_->evaluateJavaScript(acceleration_.add(acceleration));
}

void MMAd::test() {
  // Each hook read below can destroy this ad, so the handle is checked after every one of them.
  const platform::WeakHandle alive = weakHandle();
  const auto url = openURL();
  if (!alive.isAlive()) return;
  platform::log("openURL " + platform::logExcerpt(url.value_or("")));
  const std::string title = overlayTitle();
  if (!alive.isAlive()) return;
  platform::log("overlayTitle " + title);
  const bool accelerate = shouldAccelerate();
  if (!alive.isAlive()) return;
  platform::log(std::string("shouldAccelerate ") + (accelerate ? "YES" : "NO"));
  const platform::Color color = titlebarColor();
  if (!alive.isAlive()) return;
  platform::log("titleBarColor " + color.description());
  const bool titlebar = showTitlebar();
  if (!alive.isAlive()) return;
  platform::log(std::string("showTitlebar ") + (titlebar ? "YES" : "NO"));
}

platform::Color MMAd::colorFromAnswer(std::string_view answer) {
  const auto parts = commaSeparated(answer);
  // "1,0.5,0,0.5" gives RGBA (1, 0.5, 0, 0.5), and "1,0.5,0" gives the same colour with alpha 1.
  if (parts.size() == 4 || parts.size() == 3) {
    return platform::Color::fromRGBA(float(numberOf(parts[0])), float(numberOf(parts[1])),
                                     float(numberOf(parts[2])),
                                     parts.size() == 4 ? float(numberOf(parts[3])) : 1.0f);
  }
  if (parts.size() == 1) {
    std::string hex = platform::uppercase(platform::trimWhitespaceAndNewlines(parts[0]));
    // Fewer than six characters are rejected; "#ff8000" becomes "FF8000", and its bytes 255, 128
    // and 0 give (1, 0.502, 0).
    if (hex.size() > 5) {
      if (hex.front() == '#') hex.erase(0, 1);
      if (hex.size() == 6) {
        if (auto bytes = platform::bytesFromHexString(hex)) {
          return platform::Color::fromRGBA((*bytes)[0] / 255.0f, (*bytes)[1] / 255.0f,
                                           (*bytes)[2] / 255.0f, 1);
        }
      }
    }
  }
  // Any other answer, the empty one included, gives black.
  return platform::Color::blackColor();
}

platform::ViewAnimationTransition MMAd::transitionFromHeader(std::string_view name) {
  using T = platform::ViewAnimationTransition;
  if (name == "CurlUp") return T::CurlUp;
  if (name == "CurlDown") return T::CurlDown;
  if (name == "FlipRight") return T::FlipFromRight;
  if (name == "FlipLeft") return T::FlipFromLeft;
  if (name == "SlideUp" || name == "SlideDown" || name == "SlideRight" || name == "SlideLeft") {
    // Each slide name maps to no view transition.
    return T::None;
  }
  // Any other name, the empty string included, gives CurlDown.
  return T::CurlDown;
}

}  // namespace ads::marquee
