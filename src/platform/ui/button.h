// platform::Button: a control with a title and an image per control state.
//
// The title and image shown for a state fall back to the normal state's, as on the
// platform. A tap is simulated with sendActionsForControlEvents(kControlEventTouchUpInside).
//
// Ownership: a plain view; images are shared. Thread safety: main thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/control.h"
#include "platform/ui/image.h"
#include "platform/ui/label.h"

namespace platform {

class Button : public Control {
 public:
  // Button types, as the platform numbers them.
  enum class Type {
    Custom = 0,
    RoundedRect = 1,
    DetailDisclosure = 2,
    InfoLight = 3,
    InfoDark = 4,
    ContactAdd = 5
  };

  explicit Button(Rect frame = {}, Type type = Type::Custom) : Control(frame), type_(type) {}
  std::string_view className() const override { return "Button"; }
  std::string dumpText() const override;

  Type buttonType() const { return type_; }
  void setTitle(std::string title, unsigned state = kControlStateNormal);
  // The title for `state`, else the normal state's ("" when none).
  std::string titleForState(unsigned state) const;
  void setImage(std::shared_ptr<const Image> image, unsigned state = kControlStateNormal);
  std::shared_ptr<const Image> imageForState(unsigned state) const;
  void setBackgroundImage(std::shared_ptr<const Image> image, unsigned state = kControlStateNormal);
  std::shared_ptr<const Image> backgroundImageForState(unsigned state) const;
  void setTitleColor(Color color, unsigned state = kControlStateNormal);
  Color titleColorForState(unsigned state) const;
  // The title's shadow colour for `state`, else the normal state's (none when neither).
  void setTitleShadowColor(Color color, unsigned state = kControlStateNormal);
  std::optional<Color> titleShadowColorForState(unsigned state) const;
  // The title's font (the system font of 15 points unless set).
  const Font& font() const { return font_; }
  void setFont(Font font) { font_ = std::move(font); }
  // How far the title is moved in from each edge of the button.
  EdgeInsets titleEdgeInsets() const { return titleEdgeInsets_; }
  void setTitleEdgeInsets(EdgeInsets insets) { titleEdgeInsets_ = insets; }
  // Whether a tap makes the button glow (recorded; nothing is drawn for it).
  bool showsTouchWhenHighlighted() const { return showsTouchWhenHighlighted_; }
  void setShowsTouchWhenHighlighted(bool on) { showsTouchWhenHighlighted_ = on; }
  // Whether the image darkens while the button is held down (recorded; nothing is drawn
  // for it). On by default.
  bool adjustsImageWhenHighlighted() const { return adjustsImageWhenHighlighted_; }
  void setAdjustsImageWhenHighlighted(bool on) { adjustsImageWhenHighlighted_ = on; }
  // What is shown now, for the current state.
  std::string currentTitle() const { return titleForState(state()); }
  std::shared_ptr<const Image> currentImage() const { return imageForState(state()); }

 private:
  Type type_;
  bool showsTouchWhenHighlighted_ = false;
  bool adjustsImageWhenHighlighted_ = true;
  std::map<unsigned, std::string> titles_;
  std::map<unsigned, std::shared_ptr<const Image>> images_;
  std::map<unsigned, std::shared_ptr<const Image>> backgroundImages_;
  std::map<unsigned, Color> titleColors_;
  std::map<unsigned, Color> titleShadowColors_;
  Font font_ = Font::systemFont(15);
  EdgeInsets titleEdgeInsets_;
};

}  // namespace platform
