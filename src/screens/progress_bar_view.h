// ProgressBarView: the dark translucent bar at the bottom of the feed screens with a text
// ("Downloading...", "Processing...") and a progress view. The screen sizes it, shows it
// when a refresh starts, drives the progress and hides it when the refresh ends.
//
// The toolbar background, the label and the progress view are subviews owned by the bar;
// the accessors give plain pointers that live as long as the bar.
//
// Thread safety: main thread only.
#pragma once

#include "platform/ui/label.h"
#include "platform/ui/progress_view.h"
#include "platform/ui/toolbar.h"
#include "platform/ui/view.h"

namespace screens {

class ProgressBarView : public platform::View {
 public:
  // Laid out from `frame`; a bar made with an empty frame gets its real layout on its
  // first drawing after the screen sizes it. Starts hidden.
  explicit ProgressBarView(platform::Rect frame = {});

  std::string_view className() const override { return "ProgressBarView"; }

  platform::Label* dataLabel() const { return dataLabel_; }
  platform::ProgressView* progressView() const { return progressView_; }
  // YES after the first loading report of the current download.
  bool feedStarted() const { return feedStarted_; }
  void setFeedStarted(bool v) { feedStarted_ = v; }

  // The device orientation the next drawing lays out for (3 and 4 are landscape); the
  // owning screen passes it on as the device turns. Portrait (1) at creation.
  int deviceOrientation() const { return deviceOrientation_; }
  void setDeviceOrientation(int orientation) {
    deviceOrientation_ = orientation;
    setNeedsDisplay();
  }

 protected:
  // Re-lays out the parts for the orientation and strokes the black top line.
  void drawRect(platform::GraphicsContext& context, platform::Rect rect) override;

 private:
  platform::Label* dataLabel_ = nullptr;
  platform::ProgressView* progressView_ = nullptr;
  platform::Toolbar* clearView_ = nullptr;
  bool feedStarted_ = false;
  int deviceOrientation_ = 1;
};

}  // namespace screens
