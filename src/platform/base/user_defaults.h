// platform::UserDefaults: the app's small persistent key-value store (settings that the
// launch writes, the saved tab order, hand-over values between modules).
//
// One store is one property-list file. UserDefaults::standard() is the app's store:
// Library/Preferences/<bundle identifier, or "tessivane">.plist in the app home, read from
// disk when the store is first made. Changes live in memory until synchronize() writes the
// whole file (temporary file, then rename); the app synchronizes at termination and where a
// value must reach the disk at once.
//
// Reads never fail: a missing key (or a value of another type) gives the null Value, "",
// false or 0, with the platform's conversions (boolForKey("YES" string) is true).
//
// Behind every store stand the two answers of the phone's global domain, given when the
// store itself holds no such key: "AppleLanguages", an array whose one entry is the
// process locale's language ("en" under C/POSIX), and "AppleLocale", the process
// locale's identifier ("en_US_POSIX" under C/POSIX); see process_locale.h.
//
// Thread safety: every member may be called from any thread (one mutex per store).
// The store returned by standard() lives until the process ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/value.h"

namespace platform {

inline constexpr std::string_view kAppleLanguagesKey = "AppleLanguages";
inline constexpr std::string_view kAppleLocaleKey = "AppleLocale";

class UserDefaults {
 public:
  // A store over `file`, loaded from it when it exists. A file that cannot be read, or a
  // folder or a link in its place, is moved aside (logged) and the store starts empty; the
  // next synchronize writes the file afresh.
  explicit UserDefaults(std::filesystem::path file);
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  static UserDefaults& standard();
  // Makes the next standard() build a new store from the current app home and main bundle.
  // Stores handed out earlier stay valid (they are kept until the process ends).
  static void resetStandardForTesting();

  const std::filesystem::path& filePath() const { return file_; }
  // Something stood in the file's place at creation that could not be read (and was moved
  // aside): what the store held is unknown, so a missing key does not mean it was never
  // set.
  bool fileWasUnreadable() const { return fileWasUnreadable_; }

  Value objectForKey(std::string_view key) const;
  // A string as it stands, a number in decimal; nothing for anything else or a missing key.
  std::optional<std::string> stringForKey(std::string_view key) const;
  bool boolForKey(std::string_view key) const;
  std::int64_t integerForKey(std::string_view key) const;
  float floatForKey(std::string_view key) const;
  double doubleForKey(std::string_view key) const;
  // The stored dictionary or array; the null Value when missing or of another type.
  Value dictionaryForKey(std::string_view key) const;
  Value arrayForKey(std::string_view key) const;

  // Stores `value`; a null value removes the key. A value that a property list cannot hold
  // (a null inside a container, a NUL in a string) is refused and logged.
  void setObject(std::string_view key, Value value);
  void setBool(std::string_view key, bool value) { setObject(key, Value(value)); }
  void setInteger(std::string_view key, std::int64_t value) {
    setObject(key, Value(static_cast<long long>(value)));
  }
  void setFloat(std::string_view key, float value) {
    setObject(key, Value(static_cast<double>(value)));
  }
  void setDouble(std::string_view key, double value) { setObject(key, Value(value)); }
  void removeObjectForKey(std::string_view key);

  // Writes the whole store to its file. False (and a log line) when it cannot be written;
  // the old file then stays as it was and the changes stay pending.
  bool synchronize();

 private:
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  Dictionary values_;   // guarded by mutex_
  bool dirty_ = false;  // guarded by mutex_
  bool fileWasUnreadable_ = false;  // set once, at construction
};

}  // namespace platform
