#include "support/peer_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace testsupport {
namespace {

// Bounds, never expectations about speed: a loaded machine may take seconds to start a
// peer, and only a peer that never comes up runs into them.
constexpr auto kStartTimeout = std::chrono::seconds(60);
constexpr auto kProbeTimeout = std::chrono::seconds(10);
constexpr auto kLogTimeout = std::chrono::seconds(20);
constexpr auto kStopTimeout = std::chrono::seconds(5);
constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr int kLaunchAttempts = 5;

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(std::uint16_t(port));
  return addr;
}

// Waits for `events` on fd until the deadline; false when it passed first.
bool waitUntilReady(int fd, short events, PeerDeadline deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - PeerClock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, int(left.count()) + 1);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// The inodes of the sockets listening on 127.0.0.1:port.
std::set<std::string> listeningInodes(int port) {
  // /proc/net/tcp shows the address as the 32-bit value of its bytes in network order.
  char local[16];
  std::snprintf(local, sizeof local, "%08X:%04X", unsigned(htonl(INADDR_LOOPBACK)), unsigned(port));
  constexpr const char* kListen = "0A";
  std::set<std::string> inodes;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (address == local && state == kListen) inodes.insert(inode);
  }
  return inodes;
}

}  // namespace

std::string findProgram(const std::string& name) {
  for (const char* dir :
       {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin", "/usr/local/bin"}) {
    std::filesystem::path p = std::filesystem::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

int pickFreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

bool listensOn(pid_t pid, int port) {
  std::set<std::string> inodes = listeningInodes(port);
  if (inodes.empty()) return false;
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    // "socket:[12345]"
    if (target.rfind("socket:[", 0) == 0 && target.size() > 9 &&
        inodes.count(target.substr(8, target.size() - 9)) != 0) {
      return true;
    }
  }
  return false;
}

namespace {

// In a child between fork and exec: asks the kernel for `signal` when the thread that
// forked it ends. False when the parent process is gone already.
bool tieToParent(pid_t parent, int signal) {
  if (::prctl(PR_SET_PDEATHSIG, static_cast<unsigned long>(signal)) != 0) return false;
  // The parent may have died before the line above: then no signal would ever come.
  return ::getppid() == parent;
}

struct Account {
  uid_t uid;
  gid_t gid;
};

// Everything a child needs between fork and exec, made before the fork: the child of a
// multi-threaded process may not allocate, so it uses only these and raw system calls.
struct Launchable {
  std::vector<char*> args;      // ends with nullptr
  std::vector<char*> env;       // ends with nullptr
  const char* log = nullptr;    // stdin from /dev/null, stdout and stderr appended here
  std::optional<Account> user;  // whom to run as, with no supplementary groups
};

// In the child: reports errno through the pipe and ends.
[[noreturn]] void failLaunch(int pipeFd) {
  const int error = errno;
  (void)!::write(pipeFd, &error, sizeof error);
  ::_exit(127);
}

// Puts `fd`, opened close-on-exec, in place of `target` for the program to come. It may
// be `target` already, when the test had that descriptor closed.
bool moveTo(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;  // a copy that stays open across exec
}

// Forks and runs l.args[0]. The child is sent kPeerDeathSignal when the calling thread
// ends, which the death of the whole process implies however it comes about. The child's
// pid, or -1 when it could not run (as for posix_spawn, a failed exec counts as that).
pid_t startChild(const Launchable& l) {
  int report[2];  // the child's errno when exec fails; closed by a successful exec
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;
  char* const* args = l.args.data();
  char* const* env = l.env.data();
  const char* log = l.log;
  const bool switchUser = l.user.has_value();
  const uid_t uid = switchUser ? l.user->uid : 0;
  const gid_t gid = switchUser ? l.user->gid : 0;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (log) {
      const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (in < 0 || !moveTo(in, STDIN_FILENO)) failLaunch(report[1]);
      const int out = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (out < 0 || !moveTo(out, STDOUT_FILENO) || !moveTo(out, STDERR_FILENO)) {
        failLaunch(report[1]);
      }
    }
    // Straight system calls: glibc's wrappers would also switch threads that this child
    // does not have, under locks that another thread of the parent may have held.
    if (switchUser && (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
                       ::syscall(SYS_setresgid, gid, gid, gid) != 0 ||
                       ::syscall(SYS_setresuid, uid, uid, uid) != 0)) {
      failLaunch(report[1]);
    }
    // After the switch, which clears the death signal.
    if (!tieToParent(parent, kPeerDeathSignal)) failLaunch(report[1]);
    ::execve(args[0], args, env);
    failLaunch(report[1]);
  }
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return -1;
  }
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == 0) return pid;  // exec closed the pipe
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return -1;
}

std::vector<char*> argumentsOf(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

// The test's own environment with `environment`'s "NAME=value" entries in place of its
// values of those names.
std::vector<char*> environmentWith(const std::vector<std::string>& environment) {
  std::vector<char*> env;
  for (const auto& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
  for (char** entry = environ; *entry; ++entry) {
    std::string_view own(*entry);
    const bool replaced = std::any_of(environment.begin(), environment.end(), [&](const auto& e) {
      const std::size_t eq = e.find('=');
      return eq != std::string::npos && own.starts_with(std::string_view(e).substr(0, eq + 1));
    });
    if (!replaced) env.push_back(*entry);
  }
  env.push_back(nullptr);
  return env;
}

int waitForExit(pid_t pid) {
  if (pid <= 0) return -1;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

pid_t forkTiedToParent() {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0 && !tieToParent(parent, SIGKILL)) ::_exit(127);
  return pid;
}

pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  return spawn(argv, log, {});
}

pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& log,
            const std::vector<std::string>& environment) {
  return startChild({argumentsOf(argv), environmentWith(environment), log.c_str(), std::nullopt});
}

int runProgram(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  return waitForExit(spawn(argv, log));
}

int runProgram(const std::vector<std::string>& argv) {
  return waitForExit(startChild({argumentsOf(argv), environmentWith({}), nullptr, std::nullopt}));
}

std::string readTextFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> readLogLines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(readTextFile(path));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

bool awaitLogLines(const std::filesystem::path& path, std::size_t count) {
  auto deadline = PeerClock::now() + kLogTimeout;
  while (readLogLines(path).size() < count) {
    if (PeerClock::now() > deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

// ---- ChildProcess

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

bool ChildProcess::hasExited() {
  if (pid_ <= 0) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return true;
  }
  return false;
}

void ChildProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  auto deadline = PeerClock::now() + kStopTimeout;
  int status = 0;
  while (PeerClock::now() < deadline) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

// ---- sockets

PeerSocket::PeerSocket(PeerSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PeerSocket& PeerSocket::operator=(PeerSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

PeerSocket::~PeerSocket() {
  if (fd_ >= 0) ::close(fd_);
}

PeerSocket connectToLoopback(int port, PeerDeadline deadline) {
  PeerSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!s.valid()) return {};
  sockaddr_in addr = loopback(port);
  if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return s;
  if (errno != EINPROGRESS || !waitUntilReady(s.fd(), POLLOUT, deadline)) return {};
  int error = 0;
  socklen_t len = sizeof error;
  if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return {};
  return s;
}

bool sendAll(const PeerSocket& socket, std::string_view data, PeerDeadline deadline) {
  while (!data.empty()) {
    ssize_t n = ::send(socket.fd(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(std::size_t(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!waitUntilReady(socket.fd(), POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

std::string receiveUntil(const PeerSocket& socket,
                         const std::function<bool(const std::string&)>& done,
                         PeerDeadline deadline) {
  std::string received;
  char buffer[4096];
  while (!done(received)) {
    ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
    if (n > 0) {
      received.append(buffer, std::size_t(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!waitUntilReady(socket.fd(), POLLIN, deadline)) break;
    } else {
      break;  // closed or reset
    }
  }
  return received;
}

std::string receiveHead(const PeerSocket& socket, PeerDeadline deadline) {
  return receiveUntil(
      socket, [](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; },
      deadline);
}

LoopbackListener::LoopbackListener()
    : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  if (socket_.valid() && ::bind(socket_.fd(), reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
      ::listen(socket_.fd(), 4) == 0 &&
      ::getsockname(socket_.fd(), reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port_ = ntohs(addr.sin_port);
  }
}

PeerSocket LoopbackListener::accept(PeerDeadline deadline) {
  if (port_ == 0 || !waitUntilReady(socket_.fd(), POLLIN, deadline)) return {};
  return PeerSocket(::accept4(socket_.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
}

PeerSocket sendGet(int port, const std::string& target, PeerDeadline deadline) {
  PeerSocket s = connectToLoopback(port, deadline);
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n\r\n";
  if (!s.valid() || !sendAll(s, request, deadline)) return {};
  return s;
}

std::string receiveStatusLine(const PeerSocket& socket, PeerDeadline deadline) {
  std::string head = receiveUntil(
      socket, [](const std::string& s) { return s.find("\r\n") != std::string::npos; }, deadline);
  std::size_t end = head.find("\r\n");
  if (head.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) return {};
  return head.substr(0, end);
}

std::string httpStatusLine(int port, const std::string& target, PeerDeadline deadline) {
  PeerSocket s = sendGet(port, target, deadline);
  return s.valid() ? receiveStatusLine(s, deadline) : std::string();
}

// ---- PeerProcess

bool PeerProcess::start(const Launch& launch, std::string* whyNot) {
  std::string program = findProgram(launch.program);
  if (program.empty()) {
    *whyNot = launch.program + " is not installed: run scripts/setup.sh (it installs the " +
              launch.package + " package)";
    return false;
  }
  PeerDeadline deadline = PeerClock::now() + kStartTimeout;
  for (int attempt = 0; attempt < kLaunchAttempts; ++attempt) {
    switch (launchOnce(launch, program, deadline, whyNot)) {
      case Outcome::Answered:
        whyNot->clear();  // an earlier attempt's clash is over
        return true;
      case Outcome::PortTaken:
        continue;  // *whyNot tells of the clash, should it be the last attempt
      case Outcome::Failed:
        return false;
    }
  }
  return false;
}

PeerProcess::Outcome PeerProcess::launchOnce(const Launch& launch, const std::string& program,
                                             PeerDeadline deadline, std::string* whyNot) {
  const auto& d = dir_.path();
  ports_.clear();
  while (ports_.size() < std::size_t(launch.portCount)) {
    int port = pickFreePort();
    if (port == 0) {
      *whyNot = "no free loopback port for " + launch.program;
      return Outcome::Failed;
    }
    if (std::find(ports_.begin(), ports_.end(), port) == ports_.end()) ports_.push_back(port);
  }
  std::optional<Account> user;
  if (!launch.user.empty() && ::geteuid() == 0) {
    const passwd* account = ::getpwnam(launch.user.c_str());
    if (!account || ::chown(d.c_str(), account->pw_uid, account->pw_gid) != 0) {
      *whyNot = "cannot run " + launch.program + " as the user " + launch.user;
      return Outcome::Failed;
    }
    user = Account{account->pw_uid, account->pw_gid};
  }
  std::vector<std::string> argv = launch.configure(d, ports_);
  argv.insert(argv.begin(), program);
  // A failed attempt's logs must not speak for this one.
  std::error_code ec;
  std::filesystem::remove(d / "program.out", ec);
  for (const auto& log : launch.logFiles) std::filesystem::remove(log, ec);
  const std::filesystem::path output = d / "program.out";
  pid_t pid = startChild({argumentsOf(argv), environmentWith({}), output.c_str(), user});
  if (pid <= 0) {
    *whyNot = "cannot run " + program;
    return Outcome::Failed;
  }
  process_ = ChildProcess(pid);
  bool listening = false;
  std::string probeError = "not listening on its ports";
  while (PeerClock::now() < deadline) {
    if (process_.hasExited()) {
      std::string log = logs(launch);
      *whyNot = launch.program + " exited at start-up: " + log;
      return log.find("Address already in use") != std::string::npos ? Outcome::PortTaken
                                                                     : Outcome::Failed;
    }
    listening = listening || std::all_of(ports_.begin(), ports_.end(),
                                         [pid](int port) { return listensOn(pid, port); });
    if (listening) {
      probeError.clear();
      if (launch.probe(ports_, std::min(deadline, PeerClock::now() + kProbeTimeout), &probeError)) {
        return Outcome::Answered;
      }
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  process_.stop();
  *whyNot = launch.program + " did not answer in time (" + probeError + "): " + logs(launch);
  return Outcome::Failed;
}

std::string PeerProcess::logs(const Launch& launch) const {
  std::string text = readTextFile(dir_.path() / "program.out");
  for (const auto& log : launch.logFiles) text += readTextFile(log);
  return text;
}

}  // namespace testsupport
