// Zip archives for Mediora tests, written by Debian's Python zipfile: a writer apart from
// ours, which also writes names no sound archiver would (absolute paths, "..", a folder
// named like another ad). Used by the zip expansion's tests and by the loopback hosts
// that serve ad bundles and close-button skins.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace ads::mediora::testing {

// One entry of an archive.
struct ZipEntry {
  std::string name;
  std::string text;     // the content (ignored for folders)
  bool stored = false;  // else deflated
  long long zeros = 0;  // content of this many zero bytes instead of `text`
};

inline std::string zipJsonString(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

inline constexpr const char* kMakeZipScript = R"(
import json, sys, zipfile
entries = json.load(open(sys.argv[1]))
with zipfile.ZipFile(sys.argv[2], "w") as archive:
    for e in entries:
        info = zipfile.ZipInfo(e["name"], date_time=(2011, 3, 4, 5, 6, 8))
        info.compress_type = zipfile.ZIP_STORED if e["stored"] else zipfile.ZIP_DEFLATED
        if e["name"].endswith("/"):
            info.external_attr = 0o40775 << 16
        data = bytes(e["zeros"]) if e["zeros"] else e["text"].encode()
        archive.writestr(info, data)
)";

// Writes `entries` to `path`.
inline void makeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  testsupport::TempDir work;
  std::string manifest = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    manifest += (i ? "," : "") + std::string("{\"name\":") + zipJsonString(e.name) +
                ",\"text\":" + zipJsonString(e.text) +
                ",\"stored\":" + (e.stored ? "true" : "false") +
                ",\"zeros\":" + std::to_string(e.zeros) + "}";
  }
  manifest += "]";
  testsupport::writeFile(work.path() / "manifest.json", manifest);
  const auto log = work.path() / "python.log";
  const int status = testsupport::runProgram({"/usr/bin/python3", "-c", kMakeZipScript,
                                              (work.path() / "manifest.json").string(),
                                              path.string()},
                                             log);
  ASSERT_EQ(status, 0) << testsupport::readTextFile(log);
}

// The bytes of an archive of `entries`.
inline std::string zipBytes(const std::vector<ZipEntry>& entries) {
  testsupport::TempDir work;
  makeZip(work.path() / "bundle.zip", entries);
  return testsupport::readTextFile(work.path() / "bundle.zip");
}

// Every file and folder below `root`, relative, sorted (folders end in "/").
inline std::vector<std::string> fileTree(const std::filesystem::path& root) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    names.push_back(std::filesystem::relative(it->path(), root).string() +
                    (it->is_directory() && !it->is_symlink() ? "/" : ""));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace ads::mediora::testing
