// JsonWriter: the JSON writer of the web-app container's codec.
//
// Writes a platform::Value as JSON text: Dictionary -> object, Array -> array, String ->
// string, Boolean -> true/false, Integer and Real -> their shortest decimal text in the C
// locale (whatever the process locale), null -> null. Data and Date values, NaN and the
// infinities have no JSON form and fail with error 1.
//
// Strings: the quote, the backslash and the control characters are escaped (\b \t \n \f \r,
// others as \u00XX); U+2028 and U+2029 are escaped too, because the container evaluates
// the output as JavaScript, where they end a line. Invalid UTF-8 is written as U+FFFD.
// Everything else, "/" and non-ASCII included, is written as it is.
//
// Keys come in the Dictionary's own (byte) order; with sortKeys they are sorted by UTF-16
// code units, the order of the platform's string comparison. With humanReadable each member
// and element starts a new line indented by two blanks per level, and ":" is written " : ".
//
// An object of the app's own types is written through its proxyForJson(), a Value that
// stands for it (a Value cannot hold such objects, so a proxy is written only as the
// whole of what is written; an object made of others builds its proxy from theirs).
//
// Errors go to the error trace (see JsonBase). Nesting deeper than maxDepth fails with
// error 7.
//
// Thread safety: none; one writer per thread.
#pragma once

#include <concepts>
#include <optional>
#include <string>

#include "codec/json_base.h"
#include "platform/base/value.h"

namespace codec {

namespace detail {
template <typename Bytes>
class OutputBuffer;
}  // namespace detail

// A type that answers proxyForJson with the Value to write in its place.
template <typename T>
concept JsonProxy = requires(const T& object) {
  { object.proxyForJson() } -> std::convertible_to<platform::Value>;
};

class JsonWriter : public JsonBase {
 public:
  // The text of a dictionary or array; nullopt (error 4) for any other value or on error.
  [[nodiscard]] std::optional<std::string> stringWithObject(const platform::Value& value);
  // The text of any value, or nullopt on error.
  [[nodiscard]] std::optional<std::string> stringWithFragment(const platform::Value& value);
  // The same for an object written through its proxy.
  template <JsonProxy T>
  [[nodiscard]] std::optional<std::string> stringWithObject(const T& object) {
    return stringWithObject(platform::Value(object.proxyForJson()));
  }
  template <JsonProxy T>
  [[nodiscard]] std::optional<std::string> stringWithFragment(const T& object) {
    return stringWithFragment(platform::Value(object.proxyForJson()));
  }

  bool sortKeys() const { return sortKeys_; }
  void setSortKeys(bool sortKeys) { sortKeys_ = sortKeys; }
  bool humanReadable() const { return humanReadable_; }
  void setHumanReadable(bool humanReadable) { humanReadable_ = humanReadable; }

 private:
  using Output = detail::OutputBuffer<std::string>;

  bool appendValue(const platform::Value& value, Output& out);
  bool appendDictionary(const platform::Dictionary& dictionary, Output& out);
  bool appendArray(const platform::Array& array, Output& out);
  void appendString(std::string_view text, Output& out);
  void appendIndent(Output& out) const;

  bool sortKeys_ = false;
  bool humanReadable_ = false;
};

}  // namespace codec
