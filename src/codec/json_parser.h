// JsonParser: the strict JSON reader of the web-app container's codec.
//
// Reads JSON text into platform::Value: object -> Dictionary (a later equal key replaces
// the earlier value), array -> Array, string -> String, true/false -> Boolean, null ->
// the null Value, and a number -> an exact number:
//   - a number written without fraction or exponent that fits in 64 bits becomes an
//     Integer, exactly;
//   - every other number becomes a Real holding the nearest double to its text (read in the
//     C locale). Written back by JsonWriter it gives the shortest text that reads as the
//     same double, so "1.50" comes back as "1.5" and "1e2" as "100", the same decimal value.
//   - a number whose magnitude a double cannot hold (1e400, 1e-400) is error 2
//     "Failed creating decimal instance".
//
// Strictness: strings must be valid UTF-8 and may not hold raw control characters (NUL
// included); an unpaired surrogate escape ("\ud800", "\udc00") is refused (error 6), so a
// string read is always valid UTF-8. Values
// inside arrays and objects may be separated by white space alone ("[1 2]" is [1, 2]), as
// the container's pages have always been allowed to write.
//
// Errors go to the error trace (see JsonBase); nesting deeper than maxDepth (512 by
// default) fails with error 7 before the stack is at risk.
//
// Thread safety: none; one parser per thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json_base.h"
#include "platform/base/value.h"

namespace codec {

class JsonParser : public JsonBase {
 public:
  // A dictionary or array, or nullopt on error (a valid fragment is error 4).
  // `text` nullopt stands for no input (error 12).
  [[nodiscard]] std::optional<platform::Value> objectWithString(
      std::optional<std::string_view> text);
  // Any JSON value, or nullopt on error.
  [[nodiscard]] std::optional<platform::Value> fragmentWithString(
      std::optional<std::string_view> text);

 private:
  bool scanValue(platform::Value& out);
  bool scanArray(platform::Value& out);
  bool scanObject(platform::Value& out);
  // After the opening quote: the string's text, up to and past its closing quote.
  bool scanString(std::string& out);
  bool scanEscapedString(const char* start, std::string& out);
  // Moves past bytes that a string holds as they are (checking that they are UTF-8), up
  // to the next quote, backslash, control character or the end of the input.
  bool skipPlainText();
  bool scanNumber(platform::Value& out);
  bool scanLiteral(std::string_view rest, const char* message);
  void skipWhitespace();
  bool atEnd() const { return c_ >= end_; }

  // The read position in the input's UTF-8 bytes, and the end of the input.
  const char* c_ = nullptr;
  const char* end_ = nullptr;
  // The string value being read. The Value makes its own copy, so one buffer serves them all.
  std::string text_;
  // The elements and entries read so far of the open arrays and objects, innermost last:
  // each container is made at its end, in one allocation of its exact size.
  std::vector<platform::Value> elements_;
  std::vector<platform::Dictionary::value_type> entries_;
};

}  // namespace codec
