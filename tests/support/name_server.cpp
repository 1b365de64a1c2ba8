/*
 * Runs a minimal DNS responder on an ephemeral loopback UDP port, with one background thread. The
 * constructor binds the socket and starts serve(), which polls the socket and an eventfd; the
 * destructor signals the eventfd and joins the thread. answer() parses the single question and
 * records its lower-cased name under mutex_, waking awaitQuestion() waiters. Unless the server is
 * silent, it then replies from addresses_.
 */
#include "support/name_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace testsupport {

namespace {

// The id, the flags and four 16-bit counts.
constexpr std::size_t kHeaderSize = 12;
constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kClassIn = 1;
// The response code, carried in the low four bits of the flags.
constexpr unsigned kNoSuchName = 3;

// DNS fields are big-endian.
std::uint16_t read16(const unsigned char* p) {
  return std::uint16_t((p[0] << 8) | p[1]);
}

void append16(std::string& out, std::uint16_t value) {
  out += char(value >> 8);
  out += char(value & 0xff);
}

}  // namespace

NameServer::NameServer(Mode mode) : mode_(mode) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding to port 0 lets the kernel choose a port, and getsockname reads it back. On failure fd_
  // stays -1, so started() is false, no thread runs and the destructor closes nothing.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    return;
  }
  fd_ = fd;
  port_ = ntohs(address.sin_port);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  // The thread starts last, after fd_ and stopFd_ are set, because serve() reads them.
  thread_ = std::thread([this] { serve(); });  // joined by the destructor
}

NameServer::~NameServer() {
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    // The eventfd becoming readable makes poll report fds[1], which ends serve(). This happens
    // only when a thread was started.
    [[maybe_unused]] auto written = ::write(stopFd_, &one, sizeof one);
    thread_.join();
  }
  if (stopFd_ >= 0) ::close(stopFd_);
  if (fd_ >= 0) ::close(fd_);
}

void NameServer::add(const std::string& name, const std::string& address) {
  std::lock_guard lock(mutex_);
  addresses_[name] = address;
}

std::vector<std::string> NameServer::questions() const {
  std::lock_guard lock(mutex_);
  return questions_;
}

bool NameServer::awaitQuestion(const std::string& name, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return asked_.wait_for(lock, timeout, [&] {
    return std::find(questions_.begin(), questions_.end(), name) != questions_.end();
  });
}

void NameServer::serve() {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  for (;;) {
    // With no timeout, poll only returns on input or on an error such as an interrupted call, and
    // an error just retries.
    if (::poll(fds, 2, -1) < 0) continue;
    // A stop is checked before reading, so it wins over queries still waiting.
    if (fds[1].revents != 0) return;
    unsigned char query[1500];
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    ssize_t n = ::recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from),
                           &fromLength);
    if (n > 0) answer(query, std::size_t(n), &from, fromLength);
  }
}

void NameServer::answer(const unsigned char* query, std::size_t size, const void* from,
                        unsigned fromLength) {
  if (size < kHeaderSize || read16(query + 4) != 1) return;  // one question, as resolvers ask
  std::string name;
  std::size_t at = kHeaderSize;
  // Labels are length-prefixed, and the loop ends at the zero byte. For example, 03 'a' 'b' 'c' 03
  // 'n' 'e' 't' 00 gives "abc.net". A length above 63, such as a compression pointer, drops the
  // query.
  while (at < size && query[at] != 0) {
    std::size_t label = query[at++];
    if (label > 63 || at + label > size) return;
    if (!name.empty()) name += '.';
    for (std::size_t i = 0; i < label; ++i) name += char(std::tolower(query[at + i]));
    at += label;
  }
  // After the name come its zero byte, a 2-byte type and a 2-byte class: 5 bytes from `at`, which
  // points at the zero byte, so the type starts at at+1.
  if (at + 5 > size) return;
  std::size_t questionEnd = at + 5;  // the root label, type and class
  std::uint16_t type = read16(query + at + 1);
  std::string address;
  {
    std::lock_guard lock(mutex_);
    questions_.push_back(name);
    if (auto it = addresses_.find(name); it != addresses_.end()) address = it->second;
  }
  asked_.notify_all();
  // Even a silent server records the question and wakes waiters first.
  if (mode_ == Mode::Silent) return;

  in_addr ipv4{};
  // A name whose address does not parse as IPv4 is treated as unknown and gets "no such name".
  bool known = !address.empty() && inet_pton(AF_INET, address.c_str(), &ipv4) == 1;
  bool answered = known && type == kTypeA;
  std::string reply(reinterpret_cast<const char*>(query), 2);  // the query's id
  // A response, authoritative, recursion as asked and available; "no such name" for a
  // name it does not know.
  std::uint16_t flags = std::uint16_t(0x8000 | 0x0400 | (read16(query + 2) & 0x0100) | 0x0080 |
                                      (known ? 0 : kNoSuchName));
  // For example, for a known name with recursion desired this is 0x8000|0x0400|0x0100|0x0080 =
  // 0x8580; an unknown name adds 3, giving 0x8583.
  append16(reply, flags);
  // One question, one answer or none, and no authority or additional records. A known name asked
  // any type other than A gets an empty answer.
  append16(reply, 1);
  append16(reply, answered ? 1 : 0);
  append16(reply, 0);
  append16(reply, 0);
  // The question is echoed byte for byte, in the asker's case.
  reply.append(reinterpret_cast<const char*>(query) + kHeaderSize, questionEnd - kHeaderSize);
  if (answered) {
    // 0xc00c is a pointer to offset 12, where the question's name starts.
    append16(reply, 0xc000 | kHeaderSize);  // the name, as in the question
    append16(reply, kTypeA);
    append16(reply, kClassIn);
    // The TTL is 32 bits, written as two halves: 0, then 60 seconds.
    append16(reply, 0);
    append16(reply, 60);  // time to live
    // Four data bytes; inet_pton already left ipv4 in network order.
    append16(reply, 4);
    reply.append(reinterpret_cast<const char*>(&ipv4), 4);
  }
  ::sendto(fd_, reply.data(), reply.size(), 0, static_cast<const sockaddr*>(from),
           socklen_t(fromLength));
}

}  // namespace testsupport
