// VarietyView: the custom-drawn back of a feed row. It paints the row background, the
// entry's thumbnail centred in its box and the entry's date line; the cell's labels lie
// on top of it (see VarietyTableCell).
//
// The view keeps a copy of the entry it shows. The thumbnail's PNG bytes are decoded
// once, when the entry is set; bytes that do not decode count as no thumbnail. A missing
// "variety_background.png" in the bundle paints no background, nothing more.
//
// Ownership: a plain view, owned by its cell. Thread safety: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "core/feed/entry.h"
#include "platform/ui/color.h"
#include "platform/ui/image.h"
#include "platform/ui/view.h"

namespace screens {

// The entry types that rows treat specially.
inline constexpr std::string_view kTwitterSearchType = "twitterSearch";
inline constexpr std::string_view kTwitterUserTimelineType = "twitterUserTimeline";

// Side of the square box a row keeps for an entry's thumbnail: 48 for "twitterSearch"
// entries, 75 for every other entry.
[[nodiscard]] float thumbnailBoxSide(const core::Entry& entry);

class VarietyView : public platform::View {
 public:
  explicit VarietyView(platform::Rect frame);
  std::string_view className() const override { return "VarietyView"; }

  const std::optional<core::Entry>& entry() const { return entry_; }
  void setEntry(core::Entry entry);
  // The entry's thumbnail as an image; null when the entry has none or its bytes are not
  // a picture.
  const std::shared_ptr<const platform::Image>& thumbnail() const { return thumbnail_; }
  // "variety_background.png" from the bundle; null when the bundle lacks it.
  const std::shared_ptr<const platform::Image>& buttonGradientImg() const {
    return buttonGradientImg_;
  }

  // The colours the cell's labels go back to after a highlight; unset: the labels'
  // defaults.
  const std::optional<platform::Color>& cellHeadlineColor() const { return cellHeadlineColor_; }
  void setCellHeadlineColor(std::optional<platform::Color> c) { cellHeadlineColor_ = c; }
  const std::optional<platform::Color>& cellSummaryColor() const { return cellSummaryColor_; }
  void setCellSummaryColor(std::optional<platform::Color> c) { cellSummaryColor_ = c; }

  // While set (the default) the background image is painted.
  bool paintBackground() const { return paintBackground_; }
  void setPaintBackground(bool v) { paintBackground_ = v; }
  // Selects the date colour; changing it does not ask for a redraw.
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool v);
  // Indents the drawing by 35 points.
  bool isEditing() const { return isEditing_; }
  void setIsEditing(bool v) { isEditing_ = v; }

 protected:
  // Fits the view to its superview (the cell) first, then draws into that size.
  void drawRect(platform::GraphicsContext& context, platform::Rect rect) override;

 private:
  std::optional<core::Entry> entry_;
  std::shared_ptr<const platform::Image> thumbnail_;
  std::shared_ptr<const platform::Image> buttonGradientImg_;
  std::optional<platform::Color> cellHeadlineColor_;
  std::optional<platform::Color> cellSummaryColor_;
  bool paintBackground_ = true;
  bool highlighted_ = false;
  bool isEditing_ = false;
};

}  // namespace screens
