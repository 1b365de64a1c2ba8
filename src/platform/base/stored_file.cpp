#include "platform/base/stored_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/base/log.h"
#include "platform/base/safe_path.h"

namespace platform {

namespace {

// Why a device in a stored file's place is left there.
constexpr std::string_view kDevice = "it is a device, not a regular file";

// As many copies of one file as are kept aside; past them a file in the way stays.
constexpr int kMaxCopiesAside = 999;

// Renames `from` to `to` unless `to` exists: a copy moved aside earlier (by this process
// or another one on the same home) is never replaced. False with errno set otherwise.
bool renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: look first, then rename.
  struct stat info {};
  if (::lstat(to.c_str(), &info) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

std::optional<std::string> whyNotAStoredFile(const std::filesystem::path& path) {
  struct stat info {};
  // Nothing there (or a file where a folder on the way should be, which the write reports)
  // leaves nothing to clear.
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  if (S_ISREG(info.st_mode)) return std::nullopt;
  if (S_ISDIR(info.st_mode)) return "it is a folder";
  if (S_ISLNK(info.st_mode)) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    return ec ? std::string("it is a symbolic link")
              : "it is a symbolic link to " + target.string();
  }
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return std::string(kDevice);
  return "it is not a regular file";
}

std::optional<std::filesystem::path> moveStoredFileAside(const std::filesystem::path& path,
                                                         std::string_view problem) {
  for (int n = 1; n <= kMaxCopiesAside; ++n) {
    std::filesystem::path aside = path;
    aside += ".unreadable-" + std::to_string(n);
    if (renameWithoutReplacing(path, aside)) {
      log(std::string(problem) + "; moved to " + aside.string());
      return aside;
    }
    if (errno != EEXIST && errno != ENOTEMPTY) {
      log(std::string(problem) + "; moving it aside failed: " + std::strerror(errno));
      return std::nullopt;
    }
  }
  log(std::string(problem) + "; moving it aside failed: " + std::to_string(kMaxCopiesAside) +
      " copies are aside already");
  return std::nullopt;
}

StoredFilePlace clearPlaceOfStoredFile(const std::filesystem::path& path, std::string_view what) {
  const std::optional<std::string> why = whyNotAStoredFile(path);
  if (!why) return StoredFilePlace::Free;
  const std::string problem = std::string(what) + " " + path.string() + " cannot be used (" +
                              *why + ")";
  if (*why == kDevice) {
    // A device is the system's, never ours to move, whoever may rename it.
    log(problem + "; left where it is");
    return StoredFilePlace::Blocked;
  }
  return moveStoredFileAside(path, problem) ? StoredFilePlace::Cleared
                                            : StoredFilePlace::Blocked;
}

std::optional<std::filesystem::path> storedFilePath(const std::filesystem::path& folder,
                                                    std::string_view relative,
                                                    std::string_view what) {
  if (relative.find('\0') != std::string_view::npos) return std::nullopt;
  const std::filesystem::path rel{std::string(relative)};
  const std::filesystem::path name = rel.filename();
  if (rel.has_root_path() || name.empty() || name == "." || name == "..") {
    return childPath(folder, relative);  // refuses what names no file inside `folder`
  }
  // Only the file itself is cleared, and only once the folders on the way to it are known
  // to stay inside `folder`: nothing outside is ever moved.
  const std::filesystem::path parent = rel.parent_path();
  std::optional<std::filesystem::path> dir =
      parent.empty() ? std::optional(folder) : childPath(folder, parent.string());
  if (!dir) return std::nullopt;
  if (clearPlaceOfStoredFile(*dir / name, what) == StoredFilePlace::Blocked) return std::nullopt;
  return childPath(folder, relative);
}

}  // namespace platform
