// ZuTwitterParserDelegate: what a Twitter reply parser reports when it has read a reply.
//
// A parser calls exactly one of the two, once, before its constructor returns, with the
// connection identifier and response type it was made with.
//
// Thread safety: called on the thread that runs the parser (the engine's: the main thread).
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/error.h"
#include "platform/base/value.h"

namespace social {

// The error domain of a reply that is not well-formed XML; the code is libxml2's.
inline constexpr std::string_view kXMLParserErrorDomain = "NSXMLParserErrorDomain";

// The error of a reply that is not well-formed XML: libxml2's code, and its message (when
// it has one, without the line breaks libxml2 ends it with) as the description.
[[nodiscard]] platform::Error xmlParserError(int code, const char* message);

// The key under which every top-level status, user or direct message carries the
// request type of the call that fetched it.
inline constexpr std::string_view kSourceAPIRequestTypeKey = "source_api_request_type";

class ZuTwitterParserDelegate {
 public:
  virtual ~ZuTwitterParserDelegate() = default;
  // parsingSucceededForRequest:ofResponseType:withParsedObjects:
  virtual void parsingSucceeded(const std::string& identifier, std::int32_t responseType,
                                const platform::Array& parsedObjects) = 0;
  // parsingFailedForRequest:ofResponseType:withError:
  virtual void parsingFailed(const std::string& identifier, std::int32_t responseType,
                             const platform::Error& error) = 0;
};

}  // namespace social
