// Whole-file reads and writes for everything the app stores on disk.
//
// writeFileAtomically writes to a temporary file in the destination's folder, flushes it to
// disk and renames it over the destination, so a reader (or a crash) never sees half a
// file: the old contents or the new ones, nothing in between.
//
// Thread safety: free functions; concurrent writes of the same path leave one of the
// writes in place, never a mix.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace platform {

// Reads the whole file. Nothing (and *error set) when it cannot be opened or read.
[[nodiscard]] std::optional<std::string> readWholeFile(const std::filesystem::path& path,
                                                       Error* error = nullptr);

// Replaces `path` with `bytes` as one step; the file gets exactly the permission bits
// `mode` (0600 for private files such as identities and secrets).
// False (and *error set) on failure; the old file is then left as it was.
[[nodiscard]] bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                       Error* error = nullptr, mode_t mode = 0644);

}  // namespace platform
