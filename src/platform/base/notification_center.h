// platform::NotificationCenter: named broadcasts inside the process ("did_update_location"
// and the like), delivered synchronously to the observers registered for the name.
//
// addObserver returns an Observation: a move-only handle that removes the observer when it
// is destroyed (or reset), so an object that keeps its Observation as a member can never be
// called after it is gone. Observers registered with an object only receive notifications
// posted with that same object; observers registered with none receive them all.
//
// postNotification calls the matching observers on the calling thread, in registration
// order, before it returns. Observers added while a notification is being delivered do not
// receive it; observers removed during delivery are not called any more. Removing an
// observer waits until a call of it that is running on another thread has returned, so
// after removal no call of it is in progress (a callback may remove itself). Posting from
// inside a callback is allowed.
//
// Thread safety: every member may be used from any thread. The default center lives until
// the process ends; an Observation may outlive its center safely.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/value.h"

namespace platform {

struct Notification {
  std::string name;
  const void* object = nullptr;  // the sender, compared by address only
  Value userInfo;
};

class NotificationCenter {
 public:
  using Callback = std::function<void(const Notification&)>;
  struct Shared;

  // Keeps one observer registered for as long as it lives.
  class Observation {
   public:
    Observation() = default;
    ~Observation() { reset(); }
    Observation(Observation&& other) noexcept;
    Observation& operator=(Observation&& other) noexcept;
    Observation(const Observation&) = delete;
    Observation& operator=(const Observation&) = delete;

    // Removes the observer now; does nothing when already removed.
    void reset();
    bool active() const { return id_ != 0; }

   private:
    friend class NotificationCenter;
    Observation(std::weak_ptr<Shared> center, std::uint64_t id)
        : center_(std::move(center)), id_(id) {}
    std::weak_ptr<Shared> center_;
    std::uint64_t id_ = 0;
  };

  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  static NotificationCenter& defaultCenter();

  // Registers `callback` for notifications named `name` (and sent by `object`, unless it is
  // nullptr). The observer stays registered while the returned Observation lives.
  [[nodiscard]] Observation addObserver(std::string name, const void* object, Callback callback);
  // Registers `callback` for every notification that `object` posts, whatever its name.
  [[nodiscard]] Observation addObserverForAllNames(const void* object, Callback callback);
  void removeObserver(Observation& observation) { observation.reset(); }

  void postNotification(std::string_view name, const void* object = nullptr,
                        Value userInfo = Value());
  void postNotification(const Notification& notification);

 private:
  Observation add(std::string name, bool anyName, const void* object, Callback callback);

  std::shared_ptr<Shared> shared_;
};

}  // namespace platform
