// Keyed archives: objects stored on disk as keyed dictionaries inside a binary property list.
//
// An archivable object encodes itself into a platform::Dictionary under its own keys (nested
// objects are nested dictionaries, lists are arrays), and decodes from one, ignoring keys it
// does not know. KeyedArchiver wraps that root value in a small envelope and writes it as a
// binary plist through platform::PropertyList; KeyedUnarchiver reads it back.
//
// File layout (our own format, chosen plainer than the platform's $objects/UID graph, since
// no object is shared between two places of an archive here):
//   { "$archiver": "TessivaneKeyedArchiver", "$version": 1, "$top": { "root": <value> } }
// Anything else (a missing file, bytes that are no plist, a plist without that envelope or
// without a root) reads as no archive at all.
//
// Files are written whole (temporary file, then rename), so a reader never sees half a file
// and a failed write leaves the previous archive in place.
//
// Thread safety: stateless functions; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "platform/base/error.h"
#include "platform/base/property_list.h"
#include "platform/base/value.h"

namespace platform {

class KeyedArchiver {
 public:
  // The archive bytes of `root`, or nothing (and *error) when `root` holds what a plist
  // cannot (a null Value).
  [[nodiscard]] static std::optional<Data> archivedDataWithRootObject(const Value& root,
                                                                      Error* error = nullptr);
  // What the archive of `root` costs as a property list (see PropertyList::costOf): a
  // writer whose archive grows weighs it before writing, since an archive that could not be
  // read back is not written.
  [[nodiscard]] static PropertyListCost costOf(const Value& root);
  // Writes the archive of `root` to `path` in one step. False (and *error) on failure, also
  // for an archive that could not be read back; the old file is then left as it was. The
  // folder of `path` must exist.
  [[nodiscard]] static bool archiveRootObject(const Value& root, const std::filesystem::path& path,
                                              Error* error = nullptr);
};

class KeyedUnarchiver {
 public:
  // The root value of an archive, or nothing when the bytes are no readable archive.
  [[nodiscard]] static std::optional<Value> unarchiveObjectWithData(
      std::span<const std::uint8_t> bytes);
  // The root value of the archive file, or nothing when it is missing or unreadable
  // (*error then says why; code 4 when the file is missing).
  [[nodiscard]] static std::optional<Value> unarchiveObjectWithFile(
      const std::filesystem::path& path, Error* error = nullptr);
};

}  // namespace platform
