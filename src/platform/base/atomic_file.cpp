#include "platform/base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// The platform's file error codes, so that callers can tell "no such file" apart.
constexpr long kFileNoSuchFileError = 4;
constexpr long kFileReadUnknownError = 256;
constexpr long kFileWriteUnknownError = 512;

Error fileError(long code, const std::filesystem::path& path, std::string_view what, int err) {
  Error e;
  e.domain = "NSCocoaErrorDomain";
  e.code = code;
  e.userInfo["NSFilePath"] = path.string();
  e.userInfo["NSLocalizedDescription"] =
      std::string(what) + " " + path.string() + ": " + std::strerror(err);
  return e;
}

// Closes a descriptor when it goes out of scope.
struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<std::string> readWholeFile(const std::filesystem::path& path, Error* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    fail(error, fileError(err == ENOENT ? kFileNoSuchFileError : kFileReadUnknownError, path,
                          "cannot open", err));
    return std::nullopt;
  }
  FdCloser closer{fd};
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(error, fileError(kFileReadUnknownError, path, "cannot read", errno));
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, Error* error,
                         mode_t mode) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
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
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(error, fileError(kFileWriteUnknownError, path, "cannot replace", err));
  }
  // Make the rename itself durable.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace platform
