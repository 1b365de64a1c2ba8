// platform::Settings: the machine-level settings of this build of the app.
//
// The original app ran on a phone whose platform answered some questions by itself
// (is the network reachable, where is the device) and had hosts and keys built into its
// code. Here those answers and values are settings: reachability and location overrides,
// the analytics application key, service hosts. Each setting is declared once, with its
// key, type, default and purpose (platform/base/setting.h says where and how), and read
// through its declaration: get() gives the value, or the default when the setting is
// unset or cannot be read as its type; find() tells whether it is set.
//
// Settings are filled once at start (command line `--set key=value`, or a property list
// given with `--settings FILE`, both checked against the declarations first) and by tests
// through ScopedSetting.
//
// Thread safety: all members may be called from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/base/setting.h"
#include "platform/base/value.h"

namespace platform {

class Settings {
 public:
  static Settings& shared();

  // The setting's value when it is set and reads as its type; nothing otherwise.
  template <typename Type>
  std::optional<typename Type::Result> find(const Setting<Type>& setting) const {
    const Value stored = value(setting.key);
    if (stored.isNull()) return std::nullopt;
    return Type::read(stored);
  }
  // The setting's value, or its default when it is unset or does not read as its type.
  template <typename Type>
  typename Type::Result get(const Setting<Type>& setting) const {
    if (auto found = find(setting)) return std::move(*found);
    if constexpr (std::is_same_v<typename Type::Default, std::string_view>)
      return Type::read(Value(setting.fallback)).value_or(typename Type::Result{});
    else
      return setting.fallback;
  }

  // The value as it was given, whether its type reads it or not; nothing when unset. For
  // a reader that reports a value it passes over.
  template <typename Type>
  std::optional<Value> given(const Setting<Type>& setting) const {
    Value stored = value(setting.key);
    if (stored.isNull()) return std::nullopt;
    return stored;
  }
  // The hosts of `hosts` while it is set (empty, none), else those of `otherwise`.
  std::vector<std::string> hostsOr(const Setting<HostList>& hosts,
                                   const Setting<Host>& otherwise) const;

  void set(std::string key, Value value);
  void remove(std::string_view key);
  // Merges every entry of a dictionary (e.g. a settings property list).
  void merge(const Dictionary& entries);

 private:
  friend class ScopedSetting;
  Settings() = default;
  // The value for `key`, or the null Value when unset.
  Value value(std::string_view key) const;
  bool contains(std::string_view key) const;

  mutable std::mutex mutex_;
  Dictionary values_;
};

// Sets a setting for its lifetime and restores the previous state afterwards (tests).
class ScopedSetting {
 public:
  ScopedSetting(std::string key, Value value);
  template <typename Type>
  ScopedSetting(const Setting<Type>& setting, Value value)
      : ScopedSetting(std::string(setting.key), std::move(value)) {}
  ~ScopedSetting();
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  std::string key_;
  std::optional<Value> previous_;
};

}  // namespace platform
