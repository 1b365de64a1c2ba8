// The one way to turn a name that comes from outside (configuration, feeds, servers,
// archives, pages) into a path inside a folder of ours.
//
// childPath accepts a single name or a relative path ("tabbar_images/news.png") and
// refuses anything that could reach outside `folder`: an absolute path, a ".." component,
// a NUL byte, an empty name, or a path that leads through a symlink out of the folder,
// dangling links included (creating a file through one makes it at the link's target).
// Nothing is created; the result may name a file that does not exist yet.
//
// Thread safety: a free function; reads the file system only to resolve symlinks.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// `folder / relative` when that stays inside `folder`; nothing otherwise.
[[nodiscard]] std::optional<std::filesystem::path> childPath(const std::filesystem::path& folder,
                                                             std::string_view relative);
// `folder / name` when `name` is a single file name (no "/") that childPath accepts:
// server-chosen names of cached files, which must not reach into subfolders either.
[[nodiscard]] std::optional<std::filesystem::path> childFilePath(
    const std::filesystem::path& folder, std::string_view name);

// childPath for the name of an entry of an archive (a zip file) made on any system: there
// "\" separates folders as "/" does and "C:" names a drive, so a name that starts with
// "\" or a drive letter, or has a ".." component between either separator, is refused
// too. The name is used as it stands ("\" stays a character of a file name here).
[[nodiscard]] std::optional<std::filesystem::path> archiveEntryPath(
    const std::filesystem::path& folder, std::string_view entryName);

}  // namespace platform
