// Shared start-up of proxy servers (squid, dante) that tests run as child processes:
// finds the program, picks a loopback port (bind port 0, close), writes the config for
// it into the peer's TempDir, runs the program in the foreground and waits, bounded,
// until the port accepts; on a port clash it tries again with another port.
//
// Ownership: the peer owns its TempDir and the child; the destructor stops the child
// (SIGTERM, a bounded wait, SIGKILL), reaps it and removes the folder.
//
// Thread safety: use from one thread (the test's).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/nginx_server.h"
#include "support/temp_dir.h"

namespace testsupport {

class ProxyPeer {
 public:
  ProxyPeer() = default;
  ~ProxyPeer() { process_.stop(); }
  ProxyPeer(const ProxyPeer&) = delete;
  ProxyPeer& operator=(const ProxyPeer&) = delete;

  struct Launch {
    std::string program;  // e.g. "squid"
    std::string package;  // the Debian package that brings it
    // Writes the config for `port` into the folder; returns the program's arguments
    // (without the program itself).
    std::function<std::vector<std::string>(const std::filesystem::path& dir, int port)> configure;
    std::filesystem::path logFile;  // read for failure messages
  };
  [[nodiscard]] bool start(const Launch& launch, std::string* whyNot);

  int port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  int port_ = 0;
  ChildProcess process_;  // last: stopped before the folder goes
};

// Writes `text` to `path` whole.
void writeTextFile(const std::filesystem::path& path, const std::string& text);
std::string readTextFile(const std::filesystem::path& path);

}  // namespace testsupport
