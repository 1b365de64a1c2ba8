// webapp::File: the command that lets a web app's page read, write, test and delete files
// and folders inside the app's Documents folder and learn the free disk space.
//
// Every name the page gives is a path relative to Documents and must stay strictly
// inside it: an empty name, an absolute path, ".", a ".." component, or a path that
// leads out through a symlink names nothing, and the command answers as for a file it
// cannot read, write or find (so deleteDirectory("") never empties Documents). Documents
// is the app's own: reached without following a link, a link or a file in its place is
// moved aside (logged). Only a regular file is read or
// appended to, never through a link: a FIFO or a device answers as a file that cannot be
// read or written, at once, and an append that fails leaves the file as it was.
//
//   getFileBasePaths     navigator.fileMgr._setPaths('<Documents>','<tmp>');
//   getFreeDiskSpace     navigator.file._setFreeDiskSpace(N); navigator.file.successCallback(N);
//   readFile/name        navigator.fileMgr.reader_onloadstart("name"); then
//                        navigator.fileMgr.reader_onload("name","<percent-escaped text>");
//                        at most the first 512 KB, never cut inside a UTF-8 sequence;
//                        a missing file reads as empty text
//   write/name/text/flag flag "true" (exactly) appends, else the file is replaced;
//                        navigator.fileMgr.writer_oncomplete("name",bytes) when every
//                        byte was written, else writer_onerror("name",bytes)
//   deleteFile/name, deleteDirectory/name, createDirectory/name, testFileExists/name,
//   testDirectoryExists/name
//                        navigator.fileMgr.successCallback(1) or (0)
//
// Text goes into the page as escaped JavaScript string literals. A method called
// without its arguments answers nothing.
// Thread safety: main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "webapp/web_app_command.h"

namespace webapp {

class File : public WebAppCommand {
 public:
  // The most bytes readFile hands to the page.
  static constexpr std::size_t kMaxReadBytes = 524288;

  File(platform::WebView& webView, WebAppDelegate& gapDelegate, platform::Value settings = {});

  bool perform(std::string_view selector, const CommandArguments& arguments,
               const CommandOptions& options) override;

  void getFileBasePaths(const CommandArguments& arguments, const CommandOptions& options);
  void getFreeDiskSpace(const CommandArguments& arguments, const CommandOptions& options);
  void readFile(const CommandArguments& arguments, const CommandOptions& options);
  void write(const CommandArguments& arguments, const CommandOptions& options);
  void deleteFile(const CommandArguments& arguments, const CommandOptions& options);
  void deleteDirectory(const CommandArguments& arguments, const CommandOptions& options);
  void createDirectory(const CommandArguments& arguments, const CommandOptions& options);
  void testFileExists(const CommandArguments& arguments, const CommandOptions& options);
  void testDirectoryExists(const CommandArguments& arguments, const CommandOptions& options);

  // writeToFile:withData:append: -- the number of bytes written, negative on error.
  long long writeToFile(std::string_view name, std::string_view text, bool append);
  bool fileExists(std::string_view name) const;
  bool directoryExists(std::string_view name) const;

  // The path of `name` inside Documents; nothing when the name would leave it. Documents
  // itself is reached without following a link (one in its place goes aside).
  std::optional<std::filesystem::path> documentPath(std::string_view name) const;
  // The longest prefix of `bytes` (at most `limit` long) that ends on a whole UTF-8
  // sequence.
  static std::string_view cutAtCharacter(std::string_view bytes, std::size_t limit);

  const std::filesystem::path& appDocsPath() const { return appDocsPath_; }
  const std::filesystem::path& appTempPath() const { return appTempPath_; }

 private:
  void answerSuccess(bool success);

  std::filesystem::path appDocsPath_;
  std::filesystem::path appTempPath_;
};

}  // namespace webapp
