// The one-instance holder behind the AdLoom client's shared objects (the localizer, the
// app data, the image cache): made on first use under a lock, kept for the process, and
// dropped by tests that switch homes or bundles between cases.
//
// Thread safety: instance() and reset() may be called from any thread. A reference from
// instance() is valid until reset(), which only tests call, between cases.
#pragma once

#include <memory>
#include <mutex>

namespace ads::adloom::detail {

template <typename T>
class Singleton {
 public:
  T& instance() {
    std::lock_guard lock(mutex_);
    if (!instance_) instance_.reset(new T());
    return *instance_;
  }
  void reset() {
    std::unique_ptr<T> old;
    {
      std::lock_guard lock(mutex_);
      old = std::move(instance_);
    }
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<T> instance_;
};

}  // namespace ads::adloom::detail
