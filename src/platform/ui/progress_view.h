// platform::ProgressView: a bar that shows progress from 0 to 1.
//
// Thread safety: main thread only.
#pragma once

#include <string>

#include "platform/ui/view.h"

namespace platform {

class ProgressView : public View {
 public:
  explicit ProgressView(Rect frame = {}) : View(frame) {}
  std::string_view className() const override { return "ProgressView"; }
  std::string dumpText() const override;

  float progress() const { return progress_; }
  // Clamped to 0..1.
  void setProgress(float p);

 private:
  float progress_ = 0;
};

}  // namespace platform
