// platform::SegmentedControl: a row of segments, one of which may be selected.
//
// Setting the selection in code sends no actions, as on the platform; tapSegment()
// simulates a user's tap and sends kControlEventValueChanged. A momentary control shows
// no lasting selection, but its index is still readable from the action.
//
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/image.h"

namespace platform {

class SegmentedControl : public Control {
 public:
  // Styles, as the platform numbers them.
  enum class Style { Plain = 0, Bordered = 1, Bar = 2, Bezeled = 3 };
  static constexpr int kNoSegment = -1;

  explicit SegmentedControl(std::vector<std::string> titles = {});
  std::string_view className() const override { return "SegmentedControl"; }
  std::string dumpText() const override;

  int numberOfSegments() const { return static_cast<int>(segments_.size()); }
  std::string titleForSegmentAtIndex(int index) const;
  void setTitle(std::string title, int index);
  void setImage(std::shared_ptr<const Image> image, int index);
  std::shared_ptr<const Image> imageForSegmentAtIndex(int index) const;
  void insertSegmentWithTitle(std::string title, int index);
  void removeAllSegments();
  bool isEnabledForSegmentAtIndex(int index) const;
  void setEnabledForSegment(bool enabled, int index);

  int selectedSegmentIndex() const { return selected_; }
  // kNoSegment, or an index of an existing segment (others are ignored).
  void setSelectedSegmentIndex(int index);
  bool isMomentary() const { return momentary_; }
  void setMomentary(bool v) { momentary_ = v; }
  Style segmentedControlStyle() const { return style_; }
  void setSegmentedControlStyle(Style s) { style_ = s; }
  const std::optional<Color>& tintColor() const { return tintColor_; }
  void setTintColor(std::optional<Color> c) { tintColor_ = c; }

  // A user's tap on a segment; false when there is no such enabled segment.
  bool tapSegment(int index);

 private:
  struct Segment {
    std::string title;
    std::shared_ptr<const Image> image;
    bool enabled = true;
  };
  std::vector<Segment> segments_;
  int selected_ = kNoSegment;
  bool momentary_ = false;
  Style style_ = Style::Plain;
  std::optional<Color> tintColor_;
};

}  // namespace platform
