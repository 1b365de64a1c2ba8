/*
 * Keeps the process-wide settings in one dictionary guarded by one mutex: the header's find(),
 * get() and given() read it through value(), and set(), remove() and merge() write it.
 * ScopedSetting notes whether its key was present, and its value, before overwriting it, and its
 * destructor restores that value or removes the key.
 */
#include "platform/base/settings.h"

namespace platform {

Settings& Settings::shared() {
  static Settings instance;
  return instance;
}

Value Settings::value(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  return it == values_.end() ? Value() : it->second;
}

std::vector<std::string> Settings::hostsOr(const Setting<HostList>& hosts,
                                           const Setting<Host>& otherwise) const {
  if (auto own = find(hosts)) return std::move(*own);
  // The host that get() gives is read again as a host list; when that fails, no host is given.
  return HostList::read(Value(get(otherwise))).value_or(std::vector<std::string>{});
}

bool Settings::contains(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return values_.find(key) != values_.end();
}

void Settings::set(std::string key, Value value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::move(key), std::move(value));
}

void Settings::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
}

void Settings::merge(const Dictionary& entries) {
  std::lock_guard lock(mutex_);
  for (const auto& [k, v] : entries) values_.insert_or_assign(k, v);
}

ScopedSetting::ScopedSetting(std::string key, Value value) : key_(std::move(key)) {
  auto& s = Settings::shared();
  // Only a present key is remembered, so a key that was unset is removed afterwards rather than
  // left set to a null Value.
  if (s.contains(key_)) previous_ = s.value(key_);
  s.set(key_, std::move(value));
}

ScopedSetting::~ScopedSetting() {
  auto& s = Settings::shared();
  if (previous_)
    s.set(key_, std::move(*previous_));
  else
    s.remove(key_);
}

}  // namespace platform
