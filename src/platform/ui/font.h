// platform::Font: a face by the platform's name, at a size in points. Labels show their
// text in one; a drawing context records the one text is drawn in.
//
// A plain value. Thread safety: usable anywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Font {
  std::string name = "Helvetica";
  float size = 17;
  bool bold = false;
  static Font systemFont(float size) { return {"Helvetica", size, false}; }
  static Font boldSystemFont(float size) { return {"Helvetica-Bold", size, true}; }
  // The size of the system's ordinary text.
  static constexpr float kSystemFontSize = 14;
  // A font of one of the thirty names the platform has ("Helvetica", "Georgia-Bold",
  // "MarkerFelt-Thin", ...: see font.cpp), written exactly; none for any other name. Bold
  // when its name says so.
  static std::optional<Font> fontWithName(std::string_view name, float size);
  // How far the letters reach above the baseline and below it (negative): 0.95 and -0.25
  // of the size, so that ascender minus descender is the line height measureText uses.
  float ascender() const { return 0.95f * size; }
  float descender() const { return -0.25f * size; }
  friend bool operator==(const Font&, const Font&) = default;
};

}  // namespace platform
