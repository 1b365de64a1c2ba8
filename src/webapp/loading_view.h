// webapp::LoadingView: the full-screen "Loading..." overlay a web app can put over the
// app: a centred label over a large white activity indicator, on a black, rounded,
// translucent panel drawn inside the overlay's edges. It remembers when it appeared and
// the least time it should stay up (minDuration); its owner decides when it goes.
//
// Ownership: the overlay is owned by the view it was added to (loadingViewInView).
// Thread safety: main thread only.
#pragma once

#include "platform/base/run_loop.h"
#include "platform/ui/view.h"

namespace webapp {

class LoadingView : public platform::View {
 public:
  static constexpr float kLabelWidth = 280;
  static constexpr float kLabelHeight = 50;
  // The fade that brings the overlay in and takes it out.
  static constexpr double kFadeDuration = 0.25;

  // A new overlay over the whole of `parent`, owned by it, its indicator started.
  static LoadingView* loadingViewInView(platform::View& parent);

  explicit LoadingView(platform::Rect frame) : View(frame) {}
  std::string_view className() const override { return "LoadingView"; }

  // Takes the overlay out of its parent, which destroys it.
  void removeView();

  // Seconds.
  double minDuration() const { return minDuration_; }
  void setMinDuration(double seconds) { minDuration_ = seconds; }
  // When the overlay appeared (the run loop's clock).
  platform::TimePoint timestamp() const { return timestamp_; }
  void setTimestamp(platform::TimePoint timestamp) { timestamp_ = timestamp; }

 protected:
  void drawRect(platform::GraphicsContext& context, platform::Rect rect) override;

 private:
  double minDuration_ = 0;
  platform::TimePoint timestamp_;
};

}  // namespace webapp
