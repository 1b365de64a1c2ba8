#include "support/peer_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/apache_server.h"
#include "support/dante_proxy.h"
#include "support/nginx_server.h"
#include "support/smtp_server.h"
#include "support/squid_proxy.h"
#include "support/temp_dir.h"
#include "support/twitter_peer.h"

namespace testsupport {
namespace {

TEST(PeerProcessTest, ProgramsRunWithTheirOutputAppendedToTheLog) {
  TempDir dir;
  const auto log = dir.path() / "out.log";
  writeFile(log, "before\n");
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    int status;
    std::string logged;  // what the run adds to the log
  };
  EnvVar own("PEER_PROCESS_TEST_VALUE", "own");
  const Case kCases[] = {
      {"both streams, in order, and the exit status",
       {"/bin/sh", "-c", "echo out; echo err >&2; exit 3"},
       {},
       3,
       "out\nerr\n"},
      // Nothing can wait on the terminal of whoever runs the tests.
      {"stdin is empty", {"/bin/sh", "-c", "read line && echo read || echo none"}, {}, 0, "none\n"},
      {"the test's environment",
       {"/bin/sh", "-c", "echo $PEER_PROCESS_TEST_VALUE"},
       {},
       0,
       "own\n"},
      {"a value given in place of the test's",
       {"/bin/sh", "-c", "echo $PEER_PROCESS_TEST_VALUE"},
       {"PEER_PROCESS_TEST_VALUE=given"},
       0,
       "given\n"},
  };
  std::string expected = "before\n";
  for (const Case& c : kCases) {
    const pid_t pid = spawn(c.argv, log, c.environment);
    ASSERT_GT(pid, 0) << c.name;
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid) << c.name;
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.name;
    expected += c.logged;
    EXPECT_EQ(readTextFile(log), expected) << c.name;
  }
}

TEST(PeerProcessTest, AProgramThatCannotRunIsReportedAsSuch) {
  TempDir dir;
  EXPECT_EQ(spawn({(dir.path() / "missing").string()}, dir.path() / "a.log"), -1);
  EXPECT_EQ(runProgram({(dir.path() / "missing").string()}), -1);
  // The log cannot be opened.
  EXPECT_EQ(spawn({"/bin/true"}, dir.path() / "no such folder" / "a.log"), -1);
  // Not run, not left behind as a zombie either.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// A peer kind, started the way the tests start it, and left running on purpose: the
// process that started it dies without running a destructor.
struct PeerKind {
  const char* name;
  // Starts the peer and leaks it; empty, or why it could not start.
  std::function<std::string()> startAndLeak;
};

void PrintTo(const PeerKind& kind, std::ostream* out) {
  *out << kind.name;
}

// Starts a Peer with `options` and leaves it running; empty, or why it did not start.
template <typename Peer, typename... Options>
std::string startAndLeak(const Options&... options) {
  std::string whyNot;
  std::unique_ptr<Peer> peer = Peer::start(options..., &whyNot);
  if (!peer) return whyNot.empty() ? "did not start" : whyNot;
  (void)peer.release();
  return {};
}

const PeerKind kPeerKinds[] = {
    {"Python", [] { return startAndLeak<TwitterPeer>(TwitterPeerOptions{}); }},
    {"SmtpPeer", [] { return startAndLeak<SmtpServer>(SmtpServerOptions{}); }},
    {"Nginx", [] { return startAndLeak<NginxServer>(NginxOptions{}); }},
    {"Apache", [] { return startAndLeak<ApacheServer>(ApacheDigestOptions{}); }},
    {"Squid", [] { return startAndLeak<SquidProxy>(); }},
    {"Dante", [] { return startAndLeak<DanteProxy>(); }},
    {"ForkedChild",
     [] {
       const pid_t child = forkTiedToParent();
       if (child == 0) {
         for (;;) ::pause();
       }
       return child > 0 ? std::string() : std::string("fork failed");
     }},
};

class PeerDeathTest : public ::testing::TestWithParam<PeerKind> {};

// The peer is started in a process of its own that then dies as a killed test does. This
// process adopts whatever that leaves behind (it is a subreaper), so "no child left"
// means no process of the peer's is left, workers and helpers included.
TEST_P(PeerDeathTest, NoProcessOfAPeerOutlivesTheProcessThatStartedIt) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1UL), 0);
  // The peer's folder goes in ours, which is removed when the test ends. It serves as
  // /tmp does, also to peers that run as another user.
  TempDir dir;
  std::filesystem::permissions(dir.path(),
                               std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  EnvVar tmp("TMPDIR", dir.path().string());
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t starter = forkTiedToParent();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    ::close(report[0]);
    const std::string whyNot = GetParam().startAndLeak();
    const std::string said = whyNot.empty() ? "started" : whyNot;
    (void)!::write(report[1], said.data(), said.size());
    ::_exit(0);  // no destructor, no exit handler: as if killed
  }
  ::close(report[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) said.append(buffer, std::size_t(n));
    if (n < 0 && errno != EINTR) break;
  }
  ::close(report[0]);
  EXPECT_EQ(said, "started");

  // Reaps the starter and then the peer's processes as they end, until none is left.
  const auto deadline = PeerClock::now() + std::chrono::seconds(20);
  int ended = 0;
  for (;;) {
    const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
    if (pid > 0) {
      ++ended;
      continue;
    }
    if (pid < 0 && errno == ECHILD) break;
    ASSERT_LT(PeerClock::now(), deadline) << "a process of the peer is still running";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(ended, 2) << "the starter and at least the peer itself";
}

INSTANTIATE_TEST_SUITE_P(EveryKind, PeerDeathTest, ::testing::ValuesIn(kPeerKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testsupport
