// platform::BarButtonItem: a button on a navigation bar or toolbar: a title, an image, a
// system item or a custom view, and an action run when it is tapped (tap()).
//
// Ownership: items are shared (std::shared_ptr) between the screens that make them and
// the bars that show them; an item owns its custom view. Thread safety: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/image.h"
#include "platform/ui/view.h"

namespace platform {

class BarButtonItem {
 public:
  // Styles and system items, as the platform numbers them (a few).
  enum class Style { Plain = 0, Bordered = 1, Done = 2 };
  enum class SystemItem {
    None = -1,
    Done = 0,
    Cancel = 1,
    Edit = 2,
    Save = 3,
    Add = 4,
    FlexibleSpace = 5,
    FixedSpace = 6,
    Compose = 7,
    Reply = 8,
    Action = 9,
    Organize = 10,
    Bookmarks = 11,
    Search = 12,
    Refresh = 13,
    Stop = 14,
    Camera = 15,
    Trash = 16,
    Play = 17,
    Pause = 18,
    Rewind = 19,
    FastForward = 20
  };
  using Action = std::function<void(BarButtonItem& sender)>;

  BarButtonItem(std::string title, Style style, Action action = {})
      : title_(std::move(title)), style_(style), action_(std::move(action)) {}
  BarButtonItem(std::shared_ptr<const Image> image, Style style, Action action = {})
      : image_(std::move(image)), style_(style), action_(std::move(action)) {}
  BarButtonItem(SystemItem item, Action action = {})
      : systemItem_(item), action_(std::move(action)) {}
  explicit BarButtonItem(std::unique_ptr<View> customView) : customView_(std::move(customView)) {}

  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }
  const std::shared_ptr<const Image>& image() const { return image_; }
  void setImage(std::shared_ptr<const Image> i) { image_ = std::move(i); }
  Style style() const { return style_; }
  void setStyle(Style s) { style_ = s; }
  SystemItem systemItem() const { return systemItem_; }
  View* customView() const { return customView_.get(); }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool v) { enabled_ = v; }
  int tag() const { return tag_; }
  void setTag(int t) { tag_ = t; }
  float width() const { return width_; }
  void setWidth(float w) { width_ = w; }
  void setAction(Action a) { action_ = std::move(a); }

  // Simulates a tap: runs the action when the item is enabled. Returns whether it ran.
  bool tap();

 private:
  std::string title_;
  std::shared_ptr<const Image> image_;
  Style style_ = Style::Plain;
  SystemItem systemItem_ = SystemItem::None;
  std::unique_ptr<View> customView_;
  Action action_;
  bool enabled_ = true;
  int tag_ = 0;
  float width_ = 0;
};

}  // namespace platform
