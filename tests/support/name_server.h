// A name server of the test's own on 127.0.0.1 (UDP), for the tests of host name
// look-ups: the setting "name_servers" points the app's resolver at it
// (nameServersSetting()), so no test depends on, or changes, the machine's configuration.
//
// Answering, it gives the IPv4 address added for a name (an A record), no record for other
// questions about such a name (an AAAA question), and "no such name" for any other name.
// Silent, it reads every question and never answers: a dead name server, as a look-up that
// hangs for as long as the resolver is willing to wait.
//
// Ownership: the server owns its socket and its thread; the destructor stops both.
//
// Thread safety: add() before the first question; the rest from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class NameServer {
 public:
  enum class Mode { Answering, Silent };

  explicit NameServer(Mode mode = Mode::Answering);
  ~NameServer();
  NameServer(const NameServer&) = delete;
  NameServer& operator=(const NameServer&) = delete;

  bool started() const { return fd_ >= 0; }
  int port() const { return port_; }
  // The value of the "name_servers" setting that points at this server.
  std::string nameServersSetting() const { return "127.0.0.1:" + std::to_string(port_); }

  // Answers `name` (lower case, no trailing dot) with the IPv4 address `address`.
  void add(const std::string& name, const std::string& address);

  // The name of every query received so far, in order (retries and both families
  // included).
  std::vector<std::string> questions() const;
  // True once a question about `name` has arrived within `timeout`.
  bool awaitQuestion(const std::string& name, std::chrono::milliseconds timeout) const;

 private:
  void serve();
  void answer(const unsigned char* query, std::size_t size, const void* from,
              unsigned fromLength);

  Mode mode_;
  int fd_ = -1;
  int stopFd_ = -1;
  int port_ = 0;
  std::map<std::string, std::string> addresses_;
  mutable std::mutex mutex_;
  mutable std::condition_variable asked_;
  std::vector<std::string> questions_;
  std::thread thread_;
};

}  // namespace testsupport
