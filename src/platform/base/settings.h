// platform::Settings: the machine-level settings of this build of the app.
//
// The original app ran on a phone whose platform answered some questions by itself
// (is the network reachable, where is the device) and had hosts and keys built into its
// code. Here those answers and values are settings: reachability and location overrides,
// the analytics application key, service hosts. Each reader names its key and passes the
// built-in default, so an unset key behaves as the original did.
//
// Settings are filled once at start (command line `--set key=value`, or a property list
// given with `--settings FILE`) and by tests through ScopedSetting.
//
// Thread safety: all members may be called from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/value.h"

namespace platform {

// Keys that several libraries read, named once here, with their built-in defaults.
// The maps web host: ad links to it open the maps app; unset, no link does.
inline constexpr std::string_view kMapsWebHostSetting = "maps_web_host";
// The app store's web host: links to it open in the system, not in the app.
inline constexpr std::string_view kAppStoreHostSetting = "app_store_host";
inline constexpr std::string_view kDefaultAppStoreHost = "itunes.apple.com";
// The video site's host (without "www."), whose pages the app treats apart.
inline constexpr std::string_view kYoutubeWatchDomainSetting = "youtube_watch_domain";
inline constexpr std::string_view kDefaultYoutubeWatchDomain = "youtube.com";

class Settings {
 public:
  static Settings& shared();

  // The value for `key`, or the null Value when unset.
  Value value(std::string_view key) const;
  std::string string(std::string_view key, std::string_view fallback) const;
  // A positive number of seconds (a number, or text that starts with one, read in the
  // POSIX way), at most a day; `fallback` when unset, zero, negative or not a number.
  double seconds(std::string_view key, double fallback) const;
  // A positive whole number of bytes; `fallback` when unset, zero, negative or not a number.
  std::size_t byteCount(std::string_view key, std::size_t fallback) const;
  // A server's address ("http://HOST:PORT") without its trailing "/"s; "" when unset.
  std::string serverURL(std::string_view key) const;
  // A host name, trimmed and lower-case; `fallback` when unset.
  std::string host(std::string_view key, std::string_view fallback = "") const;
  // A comma-separated list: its entries trimmed, empty ones left out (none when unset).
  std::vector<std::string> list(std::string_view key) const;
  // A comma-separated list of host names, each trimmed and lower-case (empty ones left
  // out): that of `key`, or while it is unset that of `fallbackKey`, else `fallback`.
  std::vector<std::string> hostList(std::string_view key, std::string_view fallbackKey,
                                    std::string_view fallback) const;
  bool contains(std::string_view key) const;

  void set(std::string key, Value value);
  void remove(std::string_view key);
  // Merges every entry of a dictionary (e.g. a settings property list).
  void merge(const Dictionary& entries);

 private:
  Settings() = default;
  mutable std::mutex mutex_;
  Dictionary values_;
};

// Sets a setting for its lifetime and restores the previous state afterwards (tests).
class ScopedSetting {
 public:
  ScopedSetting(std::string key, Value value);
  ~ScopedSetting();
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  std::string key_;
  std::optional<Value> previous_;
};

}  // namespace platform
