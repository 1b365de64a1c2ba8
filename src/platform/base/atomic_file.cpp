#include "platform/base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/log.h"
#include "platform/base/string_utils.h"

namespace platform {

namespace {

// The platform's other file error codes.
constexpr long kFileReadUnknownError = 256;
constexpr long kFileWriteUnknownError = 512;

Error fileError(long code, const std::filesystem::path& path, std::string_view what,
                std::string_view reason) {
  Error e;
  e.domain = "NSCocoaErrorDomain";
  e.code = code;
  e.userInfo["NSFilePath"] = path.string();
  e.userInfo["NSLocalizedDescription"] =
      std::string(what) + " " + path.string() + ": " + std::string(reason);
  return e;
}

Error fileError(long code, const std::filesystem::path& path, std::string_view what, int err) {
  return fileError(code, path, what, std::strerror(err));
}

// Closes a descriptor when it goes out of scope.
struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Flushes `folder` itself, so that the entries renamed into it survive a power loss.
void flushFolder(const std::filesystem::path& folder) {
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// What mkostemp fills in at the end of a temporary file's name.
constexpr std::string_view kTemporaryTail = ".XXXXXX";

// Whether `name` is a temporary file's name as temporaryNameFor makes them ("." + a name +
// "." + six letters or digits).
bool isTemporaryName(std::string_view name) {
  if (name.size() < 1 + 1 + kTemporaryTail.size() || name[0] != '.') return false;
  const std::string_view tail = name.substr(name.size() - kTemporaryTail.size());
  if (tail[0] != '.') return false;
  for (char c : tail.substr(1)) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

void closeAll(const std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
}

// The folders that still have to be flushed after a rename, flushed one at a time on a
// thread of the process. A folder waits in the queue once, however many renames land in
// it before its flush starts: that one flush covers them all.
//
// A rename over an existing file also frees the replaced file's blocks, which on a disk
// that discards freed blocks means waiting for the device. The writer keeps the replaced
// file open (a path handle) across the rename and hands it over here: it is let go after
// its folder's flush, so its blocks are freed on this thread, and only once the folder no
// longer names it on disk.
//
// The thread belongs to the process that started it. A process made by fork() has no such
// thread and flushes at once, without touching the queue (whose lock another thread of the
// parent may have held at the fork).
class FolderFlusher {
 public:
  // Replaced files held open at most, so that a burst of writes cannot use up the
  // process's descriptors; beyond it a replaced file is let go at once.
  static constexpr std::size_t kMaxHeldFiles = 64;

  static FolderFlusher& shared() {
    // Never destroyed: the flushing thread and the exit hook use it to the very end.
    static FolderFlusher* const flusher = new FolderFlusher;
    return *flusher;
  }

  // Holds `replaced` (a descriptor, or -1) until `folder` has been flushed.
  void flushLater(std::filesystem::path folder, int replaced) {
    const pid_t self = ::getpid();
    const pid_t owner = owner_.load();
    if (owner == 0 || owner == self) {
      std::unique_lock lock(mutex_);
      if (!exiting_ && startLocked(self)) {
        auto [at, added] = queued_.try_emplace(folder.native());
        if (added) at->second = pending_.insert(pending_.end(), Pending{std::move(folder), {}});
        if (replaced >= 0 && held_ < kMaxHeldFiles) {
          at->second->replaced.push_back(replaced);
          ++held_;
          replaced = -1;
        }
        if (added) work_.notify_one();
        lock.unlock();
        if (replaced >= 0) ::close(replaced);
        return;
      }
    }
    flushFolder(folder);
    if (replaced >= 0) ::close(replaced);
  }

  void drain() {
    if (owner_.load() != ::getpid()) return;
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return pending_.empty() && !busy_; });
  }

  void setObserver(std::function<void(const std::filesystem::path&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
  }

 private:
  struct Pending {
    std::filesystem::path folder;
    std::vector<int> replaced;  // files replaced by renames into the folder, held open
  };

  FolderFlusher() = default;

  // Starts the thread and the exit hook on first use; false when no thread can be started.
  // REQUIRES: mutex_ held.
  bool startLocked(pid_t self) {
    if (owner_.load() == self) return true;
    try {
      // `this` lives to the end of the process.
      std::thread([this] { run(); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    owner_.store(self);
    // Registered after the flusher was made, so it runs while the flusher is intact.
    std::atexit([] {
      FolderFlusher& flusher = shared();
      if (flusher.owner_.load() != ::getpid()) return;
      {
        std::lock_guard lock(flusher.mutex_);
        flusher.exiting_ = true;  // later renames (static destructors) flush at once
      }
      flusher.drain();
    });
    return true;
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return !pending_.empty(); });
      std::size_t closed = 0;
      {
        Pending next = std::move(pending_.front());
        pending_.pop_front();
        queued_.erase(next.folder.native());
        busy_ = true;
        auto observer = observer_;
        lock.unlock();
        flushFolder(next.folder);
        closeAll(next.replaced);
        if (observer) observer(next.folder);
        closed = next.replaced.size();
        // What the flush used is freed here, before anyone hears that the flushes are
        // done: a process that forks once they are holds no lock of the allocator's
        // on this thread.
      }
      lock.lock();
      held_ -= closed;
      busy_ = false;
      if (pending_.empty()) idle_.notify_all();
    }
  }

  std::atomic<pid_t> owner_{0};  // the process whose thread flushes; 0 before the first
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::list<Pending> pending_;  // guarded by mutex_
  // The folders in pending_, by path; guarded by mutex_.
  std::unordered_map<std::string, std::list<Pending>::iterator> queued_;
  std::size_t held_ = 0;  // replaced files held open in pending_ or being let go; guarded
  bool busy_ = false;     // a flush is under way; guarded by mutex_
  bool exiting_ = false;  // guarded by mutex_
  std::function<void(const std::filesystem::path&)> observer_;  // guarded by mutex_
};

}  // namespace

void waitForFolderFlushes() {
  FolderFlusher::shared().drain();
}

void setFolderFlushObserverForTesting(std::function<void(const std::filesystem::path&)> observer) {
  FolderFlusher::shared().setObserver(std::move(observer));
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

OpenFile openRegularFile(const std::filesystem::path& path, int flags, Error* error, mode_t mode) {
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  const long failure = writing ? kFileWriteUnknownError : kFileReadUnknownError;
  OpenFile file(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode));
  if (!file) {
    const int err = errno;
    fail(error, fileError(err == ENOENT ? kFileNoSuchFileError : failure, path, "cannot open",
                          err == ELOOP ? std::string("it is a symbolic link")
                                       : std::string(std::strerror(err))));
    return {};
  }
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0) {
    fail(error, fileError(failure, path, "cannot open", errno));
    return {};
  }
  if (!S_ISREG(info.st_mode)) {
    fail(error, fileError(failure, path, "cannot open", "not a regular file"));
    return {};
  }
  const int status = ::fcntl(file.fd(), F_GETFL);
  if (status >= 0) (void)::fcntl(file.fd(), F_SETFL, status & ~O_NONBLOCK);
  return file;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path, Error* error,
                                         std::size_t maxBytes) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer that may never come.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    int err = errno;
    fail(error, fileError(err == ENOENT ? kFileNoSuchFileError : kFileReadUnknownError, path,
                          "cannot open", err));
    return std::nullopt;
  }
  FdCloser closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    fail(error, fileError(kFileReadUnknownError, path, "cannot read", errno));
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    fail(error, fileError(kFileReadUnknownError, path, "cannot read", "not a regular file"));
    return std::nullopt;
  }
  auto tooLarge = [&] {
    fail(error, fileError(kFileReadUnknownError, path, "cannot read",
                          "larger than " + std::to_string(maxBytes) + " bytes"));
    return std::nullopt;
  };
  if (static_cast<std::uint64_t>(info.st_size) > maxBytes) return tooLarge();
  std::string out;
  out.reserve(static_cast<std::size_t>(info.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(error, fileError(kFileReadUnknownError, path, "cannot read", errno));
      return std::nullopt;
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (static_cast<std::size_t>(n) > maxBytes - out.size()) return tooLarge();
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string temporaryNameFor(std::string_view name) {
  // A name may take all the bytes the folder allows; its temporary name then keeps as much
  // of it as fits, cut on a whole character.
  constexpr std::size_t kNameMax = 255;
  const std::size_t room = kNameMax - 1 - kTemporaryTail.size();
  return "." + std::string(utf8Prefix(name, room)) + std::string(kTemporaryTail);
}

std::size_t removeInterruptedWrites(const std::filesystem::path& folder, Depth depth) {
  std::size_t removed = 0;
  std::error_code ec;
  // Links are not followed: only what lies in the folder itself is looked at.
  auto remove = [&](const std::filesystem::directory_entry& entry) {
    std::error_code entryError;
    if (!isTemporaryName(entry.path().filename().string()) || !entry.is_regular_file(entryError) ||
        entry.is_symlink(entryError))
      return;
    if (std::filesystem::remove(entry.path(), entryError)) {
      ++removed;
      log("removed " + entry.path().string() + ", left by a write that was cut short");
    }
  };
  if (depth == Depth::Recursive) {
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec))
      remove(*it);
  } else {
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec))
      remove(*it);
  }
  return removed;
}

bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, Error* error,
                         mode_t mode) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::string pattern = (folder / temporaryNameFor(path.filename().string())).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fail(error, fileError(kFileWriteUnknownError, path, "cannot create", errno));
  const std::string temp = pattern;
  auto abandon = [&](std::string_view what, int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(error, fileError(kFileWriteUnknownError, path, what, err));
  };
  // mkostemp makes the file 0600; the mode is set before any byte is written, so a
  // private file is never readable by others, not even for a moment.
  if (::fchmod(fd, mode) != 0) return abandon("cannot set the mode of", errno);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("cannot write", errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon("cannot flush", errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(error, fileError(kFileWriteUnknownError, path, "cannot close", err));
  }
  // The file being replaced, if any, stays open across the rename: see FolderFlusher.
  const int replaced = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    if (replaced >= 0) ::close(replaced);
    return fail(error, fileError(kFileWriteUnknownError, path, "cannot replace", err));
  }
  // The new contents are in place; the rename reaches the disk with the folder's flush.
  std::error_code ec;
  if (!folder.is_absolute()) folder = std::filesystem::absolute(folder, ec);
  if (ec) {
    flushFolder(path.parent_path().empty() ? "." : path.parent_path());
    if (replaced >= 0) ::close(replaced);
  } else {
    FolderFlusher::shared().flushLater(std::move(folder), replaced);
  }
  return true;
}

}  // namespace platform
