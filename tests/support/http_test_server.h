// An in-process HTTP/1.1 server on 127.0.0.1 for tests of the HTTP client layers.
//
// Replies come from routes or from a script. A route answers requests by method and path
// (route()): with a fixed reply or with a function of the request, once or every time;
// clients that fetch in parallel (the web engine, a page's subresources) then get the
// right reply whatever order they ask in. The script answers in arrival order (enqueue())
// the requests no route takes. A request that neither takes gets 404 once the server has
// routes, and a plain 200 "OK" reply on a server that only has a script.
//
// The test reads back every request in arrival order: request line, method, path, query,
// headers, body, and the peer port of the connection, so that keep-alive reuse shows as
// one port. Replies can be framed by Content-Length, chunked or by closing the
// connection, can be truncated, can end in a connection reset (SO_LINGER 0), and can be
// held at a Gate until the test opens it (slow and stalled replies without sleeps).
//
// Ownership: the server owns its listening socket, an accept thread and one thread per
// connection; stop() (also run by the destructor) closes every socket, opens every gate
// and joins every thread. Typically started in a fixture's SetUp and stopped in TearDown.
//
// Thread safety: every public member may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

// A latch the test opens to let a held reply go on.
class Gate {
 public:
  void open();
  bool isOpen() const;
  // True once something waits at the gate (the reply got that far).
  bool hasWaiter() const;
  // Blocks until open() (or the server stops, which opens every gate).
  void wait();

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  bool waiter_ = false;
};

struct HttpTestReply {
  enum class Framing { ContentLength, Chunked, Close };
  enum class Ending {
    Normal,  // the connection stays open unless the reply says "Connection: close"
    Close,   // close after the reply
    Reset,   // abort with an RST (SO_LINGER 0) after sending what was asked
    // Read the request, then close without a byte of reply: a kept-alive connection
    // that the server gave up on just as the client reused it.
    CloseBeforeReply,
  };

  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Framing framing = Framing::ContentLength;
  // Interim 1xx responses sent before the final one, e.g. {100}.
  std::vector<int> interim;
  // Body bytes actually sent (the framing still announces the whole body); npos: all.
  std::size_t sendBodyBytes = std::string::npos;
  Ending ending = Ending::Normal;
  // No body is sent (HEAD), whatever `body` says; Content-Length still announces it.
  bool headOnly = false;
  // Held before anything is sent / after the head and before the body.
  std::shared_ptr<Gate> holdBeforeHead;
  std::shared_ptr<Gate> holdBeforeBody;
  // Held after the first holdInsideBodyAt body bytes (Content-Length or Close framing).
  std::shared_ptr<Gate> holdInsideBody;
  std::size_t holdInsideBodyAt = 0;
  std::string raw;  // when set, sent as is instead of the built reply
  // A slow server: when positive, the body goes out one byte at a time with this pause
  // between bytes (each byte a chunk of its own when chunked), so no idle time-out of the
  // client ever fires. The pause ends early when the server stops.
  std::chrono::milliseconds trickleInterval{0};
  // The first this many body bytes of a trickling reply go out at once, before the trickle
  // (a page whose start arrives and whose rest trickles).
  std::size_t trickleAfter = 0;
  // A huge body: when set, the body is this many filler bytes ('x'), made as they are sent
  // so that the test never holds them; `body` is then ignored. Content-Length framing
  // announces them, chunked and close framing carry no length.
  std::size_t generatedBodyBytes = 0;

  // The three hostile servers: one that sends `body` one byte per `interval` (one byte a
  // second unless told), one that accepts and reads the request but never answers, and one
  // whose body is `bytes` long.
  static HttpTestReply trickle(std::string body, Framing framing,
                               std::chrono::milliseconds interval = std::chrono::seconds(1));
  static HttpTestReply silent();
  static HttpTestReply huge(std::size_t bytes, Framing framing);
};

struct HttpTestRequest {
  std::string requestLine;
  std::string method;
  std::string target;
  std::string path;   // the target up to "?"
  std::string query;  // the target after the first "?" ("" when none)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::uint16_t peerPort = 0;
  int connectionIndex = 0;  // 0, 1, 2 ... in accept order
  // Segments carrying data that the connection had received once this request was read
  // whole, counted from the connection's start (Linux TCP_INFO): shows how the client cut
  // its writes.
  std::uint32_t dataSegmentsIn = 0;

  // First header with this name (case-insensitive), or "".
  std::string header(const std::string& name) const;
};

// A reply made from the request (its body included). It runs on a connection thread of
// the server, so what it shares with the test must be safe across threads.
using HttpTestHandler = std::function<HttpTestReply(const HttpTestRequest&)>;

enum class RouteUse {
  Once,        // answers the first matching request, then goes
  Repeatable,  // answers every matching request
};

class HttpTestServer {
 public:
  HttpTestServer() = default;
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // Binds 127.0.0.1 on an ephemeral port and starts accepting. False on failure.
  [[nodiscard]] bool start();
  void stop();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by path.
  std::string url(const std::string& path = "/") const;

  // Answers requests whose method is `method` ("GET", "POST" ...) and whose path (the
  // target up to "?") is `path`. Among a path's routes, unused Once routes answer first,
  // in the order they were added; then the Repeatable route added last. The reply's gates
  // are opened by stop(), as those of enqueued replies are.
  void route(std::string method, std::string path, HttpTestReply reply,
             RouteUse use = RouteUse::Repeatable);
  // A handler's reply is made once the request's body has arrived: its interim replies
  // go out after the body, never as a 100 Continue before it.
  void route(std::string method, std::string path, HttpTestHandler handler,
             RouteUse use = RouteUse::Repeatable);

  // Scripts the reply for the next request that no route answers.
  void enqueue(HttpTestReply reply);

  std::vector<HttpTestRequest> requests() const;
  std::size_t requestCount() const;
  int connectionCount() const { return connections_.load(); }
  // Body bytes sent so far by trickling replies (each counts once it is on the wire).
  std::size_t trickledBytes() const { return trickled_.load(); }

 private:
  struct Route {
    std::string method;
    std::string path;
    HttpTestReply reply;
    std::shared_ptr<const HttpTestHandler> handler;  // when set, makes the reply
    RouteUse use;
  };
  // A reply chosen from the request's head: ready, or to be made by a handler.
  struct Choice {
    HttpTestReply reply;
    std::shared_ptr<const HttpTestHandler> handler;
  };

  void acceptLoop();
  void serve(int fd, int index, std::uint16_t peerPort);
  Choice chooseReply(const HttpTestRequest& head);
  // Keeps the reply's gates, so that stop() opens them. REQUIRES: mutex_ held.
  void keepGatesLocked(const HttpTestReply& reply);

  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<std::size_t> trickled_{0};
  std::thread acceptThread_;

  mutable std::mutex mutex_;
  std::deque<HttpTestReply> script_;
  std::vector<Route> routes_;
  bool routed_ = false;  // a route was ever added: unanswered requests get 404
  std::vector<HttpTestRequest> received_;
  std::vector<int> openFds_;
  std::vector<std::thread> workers_;
  std::vector<std::shared_ptr<Gate>> gates_;
};

}  // namespace testsupport
