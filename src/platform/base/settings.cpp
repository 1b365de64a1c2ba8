#include "platform/base/settings.h"

#include <algorithm>

#include "platform/base/string_utils.h"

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

std::string Settings::string(std::string_view key, std::string_view fallback) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end() || it->second.isNull()) return std::string(fallback);
  return it->second.stringValue();
}

double Settings::seconds(std::string_view key, double fallback) const {
  constexpr double kDay = 24 * 60 * 60;
  const double value = this->value(key).doubleValue();
  return value > 0 ? std::min(value, kDay) : fallback;  // NaN compares false: the fallback
}

std::size_t Settings::byteCount(std::string_view key, std::size_t fallback) const {
  const Value setting = value(key);
  const long long bytes = setting.isNull() ? 0 : setting.integerValue();
  return bytes > 0 ? static_cast<std::size_t>(bytes) : fallback;
}

std::string Settings::serverURL(std::string_view key) const {
  std::string url = string(key, "");
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string Settings::host(std::string_view key, std::string_view fallback) const {
  return lowercase(trimWhitespaceAndNewlines(string(key, fallback)));
}

std::vector<std::string> Settings::list(std::string_view key) const {
  return splitCommaSeparated(string(key, ""));
}

std::vector<std::string> Settings::hostList(std::string_view key, std::string_view fallbackKey,
                                            std::string_view fallback) const {
  std::vector<std::string> hosts =
      splitCommaSeparated(contains(key) ? string(key, "") : string(fallbackKey, fallback));
  for (std::string& host : hosts) host = lowercase(host);
  return hosts;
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
