// Error values and the one exception type of the platform layer.
//
// An operation that can fail in an expected way reports a platform::Error through an
// optional out-argument (`Error* error = nullptr`), as the original platform's error
// slots did. platform::Exception is thrown only where the app's design raises an
// exception; nothing else throws across a library boundary.
//
// Thread safety: plain values; safe to copy between threads.
#pragma once

#include <map>
#include <stdexcept>
#include <string>

namespace platform {

struct Error {
  std::string domain;
  long code = 0;
  // Free-form details, e.g. "NSLocalizedDescription". Kept as strings so that this header
  // stands on its own; richer details live with the subsystem that makes the error.
  std::map<std::string, std::string> userInfo;

  std::string localizedDescription() const {
    auto it = userInfo.find("NSLocalizedDescription");
    if (it != userInfo.end()) return it->second;
    return "The operation couldn't be completed. (" + domain + " error " + std::to_string(code) +
           ".)";
  }
  // The "NSLocalizedFailureReason" detail; empty when there is none.
  std::string localizedFailureReason() const {
    auto it = userInfo.find("NSLocalizedFailureReason");
    return it == userInfo.end() ? std::string() : it->second;
  }
  friend bool operator==(const Error&, const Error&) = default;
};

// Sets *slot when the caller gave one; returns false so that failing paths can
// `return fail(error, ...)`.
inline bool fail(Error* slot, Error e) {
  if (slot) *slot = std::move(e);
  return false;
}

class Exception : public std::runtime_error {
 public:
  Exception(std::string name, std::string reason,
            std::map<std::string, std::string> userInfo = {})
      : std::runtime_error(name + ": " + reason),
        name_(std::move(name)),
        reason_(std::move(reason)),
        userInfo_(std::move(userInfo)) {}
  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }
  // Details the thrower adds, as an Error's; usually none.
  const std::map<std::string, std::string>& userInfo() const { return userInfo_; }

 private:
  std::string name_;
  std::string reason_;
  std::map<std::string, std::string> userInfo_;
};

}  // namespace platform
