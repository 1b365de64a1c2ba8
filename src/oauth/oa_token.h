// OAToken: the token credentials of OAuth 1.0 signing (key, secret and the verifier,
// called `pin`), made from a token reply body or kept between runs.
//
// A default token (empty key and secret, no pin) stands for "no token yet". A value that
// a reply did not name stays absent (nullopt).
//
// Storage: the key goes to the standard user defaults under "OAUTH_<prefix>_<provider>_KEY".
// The secret never goes there: it is kept under the name "OAUTH_<prefix>_<provider>_SECRET"
// in a private store, Library/oauth_token_secrets.plist in the app home, a property list
// readable and writable by the owner only (mode 0600) and always written whole. Storing a
// token also removes any secret that an older build left in the defaults under that name.
// The pin is never stored.
//
// Thread safety: a token is a value used on one thread at a time; the store functions may
// be called from any thread (the private store is guarded by one lock).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.h"

namespace oauth {

class OAToken {
 public:
  // init: the empty token.
  OAToken() : key_(std::string()), secret_(std::string()) {}
  // initWithKey:secret:
  OAToken(std::optional<std::string> key, std::optional<std::string> secret)
      : key_(std::move(key)), secret_(std::move(secret)) {}

  // initWithHTTPResponseBody: reads "oauth_token", "oauth_token_secret" and
  // "oauth_verifier" from a reply body "name=value&...", values as they stand; a later
  // piece of the same name wins, other names are ignored, unnamed fields stay absent.
  [[nodiscard]] static OAToken createWithHTTPResponseBody(std::string_view body);

  // initWithUserDefaultsUsingServiceProviderName:prefix: the stored token, or nothing when
  // the key or the secret is missing.
  [[nodiscard]] static std::optional<OAToken> createWithUserDefaults(
      std::string_view serviceProviderName, std::string_view prefix);

  // storeInUserDefaultsWithServiceProviderName:prefix: stores key and secret (see above)
  // and writes both to disk at once. An absent key or secret removes the stored one. False
  // (and *error) when the private store or the defaults cannot be written.
  [[nodiscard]] bool storeInUserDefaults(std::string_view serviceProviderName,
                                         std::string_view prefix,
                                         platform::Error* error = nullptr) const;

  const std::optional<std::string>& key() const { return key_; }
  void setKey(std::optional<std::string> key) { key_ = std::move(key); }
  const std::optional<std::string>& secret() const { return secret_; }
  void setSecret(std::optional<std::string> secret) { secret_ = std::move(secret); }
  const std::optional<std::string>& pin() const { return pin_; }
  void setPin(std::optional<std::string> pin) { pin_ = std::move(pin); }

  // A key that is there and not empty: a token to send.
  bool hasKey() const { return key_ && !key_->empty(); }
  // Key and secret both there and not empty: a token to sign with.
  bool hasKeyAndSecret() const { return hasKey() && secret_ && !secret_->empty(); }

 private:
  std::optional<std::string> key_;
  std::optional<std::string> secret_;
  std::optional<std::string> pin_;
};

}  // namespace oauth
