/*
 * Builds and updates the pull-to-refresh header. The constructor creates the last-updated, place
 * and state labels, the arrow and the spinner as owned subviews; the other methods only change
 * their text, rotation or animation. setStatus is the one place that writes the state text, and it
 * forces the no-network state whenever the Internet check fails. animateActivityView,
 * toggleActivityView and followPull all go through it. The last-updated line is read from and
 * written to the injected UserDefaults under kLastRefreshKey, so every header shares one line. The
 * constructor's positions are temporary: drawRect recomputes them from the current height.
 */
#include "screens/refresh_table_header_view.h"

#include <memory>
#include <numbers>

#include "core/network_check.h"
#include "platform/base/date_formatter.h"
#include "platform/ui/image.h"

namespace screens {

using platform::Rect;

namespace {

platform::Color labelColor() {
  // The channels are written on the 0 to 255 scale and divided by 255 into the 0 to 1 range. The
  // labels and the bottom line both use this colour.
  return platform::Color::fromRGBA(87.0f / 255, 108.0f / 255, 137.0f / 255, 1);
}

}  // namespace

// setStatus range-checks before calling this for an arbitrary value, so the empty result for
// unknown values never reaches the label.
std::string_view RefreshTableHeaderView::statusText(int status) {
  switch (status) {
    case kStatusReleaseToRefresh:
      return "Release to refresh...";
    case kStatusPullToRefresh:
      return "Pull down to refresh...";
    case kStatusLoading:
      return "Loading...";
    case kStatusNoNetwork:
      return "No Network Connection";
    default:
      return {};
  }
}

// A null defaults pointer binds defaults_ to the standard store, and an empty now falls back to
// Date::now. This way the reference is always bound and now_ always callable.
RefreshTableHeaderView::RefreshTableHeaderView(Rect frame, platform::UserDefaults* defaults,
                                               std::function<platform::Date()> now)
    : View(frame),
      defaults_(defaults ? *defaults : platform::UserDefaults::standard()),
      now_(now ? std::move(now) : std::function<platform::Date()>(&platform::Date::now)) {
  // For a frame 65 high, the constructor places the last-updated label at y 35, the place and
  // state labels at 17 and the arrow at 0. The first drawing then moves them.
  const float w = frame.width();
  const float h = frame.height();

  auto lastUpdated = std::make_unique<platform::Label>(Rect(0, h - 30, w, 20));
  lastUpdated->setFont(platform::Font::systemFont(12));
  lastUpdated->setTextColor(labelColor());
  lastUpdated->setBackgroundColor(platform::Color::clearColor());
  lastUpdated->setTextAlignment(platform::TextAlignment::Center);
  lastUpdatedLabel_ = addSubview(std::move(lastUpdated));
  // The label must already exist because setCurrentDate writes into it. A stored line wins, so
  // only a header created while the store is empty stamps the time.
  if (auto stored = defaults_.stringForKey(kLastRefreshKey)) {
    lastUpdatedLabel_->setText(*stored);
  } else {
    setCurrentDate();
  }

  auto placemark = std::make_unique<platform::Label>(Rect(0, h - 48, w, 20));
  placemark->setBackgroundColor(platform::Color::clearColor());
  placemark->setFont(platform::Font::systemFont(12));
  placemark->setTextAlignment(platform::TextAlignment::Center);
  placemark->setTextColor(labelColor());
  placemarkLabel_ = addSubview(std::move(placemark));

  auto status = std::make_unique<platform::Label>(Rect(0, h - 48, w, 20));
  status->setFont(platform::Font::boldSystemFont(13));
  status->setTextColor(labelColor());
  status->setBackgroundColor(platform::Color::clearColor());
  status->setTextAlignment(platform::TextAlignment::Center);
  statusLabel_ = addSubview(std::move(status));
  // Must come after statusLabel_ is set, because setStatus writes into it. Without the Internet
  // the header starts in state 3 rather than 1.
  setStatus(kStatusPullToRefresh);

  auto arrow = std::make_unique<platform::ImageView>(Rect(25, h - 65, 30, 55));
  arrow->setContentMode(platform::ContentMode::ScaleAspectFit);
  arrow->setImage(platform::Image::imageNamed(kArrowImageName));
  // The arrow starts turned by π while isFlipped_ is false. flipImageAnimated relies on this
  // pairing when it picks the next angle.
  arrow->setTransform(platform::AffineTransform::rotation(std::numbers::pi_v<float>));
  arrowImage_ = addSubview(std::move(arrow));

  auto activity = std::make_unique<platform::ActivityIndicatorView>(
      platform::ActivityIndicatorView::Style::Gray);
  activity->setFrame(Rect(25, h - 38, 20, 20));
  // Keeps the spinner invisible until animateActivityView or toggleActivityView starts it.
  activity->setHidesWhenStopped(true);
  activityView_ = addSubview(std::move(activity));
}

void RefreshTableHeaderView::setStatus(int status) {
  // The network test comes first, so while offline any requested value, even an unknown one,
  // becomes state 3 with its text.
  if (status == kStatusNoNetwork || !core::NetworkCheck::hasInternet()) {
    currentStatus_ = kStatusNoNetwork;
    statusLabel_->setText(std::string(statusText(kStatusNoNetwork)));
    return;
  }
  // Online, any value is recorded. For example, 5 becomes currentStatus_ while the label keeps its
  // previous text.
  currentStatus_ = status;
  if (status >= kStatusReleaseToRefresh && status <= kStatusNoNetwork) {
    statusLabel_->setText(std::string(statusText(status)));
  }
}

// Only starting changes the state. After a stop, state 2 and the "Loading..." text remain until
// someone sets another state.
void RefreshTableHeaderView::animateActivityView(bool animate) {
  if (animate) {
    activityView_->startAnimating();
    setStatus(kStatusLoading);
  } else {
    activityView_->stopAnimating();
  }
}

void RefreshTableHeaderView::toggleActivityView() {
  // The choice is driven by the spinner's own animating flag, so a spinner started through
  // animateActivityView is stopped here too.
  if (activityView_->isAnimating()) {
    activityView_->stopAnimating();
  } else {
    activityView_->startAnimating();
    setStatus(kStatusLoading);
  }
}

void RefreshTableHeaderView::flipImageAnimated(bool animated) {
  // An unflipped arrow goes to 2π, which looks upright. A flipped one goes back to π, the turned
  // pose set in the constructor. The angle is captured before the flag is inverted below.
  const float angle = isFlipped_ ? std::numbers::pi_v<float> : 2 * std::numbers::pi_v<float>;
  // A zero duration still goes through View::animate, so an unanimated flip is recorded as well.
  View::animate("flipImage", animated ? 0.18 : 0.0, [this, angle] {
    arrowImage_->setTransform(platform::AffineTransform::rotation(angle));
  });
  isFlipped_ = !isFlipped_;
}

void RefreshTableHeaderView::setCurrentDate() {
  // en_US_POSIX writes the AM and PM symbols as "AM" and "PM" and ASCII digits.
  platform::DateFormatter formatter(kDateFormat);
  // The line is read by a person, so it shows local time.
  if (!formatter.setTimeZone(platform::localTimeZoneId())) {
    // An unknown zone id leaves the formatter in UTC.
  }
  // now_ is the injected clock. The line is shown first, then stored and synchronised, so a new
  // store on the same file reads it back.
  std::string line = "Last Updated: " + formatter.stringFromDate(now_());
  lastUpdatedLabel_->setText(line);
  defaults_.setObject(kLastRefreshKey, platform::Value(line));
  if (!defaults_.synchronize()) {
    // The store has logged it; the line stays pending and is written with the next sync.
  }
}

void RefreshTableHeaderView::drawRect(platform::GraphicsContext& context, Rect) {
  // Width comes from the bounds and height from the frame. With a height of 65, the line runs
  // along y 64 and the last-updated, state, place, arrow and spinner parts land at y 25, 7, 43, 0
  // and 27.
  const float w = bounds().width();
  const float h = frame().height();
  context.strokeLine({0, h - 1}, {w, h - 1}, 1, labelColor());
  lastUpdatedLabel_->setFrame(Rect(0, h - 40, w, 20));
  statusLabel_->setFrame(Rect(0, h - 58, w, 20));
  placemarkLabel_->setFrame(Rect(0, h - 22, w, 20));
  arrowImage_->setFrame(Rect(25, h - 65, 30, 55));
  activityView_->setFrame(Rect(25, h - 38, 20, 20));
}

void RefreshTableHeaderView::followPull(float offsetY, float threshold, bool loading,
                                        bool turnArrow) {
  // Both values are negative. With a threshold of -65, an offset of -30 counts as within it. An
  // offset of -80 is past it, while 0, any positive offset and exactly -65 are neither.
  const bool withinThreshold = offsetY > threshold && offsetY < 0;
  // Being offline overrides everything. Otherwise only a short pull with nothing loading resets
  // the state to 1; a pull past the threshold leaves the state to the arrow step below.
  if (!core::NetworkCheck::hasInternet()) {
    setStatus(kStatusNoNetwork);
  } else if (withinThreshold && !loading) {
    setStatus(kStatusPullToRefresh);
  }
  // With turnArrow false, only the text step above runs.
  if (!turnArrow) return;
  // An upright arrow turns back down only on a short pull with nothing loading. A turned arrow
  // flips up once the pull passes the threshold. An offset exactly at the threshold changes
  // nothing.
  if (isFlipped_ && withinThreshold && !loading) {
    flipImageAnimated(true);
    // Skipped in state 3, so the no-network text stays after the flip.
    if (currentStatus_ != kStatusNoNetwork) setStatus(kStatusPullToRefresh);
  } else if (!isFlipped_ && offsetY < threshold) {
    flipImageAnimated(true);
    if (currentStatus_ != kStatusNoNetwork) setStatus(kStatusReleaseToRefresh);
  }
}

}  // namespace screens
