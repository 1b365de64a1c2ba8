#include "webapp/file_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/base/app_home.h"
#include "platform/base/atomic_file.h"
#include "platform/base/javascript_escape.h"
#include "platform/base/log.h"
#include "platform/base/safe_path.h"
#include "platform/base/stored_file.h"
#include "platform/base/string_utils.h"

namespace webapp {
namespace {

std::string jsQuoted(std::string_view text) {
  return platform::javascriptStringLiteral(text, '"');
}

}  // namespace

File::File(platform::WebView& webView, WebAppDelegate& gapDelegate, platform::Value settings)
    : WebAppCommand(webView, gapDelegate, std::move(settings)),
      appDocsPath_(platform::AppHome::documents()),
      appTempPath_(platform::AppHome::tmp()) {
  platform::log("Docs Path:" + appDocsPath_.string());
}

bool File::perform(std::string_view selector, const CommandArguments& arguments,
                   const CommandOptions& options) {
  static constexpr Method<File> kMethods[] = {
      {"getFileBasePaths:withDict:", &File::getFileBasePaths},
      {"getFreeDiskSpace:withDict:", &File::getFreeDiskSpace},
      {"readFile:withDict:", &File::readFile},
      {"write:withDict:", &File::write},
      {"deleteFile:withDict:", &File::deleteFile},
      {"deleteDirectory:withDict:", &File::deleteDirectory},
      {"createDirectory:withDict:", &File::createDirectory},
      {"testFileExists:withDict:", &File::testFileExists},
      {"testDirectoryExists:withDict:", &File::testDirectoryExists},
  };
  return performFrom(*this, kMethods, selector, arguments, options);
}

std::optional<std::filesystem::path> File::documentPath(std::string_view name) const {
  // Documents is the app's own place: it is reached from the home's root without following
  // a link, and a link or a file standing in its place goes aside. Below it the page's
  // names are checked not to lead out.
  if (!platform::ownFolderPath(appDocsPath_, "web app: the documents folder")) return std::nullopt;
  return platform::childPath(appDocsPath_, name);
}

std::string_view File::cutAtCharacter(std::string_view bytes, std::size_t limit) {
  return platform::utf8Prefix(bytes, limit);
}

void File::answerSuccess(bool success) {
  writeJavascript(std::string("navigator.fileMgr.successCallback(") + (success ? "1" : "0") + ");");
}

void File::getFileBasePaths(const CommandArguments&, const CommandOptions&) {
  writeJavascript("navigator.fileMgr._setPaths(" +
                  platform::javascriptStringLiteral(appDocsPath_.string()) + "," +
                  platform::javascriptStringLiteral(appTempPath_.string()) + ");");
}

void File::getFreeDiskSpace(const CommandArguments&, const CommandOptions&) {
  struct statvfs stats {};
  std::uint64_t freeBytes = 0;
  if (::statvfs(appDocsPath_.c_str(), &stats) == 0)
    freeBytes = std::uint64_t(stats.f_bavail) * std::uint64_t(stats.f_frsize);
  const std::string text = std::to_string(freeBytes);
  platform::log("Free space is " + text);
  writeJavascript("navigator.file._setFreeDiskSpace(" + text +
                  "); navigator.file.successCallback(" + text + ");");
}

void File::readFile(const CommandArguments& arguments, const CommandOptions&) {
  if (arguments.empty()) return;
  const std::string& name = arguments[0];
  writeJavascript("navigator.fileMgr.reader_onloadstart(" + jsQuoted(name) + ");");
  std::string bytes;
  // Only a regular file is read: a link, a FIFO or a device reads as nothing, at once.
  if (auto path = documentPath(name)) {
    if (const platform::OpenFile file = platform::openRegularFile(*path, O_RDONLY)) {
      bytes.resize(kMaxReadBytes + 3);
      std::size_t got = 0;
      while (got < bytes.size()) {
        const ssize_t n = ::read(file.fd(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      bytes.resize(got);
    }
  }
  // The cut never splits a character; ill-formed bytes reach the page as U+FFFD.
  const std::string text = platform::sanitizedUtf8(cutAtCharacter(bytes, kMaxReadBytes));
  writeJavascript("navigator.fileMgr.reader_onload(" + jsQuoted(name) + "," +
                  jsQuoted(platform::addingPercentEscapes(text)) + ");");
}

long long File::writeToFile(std::string_view name, std::string_view text, bool append) {
  auto path = documentPath(name);
  if (!path) return -1;
  if (!append) return platform::writeFileAtomically(*path, text) ? (long long)text.size() : -1;
  // Only a regular file is appended to: a link is not followed, a FIFO not waited on.
  const platform::OpenFile file = platform::openRegularFile(*path, O_WRONLY | O_APPEND | O_CREAT);
  if (!file) return -1;
  struct stat before {};
  if (::fstat(file.fd(), &before) != 0) return -1;
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(file.fd(), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A disk that fills up takes part of the text: the file goes back to what it was, so
      // the error the page is told of leaves nothing torn behind.
      if (::ftruncate(file.fd(), before.st_size) != 0)
        platform::log("web app: cannot undo a failed append to " + path->string());
      return -1;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return (long long)text.size();
}

void File::write(const CommandArguments& arguments, const CommandOptions&) {
  if (arguments.size() < 2) return;
  const std::string& name = arguments[0];
  const std::string& text = arguments[1];
  const bool append = arguments.size() > 2 && arguments[2] == "true";
  const long long written = writeToFile(name, text, append);
  const char* call = written == (long long)text.size() ? "navigator.fileMgr.writer_oncomplete("
                                                       : "navigator.fileMgr.writer_onerror(";
  writeJavascript(call + jsQuoted(name) + "," + std::to_string(written) + ");");
}

void File::deleteFile(const CommandArguments& arguments, const CommandOptions&) {
  if (arguments.empty()) return;
  auto path = documentPath(arguments[0]);
  std::error_code ec;
  // A symlink is removed itself, never what it points to.
  answerSuccess(path && std::filesystem::remove_all(*path, ec) > 0 && !ec);
}

void File::deleteDirectory(const CommandArguments& arguments, const CommandOptions& options) {
  deleteFile(arguments, options);
}

void File::createDirectory(const CommandArguments& arguments, const CommandOptions&) {
  if (arguments.empty()) return;
  auto path = documentPath(arguments[0]);
  std::error_code ec;
  bool created = path && (std::filesystem::create_directories(*path, ec), !ec) &&
                 std::filesystem::is_directory(*path, ec);
  answerSuccess(created);
}

bool File::fileExists(std::string_view name) const {
  auto path = documentPath(name);
  std::error_code ec;
  return path && std::filesystem::exists(std::filesystem::symlink_status(*path, ec));
}

bool File::directoryExists(std::string_view name) const {
  auto path = documentPath(name);
  if (!path) return false;
  std::error_code ec;
  // A link to a folder is no folder of Documents.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(*path, ec))) return false;
  std::filesystem::directory_iterator listing(*path, ec);
  return !ec;
}

void File::testFileExists(const CommandArguments& arguments, const CommandOptions&) {
  if (arguments.empty()) return;
  answerSuccess(fileExists(arguments[0]));
}

void File::testDirectoryExists(const CommandArguments& arguments, const CommandOptions&) {
  if (arguments.empty()) return;
  answerSuccess(directoryExists(arguments[0]));
}

}  // namespace webapp
