/*
 * Keeps a center's registrations in a shared list of entries guarded by a mutex. Observation
 * handles reach that list through a weak pointer, so removal works whether or not the center still
 * exists. Posting copies the matching entries under the list mutex, then calls each one outside it
 * while holding only that entry's own call mutex. Removal first takes an entry out of the list and
 * then takes its call mutex to mark it dead. That waits out a call running on another thread and
 * stops calls from snapshots already taken.
 */
#include "platform/base/notification_center.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// One registration. It is shared so that a delivery snapshot keeps it alive after removal has
// erased it from the list.
struct Entry {
  std::uint64_t id = 0;
  std::string name;
  bool anyName = false;
  const void* object = nullptr;
  NotificationCenter::Callback callback;
  // Held while the callback runs and while the entry is removed, so that removal waits for
  // a call in progress on another thread. Recursive: a callback may remove itself.
  std::recursive_mutex callMutex;
  bool alive = true;  // guarded by callMutex
};

}  // namespace

struct NotificationCenter::Shared {
  std::mutex mutex;
  // Starts at 1 so that an id of 0 can mean an inactive Observation.
  std::uint64_t nextId = 1;                     // guarded by mutex
  std::vector<std::shared_ptr<Entry>> entries;  // registration order; guarded by mutex

  void remove(std::uint64_t id) {
    std::shared_ptr<Entry> entry;
    {
      std::lock_guard lock(mutex);
      auto it =
          std::find_if(entries.begin(), entries.end(), [id](const auto& e) { return e->id == id; });
      // An id that was already removed, or never found, is ignored, so removing twice is harmless.
      if (it == entries.end()) return;
      entry = std::move(*it);
      entries.erase(it);
    }
    // The call mutex is taken only after the list mutex is released. A callback that adds, removes
    // or posts needs the list mutex, so holding both here could deadlock against it.
    std::lock_guard call(entry->callMutex);
    entry->alive = false;
  }
};

NotificationCenter::Observation::Observation(Observation&& other) noexcept
    : center_(std::move(other.center_)), id_(other.id_) {
  // Zeroing the source's id keeps its destructor from removing the registration that now belongs
  // to this handle.
  other.id_ = 0;
}

NotificationCenter::Observation& NotificationCenter::Observation::operator=(
    Observation&& other) noexcept {
  if (this != &other) {
    // Drops this handle's own registration first, so assigning an empty Observation simply removes
    // it.
    reset();
    center_ = std::move(other.center_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void NotificationCenter::Observation::reset() {
  if (id_ == 0) return;
  // When the center is destroyed the weak pointer has expired and the entries went with it, so
  // only the handle is cleared.
  if (auto center = center_.lock()) center->remove(id_);
  center_.reset();
  id_ = 0;
}

NotificationCenter::NotificationCenter() : shared_(std::make_shared<Shared>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed, so that observers removed during process exit find it.
  static NotificationCenter* center = new NotificationCenter();
  return *center;
}

NotificationCenter::Observation NotificationCenter::addObserver(std::string name,
                                                                const void* object,
                                                                Callback callback) {
  return add(std::move(name), false, object, std::move(callback));
}

NotificationCenter::Observation NotificationCenter::addObserverForAllNames(const void* object,
                                                                           Callback callback) {
  return add({}, true, object, std::move(callback));
}

NotificationCenter::Observation NotificationCenter::add(std::string name, bool anyName,
                                                        const void* object, Callback callback) {
  auto entry = std::make_shared<Entry>();
  entry->name = std::move(name);
  entry->anyName = anyName;
  entry->object = object;
  entry->callback = std::move(callback);
  // The id is handed out under the same lock as the append, so ids rise in registration order.
  std::lock_guard lock(shared_->mutex);
  entry->id = shared_->nextId++;
  const std::uint64_t id = entry->id;
  shared_->entries.push_back(std::move(entry));
  return Observation(shared_, id);
}

void NotificationCenter::postNotification(std::string_view name, const void* object,
                                          Value userInfo) {
  postNotification(Notification{std::string(name), object, std::move(userInfo)});
}

void NotificationCenter::postNotification(const Notification& notification) {
  // Deliver to a snapshot, so that callbacks may add, remove and post freely.
  std::vector<std::shared_ptr<Entry>> targets;
  {
    std::lock_guard lock(shared_->mutex);
    for (const auto& e : shared_->entries) {
      if ((e->anyName || e->name == notification.name) &&
          (!e->object || e->object == notification.object)) {
        // An entry with an object matches only posts carrying that same address. An entry with
        // null matches any sender. A post with a null object therefore reaches only the
        // null-object entries.
        targets.push_back(e);
      }
    }
  }
  for (const auto& e : targets) {
    std::lock_guard call(e->callMutex);
    // alive is checked under the call mutex, so an entry removed after the snapshot was taken is
    // skipped. That includes one removed by an earlier callback of this same post.
    if (e->alive && e->callback) e->callback(notification);
  }
}

}  // namespace platform
