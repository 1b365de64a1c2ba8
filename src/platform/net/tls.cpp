#include "platform/net/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <climits>

namespace platform {
namespace {

struct SSLCtxFree {
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
struct SSLFree {
  void operator()(SSL* p) const { SSL_free(p); }
};

bool isIPLiteral(const std::string& host) {
  in_addr v4;
  in6_addr v6;
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// The first queued OpenSSL error, appended to `what`; the queue is emptied so that a
// later call does not report a stale error.
std::string withQueuedError(std::string what) {
  unsigned long queued = ERR_get_error();
  if (queued != 0) {
    char buffer[256];
    ERR_error_string_n(queued, buffer, sizeof buffer);
    what += " (" + std::string(buffer) + ")";
  }
  ERR_clear_error();
  return what;
}

TlsFailure::Kind kindForVerifyResult(long result) {
  switch (result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return TlsFailure::Kind::UnknownRoot;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return TlsFailure::Kind::NameMismatch;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return TlsFailure::Kind::Expired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return TlsFailure::Kind::NotYetValid;
    default:
      return TlsFailure::Kind::CertificateChain;
  }
}

}  // namespace

struct TlsClient::Handles {
  std::unique_ptr<SSL_CTX, SSLCtxFree> ctx;
  std::unique_ptr<SSL, SSLFree> ssl;  // after ctx: freed first
};

TlsClient::TlsClient(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
TlsClient::~TlsClient() = default;

std::unique_ptr<TlsClient> TlsClient::create(int fd, const TlsClientOptions& options,
                                             TlsFailure* failure) {
  auto setupFailure = [failure](std::string what) {
    if (failure)
      *failure = TlsFailure{TlsFailure::Kind::Setup, withQueuedError(std::move(what))};
    else
      ERR_clear_error();
    return nullptr;
  };
  auto handles = std::make_unique<Handles>();
  handles->ctx.reset(SSL_CTX_new(TLS_client_method()));
  SSL_CTX* ctx = handles->ctx.get();
  if (!ctx || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
    return setupFailure("cannot make a TLS context");
  }
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (options.verifyPeer) {
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
      return setupFailure("cannot load the system CA store");
    }
    for (const auto& file : options.additionalCAFiles) {
      if (SSL_CTX_load_verify_locations(ctx, file.c_str(), nullptr) != 1) {
        return setupFailure("cannot load CA file " + file);
      }
    }
  }
  SSL_CTX_set_verify(ctx, options.verifyPeer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);

  handles->ssl.reset(SSL_new(ctx));
  SSL* ssl = handles->ssl.get();
  if (!ssl || SSL_set_fd(ssl, fd) != 1) return setupFailure("cannot make a TLS connection");
  const std::string& name = options.peerName;
  bool literal = isIPLiteral(name);
  if (!literal && !name.empty() && SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) {
    return setupFailure("cannot set the server name");
  }
  if (options.verifyPeer) {
    if (name.empty()) return setupFailure("no peer name to check the certificate against");
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    int ok = literal ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str())
                     : X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
    if (ok != 1) return setupFailure("cannot set the peer name");
  }
  SSL_set_connect_state(ssl);
  return std::unique_ptr<TlsClient>(new TlsClient(std::move(handles)));
}

SSL* TlsClient::native() const {
  return handles_->ssl.get();
}

TlsClient::Result TlsClient::handshake() {
  int rc = SSL_do_handshake(native());
  if (rc == 1) return Result::Ok;
  return fromError(rc, true);
}

TlsClient::Result TlsClient::read(void* buffer, std::size_t size, std::size_t* count) {
  *count = 0;
  if (size == 0) return Result::Ok;
  int rc = SSL_read(native(), buffer, size > INT_MAX ? INT_MAX : int(size));
  if (rc > 0) {
    *count = std::size_t(rc);
    return Result::Ok;
  }
  return fromError(rc, false);
}

TlsClient::Result TlsClient::write(const void* buffer, std::size_t size, std::size_t* count) {
  *count = 0;
  if (size == 0) return Result::Ok;
  int rc = SSL_write(native(), buffer, size > INT_MAX ? INT_MAX : int(size));
  if (rc > 0) {
    *count = std::size_t(rc);
    return Result::Ok;
  }
  return fromError(rc, false);
}

bool TlsClient::hasDecryptedData() const {
  return SSL_pending(native()) > 0;
}

TlsClient::Result TlsClient::fromError(int rc, bool handshaking) {
  int saved = errno;
  socketFailure_ = false;
  int code = SSL_get_error(native(), rc);
  switch (code) {
    case SSL_ERROR_WANT_READ:
      return Result::WantRead;
    case SSL_ERROR_WANT_WRITE:
      return Result::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
      ERR_clear_error();
      if (!handshaking) return Result::Closed;
      failure_ = {TlsFailure::Kind::ClosedAbort, "the peer closed during the TLS handshake"};
      return Result::Failed;
    default:
      break;
  }
  if (handshaking) {
    long verifyResult = SSL_get_verify_result(native());
    if (verifyResult != X509_V_OK) {
      ERR_clear_error();
      failure_ = {kindForVerifyResult(verifyResult),
                  std::string("the server certificate was not accepted: ") +
                      X509_verify_cert_error_string(verifyResult)};
      return Result::Failed;
    }
  }
  if (code == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
    if (rc == 0 || saved == 0) {
      // The socket ended without a TLS close_notify.
      if (!handshaking) return Result::Closed;
      failure_ = {TlsFailure::Kind::ClosedAbort, "the peer closed during the TLS handshake"};
      return Result::Failed;
    }
    socketFailure_ = true;
    errno = saved;
    failure_ = {TlsFailure::Kind::Protocol, "socket error during TLS"};
    return Result::Failed;
  }
  // OpenSSL 3 reports a close without close_notify as an SSL error of its own.
  unsigned long first = ERR_peek_error();
  if (ERR_GET_REASON(first) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
    ERR_clear_error();
    if (!handshaking) return Result::Closed;
    failure_ = {TlsFailure::Kind::ClosedAbort, "the peer closed during the TLS handshake"};
    return Result::Failed;
  }
  failure_ = {TlsFailure::Kind::Protocol,
              withQueuedError(handshaking ? "TLS handshake failed" : "TLS record failed")};
  return Result::Failed;
}

}  // namespace platform
