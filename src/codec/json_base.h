// JsonBase: the state that the strict JSON reader and writer share: the error trace of the
// last call and the nesting limit.
//
// Every failure of a read or write is recorded as a platform::Error in the error trace, in
// the order it happened: the innermost cause first, then the context that each enclosing
// level adds ("Expected value while parsing array"). Each error carries the domain
// kJsonErrorDomain, one of the JsonErrorCode values, its text under
// "NSLocalizedDescription" and, when the trace already held an error, that previous
// error's text under "NSUnderlyingError".
//
// Ownership: a JsonBase owns its trace; errorTrace() returns a reference that stays valid
// until the next call on the object.
//
// Thread safety: none; use one object from one thread at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace codec {

inline constexpr std::string_view kJsonErrorDomain = "org.tovramesk.JSON.ErrorDomain";

enum class JsonErrorCode : long {
  Unsupported = 1,       // value not writable
  BadNumber = 2,         // malformed or unrepresentable number
  Parse = 3,             // parse error
  NotContainer = 4,      // a valid fragment where a dictionary or array is required
  ControlCharacter = 5,  // raw control character in a string
  BadUnicode = 6,        // bad unicode escape or invalid UTF-8 in a string
  Depth = 7,             // nesting deeper than maxDepth
  BadEscape = 8,         // unknown escape sequence
  TrailingComma = 9,     // trailing comma in an array or object
  Garbage = 10,          // text after the value
  EndOfInput = 11,       // input ended early
  NoInput = 12,          // no input at all
};

class JsonBase {
 public:
  // The nesting limit given to each new reader, writer and codec.
  static constexpr unsigned kDefaultMaxDepth = 512;
  // maxDepth 0 means "no limit set"; the reader and writer still stop at this depth so that
  // a hostile document cannot exhaust the stack.
  static constexpr unsigned kStackSafeDepth = 2048;

  JsonBase() = default;
  virtual ~JsonBase() = default;
  JsonBase(const JsonBase&) = default;
  JsonBase& operator=(const JsonBase&) = default;

  virtual unsigned maxDepth() const { return maxDepth_; }
  // 0 means no limit of the caller's; either way nesting stops at kStackSafeDepth.
  virtual void setMaxDepth(unsigned maxDepth) { maxDepth_ = maxDepth; }

  const std::vector<platform::Error>& errorTrace() const { return errorTrace_; }
  void clearErrorTrace();
  // Appends an error with the given code and text; the previous last error, if any, becomes
  // its underlying error.
  void addErrorWithCode(JsonErrorCode code, std::string description);

  // Called after each change of the error trace (an error added, the trace cleared or
  // replaced), for a caller that shows the trace as it grows.
  void setErrorTraceObserver(std::function<void()> observer) {
    errorTraceObserver_ = std::move(observer);
  }

  // A readable form of the trace for logs: "(domain code: text, ...)".
  std::string errorTraceDescription() const;

 protected:
  void setErrorTrace(std::vector<platform::Error> trace);
  // Enters one level of nesting; false (with error 7 added) when that is too deep.
  [[nodiscard]] bool enterContainer();
  void leaveContainer() { --depth_; }

  unsigned depth_ = 0;

 private:
  void notifyErrorTraceChanged() {
    if (errorTraceObserver_) errorTraceObserver_();
  }

  std::vector<platform::Error> errorTrace_;
  unsigned maxDepth_ = kDefaultMaxDepth;
  std::function<void()> errorTraceObserver_;
};

}  // namespace codec
