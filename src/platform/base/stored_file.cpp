#include "platform/base/stored_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/base/app_home.h"
#include "platform/base/log.h"
#include "platform/base/safe_path.h"

namespace platform {

namespace {

// Why a device in a stored file's place is left there.
constexpr std::string_view kDevice = "it is a device, not a regular file";

// As many copies of one file as are kept aside; past them a file in the way stays.
constexpr int kMaxCopiesAside = 999;

// Renames `from` to `to` (both in the folder `dir`) unless `to` exists: a copy moved
// aside earlier (by this process or another one on the same home) is never replaced. False
// with errno set otherwise.
bool renameWithoutReplacing(int dir, const char* from, const char* to) {
  if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: look first, then rename.
  struct stat info {};
  if (::fstatat(dir, to, &info, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::renameat(dir, from, dir, to) == 0;
}

// moveStoredFileAside for the entry `name` of the open folder `dir` (AT_FDCWD: `name` is a
// path); `shown` is its path for the log.
std::optional<std::filesystem::path> moveAsideAt(int dir, const std::string& name,
                                                 const std::filesystem::path& shown,
                                                 std::string_view problem) {
  for (int n = 1; n <= kMaxCopiesAside; ++n) {
    const std::string suffix = ".unreadable-" + std::to_string(n);
    if (renameWithoutReplacing(dir, name.c_str(), (name + suffix).c_str())) {
      std::filesystem::path aside = shown;
      aside += suffix;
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

// Why the entry `name` of the open folder `dir` cannot be a stored file; see
// whyNotAStoredFile. Nothing for nothing there.
std::optional<std::string> whyNotAStoredFileAt(int dir, const char* name, bool folderWanted) {
  struct stat info {};
  if (::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (S_ISREG(info.st_mode))
    return folderWanted ? std::optional<std::string>("it is a file") : std::nullopt;
  if (S_ISDIR(info.st_mode))
    return folderWanted ? std::nullopt : std::optional<std::string>("it is a folder");
  if (S_ISLNK(info.st_mode)) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(dir, name, target.data(), target.size());
    if (n < 0) return std::string("it is a symbolic link");
    target.resize(static_cast<std::size_t>(n));
    return "it is a symbolic link to " + target;
  }
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return std::string(kDevice);
  return folderWanted ? "it is not a folder" : "it is not a regular file";
}

// Whoever of this process moves something out of a folder's place holds this, so that two
// threads walking to the same folder never move aside the folder the other just made.
std::mutex& folderRepairMutex() {
  static std::mutex mutex;
  return mutex;
}

// Closes a folder opened during a walk.
struct FolderFd {
  int fd = -1;
  FolderFd() = default;
  explicit FolderFd(int f) : fd(f) {}
  FolderFd(const FolderFd&) = delete;
  FolderFd& operator=(const FolderFd&) = delete;
  FolderFd& operator=(FolderFd&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~FolderFd() {
    if (fd >= 0) ::close(fd);
  }
};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Opens the folder `name` in `parent`, never through a link. What stands there and is no
// folder is moved aside (`shown` and `what` name it in the log); a missing folder is made
// when `missing` says so. -1 with errno ENOENT when it is missing and left so; -1 with
// another errno when the place stays blocked.
int openOwnFolderAt(int parent, const std::string& name, const std::filesystem::path& shown,
                    std::string_view what, MissingFolders missing) {
  // Each round either opens the folder or changes what stands in its place; another
  // process racing us for the place gets a few rounds, not an endless fight.
  for (int round = 0; round < 4; ++round) {
    const int fd = ::openat(parent, name.c_str(), kFolderFlags);
    if (fd >= 0) return fd;
    const int err = errno;
    if (err == ENOENT) {
      if (missing == MissingFolders::Leave) return -1;
      if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
      continue;
    }
    if (err != ELOOP && err != ENOTDIR) return -1;
    std::lock_guard lock(folderRepairMutex());
    const std::optional<std::string> why = whyNotAStoredFileAt(parent, name.c_str(), true);
    if (!why) continue;  // a folder (or nothing) by now: another thread made it
    const std::string problem =
        std::string(what) + ": the folder " + shown.string() + " cannot be used (" + *why + ")";
    if (*why == kDevice) {
      log(problem + "; left where it is");
      errno = ENOTDIR;
      return -1;
    }
    if (!moveAsideAt(parent, name, shown, problem)) {
      errno = ENOTDIR;
      return -1;
    }
    if (missing == MissingFolders::Leave) {
      errno = ENOENT;
      return -1;
    }
  }
  errno = EAGAIN;
  return -1;
}

// `path` lexically inside `root` (both made absolute and normal): the part below it.
std::optional<std::filesystem::path> partBelow(const std::filesystem::path& path,
                                               const std::filesystem::path& root) {
  // A trailing separator names the same folder.
  const auto normal = [](const std::filesystem::path& p) {
    std::filesystem::path n = p.lexically_normal();
    return n.has_filename() || n == n.root_path() ? n : n.parent_path();
  };
  const std::filesystem::path rel = normal(path).lexically_relative(normal(root));
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return rel == "." ? std::filesystem::path() : rel;
}

}  // namespace

// `folder / relative`, walked as storedFolderPath walks: from the home's root when `folder`
// lies in the app's home, else from `folder` itself.
std::optional<std::filesystem::path> ownFolderPathBelow(const std::filesystem::path& folder,
                                                        const std::filesystem::path& relative,
                                                        std::string_view what,
                                                        MissingFolders missing) {
  if (const std::optional<std::filesystem::path> home = AppHome::chosenRoot()) {
    if (const std::optional<std::filesystem::path> below = partBelow(folder, *home)) {
      const auto reached = storedFolderPath(*home, *below / relative, what, missing);
      // The caller's spelling of the folder, as before.
      if (reached) return (folder / relative).lexically_normal();
      return std::nullopt;
    }
  }
  return storedFolderPath(folder, relative, what, missing);
}

std::optional<std::string> whyNotAStoredFile(const std::filesystem::path& path) {
  // Nothing there (or a file where a folder on the way should be, which the write reports)
  // leaves nothing to clear.
  return whyNotAStoredFileAt(AT_FDCWD, path.c_str(), false);
}

std::optional<std::filesystem::path> moveStoredFileAside(const std::filesystem::path& path,
                                                         std::string_view problem) {
  return moveAsideAt(AT_FDCWD, path.string(), path, problem);
}

std::optional<std::filesystem::path> storedFolderPath(const std::filesystem::path& base,
                                                      const std::filesystem::path& relative,
                                                      std::string_view what,
                                                      MissingFolders missing) {
  if (relative.has_root_path()) return std::nullopt;
  for (const auto& part : relative)
    if (part == "..") return std::nullopt;
  // The base is where the walk starts, taken as it is (the home that was chosen).
  FolderFd folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd < 0) {
    if (errno != ENOENT) return std::nullopt;
    if (missing == MissingFolders::Leave) return base / relative;
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    folder = FolderFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd < 0) return std::nullopt;
  }
  std::filesystem::path reached = base;
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    reached /= part;
    FolderFd next(openOwnFolderAt(folder.fd, part.string(), reached, what, missing));
    if (next.fd < 0) {
      // Nothing there, left so: nor is anything below it.
      if (errno == ENOENT && missing == MissingFolders::Leave) return base / relative;
      return std::nullopt;
    }
    folder = std::move(next);
  }
  return reached;
}

std::optional<std::filesystem::path> ownFolderPath(const std::filesystem::path& folder,
                                                   std::string_view what, MissingFolders missing) {
  return ownFolderPathBelow(folder, {}, what, missing);
}

StoredFilePlace clearPlaceOfStoredFile(const std::filesystem::path& path, std::string_view what) {
  // The folders on the way inside the home first: a link among them would take the file
  // elsewhere. (Outside a home, the folder is the caller's to look after.)
  if (const std::optional<std::filesystem::path> home = AppHome::chosenRoot()) {
    if (const auto below = partBelow(path.parent_path(), *home);
        below && !storedFolderPath(*home, *below, what, MissingFolders::Create))
      return StoredFilePlace::Blocked;
  }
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
  if (rel.has_root_path() || name.empty() || name == "." || name == "..") return std::nullopt;
  for (const auto& part : rel)
    if (part == "..") return std::nullopt;
  // The folders on the way are reached without following a link, each made afresh when
  // something else stood in its place; then the file's own place is cleared.
  const std::optional<std::filesystem::path> dir =
      ownFolderPathBelow(folder, rel.parent_path(), what, MissingFolders::Create);
  if (!dir) return std::nullopt;
  const std::filesystem::path path = *dir / name;
  if (whyNotAStoredFile(path) && clearPlaceOfStoredFile(path, what) == StoredFilePlace::Blocked)
    return std::nullopt;
  return path;
}

}  // namespace platform
