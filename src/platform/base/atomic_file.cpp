#include "platform/base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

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

}  // namespace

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
