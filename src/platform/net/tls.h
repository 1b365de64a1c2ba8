// platform::TlsClient: the client side of a TLS connection on a non-blocking socket,
// shared by the socket streams (STARTTLS) and the HTTP read stream (https).
//
// One policy for every caller: TLS 1.2 or newer; the system CA store plus any CA files
// the options add; SNI for host names (never for IP literals); the peer's certificate
// checked against the host name or IP address. Verification is off only when the
// options say so explicitly. A failed check is reported as such and the connection is
// unusable afterwards: there is no fall back to an unchecked or plain connection.
//
// The handshake, reads and writes never block: each call reports whether OpenSSL wants
// the socket readable or writable before it can go on, and the caller waits for that on
// its run loop and calls again (with the same arguments for a write).
//
// Ownership: a TlsClient owns its SSL and a reference to its SSL_CTX, which clients with
// the same trust (verification, the same CA files as they are on disk) share, on any
// thread; a CA file replaced or rewritten on disk is read again by the next client. It
// does not own the socket, which must outlive it (destroy the TlsClient first).
//
// Thread safety: one thread at a time, normally the thread of the loop that watches the
// socket; clients on different threads may be made at the same time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

using SSL = struct ssl_st;

namespace platform {

struct TlsClientOptions {
  bool verifyPeer = true;
  // CA certificates (PEM files) trusted in addition to the system store.
  std::vector<std::string> additionalCAFiles;
  // The host name or IP literal the certificate must be for; also sent as SNI (names
  // only).
  std::string peerName;
};

// Why a TLS connection could not be set up or went wrong.
struct TlsFailure {
  enum class Kind {
    Setup,             // no context, or a CA file that cannot be read
    Protocol,          // the handshake or a record failed (not TLS, no common version...)
    ClosedAbort,       // the peer closed during the handshake
    CertificateChain,  // the chain does not verify (bad signature, bad purpose...)
    UnknownRoot,       // no trusted CA issued the chain (includes self-signed)
    NameMismatch,      // the certificate is not for the host name or IP address
    Expired,
    NotYetValid,
  };
  Kind kind = Kind::Protocol;
  std::string description;
  // True for the kinds that come from checking the peer's certificate.
  bool isCertificateFailure() const { return kind >= Kind::CertificateChain; }
};

class TlsClient {
 public:
  enum class Result { Ok, WantRead, WantWrite, Closed, Failed };

  // A client on `fd` (connected, non-blocking) ready for handshake(). Null with
  // `failure` set when the options cannot be applied.
  [[nodiscard]] static std::unique_ptr<TlsClient> create(int fd, const TlsClientOptions& options,
                                                         TlsFailure* failure);
  ~TlsClient();
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  // Ok once the handshake is complete; Failed (see failure()) when it failed.
  [[nodiscard]] Result handshake();
  // Ok with *count > 0 bytes read; Closed at the peer's end (close_notify, or a plain
  // close of the socket); Failed with failure() or, for socket errors, errno set.
  [[nodiscard]] Result read(void* buffer, std::size_t size, std::size_t* count);
  // Ok with *count bytes taken (partial writes are allowed).
  [[nodiscard]] Result write(const void* buffer, std::size_t size, std::size_t* count);
  // Decrypted bytes waiting inside OpenSSL, which the socket's readiness does not
  // announce.
  bool hasDecryptedData() const;
  // True when the last Failed came from the socket (errno tells what) rather than TLS.
  bool lastFailureWasSocket() const { return socketFailure_; }
  const TlsFailure& failure() const { return failure_; }

  // The underlying SSL, for callers that need calls this class does not wrap.
  SSL* native() const;

 private:
  struct Handles;
  explicit TlsClient(std::unique_ptr<Handles> handles);
  Result fromError(int rc, bool handshaking);

  std::unique_ptr<Handles> handles_;
  TlsFailure failure_;
  bool socketFailure_ = false;
};

}  // namespace platform
