// A real squid on 127.0.0.1 for proxy tests: an HTTP proxy that forwards plain requests
// (adding its Via header) and opens CONNECT tunnels, for clients on 127.0.0.1 only. No
// disk cache; config, logs and pid file live in a TempDir; runs in the foreground as a
// child process (as the "proxy" user when the tests run as root, who then owns the
// folder), and start() returns once it has forwarded a request to an origin of its own
// (PeerProcess).
// When squid is missing, start() fails with a message naming scripts/setup.sh.
// With SquidOptions::basicAuthUser set, the proxy asks for Basic proxy authentication
// (407) and lets only that user through (squid's basic_ncsa_auth helper, with a password
// file made for the test).
//
// Ownership: owns the folder and the child (stopped and reaped by the destructor).
// Thread safety: use from one thread (the test's).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "support/peer_process.h"

namespace testsupport {

struct SquidOptions {
  // Empty: no proxy authentication.
  std::string basicAuthUser;
  std::string basicAuthPassword;
  std::string basicAuthRealm = "Squid proxy";
};

class SquidProxy {
 public:
  // A running proxy, or null with *whyNot set.
  [[nodiscard]] static std::unique_ptr<SquidProxy> start(std::string* whyNot);
  [[nodiscard]] static std::unique_ptr<SquidProxy> start(const SquidOptions& options,
                                                         std::string* whyNot);
  int port() const { return peer_.port(); }
  // One line per request that squid has finished so far.
  std::string accessLog() const;
  // squid logs a request when it is done with it, after the answer: waits, bounded,
  // until the access log holds at least `count` lines. False when they did not come.
  [[nodiscard]] bool awaitAccessLogLines(std::size_t count) const;
  std::string cacheLog() const;

 private:
  SquidProxy() = default;
  PeerProcess peer_;
};

}  // namespace testsupport
