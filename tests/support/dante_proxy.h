// A real dante (danted) on 127.0.0.1 for proxy tests: a SOCKS5 proxy without
// authentication that lets clients on 127.0.0.1 connect to 127.0.0.1 only. Config, log
// and pid file live in a TempDir; runs in the foreground as a child process (as the
// "nobody" user when the tests run as root, who then owns the folder), and start()
// returns once a tunnel through it has carried a byte (PeerProcess). When danted is missing, start() fails with a message
// naming scripts/setup.sh.
//
// Ownership: owns the folder and the child (stopped and reaped by the destructor).
// Thread safety: use from one thread (the test's).
#pragma once

#include <memory>
#include <string>

#include "support/peer_process.h"

namespace testsupport {

class DanteProxy {
 public:
  [[nodiscard]] static std::unique_ptr<DanteProxy> start(std::string* whyNot);
  int port() const { return peer_.port(); }
  std::string log() const;

 private:
  DanteProxy() = default;
  PeerProcess peer_;
};

}  // namespace testsupport
