/*
 * Manages SegmentedControl's segment list and selection. Setters ignore indexes outside
 * 0..numberOfSegments-1, and getters answer them with an empty title, a null image or false.
 * selected_ holds kNoSegment or an index that follows its segment across insertions. Of these
 * methods only tapSegment sends kControlEventValueChanged.
 */
#include "platform/ui/segmented_control.h"

#include <algorithm>

namespace platform {

SegmentedControl::SegmentedControl(std::vector<std::string> titles) {
  // Every segment starts with its title, no image and enabled.
  for (auto& t : titles) segments_.push_back({std::move(t), nullptr, true});
}

std::string SegmentedControl::titleForSegmentAtIndex(int index) const {
  if (index < 0 || index >= numberOfSegments()) return {};
  return segments_[static_cast<std::size_t>(index)].title;
}

void SegmentedControl::setTitle(std::string title, int index) {
  if (index >= 0 && index < numberOfSegments())
    segments_[static_cast<std::size_t>(index)].title = std::move(title);
}

void SegmentedControl::setImage(std::shared_ptr<const Image> image, int index) {
  if (index >= 0 && index < numberOfSegments())
    segments_[static_cast<std::size_t>(index)].image = std::move(image);
}

std::shared_ptr<const Image> SegmentedControl::imageForSegmentAtIndex(int index) const {
  if (index < 0 || index >= numberOfSegments()) return nullptr;
  return segments_[static_cast<std::size_t>(index)].image;
}

void SegmentedControl::insertSegmentWithTitle(std::string title, int index) {
  // The index may equal the count, which appends; with 3 segments, -3 becomes 0 and 9 becomes 3.
  index = std::clamp(index, 0, numberOfSegments());
  segments_.insert(segments_.begin() + index, {std::move(title), nullptr, true});
  // Segments from the insertion point shift right, so with segment 1 selected, an insert at 1
  // makes it 2. kNoSegment is -1, below any clamped index, so it is left alone.
  if (selected_ >= index) ++selected_;
}

void SegmentedControl::removeAllSegments() {
  segments_.clear();
  selected_ = kNoSegment;
}

bool SegmentedControl::isEnabledForSegmentAtIndex(int index) const {
  return index >= 0 && index < numberOfSegments() &&
         segments_[static_cast<std::size_t>(index)].enabled;
}

void SegmentedControl::setEnabledForSegment(bool enabled, int index) {
  if (index >= 0 && index < numberOfSegments())
    segments_[static_cast<std::size_t>(index)].enabled = enabled;
}

void SegmentedControl::setSelectedSegmentIndex(int index) {
  // kNoSegment is allowed on its own, since the range check alone would reject -1.
  if (index == kNoSegment || (index >= 0 && index < numberOfSegments())) selected_ = index;
}

bool SegmentedControl::tapSegment(int index) {
  // A disabled control or segment, or a bad index, leaves the selection as it was and sends
  // nothing.
  if (!isEnabled() || !isEnabledForSegmentAtIndex(index)) return false;
  selected_ = index;
  sendActionsForControlEvents(kControlEventValueChanged);
  // A momentary control lets go of the segment once the action has seen it.
  if (momentary_) selected_ = kNoSegment;
  return true;
}

std::string SegmentedControl::dumpText() const {
  std::string out;
  for (int i = 0; i < numberOfSegments(); ++i) {
    if (i) out += " | ";
    const auto& s = segments_[static_cast<std::size_t>(i)];
    // The title is used first, then the image's name, else an empty label in its slot.
    std::string t = !s.title.empty() ? s.title : s.image ? s.image->name() : "";
    // A momentary control has dropped its selection after the tap, so no brackets show.
    out += i == selected_ ? "[" + t + "]" : t;
  }
  return out;
}

}  // namespace platform
