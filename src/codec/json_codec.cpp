/*
 * Routes each JSONCodec read or write to its own parser or writer, then, through finish, mirrors
 * that worker's outcome into the codec: an emptied trace after success, or a copy of the worker's
 * trace and its last error after failure. The free conveniences build a throw-away parser or
 * writer with default settings on each call and, through logged, write one log line when it fails.
 */
#include "codec/json_codec.h"

#include "platform/base/log.h"

namespace codec {

JSONCodec::JSONCodec() {
  // This runs in the body, after the parser and writer exist, so this override reaches them and
  // all three limits start equal.
  setMaxDepth(kDefaultMaxDepth);
}

void JSONCodec::setMaxDepth(unsigned maxDepth) {
  // The base copy is kept in step too, though maxDepth() reports the parser's.
  JsonBase::setMaxDepth(maxDepth);
  jsonParser_.setMaxDepth(maxDepth);
  jsonWriter_.setMaxDepth(maxDepth);
}

template <typename T>
std::optional<T> JSONCodec::finish(std::optional<T> result, const JsonBase& worker,
                                   platform::Error* error) {
  if (result) {
    // Clearing on success drops the trace of an earlier failed call, so errorTrace() describes the
    // latest call.
    clearErrorTrace();
    return result;
  }
  setErrorTrace(worker.errorTrace());
  // The last entry is the outermost context. With maxDepth 1, reading "[[]]" leaves code 7 at the
  // front and code 3 at the back, and 3 is what *error gets.
  if (error && !errorTrace().empty()) *error = errorTrace().back();
  return std::nullopt;
}

std::optional<platform::Value> JSONCodec::objectWithString(std::optional<std::string_view> text,
                                                           platform::Error* error) {
  return finish(jsonParser_.objectWithString(text), jsonParser_, error);
}

std::optional<platform::Value> JSONCodec::fragmentWithString(std::optional<std::string_view> text,
                                                             platform::Error* error) {
  return finish(jsonParser_.fragmentWithString(text), jsonParser_, error);
}

std::optional<std::string> JSONCodec::stringWithObject(const platform::Value& value,
                                                       platform::Error* error) {
  return finish(jsonWriter_.stringWithObject(value), jsonWriter_, error);
}

std::optional<std::string> JSONCodec::stringWithFragment(const platform::Value& value,
                                                         platform::Error* error) {
  return finish(jsonWriter_.stringWithFragment(value), jsonWriter_, error);
}

namespace {

template <typename T>
std::optional<T> logged(std::optional<T> result, const JsonBase& worker, const char* name) {
  if (!result) {
    platform::log(std::string("-") + name +
                  " failed. Error trace is: " + worker.errorTraceDescription());
  }
  return result;
}

}  // namespace

std::optional<std::string> JSONRepresentation(const platform::Value& value) {
  JsonWriter writer;
  return logged(writer.stringWithObject(value), writer, "JSONRepresentation");
}

std::optional<std::string> JSONFragment(const platform::Value& value) {
  JsonWriter writer;
  return logged(writer.stringWithFragment(value), writer, "JSONFragment");
}

std::optional<platform::Value> JSONValue(std::string_view text) {
  JsonParser parser;
  return logged(parser.objectWithString(text), parser, "JSONValue");
}

std::optional<platform::Value> JSONFragmentValue(std::string_view text) {
  JsonParser parser;
  return logged(parser.fragmentWithString(text), parser, "JSONFragmentValue");
}

}  // namespace codec
