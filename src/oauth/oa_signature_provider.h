// The OAuth 1.0 signature methods: the OASignatureProviding interface and its two
// implementations, HMAC-SHA1 and PLAINTEXT.
//
// A provider turns the signature base string and the signing key ("consumer secret &
// token secret", both encoded) into the oauth_signature text. Providers hold no state; a
// signed request owns its provider.
//
// Thread safety: stateless; any thread.
#pragma once

#include <string>
#include <string_view>

namespace oauth {

class OASignatureProviding {
 public:
  virtual ~OASignatureProviding() = default;
  // The method's name as it goes on the wire ("HMAC-SHA1", "PLAINTEXT").
  [[nodiscard]] virtual std::string name() const = 0;
  // signClearText:withSecret:
  [[nodiscard]] virtual std::string signClearText(std::string_view text,
                                                  std::string_view secret) const = 0;
};

// The Base64 text (28 characters, one "=") of the HMAC-SHA1 of the UTF-8 text under the
// UTF-8 secret.
class OAHMAC_SHA1SignatureProvider final : public OASignatureProviding {
 public:
  std::string name() const override { return "HMAC-SHA1"; }
  std::string signClearText(std::string_view text, std::string_view secret) const override;
};

// The secret itself; the text is ignored. Only safe over TLS.
class OAPlaintextSignatureProvider final : public OASignatureProviding {
 public:
  std::string name() const override { return "PLAINTEXT"; }
  std::string signClearText(std::string_view text, std::string_view secret) const override;
};

}  // namespace oauth
