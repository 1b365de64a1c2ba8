// MMHTMLAdTouchView: a view laid over an HTML ad that hands the touches it takes to a
// target view, as they came. The one touch it keeps back is a finger that comes down
// alone with a tap count other than one (the second tap of a double tap, and later
// ones), so that the target sees single taps and drags only.
//
// Ownership: the target is not owned; the view holds it weakly and hands nothing on once
// it is gone (or when none is set).
// Thread safety: main thread only.
#pragma once

#include <string_view>
#include <vector>

#include "platform/ui/view.h"

namespace ads::mediora {

class MMHTMLAdTouchView : public platform::View {
 public:
  explicit MMHTMLAdTouchView(platform::Rect frame = {}) : View(frame) {}
  std::string_view className() const override { return "MMHTMLAdTouchView"; }

  // The view that hears the touches; null when none is set or it is gone.
  platform::View* targetForTouches() const { return targetHandle_.isAlive() ? target_ : nullptr; }
  void setTargetForTouches(platform::View* target);

  void touchesBegan(const std::vector<platform::Touch>& touches,
                    const platform::TouchEvent& event) override;
  void touchesMoved(const std::vector<platform::Touch>& touches,
                    const platform::TouchEvent& event) override;
  void touchesEnded(const std::vector<platform::Touch>& touches,
                    const platform::TouchEvent& event) override;
  void touchesCancelled(const std::vector<platform::Touch>& touches,
                        const platform::TouchEvent& event) override;

 private:
  platform::View* target_ = nullptr;
  platform::WeakHandle targetHandle_;
};

}  // namespace ads::mediora
