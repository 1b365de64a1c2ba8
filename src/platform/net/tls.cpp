#include "platform/net/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace platform {
namespace {

// OpenSSL stays set up to the end of the process, never cleaned up at exit. The exit
// still waits for threads that hold connections (a background download told to end), and
// a clean-up registered after they began would run before they are joined, leaving them
// to finish against a library torn down under them. Done as the library loads, before any
// other use of OpenSSL in the process: the first use decides.
[[maybe_unused]] const bool gOpenSSLKeptToTheEnd =
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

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

using CtxPtr = std::unique_ptr<SSL_CTX, SSLCtxFree>;

// A file as it is on disk now: a file replaced or rewritten since gets another identity
// (a missing one has none), so trust read from it earlier is not used for it.
struct FileIdentity {
  std::string path;
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modifiedNs = 0;

  static FileIdentity of(std::string path) {
    FileIdentity id{std::move(path)};
    struct stat st;
    if (::stat(id.path.c_str(), &st) == 0) {
      id.exists = true;
      id.device = st.st_dev;
      id.inode = st.st_ino;
      id.size = st.st_size;
      id.modifiedNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    return id;
  }
  bool operator==(const FileIdentity&) const = default;
};

// What a context trusts: verification on or off and, when on, every file its trust is
// read from (the system store's bundle and folder, then the additional CA files).
struct TrustSettings {
  bool verifyPeer = true;
  std::vector<FileIdentity> files;

  explicit TrustSettings(const TlsClientOptions& options) : verifyPeer(options.verifyPeer) {
    if (!verifyPeer) return;
    auto systemPath = [](const char* envName, const char* fallback) {
      const char* set = std::getenv(envName);
      return std::string(set ? set : fallback);
    };
    files.push_back(FileIdentity::of(
        systemPath(X509_get_default_cert_file_env(), X509_get_default_cert_file())));
    files.push_back(FileIdentity::of(
        systemPath(X509_get_default_cert_dir_env(), X509_get_default_cert_dir())));
    for (const auto& file : options.additionalCAFiles) files.push_back(FileIdentity::of(file));
  }
  bool operator==(const TrustSettings&) const = default;
};

// Making a context reads the whole system CA store, which costs more than the rest of
// a handshake on a near peer; connections with the same trust share one context instead.
// A context is configured completely before it is shared and never changed afterwards
// (making an SSL from it is thread-safe); each SSL holds a reference of its own, so
// dropping a context from the cache never affects a connection that uses it.
class ContextCache {
 public:
  static ContextCache& shared() {
    // Never destroyed: threads that the exit still waits for use it to their end.
    static ContextCache* const cache = new ContextCache;
    return *cache;
  }

  // A reference to the cached context for `trust`, or null.
  CtxPtr find(const TrustSettings& trust) {
    std::lock_guard lock(mutex_);
    for (auto& entry : entries_) {
      if (entry.trust == trust) {
        entry.lastUse = ++uses_;
        SSL_CTX_up_ref(entry.ctx.get());
        return CtxPtr(entry.ctx.get());
      }
    }
    return nullptr;
  }

  // Keeps `ctx` (fully configured) for later connections with the same trust; the
  // least recently used context leaves when the cache is full. Returns the context to
  // use: one another thread cached meanwhile wins over `ctx`.
  CtxPtr add(const TrustSettings& trust, CtxPtr ctx) {
    if (CtxPtr cached = find(trust)) return cached;
    std::lock_guard lock(mutex_);
    if (entries_.size() == kCapacity) {
      auto oldest = entries_.begin();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->lastUse < oldest->lastUse) oldest = it;
      }
      entries_.erase(oldest);
    }
    SSL_CTX_up_ref(ctx.get());
    entries_.push_back({trust, CtxPtr(ctx.get()), ++uses_});
    return ctx;
  }

 private:
  // Trust settings in use at one time are few (verify with the system store, maybe
  // an added CA, verify off); files that changed leave stale entries behind.
  static constexpr std::size_t kCapacity = 8;

  struct Entry {
    TrustSettings trust;
    CtxPtr ctx;
    std::uint64_t lastUse;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;  // guarded by mutex_
  std::uint64_t uses_ = 0;      // guarded by mutex_
};

// A new context with `options`' trust. Null with *why set when it cannot be made.
CtxPtr makeContext(const TlsClientOptions& options, std::string* why) {
  CtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1) {
    *why = "cannot make a TLS context";
    return nullptr;
  }
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (options.verifyPeer) {
    if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) {
      *why = "cannot load the system CA store";
      return nullptr;
    }
    for (const auto& file : options.additionalCAFiles) {
      if (SSL_CTX_load_verify_locations(ctx.get(), file.c_str(), nullptr) != 1) {
        *why = "cannot load CA file " + file;
        return nullptr;
      }
    }
  }
  SSL_CTX_set_verify(ctx.get(), options.verifyPeer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
  return ctx;
}

}  // namespace

struct TlsClient::Handles {
  CtxPtr ctx;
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
  TrustSettings trust(options);
  handles->ctx = ContextCache::shared().find(trust);
  if (!handles->ctx) {
    std::string why;
    CtxPtr made = makeContext(options, &why);
    if (!made) return setupFailure(std::move(why));
    handles->ctx = ContextCache::shared().add(trust, std::move(made));
  }

  handles->ssl.reset(SSL_new(handles->ctx.get()));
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
