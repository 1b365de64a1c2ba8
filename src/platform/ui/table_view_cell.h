// platform::TableViewCell: one row of a table view: a content view holding a text label,
// a detail label and an image view, an accessory, and the selection state.
//
// Ownership: the cell owns its subviews; the table view owns the cells it shows and the
// ones waiting for reuse. Thread safety: main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

namespace platform {

class TableViewCell : public View {
 public:
  // Styles and accessory types, as the platform numbers them.
  enum class Style { Default = 0, Value1 = 1, Value2 = 2, Subtitle = 3 };
  enum class AccessoryType {
    None = 0,
    DisclosureIndicator = 1,
    DetailDisclosureButton = 2,
    Checkmark = 3
  };
  enum class SelectionStyle { None = 0, Blue = 1, Gray = 2 };

  TableViewCell(Style style, std::string reuseIdentifier);
  std::string_view className() const override { return "TableViewCell"; }
  // The text label's text, then the detail label's (" / "-separated) when it has one.
  std::string dumpText() const override;

  Style style() const { return style_; }
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  View& contentView() { return *contentView_; }
  Label& textLabel() { return *textLabel_; }
  const Label& textLabel() const { return *textLabel_; }
  Label& detailTextLabel() { return *detailTextLabel_; }
  const Label& detailTextLabel() const { return *detailTextLabel_; }
  ImageView& imageView() { return *imageView_; }
  AccessoryType accessoryType() const { return accessoryType_; }
  void setAccessoryType(AccessoryType t) { accessoryType_ = t; }
  SelectionStyle selectionStyle() const { return selectionStyle_; }
  void setSelectionStyle(SelectionStyle s) { selectionStyle_ = s; }
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected, bool animated = false);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool highlighted, bool animated = false);
  bool isEditing() const { return editing_; }
  virtual void setEditing(bool editing, bool animated = false);
  // The view behind the content (owned); null by default.
  View* backgroundView() const { return backgroundView_; }
  void setBackgroundView(std::unique_ptr<View> view);

  // Called by the table view before it hands the cell out again.
  virtual void prepareForReuse() {}

 private:
  Style style_;
  std::string reuseIdentifier_;
  View* contentView_;
  Label* textLabel_;
  Label* detailTextLabel_;
  ImageView* imageView_;
  View* backgroundView_ = nullptr;
  AccessoryType accessoryType_ = AccessoryType::None;
  SelectionStyle selectionStyle_ = SelectionStyle::Blue;
  bool selected_ = false;
  bool highlighted_ = false;
  bool editing_ = false;
};

}  // namespace platform
