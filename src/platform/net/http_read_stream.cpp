#include "platform/net/http_read_stream.h"

#include <arpa/inet.h>
#include <http_parser.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/base/settings.h"
#include "platform/net/host_lookup.h"
#include "platform/net/net_settings.h"
#include "platform/net/tls.h"

namespace platform {

namespace {

// Bytes taken from the socket (or from TLS) at a time: as much as a busy socket holds, up
// to the buffering limit, so that a long body costs few reads.
constexpr std::size_t kReadChunk = 262144;
// Request body bytes handed to one write, at most: few calls for a long body, yet each
// write short enough that a peer reading while we send gets the bytes as they go (over
// loopback 128 KB writes moved a body faster than 256 KB ones). Over plain TCP a slice
// is cut to whole segments (see bodySliceFor).
constexpr std::size_t kBodySlice = 131072;
// Unread body bytes above which the socket is not read until the owner catches up.
constexpr std::size_t kBufferLimit = 262144;
// While a long body of known length streams in, the socket wakes the reader only once this
// many bytes wait (SO_RCVLOWAT) instead of at every segment: on a fast link each wake-up
// costs the sending side as much as the bytes it brings (over loopback the sender's own
// thread wakes us), and one wake-up per 256 KB moved a 10 MB body faster than one per
// TLS record.
constexpr int kLowWater = 262144;
// The mark is raised only while at least this much body is still to come, so the bytes
// it waits for are sure to be sent: twice the mark covers a TLS record that OpenSSL
// holds half read.
constexpr std::uint64_t kLowWaterBodyLeft = 2 * std::uint64_t(kLowWater);
// How often a raised mark checks that the link keeps up with it: a tick without a read
// means the bytes come slower than the mark is worth, and the reader goes back to taking
// them as they come, so progress and time-outs see every byte within two ticks.
constexpr auto kLowWaterTick = std::chrono::milliseconds(50);
// Header fields a response usually has at most: their list is made this big at once.
constexpr std::size_t kTypicalHeaderCount = 16;

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

Error makeError(long code, std::string description) {
  return Error{std::string(kHttpStreamErrorDomain),
               code,
               {{"NSLocalizedDescription", std::move(description)}}};
}

long codeForTlsFailure(TlsFailure::Kind kind) {
  switch (kind) {
    case TlsFailure::Kind::Setup:
      return kHttpStreamTlsSetupFailed;
    case TlsFailure::Kind::Protocol:
      return kHttpStreamTlsProtocolError;
    case TlsFailure::Kind::ClosedAbort:
      return kHttpStreamTlsClosedAbort;
    case TlsFailure::Kind::CertificateChain:
      return kHttpStreamTlsInvalidChain;
    case TlsFailure::Kind::UnknownRoot:
      return kHttpStreamTlsUnknownRoot;
    case TlsFailure::Kind::NameMismatch:
      return kHttpStreamTlsHostMismatch;
    case TlsFailure::Kind::Expired:
      return kHttpStreamTlsCertExpired;
    case TlsFailure::Kind::NotYetValid:
      return kHttpStreamTlsCertNotYetValid;
  }
  return kHttpStreamTlsProtocolError;
}

long codeForErrno(int err) {
  switch (err) {
    case EPIPE:
      return kHttpStreamBrokenPipe;
    case ECONNRESET:
      return kHttpStreamConnectionReset;
    case ENOTCONN:
      return kHttpStreamNotConnected;
    case ETIMEDOUT:
      return kHttpStreamTimedOut;
    case ECONNREFUSED:
      return kHttpStreamConnectionRefused;
    case EHOSTUNREACH:
    case ENETUNREACH:
      return kHttpStreamHostUnreachable;
    default:
      return kHttpStreamSocketError;
  }
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A setting wins over the environment, even when it is empty (then: no proxy).
// The environment's variable has the setting's name, in lower or upper case.
std::optional<std::string> configured(const Setting<Text>& setting, const char* upperKey) {
  if (auto value = Settings::shared().find(setting)) return value;
  if (const char* v = std::getenv(std::string(setting.key).c_str())) return std::string(v);
  if (const char* v = std::getenv(upperKey)) return std::string(v);
  return std::nullopt;
}

bool matchesNoProxy(std::string_view list, const std::string& host) {
  std::string h = asciiLower(host);
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view entry = trimmed(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.front() == '.') entry.remove_prefix(1);
    std::string e = asciiLower(entry);
    if (h == e) return true;
    if (h.size() > e.size() && h.compare(h.size() - e.size(), e.size(), e) == 0 &&
        h[h.size() - e.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// "host:port" (or "[v6]:port") as a request target and SOCKS-free display form.
std::string hostPort(const std::string& host, std::uint16_t port) {
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string socksReplyText(unsigned code) {
  switch (code) {
    case 1:
      return "general SOCKS server failure";
    case 2:
      return "connection not allowed by ruleset";
    case 3:
      return "network unreachable";
    case 4:
      return "host unreachable";
    case 5:
      return "connection refused";
    case 6:
      return "TTL expired";
    case 7:
      return "command not supported";
    case 8:
      return "address type not supported";
    default:
      return "unknown SOCKS reply " + std::to_string(code);
  }
}

// A connection that outlives its exchange. The stream that used it last keeps it while
// it is idle; a stream of the same group takes it over.
//
// Its one watch serves it for life: the stream running an exchange on it and, between
// exchanges, the idle check take the registration over in turn (FdWatch::reassign), so
// a kept-alive connection is not taken out of the loop's wait set and put back for every
// request.
struct Connection {
  UniqueFd fd;
  std::unique_ptr<TlsClient> tls;  // https only; declared after fd: freed before it closes
  bool tunneled = false;           // the proxy's CONNECT (HTTP or SOCKS5) is done
  std::string key;
  bool idle = false;
  FdWatch watch;                 // declared after fd: removed before the fd closes
  RunLoop* watchLoop = nullptr;  // the loop `watch` is registered with
  const void* user = nullptr;    // the stream whose callback `watch` runs; none while idle

  ~Connection() { watch.reset(); }

  // True when the peer has neither closed nor sent anything unasked.
  bool stillUsable() const {
    char byte;
    ssize_t n = ::recv(fd.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
};

// Idle connections by group. Weak: the stream holding the connection decides its life.
std::mutex gPoolMutex;
std::map<long, std::weak_ptr<Connection>>& pool() {
  static auto* p = new std::map<long, std::weak_ptr<Connection>>;
  return *p;
}

}  // namespace

struct HttpReadStream::Impl {
  enum class Phase {
    Idle,
    Resolving,
    Connecting,
    ProxyNegotiating,
    Handshaking,
    Sending,
    Receiving,
    Done,
    Failed,
    Closed
  };

  explicit Impl(HttpReadStream& owner, HttpRequestMessage m) : self(owner), message(std::move(m)) {}
  ~Impl() { dropWatch(); }

  HttpReadStream& self;
  HttpRequestMessage message;
  std::unique_ptr<HttpBodySource> body;
  std::uint64_t bodyLength = 0;
  std::uint64_t bodyQueued = 0;
  HttpUrlParts url;
  bool urlParsed = false;  // `url` came with the message: open() need not parse it
  std::optional<HttpProxy> proxy;
  Phase phase = Phase::Idle;

  // The proxy handshake: bytes to send go through `out`, the answer collects here.
  enum class ProxyStep { SocksGreeting, SocksConnect, HttpConnect };
  ProxyStep proxyStep = ProxyStep::SocksGreeting;
  std::string proxyIn;

  std::shared_ptr<Connection> conn;
  // What conn->watch waits for on this stream's behalf (while conn->user is this).
  FdEvents watchedEvents = FdEvents::None;
  // The last TLS call wants the socket writable (handshake, or a record during a read).
  bool tlsWantsWrite = false;
  bool tlsDrainPosted = false;
  bool pumpPosted = false;

  // The name look-up, dropped at once when the stream closes: nothing waits for it. Its
  // result waits here while the stream is not scheduled.
  std::unique_ptr<HostLookup> lookup;
  std::optional<HostLookupResult> lookupResult;
  std::vector<SocketAddress> addresses;
  std::size_t nextAddress = 0;

  std::string out;
  std::size_t outOffset = 0;
  std::size_t headRemaining = 0;
  // Request body bytes taken from `body` and not yet sent: lent by the source where they
  // are, or read into a buffer of their own, so the head's buffer is not zero-filled and
  // copied for every slice.
  const char* bodyChunkData = nullptr;
  std::unique_ptr<char[]> bodyChunk;
  std::size_t bodySlice = 0;  // chosen when the first slice is taken
  std::size_t bodyChunkSize = 0;
  std::size_t bodyChunkOffset = 0;

  http_parser parser{};
  http_parser_settings settings{};
  HttpResponseMessage response;
  HttpResponseMessage finalResponse;
  bool haveFinal = false;
  std::string field, value;
  bool lastWasValue = false;
  bool messageComplete = false;
  bool sawResponseByte = false;
  bool extraBytes = false;
  // The socket's receive low-water mark (1 is the socket's own) and its watch: see
  // kLowWater. Once the link proved slow, the mark stays down for the rest of the response.
  int lowWater = 1;
  bool lowWaterGivenUp = false;
  bool readSinceTick = false;
  std::unique_ptr<Timer> lowWaterTimer;
  std::string bodyBuffer;
  std::size_t bodyOffset = 0;
  // The owner keeps the bytes it has read in bodyBuffer (readKeeping) until takeKeptBody.
  bool keepingBody = false;

  // The events waiting for the client, oldest first: a handful at a time, so a vector
  // whose front is an index (both reset once it catches up) rather than a deque's blocks.
  class EventQueue {
   public:
    bool empty() const { return head_ == events_.size(); }
    bool contains(Event e) const {
      return std::find(events_.begin() + std::ptrdiff_t(head_), events_.end(), e) != events_.end();
    }
    void push(Event e) {
      // An exchange has a few events waiting at most: room for them once, not growth.
      if (events_.capacity() == 0) events_.reserve(kTypicalPending);
      events_.push_back(e);
    }
    Event pop() {
      Event e = events_[head_++];
      if (empty()) clear();
      return e;
    }
    void clear() {
      events_.clear();
      head_ = 0;
    }

   private:
    static constexpr std::size_t kTypicalPending = 4;
    std::vector<Event> events_;
    std::size_t head_ = 0;
  };
  EventQueue pending;
  bool deliveryPosted = false;
  bool endQueued = false;
  // Events queued while the loop runs one of this stream's callbacks go to the client
  // when that callback is done, from the loop; only events queued by a call of the owner
  // (read) wait for a task of their own.
  int inLoopCallback = 0;
  bool delivering = false;

  std::size_t unread() const { return bodyBuffer.size() - bodyOffset; }

  bool isTls() const { return url.scheme == "https"; }

  // Connections are shared only between streams that would have set them up alike.
  std::string connectionKey() const {
    std::string key = url.scheme + "|" + url.host + "|" + std::to_string(url.port);
    if (proxy) {
      key += proxy->type == HttpProxy::Type::Http ? "|http-proxy:" : "|socks5-proxy:";
      key += hostPort(proxy->host, proxy->port);
    }
    if (isTls()) {
      key += self.validatesCertificates_ ? "|verify" : "|no-verify";
      for (const auto& file : self.trustedCAFiles_) key += "|ca:" + file;
    }
    return key;
  }

  // ---- events

  void queue(Event e) {
    if (e == Event::HasBytesAvailable && pending.contains(e)) return;
    pending.push(e);
    if (inLoopCallback == 0 && !delivering) postDelivery();
  }

  void postDelivery() {
    if (!self.loop_ || deliveryPosted || pending.empty()) return;
    deliveryPosted = true;
    // The weak handle drops the task when the stream is gone.
    self.loop_->post(
        self.weak_.handle(),
        [this] {
          deliveryPosted = false;
          deliver();
        },
        self.mode_);
  }

  // Runs one of the stream's own loop callbacks, then hands the client what it queued.
  // The client may destroy the stream: nothing may follow the call of this.
  template <typename Step>
  void fromLoop(Step step) {
    ++inLoopCallback;
    step();
    --inLoopCallback;
    deliver();
  }

  // The client may read (queueing more, taken by this same loop), unschedule the stream
  // (the rest waits for the next schedule) or destroy it.
  void deliver() {
    if (delivering || inLoopCallback > 0) return;
    delivering = true;
    WeakHandle alive = self.weak_.handle();
    while (self.loop_ && !pending.empty()) {
      Event e = pending.pop();
      if (e == Event::HasBytesAvailable && unread() == 0) continue;
      // A copy of the reference: the client may replace or clear itself meanwhile.
      std::shared_ptr<const Client> client = self.client_;
      if (client && *client) (*client)(e);
      if (!alive.isAlive()) return;  // destroyed or unscheduled by the client
    }
    delivering = false;
  }

  // The registration of conn's fd, made or taken over for this stream.
  void watchFor(FdEvents want) {
    Connection& c = *conn;
    auto onEvents = [this](FdEvents ready) { fromLoop([&] { onReady(ready); }); };
    if (c.watch.isActive() && c.watchLoop == self.loop_) {
      c.watch.reassign(want, onEvents, self.mode_);
    } else {
      // The watch lives in the connection, which no stream outlives while using it.
      c.watch = self.loop_->watchFd(c.fd.get(), want, onEvents, self.mode_);
      c.watchLoop = self.loop_;
    }
    c.user = this;
    watchedEvents = want;
  }

  // Stops waiting on conn's fd for this stream; an idle connection's check stays.
  void dropWatch() {
    if (conn && conn->user == this) {
      conn->watch.reset();
      conn->user = nullptr;
    }
    watchedEvents = FdEvents::None;
  }

  // ---- failure and end

  void failWith(Error e) {
    if (phase == Phase::Failed || phase == Phase::Closed) return;
    phase = Phase::Failed;
    self.status_ = Status::Error;
    self.error_ = std::move(e);
    dropLowWater();
    lookup.reset();
    if (conn && !conn->idle) {  // the connection is given up, whoever's callback it ran
      conn->watch.reset();
      conn->user = nullptr;
    }
    watchedEvents = FdEvents::None;
    conn.reset();
    pending.clear();
    queue(Event::ErrorOccurred);
  }

  void failErrno(int err, const char* what) {
    long code = codeForErrno(err);
    // A reused connection that dies before answering was closed by the server while
    // idle: the engine retries such a request on a new connection.
    if (self.reused_ && !sawResponseByte && (err == ECONNRESET || err == ENOTCONN)) {
      code = kHttpStreamConnectionLost;
    }
    failWith(makeError(code, std::string(what) + ": " + std::strerror(err)));
  }

  // The owner has read n body bytes.
  void consumed(std::size_t n) {
    bodyOffset += n;
    if (bodyOffset == bodyBuffer.size() && !keepingBody) {
      bodyBuffer.clear();
      bodyOffset = 0;
    }
    if (unread() > 0) queue(Event::HasBytesAvailable);
    maybeQueueEnd();
    updateWatch();  // reading may have made room for more
  }

  void maybeQueueEnd() {
    if (phase == Phase::Done && unread() == 0 && !endQueued) {
      endQueued = true;
      self.status_ = Status::AtEnd;
      // The exchange is over: its request body is needed no more. A stream kept for its
      // connection must not hold the caller's bytes or file while the connection idles.
      body.reset();
      bodyChunk.reset();
      bodyChunkData = nullptr;
      bodyChunkSize = bodyChunkOffset = 0;
      queue(Event::EndEncountered);
    }
  }

  // ---- opening

  void start() {
    // Take over an idle connection of the group when it fits.
    if (self.persistent_ && self.group_ != 0) {
      std::shared_ptr<Connection> idle;
      {
        std::lock_guard<std::mutex> lock(gPoolMutex);
        auto it = pool().find(self.group_);
        if (it != pool().end()) {
          idle = it->second.lock();
          if (idle && idle->idle && idle->key == connectionKey())
            pool().erase(it);
          else
            idle.reset();
        }
      }
      if (idle && idle->stillUsable()) {
        // Its watch keeps running the idle check until this stream's first wait takes
        // it over, still within this turn.
        idle->idle = false;
        conn = std::move(idle);
        self.reused_ = true;
        connected();
        return;
      }
    }
    const std::string& host = connectHost();
    std::uint16_t port = proxy ? proxy->port : url.port;
    addresses = numericHostAddresses(host, port);
    if (!addresses.empty()) {
      nextAddress = 0;
      phase = Phase::Connecting;
      connectNext();
      return;
    }
    phase = Phase::Resolving;
    // The look-up runs on this loop in the stream's own mode (a synchronous load turns its
    // loop in a private mode only).
    lookup = HostLookup::start(host, port, *self.loop_, self.mode_,
                               [this](HostLookupResult result) {
                                 lookupResult = std::move(result);
                                 fromLoop([&] { pump(); });
                               });
  }

  // The host the stream connects to: the proxy's, or the URL's.
  const std::string& connectHost() const { return proxy ? proxy->host : url.host; }

  // How errors of reaching connectHost() name it.
  std::string connectHostText() const {
    return proxy ? "the proxy " + hostPort(proxy->host, proxy->port) : url.host;
  }

  bool hasNextAddress() const { return nextAddress < addresses.size(); }

  void connectNext() {
    while (hasNextAddress()) {
      const SocketAddress& address = addresses[nextAddress++];
      UniqueFd fd(::socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      if (fd.get() < 0) continue;
      int one = 1;
      ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      conn = std::make_shared<Connection>();
      conn->key = connectionKey();
      int rc = ::connect(fd.get(), address.get(), address.length);
      conn->fd = std::move(fd);
      if (rc == 0) {
        connected();
        return;
      }
      if (errno == EINPROGRESS) {
        updateWatch();
        return;
      }
      int err = errno;
      conn.reset();
      if (!hasNextAddress()) return failErrno(err, "connect");
    }
    failWith(makeError(kHttpStreamHostNotFound, "No address for " + connectHostText()));
  }

  void connected() {
    bool needsTunnel = proxy && (proxy->type == HttpProxy::Type::Socks5 || isTls());
    if (needsTunnel && !conn->tunneled) return startProxyHandshake();
    if (isTls() && !conn->tls) return startHandshake();
    startExchange();
  }

  // ---- proxies

  void startProxyHandshake() {
    phase = Phase::ProxyNegotiating;
    proxyIn.clear();
    outOffset = 0;
    if (proxy->type == HttpProxy::Type::Socks5) {
      proxyStep = ProxyStep::SocksGreeting;
      out = std::string("\x05\x01\x00", 3);  // version 5, one method: no authentication
    } else {
      proxyStep = ProxyStep::HttpConnect;
      std::string target = hostPort(url.host, url.port);
      out = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
    }
    updateWatch();
  }

  std::string socksConnectRequest() const {
    std::string r("\x05\x01\x00", 3);  // version, CONNECT, reserved
    in_addr v4;
    in6_addr v6;
    if (inet_pton(AF_INET, url.host.c_str(), &v4) == 1) {
      r += '\x01';
      r.append(reinterpret_cast<const char*>(&v4), 4);
    } else if (inet_pton(AF_INET6, url.host.c_str(), &v6) == 1) {
      r += '\x04';
      r.append(reinterpret_cast<const char*>(&v6), 16);
    } else {
      r += '\x03';
      r += char(url.host.size());
      r += url.host;
    }
    r += char(url.port >> 8);
    r += char(url.port & 0xff);
    return r;
  }

  void failProxy(long code, const std::string& what) {
    std::string via = proxy ? " (proxy " + hostPort(proxy->host, proxy->port) + ")" : "";
    failWith(makeError(code, what + via));
  }

  // Bytes of the proxy's answer still needed before it can be judged: exact counts, so
  // that nothing the origin sends after the tunnel opens is taken away from it.
  std::size_t proxyBytesWanted() const {
    if (proxyStep == ProxyStep::HttpConnect) return 1;  // up to the blank line
    if (proxyStep == ProxyStep::SocksGreeting) return 2 - proxyIn.size();
    if (proxyIn.size() < 5) return 5 - proxyIn.size();
    std::size_t total = 0;
    switch (static_cast<unsigned char>(proxyIn[3])) {
      case 1:
        total = 4 + 4 + 2;
        break;
      case 3:
        total = 5 + static_cast<unsigned char>(proxyIn[4]) + 2;
        break;
      case 4:
        total = 4 + 16 + 2;
        break;
      default:
        total = proxyIn.size();  // judged (and refused) as it is
    }
    return total > proxyIn.size() ? total - proxyIn.size() : 0;
  }

  void driveProxyHandshake(FdEvents ready) {
    while (phase == Phase::ProxyNegotiating) {
      if (outOffset < out.size()) {
        if (!any(ready & FdEvents::Writable)) return;
        ssize_t n =
            ::send(conn->fd.get(), out.data() + outOffset, out.size() - outOffset, MSG_NOSIGNAL);
        if (n < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) return;
          return failErrno(errno, "send to proxy");
        }
        outOffset += std::size_t(n);
        continue;
      }
      std::size_t want = proxyBytesWanted();
      if (want > 0) {
        char buf[512];
        ssize_t n = ::recv(conn->fd.get(), buf, std::min(want, sizeof buf), 0);
        if (n < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) return;
          return failErrno(errno, "recv from proxy");
        }
        if (n == 0) {
          return failProxy(kHttpStreamProxyBadResponse, "The proxy closed the connection");
        }
        proxyIn.append(buf, std::size_t(n));
        if (proxyStep == ProxyStep::HttpConnect) {
          if (proxyIn.size() > 16384) {
            return failProxy(kHttpStreamProxyBadResponse, "The proxy's answer is too long");
          }
          if (proxyIn.size() < 4 || proxyIn.compare(proxyIn.size() - 4, 4, "\r\n\r\n") != 0)
            continue;
        } else if (proxyBytesWanted() > 0) {
          continue;
        }
      }
      if (!proxyAnswerComplete()) return;
    }
  }

  // Judges a complete answer; false when the stream failed or the handshake moved on.
  bool proxyAnswerComplete() {
    switch (proxyStep) {
      case ProxyStep::SocksGreeting: {
        if (proxyIn[0] != '\x05') {
          failProxy(kHttpStreamProxyBadResponse, "The proxy does not speak SOCKS5");
          return false;
        }
        if (proxyIn[1] != '\x00') {
          failProxy(kHttpStreamProxyAuthRequired, "The SOCKS5 proxy requires authentication");
          return false;
        }
        proxyStep = ProxyStep::SocksConnect;
        proxyIn.clear();
        out = socksConnectRequest();
        outOffset = 0;
        updateWatch();
        return true;
      }
      case ProxyStep::SocksConnect: {
        auto code = static_cast<unsigned char>(proxyIn[1]);
        if (proxyIn[0] != '\x05' || proxyIn[2] != '\x00') {
          failProxy(kHttpStreamProxyBadResponse, "Invalid SOCKS5 reply");
          return false;
        }
        if (code != 0) {
          failProxy(kHttpStreamProxyConnectFailed, "SOCKS5 proxy could not connect to " +
                                                       hostPort(url.host, url.port) + ": " +
                                                       socksReplyText(code));
          return false;
        }
        auto atyp = static_cast<unsigned char>(proxyIn[3]);
        if (atyp != 1 && atyp != 3 && atyp != 4) {
          failProxy(kHttpStreamProxyBadResponse, "Invalid SOCKS5 reply address type");
          return false;
        }
        break;
      }
      case ProxyStep::HttpConnect: {
        // "HTTP/1.x NNN reason"
        if (proxyIn.compare(0, 7, "HTTP/1.") != 0 || proxyIn.size() < 12 || proxyIn[8] != ' ' ||
            !std::isdigit(static_cast<unsigned char>(proxyIn[9])) ||
            !std::isdigit(static_cast<unsigned char>(proxyIn[10])) ||
            !std::isdigit(static_cast<unsigned char>(proxyIn[11]))) {
          failProxy(kHttpStreamProxyBadResponse, "Invalid answer to CONNECT");
          return false;
        }
        int status = std::stoi(proxyIn.substr(9, 3));
        std::string line = proxyIn.substr(0, proxyIn.find("\r\n"));
        if (status == 407) {
          failProxy(kHttpStreamProxyAuthRequired, "The proxy requires authentication: " + line);
          return false;
        }
        if (status < 200 || status > 299) {
          failProxy(kHttpStreamProxyConnectFailed,
                    "The proxy refused CONNECT to " + hostPort(url.host, url.port) + ": " + line);
          return false;
        }
        break;
      }
    }
    conn->tunneled = true;
    out.clear();
    outOffset = 0;
    proxyIn.clear();
    connected();
    return false;
  }

  void startHandshake() {
    TlsClientOptions options;
    options.verifyPeer = self.validatesCertificates_;
    options.additionalCAFiles = self.trustedCAFiles_;
    options.peerName = url.host;
    TlsFailure failure;
    conn->tls = TlsClient::create(conn->fd.get(), options, &failure);
    if (!conn->tls) return failTls(failure);
    phase = Phase::Handshaking;
    tlsWantsWrite = true;  // the ClientHello goes first
    updateWatch();
  }

  void driveHandshake() {
    switch (conn->tls->handshake()) {
      case TlsClient::Result::Ok:
        tlsWantsWrite = false;
        return startExchange();
      case TlsClient::Result::WantRead:
        tlsWantsWrite = false;
        return updateWatch();
      case TlsClient::Result::WantWrite:
        tlsWantsWrite = true;
        return updateWatch();
      case TlsClient::Result::Closed:
      case TlsClient::Result::Failed:
        if (conn->tls->lastFailureWasSocket()) return failErrno(errno, "TLS handshake");
        return failTls(conn->tls->failure());
    }
  }

  void failTls(const TlsFailure& failure) {
    failWith(makeError(codeForTlsFailure(failure.kind), failure.description));
  }

  void startExchange() {
    phase = Phase::Sending;
    self.status_ = Status::Open;
    queue(Event::OpenCompleted);
    // An HTTP proxy that forwards plain requests needs the absolute URI.
    bool absolute = proxy && proxy->type == HttpProxy::Type::Http && !isTls();
    out = message.serializeHead(absolute, url);
    headRemaining = out.size();
    if (!body) out += message.body();
    // The socket has room for a request of usual size right away: send without waiting
    // a turn for writability, so a small request goes straight to waiting for the answer.
    send();
    updateWatch();
  }

  // ---- I/O

  void updateWatch() {
    if (!self.loop_ || !conn) return;
    FdEvents want = FdEvents::None;
    if (phase == Phase::Connecting) want = FdEvents::Writable;
    if (phase == Phase::ProxyNegotiating)
      want = outOffset < out.size() ? FdEvents::Writable : FdEvents::Readable;
    if (phase == Phase::Handshaking) want = tlsWantsWrite ? FdEvents::Writable : FdEvents::Readable;
    if (phase == Phase::Sending) want = FdEvents::Writable | FdEvents::Readable;
    if (phase == Phase::Receiving && unread() < kBufferLimit) {
      want = tlsWantsWrite ? FdEvents::Readable | FdEvents::Writable : FdEvents::Readable;
      // Decrypted bytes left inside OpenSSL make the socket no readier: fetch them from
      // a turn of their own.
      if (conn->tls && conn->tls->hasDecryptedData() && !tlsDrainPosted) {
        tlsDrainPosted = true;
        self.loop_->post(
            self.weak_.handle(),
            [this] {
              tlsDrainPosted = false;
              if (phase != Phase::Receiving || !conn) return;
              fromLoop([&] {
                receive();
                updateWatch();
              });
            },
            self.mode_);
      }
    }
    bool mine = conn->user == this && conn->watch.isActive() && conn->watchLoop == self.loop_;
    if (!mine) {
      if (want != FdEvents::None) watchFor(want);
    } else if (want != watchedEvents) {
      conn->watch.setEvents(want);
      watchedEvents = want;
    }
  }

  void onReady(FdEvents ready) {
    if (phase == Phase::Connecting) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(conn->fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        dropWatch();
        conn.reset();
        if (hasNextAddress()) return connectNext();
        return failErrno(err, "connect");
      }
      connected();
      return;
    }
    if (phase == Phase::ProxyNegotiating) {
      driveProxyHandshake(ready);
      return updateWatch();
    }
    if (phase == Phase::Handshaking) return driveHandshake();
    if (phase == Phase::Sending && any(ready & FdEvents::Writable)) send();
    FdEvents readTriggers = FdEvents::Readable | FdEvents::Error;
    if (phase == Phase::Receiving && tlsWantsWrite)
      readTriggers = readTriggers | FdEvents::Writable;
    if ((phase == Phase::Sending || phase == Phase::Receiving) && any(ready & readTriggers)) {
      receive();
    }
    updateWatch();
  }

  void send() {
    // A body source may unschedule the stream (to pause an upload): stop there and go on
    // when it is scheduled again.
    while (phase == Phase::Sending && self.loop_) {
      // First the head (and a body the message holds itself), then the body source's
      // bytes, a slice at a time. Over plain TCP the head goes out with the first slice
      // in one write, so the server is not woken for a head without its body.
      bool headWaiting = outOffset < out.size();
      bool chunkWaiting = bodyChunkOffset < bodyChunkSize;
      if (!headWaiting && !out.empty()) {
        out.clear();
        out.shrink_to_fit();
        outOffset = 0;
      }
      if (!chunkWaiting && body && bodyQueued < bodyLength && (!headWaiting || !conn->tls)) {
        if (!takeBodySlice(headWaiting ? out.size() - outOffset : 0)) return;
        continue;
      }
      if (!headWaiting && !chunkWaiting) {
        out.clear();
        outOffset = 0;
        bodyChunk.reset();
        phase = Phase::Receiving;
        return;
      }
      std::size_t sent = 0;
      if (conn->tls) {
        const char* data = headWaiting ? out.data() + outOffset : bodyChunkData + bodyChunkOffset;
        std::size_t size =
            headWaiting ? out.size() - outOffset : bodyChunkSize - bodyChunkOffset;
        switch (conn->tls->write(data, size, &sent)) {
          case TlsClient::Result::Ok:
            break;
          case TlsClient::Result::WantRead:
          case TlsClient::Result::WantWrite:
            return;  // retried with the same bytes when the socket is ready
          case TlsClient::Result::Closed:
            return failErrno(EPIPE, "send");
          case TlsClient::Result::Failed:
            if (conn->tls->lastFailureWasSocket()) return failErrno(errno, "send");
            return failTls(conn->tls->failure());
        }
      } else {
        iovec parts[2];
        msghdr msg{};
        msg.msg_iov = parts;
        if (headWaiting) {
          parts[msg.msg_iovlen++] = {out.data() + outOffset, out.size() - outOffset};
        }
        if (chunkWaiting) {
          parts[msg.msg_iovlen++] = {const_cast<char*>(bodyChunkData) + bodyChunkOffset,
                                     bodyChunkSize - bodyChunkOffset};
        }
        ssize_t n = ::sendmsg(conn->fd.get(), &msg, MSG_NOSIGNAL);
        if (n < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) return;
          return failErrno(errno, "send");
        }
        sent = std::size_t(n);
      }
      std::size_t fromHead = std::min(sent, headRemaining);
      headRemaining -= fromHead;
      self.bodyBytesWritten_ += sent - fromHead;
      std::size_t fromOut = std::min(sent, out.size() - outOffset);
      outOffset += fromOut;
      bodyChunkOffset += sent - fromOut;
    }
  }

  // Takes the next slice of the body source; `headBytes` of the head go out with it, and
  // the two together make a whole slice. False when the stream failed.
  bool takeBodySlice(std::size_t headBytes) {
    if (bodySlice == 0) bodySlice = bodySliceFor(*conn);
    std::size_t slice = headBytes < bodySlice ? bodySlice - headBytes : bodySlice;
    std::size_t want = std::size_t(std::min<std::uint64_t>(slice, bodyLength - bodyQueued));
    long n;
    if (body->lends()) {
      std::string_view lent = body->lend(want);
      bodyChunkData = lent.data();
      n = long(lent.size());
    } else {
      if (!bodyChunk) bodyChunk = std::make_unique_for_overwrite<char[]>(kBodySlice);
      bodyChunkData = bodyChunk.get();
      n = body->read(reinterpret_cast<std::uint8_t*>(bodyChunk.get()), want);
    }
    if (n <= 0) {
      failWith(makeError(kHttpStreamBodyExhausted,
                         "The request body ended before its announced length"));
      return false;
    }
    bodyChunkSize = std::size_t(n);
    bodyChunkOffset = 0;
    bodyQueued += std::uint64_t(n);
    return true;
  }

  // Bytes of body per send. The socket sends without delay (TCP_NODELAY), so a write that
  // ends inside a segment sends that runt as a packet of its own, and each costs the peer
  // a wake-up: over plain TCP a slice is whole segments of the connection (its MSS now),
  // as many as fit in kBodySlice. TLS cuts its own records, so there the limit stands.
  static std::size_t bodySliceFor(const Connection& c) {
    if (c.tls) return kBodySlice;
    int mss = 0;
    socklen_t len = sizeof mss;
    if (::getsockopt(c.fd.get(), IPPROTO_TCP, TCP_MAXSEG, &mss, &len) != 0 || mss <= 0 ||
        std::size_t(mss) > kBodySlice) {
      return kBodySlice;
    }
    return kBodySlice / std::size_t(mss) * std::size_t(mss);
  }

  // One read buffer for every stream on a thread: too big for the stack, and allocated
  // once rather than per exchange. No stream holds it across a callback.
  static char* readBuffer() {
    thread_local const std::unique_ptr<char[]> buffer =
        std::make_unique_for_overwrite<char[]>(kReadChunk);
    return buffer.get();
  }

  void receive() {
    char* buf = readBuffer();
    while ((phase == Phase::Sending || phase == Phase::Receiving) && unread() < kBufferLimit) {
      ssize_t n;
      if (conn->tls) {
        std::size_t got = 0;
        tlsWantsWrite = false;
        switch (conn->tls->read(buf, kReadChunk, &got)) {
          case TlsClient::Result::Ok:
            break;
          case TlsClient::Result::WantRead:
            return;
          case TlsClient::Result::WantWrite:
            tlsWantsWrite = true;
            return;
          case TlsClient::Result::Closed:
            return onEof();
          case TlsClient::Result::Failed:
            if (conn->tls->lastFailureWasSocket()) return failErrno(errno, "recv");
            return failTls(conn->tls->failure());
        }
        n = ssize_t(got);
      } else {
        n = ::recv(conn->fd.get(), buf, kReadChunk, 0);
        if (n < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) return;
          return failErrno(errno, "recv");
        }
        if (n == 0) return onEof();
      }
      sawResponseByte = true;
      readSinceTick = true;
      if (!parse(buf, std::size_t(n))) return;
      if (messageComplete) return finish();
      adjustLowWater();
    }
  }

  // ---- the receive low-water mark

  // Body bytes of the final response still to come when its length is known, else 0.
  std::uint64_t bodyLeft() const {
    if (!haveFinal || (parser.flags & F_CHUNKED) || parser.content_length == ULLONG_MAX) return 0;
    return parser.content_length;
  }

  void adjustLowWater() {
    bool raise = !lowWaterGivenUp && self.loop_ && bodyLeft() >= kLowWaterBodyLeft;
    setLowWater(raise ? kLowWater : 1);
  }

  // A mark the socket refuses only costs the saving: the reader then wakes as before.
  void setLowWater(int mark) {
    if (mark == lowWater || !conn) return;
    if (::setsockopt(conn->fd.get(), SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark) != 0) {
      lowWaterGivenUp = true;
      mark = 1;
    }
    lowWater = mark;
    if (lowWater == 1) {
      lowWaterTimer.reset();
    } else if (!lowWaterTimer) {
      readSinceTick = false;
      lowWaterTimer = Timer::scheduled(*self.loop_, self.mode_, kLowWaterTick, Timer::Repeats::Yes,
                                       [this] { fromLoop([&] { onLowWaterTick(); }); });
    }
  }

  void onLowWaterTick() {
    // An owner that has not caught up holds the reads back, not the link.
    if (readSinceTick || unread() >= kBufferLimit) {
      readSinceTick = false;
      return;
    }
    lowWaterGivenUp = true;
    setLowWater(1);
    if (phase != Phase::Receiving) return;
    receive();  // what waits below the old mark
    updateWatch();
  }

  // Before the connection changes hands or the stream stops: a pooled connection, or this
  // stream on another loop, starts from the socket's own mark.
  void dropLowWater() {
    setLowWater(1);
    lowWater = 1;  // also when the connection is gone
    lowWaterTimer.reset();
  }

  bool parse(const char* data, std::size_t size) {
    std::size_t before = unread();
    std::size_t used = http_parser_execute(&parser, &settings, data, size);
    if (HTTP_PARSER_ERRNO(&parser) == HPE_PAUSED) {
      if (used < size) extraBytes = true;
    } else if (HTTP_PARSER_ERRNO(&parser) != HPE_OK || used != size) {
      failWith(makeError(kHttpStreamBadServerResponse,
                         std::string("Invalid HTTP response: ") +
                             http_errno_description(HTTP_PARSER_ERRNO(&parser))));
      return false;
    }
    if (unread() > before) queue(Event::HasBytesAvailable);
    return true;
  }

  void onEof() {
    if (!messageComplete) {
      http_parser_execute(&parser, &settings, nullptr, 0);  // ends a close-delimited body
    }
    if (messageComplete) {
      extraBytes = true;  // the connection is gone: not reusable
      return finish();
    }
    if (!sawResponseByte) {
      return failWith(
          makeError(kHttpStreamConnectionLost, "The connection closed before the response"));
    }
    failWith(makeError(kHttpStreamResponseTruncated, "The connection closed inside the response"));
  }

  void finish() {
    dropLowWater();
    bool reusable = self.persistent_ && http_should_keep_alive(&parser) && !extraBytes &&
                    phase == Phase::Receiving;
    phase = Phase::Done;
    if (reusable && self.group_ != 0 && self.loop_) {
      conn->idle = true;
      Connection* c = conn.get();
      auto idleCheck = [c](FdEvents) {
        // Anything from an idle connection (normally the server's close) ends it.
        c->idle = false;
        c->user = nullptr;
        c->watch.reset();
        c->fd.reset();
      };
      // The watch lives in the connection and dies with it; it keeps its registration
      // when this stream had one on the same loop.
      if (c->watch.isActive() && c->watchLoop == self.loop_) {
        c->watch.reassign(FdEvents::Readable, idleCheck, kRunLoopCommonModes);
      } else {
        c->watch =
            self.loop_->watchFd(c->fd.get(), FdEvents::Readable, idleCheck, kRunLoopCommonModes);
        c->watchLoop = self.loop_;
      }
      c->user = nullptr;
      watchedEvents = FdEvents::None;
      std::lock_guard<std::mutex> lock(gPoolMutex);
      pool()[self.group_] = conn;
    } else {
      dropWatch();
      conn.reset();
    }
    maybeQueueEnd();
  }

  // Moves the exchange on after a change of schedule or a look-up result.
  void pump() {
    if (!self.loop_) return;
    if (phase == Phase::Idle && self.status_ == Status::Opening) start();
    if (phase == Phase::Resolving) {
      if (!lookupResult) return;
      lookup.reset();
      HostLookupResult result = std::move(*lookupResult);
      lookupResult.reset();
      if (result.status != 0) {
        return failWith(makeError(kHttpStreamHostNotFound,
                                  "Cannot resolve " + connectHostText() + ": " + result.description));
      }
      addresses = std::move(result.addresses);
      nextAddress = 0;
      phase = Phase::Connecting;
    }
    if (phase == Phase::Connecting && !conn) return connectNext();
    updateWatch();
  }

  // Moves the exchange on from a task of its own (a change of schedule, an open), once
  // however many asked before it ran.
  void postPump() {
    if (!self.loop_ || pumpPosted) return;
    pumpPosted = true;
    self.loop_->post(
        self.weak_.handle(),
        [this] {
          pumpPosted = false;
          fromLoop([&] { pump(); });
        },
        self.mode_);
  }

  // Moves the exchange on now, on the loop's own thread, outside this stream's callbacks:
  // what it has to say reaches the client from a task, as after a posted pump.
  void pumpNow() {
    ++inLoopCallback;
    pump();
    --inLoopCallback;
    postDelivery();
  }

  // ---- parser callbacks

  static Impl& of(http_parser* p) { return *static_cast<Impl*>(p->data); }

  void finishHeader() {
    if (lastWasValue) {
      response.addHeader(std::move(field), std::move(value));
      field.clear();
      value.clear();
      lastWasValue = false;
    }
  }

  void setUpParser() {
    http_parser_init(&parser, HTTP_RESPONSE);
    parser.data = this;
    http_parser_settings_init(&settings);
    settings.on_message_begin = [](http_parser* p) {
      Impl& d = of(p);
      d.response.reset();
      d.response.reserveHeaders(kTypicalHeaderCount);
      d.reason.clear();
      return 0;
    };
    settings.on_status = [](http_parser* p, const char* at, std::size_t len) {
      of(p).reason.append(at, len);
      return 0;
    };
    settings.on_header_field = [](http_parser* p, const char* at, std::size_t len) {
      Impl& d = of(p);
      d.finishHeader();
      d.field.append(at, len);
      return 0;
    };
    settings.on_header_value = [](http_parser* p, const char* at, std::size_t len) {
      Impl& d = of(p);
      d.value.append(at, len);
      d.lastWasValue = true;
      return 0;
    };
    settings.on_headers_complete = [](http_parser* p) {
      Impl& d = of(p);
      d.finishHeader();
      d.response.setStatus(int(p->status_code), p->http_major, p->http_minor, d.reason);
      if (p->status_code >= 100 && p->status_code < 200) return 0;  // interim: no body
      d.response.setHeaderComplete();
      // Moved: the next message (if any) starts by resetting it.
      d.finalResponse = std::move(d.response);
      d.haveFinal = true;
      d.queue(Event::HeadComplete);
      // 1 tells the parser that no body follows, whatever Content-Length says.
      bool noBody = d.message.method() == "HEAD" || p->status_code == 204 || p->status_code == 304;
      return noBody ? 1 : 0;
    };
    settings.on_body = [](http_parser* p, const char* at, std::size_t len) {
      of(p).bodyBuffer.append(at, len);
      return 0;
    };
    settings.on_message_complete = [](http_parser* p) {
      Impl& d = of(p);
      if (!d.haveFinal) return 0;  // an interim response ended; the final one follows
      d.messageComplete = true;
      http_parser_pause(p, 1);  // anything after the response is unexpected
      return 0;
    };
  }

  std::string reason;
};

namespace {

class DataBodySource : public HttpBodySource {
 public:
  explicit DataBodySource(std::shared_ptr<const std::string> data) : data_(std::move(data)) {}
  long read(std::uint8_t* buffer, std::size_t size) override {
    std::string_view next = lend(size);
    std::memcpy(buffer, next.data(), next.size());
    return long(next.size());
  }
  bool lends() const override { return true; }
  std::string_view lend(std::size_t size) override {
    std::size_t n = std::min(size, data_->size() - offset_);
    std::string_view next(data_->data() + offset_, n);
    offset_ += n;
    return next;
  }

 private:
  std::shared_ptr<const std::string> data_;
  std::size_t offset_ = 0;
};

class FileBodySource : public HttpBodySource {
 public:
  explicit FileBodySource(std::FILE* file) : file_(file) {}
  ~FileBodySource() override { std::fclose(file_); }
  FileBodySource(const FileBodySource&) = delete;
  FileBodySource& operator=(const FileBodySource&) = delete;

  long read(std::uint8_t* buffer, std::size_t size) override {
    std::size_t n = std::fread(buffer, 1, size, file_);
    if (n == 0 && std::ferror(file_)) return -1;
    return long(n);
  }

 private:
  std::FILE* file_;
};

}  // namespace

std::optional<HttpProxy> parseProxySetting(std::string_view setting) {
  setting = trimmed(setting);
  HttpProxy proxy;
  std::size_t sep = setting.find("://");
  if (sep != std::string_view::npos) {
    std::string scheme = asciiLower(setting.substr(0, sep));
    if (scheme == "socks5" || scheme == "socks5h") {
      proxy.type = HttpProxy::Type::Socks5;
    } else if (scheme != "http") {
      return std::nullopt;
    }
    setting.remove_prefix(sep + 3);
  }
  if (!setting.empty() && setting.back() == '/') setting.remove_suffix(1);
  if (setting.empty() || setting.find_first_of("@/?# ") != std::string_view::npos)
    return std::nullopt;
  std::string_view host = setting;
  std::string_view port;
  if (setting.front() == '[') {
    std::size_t close = setting.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = setting.substr(1, close - 1);
    std::string_view rest = setting.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else if (std::size_t colon = setting.rfind(':'); colon != std::string_view::npos) {
    host = setting.substr(0, colon);
    port = setting.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  proxy.host = std::string(host);
  proxy.port = proxy.type == HttpProxy::Type::Socks5 ? 1080 : 8080;
  if (setting.back() == ':') return std::nullopt;
  if (!port.empty()) {
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9' || value > 65535) return std::nullopt;
      value = value * 10 + unsigned(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    proxy.port = std::uint16_t(value);
  }
  return proxy;
}

std::optional<HttpProxy> proxyForUrl(const HttpUrlParts& url, bool* invalid) {
  if (invalid) *invalid = false;
  std::optional<std::string> setting = url.scheme == "https"
                                           ? configured(kHTTPSProxySetting, "HTTPS_PROXY")
                                           : configured(kHTTPProxySetting, "HTTP_PROXY");
  if (!setting || trimmed(*setting).empty()) return std::nullopt;
  if (auto noProxy = configured(kNoProxySetting, "NO_PROXY");
      noProxy && matchesNoProxy(*noProxy, url.host))
    return std::nullopt;
  auto proxy = parseProxySetting(*setting);
  if (!proxy && invalid) *invalid = true;
  return proxy;
}

std::unique_ptr<HttpBodySource> HttpBodySource::fromFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return nullptr;
  return std::make_unique<FileBodySource>(file);
}

std::unique_ptr<HttpBodySource> HttpBodySource::fromData(std::string data) {
  return fromSharedData(std::make_shared<const std::string>(std::move(data)));
}

std::unique_ptr<HttpBodySource> HttpBodySource::fromSharedData(
    std::shared_ptr<const std::string> data) {
  if (!data) data = std::make_shared<const std::string>();
  return std::make_unique<DataBodySource>(std::move(data));
}

HttpReadStream::HttpReadStream() = default;

HttpReadStream::~HttpReadStream() {
  close();
}

std::unique_ptr<HttpReadStream> HttpReadStream::create(HttpRequestMessage message,
                                                       std::unique_ptr<HttpBodySource> body,
                                                       std::uint64_t bodyLength) {
  std::unique_ptr<HttpReadStream> stream(new HttpReadStream());
  std::uint64_t length = body ? bodyLength : message.body().size();
  bool hasBody = body != nullptr || !message.body().empty();
  if (hasBody && !message.header("Content-Length")) {
    (void)message.setHeader("Content-Length", std::to_string(length));
  }
  stream->impl_ = std::make_unique<Impl>(*stream, std::move(message));
  stream->impl_->body = std::move(body);
  stream->impl_->bodyLength = length;
  stream->impl_->setUpParser();
  return stream;
}

std::unique_ptr<HttpReadStream> HttpReadStream::create(HttpRequestMessage message,
                                                       HttpUrlParts url,
                                                       std::unique_ptr<HttpBodySource> body,
                                                       std::uint64_t bodyLength) {
  std::unique_ptr<HttpReadStream> stream = create(std::move(message), std::move(body), bodyLength);
  stream->impl_->url = std::move(url);
  stream->impl_->urlParsed = true;
  return stream;
}

void HttpReadStream::scheduleInRunLoop(RunLoop& loop, std::string_view mode) {
  if (loop_) return;
  loop_ = &loop;
  mode_ = std::string(mode);
  // Posted, so that a stream scheduled from a client callback resumes on a later turn.
  // A stream not yet opened has nothing to move on: its open() starts it.
  if (status_ != Status::NotOpen) impl_->postPump();
}

void HttpReadStream::unscheduleFromRunLoop() {
  if (!loop_) return;
  impl_->dropWatch();
  impl_->dropLowWater();  // raised again as bytes come on the next schedule
  impl_->deliveryPosted = false;
  impl_->tlsDrainPosted = false;
  impl_->pumpPosted = false;
  impl_->delivering = false;
  loop_ = nullptr;
  // Pending tasks of the old schedule are dropped; a new schedule starts afresh.
  weak_.invalidateHandles();
}

bool HttpReadStream::open(Error* error) {
  if (status_ != Status::NotOpen)
    return fail(error, makeError(kHttpStreamNotConnected, "Already opened"));
  if (!impl_->urlParsed) {
    auto parts = parseHttpUrl(impl_->message.url());
    if (!parts) {
      return fail(error,
                  makeError(kHttpStreamUnsupportedUrl, "Not an http URL: " + impl_->message.url()));
    }
    impl_->url = std::move(*parts);
  }
  if (impl_->url.scheme != "http" && impl_->url.scheme != "https") {
    return fail(error, makeError(kHttpStreamUnsupportedUrl,
                                 "Unsupported URL scheme: " + impl_->message.url()));
  }
  if (proxyChosen_) {
    impl_->proxy = proxy_;
  } else {
    bool invalid = false;
    impl_->proxy = proxyForUrl(impl_->url, &invalid);
    if (invalid) {
      return fail(error, makeError(kHttpStreamProxyInvalid, "The configured proxy for " +
                                                                impl_->url.scheme +
                                                                " is not usable"));
    }
  }
  if (impl_->proxy && (impl_->proxy->host.empty() || impl_->proxy->port == 0)) {
    return fail(error, makeError(kHttpStreamProxyInvalid, "The proxy has no host or port"));
  }
  status_ = Status::Opening;
  // Opened on its loop's thread, the stream starts at once: a request the loop starts
  // while it reads other answers goes out before them, so the server works on it
  // meanwhile. A client callback of this stream cannot be running: it is not open yet.
  if (loop_ && loop_->isCurrent()) {
    impl_->pumpNow();
  } else {
    impl_->postPump();
  }
  return true;
}

void HttpReadStream::close() {
  if (!impl_ || impl_->phase == Impl::Phase::Closed) return;
  impl_->dropWatch();
  impl_->dropLowWater();
  impl_->lookup.reset();
  impl_->conn.reset();
  impl_->pending.clear();
  impl_->phase = Impl::Phase::Closed;
  if (status_ != Status::Error) status_ = Status::Closed;
}

long HttpReadStream::read(std::uint8_t* buffer, std::size_t size) {
  if (status_ == Status::Error) return -1;
  std::size_t n = std::min(size, impl_->unread());
  if (n == 0) return 0;
  std::memcpy(buffer, impl_->bodyBuffer.data() + impl_->bodyOffset, n);
  impl_->consumed(n);
  return long(n);
}

long HttpReadStream::readAppending(std::string& out, std::size_t size) {
  if (status_ == Status::Error) return -1;
  std::size_t n = std::min(size, impl_->unread());
  if (n == 0) return 0;
  std::string& buffer = impl_->bodyBuffer;
  if (out.empty() && impl_->bodyOffset == 0 && n == buffer.size() &&
      out.capacity() < buffer.capacity()) {
    // The bytes change hands as they are; room the caller made for more stays its own.
    out.swap(buffer);
    buffer.clear();
    impl_->consumed(0);  // nothing is left unread in the (now empty) buffer
  } else {
    out.append(buffer, impl_->bodyOffset, n);
    impl_->consumed(n);
  }
  return long(n);
}

long HttpReadStream::readKeeping(std::size_t size) {
  if (status_ == Status::Error) return -1;
  std::size_t n = std::min(size, impl_->unread());
  if (n == 0) return 0;
  impl_->keepingBody = true;
  impl_->consumed(n);
  return long(n);
}

void HttpReadStream::reserveKeptBody(std::size_t size) {
  if (impl_->bodyBuffer.capacity() < size) impl_->bodyBuffer.reserve(size);
}

void HttpReadStream::keepBodyIn(std::string buffer) {
  buffer.assign(impl_->bodyBuffer);  // bytes that came already stay (before open(): none)
  impl_->bodyBuffer.swap(buffer);
}

std::string HttpReadStream::takeKeptBody() {
  Impl& d = *impl_;
  std::string kept;
  if (!d.keepingBody) return kept;
  d.keepingBody = false;
  if (d.unread() == 0) {
    kept.swap(d.bodyBuffer);  // the usual case: handed over whole, room and all
  } else {
    kept.assign(d.bodyBuffer, 0, d.bodyOffset);
    d.bodyBuffer.erase(0, d.bodyOffset);
  }
  d.bodyOffset = 0;
  return kept;
}

bool HttpReadStream::hasBytesAvailable() const {
  return impl_->unread() > 0;
}

const HttpResponseMessage* HttpReadStream::responseHeader() const {
  return impl_->haveFinal ? &impl_->finalResponse : nullptr;
}

}  // namespace platform
