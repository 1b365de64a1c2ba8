// ObjectArchiver / ObjectUnarchiver: single objects (such as the photo viewer's full-size
// images) kept on disk under a name, in Documents/archived_objects.
//
// Each object is one keyed-archive file named by the MD5 digest of its name (32 upper-case
// hex digits), so any name maps to a safe file name and names differing in case are
// different files. An object is given in its keyed-archive form, a platform::Value (image
// bytes, or the dictionary an archivable object encodes to).
//
// Writing runs in the background on a thread the process joins before it exits
// (platform::Thread); the file is replaced whole, so a reader sees the old object or the
// new one, never half a file. Reads run on the caller's thread.
//
// Ownership: the archiver keeps its object; the write thread keeps its own copy.
// Thread safety: ObjectArchiver objects are used from one thread; ObjectUnarchiver's
// functions from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/base/value.h"

namespace core {

class ObjectArchiver {
 public:
  // initWithObject:name: keeps `object` and starts writing it under `name`; returns at once.
  ObjectArchiver(platform::Value object, std::string_view name);

  // The body of the background write: creates the folder, moves aside (logged) a folder or
  // a link that stands in the file's place, writes the archive. Logs "Write Object Failed."
  // with the reason and returns false on failure: only then is the object stored.
  static bool startBackgroundArchiveWrite(const platform::Value& object,
                                          const std::filesystem::path& path);

  // Documents/archived_objects/MD5(name).
  [[nodiscard]] static std::filesystem::path archivePath(std::string_view name);

  const platform::Value& object() const { return object_; }

 private:
  platform::Value object_;
};

class ObjectUnarchiver {
 public:
  // The object stored under `name`; nothing for an empty name or a missing or unreadable
  // archive, and nothing for a folder or a link in its place (a link is not followed).
  [[nodiscard]] static std::optional<platform::Value> getObjectWithName(std::string_view name);
};

}  // namespace core
