#include "codec/json_base.h"

#include <algorithm>

namespace codec {

namespace {

std::string describe(const platform::Error& e) {
  return e.domain + " " + std::to_string(e.code) + ": " + e.localizedDescription();
}

}  // namespace

void JsonBase::clearErrorTrace() {
  if (errorTrace_.empty()) return;
  errorTrace_.clear();
  notifyErrorTraceChanged();
}

void JsonBase::addErrorWithCode(JsonErrorCode code, std::string description) {
  platform::Error error;
  error.domain = std::string(kJsonErrorDomain);
  error.code = static_cast<long>(code);
  error.userInfo["NSLocalizedDescription"] = std::move(description);
  if (!errorTrace_.empty()) error.userInfo["NSUnderlyingError"] = describe(errorTrace_.back());
  errorTrace_.push_back(std::move(error));
  notifyErrorTraceChanged();
}

std::string JsonBase::errorTraceDescription() const {
  std::string out = "(";
  for (std::size_t i = 0; i < errorTrace_.size(); ++i) {
    if (i > 0) out += ", ";
    out += describe(errorTrace_[i]);
  }
  out += ")";
  return out;
}

void JsonBase::setErrorTrace(std::vector<platform::Error> trace) {
  errorTrace_ = std::move(trace);
  notifyErrorTraceChanged();
}

bool JsonBase::enterContainer() {
  ++depth_;
  unsigned limit = maxDepth_ == 0 ? kStackSafeDepth : std::min(maxDepth_, kStackSafeDepth);
  if (depth_ > limit) {
    addErrorWithCode(JsonErrorCode::Depth, "Nested too deep");
    return false;
  }
  return true;
}

namespace detail {

std::size_t utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
  unsigned char b0 = p[0];
  if (b0 < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no encoded surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < len) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return len;
}

}  // namespace detail

}  // namespace codec
