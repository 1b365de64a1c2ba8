// Helpers for tests that run a real server program (nginx, squid, dante, Apache httpd) as
// a child process on 127.0.0.1, and PeerProcess, the start-up they share.
//
// A peer counts as started only when it answers: its own child listens on each of its
// ports (seen in /proc, so a server of another test that took the same port in the
// meantime is never mistaken for ours) and a probe through its real function (an HTTP
// answer, a proxied request, a SOCKS5 tunnel) succeeds. The ports come from binding port
// 0; when another socket takes one before the peer binds it, the peer exits with
// "Address already in use" and start() tries again with new ports. The wait is bounded;
// a peer that does not come up fails start() with its own logs.
//
// Ownership: a PeerProcess owns its TempDir and the child; the destructor stops the child
// (SIGTERM, a bounded wait, SIGKILL), reaps it and removes the folder.
//
// Thread safety: use from one thread (the test's). The waits here poll without a run loop:
// the peer is another process, which needs nothing from the test's loop.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace testsupport {

using PeerClock = std::chrono::steady_clock;
using PeerDeadline = PeerClock::time_point;

// The full path of a program from the usual system folders, or empty.
std::string findProgram(const std::string& name);

// A loopback port that was free a moment ago (bind port 0, close); 0 when none could be
// found. Whoever binds it later must cope with losing it to another socket meanwhile.
int pickFreePort();

// True when process `pid` itself holds a socket listening on 127.0.0.1:port.
bool listensOn(pid_t pid, int port);

// Every child started here dies with the test. A test killed by ctest's timeout, a crash or
// Ctrl-C runs no destructor, and nothing else would stop its peers: they would hold their
// ports and folders for good. So the kernel sends each child a signal when the thread that
// started it ends, which the death of the process implies. Start children from a thread
// that outlives them: the test's own (main) thread, or one that waits for the child.
//
// The signal a peer gets then: SIGTERM, on which every peer here stops at once, and a
// server stops the workers it forked, which the kernel's signal does not reach (nginx's
// and Apache's masters, squid with its helpers, danted with its children; Python and the
// tessivane program end on it).
inline constexpr int kPeerDeathSignal = SIGTERM;

// Starts argv[0] with stdin from /dev/null and stdout and stderr appended to `log`.
// The child's pid, or -1 (also when argv[0] could not be run).
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& log);
// The same, with "NAME=value" entries added to the child's environment (replacing the
// test's own values of those names).
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& log,
            const std::vector<std::string>& environment);

// Runs argv[0] (a path) with argv, stdout and stderr appended to `log`, and waits.
// Returns the exit status, or -1 when the program could not run.
[[nodiscard]] int runProgram(const std::vector<std::string>& argv,
                             const std::filesystem::path& log);
// The same, the program reading and writing the test's own stdin, stdout and stderr.
[[nodiscard]] int runProgram(const std::vector<std::string>& argv);

// fork() for a child that runs test code without exec: the child is killed (SIGKILL)
// when the calling thread ends, so it cannot outlive a test that dies.
pid_t forkTiedToParent();

std::string readTextFile(const std::filesystem::path& path);

// The non-empty lines of a log file.
std::vector<std::string> readLogLines(const std::filesystem::path& path);

// Peers write a request's log line after they have answered it, so a test that has its
// answer may still find the line missing. Waits, bounded, until the log holds at least
// `count` lines; false when they did not come in time.
[[nodiscard]] bool awaitLogLines(const std::filesystem::path& path, std::size_t count);

// A child process, killed and reaped when destroyed.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess() { stop(); }

  pid_t pid() const { return pid_; }
  // True (and reaped) when the child has exited already.
  [[nodiscard]] bool hasExited();
  // SIGTERM, a bounded wait, then SIGKILL; always reaps.
  void stop();

 private:
  pid_t pid_ = -1;
};

// A socket file descriptor, closed when destroyed. The I/O helpers below use it
// non-blocking and give up at their deadline.
class PeerSocket {
 public:
  PeerSocket() = default;
  explicit PeerSocket(int fd) : fd_(fd) {}
  PeerSocket(PeerSocket&& other) noexcept;
  PeerSocket& operator=(PeerSocket&& other) noexcept;
  ~PeerSocket();
  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A connection to 127.0.0.1:port; invalid when refused or not made by the deadline.
PeerSocket connectToLoopback(int port, PeerDeadline deadline);
[[nodiscard]] bool sendAll(const PeerSocket& socket, std::string_view data, PeerDeadline deadline);
// Reads until done(received so far) holds, the other side closes or the deadline passes;
// returns what was read.
std::string receiveUntil(const PeerSocket& socket,
                         const std::function<bool(const std::string&)>& done,
                         PeerDeadline deadline);
// Reads until the end of the header block ("\r\n\r\n").
std::string receiveHead(const PeerSocket& socket, PeerDeadline deadline);

// A listening socket on 127.0.0.1 with a port of its own (bound to port 0, so it cannot
// clash): the origin behind a proxy that a start-up probe goes through.
class LoopbackListener {
 public:
  LoopbackListener();
  int port() const { return port_; }
  // The next connection; invalid when none came by the deadline.
  PeerSocket accept(PeerDeadline deadline);

 private:
  PeerSocket socket_;
  int port_ = 0;
};

// The request target that start-up probes ask for. The peers answer it without
// authentication and keep it out of their access logs, which belong to the tests.
inline constexpr const char* kProbeTarget = "/.peer-ready";

// Sends "GET target" (Connection: close) to 127.0.0.1:port; invalid when that failed.
PeerSocket sendGet(int port, const std::string& target, PeerDeadline deadline);
// The status line of the answer ("HTTP/1.1 204 No Content"), or empty when none came.
std::string receiveStatusLine(const PeerSocket& socket, PeerDeadline deadline);
// Both of the above.
std::string httpStatusLine(int port, const std::string& target, PeerDeadline deadline);

// The start-up that every peer fixture shares; see the top of this file.
class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess() { process_.stop(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  struct Launch {
    std::string program;  // e.g. "squid"
    std::string package;  // the Debian package that brings it
    int portCount = 1;    // loopback ports the peer listens on
    // Writes the config for these ports into the folder; returns the program's arguments
    // (without the program itself).
    std::function<std::vector<std::string>(const std::filesystem::path& dir,
                                           const std::vector<int>& ports)>
        configure;
    // Asks the listening peer for a real answer; false (with *whyNot set) when it gave
    // none by the deadline.
    std::function<bool(const std::vector<int>& ports, PeerDeadline deadline, std::string* whyNot)>
        probe;
    std::vector<std::filesystem::path> logFiles;  // read for failure messages
    // When the tests run as root, the peer runs as this user from the start and its
    // folder becomes the user's. For a server that would switch to the user itself: a
    // process that changes its user loses the signal that stops it when the test dies.
    std::string user;
  };
  [[nodiscard]] bool start(const Launch& launch, std::string* whyNot);

  int port(std::size_t index = 0) const { return ports_.at(index); }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  enum class Outcome { Answered, PortTaken, Failed };
  Outcome launchOnce(const Launch& launch, const std::string& program, PeerDeadline deadline,
                     std::string* whyNot);
  std::string logs(const Launch& launch) const;

  TempDir dir_;
  std::vector<int> ports_;
  ChildProcess process_;  // last: stopped before the folder goes
};

}  // namespace testsupport
