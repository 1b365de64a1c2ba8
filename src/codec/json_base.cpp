/*
 * Keeps a trace of JSON errors, each of which records the one before it as text, and reports every
 * change of the trace through notifyErrorTraceChanged(). It also limits nesting depth through
 * enterContainer().
 */
#include "codec/json_base.h"

#include <algorithm>

namespace codec {

namespace {

std::string describe(const platform::Error& e) {
  return e.domain + " " + std::to_string(e.code) + ": " + e.localizedDescription();
}

}  // namespace

void JsonBase::clearErrorTrace() {
  // Returns early when the trace is already empty, so no change is reported when nothing changed.
  if (errorTrace_.empty()) return;
  errorTrace_.clear();
  notifyErrorTraceChanged();
}

void JsonBase::addErrorWithCode(JsonErrorCode code, std::string description) {
  platform::Error error;
  error.domain = std::string(kJsonErrorDomain);
  error.code = static_cast<long>(code);
  error.userInfo["NSLocalizedDescription"] = std::move(description);
  // The earlier error is stored as text in the form "domain code: description".
  if (!errorTrace_.empty()) error.userInfo["NSUnderlyingError"] = describe(errorTrace_.back());
  errorTrace_.push_back(std::move(error));
  notifyErrorTraceChanged();
}

std::string JsonBase::errorTraceDescription() const {
  // The trace as "(first, second)"; an empty trace gives "()".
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
  // A maxDepth_ of 0 means no limit of its own; any limit is capped at kStackSafeDepth.
  unsigned limit = maxDepth_ == 0 ? kStackSafeDepth : std::min(maxDepth_, kStackSafeDepth);
  if (depth_ > limit) {
    addErrorWithCode(JsonErrorCode::Depth, "Nested too deep");
    return false;
  }
  return true;
}

}  // namespace codec
