// JSONCodec: the strict JSON reader and writer that the web-app container uses for its
// device dictionary, settings and invocation options, plus the one-call conveniences
// JSONRepresentation, JSONFragment, JSONValue and JSONFragmentValue.
//
// A JSONCodec owns one JsonParser and one JsonWriter (see their headers for the value
// mapping, the number representation and the error codes). Each call leaves in the codec's
// errorTrace() a copy of the trace of the parser or writer that failed (an empty trace
// after success), and puts the last error of that trace into `*error` when given.
//
// The conveniences use a fresh reader or writer with the defaults (maxDepth 512, unsorted,
// compact); on failure they log "-JSONValue failed. Error trace is: ..." (and the like)
// through platform::log and return nullopt.
//
// Thread safety: none for JSONCodec (one per thread); the free functions are safe from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "codec/json_base.h"
#include "codec/json_parser.h"
#include "codec/json_writer.h"
#include "platform/base/error.h"
#include "platform/base/value.h"

namespace codec {

class JSONCodec : public JsonBase {
 public:
  JSONCodec();

  // A dictionary or array read from `text`; nullopt stands for no input.
  [[nodiscard]] std::optional<platform::Value> objectWithString(
      std::optional<std::string_view> text, platform::Error* error = nullptr);
  // Any JSON value read from `text`.
  [[nodiscard]] std::optional<platform::Value> fragmentWithString(
      std::optional<std::string_view> text, platform::Error* error = nullptr);
  // The text of a dictionary or array.
  [[nodiscard]] std::optional<std::string> stringWithObject(const platform::Value& value,
                                                            platform::Error* error = nullptr);
  // The text of any writable value.
  [[nodiscard]] std::optional<std::string> stringWithFragment(const platform::Value& value,
                                                              platform::Error* error = nullptr);

  bool sortKeys() const { return jsonWriter_.sortKeys(); }
  void setSortKeys(bool sortKeys) { jsonWriter_.setSortKeys(sortKeys); }
  bool humanReadable() const { return jsonWriter_.humanReadable(); }
  void setHumanReadable(bool humanReadable) { jsonWriter_.setHumanReadable(humanReadable); }

  // The parser's limit; setting it sets the parser's and the writer's.
  unsigned maxDepth() const override { return jsonParser_.maxDepth(); }
  void setMaxDepth(unsigned maxDepth) override;

 private:
  template <typename T>
  std::optional<T> finish(std::optional<T> result, const JsonBase& worker, platform::Error* error);

  JsonParser jsonParser_;
  JsonWriter jsonWriter_;
};

// JSON text of a dictionary or array.
[[nodiscard]] std::optional<std::string> JSONRepresentation(const platform::Value& value);
// JSON text of any writable value.
[[nodiscard]] std::optional<std::string> JSONFragment(const platform::Value& value);
// The dictionary or array that `text` holds.
[[nodiscard]] std::optional<platform::Value> JSONValue(std::string_view text);
// Any JSON value that `text` holds.
[[nodiscard]] std::optional<platform::Value> JSONFragmentValue(std::string_view text);

}  // namespace codec
