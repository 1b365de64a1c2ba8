// The HTTP read stream: one HTTP/1.1 request/response exchange over a POSIX socket,
// driven by a run loop and read in the pull model.
//
// The owner creates a stream for a request message (and, for uploads, a body source of
// known length), registers a client callback, schedules it on a run loop and opens it.
// The stream resolves, connects, sends the head and the body, and parses the response
// (http-parser): Content-Length, chunked and close-delimited bodies; no body for HEAD,
// 204 and 304; interim 1xx responses are skipped. Events reach the client on the loop it
// is scheduled on, from the loop (the socket's callback or a posted task), never from
// inside a call of the owner:
// OpenCompleted (connected), HasBytesAvailable (body bytes wait for read()),
// ErrorOccurred (error() tells what), EndEncountered (whole body read). A connection
// closed inside a body is an error, never an end. Redirects, authentication and content
// decoding are the caller's business.
//
// Pausing: an unscheduled stream does no I/O and delivers no events; scheduling it again
// resumes where it stopped. The stream also stops reading the socket while unread body
// bytes pile up, so the caller's read sizes set the pace.
//
// Persistent connections: with setAttemptPersistentConnection(true) and a connection
// group (setConnectionGroup), a finished exchange whose response allows keep-alive
// leaves the connection idle with its stream; a later stream of the same group, opened
// for the same scheme, host, port and TLS settings, takes the idle connection over.
// Closing or destroying the stream that holds an idle connection closes it; a server
// that closes an idle connection is noticed and the connection is dropped.
//
// https: after connecting, the stream runs the TLS handshake on the loop (TlsClient:
// TLS 1.2 or newer, SNI for host names, the system CA store plus the CA files of
// setAdditionalTrustedCAFiles, the certificate checked against the URL's host name or IP
// address), then sends and receives through it. setValidatesCertificateChain(false)
// turns all certificate checks off for this stream; nothing else does. A TLS failure
// ends the stream with one of the kHttpStreamTls* codes; it never falls back to plain
// HTTP or to an unchecked connection. OpenCompleted comes after the handshake.
//
// Proxies: a stream goes through the proxy set with setProxy(); without one it asks
// proxyForUrl() (the settings "http_proxy", "https_proxy" and "no_proxy", else the
// environment variables of those names, lower case before upper case). An HTTP proxy
// gets plain http requests with the absolute URI in the request line, and a CONNECT
// tunnel for https; a SOCKS5 proxy (RFC 1928, no authentication) gets a CONNECT for the
// origin's host name or address, then plain HTTP or TLS. TLS always runs end to end with
// the origin: SNI and the certificate check use the URL's host, never the proxy's. A
// proxy failure ends the stream with one of the kHttpStreamProxy* codes (connecting to the
// proxy itself fails with the socket codes); there is no fallback to a direct connection.
// Idle connections are shared only between streams that use the same proxy. No proxy
// authentication, no PAC files.
//
// Ownership: the owner holds the stream (unique_ptr); the stream owns its socket, its
// parser and the body source. Streams that share a connection group share their idle
// connection through shared ownership.
//
// Thread safety: a stream is used on one thread: the thread of the loop it is scheduled
// on (creation may happen elsewhere, before scheduling). Streams of one connection group
// must be used on the same thread. A host name is looked up on the stream's loop
// (HostLookup); closing or destroying the stream drops the look-up without waiting for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/net/http_message.h"
#include "platform/base/run_loop.h"

namespace platform {

// Errors of the stream keep the meaning of the codes the request engine knows. Socket
// errors use the BSD numbering of the original platform, mapped from Linux errno values;
// network-layer conditions use negative codes.
inline constexpr std::string_view kHttpStreamErrorDomain = "platform.HTTPStream";
enum HttpStreamErrorCode : long {
  kHttpStreamBrokenPipe = 32,         // EPIPE: the peer closed while we were sending
  kHttpStreamConnectionReset = 54,    // ECONNRESET during an exchange
  kHttpStreamNotConnected = 57,       // ENOTCONN
  kHttpStreamTimedOut = 60,           // ETIMEDOUT while connecting
  kHttpStreamConnectionRefused = 61,  // ECONNREFUSED
  kHttpStreamHostUnreachable = 65,    // EHOSTUNREACH, ENETUNREACH
  kHttpStreamSocketError = 5,         // any other socket failure (EIO numbering)
  kHttpStreamUnsupportedUrl = -1002,  // neither an http nor an https URL
  kHttpStreamHostNotFound = -1003,    // the name did not resolve
  // The connection ended (closed or reset) before any byte of the response: the case
  // the engine retries once when the connection was a reused idle one.
  kHttpStreamConnectionLost = -1005,
  kHttpStreamBadServerResponse = -1011,  // the response is not valid HTTP
  kHttpStreamBodyExhausted = -1021,      // the body source ended before its length
  kHttpStreamResponseTruncated = -1100,  // the connection closed inside the response
  // The proxy could not reach the origin: a SOCKS5 reply other than "succeeded", or a
  // CONNECT answered with a status other than 2xx. The description names the reason.
  kHttpStreamProxyConnectFailed = -2000,
  kHttpStreamProxyBadResponse = -2001,   // the proxy's answer is not valid SOCKS5 / HTTP
  kHttpStreamProxyAuthRequired = -2002,  // the proxy wants credentials (407, or no SOCKS
                                         // method without authentication)
  kHttpStreamProxyInvalid = -2003,       // a proxy setting that cannot be used (bad scheme,
                                         // host or port)
  // TLS failures use -9818 ... -9800, the range the request engine reports as an SSL
  // problem.
  kHttpStreamTlsProtocolError = -9800,    // handshake or record failure (not TLS, no
                                          // common version or cipher, bad record)
  kHttpStreamTlsClosedAbort = -9806,      // the server closed during the handshake
  kHttpStreamTlsInvalidChain = -9807,     // the chain does not verify (bad signature...)
  kHttpStreamTlsHostMismatch = -9808,     // the certificate is not for the URL's host
  kHttpStreamTlsSetupFailed = -9810,      // no TLS context, or a CA file that cannot load
  kHttpStreamTlsUnknownRoot = -9813,      // no trusted CA issued it (or self-signed)
  kHttpStreamTlsCertExpired = -9814,      // the certificate has expired
  kHttpStreamTlsCertNotYetValid = -9815,  // the certificate is not valid yet
};

struct HttpProxy {
  enum class Type { Http, Socks5 };
  Type type = Type::Http;
  std::string host;
  std::uint16_t port = 0;

  bool operator==(const HttpProxy&) const = default;
};

// Parses "host:port", "http://host:port" or "socks5://host:port" ("socks5h://" too; the
// origin's name always goes to the SOCKS proxy unresolved). Without a port: 8080 for
// HTTP, 1080 for SOCKS5. Empty for anything else (other schemes, credentials, no host).
[[nodiscard]] std::optional<HttpProxy> parseProxySetting(std::string_view setting);

// The proxy configured for `url` (an absolute http or https URL) in the settings or the
// environment; empty for a direct connection (none configured, or the host matches
// no_proxy: "*", a host name or address, or a domain suffix with or without a leading
// dot). *invalid is set when a proxy is configured but cannot be parsed.
[[nodiscard]] std::optional<HttpProxy> proxyForUrl(const HttpUrlParts& url,
                                                   bool* invalid = nullptr);

// Where the request body comes from: read on the loop's thread as the socket takes it.
class HttpBodySource {
 public:
  virtual ~HttpBodySource() = default;
  // Up to `size` bytes into `buffer`: the count, 0 at the end, negative on error.
  [[nodiscard]] virtual long read(std::uint8_t* buffer, std::size_t size) = 0;
  // A source whose bytes already are in memory lends them instead, so the stream sends
  // them from where they are: lend(size) gives up to `size` of the next bytes (empty at the
  // end), valid as long as the source. read() and lend() are not mixed on one source.
  [[nodiscard]] virtual bool lends() const { return false; }
  [[nodiscard]] virtual std::string_view lend(std::size_t /*size*/) { return {}; }
  static std::unique_ptr<HttpBodySource> fromData(std::string data);
  // Reads bytes that others may share (a request's body, sent again by a redirect or a
  // retry) without copying them; they must not change while the source reads them.
  static std::unique_ptr<HttpBodySource> fromSharedData(std::shared_ptr<const std::string> data);
  // Reads the file at `path` from its start; null when it cannot be opened.
  static std::unique_ptr<HttpBodySource> fromFile(const std::string& path);
};

class HttpReadStream {
 public:
  // HeadComplete: the final response's head has been read (responseHeader() is complete),
  // before any byte of its body; a response without a body still ends with
  // EndEncountered.
  enum class Event { OpenCompleted, HeadComplete, HasBytesAvailable, ErrorOccurred, EndEncountered };
  enum class Status { NotOpen, Opening, Open, AtEnd, Closed, Error };
  using Client = std::function<void(Event)>;

  // The body comes from `body` (exactly `bodyLength` bytes), else from the message's own
  // body. A Content-Length header is added for a body when the message has none. `body`
  // is destroyed once the exchange is at its end (status AtEnd), on the stream's thread,
  // even when the stream lives on to hold its connection for the next one.
  [[nodiscard]] static std::unique_ptr<HttpReadStream> create(
      HttpRequestMessage message, std::unique_ptr<HttpBodySource> body = nullptr,
      std::uint64_t bodyLength = 0);
  // The same, for a caller that has parsed the message's URL already (parseHttpUrl of
  // message.url()): the stream takes those parts instead of parsing it again.
  [[nodiscard]] static std::unique_ptr<HttpReadStream> create(
      HttpRequestMessage message, HttpUrlParts url, std::unique_ptr<HttpBodySource> body,
      std::uint64_t bodyLength);
  ~HttpReadStream();
  HttpReadStream(const HttpReadStream&) = delete;
  HttpReadStream& operator=(const HttpReadStream&) = delete;

  void setClient(Client client) {
    client_ = client ? std::make_shared<const Client>(std::move(client)) : nullptr;
  }

  // Settings, read when the stream opens.
  void setAttemptPersistentConnection(bool on) { persistent_ = on; }
  // 0: no group (the connection is never shared).
  void setConnectionGroup(long group) { group_ = group; }
  // Off: the server's certificate is not checked at all (https only). On by default.
  void setValidatesCertificateChain(bool on) { validatesCertificates_ = on; }
  // PEM files of CA certificates trusted for https in addition to the system store.
  void setAdditionalTrustedCAFiles(std::vector<std::string> files) {
    trustedCAFiles_ = std::move(files);
  }

  // The proxy for this stream; empty: a direct connection. Without a call the stream
  // uses proxyForUrl() when it opens.
  void setProxy(std::optional<HttpProxy> proxy) {
    proxy_ = std::move(proxy);
    proxyChosen_ = true;
  }

  void scheduleInRunLoop(RunLoop& loop, std::string_view mode = kDefaultRunLoopMode);
  void unscheduleFromRunLoop();
  bool isScheduled() const { return loop_ != nullptr; }

  // Starts the exchange; it goes on while the stream is scheduled. False (with an error)
  // for a URL the stream cannot serve.
  [[nodiscard]] bool open(Error* error = nullptr);
  // Ends the exchange; no more events. An idle connection held by the stream is closed
  // unless another stream has taken it over.
  void close();

  // Up to `size` body bytes: the count, 0 when none are waiting (or at the end), -1
  // after an error.
  [[nodiscard]] long read(std::uint8_t* buffer, std::size_t size);
  // As read(), appending the bytes to `out`: a body kept in memory needs no buffer of
  // its own to be filled first. Into an empty `out` the stream hands over its own
  // buffer when that holds just the bytes asked for: a small body is neither copied nor
  // allocated twice.
  [[nodiscard]] long readAppending(std::string& out, std::size_t size);
  // For an owner that keeps the whole body in memory: reads up to `size` bytes as read()
  // does (the count, 0, or -1), but leaves them in the stream's buffer, where the rest
  // follows them, so the body is copied once on its way in and never piece by piece;
  // takeKeptBody() hands over all the bytes so read, in order, and ends the keeping.
  // read() and readAppending() are not used between the two. reserveKeptBody(size)
  // makes room for a body of `size` bytes at once, so that the buffer does not grow by
  // copying; keepBodyIn(buffer), best called before open(), has the body collect in the
  // room of `buffer` (its content is dropped), for a caller that reuses one.
  [[nodiscard]] long readKeeping(std::size_t size);
  void reserveKeptBody(std::size_t size);
  void keepBodyIn(std::string buffer);
  [[nodiscard]] std::string takeKeptBody();
  bool hasBytesAvailable() const;

  Status status() const { return status_; }
  const std::optional<Error>& error() const { return error_; }
  // The response head, once complete; nullptr before.
  const HttpResponseMessage* responseHeader() const;
  // Request body bytes handed to the socket so far.
  std::uint64_t bodyBytesWritten() const { return bodyBytesWritten_; }
  // True when the exchange runs on a connection taken over from an earlier stream.
  bool isReusedConnection() const { return reused_; }

  struct Impl;

 private:
  HttpReadStream();

  std::unique_ptr<Impl> impl_;
  std::shared_ptr<const Client> client_;  // shared: the client may clear itself while called
  bool persistent_ = false;
  long group_ = 0;
  bool validatesCertificates_ = true;
  std::vector<std::string> trustedCAFiles_;
  std::optional<HttpProxy> proxy_;
  bool proxyChosen_ = false;
  RunLoop* loop_ = nullptr;
  std::string mode_;
  Status status_ = Status::NotOpen;
  std::optional<Error> error_;
  std::uint64_t bodyBytesWritten_ = 0;
  bool reused_ = false;
  WeakFactory weak_;  // last: its handles expire before the members above die
};

}  // namespace platform
