/*
 * Checks a requested face name against a fixed table of names and, on a match, builds a Font of
 * that name at the size given.
 */
#include "platform/ui/font.h"

#include <algorithm>
#include <iterator>

namespace platform {

namespace {

// The faces a phone of the time carried.
constexpr std::string_view kFontNames[] = {
    "AmericanTypewriter",     "AmericanTypewriter-Bold", "AppleGothic",
    "Arial-BoldItalicMT",     "Arial-BoldMT",            "Arial-ItalicMT",
    "ArialMT",                "ArialRoundedMTBold",      "Courier",
    "Courier-Bold",           "Courier-BoldOblique",     "Courier-Oblique",
    "CourierNewPS-BoldMT",    "CourierNewPSMT",          "Georgia",
    "Georgia-Bold",           "Georgia-BoldItalic",      "Georgia-Italic",
    "Helvetica",              "Helvetica-Bold",          "Helvetica-BoldOblique",
    "Helvetica-Oblique",      "MarkerFelt-Thin",         "TimesNewRomanPS-BoldMT",
    "TimesNewRomanPSMT",      "TrebuchetMS",             "TrebuchetMS-Bold",
    "Verdana",                "Verdana-Bold",            "Zapfino",
};

}  // namespace

std::optional<Font> Font::fontWithName(std::string_view name, float size) {
  // The search is linear and exact, so case and hyphens must match; the size is not checked. Bold
  // is any name containing "Bold", such as "ArialRoundedMTBold".
  if (std::ranges::find(kFontNames, name) == std::end(kFontNames)) return std::nullopt;
  return Font{std::string(name), size, name.find("Bold") != std::string_view::npos};
}

}  // namespace platform
