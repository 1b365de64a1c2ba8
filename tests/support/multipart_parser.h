// Reads multipart/form-data bodies back with Python's email package (Debian's
// /usr/bin/python3): a reader of form bodies written apart from ours, for tests of the
// form request and of the screens that upload with it.
//
// Thread safety: free functions; each call uses its own temporary folder.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

// One part of a multipart body as Python's email parser reads it.
struct ParsedPart {
  std::string name;
  std::optional<std::string> fileName;
  std::string contentType;  // "" when the part has no Content-Type
  std::string payload;
  friend bool operator==(const ParsedPart&, const ParsedPart&) = default;
  friend std::ostream& operator<<(std::ostream& os, const ParsedPart& p) {
    return os << "{" << p.name << ", " << p.fileName.value_or("<none>") << ", " << p.contentType
              << ", " << p.payload.size() << " bytes}";
  }
};

// The parts of `body` sent with the header Content-Type `contentType`, in order. Nothing
// (and a test failure naming Python's complaint) when Python finds the body malformed or
// not multipart.
[[nodiscard]] std::optional<std::vector<ParsedPart>> parseMultipart(const std::string& contentType,
                                                                    const std::string& body);

}  // namespace testsupport
