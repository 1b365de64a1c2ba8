/*
 * Reads a multipart body back by running an embedded Python script that parses it with the email
 * package's HTTP policy, then turns the script's output into ParsedPart values. The body is
 * written to a temporary folder, python3 writes one tab-separated line per part to another file
 * there, and its output goes to a log. A nonzero exit becomes a test failure quoting that log and
 * yields nothing.
 */
#include "support/multipart_parser.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/hex.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace testsupport {
namespace {

// Each part on a line: name, file name ("-" for none, else "+" and the name), content
// type and payload, names and payload in hexadecimal so that any byte survives.
constexpr const char* kParseScript = R"(
import sys, email, email.policy
ct, body_path, out_path = sys.argv[1:4]
data = open(body_path, 'rb').read()
msg = email.message_from_bytes(
    b'Content-Type: ' + ct.encode() + b'\r\nMIME-Version: 1.0\r\n\r\n' + data,
    policy=email.policy.HTTP)
if not msg.is_multipart() or msg.defects:
    print('defects:', msg.defects)
    sys.exit(2)
with open(out_path, 'w') as out:
    for part in msg.iter_parts():
        if part.defects:
            print('part defects:', part.defects)
            sys.exit(3)
        name = part.get_param('name', header='content-disposition')
        fn = part.get_param('filename', header='content-disposition')
        ctype = part.get_content_type() if part.get('Content-Type') else ''
        out.write('\t'.join([(name or '').encode().hex(),
                             '-' if fn is None else '+' + fn.encode().hex(),
                             ctype, part.get_payload(decode=True).hex()]) + '\n')
)";

}  // namespace

std::optional<std::vector<ParsedPart>> parseMultipart(const std::string& contentType,
                                                      const std::string& body) {
  TempDir dir;
  const auto bodyFile = dir.path() / "body.bin", out = dir.path() / "parts.txt",
             log = dir.path() / "python.log";
  writeFile(bodyFile, body);
  // The content type travels as an argument because the script prepends it as a header. Exit 2
  // means the message is not multipart or has defects; exit 3 means one part has defects.
  int status = runProgram(
      {"/usr/bin/python3", "-c", kParseScript, contentType, bodyFile.string(), out.string()}, log);
  // Any nonzero status, including a python3 that fails to run, returns no parts at all rather than
  // a partial list.
  if (status != 0) {
    ADD_FAILURE() << "python: " << readTextFile(log);
    return std::nullopt;
  }
  std::vector<ParsedPart> parts;
  std::istringstream lines(readTextFile(out));
  std::string line;
  while (std::getline(lines, line)) {
    // A part with an empty payload writes a line ending in a tab, and getline does not return the
    // empty last cell, so the padding below supplies it as "".
    std::vector<std::string> fields;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, '\t')) fields.push_back(cell);
    while (fields.size() < 4) fields.emplace_back();
    ParsedPart part;
    part.name = unhex(fields[0]);
    // "-" means no filename parameter and leaves fileName empty. "+" followed by nothing means an
    // empty file name, which unhex turns into "".
    if (!fields[1].empty() && fields[1][0] == '+') part.fileName = unhex(fields[1].substr(1));
    part.contentType = fields[2];
    part.payload = unhex(fields[3]);
    parts.push_back(part);
  }
  return parts;
}

}  // namespace testsupport
