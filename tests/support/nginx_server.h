// A real nginx on 127.0.0.1 for tests of the HTTP client layers against a peer whose
// behaviour is not ours: plain HTTP and HTTPS on ephemeral ports, static files.
//
// start() makes a throw-away CA and a server certificate for the names asked (IP
// literals become IP entries, anything else DNS entries) with the `openssl` command,
// writes an nginx.conf whose pid file, logs and temporary folders all live in a TempDir,
// and runs nginx in the foreground as a child process until both ports accept. The
// access log records "$connection $remote_port $request $status" per request, so a test
// can see which requests shared a connection. When nginx or openssl is missing, start()
// fails with a message that says how to install them (scripts/setup.sh).
//
// Ownership: the server owns its TempDir and the nginx child; the destructor stops nginx
// (SIGTERM, then SIGKILL after a bounded wait), reaps it and removes the folder.
//
// Thread safety: use from one thread (the test's).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace testsupport {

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

// Runs argv[0] (a path) with argv, stdout and stderr appended to `log`, and waits.
// Returns the exit status, or -1 when the program could not run.
[[nodiscard]] int runProgram(const std::vector<std::string>& argv,
                             const std::filesystem::path& log);

struct NginxOptions {
  // The names the server certificate is for.
  std::vector<std::string> certificateNames = {"127.0.0.1", "localhost"};
};

class NginxServer {
 public:
  // A running server, or null with *whyNot set.
  [[nodiscard]] static std::unique_ptr<NginxServer> start(const NginxOptions& options,
                                                          std::string* whyNot);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  int httpPort() const { return httpPort_; }
  int httpsPort() const { return httpsPort_; }
  // Files here are served at "/".
  const std::filesystem::path& documentRoot() const { return documentRoot_; }
  // The PEM file of the CA that issued the server certificate.
  const std::filesystem::path& caFile() const { return caFile_; }
  // One line per request served so far: "$connection $remote_port $request $status".
  std::vector<std::string> accessLogLines() const;
  // The error log, for failure messages.
  std::string errorLog() const;

 private:
  NginxServer() = default;
  [[nodiscard]] bool makeCertificates(const NginxOptions& options, std::string* whyNot);
  [[nodiscard]] bool launch(std::string* whyNot, bool* portClash);

  TempDir dir_;
  std::filesystem::path documentRoot_;
  std::filesystem::path caFile_;
  std::string nginx_;
  int httpPort_ = 0;
  int httpsPort_ = 0;
  ChildProcess process_;  // last: stopped before the folder goes
};

}  // namespace testsupport
