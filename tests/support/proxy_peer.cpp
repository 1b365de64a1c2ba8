/*
 * Implements ProxyPeer::start and whole-file text helpers. start finds the program, then for each
 * of up to kLaunchAttempts tries picks a loopback port, lets launch.configure write the config for
 * it, spawns the program with its output in program.out, and polls until the child exits or the
 * port accepts, within kStartTimeout. A child that exited with "in use" in its logs lost its port,
 * so another attempt follows; any other failure returns false with the logs in *whyNot.
 */
#include "support/proxy_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/peer_process.h"

extern char** environ;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStartTimeout = std::chrono::seconds(20);
constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr int kLaunchAttempts = 5;

}  // namespace

void writeTextFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string readTextFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool ProxyPeer::start(const Launch& launch, std::string* whyNot) {
  std::string program = findProgram(launch.program);
  if (program.empty()) {
    *whyNot = launch.program + " is not installed: run scripts/setup.sh (it installs the " +
              launch.package + " package)";
    return false;
  }
  const auto& d = dir_.path();
  for (int attempt = 0; attempt < kLaunchAttempts; ++attempt) {
    port_ = pickFreePort();
    // No free port found: this attempt is used up without a launch.
    if (port_ == 0) continue;
    std::vector<std::string> argv = launch.configure(d, port_);
    argv.insert(argv.begin(), program);
    std::error_code ec;
    // spawn appends, so clearing the file keeps only this attempt's output for the failure
    // message.
    std::filesystem::remove(d / "program.out", ec);
    pid_t pid = spawn(argv, d / "program.out");
    if (pid <= 0) {
      *whyNot = "cannot run " + program;
      return false;
    }
    process_ = ChildProcess(pid);
    auto deadline = Clock::now() + kStartTimeout;
    bool exited = false;
    while (Clock::now() < deadline) {
      if (process_.hasExited()) {
        exited = true;
        break;
      }
      if (portAccepts(port_)) return true;
      std::this_thread::sleep_for(kPollInterval);
    }
    std::string log = readTextFile(d / "program.out") + readTextFile(launch.logFile);
    // Stopped and reaped before the next attempt reuses process_.
    process_.stop();
    if (!exited) {
      *whyNot = launch.program + " did not accept connections in time: " + log;
      return false;
    }
    *whyNot = launch.program + " exited at start-up: " + log;
    // Only a port clash is worth retrying; any other exit is final.
    if (log.find("in use") == std::string::npos) return false;
  }
  return false;
}

}  // namespace testsupport
