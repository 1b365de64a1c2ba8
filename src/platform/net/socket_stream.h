// platform::SocketStream: a TCP connection to a host and port that serves as both the
// input and the output stream of the platform's socket stream pair, with an upgrade to
// TLS on the open connection (STARTTLS).
//
// Opening is asynchronous on the run loop of the thread that calls open(): a numeric
// host is connected at once (non-blocking), a name is looked up on the loop (HostLookup)
// and each address is tried in turn. Events (OpenCompleted,
// HasBytesAvailable, CanAcceptBytes, ErrorOccurred, EndEncountered) reach the handler on
// that loop, always from a loop turn of their own: never from inside open(), read(),
// write() or setTLSSettings(), and never while the handler is still running (an event
// that comes up while it runs, say because it spins the loop, waits until it returns).
// HasBytesAvailable is raised again only after a read(), CanAcceptBytes only after a
// write().
//
// TLS: setTLSSettings() on an open stream starts the handshake; I/O continues encrypted.
// Bytes written during the handshake are kept and sent once it completes; reads give
// nothing until then. TLS 1.2 or newer, SNI, the system CA store plus any CA files the
// settings add, and the peer's certificate checked against the host name. Verification
// is off only when the settings say so explicitly; a failed check is an ErrorOccurred,
// never a quiet fall back to an unchecked connection.
//
// Ownership: the caller owns the stream; destroying or closing it closes the socket,
// cancels its events and drops a name look-up that is still running, without waiting.
//
// Thread safety: one thread, the one that called open(), uses and destroys the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/run_loop.h"
#include "platform/net/host_lookup.h"

namespace platform {

enum class StreamEvent {
  OpenCompleted,
  HasBytesAvailable,
  CanAcceptBytes,
  ErrorOccurred,
  EndEncountered
};
enum class StreamStatus { NotOpen, Opening, Open, AtEnd, Closed, Error };

struct TLSSettings {
  enum class Verification { Verify, None };
  // None accepts any certificate: for a peer known to use a self-signed one, when the
  // user has asked for that. Never the default.
  Verification verification = Verification::Verify;
  // CA certificates (PEM files) trusted in addition to the system store.
  std::vector<std::string> additionalCAFiles;
  // The name the certificate must carry; empty: the host the stream connected to.
  std::string peerName;
};

inline constexpr std::string_view kPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr std::string_view kNetDBErrorDomain = "kCFStreamErrorDomainNetDB";
inline constexpr std::string_view kSSLErrorDomain = "kCFStreamErrorDomainSSL";
// Codes in kSSLErrorDomain.
inline constexpr long kSSLErrorCertificateNotTrusted = -9807;
inline constexpr long kSSLErrorHandshakeFailed = -9806;

class SocketStream {
 public:
  using EventHandler = std::function<void(StreamEvent)>;

  // A stream that will connect to host:port; empty when the port is out of range or
  // the host is empty.
  [[nodiscard]] static std::unique_ptr<SocketStream> create(std::string host, int port);
  ~SocketStream();
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  void setEventHandler(EventHandler handler) { handler_ = std::move(handler); }

  // Starts connecting on the current thread's loop; events run in `mode`.
  // REQUIRES: status() is NotOpen.
  void open(std::string_view mode = kDefaultRunLoopMode);
  // Closes the socket; no event follows.
  void close();

  // Reads up to maxLength bytes. Returns the count read; 0 when nothing is there now
  // (status() Open) or at the end (status() AtEnd); -1 on an error (see error()).
  [[nodiscard]] long read(std::uint8_t* buffer, std::size_t maxLength);
  // Writes up to length bytes; returns the count taken (possibly 0 when the socket is
  // full) or -1 on an error.
  [[nodiscard]] long write(const std::uint8_t* buffer, std::size_t length);
  bool hasBytesAvailable() const;
  bool hasSpaceAvailable() const;

  // Starts TLS on the open connection. False (and no change) when the stream is not
  // open, already secure, or the settings cannot be applied (a CA file that cannot be
  // read); the error says why.
  [[nodiscard]] bool setTLSSettings(const TLSSettings& settings, Error* error = nullptr);
  bool isSecure() const;

  StreamStatus status() const { return status_; }
  const Error& error() const { return error_; }
  const std::string& host() const { return host_; }
  int port() const { return port_; }

 private:
  struct Impl;
  SocketStream(std::string host, int port);

  void startConnecting(std::vector<SocketAddress> addresses);
  void connectNext();
  void onFdEvents(FdEvents events);
  void onConnected();
  void driveHandshake();
  void flushPending();
  void updateInterest();
  void failWith(Error error);
  void emit(StreamEvent event);
  void deliverQueued();

  std::string host_;
  int port_;
  std::string mode_;
  StreamStatus status_ = StreamStatus::NotOpen;
  Error error_;
  EventHandler handler_;
  std::unique_ptr<Impl> impl_;
  WeakFactory weak_;  // last: its handles die before the members above
};

}  // namespace platform
