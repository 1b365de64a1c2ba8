/*
 * Implements the colour helpers over platform::Color: parsing hexadecimal integers, the braced
 * "{...}" text form and CSS keyword names, formatting back to hex and text, component access and
 * clamped per-channel arithmetic. Hex text goes through scanHexInt and the braced form through
 * Scanner. Every path that starts from a 24-bit integer ends in colorWithRGBHex. Name look-ups
 * search one constant string table and keep each answer, misses included, in a process-wide map
 * guarded by a mutex; randomColor keeps its own locked generator. The arithmetic families all
 * funnel into four four-factor functions that clamp every channel to 0..1.
 */
#include "screens/color_expanded.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <random>
#include <unordered_map>

#include "platform/base/string_utils.h"

namespace screens::color_expanded {

namespace {

// The CSS Color Module Level 3 keywords (the SVG 1.1 names), each as ",name#rrggbb", in
// alphabetical order; a name is found by searching for ",name#".
constexpr std::string_view kColorNameDB =
    ",aliceblue#f0f8ff,antiquewhite#faebd7,aqua#00ffff,aquamarine#7fffd4,azure#f0ffff"
    ",beige#f5f5dc,bisque#ffe4c4,black#000000,blanchedalmond#ffebcd,blue#0000ff"
    ",blueviolet#8a2be2,brown#a52a2a,burlywood#deb887,cadetblue#5f9ea0,chartreuse#7fff00"
    ",chocolate#d2691e,coral#ff7f50,cornflowerblue#6495ed,cornsilk#fff8dc,crimson#dc143c"
    ",cyan#00ffff,darkblue#00008b,darkcyan#008b8b,darkgoldenrod#b8860b,darkgray#a9a9a9"
    ",darkgreen#006400,darkgrey#a9a9a9,darkkhaki#bdb76b,darkmagenta#8b008b"
    ",darkolivegreen#556b2f,darkorange#ff8c00,darkorchid#9932cc,darkred#8b0000"
    ",darksalmon#e9967a,darkseagreen#8fbc8f,darkslateblue#483d8b,darkslategray#2f4f4f"
    ",darkslategrey#2f4f4f,darkturquoise#00ced1,darkviolet#9400d3,deeppink#ff1493"
    ",deepskyblue#00bfff,dimgray#696969,dimgrey#696969,dodgerblue#1e90ff,firebrick#b22222"
    ",floralwhite#fffaf0,forestgreen#228b22,fuchsia#ff00ff,gainsboro#dcdcdc"
    ",ghostwhite#f8f8ff,gold#ffd700,goldenrod#daa520,gray#808080,green#008000"
    ",greenyellow#adff2f,grey#808080,honeydew#f0fff0,hotpink#ff69b4,indianred#cd5c5c"
    ",indigo#4b0082,ivory#fffff0,khaki#f0e68c,lavender#e6e6fa,lavenderblush#fff0f5"
    ",lawngreen#7cfc00,lemonchiffon#fffacd,lightblue#add8e6,lightcoral#f08080"
    ",lightcyan#e0ffff,lightgoldenrodyellow#fafad2,lightgray#d3d3d3,lightgreen#90ee90"
    ",lightgrey#d3d3d3,lightpink#ffb6c1,lightsalmon#ffa07a,lightseagreen#20b2aa"
    ",lightskyblue#87cefa,lightslategray#778899,lightslategrey#778899"
    ",lightsteelblue#b0c4de,lightyellow#ffffe0,lime#00ff00,limegreen#32cd32,linen#faf0e6"
    ",magenta#ff00ff,maroon#800000,mediumaquamarine#66cdaa,mediumblue#0000cd"
    ",mediumorchid#ba55d3,mediumpurple#9370db,mediumseagreen#3cb371"
    ",mediumslateblue#7b68ee,mediumspringgreen#00fa9a,mediumturquoise#48d1cc"
    ",mediumvioletred#c71585,midnightblue#191970,mintcream#f5fffa,mistyrose#ffe4e1"
    ",moccasin#ffe4b5,navajowhite#ffdead,navy#000080,oldlace#fdf5e6,olive#808000"
    ",olivedrab#6b8e23,orange#ffa500,orangered#ff4500,orchid#da70d6"
    ",palegoldenrod#eee8aa,palegreen#98fb98,paleturquoise#afeeee,palevioletred#db7093"
    ",papayawhip#ffefd5,peachpuff#ffdab9,peru#cd853f,pink#ffc0cb,plum#dda0dd"
    ",powderblue#b0e0e6,purple#800080,red#ff0000,rosybrown#bc8f8f,royalblue#4169e1"
    ",saddlebrown#8b4513,salmon#fa8072,sandybrown#f4a460,seagreen#2e8b57,seashell#fff5ee"
    ",sienna#a0522d,silver#c0c0c0,skyblue#87ceeb,slateblue#6a5acd,slategray#708090"
    ",slategrey#708090,snow#fffafa,springgreen#00ff7f,steelblue#4682b4,tan#d2b48c"
    ",teal#008080,thistle#d8bfd8,tomato#ff6347,turquoise#40e0d0,violet#ee82ee"
    ",wheat#f5deb3,white#ffffff,whitesmoke#f5f5f5,yellow#ffff00,yellowgreen#9acd32";

// The only characters skipped before and between tokens; any other whitespace ends a token.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Reads a hexadecimal integer at the start of `text` after blanks, an optional "0x"
// included; values past 32 bits saturate, as the platform's scanner does.
std::optional<std::uint32_t> scanHexInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  // The prefix is consumed only when a hex digit follows it, so "0x" alone reads the single digit
  // 0 and stops at 'x', giving 0 rather than nothing.
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      i + 2 < text.size() && platform::hexDigitValue(text[i + 2]) >= 0) {
    i += 2;
  }
  std::uint64_t value = 0;
  bool any = false;
  // Reading stops at the first non-hex character, so "000080zz" yields 0x80 and the rest is
  // ignored.
  for (; i < text.size() && platform::hexDigitValue(text[i]) >= 0; ++i) {
    any = true;
    // Saturating at each step keeps the value from growing without bound on long input:
    // "ffffffffff" stops at 0xFFFFFFFF, which colorWithRGBHex then reads as FFFFFF.
    value = std::min<std::uint64_t>(value * 16 + platform::hexDigitValue(text[i]), 0xFFFFFFFFull);
  }
  // The only failure is having no hex digit at all, as in "" or "#ff8000".
  if (!any) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// A small cursor over the text form "{a, b, ...}"; blanks between tokens are skipped.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}
  // Skips blanks, then consumes c only when it is the next character; on a mismatch the position
  // stays after the blanks, so the caller can try another character.
  bool scanChar(char c) {
    skipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool scanFloat(float& out) {
    skipBlanks();
    std::size_t start = pos_;
    // from_chars does not accept a leading '+', so it is stepped over here; a lone '+' still fails
    // because from_chars then finds no number.
    if (start < text_.size() && text_[start] == '+') ++start;
    const char* first = text_.data() + start;
    const char* last = text_.data() + text_.size();
    auto [end, ec] = std::from_chars(first, last, out, std::chars_format::general);
    // On failure pos_ is left unchanged, and colorWithString gives up on the whole text anyway.
    if (ec != std::errc() || end == first) return false;
    pos_ = static_cast<std::size_t>(end - text_.data());
    return true;
  }
  // True only when nothing but blanks remains; this is how text after the closing brace is
  // refused.
  bool atEnd() {
    skipBlanks();
    return pos_ == text_.size();
  }

 private:
  void skipBlanks() {
    while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
  }
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Backs colorWithName; every find and insert on the map happens under the mutex.
struct NameCache {
  std::mutex mutex;
  // A null optional marks a name that is not in the table.
  std::unordered_map<std::string, std::optional<Color>> colors;
};

NameCache& colorNameCache() {
  // Because the heap object is never destroyed, calls made while statics are being torn down still
  // find a live cache.
  static NameCache* cache = new NameCache;  // process-wide, never destroyed
  return *cache;
}

float clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

int component255(float v) {
  return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

// Bits above 23 are masked off: 0xFFA1B2C3 gives A1B2C3.
Color colorWithRGBHex(std::uint32_t hex) {
  return Color::fromRGBA(static_cast<float>((hex >> 16) & 0xFF) / 255.0f,
                         static_cast<float>((hex >> 8) & 0xFF) / 255.0f,
                         static_cast<float>(hex & 0xFF) / 255.0f, 1.0f);
}

std::optional<Color> colorWithHexString(std::string_view text) {
  auto value = scanHexInt(text);
  if (!value) return std::nullopt;
  return colorWithRGBHex(*value);
}

// Reads '{', then numbers separated by commas up to '}', and accepts only two or four of them.
std::optional<Color> colorWithString(std::string_view text) {
  Scanner scanner(text);
  if (!scanner.scanChar('{')) return std::nullopt;
  float values[4];
  int count = 0;
  for (;;) {
    // The check comes before the read so values[4] is never written; "{0.1, 0.2, 0.3, 0.4, 0.5}"
    // fails here.
    if (count == 4) return std::nullopt;  // a fifth number is refused before it is read
    if (!scanner.scanFloat(values[count])) return std::nullopt;
    ++count;
    // Exactly one of ',' or '}' must follow each number: "{0.2 0.4}" and "{0.2, , 0.4}" both fail,
    // and "{}" fails at the first scanFloat.
    if (scanner.scanChar(',')) continue;
    if (scanner.scanChar('}')) break;
    return std::nullopt;
  }
  if (!scanner.atEnd()) return std::nullopt;
  // Two numbers are white and alpha; three numbers fall through to nothing.
  if (count == 2) return Color::fromWhite(values[0], values[1]);
  if (count == 4) return Color::fromRGBA(values[0], values[1], values[2], values[3]);
  return std::nullopt;
}

std::optional<Color> searchForColorByName(std::string_view name) {
  // Wrapping the name in ',' and '#' matches only a whole entry: "nav" becomes ",nav#", which
  // ",navajowhite#" does not contain. "" becomes ",#", which is absent too. The match is
  // case-sensitive, so "Navy" fails.
  std::string needle = ",";
  needle += name;
  needle += '#';
  auto at = kColorNameDB.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  // The six characters after the needle are the entry's hex digits: "navy" finds ",navy#" and
  // reads "000080".
  auto value = scanHexInt(kColorNameDB.substr(at + needle.size(), 6));
  if (!value) return std::nullopt;
  return colorWithRGBHex(*value);
}

std::optional<Color> colorWithName(std::string_view name) {
  NameCache& cache = colorNameCache();
  // The lock is held across the table search as well, so two threads asking for the same new name
  // do one search and one insert.
  std::lock_guard lock(cache.mutex);
  std::string key(name);
  // A cached nullopt is returned as it is, so known misses skip the search too.
  if (auto it = cache.colors.find(key); it != cache.colors.end()) return it->second;
  auto color = searchForColorByName(name);
  cache.colors.emplace(std::move(key), color);
  return color;
}

Color randomColor() {
  static std::mutex mutex;
  // Seeded once; the mutex serialises every use of the engine.
  static std::mt19937 engine{std::random_device{}()};
  std::lock_guard lock(mutex);
  std::uniform_int_distribution<std::uint32_t> dist(0, 0x7FFFFFFF);
  // Draws 0..2^31-1 and divides by 2^31, so each channel lies in [0, 1): 0x7FFFFFFF gives just
  // under 1.
  auto next = [&] { return static_cast<float>(static_cast<double>(dist(engine)) / 2147483648.0); };
  // Separate statements fix the order of the three draws; as arguments to fromRGBA their order
  // would be unspecified.
  float r = next();
  float g = next();
  float b = next();
  return Color::fromRGBA(r, g, b, 1.0f);
}

// Every platform colour is RGB, so the argument is not examined.
ColorSpaceModel colorSpaceModel(const Color&) {
  return kColorSpaceModelRGB;
}

// Takes a plain int so that any number can be named; values outside -1..6 reach the default.
std::string colorSpaceString(int model) {
  switch (model) {
    case kColorSpaceModelUnknown:
      return "kCGColorSpaceModelUnknown";
    case kColorSpaceModelMonochrome:
      return "kCGColorSpaceModelMonochrome";
    case kColorSpaceModelRGB:
      return "kCGColorSpaceModelRGB";
    case kColorSpaceModelCMYK:
      return "kCGColorSpaceModelCMYK";
    case kColorSpaceModelLab:
      return "kCGColorSpaceModelLab";
    case kColorSpaceModelDeviceN:
      return "kCGColorSpaceModelDeviceN";
    case kColorSpaceModelIndexed:
      return "kCGColorSpaceModelIndexed";
    case kColorSpaceModelPattern:
      return "kCGColorSpaceModelPattern";
    default:
      return "Not a valid color space";
  }
}

bool canProvideRGBComponents(const Color& color) {
  auto model = colorSpaceModel(color);
  return model == kColorSpaceModelRGB || model == kColorSpaceModelMonochrome;
}

// Each output pointer may be null and is then skipped; the result is always true.
bool red(const Color& color, float* r, float* g, float* b, float* a) {
  if (r) *r = color.red;
  if (g) *g = color.green;
  if (b) *b = color.blue;
  if (a) *a = color.alpha;
  return true;
}

float red(const Color& color) {
  return color.red;
}
float green(const Color& color) {
  return color.green;
}
float blue(const Color& color) {
  return color.blue;
}
// A grey holds three equal components, so red serves as its white level.
float white(const Color& color) {
  return color.red;
}
float alpha(const Color& color) {
  return color.alpha;
}

std::uint32_t rgbHex(const Color& color) {
  return (static_cast<std::uint32_t>(component255(color.red)) << 16) |
         (static_cast<std::uint32_t>(component255(color.green)) << 8) |
         static_cast<std::uint32_t>(component255(color.blue));
}

std::string hexStringFromColor(const Color& color) {
  char buf[16];
  // Precision 6 on %X pads with leading zeros, so navy prints "000080"; rgbHex never exceeds
  // 0xFFFFFF, so there are never more than six digits.
  std::snprintf(buf, sizeof buf, "%.6X", rgbHex(color));
  return buf;
}

std::string stringFromColor(const Color& color) {
  char buf[128];
  // Three decimals per component; colorWithString reads this form back.
  std::snprintf(buf, sizeof buf, "{%0.3f, %0.3f, %0.3f, %0.3f}", static_cast<double>(color.red),
                static_cast<double>(color.green), static_cast<double>(color.blue),
                static_cast<double>(color.alpha));
  return buf;
}

std::array<float, 4> arrayFromRGBAComponents(const Color& color) {
  return {color.red, color.green, color.blue, color.alpha};
}

Color colorByLuminanceMapping(const Color& color) {
  // Rec. 601 luma weights summing to 1, so a grey keeps its level; alpha passes through unchanged.
  return Color::fromWhite(0.299f * color.red + 0.587f * color.green + 0.114f * color.blue,
                          color.alpha);
}

// Each channel is scaled by its own factor and then clamped: 0.8 times 2 gives 1.6, which becomes
// 1.
Color colorByMultiplyingByRed(const Color& c, float r, float g, float b, float a) {
  return {clamp01(c.red * r), clamp01(c.green * g), clamp01(c.blue * b), clamp01(c.alpha * a)};
}

Color colorByAddingRed(const Color& c, float r, float g, float b, float a) {
  return {clamp01(c.red + r), clamp01(c.green + g), clamp01(c.blue + b), clamp01(c.alpha + a)};
}

// Each channel takes the larger of its own value and the given one, then is clamped.
Color colorByLighteningToRed(const Color& c, float r, float g, float b, float a) {
  return {clamp01(std::max(c.red, r)), clamp01(std::max(c.green, g)), clamp01(std::max(c.blue, b)),
          clamp01(std::max(c.alpha, a))};
}

// Each channel takes the smaller of its own value and the given one, then is clamped.
Color colorByDarkeningToRed(const Color& c, float r, float g, float b, float a) {
  return {clamp01(std::min(c.red, r)), clamp01(std::min(c.green, g)), clamp01(std::min(c.blue, b)),
          clamp01(std::min(c.alpha, a))};
}

// The alpha factor of 1 leaves alpha unchanged.
Color colorByMultiplyingBy(const Color& c, float f) {
  return colorByMultiplyingByRed(c, f, f, f, 1.0f);
}
// Adding 0 leaves alpha unchanged; a negative f darkens, so 0.2 - 0.6 clamps to 0.
Color colorByAdding(const Color& c, float f) {
  return colorByAddingRed(c, f, f, f, 0.0f);
}
// Lightening alpha toward 0 leaves any alpha in 0..1 as it is.
Color colorByLighteningTo(const Color& c, float f) {
  return colorByLighteningToRed(c, f, f, f, 0.0f);
}
// Darkening alpha toward 1 leaves any alpha in 0..1 as it is.
Color colorByDarkeningTo(const Color& c, float f) {
  return colorByDarkeningToRed(c, f, f, f, 1.0f);
}

// The alpha of other is ignored here and in the three functions below, which pass the neutral
// alpha amount instead.
Color colorByMultiplyingByColor(const Color& c, const Color& o) {
  return colorByMultiplyingByRed(c, o.red, o.green, o.blue, 1.0f);
}
Color colorByAddingColor(const Color& c, const Color& o) {
  return colorByAddingRed(c, o.red, o.green, o.blue, 0.0f);
}
Color colorByLighteningToColor(const Color& c, const Color& o) {
  return colorByLighteningToRed(c, o.red, o.green, o.blue, 0.0f);
}
Color colorByDarkeningToColor(const Color& c, const Color& o) {
  return colorByDarkeningToRed(c, o.red, o.green, o.blue, 1.0f);
}

}  // namespace screens::color_expanded
