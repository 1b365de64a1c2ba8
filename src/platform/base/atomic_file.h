// Whole-file reads and writes for everything the app stores on disk.
//
// writeFileAtomically writes to a temporary file in the destination's folder, flushes it to
// disk and renames it over the destination, so a reader (or a crash) never sees half a
// file: the old contents or the new ones, nothing in between. When it returns, the new
// contents are in place for every reader, and stay there if the process dies. Making the
// rename itself survive a power loss takes a flush of the folder, which is slow on a busy
// disk; that flush runs on a background thread of the process (one flush serves every
// rename done in that folder before it starts), and the process waits for the flushes it
// handed over before it exits.
//
// Thread safety: free functions; concurrent writes of the same path leave one of the
// writes in place, never a mix.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.h"

namespace platform {

// The platform's "no such file" error code, so that callers can tell a missing file apart.
inline constexpr long kFileNoSuchFileError = 4;

// The most readWholeFile takes unless the caller names a tighter limit for its kind of file.
inline constexpr std::size_t kMaxWholeFileBytes = std::size_t{512} << 20;

// Reads the whole of a regular file of at most `maxBytes` bytes. Nothing (and *error set)
// when it cannot be opened or read, is larger, or is no regular file: a FIFO, a device or a
// folder in its place is opened without blocking and refused, never read.
[[nodiscard]] std::optional<std::string> readWholeFile(const std::filesystem::path& path,
                                                       Error* error = nullptr,
                                                       std::size_t maxBytes = kMaxWholeFileBytes);

// A descriptor of an open file, closed when this goes.
class OpenFile {
 public:
  OpenFile() = default;
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenFile& operator=(OpenFile&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~OpenFile();
  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens `path` with `flags` (as open(2); with O_CREAT a new file gets `mode`) when it is a
// regular file, and only then: the last name is never followed as a link (O_NOFOLLOW), and
// a FIFO or a device is opened without waiting (O_NONBLOCK, cleared once the file is known
// to be regular) and refused at once, as is a folder. A closed OpenFile (and *error set)
// otherwise; *error's code is kFileNoSuchFileError when nothing is there.
[[nodiscard]] OpenFile openRegularFile(const std::filesystem::path& path, int flags,
                                       Error* error = nullptr, mode_t mode = 0644);

// Replaces `path` with `bytes` as one step; the file gets exactly the permission bits
// `mode` (0600 for private files such as identities and secrets).
// False (and *error set) on failure; the old file is then left as it was.
[[nodiscard]] bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                       Error* error = nullptr, mode_t mode = 0644);

// The name of the temporary file that writeFileAtomically writes `name` to before renaming
// it into place: "." + `name` + "." + six characters mkostemp fills in. A long `name` is
// cut (on a whole UTF-8 character) so that the temporary name fits in the 255 bytes a
// folder allows for a name: a file whose own name fits can always be written.
[[nodiscard]] std::string temporaryNameFor(std::string_view name);

enum class Depth { ThisFolder, Recursive };

// Removes the temporary files that writes cut short (a kill, a power loss) left in
// `folder` (and, with Depth::Recursive, in the folders below it; links are not followed);
// each is logged. How many were removed.
// REQUIRES: no write of this or another process is under way in those folders (the app
// calls it at launch, holding its home).
std::size_t removeInterruptedWrites(const std::filesystem::path& folder, Depth depth);

// Returns once the folders of every rename that writeFileAtomically finished before the
// call have been flushed to disk. The process calls it on its way out (exit, or a return
// from main).
void waitForFolderFlushes();

// Called on the flushing thread after each folder flush, with the folder; for tests.
// Null stops the calls.
void setFolderFlushObserverForTesting(std::function<void(const std::filesystem::path&)> observer);

}  // namespace platform
