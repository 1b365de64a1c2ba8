/*
 * Answers HTTP 401 and 407 challenges with Basic, Digest or NTLM credentials, and stores
 * credentials per protection space. ChallengeParser parses the challenge headers, and
 * createFromResponse picks the strongest scheme that can be answered. takeChallenge records that
 * challenge's parameters, and applyCredentials writes the Authorization or Proxy-Authorization
 * header. updateWithResponse reads the next challenge and either goes on or marks the object
 * invalid, after which applying fails with the stored error; HttpAuthentication state is guarded
 * by mutex_. HttpCredentialStorage keeps session credentials in memory and permanent ones in a
 * binary property list that it rereads on each access, while the detail namespace holds the Digest
 * and NTLMv2 arithmetic and a test hook for the random source.
 */
#include "platform/net/http_authentication.h"

#include <md4.h>
#include <md5.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sha2.h>
#include <sys/stat.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/base/app_home.h"
#include "platform/base/atomic_file.h"
#include "platform/base/property_list.h"
#include "platform/base/string_utils.h"
#include "platform/base/value.h"

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds an error in the authentication domain, with `description` as its localized description.
Error authError(long code, std::string description) {
  return Error{std::string(kHttpAuthenticationErrorDomain),
               code,
               {{"NSLocalizedDescription", std::move(description)}}};
}

char lowerChar(char c) {
  return char(std::tolower(static_cast<unsigned char>(c)));
}

std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lowerChar);
  return out;
}

// Writes two lower-case hex digits per byte, high nibble first: {0x0f, 0xa0} becomes "0fa0".
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// ---- random bytes

std::mutex& randomMutex() {
  static std::mutex m;
  return m;
}
// Empty unless a ScopedRandomBytesForTesting is alive; while it is set, it replaces the OpenSSL
// source.
std::function<void(std::uint8_t*, std::size_t)>& randomOverride() {  // guarded by randomMutex()
  static std::function<void(std::uint8_t*, std::size_t)> source;
  return source;
}

// The override is called under the lock, so it cannot be swapped in the middle of a call.
// Otherwise OpenSSL's RAND_bytes is used, and a failure from it returns false.
bool randomBytes(std::uint8_t* out, std::size_t size) {
  {
    std::lock_guard lock(randomMutex());
    if (randomOverride()) {
      randomOverride()(out, size);
      return true;
    }
  }
  return RAND_bytes(out, int(size)) == 1;
}

// ---- Base64 (OpenSSL's codec: the wire format of Basic and NTLM)

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  // Allows four output characters per started group of three input bytes, plus one for the
  // terminator EVP_EncodeBlock writes; e.g. 5 bytes reserve 4*2+1 = 9, and the resize trims this
  // to the returned 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                          int(bytes.size()));
  out.resize(std::size_t(std::max(n, 0)));
  return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
  // EVP_DecodeBlock needs whole four-character groups, so empty or ragged text is refused
  // outright.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  Bytes out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          int(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the bytes behind '=' padding as output, so up to two trailing '=' are
  // subtracted: "QQ==" decodes to 3 bytes, which are trimmed to 1.
  std::size_t padding = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '=' && padding < 2; ++it) ++padding;
  out.resize(std::size_t(n) - padding);
  return out;
}

// ---- hashes

std::string md5Hex(std::string_view text) {
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5Final(digest, &context);
  return hex(digest);
}

std::string sha256Hex(std::string_view text) {
  SHA2_CTX context;
  SHA256Init(&context);
  SHA256Update(&context, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256Final(digest, &context);
  return hex(digest);
}

// UTF-16LE bytes of UTF-8 text, optionally upper-cased one code unit at a time (the
// simple mapping Windows applies to NTLM user names).
Bytes utf16le(std::string_view utf8, bool upper = false) {
  std::u16string units = toUtf16(utf8);
  Bytes out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    // Surrogate halves are left unchanged, so characters outside the BMP are never upper-cased.
    if (upper && !(u >= 0xD800 && u <= 0xDFFF)) u = char16_t(u_toupper(UChar32(u)));
    out.push_back(std::uint8_t(u & 0xFF));
    out.push_back(std::uint8_t(u >> 8));
  }
  return out;
}

// ---- header parsing (RFC 9110 section 11)

bool isTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  if (std::isalnum(u)) return true;
  // The null check keeps strchr's match on the string terminator from making '\0' a token
  // character.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool isToken68Char(char c) {
  auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
}

// Reads a WWW-Authenticate or Proxy-Authenticate value into challenges, left to right, with one
// cursor pos_ into the viewed text, which must outlive the parser. Malformed input ends parsing
// but keeps the challenges already read, including the one in progress.
class ChallengeParser {
 public:
  explicit ChallengeParser(std::string_view text) : s_(text) {}

  std::vector<HttpChallenge> parse() {
    std::vector<HttpChallenge> out;
    while (true) {
      skipSpaceAndCommas();
      if (atEnd()) break;
      HttpChallenge challenge;
      challenge.scheme = token();
      if (challenge.scheme.empty()) break;  // malformed: stop here
      skipSpace();
      bool ok = true;
      // A comma right after the scheme means a challenge with no parameters.
      if (!atEnd() && s_[pos_] != ',') ok = readToken68OrParams(challenge);
      out.push_back(std::move(challenge));
      if (!ok) break;
    }
    return out;
  }

 private:
  bool atEnd() const { return pos_ >= s_.size(); }
  void skipSpace() {
    while (!atEnd() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }
  void skipSpaceAndCommas() {
    while (!atEnd() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == ',')) ++pos_;
  }
  std::string token() {
    std::size_t start = pos_;
    while (!atEnd() && isTokenChar(s_[pos_])) ++pos_;
    return std::string(s_.substr(start, pos_ - start));
  }

  // After the scheme and its blank: a token68 that ends the challenge, or parameters.
  bool readToken68OrParams(HttpChallenge& challenge) {
    std::size_t start = pos_;
    std::size_t p = pos_;
    while (p < s_.size() && isToken68Char(s_[p])) ++p;
    // For example, "NTLM TlRM==" scans the token68 characters, then the '=' run, then reaches the
    // end, so the whole rest becomes token68. In Digest realm="x" the '=' is followed by a quote,
    // so parsing falls through to parameters.
    if (p > start) {
      std::size_t q = p;
      while (q < s_.size() && s_[q] == '=') ++q;
      std::size_t r = q;
      while (r < s_.size() && (s_[r] == ' ' || s_[r] == '\t')) ++r;
      if (r >= s_.size() || s_[r] == ',') {
        // "name=" alone would be an empty parameter; token68 allows it, so it is read
        // as one (NTLM messages end in "=" padding).
        challenge.token68 = std::string(s_.substr(start, q - start));
        pos_ = r;
        return true;
      }
    }
    return readParams(challenge);
  }

  // Reads name=value pairs into params under lower-cased names; a repeated name keeps the last
  // value. Returns true when parsing may continue, and false on malformed input such as an
  // unclosed quote or a value not followed by a comma.
  bool readParams(HttpChallenge& challenge) {
    while (true) {
      skipSpace();
      std::size_t nameStart = pos_;
      std::string name = token();
      // An empty name at the end is a trailing separator; anywhere else it is a character that
      // cannot start a token, which makes the input malformed.
      if (name.empty()) return atEnd();
      skipSpace();
      if (atEnd() || s_[pos_] != '=') {
        // The next challenge's scheme.
        pos_ = nameStart;
        return true;
      }
      ++pos_;
      skipSpace();
      std::string value;
      if (!atEnd() && s_[pos_] == '"') {
        ++pos_;
        bool closed = false;
        while (!atEnd()) {
          char c = s_[pos_++];
          // A backslash quotes the next character, so an escaped quote or backslash adds a plain
          // one to the value.
          if (c == '\\' && !atEnd()) {
            value.push_back(s_[pos_++]);
          } else if (c == '"') {
            closed = true;
            break;
          } else {
            value.push_back(c);
          }
        }
        if (!closed) return false;
      } else {
        value = token();
      }
      challenge.params[lowered(name)] = std::move(value);
      skipSpace();
      if (atEnd()) return true;
      if (s_[pos_] != ',') return false;
      skipSpaceAndCommas();
      if (atEnd()) return true;
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// Collects the challenges of every header with the field name, matched case-insensitively, in
// header order, since a response may carry several such fields.
std::vector<HttpChallenge> challengesOf(const HttpResponseMessage& response, bool proxy) {
  std::string_view field = proxy ? "Proxy-Authenticate" : "WWW-Authenticate";
  std::vector<HttpChallenge> out;
  for (const auto& [name, value] : response.rawHeaders()) {
    if (!asciiCaseInsensitiveEquals(name, field)) continue;
    for (auto& c : parseHttpChallenges(value)) out.push_back(std::move(c));
  }
  return out;
}

// A missing parameter reads as empty, the same as one given with an empty value.
std::string_view paramOf(const HttpChallenge& c, const std::string& name) {
  auto it = c.params.find(name);
  return it == c.params.end() ? std::string_view() : std::string_view(it->second);
}

// An absent algorithm means MD5.
bool isSupportedDigestAlgorithm(std::string_view algorithm) {
  return algorithm.empty() || asciiCaseInsensitiveEquals(algorithm, "MD5") ||
         asciiCaseInsensitiveEquals(algorithm, "MD5-sess") || asciiCaseInsensitiveEquals(algorithm, "SHA-256") ||
         asciiCaseInsensitiveEquals(algorithm, "SHA-256-sess");
}

// The qop options of a challenge, each trimmed and lower-cased.
std::vector<std::string> qopOptions(const HttpChallenge& c) {
  std::vector<std::string> out;
  std::string_view list = paramOf(c, "qop");
  // Splits a list such as "auth, auth-int" at commas and drops empty items, so "auth,,AUTH " gives
  // {"auth", "auth"}.
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) out.push_back(lowered(item));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

// Digest can be answered only with a nonce, a known algorithm, and either no qop list or a list
// that offers auth; a list holding only auth-int is refused.
bool isAnswerableDigest(const HttpChallenge& c) {
  if (paramOf(c, "nonce").empty() || !isSupportedDigestAlgorithm(paramOf(c, "algorithm")))
    return false;
  auto qops = qopOptions(c);
  return qops.empty() || std::find(qops.begin(), qops.end(), "auth") != qops.end();
}

// A quoted-string with '"' and '\' escaped.
std::string quotedString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// ---- NTLM messages (MS-NLMP 2.2.1)

constexpr std::uint32_t kNtlmNegotiateUnicode = 0x00000001;
constexpr std::uint32_t kNtlmNegotiateOem = 0x00000002;
constexpr std::uint32_t kNtlmRequestTarget = 0x00000004;
constexpr std::uint32_t kNtlmNegotiateNtlm = 0x00000200;
constexpr std::uint32_t kNtlmAlwaysSign = 0x00008000;
constexpr std::uint32_t kNtlmExtendedSessionSecurity = 0x00080000;
constexpr std::uint32_t kNtlmTargetInfo = 0x00800000;
// The NEGOTIATE message offers both Unicode and OEM text so the server can choose. kNtlmTargetInfo
// is left out here and is only echoed from the challenge in AUTHENTICATE.
constexpr std::uint32_t kNtlmNegotiateFlags = kNtlmNegotiateUnicode | kNtlmNegotiateOem |
                                              kNtlmRequestTarget | kNtlmNegotiateNtlm |
                                              kNtlmAlwaysSign | kNtlmExtendedSessionSecurity;
constexpr std::uint8_t kNtlmSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr std::uint16_t kMsvAvEOL = 0;
constexpr std::uint16_t kMsvAvTimestamp = 7;

// Little-endian writers and readers; callers must keep at + 2 or at + 4 within the buffer.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = std::uint8_t(v & 0xFF);
  b[at + 1] = std::uint8_t(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}
std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint16_t(b[at] | (b[at + 1] << 8));
}
std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}
void append(Bytes& b, std::span<const std::uint8_t> more) {
  b.insert(b.end(), more.begin(), more.end());
}

// Builds a 32-byte NEGOTIATE message: the signature, message type 1 at offset 8, and the flags at
// offset 12.
Bytes ntlmNegotiateMessage() {
  Bytes m(32, 0);
  std::copy(std::begin(kNtlmSignature), std::end(kNtlmSignature), m.begin());
  put32(m, 8, 1);
  put32(m, 12, kNtlmNegotiateFlags);
  // Domain and workstation fields stay empty (length 0, offset 0).
  return m;
}

// Holds what AUTHENTICATE needs from a CHALLENGE: the server's flags, its 8-byte nonce, the raw
// AV-pair target info, and the server timestamp if one was present.
struct NtlmChallenge {
  std::uint32_t flags = 0;
  std::array<std::uint8_t, 8> serverChallenge{};
  Bytes targetInfo;
  std::optional<std::uint64_t> timestamp;
};

// Reads a CHALLENGE message; every offset is checked against the message's size.
std::optional<NtlmChallenge> parseNtlmChallenge(std::span<const std::uint8_t> m) {
  if (m.size() < 32 || !std::equal(std::begin(kNtlmSignature), std::end(kNtlmSignature), m.begin()))
    return std::nullopt;
  // Offset 8 holds the message type, which must be 2 for CHALLENGE; the flags sit at 20 and the
  // server challenge at 24 through 31.
  if (get32(m, 8) != 2) return std::nullopt;
  NtlmChallenge c;
  c.flags = get32(m, 20);
  std::copy(m.begin() + 24, m.begin() + 32, c.serverChallenge.begin());
  // Target info is optional: its 16-bit length is at 40 and its 32-bit offset at 44. The check is
  // written as a subtraction so that a huge offset cannot overflow it.
  if (m.size() >= 48) {
    std::size_t length = get16(m, 40);
    std::size_t offset = get32(m, 44);
    if (length > 0) {
      if (offset > m.size() || length > m.size() - offset) return std::nullopt;
      c.targetInfo.assign(m.begin() + std::ptrdiff_t(offset),
                          m.begin() + std::ptrdiff_t(offset + length));
    }
  }
  // The AV pairs: walk them to find a timestamp; a pair that runs past the end is bad.
  std::span<const std::uint8_t> info = c.targetInfo;
  std::size_t at = 0;
  while (at + 4 <= info.size()) {
    std::uint16_t id = get16(info, at);
    std::size_t length = get16(info, at + 2);
    // Each pair is a 16-bit id, a 16-bit length and that many bytes; MsvAvEOL ends the list early.
    if (at + 4 + length > info.size()) return std::nullopt;
    if (id == kMsvAvEOL) break;
    if (id == kMsvAvTimestamp && length == 8) {
      std::uint64_t t = 0;
      // Reading bytes 7 down to 0 assembles the little-endian value: the bytes 01 00 00 00 00 00
      // 00 00 give 1.
      for (int i = 7; i >= 0; --i) t = (t << 8) | info[at + 4 + std::size_t(i)];
      c.timestamp = t;
    }
    at += 4 + length;
  }
  return c;
}

// Now as a FILETIME: 100 ns units since 1601-01-01 UTC.
std::uint64_t fileTimeNow() {
  auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Dividing nanoseconds by 100 gives FILETIME ticks since 1970, and the constant adds the ticks
  // between 1601 and 1970.
  return std::uint64_t(since1970 / 100) + 116444736000000000ULL;
}

// Builds an AUTHENTICATE message carrying an NTLMv2 response; it returns nullopt only when no
// random client challenge can be had.
std::optional<Bytes> ntlmAuthenticateMessage(const NtlmChallenge& challenge,
                                             const HttpCredentials& credentials) {
  std::array<std::uint8_t, 8> clientChallenge{};
  if (!randomBytes(clientChallenge.data(), clientChallenge.size())) return std::nullopt;
  auto key = detail::ntowfv2(credentials.password, credentials.username, credentials.domain);
  // Uses the server's timestamp when the challenge has one, and the local clock otherwise.
  std::uint64_t time = challenge.timestamp.value_or(fileTimeNow());
  std::string nt = detail::ntlmv2Response(key, challenge.serverChallenge, clientChallenge, time,
                                          challenge.targetInfo);
  // With a server timestamp the LM response is left empty (zeros), as MS-NLMP asks.
  std::string lm = challenge.timestamp
                       ? std::string(24, '\0')
                       : detail::lmv2Response(key, challenge.serverChallenge, clientChallenge);
  bool unicode = (challenge.flags & kNtlmNegotiateUnicode) != 0;
  auto text = [&](std::string_view s) { return unicode ? utf16le(s) : Bytes(s.begin(), s.end()); };
  Bytes domain = text(credentials.domain);
  Bytes user = text(credentials.username);
  Bytes workstation;
  // Only these flags are echoed from the server, plus exactly one of Unicode or OEM to match the
  // encoding chosen for the names.
  std::uint32_t flags =
      challenge.flags & (kNtlmNegotiateNtlm | kNtlmAlwaysSign | kNtlmExtendedSessionSecurity |
                         kNtlmTargetInfo | kNtlmRequestTarget);
  flags |= unicode ? kNtlmNegotiateUnicode : kNtlmNegotiateOem;

  // A 64-byte header of security-buffer fields (16-bit length, 16-bit max length, 32-bit offset)
  // is followed by the payloads. Each payload is appended at the current end, so its offset is the
  // message size at that moment, and the first starts at 64.
  Bytes m(64, 0);
  std::copy(std::begin(kNtlmSignature), std::end(kNtlmSignature), m.begin());
  put32(m, 8, 3);
  auto field = [&](std::size_t at, std::span<const std::uint8_t> payload) {
    put16(m, at, std::uint16_t(payload.size()));
    put16(m, at + 2, std::uint16_t(payload.size()));
    put32(m, at + 4, std::uint32_t(m.size()));
    append(m, payload);
  };
  // Payloads go in the order domain, user, workstation, LM, NT, while each header slot keeps its
  // fixed place: LM at 12, NT at 20, domain at 28, user at 36, workstation at 44, and an empty
  // session key at 52.
  field(28, domain);
  field(36, user);
  field(44, workstation);
  field(12, bytesOf(lm));
  field(20, bytesOf(nt));
  field(52, {});
  put32(m, 60, flags);
  return m;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Challenges

std::vector<HttpChallenge> parseHttpChallenges(std::string_view value) {
  return ChallengeParser(value).parse();
}

// Only a 401 or 407 yields an object; a 407 marks it as a proxy authentication that reads
// Proxy-Authenticate. Returns nullptr when no scheme is usable or when the chosen challenge does
// not parse.
std::shared_ptr<HttpAuthentication> HttpAuthentication::createFromResponse(
    const HttpResponseMessage& response) {
  bool proxy = response.statusCode() == 407;
  if (response.statusCode() != 401 && !proxy) return nullptr;
  auto challenges = challengesOf(response, proxy);
  // The strongest scheme we speak: NTLM, then Digest, then Basic.
  const HttpChallenge* chosen = nullptr;
  // Within a scheme the first matching challenge wins; a Digest challenge that cannot be answered
  // is skipped, so a later Digest or Basic challenge can be chosen instead.
  for (std::string_view scheme : {kHttpAuthenticationSchemeNTLM, kHttpAuthenticationSchemeDigest,
                                  kHttpAuthenticationSchemeBasic}) {
    for (const auto& c : challenges) {
      if (!asciiCaseInsensitiveEquals(c.scheme, scheme)) continue;
      if (scheme == kHttpAuthenticationSchemeDigest && !isAnswerableDigest(c)) continue;
      chosen = &c;
      break;
    }
    if (chosen) break;
  }
  if (!chosen) return nullptr;
  // The object is not yet shared here, so takeChallenge may run without mutex_.
  std::shared_ptr<HttpAuthentication> auth(new HttpAuthentication());
  auth->proxy_ = proxy;
  if (!auth->takeChallenge(*chosen)) return nullptr;
  return auth;
}

// Takes the parameters of `challenge` (of our scheme) as the current ones. REQUIRES:
// mutex_ held, or the object not yet shared.
bool HttpAuthentication::takeChallenge(const HttpChallenge& challenge) {
  for (std::string_view scheme : {kHttpAuthenticationSchemeNTLM, kHttpAuthenticationSchemeDigest,
                                  kHttpAuthenticationSchemeBasic}) {
    // scheme_ takes the constant's spelling, so later == comparisons work whatever case the server
    // used; a scheme that matches none of the three keeps the previous value.
    if (asciiCaseInsensitiveEquals(challenge.scheme, scheme)) scheme_ = std::string(scheme);
  }
  challenge_ = challenge;
  appliedSinceChallenge_ = false;
  // For NTLM, no token68 restarts the handshake with NEGOTIATE. A token68 must decode to a
  // well-formed CHALLENGE, which is kept raw and parsed again when it is answered.
  if (scheme_ == kHttpAuthenticationSchemeNTLM) {
    realm_.reset();
    if (challenge.token68.empty()) {
      ntlm_ = NtlmState::Initial;
      return true;
    }
    auto decoded = base64Decode(challenge.token68);
    if (!decoded || !parseNtlmChallenge(*decoded)) return false;
    ntlmChallengeMessage_.assign(decoded->begin(), decoded->end());
    ntlm_ = NtlmState::HaveChallenge;
    return true;
  }
  auto realm = challenge.params.find("realm");
  if (realm != challenge.params.end()) {
    realm_ = realm->second;
  } else {
    realm_.reset();
  }
  // A new nonce restarts the nc counter, so the next request sends 00000001.
  nonceCount_ = 0;
  return true;
}

bool HttpAuthentication::isValid(Error* error) const {
  std::lock_guard lock(mutex_);
  // invalid_ is never cleared once set, so an invalid object stays unusable.
  if (!invalid_) return true;
  return fail(error, *invalid_);
}

void HttpAuthentication::updateWithResponse(const HttpResponseMessage& response) {
  // Only a challenge of the same kind (401 or 407) as the one that created the object updates it;
  // other responses leave it untouched.
  if (response.statusCode() != (proxy_ ? 407 : 401)) return;
  auto challenges = challengesOf(response, proxy_);
  std::lock_guard lock(mutex_);
  if (invalid_) return;
  auto same = std::find_if(challenges.begin(), challenges.end(), [&](const HttpChallenge& c) {
    return asciiCaseInsensitiveEquals(c.scheme, scheme_);
  });
  // If the server stops offering the scheme at all, the object becomes invalid.
  if (same == challenges.end()) {
    invalid_ = authError(kHttpAuthenticationTypeUnsupported,
                         "The server no longer offers " + scheme_ + " authentication");
    return;
  }
  const auto refused = [&] {
    invalid_ = authError(kHttpAuthenticationBadPassword, "The server refused the credentials");
  };
  if (scheme_ == kHttpAuthenticationSchemeNTLM) {
    // An AUTHENTICATE that is answered with a new challenge means the server refused the
    // credentials.
    if (ntlm_ == NtlmState::SentAuthenticate) return refused();
    if (ntlm_ == NtlmState::SentNegotiate && same->token68.empty()) {
      invalid_ = authError(kHttpAuthenticationBadChallenge, "No NTLM challenge message");
      return;
    }
    if (!takeChallenge(*same)) {
      invalid_ = authError(kHttpAuthenticationBadChallenge, "Malformed NTLM challenge message");
    }
    return;
  }
  // No credentials have gone out since the last challenge, so this one is just fresher; it
  // replaces the old one unless its Digest form can no longer be answered.
  if (!appliedSinceChallenge_) {
    if (scheme_ == kHttpAuthenticationSchemeDigest && !isAnswerableDigest(*same)) {
      invalid_ = authError(kHttpAuthenticationTypeUnsupported, "Unsupported Digest challenge");
      return;
    }
    takeChallenge(*same);
    return;
  }
  // Credentials went with the last send and were answered by a challenge again. Digest
  // may only have found the nonce stale; that is believed once, so a server that says so
  // for ever cannot keep the client sending.
  bool stale = asciiCaseInsensitiveEquals(paramOf(*same, "stale"), "true");
  // renewedStaleNonce_ is set here and cleared nowhere, so the once holds for the object's whole
  // life, not per nonce.
  if (scheme_ == kHttpAuthenticationSchemeDigest && stale && !renewedStaleNonce_ &&
      isAnswerableDigest(*same)) {
    renewedStaleNonce_ = true;
    takeChallenge(*same);
    return;
  }
  refused();
}

int HttpAuthentication::applicationCount() const {
  std::lock_guard lock(mutex_);
  return applications_;
}

// Fails with the stored error when the object is invalid. On success it counts the application and
// records that credentials went out, which lets updateWithResponse tell a refusal from a fresh
// challenge.
bool HttpAuthentication::applyCredentials(HttpRequestMessage& message,
                                          const HttpCredentials& credentials, Error* error) {
  std::lock_guard lock(mutex_);
  if (invalid_) return fail(error, *invalid_);
  std::string value;
  if (scheme_ == kHttpAuthenticationSchemeBasic) {
    // Basic sends the base64 of user:password; e.g. user "a" with password "b" gives "Basic YTpi".
    value = "Basic " + base64Encode(bytesOf(credentials.username + ":" + credentials.password));
  } else if (scheme_ == kHttpAuthenticationSchemeDigest) {
    auto parts = parseHttpUrl(message.url());
    if (!parts) return fail(error, authError(kHttpAuthenticationTypeUnsupported, "Bad URL"));
    // A plain request through a proxy names the whole URL in its request line.
    std::string uri = proxy_ && parts->scheme == "http" ? message.url() : parts->target;
    std::string_view algorithm = paramOf(challenge_, "algorithm");
    std::string realm = realm_.value_or("");
    std::string_view nonce = paramOf(challenge_, "nonce");
    auto qops = qopOptions(challenge_);
    // Only qop=auth is ever sent; when a qop list exists, isAnswerableDigest has already checked
    // that it offers auth.
    std::string qop = qops.empty() ? "" : "auth";
    std::string nc, cnonce;
    if (!qop.empty()) {
      // cnonce is 16 random bytes written as 32 hex digits; nc is the incremented counter written
      // as eight hex digits.
      std::uint8_t random[16];
      if (!randomBytes(random, sizeof random))
        return fail(error, authError(kHttpAuthenticationTypeUnsupported, "No random bytes"));
      cnonce = hex(random);
      char count[9];
      std::snprintf(count, sizeof count, "%08x", ++nonceCount_);
      nc = count;
    }
    // With no algorithm parameter, MD5 is used and no algorithm is echoed back.
    std::string response =
        detail::digestResponse(algorithm.empty() ? "MD5" : algorithm, credentials.username, realm,
                               credentials.password, message.method(), uri, nonce, nc, cnonce, qop);
    value = "Digest username=" + quotedString(credentials.username) +
            ", realm=" + quotedString(realm) + ", nonce=" + quotedString(nonce) +
            ", uri=" + quotedString(uri);
    if (!algorithm.empty()) value += ", algorithm=" + std::string(algorithm);
    value += ", response=\"" + response + "\"";
    if (!qop.empty()) value += ", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\"";
    // opaque is echoed whenever the challenge had it, even when its value is empty.
    if (challenge_.params.count("opaque"))
      value += ", opaque=" + quotedString(paramOf(challenge_, "opaque"));
  } else {
    Bytes m;
    // HaveChallenge answers with AUTHENTICATE, and any other state sends NEGOTIATE; the stored
    // CHALLENGE was already validated in takeChallenge.
    if (ntlm_ == NtlmState::HaveChallenge) {
      auto challenge = parseNtlmChallenge(bytesOf(ntlmChallengeMessage_));
      auto made = challenge ? ntlmAuthenticateMessage(*challenge, credentials) : std::nullopt;
      if (!made)
        return fail(error, authError(kHttpAuthenticationBadChallenge, "Cannot answer NTLM"));
      m = std::move(*made);
      ntlm_ = NtlmState::SentAuthenticate;
    } else {
      // A new handshake (also when a finished one is applied again before a challenge).
      m = ntlmNegotiateMessage();
      ntlm_ = NtlmState::SentNegotiate;
    }
    value = "NTLM " + base64Encode(m);
  }
  Error headerError;
  if (!message.setHeader(proxy_ ? "Proxy-Authorization" : "Authorization", value, &headerError)) {
    return fail(error, authError(kHttpAuthenticationTypeUnsupported,
                                 "The credentials cannot go in a header"));
  }
  ++applications_;
  appliedSinceChallenge_ = true;
  return true;
}

// ---------------------------------------------------------------------------------------
// Credential storage

namespace {

constexpr const char* kKeyHost = "host";
constexpr const char* kKeyPort = "port";
constexpr const char* kKeyProtocol = "protocol";
constexpr const char* kKeyRealm = "realm";
constexpr const char* kKeyMethod = "authenticationMethod";
constexpr const char* kKeyProxy = "proxy";
constexpr const char* kKeyUser = "user";
constexpr const char* kKeyPassword = "password";

}  // namespace

// One process-wide storage that uses the default file.
HttpCredentialStorage& HttpCredentialStorage::shared() {
  static HttpCredentialStorage storage;
  return storage;
}

HttpCredentialStorage::HttpCredentialStorage(std::optional<std::filesystem::path> file)
    : file_(std::move(file)) {}

// A file given at construction overrides the default under the application's library folder.
std::filesystem::path HttpCredentialStorage::permanentFile() const {
  if (file_) return *file_;
  return AppHome::library() / "Keychains" / "http_credentials.plist";
}

// A missing or unreadable file, or one whose root is not an array, reads as no entries, and a
// later item for the same space replaces an earlier one. The caller holds mutex_.
HttpCredentialStorage::Entries HttpCredentialStorage::readPermanentLocked() const {
  Entries entries;
  auto list = PropertyList::fromFile(permanentFile());
  if (!list || !list->asArray()) return entries;
  for (const Value& item : *list->asArray()) {
    ProtectionSpace space;
    space.host = item[kKeyHost].stringValue();
    space.port = item[kKeyPort].intValue();
    space.protocol = item[kKeyProtocol].stringValue();
    space.realm = item[kKeyRealm].stringValue();
    space.authenticationMethod = item[kKeyMethod].stringValue();
    space.proxy = item[kKeyProxy].boolValue();
    URLCredential credential{item[kKeyUser].stringValue(), item[kKeyPassword].stringValue(),
                             CredentialPersistence::Permanent};
    entries[space] = credential;
  }
  return entries;
}

// Rewrites the whole file in binary form from `entries`. The caller holds mutex_.
bool HttpCredentialStorage::writePermanentLocked(const Entries& entries, Error* error) const {
  Array list;
  for (const auto& [space, credential] : entries) {
    Dictionary item;
    item[kKeyHost] = space.host;
    item[kKeyPort] = space.port;
    item[kKeyProtocol] = space.protocol;
    item[kKeyRealm] = space.realm;
    item[kKeyMethod] = space.authenticationMethod;
    item[kKeyProxy] = space.proxy;
    item[kKeyUser] = credential.user;
    item[kKeyPassword] = credential.password;
    list.emplace_back(std::move(item));
  }
  auto bytes = PropertyList::toData(Value(std::move(list)), PropertyListFormat::Binary, error);
  if (!bytes) return false;
  std::filesystem::path file = permanentFile();
  // The folder and the file are the owner's alone: they hold passwords.
  std::error_code ec;
  // Directory creation errors are not reported here; a missing folder shows up as a failure of the
  // write.
  std::filesystem::create_directories(file.parent_path(), ec);
  ::chmod(file.parent_path().c_str(), 0700);
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return writeFileAtomically(file, text, error, 0600);
}

// A session credential for the space shadows a permanent one, and the file is read on every call.
std::optional<URLCredential> HttpCredentialStorage::defaultCredential(
    const ProtectionSpace& space) {
  std::lock_guard lock(mutex_);
  if (auto it = session_.find(space); it != session_.end()) return it->second;
  Entries permanent = readPermanentLocked();
  if (auto it = permanent.find(space); it != permanent.end()) return it->second;
  return std::nullopt;
}

bool HttpCredentialStorage::setDefaultCredential(const URLCredential& credential,
                                                 const ProtectionSpace& space, Error* error) {
  std::lock_guard lock(mutex_);
  // None stores nothing and succeeds, and ForSession only touches memory. Permanent drops any
  // session entry so that the file's value is the one found later, then rewrites the file.
  switch (credential.persistence) {
    case CredentialPersistence::None:
      return true;
    case CredentialPersistence::ForSession:
      session_[space] = credential;
      return true;
    case CredentialPersistence::Permanent: {
      session_.erase(space);
      Entries permanent = readPermanentLocked();
      permanent[space] = credential;
      return writePermanentLocked(permanent, error);
    }
  }
  // Reached only for a persistence value outside the listed cases.
  return false;
}

void HttpCredentialStorage::removeCredential(const ProtectionSpace& space) {
  std::lock_guard lock(mutex_);
  session_.erase(space);
  Entries permanent = readPermanentLocked();
  // The file is rewritten only when it held the space, and a failure to write it is ignored.
  if (permanent.erase(space) > 0) (void)writePermanentLocked(permanent, nullptr);
}

void HttpCredentialStorage::removeAllSessionCredentials() {
  std::lock_guard lock(mutex_);
  session_.clear();
}

// ---------------------------------------------------------------------------------------
// Digest and NTLM arithmetic

namespace detail {

// Computes the Digest response as hex; any algorithm other than MD5, SHA-256 or their -sess forms
// gives an empty string. HA1 = H(user:realm:password), rehashed as H(HA1:nonce:cnonce) for -sess,
// and HA2 = H(method:uri). The result is H(HA1:nonce:HA2) without qop, or
// H(HA1:nonce:nc:cnonce:qop:HA2) with it.
std::string digestResponse(std::string_view algorithm, std::string_view username,
                           std::string_view realm, std::string_view password,
                           std::string_view method, std::string_view uri, std::string_view nonce,
                           std::string_view nc, std::string_view cnonce, std::string_view qop) {
  std::string (*h)(std::string_view) = nullptr;
  bool sess = false;
  if (asciiCaseInsensitiveEquals(algorithm, "MD5") || asciiCaseInsensitiveEquals(algorithm, "MD5-sess")) {
    h = md5Hex;
    // Only the -sess names are longer than "MD5" and "SHA-256", so the length tells them apart.
    sess = algorithm.size() > 3;
  } else if (asciiCaseInsensitiveEquals(algorithm, "SHA-256") ||
             asciiCaseInsensitiveEquals(algorithm, "SHA-256-sess")) {
    h = sha256Hex;
    sess = algorithm.size() > 7;
  } else {
    return {};
  }
  auto join = [](std::initializer_list<std::string_view> parts) {
    std::string out;
    bool first = true;
    for (std::string_view p : parts) {
      if (!first) out.push_back(':');
      first = false;
      out.append(p);
    }
    return out;
  };
  std::string ha1 = h(join({username, realm, password}));
  if (sess) ha1 = h(join({ha1, nonce, cnonce}));
  std::string ha2 = h(join({method, uri}));
  if (qop.empty()) return h(join({ha1, nonce, ha2}));
  return h(join({ha1, nonce, nc, cnonce, qop, ha2}));
}

// HMAC-MD5 over 64-byte blocks: a key longer than a block is first hashed, and any key is
// zero-padded; the inner hash uses key^0x36 and the outer key^0x5c.
Md5Digest hmacMd5(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  constexpr std::size_t kBlock = 64;
  std::uint8_t block[kBlock] = {};
  if (key.size() > kBlock) {
    MD5_CTX k;
    MD5Init(&k);
    MD5Update(&k, key.data(), key.size());
    MD5Final(block, &k);
  } else {
    std::copy(key.begin(), key.end(), block);
  }
  std::uint8_t inner[kBlock], outer[kBlock];
  for (std::size_t i = 0; i < kBlock; ++i) {
    inner[i] = block[i] ^ 0x36;
    outer[i] = block[i] ^ 0x5c;
  }
  Md5Digest innerDigest{}, result{};
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, inner, kBlock);
  MD5Update(&context, data.data(), data.size());
  MD5Final(innerDigest.data(), &context);
  MD5Init(&context);
  MD5Update(&context, outer, kBlock);
  MD5Update(&context, innerDigest.data(), innerDigest.size());
  MD5Final(result.data(), &context);
  return result;
}

// Takes the MD4 of the UTF-16LE password and uses it as the HMAC-MD5 key over the upper-cased user
// name followed by the domain as given.
Md5Digest ntowfv2(std::string_view password, std::string_view user, std::string_view domain) {
  Bytes unicodePassword = utf16le(password);
  MD4_CTX md4;
  MD4Init(&md4);
  MD4Update(&md4, unicodePassword.data(), unicodePassword.size());
  std::uint8_t ntHash[MD4_DIGEST_LENGTH];
  MD4Final(ntHash, &md4);
  Bytes identity = utf16le(user, true);
  append(identity, utf16le(domain));
  return hmacMd5(ntHash, identity);
}

// Builds the NTLMv2 blob: version bytes 1 1, six zeros, the 8-byte little-endian time, the client
// challenge, four zeros, the target info and four zeros. Returns the 16-byte HMAC of the server
// challenge plus the blob, followed by the blob itself.
std::string ntlmv2Response(const Md5Digest& responseKey,
                           std::span<const std::uint8_t> serverChallenge,
                           std::span<const std::uint8_t> clientChallenge, std::uint64_t time,
                           std::span<const std::uint8_t> targetInfo) {
  Bytes temp = {1, 1, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) temp.push_back(std::uint8_t(time >> (8 * i)));
  append(temp, clientChallenge);
  temp.insert(temp.end(), 4, 0);
  append(temp, targetInfo);
  temp.insert(temp.end(), 4, 0);
  Bytes proofInput(serverChallenge.begin(), serverChallenge.end());
  append(proofInput, temp);
  Md5Digest proof = hmacMd5(responseKey, proofInput);
  std::string out(proof.begin(), proof.end());
  out.append(temp.begin(), temp.end());
  return out;
}

// Returns 24 bytes: the HMAC-MD5 of the server and client challenges, followed by the 8-byte
// client challenge.
std::string lmv2Response(const Md5Digest& responseKey,
                         std::span<const std::uint8_t> serverChallenge,
                         std::span<const std::uint8_t> clientChallenge) {
  Bytes input(serverChallenge.begin(), serverChallenge.end());
  append(input, clientChallenge);
  Md5Digest proof = hmacMd5(responseKey, input);
  std::string out(proof.begin(), proof.end());
  out.append(clientChallenge.begin(), clientChallenge.end());
  return out;
}

// Installs `source` as the random source until destruction. The destructor clears it rather than
// restoring an earlier one, so when these are nested, no override remains after the inner one
// ends.
ScopedRandomBytesForTesting::ScopedRandomBytesForTesting(
    std::function<void(std::uint8_t*, std::size_t)> source) {
  std::lock_guard lock(randomMutex());
  randomOverride() = std::move(source);
}

ScopedRandomBytesForTesting::~ScopedRandomBytesForTesting() {
  std::lock_guard lock(randomMutex());
  randomOverride() = nullptr;
}

}  // namespace detail

}  // namespace platform
