// OAConsumer: the consumer (client) credentials of OAuth 1.0 signing, key and secret.
//
// A plain value: a signed request keeps its own copy. The secret is only ever used to
// build signing keys; it is never logged.
//
// Thread safety: a value; use each object on one thread at a time.
#pragma once

#include <string>
#include <utility>

namespace oauth {

class OAConsumer {
 public:
  // initWithKey:secret:
  OAConsumer(std::string key, std::string secret)
      : key_(std::move(key)), secret_(std::move(secret)) {}

  const std::string& key() const { return key_; }
  void setKey(std::string key) { key_ = std::move(key); }
  const std::string& secret() const { return secret_; }
  void setSecret(std::string secret) { secret_ = std::move(secret); }

 private:
  std::string key_;
  std::string secret_;
};

}  // namespace oauth
