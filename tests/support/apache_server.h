// A real Apache httpd on 127.0.0.1 for tests of HTTP authentication against a peer whose
// behaviour is not ours: mod_auth_digest guards every path with Digest authentication
// (RFC 7616, qop "auth") for one user in one realm; files in the document root are served
// to that user. Config, password file, logs and pid file live in a TempDir; httpd runs in
// the foreground as a child process on an ephemeral port (as root it drops to www-data,
// who then owns the folder), and start() returns once it has answered a request
// (PeerProcess). The access log records "%{remote}p %r %>s" per request.
// When apache2 is missing, start() fails with a message naming scripts/setup.sh.
//
// Ownership: owns the folder and the child (stopped and reaped by the destructor).
// Thread safety: use from one thread (the test's).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/peer_process.h"

namespace testsupport {

struct ApacheDigestOptions {
  std::string realm = "Digest Realm";
  std::string user = "alice";
  std::string password = "s3cret";
  // "MD5" or "MD5-sess".
  std::string algorithm = "MD5";
};

class ApacheServer {
 public:
  // A running server, or null with *whyNot set.
  [[nodiscard]] static std::unique_ptr<ApacheServer> start(const ApacheDigestOptions& options,
                                                           std::string* whyNot);
  int port() const { return peer_.port(); }
  // "http://127.0.0.1:<port>" followed by path.
  std::string url(const std::string& path = "/") const;
  // Files here are served at "/".
  std::filesystem::path documentRoot() const { return peer_.dir() / "htdocs"; }
  // One line per request served so far: "<client port> <request line> <status>".
  std::vector<std::string> accessLogLines() const;
  // httpd logs a request after answering it: waits, bounded, until the access log holds
  // at least `count` lines. False when they did not come in time.
  [[nodiscard]] bool awaitAccessLogLines(std::size_t count) const;
  std::string errorLog() const;

 private:
  ApacheServer() = default;
  PeerProcess peer_;
};

}  // namespace testsupport
