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
// The same holds for the folders on the way to a stored file: inside the app's home each
// one is reached from the home's root without following a link at any level (opened
// relative to the folder before it, O_NOFOLLOW and O_DIRECTORY), and a link, a file or a
// FIFO standing in a folder's place is moved aside the same way and the folder made
// afresh, so nothing of ours is read from or written to a place outside the home, whoever
// runs the app (root included). The home's root itself is taken as it was chosen.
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

enum class MissingFolders {
  Create,  // a folder that is not there is made
  Leave,   // a folder that is not there ends the walk: nothing below it exists either
};

// The folder `base / relative`, each component of `relative` opened relative to the one
// before it and never through a link; what stands in a folder's place and is no folder is
// moved aside as above (logged as "<what>: the folder <path> cannot be used (<why>)"), and
// the folder made (or left missing, see MissingFolders). `base` itself is taken as it is,
// and made with its parents when missing and `missing` says so. Nothing when `relative` is
// absolute or has a ".." component, or a place stays blocked (a device, a rename refused).
[[nodiscard]] std::optional<std::filesystem::path> storedFolderPath(
    const std::filesystem::path& base, const std::filesystem::path& relative, std::string_view what,
    MissingFolders missing = MissingFolders::Create);

// storedFolderPath for a folder of the app's own: walked from the home's root when it lies
// inside the app's home (AppHome), else from `folder` itself.
[[nodiscard]] std::optional<std::filesystem::path> ownFolderPath(
    const std::filesystem::path& folder, std::string_view what,
    MissingFolders missing = MissingFolders::Create);

enum class StoredFilePlace {
  Free,       // nothing there, or a regular file
  Cleared,    // something that was no regular file was moved aside
  Blocked,    // something that is no regular file is there and could not be (or is never)
              // moved: a device
};

// Makes `path` ready for a stored file: inside the app's home the folders on the way are
// walked from its root (storedFolderPath, made when missing; Blocked when one cannot be),
// and what stands at `path` that is no regular file is moved aside, logged as
// "<what> <path> <why>". `what` names the kind of file ("the feed archive").
StoredFilePlace clearPlaceOfStoredFile(const std::filesystem::path& path, std::string_view what);

// The place of the stored file `relative` inside `folder`, the folders on the way walked
// (ownFolderPath, made when missing) and the file's place cleared by
// clearPlaceOfStoredFile: a link standing for a folder on the way or for the file itself
// is moved aside rather than followed or refused. Nothing when `relative` names no place
// inside `folder` (a ".." component, an absolute path), or when a place stays blocked.
[[nodiscard]] std::optional<std::filesystem::path> storedFilePath(
    const std::filesystem::path& folder, std::string_view relative, std::string_view what);

}  // namespace platform
