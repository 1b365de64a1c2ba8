// platform::Bundle: the app bundle, a folder holding global.plist, Info.plist and the
// resources (images, HTML templates, the intro video).
//
// Resource names come from configuration, so every lookup goes through childPath: a name
// that would leave the bundle folder finds nothing. Info.plist is read once, on first use;
// a missing or unparsable Info.plist reads as an empty dictionary (the latter is logged).
//
// The main bundle is set once at start (Bundle::setMain, from the command line); until then
// it is the folder of the running executable. Bundles handed out by main() stay valid for
// the whole process, even when a test sets another main bundle later.
//
// Thread safety: a Bundle is immutable apart from its lazily read Info.plist, which is
// guarded; main() and setMain() may be called from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/value.h"

namespace platform {

class Bundle {
 public:
  explicit Bundle(std::filesystem::path folder);
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  // The process-wide main bundle.
  static const Bundle& main();
  static void setMain(std::filesystem::path folder);

  const std::filesystem::path& bundlePath() const { return folder_; }

  // The path of resource "name.type" ("name" alone when type is empty), optionally in a
  // subfolder of the bundle ("tabbar_images"); nothing when absent or outside the bundle.
  [[nodiscard]] std::optional<std::filesystem::path> pathForResource(std::string_view name,
                                                                     std::string_view type) const;
  [[nodiscard]] std::optional<std::filesystem::path> pathForResource(
      std::string_view name, std::string_view type, std::string_view directory) const;
  // The paths of every resource of type `type` ("zip": the files "*.zip") at the top of
  // the bundle, sorted by name. Folders and entries that lead out of the bundle (through
  // symlinks) are left out; an empty type lists nothing.
  [[nodiscard]] std::vector<std::filesystem::path> pathsForResourcesOfType(
      std::string_view type) const;

  // The contents of Info.plist (always a dictionary, possibly empty).
  const Value& infoDictionary() const;
  // An Info.plist entry, or the null Value.
  const Value& objectForInfoDictionaryKey(std::string_view key) const;
  // CFBundleIdentifier, or "" when Info.plist has none.
  std::string bundleIdentifier() const;

 private:
  std::filesystem::path folder_;
  mutable std::once_flag infoOnce_;
  mutable Value info_;
};

}  // namespace platform
