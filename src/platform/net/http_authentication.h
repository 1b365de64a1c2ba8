// HTTP authentication of the client stream layer: the challenge a server (401) or a proxy
// (407) sends, the credentials that answer it, and where answered credentials are kept.
//
// HttpAuthentication is one challenge being answered. It is made from the response that
// carried the challenge (WWW-Authenticate, or Proxy-Authenticate for a 407) and picks the
// strongest scheme it supports: NTLM, then Digest, then Basic. It answers by setting the
// Authorization (or Proxy-Authorization) header of a request message:
//   - Basic (RFC 7617): the Base64 of "user:password" in UTF-8.
//   - Digest (RFC 7616): algorithms MD5, MD5-sess, SHA-256 and SHA-256-sess; qop "auth"
//     with a counted nc and a fresh random cnonce per answer, or the RFC 2069 form when
//     the server offers no qop; opaque is echoed. A challenge offering only "auth-int" or
//     an unknown algorithm is not answered.
//   - NTLM (MS-NLMP): the first answer is a NEGOTIATE message; the server's CHALLENGE
//     message (the next 401) turns the second answer into an AUTHENTICATE message with
//     the NTLMv2 response. The two must travel on one kept-alive connection (the
//     caller's business).
// The object follows the exchange through updateWithResponse(): a challenge that comes
// back after credentials were applied means they were refused (bad password: isValid()
// false), except the next NTLM step and one Digest "stale" nonce renewal. So a caller that
// re-applies only while the object is valid can never loop.
//
// HttpCredentialStorage keeps credentials by protection space (host, port, protocol,
// realm, authentication method; proxy spaces apart). Session credentials stay in memory;
// permanent ones are written to a property list in the app home's Library (the keychain
// substitute: the file and its folder are readable by the owner only, written whole).
// Passwords are never logged.
//
// Thread safety: an HttpAuthentication may be shared (a session store hands one to
// several requests); its members lock. The credential storage may be used from any
// thread. The free functions are pure.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/net/http_message.h"

namespace platform {

inline constexpr std::string_view kHttpAuthenticationErrorDomain = "platform.HTTPAuthentication";
enum HttpAuthenticationErrorCode : long {
  kHttpAuthenticationTypeUnsupported = -1000,  // no scheme of ours, or parameters we cannot meet
  kHttpAuthenticationBadUserName = -1001,
  kHttpAuthenticationBadPassword = -1002,   // the server refused what was applied
  kHttpAuthenticationBadChallenge = -1003,  // a malformed challenge (e.g. an NTLM message)
};

inline constexpr std::string_view kHttpAuthenticationSchemeBasic = "Basic";
inline constexpr std::string_view kHttpAuthenticationSchemeDigest = "Digest";
inline constexpr std::string_view kHttpAuthenticationSchemeNTLM = "NTLM";

// One challenge of a WWW-Authenticate or Proxy-Authenticate header (RFC 9110 section 11):
// the scheme, then either a token68 (NTLM's Base64 message) or name=value parameters
// (names lower-cased, quoted values unescaped).
struct HttpChallenge {
  std::string scheme;
  std::string token68;
  std::map<std::string, std::string> params;
};
// Every challenge in one header value, in order; malformed parts end the list.
[[nodiscard]] std::vector<HttpChallenge> parseHttpChallenges(std::string_view value);

struct HttpCredentials {
  std::string username;
  std::string password;
  std::string domain;  // the account domain (NTLM); empty when none
};

class HttpAuthentication {
 public:
  // The challenge of a 401 (or 407) response, or null when the response is not one or
  // offers no scheme we speak.
  [[nodiscard]] static std::shared_ptr<HttpAuthentication> createFromResponse(
      const HttpResponseMessage& response);

  HttpAuthentication(const HttpAuthentication&) = delete;
  HttpAuthentication& operator=(const HttpAuthentication&) = delete;

  // "Basic", "Digest" or "NTLM".
  const std::string& scheme() const { return scheme_; }
  // The realm the server named; none for NTLM.
  const std::optional<std::string>& realm() const { return realm_; }
  // True for a proxy's challenge (407).
  bool isProxy() const { return proxy_; }
  // Every scheme here wants a user name and a password; NTLM also an account domain.
  bool requiresUserNameAndPassword() const { return true; }
  bool requiresAccountDomain() const { return scheme_ == kHttpAuthenticationSchemeNTLM; }

  // False once the server has refused what was applied (error code BadPassword), or
  // when a later challenge cannot be answered (TypeUnsupported, BadChallenge).
  [[nodiscard]] bool isValid(Error* error = nullptr) const;
  // Feeds the next 401 (or 407) response of the same exchange; see the file comment.
  void updateWithResponse(const HttpResponseMessage& response);

  // Sets the answer on `message`. False (with an error) when this object is not valid
  // or the credentials cannot answer the challenge (an empty user name, parameters we
  // do not support).
  [[nodiscard]] bool applyCredentials(HttpRequestMessage& message,
                                      const HttpCredentials& credentials, Error* error = nullptr);
  // How many answers this object has given since the challenge began.
  int applicationCount() const;

 private:
  enum class NtlmState { Initial, SentNegotiate, HaveChallenge, SentAuthenticate };

  HttpAuthentication() = default;
  bool takeChallenge(const HttpChallenge& challenge);

  mutable std::mutex mutex_;
  std::string scheme_;
  std::optional<std::string> realm_;
  bool proxy_ = false;
  HttpChallenge challenge_;
  std::optional<Error> invalid_;
  bool appliedSinceChallenge_ = false;
  bool renewedStaleNonce_ = false;
  int applications_ = 0;
  std::uint32_t nonceCount_ = 0;
  NtlmState ntlm_ = NtlmState::Initial;
  std::string ntlmChallengeMessage_;  // the server's CHALLENGE message, decoded
};

// ---- credential storage

enum class CredentialPersistence { None, ForSession, Permanent };

struct URLCredential {
  std::string user;
  std::string password;
  CredentialPersistence persistence = CredentialPersistence::ForSession;
};

inline constexpr std::string_view kAuthenticationMethodDefault = "NSURLAuthenticationMethodDefault";

// Where credentials apply. A server space names the host, port, protocol (URL scheme)
// and realm; a proxy space the proxy host, port, proxy type ("http") and realm.
struct ProtectionSpace {
  std::string host;
  int port = 0;
  std::string protocol;
  std::string realm;
  std::string authenticationMethod{kAuthenticationMethodDefault};
  bool proxy = false;

  friend auto operator<=>(const ProtectionSpace&, const ProtectionSpace&) = default;
};

class HttpCredentialStorage {
 public:
  // The process's storage, whose permanent file lives in the current app home.
  static HttpCredentialStorage& shared();
  // A storage whose permanent credentials live in `file` (tests).
  explicit HttpCredentialStorage(std::optional<std::filesystem::path> file = std::nullopt);
  HttpCredentialStorage(const HttpCredentialStorage&) = delete;
  HttpCredentialStorage& operator=(const HttpCredentialStorage&) = delete;

  // The session credential of the space, else the permanent one; none when neither.
  [[nodiscard]] std::optional<URLCredential> defaultCredential(const ProtectionSpace& space);
  // Keeps `credential` as the space's default: in memory for ForSession, in the file
  // for Permanent (replacing a session one), nowhere for None. False (and *error) when
  // the file cannot be written.
  [[nodiscard]] bool setDefaultCredential(const URLCredential& credential,
                                          const ProtectionSpace& space, Error* error = nullptr);
  // Forgets the space's credential (session and permanent) when it has one.
  void removeCredential(const ProtectionSpace& space);
  // Forgets the session credentials (the file stays).
  void removeAllSessionCredentials();

  // The file of permanent credentials: Library/Keychains/http_credentials.plist of the
  // current app home, unless one was given.
  std::filesystem::path permanentFile() const;

 private:
  using Entries = std::map<ProtectionSpace, URLCredential>;
  Entries readPermanentLocked() const;
  bool writePermanentLocked(const Entries& entries, Error* error) const;

  std::optional<std::filesystem::path> file_;
  mutable std::mutex mutex_;
  Entries session_;
};

namespace detail {

// Digest "response" (RFC 7616 section 3.4.1): `algorithm` is "MD5", "MD5-sess",
// "SHA-256" or "SHA-256-sess" (case-insensitive); an empty `qop` gives the RFC 2069 form.
// Empty for an unknown algorithm.
[[nodiscard]] std::string digestResponse(std::string_view algorithm, std::string_view username,
                                         std::string_view realm, std::string_view password,
                                         std::string_view method, std::string_view uri,
                                         std::string_view nonce, std::string_view nc,
                                         std::string_view cnonce, std::string_view qop);

using Md5Digest = std::array<std::uint8_t, 16>;
[[nodiscard]] Md5Digest hmacMd5(std::span<const std::uint8_t> key,
                                std::span<const std::uint8_t> data);
// NTOWFv2 (MS-NLMP 3.3.2): HMAC-MD5 keyed with MD4 of the UTF-16LE password, over the
// UTF-16LE of the upper-cased user name followed by the domain.
[[nodiscard]] Md5Digest ntowfv2(std::string_view password, std::string_view user,
                                std::string_view domain);
// The NTLMv2 NtChallengeResponse: NTProofStr followed by the client blob (version 1,
// `time` in FILETIME units, `clientChallenge`, the server's target information).
[[nodiscard]] std::string ntlmv2Response(const Md5Digest& responseKey,
                                         std::span<const std::uint8_t> serverChallenge,
                                         std::span<const std::uint8_t> clientChallenge,
                                         std::uint64_t time,
                                         std::span<const std::uint8_t> targetInfo);
// The LMv2 LmChallengeResponse: HMAC-MD5 over both challenges, then the client challenge.
[[nodiscard]] std::string lmv2Response(const Md5Digest& responseKey,
                                       std::span<const std::uint8_t> serverChallenge,
                                       std::span<const std::uint8_t> clientChallenge);

// Replaces the random source of client nonces and challenges for its lifetime (tests).
class ScopedRandomBytesForTesting {
 public:
  explicit ScopedRandomBytesForTesting(std::function<void(std::uint8_t*, std::size_t)> source);
  ~ScopedRandomBytesForTesting();
  ScopedRandomBytesForTesting(const ScopedRandomBytesForTesting&) = delete;
  ScopedRandomBytesForTesting& operator=(const ScopedRandomBytesForTesting&) = delete;
};

}  // namespace detail

}  // namespace platform
