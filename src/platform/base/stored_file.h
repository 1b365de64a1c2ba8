// The places of the files the app keeps for itself (feed archives, archived objects,
// preferences, analytics stores), kept usable.
//
// A stored file of ours is a regular file. Whatever else stands in its place (a folder, a
// symbolic link wherever it leads, a FIFO or a device) would fail every write or redirect
// reads and writes to a file that is not ours, and a file that cannot be read would be
// lost to the next write. Such a thing is moved out of the way, to "<name>.unreadable-N"
// beside it (the first N free), with one log line that names it and says why, so that the
// file is written afresh while what stood there stays for a look. Nothing is deleted, and
// a device is never moved (it is the system's): its place stays blocked.
//
// Thread safety: free functions; safe from any thread. Two threads clearing the same place
// at once each move aside at most what they found there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Why what stands at `path` cannot be a stored file ("it is a folder", "it is a symbolic
// link"); nothing for a regular file or for nothing there. Links are not followed.
[[nodiscard]] std::optional<std::string> whyNotAStoredFile(const std::filesystem::path& path);

// Moves what stands at `path` aside and logs "<problem>; moved to <aside>" (or why it could
// not be moved): `problem` names the file and says what is wrong with it. The new path, or
// nothing when it could not be moved.
std::optional<std::filesystem::path> moveStoredFileAside(const std::filesystem::path& path,
                                                         std::string_view problem);

enum class StoredFilePlace {
  Free,       // nothing there, or a regular file
  Cleared,    // something that was no regular file was moved aside
  Blocked,    // something that is no regular file is there and could not be (or is never)
              // moved: a device
};

// Makes `path` ready for a stored file: what stands there that is no regular file is moved
// aside, logged as "<what> <path> <why>". `what` names the kind of file ("the feed archive").
StoredFilePlace clearPlaceOfStoredFile(const std::filesystem::path& path, std::string_view what);

// The place of the stored file `relative` inside `folder` (see childPath), cleared first by
// clearPlaceOfStoredFile: a link standing for the file itself is moved aside rather than
// followed or refused. Nothing when `relative` names no place inside `folder` (a ".."
// component, an absolute path, a folder on the way that leads out), or when the place
// stays blocked.
[[nodiscard]] std::optional<std::filesystem::path> storedFilePath(
    const std::filesystem::path& folder, std::string_view relative, std::string_view what);

}  // namespace platform
