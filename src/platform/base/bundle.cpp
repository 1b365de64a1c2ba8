/*
 * Finds files inside a bundle folder, reads its Info.plist, and keeps the process-wide main
 * bundle. Resource lookups build a relative path from the directory, name and type, pass it
 * through childPath or childFilePath, and return only a path those give back that also exists.
 * main() creates a bundle for the executable's folder on first use, and setMain() adds a new
 * bundle and makes it current. Both store into one list that only grows, so earlier references
 * stay usable. infoDictionary() parses Info.plist once per bundle and falls back to an empty
 * dictionary.
 */
#include "platform/base/bundle.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <list>

#include "platform/base/log.h"
#include "platform/base/property_list.h"
#include "platform/base/safe_path.h"

namespace platform {

namespace {

// The /proc/self/exe link names the running binary. If it cannot be read, the current working
// directory is used instead, or an empty path when that also fails.
std::filesystem::path executableFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

// Every bundle ever made main stays alive, so that references handed out remain valid.
struct MainBundles {
  std::mutex mutex;
  // This is a std::list because emplace_back never moves existing elements, so the addresses held
  // in current and returned to callers stay valid.
  std::list<Bundle> all;
  // main() reads this without the lock. The acquire loads pair with the release stores, so a
  // thread that sees the pointer also sees the fully built Bundle.
  std::atomic<const Bundle*> current{nullptr};
};

MainBundles& mainBundles() {
  static MainBundles m;
  return m;
}

}  // namespace

Bundle::Bundle(std::filesystem::path folder) : folder_(std::move(folder)) {}

const Bundle& Bundle::main() {
  auto& m = mainBundles();
  if (const Bundle* b = m.current.load(std::memory_order_acquire)) return *b;
  std::lock_guard lock(m.mutex);
  // The pointer is checked again under the lock, because another thread may have created or set
  // the main bundle in between. Without this check, two executable-folder bundles could be
  // appended.
  if (const Bundle* b = m.current.load(std::memory_order_acquire)) return *b;
  const Bundle& b = m.all.emplace_back(executableFolder());
  m.current.store(&b, std::memory_order_release);
  return b;
}

void Bundle::setMain(std::filesystem::path folder) {
  auto& m = mainBundles();
  std::lock_guard lock(m.mutex);
  // The new bundle is appended rather than replacing the old one, so a reference from an earlier
  // main() still points at a live bundle.
  const Bundle& b = m.all.emplace_back(std::move(folder));
  m.current.store(&b, std::memory_order_release);
}

std::optional<std::filesystem::path> Bundle::pathForResource(std::string_view name,
                                                             std::string_view type) const {
  return pathForResource(name, type, {});
}

// For example, name "news", type "png" and directory "tabbar_images" give
// "tabbar_images/news.png", while "README" with an empty type and directory stays "README". An
// empty name finds nothing, even when a type is given.
std::optional<std::filesystem::path> Bundle::pathForResource(std::string_view name,
                                                             std::string_view type,
                                                             std::string_view directory) const {
  if (name.empty()) return std::nullopt;
  std::string relative;
  if (!directory.empty()) {
    relative.append(directory);
    relative += '/';
  }
  relative.append(name);
  if (!type.empty()) {
    relative += '.';
    relative.append(type);
  }
  auto path = childPath(folder_, relative);
  std::error_code ec;
  // A path refused by childPath and a filesystem error both count as absent. exists() with an
  // error code does not throw.
  if (!path || !std::filesystem::exists(*path, ec)) return std::nullopt;
  return path;
}

std::vector<std::filesystem::path> Bundle::pathsForResourcesOfType(std::string_view type) const {
  std::vector<std::filesystem::path> paths;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder_, ec);
  // Because ec is checked after constructing the iterator, a missing folder yields an empty list
  // instead of an exception.
  if (type.empty() || ec) return paths;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    // A name is kept only if it ends in "." plus the type, with at least one character before the
    // dot. For "zip": "ad3.zip" passes, ".zip" is too short, "notzip" lacks the dot, and
    // "upper.ZIP" fails because the match is case-sensitive.
    if (name.size() <= type.size() + 1 || !name.ends_with(type) ||
        name[name.size() - type.size() - 1] != '.') {
      continue;
    }
    auto path = childFilePath(folder_, name);
    // is_regular_file leaves out folders such as "folder.zip". Names that childFilePath refuses
    // are skipped as well.
    if (!path || !std::filesystem::is_regular_file(*path, ec)) continue;
    paths.push_back(std::move(*path));
  }
  // Directory iteration order is unspecified, so the result is sorted to give callers a stable
  // order.
  std::sort(paths.begin(), paths.end());
  return paths;
}

const Value& Bundle::infoDictionary() const {
  // The first caller parses, and any concurrent caller waits for it to finish. info_ is mutable
  // because this method is const.
  std::call_once(infoOnce_, [this] {
    const auto path = folder_ / "Info.plist";
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
      Error error;
      auto value = PropertyList::fromFile(path, nullptr, &error);
      if (value && value->isDictionary()) {
        info_ = std::move(*value);
        return;
      }
      log("Info.plist is not usable: " +
          (value ? std::string("its root is not a dictionary") : error.localizedDescription()));
    }
    // This line is reached for a missing file, a parse failure or a non-dictionary root, so info_
    // is a dictionary after the first call.
    info_ = Value(Dictionary{});
  });
  return info_;
}

const Value& Bundle::objectForInfoDictionaryKey(std::string_view key) const {
  return infoDictionary()[key];
}

std::string Bundle::bundleIdentifier() const {
  const Value& id = objectForInfoDictionaryKey("CFBundleIdentifier");
  // A missing or non-string identifier gives no string, which becomes "".
  return std::string(id.asString().value_or(""));
}

}  // namespace platform
