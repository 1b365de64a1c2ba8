#include "platform/base/user_defaults.h"

#include <atomic>
#include <list>
#include <memory>

#include "platform/base/app_home.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/base/process_locale.h"
#include "platform/base/property_list.h"
#include "platform/base/stored_file.h"

namespace platform {

namespace {

struct StandardStores {
  std::mutex mutex;
  std::list<std::unique_ptr<UserDefaults>> all;  // never shrinks; see the header
  std::atomic<UserDefaults*> current{nullptr};
};

// Preferences are small; a larger file is no preferences of ours.
constexpr std::size_t kMaxPreferencesBytes = std::size_t{16} << 20;

StandardStores& standardStores() {
  static StandardStores s;
  return s;
}

std::filesystem::path standardFile() {
  const std::string id = Bundle::main().bundleIdentifier();
  const auto folder = AppHome::preferences();
  // The identifier comes from the bundle's Info.plist; it must name a file in Preferences.
  // A link in the file's place is no reason to go to another file: the store moves it
  // aside (see the constructor).
  if (!id.empty() && id.find('/') == std::string::npos && id.find('\0') == std::string::npos)
    return folder / (id + ".plist");
  return folder / "tessivane.plist";
}

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
  // A folder or a link in the file's place is moved aside: a link is never read or written
  // through. What it held is not known, which is not the same as nothing stored.
  switch (clearPlaceOfStoredFile(file_, "user defaults: the preferences file")) {
    case StoredFilePlace::Free:
      break;
    case StoredFilePlace::Cleared:
    case StoredFilePlace::Blocked:
      fileWasUnreadable_ = true;
      return;
  }
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return;
  Error error;
  auto value = PropertyList::fromFile(file_, nullptr, &error, kMaxPreferencesBytes);
  if (value && value->isDictionary()) {
    values_ = *value->asDictionary();
    return;
  }
  // Kept beside the store for a look; the next synchronize writes the file afresh.
  fileWasUnreadable_ = true;
  (void)moveStoredFileAside(
      file_, "user defaults: the preferences file " + file_.string() + " could not be read (" +
                 (value ? std::string("its root is not a dictionary")
                        : error.localizedDescription()) +
                 ")");
}

UserDefaults& UserDefaults::standard() {
  auto& s = standardStores();
  if (UserDefaults* d = s.current.load(std::memory_order_acquire)) return *d;
  std::lock_guard lock(s.mutex);
  if (UserDefaults* d = s.current.load(std::memory_order_acquire)) return *d;
  UserDefaults* d = s.all.emplace_back(std::make_unique<UserDefaults>(standardFile())).get();
  s.current.store(d, std::memory_order_release);
  return *d;
}

void UserDefaults::resetStandardForTesting() {
  auto& s = standardStores();
  std::lock_guard lock(s.mutex);
  s.current.store(nullptr, std::memory_order_release);
}

Value UserDefaults::objectForKey(std::string_view key) const {
  {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it != values_.end()) return it->second;
  }
  // What the phone's global domain answered behind every app's own store.
  if (key == kAppleLanguagesKey) return Value(Array{Value(processLanguageCode())});
  if (key == kAppleLocaleKey) return Value(processLocaleIdentifier());
  return Value();
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
  Value v = objectForKey(key);
  if (v.isString() || v.isNumber()) return v.stringValue();
  return std::nullopt;
}

bool UserDefaults::boolForKey(std::string_view key) const {
  return objectForKey(key).boolValue();
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
  return objectForKey(key).integerValue();
}

float UserDefaults::floatForKey(std::string_view key) const {
  return objectForKey(key).floatValue();
}

double UserDefaults::doubleForKey(std::string_view key) const {
  return objectForKey(key).doubleValue();
}

Value UserDefaults::dictionaryForKey(std::string_view key) const {
  Value v = objectForKey(key);
  return v.isDictionary() ? v : Value();
}

Value UserDefaults::arrayForKey(std::string_view key) const {
  Value v = objectForKey(key);
  return v.isArray() ? v : Value();
}

void UserDefaults::setObject(std::string_view key, Value value) {
  if (value.isNull()) {
    removeObjectForKey(key);
    return;
  }
  // Refuse now what synchronize could never write, rather than failing every later write.
  Error error;
  if (!PropertyList::toData(Value(Dictionary{{std::string(key), value}}),
                            PropertyListFormat::Binary, &error)) {
    log("user defaults: refusing a value for \"" + std::string(key) +
        "\": " + error.localizedDescription());
    return;
  }
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(key), std::move(value));
  dirty_ = true;
}

void UserDefaults::removeObjectForKey(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return;
  values_.erase(it);
  dirty_ = true;
}

bool UserDefaults::synchronize() {
  std::lock_guard lock(mutex_);
  if (!dirty_) return true;
  Error error;
  // The folder is reached without following a link (a link in its way goes aside); the
  // write is not made through one that stays.
  if (!ownFolderPath(file_.parent_path(), "user defaults: the preferences file")) {
    log("user defaults: cannot write " + file_.string() + ": its folder cannot be used");
    return false;
  }
  if (!PropertyList::writeToFile(Value(values_), file_, PropertyListFormat::Binary, &error)) {
    log("user defaults: cannot write " + file_.string() + ": " + error.localizedDescription());
    return false;
  }
  dirty_ = false;
  return true;
}

}  // namespace platform
