/*
 * A loopback HTTP/1.1 server for tests. start binds a kernel-chosen port and runs an accept
 * thread, which starts one worker thread per connection. Each worker parses requests, records them
 * in received_, chooses a reply (a once route, then the latest repeatable route, then the enqueued
 * script, then a default) and writes it with the reply's framing, gates, pacing and ending. Every
 * gate a reply carries is kept, so that stop() can open them all. mutex_ guards routes, script,
 * recorded requests, open fds, the worker list and the gates; the destructor calls stop().
 */
#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace testsupport {

// Setting the flag under the mutex before notifying means a waiter cannot miss it; once open, the
// gate stays open and later wait() calls return at once.
void Gate::open() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = true;
  cv_.notify_all();
}

bool Gate::isOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

bool Gate::hasWaiter() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiter_;
}

// waiter_ is set before blocking, so hasWaiter turns true as soon as a thread has reached the
// gate, even when the gate was already open; nothing here resets it.
void Gate::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  waiter_ = true;
  cv_.wait(lock, [this] { return open_; });
}

HttpTestReply HttpTestReply::trickle(std::string body, Framing framing,
                                     std::chrono::milliseconds interval) {
  HttpTestReply reply;
  reply.body = std::move(body);
  reply.framing = framing;
  reply.trickleInterval = interval;
  return reply;
}

HttpTestReply HttpTestReply::silent() {
  HttpTestReply reply;
  // Nobody opens it but stop().
  reply.holdBeforeHead = std::make_shared<Gate>();
  return reply;
}

// The body is generated as 'x' bytes and sent in 64 KiB blocks by sendPacedBody, so no buffer of
// that size is ever held.
HttpTestReply HttpTestReply::huge(std::size_t bytes, Framing framing) {
  HttpTestReply reply;
  reply.generatedBodyBytes = bytes;
  reply.framing = framing;
  return reply;
}

// Names match case-insensitively, first one wins; an absent header and an empty value both give an
// empty string.
std::string HttpTestRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return {};
}

HttpTestServer::~HttpTestServer() {
  stop();
}

bool HttpTestServer::start() {
  // Port 0 lets the kernel pick a free port, which getsockname reads back into port_.
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 16) != 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });  // joined in stop()
  return true;
}

void HttpTestServer::stop() {
  // exchange makes stop idempotent: an explicit stop followed by the destructor's stop does the
  // work once.
  if (stopping_.exchange(true)) return;
  // shutdown makes the blocked accept4 fail so acceptLoop returns; the fd is closed only after the
  // join so the thread never uses a closed descriptor.
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  // The accept thread is joined before the swap, so no worker can be added to workers_ afterwards.
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Wakes workers blocked in recv(); each worker closes its own fd.
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    for (auto& gate : gates_) gate->open();
    // Workers are joined outside the lock because each one takes mutex_ at the end of serve;
    // joining under it would deadlock.
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
}

std::string HttpTestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpTestServer::keepGatesLocked(const HttpTestReply& reply) {
  for (const auto* gate : {&reply.holdBeforeHead, &reply.holdBeforeBody, &reply.holdInsideBody}) {
    if (!*gate) continue;
    // A gate that arrives after stop() opened the others would hold its reply for ever.
    if (stopping_) (*gate)->open();
    gates_.push_back(*gate);
  }
}

void HttpTestServer::route(std::string method, std::string path, HttpTestReply reply,
                           RouteUse use) {
  std::lock_guard<std::mutex> lock(mutex_);
  keepGatesLocked(reply);
  // Once any route exists, unmatched requests get 404 instead of the default "OK".
  routed_ = true;
  routes_.push_back({std::move(method), std::move(path), std::move(reply), nullptr, use});
}

void HttpTestServer::route(std::string method, std::string path, HttpTestHandler handler,
                           RouteUse use) {
  std::lock_guard<std::mutex> lock(mutex_);
  routed_ = true;
  // The handler sits behind a shared_ptr so chooseReply can hand it out and serve can run it
  // without holding mutex_; its reply's gates are registered after it runs.
  routes_.push_back({std::move(method), std::move(path), HttpTestReply{},
                     std::make_shared<const HttpTestHandler>(std::move(handler)), use});
}

void HttpTestServer::enqueue(HttpTestReply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  keepGatesLocked(reply);
  script_.push_back(std::move(reply));
}

std::vector<HttpTestRequest> HttpTestServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::size_t HttpTestServer::requestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_.size();
}

HttpTestServer::Choice HttpTestServer::chooseReply(const HttpTestRequest& head) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto matches = [&](const Route& r) { return r.method == head.method && r.path == head.path; };
  // Once routes match from the oldest and are removed on use; repeatable routes are searched from
  // the newest, so the latest one for a method and path wins, and its reply is copied.
  auto once = std::find_if(routes_.begin(), routes_.end(),
                           [&](const Route& r) { return r.use == RouteUse::Once && matches(r); });
  if (once != routes_.end()) {
    Choice choice{std::move(once->reply), std::move(once->handler)};
    routes_.erase(once);
    return choice;
  }
  auto repeatable = std::find_if(routes_.rbegin(), routes_.rend(), [&](const Route& r) {
    return r.use == RouteUse::Repeatable && matches(r);
  });
  if (repeatable != routes_.rend()) return {repeatable->reply, repeatable->handler};
  // Enqueued replies serve, first in first out, only requests that no route matched.
  if (!script_.empty()) {
    Choice choice{std::move(script_.front()), nullptr};
    script_.pop_front();
    return choice;
  }
  Choice fallback;
  if (!routed_) {
    fallback.reply.body = "OK";
  } else {
    fallback.reply.status = 404;
    fallback.reply.reason = "Not Found";
    fallback.reply.body = "Not Found";
  }
  return fallback;
}

void HttpTestServer::acceptLoop() {
  int index = 0;
  while (!stopping_) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // shut down
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked again under the lock: if stop began after accept4 returned, this fd would never
    // reach openFds_ and stop could not shut it.
    if (stopping_) {
      ::close(fd);
      return;
    }
    connections_++;
    openFds_.push_back(fd);
    std::uint16_t peerPort = ntohs(peer.sin_port);
    int i = index++;
    // Joined in stop(), which runs before the server's members die.
    workers_.emplace_back([this, fd, i, peerPort] { serve(fd, i, peerPort); });
  }
}

namespace {

// Loops over partial sends; MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, and an error or
// a zero-byte send gives false.
bool sendAll(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += std::size_t(n);
  }
  return true;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// The chunk-size line in lower-case hex, for example 26 gives "1a".
std::string hex(std::size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

// The body of a trickling or generated reply, paced or in large blocks; false when the
// client went away or the server stops.
bool sendPacedBody(int fd, const HttpTestReply& reply, const std::atomic<bool>& stopping,
                   std::atomic<std::size_t>& trickled) {
  const bool generated = reply.generatedBodyBytes > 0;
  const std::size_t total = generated ? reply.generatedBodyBytes : reply.body.size();
  const bool chunked = reply.framing == HttpTestReply::Framing::Chunked;
  auto frame = [&](std::string part) {
    return chunked ? hex(part.size()) + "\r\n" + part + "\r\n" : part;
  };
  const bool trickle = reply.trickleInterval.count() > 0;
  // A trickle sends one byte per step; otherwise the body goes out in 64 KiB blocks.
  const std::size_t step = trickle ? 1 : std::size_t{64} * 1024;
  std::size_t off = 0;
  // The first trickleAfter bytes go at once in one frame: with trickleAfter 5 and a 12-byte body,
  // 5 bytes are sent, then 7 single bytes one interval apart.
  if (trickle && reply.trickleAfter > 0) {
    off = std::min(reply.trickleAfter, total);
    if (!sendAll(fd, frame(reply.body.substr(0, off)))) return false;
  }
  for (; off < total; off += step) {
    if (stopping) return false;
    // The wait comes before each step except at offset 0, so with no trickleAfter the first byte
    // leaves immediately.
    if (trickle && off > 0) {
      const auto until = std::chrono::steady_clock::now() + reply.trickleInterval;
      // Sleeps in slices of at most 10 ms so that stop is noticed within that time.
      while (std::chrono::steady_clock::now() < until) {
        if (stopping) return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(10), until - std::chrono::steady_clock::now()));
      }
    }
    const std::size_t n = std::min(step, total - off);
    if (!sendAll(fd, frame(generated ? std::string(n, 'x') : reply.body.substr(off, n)))) {
      return false;
    }
    // This counts trickled bytes sent, the progress the clock-driving helpers wait for.
    if (trickle) ++trickled;
  }
  return !chunked || sendAll(fd, "0\r\n\r\n");
}

}  // namespace

void HttpTestServer::serve(int fd, int index, std::uint16_t peerPort) {
  std::string in;
  char buf[8192];
  auto readMore = [&]() -> bool {
    ssize_t n;
    do {
      n = ::recv(fd, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    in.append(buf, std::size_t(n));
    return true;
  };
  bool keepOpen = true;
  while (keepOpen && !stopping_) {
    std::size_t headEnd;
    // A head is read only up to its blank line; the client closing first ends the connection.
    while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
      if (!readMore()) goto done;
    }
    {
      HttpTestRequest req;
      req.peerPort = peerPort;
      req.connectionIndex = index;
      std::string head = in.substr(0, headEnd);
      in.erase(0, headEnd + 4);
      std::size_t lineEnd = head.find("\r\n");
      req.requestLine = head.substr(0, lineEnd);
      // The request line is split at its first two spaces; without a second space, find gives npos
      // and the target runs to the end.
      std::size_t sp1 = req.requestLine.find(' ');
      std::size_t sp2 = req.requestLine.find(' ', sp1 + 1);
      req.method = req.requestLine.substr(0, sp1);
      req.target = req.requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
      std::size_t question = req.target.find('?');
      req.path = req.target.substr(0, question);
      if (question != std::string::npos) req.query = req.target.substr(question + 1);
      // Header lines come after the request line; a line without a colon is skipped.
      std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
      while (pos < head.size()) {
        std::size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
          req.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
        }
        pos = e + 2;
      }
      std::size_t length = 0;
      std::string cl = req.header("Content-Length");
      if (!cl.empty()) length = std::stoul(cl);
      // The reply is chosen before the body is read so that a 100 Continue can go out before the
      // client sends the body.
      Choice choice = chooseReply(req);
      HttpTestReply& reply = choice.reply;
      // Only a fixed reply whose interim list contains 100 sends its interim codes here, all
      // labelled "Continue"; otherwise they go out just before the final head.
      bool continueFirst = !choice.handler && std::find(reply.interim.begin(), reply.interim.end(),
                                                        100) != reply.interim.end();
      if (continueFirst) {
        for (int code : reply.interim) {
          sendAll(fd, "HTTP/1.1 " + std::to_string(code) + " Continue\r\n\r\n");
        }
      }
      while (in.size() < length) {
        if (!readMore()) goto done;
      }
      req.body = in.substr(0, length);
      in.erase(0, length);
      tcp_info info{};
      socklen_t infoSize = sizeof info;
      // Records how many data segments this connection has received so far.
      if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoSize) == 0) {
        req.dataSegmentsIn = info.tcpi_data_segs_in;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The request is recorded before the handler runs and before any hold, so a test can see
        // it while the reply is held.
        received_.push_back(req);
      }
      if (choice.handler) {
        // The handler runs without the lock; its reply's gates are then kept, and opened at once
        // if stop has begun.
        reply = (*choice.handler)(req);
        std::lock_guard<std::mutex> lock(mutex_);
        keepGatesLocked(reply);
      }
      // Closes the connection without sending a byte.
      if (reply.ending == HttpTestReply::Ending::CloseBeforeReply) goto done;
      if (reply.holdBeforeHead) reply.holdBeforeHead->wait();
      if (stopping_) goto done;
      // raw is sent as it stands: no status line, headers, framing or holdBeforeBody gate.
      if (!reply.raw.empty()) {
        sendAll(fd, reply.raw);
      } else {
        if (!continueFirst) {
          for (int code : reply.interim) {
            sendAll(fd, "HTTP/1.1 " + std::to_string(code) + " Interim\r\n\r\n");
          }
        }
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
        // 204, 304 and headOnly replies send no body, though a headOnly reply still announces its
        // Content-Length.
        bool noBody = reply.status == 204 || reply.status == 304 || reply.headOnly;
        for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
        if (reply.framing == HttpTestReply::Framing::ContentLength && reply.status != 204 &&
            reply.status != 304) {
          out += "Content-Length: " +
                 std::to_string(reply.generatedBodyBytes ? reply.generatedBodyBytes
                                                         : reply.body.size()) +
                 "\r\n";
        } else if (reply.framing == HttpTestReply::Framing::Chunked && !noBody) {
          out += "Transfer-Encoding: chunked\r\n";
        } else if (reply.framing == HttpTestReply::Framing::Close) {
          out += "Connection: close\r\n";
        }
        out += "\r\n";
        if (!sendAll(fd, out)) goto done;
        if (reply.holdBeforeBody) reply.holdBeforeBody->wait();
        if (stopping_) goto done;
        if (!noBody && (reply.trickleInterval.count() > 0 || reply.generatedBodyBytes > 0)) {
          if (!sendPacedBody(fd, reply, stopping_, trickled_)) goto done;
        } else if (!noBody) {
          // sendBodyBytes truncates the body: 3 of "hello" sends "hel", and the connection is
          // closed afterwards.
          std::string body = reply.body.substr(0, reply.sendBodyBytes);
          bool whole = body.size() == reply.body.size();
          std::string wire;
          if (reply.framing == HttpTestReply::Framing::Chunked) {
            // Chunks of up to 7 bytes, so that chunk boundaries fall inside reads.
            for (std::size_t off = 0; off < body.size(); off += 7) {
              std::string part = body.substr(off, 7);
              wire += hex(part.size()) + "\r\n" + part + "\r\n";
            }
            // The terminating zero chunk goes out only when the whole body was sent.
            if (whole) wire += "0\r\n\r\n";
          } else {
            wire = body;
          }
          // holdInsideBodyAt counts bytes of the wire form, chunk framing included; an offset at
          // or past its end holds nothing.
          if (reply.holdInsideBody && reply.holdInsideBodyAt < wire.size()) {
            if (!sendAll(fd, wire.substr(0, reply.holdInsideBodyAt))) goto done;
            reply.holdInsideBody->wait();
            if (stopping_) goto done;
            wire.erase(0, reply.holdInsideBodyAt);
          }
          sendAll(fd, wire);
        }
      }
      // A "Connection: close" header in the reply also ends the connection once the reply is sent.
      for (const auto& [k, v] : reply.headers) {
        if (strcasecmp(k.c_str(), "Connection") == 0 && strcasecmp(v.c_str(), "close") == 0) {
          keepOpen = false;
        }
      }
      if (reply.framing == HttpTestReply::Framing::Close ||
          reply.ending == HttpTestReply::Ending::Close) {
        keepOpen = false;
      }
      // A truncated body ends the connection, or the client would wait for the rest.
      if (reply.sendBodyBytes < reply.body.size()) keepOpen = false;
      if (reply.ending == HttpTestReply::Ending::Reset) {
        // Linger on with a zero time makes close send a reset instead of a normal close.
        linger lin{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
        keepOpen = false;
      }
    }
  }
// Every exit removes the fd from openFds_ under the lock before closing it, so stop never shuts a
// descriptor that was closed or reused.
done:
  std::lock_guard<std::mutex> lock(mutex_);
  openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
  ::close(fd);
}

}  // namespace testsupport
