// An independent NTLMv2 check for tests: builds a server's CHALLENGE message and reads
// the client's NEGOTIATE and AUTHENTICATE messages (MS-NLMP 2.2.1), and recomputes the
// NTLMv2 and LMv2 proofs of an AUTHENTICATE message with OpenSSL's HMAC-MD5 over libmd's
// MD4 (MS-NLMP 3.3.2), so the client's own arithmetic is not checked against itself.
//
// Header-only: a test that includes it links OpenSSL::Crypto and libmd. User names,
// passwords and domains are ASCII here.
// Thread safety: pure functions.
#pragma once

#include <md4.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport::ntlm {

using Bytes = std::vector<std::uint8_t>;

inline Bytes base64Decode(std::string_view text) {
  Bytes out(text.size());
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          int(text.size()));
  if (n < 0) return {};
  std::size_t pad = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++pad;
  out.resize(std::size_t(n) - pad);
  return out;
}

inline std::string base64Encode(const Bytes& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  out.resize(std::size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                         int(bytes.size()))));
  return out;
}

inline Bytes utf16le(const std::string& ascii, bool upper = false) {
  Bytes out;
  for (char c : ascii) {
    out.push_back(std::uint8_t(upper ? std::toupper(static_cast<unsigned char>(c)) : c));
    out.push_back(0);
  }
  return out;
}

// The server challenge and target information of MS-NLMP section 4.2.4 (NetBIOS domain
// "Domain", computer "Server").
inline Bytes testServerChallenge() {
  return {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
}
inline Bytes testTargetInfo() {
  Bytes info = {0x02, 0x00, 0x0c, 0x00};
  Bytes domain = utf16le("Domain");
  info.insert(info.end(), domain.begin(), domain.end());
  info.insert(info.end(), {0x01, 0x00, 0x0c, 0x00});
  Bytes server = utf16le("Server");
  info.insert(info.end(), server.begin(), server.end());
  info.insert(info.end(), {0, 0, 0, 0});
  return info;
}

// A CHALLENGE message as MS-NLMP 4.2.4.3 shows it (flags e28a8233, version 6.0.6000,
// target name "Server").
inline Bytes challengeMessage(const Bytes& serverChallenge = testServerChallenge(),
                              const Bytes& targetInfo = testTargetInfo()) {
  Bytes name = utf16le("Server");
  Bytes m = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0, 0, 0};
  std::uint32_t nameOffset = 56;
  std::uint32_t infoOffset = nameOffset + std::uint32_t(name.size());
  m.insert(m.end(), {std::uint8_t(name.size()), 0, std::uint8_t(name.size()), 0,
                     std::uint8_t(nameOffset), 0, 0, 0});
  m.insert(m.end(), {0x33, 0x82, 0x8a, 0xe2});
  m.insert(m.end(), serverChallenge.begin(), serverChallenge.end());
  m.insert(m.end(), 8, 0);
  m.insert(m.end(), {std::uint8_t(targetInfo.size()), 0, std::uint8_t(targetInfo.size()), 0,
                     std::uint8_t(infoOffset), 0, 0, 0});
  m.insert(m.end(), {0x06, 0x00, 0x70, 0x17, 0x00, 0x00, 0x00, 0x0f});
  m.insert(m.end(), name.begin(), name.end());
  m.insert(m.end(), targetInfo.begin(), targetInfo.end());
  return m;
}

inline bool isMessageOfType(const Bytes& m, std::uint8_t type) {
  return m.size() >= 12 && std::memcmp(m.data(), "NTLMSSP\0", 8) == 0 && m[8] == type &&
         m[9] == 0 && m[10] == 0 && m[11] == 0;
}

struct AuthenticateMessage {
  Bytes lm, nt, domain, user, workstation;
  std::uint32_t flags = 0;
};

inline std::optional<AuthenticateMessage> parseAuthenticate(const Bytes& m) {
  if (m.size() < 64 || !isMessageOfType(m, 3)) return std::nullopt;
  bool ok = true;
  auto field = [&](std::size_t at) {
    std::size_t length = std::size_t(m[at] | (m[at + 1] << 8));
    std::size_t offset = std::size_t(m[at + 4] | (m[at + 5] << 8) | (m[at + 6] << 16));
    if (offset + length > m.size()) {
      ok = false;
      return Bytes();
    }
    return Bytes(m.begin() + std::ptrdiff_t(offset), m.begin() + std::ptrdiff_t(offset + length));
  };
  AuthenticateMessage a;
  a.lm = field(12);
  a.nt = field(20);
  a.domain = field(28);
  a.user = field(36);
  a.workstation = field(44);
  a.flags = std::uint32_t(m[60]) | std::uint32_t(m[61]) << 8 | std::uint32_t(m[62]) << 16 |
            std::uint32_t(m[63]) << 24;
  if (!ok) return std::nullopt;
  return a;
}

inline Bytes hmacMd5(const Bytes& key, const Bytes& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_md5(), key.data(), int(key.size()), data.data(), data.size(), out, &length);
  return Bytes(out, out + length);
}

// NTOWFv2: HMAC-MD5 keyed with MD4 of the UTF-16LE password, over UTF-16LE(USER Domain).
inline Bytes responseKey(const std::string& user, const std::string& password,
                         const std::string& domain) {
  Bytes unicodePassword = utf16le(password);
  Bytes ntHash(MD4_DIGEST_LENGTH);
  MD4_CTX md4;
  MD4Init(&md4);
  MD4Update(&md4, unicodePassword.data(), unicodePassword.size());
  MD4Final(ntHash.data(), &md4);
  Bytes identity = utf16le(user, true);
  Bytes unicodeDomain = utf16le(domain);
  identity.insert(identity.end(), unicodeDomain.begin(), unicodeDomain.end());
  return hmacMd5(ntHash, identity);
}

// True when the NTLMv2 proof (and the LMv2 proof, unless it is left empty) of `message`
// answer `serverChallenge` for these credentials.
inline bool proofsMatch(const AuthenticateMessage& message, const Bytes& serverChallenge,
                        const std::string& user, const std::string& password,
                        const std::string& domain) {
  if (message.nt.size() <= 16 + 28 || message.lm.size() != 24) return false;
  Bytes key = responseKey(user, password, domain);
  Bytes proofInput = serverChallenge;
  proofInput.insert(proofInput.end(), message.nt.begin() + 16, message.nt.end());
  if (hmacMd5(key, proofInput) != Bytes(message.nt.begin(), message.nt.begin() + 16)) return false;
  if (message.lm == Bytes(24, 0)) return true;
  Bytes lmInput = serverChallenge;
  lmInput.insert(lmInput.end(), message.lm.begin() + 16, message.lm.end());
  return hmacMd5(key, lmInput) == Bytes(message.lm.begin(), message.lm.begin() + 16);
}

}  // namespace testsupport::ntlm
