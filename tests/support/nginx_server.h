// A real nginx on 127.0.0.1 for tests of the HTTP client layers against a peer whose
// behaviour is not ours: plain HTTP and HTTPS on ephemeral ports, static files.
//
// start() makes a throw-away CA and a server certificate for the names asked (IP
// literals become IP entries, anything else DNS entries) with the `openssl` command,
// writes an nginx.conf whose pid file, logs and temporary folders all live in a TempDir,
// and runs nginx in the foreground as a child process until it listens on both ports and
// answers a request (PeerProcess). The access log records
// "$connection $remote_port $request $status" per request, so a test can see which
// requests shared a connection. When nginx or openssl is missing, start() fails with a
// message that says how to install them (scripts/setup.sh).
//
// Ownership: the server owns its TempDir and the nginx child; the destructor stops nginx
// (SIGTERM, then SIGKILL after a bounded wait), reaps it and removes the folder.
//
// Thread safety: use from one thread (the test's).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/peer_process.h"

namespace testsupport {

struct NginxOptions {
  // The names the server certificate is for.
  std::vector<std::string> certificateNames = {"127.0.0.1", "localhost"};
  // Directives added to the server block (both ports).
  std::string extraServerDirectives;
  // Redirects served on both ports, each "location = path { return status target; }".
  struct Redirect {
    std::string path;
    int status = 302;
    std::string target;
  };
  std::vector<Redirect> redirects;
};

class NginxServer {
 public:
  // A running server, or null with *whyNot set.
  [[nodiscard]] static std::unique_ptr<NginxServer> start(const NginxOptions& options,
                                                          std::string* whyNot);

  int httpPort() const { return peer_.port(0); }
  int httpsPort() const { return peer_.port(1); }
  // Files here are served at "/".
  const std::filesystem::path& documentRoot() const { return documentRoot_; }
  // The PEM file of the CA that issued the server certificate.
  const std::filesystem::path& caFile() const { return caFile_; }
  // One line per request served so far: "$connection $remote_port $request $status".
  std::vector<std::string> accessLogLines() const;
  // nginx logs a request after answering it: waits, bounded, until the access log holds
  // at least `count` lines. False when they did not come in time.
  [[nodiscard]] bool awaitAccessLogLines(std::size_t count) const;
  // The error log, for failure messages.
  std::string errorLog() const;

 private:
  NginxServer() = default;
  [[nodiscard]] bool makeCertificates(const NginxOptions& options, std::string* whyNot);

  PeerProcess peer_;
  std::filesystem::path documentRoot_;
  std::filesystem::path caFile_;
};

}  // namespace testsupport
