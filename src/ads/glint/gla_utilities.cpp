/*
 * Implements the Glint helper services: identifiers derived from the home's device identifier by
 * MD5, a process-wide application identifier backed by user defaults, query appending on URL text,
 * an encoder that writes platform values as JavaScript literal text, and conversion between
 * colours and web colour text. The literal encoder is a pair of mutually recursive functions,
 * appendLiteral and appendDictionary, that append to one output string, so recursion depth follows
 * the value's nesting. The application identifier lives in a function-local static optional shared
 * by applicationIdentifier and the test reset; once it is filled, later calls return it without
 * reading the defaults.
 */
#include "ads/glint/gla_utilities.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "ads/glint/gla_base64.h"
#include "ads/glint/gla_watermark_view.h"
#include "platform/base/app_home.h"
#include "platform/base/javascript_escape.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "platform/base/user_defaults.h"
#include "platform/base/uuid.h"

namespace ads::glint {

namespace {

// The one optional for the whole process; it stays empty until applicationIdentifier fills it, and
// becomes empty again after resetApplicationIdentifierForTesting.
std::optional<std::string>& applicationIdentifierOfProcess() {
  static std::optional<std::string> identifier;
  return identifier;
}

// The shortest "%.Ng" text that reads back as the same double.
std::string realLiteral(double value) {
  // NaN and the infinities have no digit form, so they are written under their JavaScript names,
  // which the page evaluates back to the same values.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  std::string text;
  // Tries 15, then 16, then 17 significant digits and keeps the first that reads back exactly; if
  // none matches, the 17-digit text is left in `text`. For example, 0.1 succeeds at %.15g as
  // "0.1", while 1.0/3 needs %.16g and gives 0.3333333333333333.
  for (const char* conversion : {"%.15g", "%.16g", "%.17g"}) {
    text = platform::formatDouble(value, conversion);
    double back = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), back);
    // A read that stops before the end of the text, or that lands on a different double, rejects
    // this precision.
    if (error == std::errc() && end == text.data() + text.size() && back == value) break;
  }
  return text;
}

// Declared ahead because appendDictionary and appendLiteral call each other for nested arrays and
// dictionaries.
void appendLiteral(std::string& out, const platform::Value& value);

// Entries come out in the dictionary's iteration order, which the tests expect to be key order.
// Keys get the same string-literal escaping as text values, so a quote in a key cannot end it.
void appendDictionary(std::string& out, const platform::Dictionary& dictionary) {
  out += '{';
  // `first` keeps the comma off the first entry, so an empty dictionary yields "{}".
  bool first = true;
  for (const auto& [key, entry] : dictionary) {
    if (!first) out += ',';
    first = false;
    out += platform::javascriptStringLiteral(key, '"');
    out += ':';
    appendLiteral(out, entry);
  }
  out += '}';
}

void appendLiteral(std::string& out, const platform::Value& value) {
  using Type = platform::Value::Type;
  switch (value.type()) {
    case Type::Null:
      out += "null";
      return;
    case Type::Boolean:
      // Booleans are written as the numbers 1 and 0, not true and false; the in-page test reads 1
      // and 0 back.
      out += value.boolValue() ? '1' : '0';
      return;
    case Type::Integer:
      out += std::to_string(value.integerValue());
      return;
    case Type::Real:
      out += realLiteral(value.doubleValue());
      return;
    case Type::String:
      // The tests expect "</script>" in text to come out as "<\/script>", so a value cannot close
      // the script element that holds the literal.
      out += platform::javascriptStringLiteral(*value.asString(), '"');
      return;
    case Type::Array: {
      out += '[';
      bool first = true;
      for (const platform::Value& element : *value.asArray()) {
        if (!first) out += ',';
        first = false;
        appendLiteral(out, element);
      }
      out += ']';
      return;
    }
    case Type::Dictionary:
      appendDictionary(out, *value.asDictionary());
      return;
    // Data and dates have no literal form here, so their description is written as a string.
    case Type::Data:
    case Type::Date:
      out += platform::javascriptStringLiteral(value.description(), '"');
      return;
  }
}

// A colour component (0..1) as a whole number from 0 to 255, rounded down. The float
// product of a component made from n/255 can fall a hair short of n; the small allowance
// keeps such a component at n.
int component255(float component) {
  // For example, 0.5 gives 127.5 + 0.001, which floors to 127 ("7f"). The clamp keeps out-of-range
  // components inside 0..255, so 1.2 gives 255 and -0.1 gives 0.
  const double scaled = std::floor(static_cast<double>(component) * 255.0 + 1e-3);
  return static_cast<int>(std::clamp(scaled, 0.0, 255.0));
}

// Only spaces and tabs count as blanks; a newline stops the skip.
std::string_view skipBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// Reads a number at the front of `text` (after blanks) and the separator after it.
template <typename Number>
bool readField(std::string_view& text, Number& number, char separator) {
  // Blanks are allowed on both sides of the number, which is what lets "rgba(255, 0, 128, 0.25)"
  // read.
  text = skipBlanks(text);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  text = skipBlanks(text);
  // A missing or different separator fails the field. Callers give up at the first failure, so a
  // `text` left partly consumed is never read again.
  if (text.empty() || text.front() != separator) return false;
  text.remove_prefix(1);
  return true;
}

std::optional<platform::Color> readRGBA(std::string_view text) {
  // The colour components are read as integers and alpha as a double. With only three fields, as
  // in "10,10,0.5)", the third integer read stops at '.', which is not ',', so the whole text
  // fails.
  int red = 0, green = 0, blue = 0;
  double alpha = 0;
  if (!readField(text, red, ',') || !readField(text, green, ',') || !readField(text, blue, ',') ||
      !readField(text, alpha, ')')) {
    return std::nullopt;
  }
  // Integer components are clamped to 0..255 before scaling to 0..1; alpha is passed on as read.
  auto unit = [](int value) { return static_cast<float>(std::clamp(value, 0, 255)) / 255.0f; };
  return platform::Color::fromRGBA(unit(red), unit(green), unit(blue), static_cast<float>(alpha));
}

// Leading hexadecimal digits after blanks and an optional "0x", as the platform's
// scanner read them: nothing read is 0, too many digits saturate.
std::uint32_t readHex(std::string_view text) {
  text = skipBlanks(text);
  // from_chars does not accept a "0x" prefix, so it is stripped here. It is stripped only when
  // something follows it, so a bare "0x" reads its '0' and stops at 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  (void)end;
  // More than eight significant hex digits overflow uint32_t; from_chars reports this as out of
  // range, and the result saturates to all ones.
  if (error == std::errc::result_out_of_range) return std::numeric_limits<std::uint32_t>::max();
  // No leading hex digit, as in "not a colour", is invalid_argument and gives 0, which the caller
  // turns into black.
  return error == std::errc() ? value : 0;
}

}  // namespace

// The hex form and the Base64 form below both encode this one 16-byte digest.
codec::MD5::Digest HashedDeviceIdentifier() {
  return codec::MD5::digest(platform::AppHome::deviceIdentifier());
}

std::string GLAUtilities::deviceIdentifier() {
  return platform::hexString(HashedDeviceIdentifier());
}

std::string GLAUtilities::deviceIdentifierBase64() {
  return GLABase64::stringByWebSafeEncodingData(HashedDeviceIdentifier(),
                                                GLABase64::Padding::Omitted);
}

std::string GLAUtilities::applicationIdentifier() {
  std::optional<std::string>& kept = applicationIdentifierOfProcess();
  // A kept identifier wins over whatever the defaults hold now, so changing the default has no
  // effect until the kept value is reset.
  if (kept) return *kept;
  platform::UserDefaults& defaults = platform::UserDefaults::standard();
  const platform::Value stored = defaults.objectForKey(kGLAApplicationIdentifierKey);
  // Only non-empty text is accepted. An empty string or a non-text value falls through and is
  // replaced by a new UUID.
  if (auto text = stored.asString(); text && !text->empty()) {
    kept = std::string(*text);
    return *kept;
  }
  auto made = platform::newUUIDString();
  if (!made) {
    // Without randomness there is nothing worth keeping; try again next time.
    platform::log("Glint: no random bytes for an application identifier");
    // Returns an empty string, stores nothing in the defaults and leaves `kept` empty.
    return {};
  }
  // Written to the defaults so that a later process, with an empty `kept`, reads the same
  // identifier back.
  defaults.setObject(kGLAApplicationIdentifierKey, *made);
  kept = std::move(*made);
  return *kept;
}

void GLAUtilities::resetApplicationIdentifierForTesting() {
  applicationIdentifierOfProcess().reset();
}

std::optional<platform::URL> GLAUtilities::appendQueryParameters(
    const platform::Dictionary& parameters, const platform::URL& url) {
  // The fragment is cut off the end of the text and put back after the new parameters. For
  // example, "p?q=1#top" plus k=v gives "p?q=1&k=v#top". The cut assumes the text ends with
  // exactly '#' and the fragment.
  std::string text = url.string();
  std::string fragment;
  if (url.fragment()) {
    fragment = "#" + *url.fragment();
    text.resize(text.size() - fragment.size());
  }
  // Having a query differs from needing '&'. "aclk?" has an empty query, so "muid=m" follows the
  // '?' directly.
  bool hasQuery = url.query().has_value();
  bool needsSeparator = hasQuery && !url.query()->empty();
  for (const auto& [key, value] : parameters) {
    if (!hasQuery) {
      text += '?';
      hasQuery = true;
    } else if (needsSeparator) {
      text += '&';
    }
    // Every parameter after the first is preceded by '&'.
    needsSeparator = true;
    // Keys are appended unescaped. If a key makes the text unparseable, URL::parse fails and the
    // result is nothing.
    text += key;
    const std::string escaped =
        platform::addingPercentEscapes(value.stringValue(), platform::kOAuthUnreservedCharacters);
    // An empty escaped value (empty text or null) writes the key alone, as in "?empty&none".
    if (!escaped.empty()) {
      text += '=';
      text += escaped;
    }
  }
  return platform::URL::parse(text + fragment);
}

std::optional<platform::URL> GLAUtilities::appendQueryKey(std::string_view key,
                                                          const platform::Value& value,
                                                          const platform::URL& url) {
  // Wraps the pair in a one-entry dictionary, so it follows the same separator, escaping and
  // fragment rules.
  return appendQueryParameters(platform::Dictionary{{std::string(key), value}}, url);
}

std::string GLAUtilities::dictionaryAsJSON(const platform::Dictionary& dictionary) {
  std::string out;
  appendDictionary(out, dictionary);
  return out;
}

std::string GLAUtilities::objectAsJSON(const platform::Value& value) {
  std::string out;
  appendLiteral(out, value);
  return out;
}

std::string GLAUtilities::webColorStringFromUIColor(platform::Color color) {
  const int red = component255(color.red);
  const int green = component255(color.green);
  const int blue = component255(color.blue);
  char text[32];
  // Any alpha of 1 or more counts as opaque and leaves alpha out of the text. Below 1, alpha is
  // written with two decimals, so 0.333 gives "0.33".
  if (color.alpha >= 1) {
    std::snprintf(text, sizeof text, "%02x%02x%02x", red, green, blue);
    return text;
  }
  std::snprintf(text, sizeof text, "rgba(%d,%d,%d,", red, green, blue);
  return text + platform::formatDouble(color.alpha, "%.2f") + ")";
}

std::optional<platform::Color> GLAUtilities::webColorStringToUIColor(std::string_view text) {
  if (text.empty()) return std::nullopt;
  constexpr std::string_view kRGBA = "rgba(";
  // Only the exact lower-case "rgba(" selects the rgba reader. "RGBA(" goes to the hex reader,
  // which finds no hex digit at 'R' and gives black.
  if (text.starts_with(kRGBA)) return readRGBA(text.substr(kRGBA.size()));
  const std::uint32_t rgb = readHex(text);
  // Bits 16-23 give red, 8-15 green and 0-7 blue, and any higher bits are ignored. So "ff" reads
  // as blue 255 with red and green 0.
  auto unit = [&](int shift) { return static_cast<float>(rgb >> shift & 0xFF) / 255.0f; };
  return platform::Color::fromRGBA(unit(16), unit(8), unit(0), 1);
}

std::unique_ptr<platform::View> GLAUtilities::watermarkView(platform::Rect frame) {
  return std::make_unique<GLAWatermarkView>(frame);
}

}  // namespace ads::glint
