#include "webapp/file_command.h"

#include <sys/statvfs.h>

#include <fstream>
#include <system_error>

#include "platform/base/app_home.h"
#include "platform/base/atomic_file.h"
#include "platform/base/javascript_escape.h"
#include "platform/base/log.h"
#include "platform/base/safe_path.h"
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
  if (auto path = documentPath(name)) {
    std::ifstream in(*path, std::ios::binary);
    bytes.resize(kMaxReadBytes + 3);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    bytes.resize(in ? bytes.size() : std::size_t(in.gcount()));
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
  std::ofstream out(*path, std::ios::binary | std::ios::app);
  if (!out) return -1;
  out.write(text.data(), std::streamsize(text.size()));
  out.flush();
  return out ? (long long)text.size() : -1;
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
  return path && std::filesystem::exists(*path, ec);
}

bool File::directoryExists(std::string_view name) const {
  auto path = documentPath(name);
  if (!path) return false;
  std::error_code ec;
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
