// platform::ActivityIndicatorView: the spinning wheel. It hides itself when stopped
// (unless told not to) and shows itself when started.
//
// Thread safety: main thread only.
#pragma once

#include "platform/ui/view.h"

namespace platform {

class ActivityIndicatorView : public View {
 public:
  // Styles, as the platform numbers them.
  enum class Style { WhiteLarge = 0, White = 1, Gray = 2 };

  explicit ActivityIndicatorView(Style style = Style::White);
  std::string_view className() const override { return "ActivityIndicatorView"; }
  std::string dumpText() const override { return animating_ ? "animating" : ""; }

  Style style() const { return style_; }
  void setStyle(Style s) { style_ = s; }
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool v);

 private:
  Style style_;
  bool animating_ = false;
  bool hidesWhenStopped_ = true;
};

}  // namespace platform
