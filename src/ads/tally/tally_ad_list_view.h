// TallyAdListView: the canvas's drawer of further banners. It slides up and down between
// two limits (y positions in its parent), by finger or by a tap that opens or closes it,
// and the page above it (its web view) grows or shrinks with it.
//
// Ownership: the web view is not owned (it is a sibling in the canvas's view, which
// outlives the drawer's use of it).
// Thread safety: main thread only.
#pragma once

#include <vector>

#include "platform/ui/touch.h"
#include "platform/ui/view.h"

namespace ads::tally {

class TallyAdListView : public platform::View {
 public:
  explicit TallyAdListView(platform::Rect frame) : View(frame) {}
  std::string_view className() const override { return "TallyAdListView"; }

  // Moves the drawer by `dy`, kept between the limits, and changes the web view's height
  // by the distance actually moved.
  void dragByYDisplacement(float dy);
  void dragToYPosition(float y);
  // Changes the web view's height by `dy`.
  void updateWebViewFrame(float dy);

  // Touches, in the parent's coordinates. A touch that ends without dragging opens the
  // drawer (to the upper limit) or, when it is open, closes it.
  void touchesBegan(platform::Point location);
  void touchesMoved(platform::Point location);
  void touchesEnded();
  // The fingers the window delivers, taken as above (the first finger of each phase).
  void touchesBegan(const std::vector<platform::Touch>& touches,
                    const platform::TouchEvent& event) override;
  void touchesMoved(const std::vector<platform::Touch>& touches,
                    const platform::TouchEvent& event) override;
  void touchesEnded(const std::vector<platform::Touch>& touches,
                    const platform::TouchEvent& event) override;

  int upperLocationLimit() const { return upperLocationLimit_; }
  void setUpperLocationLimit(int y) { upperLocationLimit_ = y; }
  int lowerLocationLimit() const { return lowerLocationLimit_; }
  void setLowerLocationLimit(int y) { lowerLocationLimit_ = y; }
  platform::View* webView() const { return webView_; }
  void setWebView(platform::View* webView) { webView_ = webView; }

 private:
  platform::Point lastLocation_;
  bool dragInProgress_ = false;
  int upperLocationLimit_ = 0;
  int lowerLocationLimit_ = 0;
  platform::View* webView_ = nullptr;
};

}  // namespace ads::tally
