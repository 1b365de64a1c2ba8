// ads::marquee::MMActionView: a short notice over a view: a dark rounded bezel with the
// client's owl picture ("BWOwl.png" from the app bundle) and a line of text. It grows in
// while fading in, stays 3 seconds, fades out in 0.3 s and goes; a new notice takes the
// place of the one shown.
//
// Ownership: the view it is shown over owns the notice (an owned subview); the notice
// removes itself when it has faded out. The one-at-a-time rule is kept with a weak
// handle, so a notice destroyed with its view is simply forgotten.
// Thread safety: main thread only.
#pragma once

#include <string>

#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

namespace ads::marquee {

class MMActionView : public platform::View {
 public:
  // errorViewForView:withText: shows a notice over `view` and returns it.
  static MMActionView* errorViewForView(platform::View& view, const std::string& text);
  // Takes the notice shown (if any) away at once.
  static void removeView();
  // The notice shown now, or null.
  static MMActionView* current();

  // initForView:withText: a notice sized for `text`, centred in `view`'s bounds.
  MMActionView(const platform::View& view, const std::string& text);
  ~MMActionView() override;

  std::string_view className() const override { return "MMActionView"; }
  platform::Label& textLabel() const { return *textLabel_; }
  platform::ImageView& imageView() const { return *imageView_; }
  void layoutSubviews() override;

  static constexpr double kShowSeconds = 3.0;
  static constexpr double kFadeSeconds = 0.3;

 private:
  void removeAnimationDidStop();

  platform::ImageView* imageView_ = nullptr;  // owned subview
  platform::Label* textLabel_ = nullptr;      // owned subview
};

}  // namespace ads::marquee
