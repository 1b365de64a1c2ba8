/*
 * Implements a non-blocking TCP client stream on the run loop that is current at open(): a numeric
 * host is connected directly, any other name goes through HostLookup first, and the resolved
 * addresses are tried in turn until one connect() succeeds. After that one FdWatch feeds readiness
 * to onFdEvents(), which turns it into stream events; readSignalled and writeSignalled keep
 * HasBytesAvailable and CanAcceptBytes from repeating until read() or write() answers them, while
 * updateInterest() drops the matching fd interest. setTLSSettings() switches an open stream to a
 * TLS handshake, during which writes are buffered in pendingOut and flushed on success. Every
 * event passes through a queue drained in a posted loop turn, so handlers never run inside the
 * call that raised the event.
 */
#include "platform/net/socket_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "platform/net/host_lookup.h"
#include "platform/net/tls.h"

namespace platform {
namespace {

// Owns one descriptor, -1 for none; reset() closes the old one before taking the new, and copying
// is deleted so two owners never close the same descriptor.
struct FdCloser {
  int fd = -1;
  FdCloser() = default;
  explicit FdCloser(int f) : fd(f) {}
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() { reset(); }
  void reset(int f = -1) {
    if (fd >= 0) ::close(fd);
    fd = f;
  }
};

// The code is the errno value itself; the description is what, followed by the C library's text
// for that code.
Error posixError(int code, std::string what) {
  Error e{std::string(kPOSIXErrorDomain), code, {}};
  e.userInfo["NSLocalizedDescription"] = what + ": " + std::strerror(code);
  return e;
}

// Only the first queued OpenSSL error is added to the text; then the thread's whole queue is
// cleared, since SSL_get_error consults it and stale entries would misclassify later calls.
Error sslError(long code, std::string what) {
  Error e{std::string(kSSLErrorDomain), code, {}};
  unsigned long queued = ERR_get_error();
  if (queued != 0) {
    char buffer[256];
    ERR_error_string_n(queued, buffer, sizeof buffer);
    what += " (" + std::string(buffer) + ")";
  }
  ERR_clear_error();
  e.userInfo["NSLocalizedDescription"] = what;
  return e;
}

}  // namespace

struct SocketStream::Impl {
  RunLoop* loop = nullptr;
  // Dropped at once when the stream closes: nothing waits for a slow name server.
  std::unique_ptr<HostLookup> lookup;
  // Addresses still to try; nextAddress points past the last one attempted.
  std::vector<SocketAddress> addresses;
  std::size_t nextAddress = 0;
  // The error reported when every address fails; this initial value is what an empty address list
  // reports, since no attempt overwrites it.
  int lastConnectErrno = ECONNREFUSED;
  FdCloser fd;
  FdWatch watch;

  std::unique_ptr<TlsClient> tls;
  bool handshaking = false;
  bool secure = false;
  // The direction the handshake waits for next; unused once it is done.
  bool handshakeWantsWrite = false;
  // Also holds the unsent tail of a partial flush; write() queues behind it while it is non-empty,
  // so bytes stay in order.
  std::vector<std::uint8_t> pendingOut;  // written during the handshake

  // Set when the matching event is emitted and cleared by read() or write(); while set,
  // updateInterest() stops watching that direction.
  bool readSignalled = false;
  bool writeSignalled = false;

  // Events waiting for deliverQueued(); inHandler marks a handler call in progress and drainPosted
  // a drain already on the loop, so a burst of events costs one post.
  std::deque<StreamEvent> queued;
  bool inHandler = false;
  bool drainPosted = false;

  // Stops watching before any member, the TLS client included, is destroyed.
  ~Impl() { watch.reset(); }
};

std::unique_ptr<SocketStream> SocketStream::create(std::string host, int port) {
  // The port must be 1 to 65535; the stream returned is not yet connected.
  if (host.empty() || port <= 0 || port > 65535) return nullptr;
  return std::unique_ptr<SocketStream>(new SocketStream(std::move(host), port));
}

SocketStream::SocketStream(std::string host, int port)
    : host_(std::move(host)), port_(port), impl_(std::make_unique<Impl>()) {}

SocketStream::~SocketStream() = default;

void SocketStream::open(std::string_view mode) {
  // A second open(), or one after close(), is ignored.
  if (status_ != StreamStatus::NotOpen) return;
  mode_ = std::string(mode);
  // Every post and fd watch uses this loop, so events arrive on the thread that called open().
  impl_->loop = &RunLoop::current();
  status_ = StreamStatus::Opening;
  std::vector<SocketAddress> addresses = numericHostAddresses(host_, std::uint16_t(port_));
  // A numeric host needs no lookup; the post is tied to weak_, so a close() before it runs cancels
  // it.
  if (!addresses.empty()) {
    // Connect from a loop turn of its own, so that no event comes from inside open().
    impl_->loop->post(
        weak_.handle(), [this, addresses] { startConnecting(addresses); }, mode_);
    return;
  }
  // Any other name is resolved on the same loop; the result arrives by value, so the lookup is
  // dropped first, and a failure reports the lookup's own status in the net-db domain.
  impl_->lookup = HostLookup::start(
      host_, std::uint16_t(port_), *impl_->loop, mode_, [this](HostLookupResult result) {
        impl_->lookup.reset();
        if (result.status != 0) {
          Error e{std::string(kNetDBErrorDomain), result.status, {}};
          e.userInfo["NSLocalizedDescription"] = result.description;
          failWith(std::move(e));
          return;
        }
        startConnecting(std::move(result.addresses));
      });
}

void SocketStream::startConnecting(std::vector<SocketAddress> addresses) {
  // Ignored unless the stream is still opening.
  if (status_ != StreamStatus::Opening) return;
  impl_->addresses = std::move(addresses);
  impl_->nextAddress = 0;
  connectNext();
}

// Drops the previous attempt's watch and socket first, so at most one connection is in flight;
// nextAddress advances before each attempt, so a failure later reported through SO_ERROR resumes
// with the following address.
void SocketStream::connectNext() {
  Impl& s = *impl_;
  s.watch.reset();
  s.fd.reset();
  while (s.nextAddress < s.addresses.size()) {
    const SocketAddress& address = s.addresses[s.nextAddress++];
    int fd = ::socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      s.lastConnectErrno = errno;
      continue;
    }
    s.fd.reset(fd);
    // A non-blocking connect() normally returns EINPROGRESS; any other failure moves on at once.
    // Example: two addresses, the first fails with ENETUNREACH, the second gets a watch; if every
    // one fails, the error carries the last errno.
    if (::connect(fd, address.get(), address.length) != 0 && errno != EINPROGRESS) {
      s.lastConnectErrno = errno;
      s.fd.reset();
      continue;
    }
    // Connected or in progress: writability tells which.
    s.watch = s.loop->watchFd(
        fd, FdEvents::Writable, [this](FdEvents events) { onFdEvents(events); }, mode_);
    return;
  }
  failWith(posixError(s.lastConnectErrno, "cannot connect to " + host_));
}

void SocketStream::onFdEvents(FdEvents events) {
  Impl& s = *impl_;
  // While opening, writability means the connect finished; SO_ERROR tells success from failure,
  // and a failing getsockopt counts as a failure of this address.
  if (status_ == StreamStatus::Opening) {
    int soError = 0;
    socklen_t len = sizeof soError;
    if (getsockopt(s.fd.fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
    if (soError != 0) {
      s.lastConnectErrno = soError;
      connectNext();
      return;
    }
    onConnected();
    return;
  }
  if (status_ != StreamStatus::Open) return;
  // During the handshake, readiness only advances it; no read or write event is emitted.
  if (s.handshaking) {
    driveHandshake();
    return;
  }
  // Pending bytes go out first; a failure there leaves the stream in error, hence the status
  // check.
  if (any(events & FdEvents::Writable) && !s.pendingOut.empty()) flushPending();
  if (status_ != StreamStatus::Open) return;

  // Error readiness counts as readable, so the peek below surfaces the socket's error.
  if (any(events & (FdEvents::Readable | FdEvents::Error)) && !s.readSignalled) {
    // Peek, so that the end of the stream and errors are told apart from data.
    std::uint8_t byte;
    long n;
    int sslCode = SSL_ERROR_NONE;
    if (s.secure) {
      n = SSL_peek(s.tls->native(), &byte, 1);
      if (n <= 0) sslCode = SSL_get_error(s.tls->native(), int(n));
    } else {
      n = ::recv(s.fd.fd, &byte, 1, MSG_PEEK);
    }
    if (n > 0) {
      s.readSignalled = true;
      emit(StreamEvent::HasBytesAvailable);
    } else if (s.secure && (sslCode == SSL_ERROR_WANT_READ || sslCode == SSL_ERROR_WANT_WRITE)) {
      // Only TLS records without application data so far.
    } else if (n == 0 && (!s.secure || sslCode == SSL_ERROR_ZERO_RETURN)) {
      // A plain zero-byte peek, or a TLS close_notify, is the end of the stream.
      status_ = StreamStatus::AtEnd;
      emit(StreamEvent::EndEncountered);
    } else if (!s.secure && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Spurious wake-up.
    } else if (s.secure && sslCode == SSL_ERROR_SYSCALL && n == 0) {
      // The peer closed without a TLS close_notify: an end, as far as the reader cares.
      ERR_clear_error();
      status_ = StreamStatus::AtEnd;
      emit(StreamEvent::EndEncountered);
    } else {
      // What remains is a real failure: SSL_ERROR_SYSCALL reports the socket's errno, other TLS
      // codes the OpenSSL text.
      failWith(s.secure && sslCode != SSL_ERROR_SYSCALL
                   ? sslError(kSSLErrorHandshakeFailed, "TLS read failed")
                   : posixError(errno, "read failed"));
    }
  }
  // CanAcceptBytes waits until pending bytes are gone.
  if (status_ == StreamStatus::Open && any(events & FdEvents::Writable) && !s.writeSignalled &&
      s.pendingOut.empty()) {
    s.writeSignalled = true;
    emit(StreamEvent::CanAcceptBytes);
  }
  // Recomputes interest, dropping directions that were just signalled.
  updateInterest();
}

void SocketStream::onConnected() {
  Impl& s = *impl_;
  int one = 1;
  // Turns off Nagle batching so small writes leave at once; a failure here is ignored.
  setsockopt(s.fd.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  status_ = StreamStatus::Open;
  // OpenCompleted is queued before CanAcceptBytes, so handlers see that order; marking write as
  // signalled keeps Writable unwatched until write() is called.
  emit(StreamEvent::OpenCompleted);
  s.writeSignalled = true;
  emit(StreamEvent::CanAcceptBytes);
  updateInterest();
}

void SocketStream::updateInterest() {
  Impl& s = *impl_;
  // An inactive watch, after failure or close, stays off.
  if (!s.watch.isActive()) return;
  FdEvents want = FdEvents::None;
  // Example: open, not handshaking, readSignalled set, writeSignalled clear and nothing pending
  // gives Writable only; any status but Open gives None.
  if (status_ == StreamStatus::Open) {
    if (s.handshaking) {
      want = s.handshakeWantsWrite ? FdEvents::Writable : FdEvents::Readable;
    } else {
      if (!s.readSignalled) want = want | FdEvents::Readable;
      if (!s.writeSignalled || !s.pendingOut.empty()) want = want | FdEvents::Writable;
    }
  }
  s.watch.setEvents(want);
}

long SocketStream::read(std::uint8_t* buffer, std::size_t maxLength) {
  Impl& s = *impl_;
  // A return of 0 means either no data now or the end of the stream; callers tell them apart by
  // status.
  if (status_ == StreamStatus::AtEnd) return 0;
  if (status_ != StreamStatus::Open) return -1;
  if (s.handshaking || maxLength == 0) return 0;
  // Reading answers the last HasBytesAvailable, so Readable is watched again.
  s.readSignalled = false;
  long n;
  if (s.secure) {
    // SSL_read takes an int, so a request is capped at 1 GiB.
    int count = maxLength > 1 << 30 ? 1 << 30 : int(maxLength);
    n = SSL_read(s.tls->native(), buffer, count);
    if (n <= 0) {
      int code = SSL_get_error(s.tls->native(), int(n));
      // TLS needs more socket traffic, e.g. a record split across packets: nothing to return yet.
      if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
        n = 0;
      } else if (code == SSL_ERROR_ZERO_RETURN || (code == SSL_ERROR_SYSCALL && n == 0)) {
        // A zero return without close_notify is taken as the end, as in onFdEvents().
        ERR_clear_error();
        status_ = StreamStatus::AtEnd;
        n = 0;
      } else {
        // Failures here set the error and status and return -1 without emitting ErrorOccurred.
        error_ = code == SSL_ERROR_SYSCALL ? posixError(errno, "read failed")
                                           : sslError(kSSLErrorHandshakeFailed, "TLS read failed");
        status_ = StreamStatus::Error;
        s.watch.reset();
        return -1;
      }
    } else if (SSL_pending(s.tls->native()) > 0) {
      // Decrypted bytes wait inside OpenSSL, where the socket cannot announce them.
      s.readSignalled = true;
      emit(StreamEvent::HasBytesAvailable);
    }
  } else {
    n = ::recv(s.fd.fd, buffer, maxLength, 0);
    if (n == 0) {
      status_ = StreamStatus::AtEnd;
    } else if (n < 0) {
      // Interrupted and would-block reads return 0, like an empty read.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        n = 0;
      } else {
        error_ = posixError(errno, "read failed");
        status_ = StreamStatus::Error;
        s.watch.reset();
        return -1;
      }
    }
  }
  updateInterest();
  return n;
}

long SocketStream::write(const std::uint8_t* buffer, std::size_t length) {
  Impl& s = *impl_;
  if (status_ != StreamStatus::Open) return -1;
  s.writeSignalled = false;
  // While handshaking or behind a backlog, bytes are copied into pendingOut up to 64 KiB in total
  // and the count accepted is returned. Example: 60000 pending and 10000 offered takes 5536; with
  // 64 KiB or more pending, the inner min makes the room 0 rather than wrap.
  if (s.handshaking || !s.pendingOut.empty()) {
    constexpr std::size_t kMaxPending = 64 * 1024;
    std::size_t take = std::min(length, kMaxPending - std::min(kMaxPending, s.pendingOut.size()));
    s.pendingOut.insert(s.pendingOut.end(), buffer, buffer + take);
    updateInterest();
    return long(take);
  }
  long n;
  if (s.secure) {
    // Capped as in read(); a zero length returns before SSL_write is called.
    int count = length > 1 << 30 ? 1 << 30 : int(length);
    if (count == 0) return 0;
    n = SSL_write(s.tls->native(), buffer, count);
    if (n <= 0) {
      int code = SSL_get_error(s.tls->native(), int(n));
      if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
        n = 0;
      } else {
        error_ = code == SSL_ERROR_SYSCALL ? posixError(errno, "write failed")
                                           : sslError(kSSLErrorHandshakeFailed, "TLS write failed");
        status_ = StreamStatus::Error;
        s.watch.reset();
        return -1;
      }
    }
  } else {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE.
    n = ::send(s.fd.fd, buffer, length, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        n = 0;
      } else {
        error_ = posixError(errno, "write failed");
        status_ = StreamStatus::Error;
        s.watch.reset();
        return -1;
      }
    }
  }
  updateInterest();
  return n;
}

// Checks OpenSSL's decrypted buffer first, since those bytes are no longer on the socket, then
// peeks one byte without blocking.
bool SocketStream::hasBytesAvailable() const {
  const Impl& s = *impl_;
  if (status_ != StreamStatus::Open || s.handshaking) return false;
  if (s.secure && SSL_pending(s.tls->native()) > 0) return true;
  std::uint8_t byte;
  return ::recv(s.fd.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// Reports space from state alone, without probing the socket.
bool SocketStream::hasSpaceAvailable() const {
  const Impl& s = *impl_;
  return status_ == StreamStatus::Open && !s.handshaking && s.pendingOut.empty();
}

bool SocketStream::isSecure() const {
  return impl_->secure;
}

bool SocketStream::setTLSSettings(const TLSSettings& settings, Error* error) {
  Impl& s = *impl_;
  // TLS can start only once, on an open stream; the peer name defaults to the host given at
  // creation.
  if (status_ != StreamStatus::Open || s.tls) {
    return fail(error,
                Error{std::string(kSSLErrorDomain),
                      kSSLErrorHandshakeFailed,
                      {{"NSLocalizedDescription", "the stream is not open or already secure"}}});
  }
  TlsClientOptions options;
  options.verifyPeer = settings.verification == TLSSettings::Verification::Verify;
  options.additionalCAFiles = settings.additionalCAFiles;
  options.peerName = settings.peerName.empty() ? host_ : settings.peerName;
  TlsFailure failure;
  s.tls = TlsClient::create(s.fd.fd, options, &failure);
  if (!s.tls) {
    return fail(error, Error{std::string(kSSLErrorDomain),
                             kSSLErrorHandshakeFailed,
                             {{"NSLocalizedDescription", failure.description}}});
  }
  s.handshaking = true;
  s.handshakeWantsWrite = true;  // the ClientHello goes first
  updateInterest();
  return true;
}

void SocketStream::driveHandshake() {
  Impl& s = *impl_;
  TlsClient::Result result = s.tls->handshake();
  // On success, bytes written during the handshake go out first, then both signals are cleared so
  // the next readiness announces each direction again; data decrypted with the last handshake
  // records waits in OpenSSL and is announced at once.
  if (result == TlsClient::Result::Ok) {
    s.handshaking = false;
    s.secure = true;
    flushPending();
    if (status_ != StreamStatus::Open) return;
    s.readSignalled = false;
    s.writeSignalled = false;
    if (SSL_pending(s.tls->native()) > 0) {
      s.readSignalled = true;
      emit(StreamEvent::HasBytesAvailable);
    }
    updateInterest();
    return;
  }
  // Not finished: watch whichever direction OpenSSL asked for.
  if (result == TlsClient::Result::WantRead || result == TlsClient::Result::WantWrite) {
    s.handshakeWantsWrite = result == TlsClient::Result::WantWrite;
    updateInterest();
    return;
  }
  // Certificate failures get their own code, so callers can tell an untrusted peer from a broken
  // handshake.
  const TlsFailure& failure = s.tls->failure();
  Error e{
      std::string(kSSLErrorDomain),
      failure.isCertificateFailure() ? kSSLErrorCertificateNotTrusted : kSSLErrorHandshakeFailed,
      {{"NSLocalizedDescription", failure.description}}};
  failWith(std::move(e));
}

void SocketStream::flushPending() {
  Impl& s = *impl_;
  if (s.pendingOut.empty() || s.handshaking) return;
  // Cleared after the move because a moved-from vector is only valid, not empty; with pendingOut
  // empty, write() takes the direct path instead of queuing the bytes again.
  std::vector<std::uint8_t> data = std::move(s.pendingOut);
  s.pendingOut.clear();
  long n = write(data.data(), data.size());
  // write() has already set error_ and the status but emitted nothing; failWith() announces it.
  if (n < 0) {
    failWith(error_);
    return;
  }
  // The unsent tail goes back: 10000 bytes with 4096 sent leaves 5904, and n of 0 keeps
  // everything.
  s.pendingOut.assign(data.begin() + n, data.end());
  updateInterest();
}

// Stopping the watch means no fd event arrives after the error.
void SocketStream::failWith(Error error) {
  error_ = std::move(error);
  status_ = StreamStatus::Error;
  impl_->watch.reset();
  emit(StreamEvent::ErrorOccurred);
}

// Cancels the lookup and the watch, sends a TLS close_notify without awaiting a reply only if the
// handshake finished, drops queued events and closes the socket.
void SocketStream::close() {
  Impl& s = *impl_;
  s.lookup.reset();
  s.watch.reset();
  if (s.tls && s.secure) SSL_shutdown(s.tls->native());
  s.tls.reset();
  s.fd.reset();
  s.queued.clear();
  s.handshaking = false;
  s.secure = false;
  status_ = StreamStatus::Closed;
  // No event after close(): pending deliveries hold handles that are now stale.
  weak_.invalidateHandles();
}

// Events raised in one turn share one posted drain; while a handler runs, new ones join the queue
// it is draining.
void SocketStream::emit(StreamEvent event) {
  Impl& s = *impl_;
  s.queued.push_back(event);
  if (s.drainPosted || s.inHandler) return;
  s.drainPosted = true;
  s.loop->post(
      weak_.handle(), [this] { deliverQueued(); }, mode_);
}

// Events are delivered in order and dropped when no handler is set; the handler is copied so
// replacing handler_ from inside it does not destroy the running function.
void SocketStream::deliverQueued() {
  Impl& s = *impl_;
  s.drainPosted = false;
  if (s.inHandler) return;  // the running handler's turn delivers these when it returns
  WeakHandle alive = weak_.handle();
  while (!s.queued.empty()) {
    StreamEvent event = s.queued.front();
    s.queued.pop_front();
    if (!handler_) continue;
    s.inHandler = true;
    EventHandler handler = handler_;  // the handler may replace itself
    handler(event);
    // The handler may have destroyed or closed the stream.
    if (!alive.isAlive()) return;
    // inHandler clears only after the handler returns, so its own emits do not post another drain.
    s.inHandler = false;
  }
}

}  // namespace platform
