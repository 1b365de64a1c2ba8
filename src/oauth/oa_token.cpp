/*
 * Parses token replies and keeps tokens between runs. The key goes into the standard user
 * defaults; the secret goes into a separate owner-only property list guarded by one process-wide
 * mutex. defaultsKey builds the names used in both places, so a token is found only under the same
 * prefix and provider it was stored with. Storing writes the private store first and the defaults
 * after, so a failure in the private store leaves the defaults untouched.
 */
#include "oauth/oa_token.h"

#include <filesystem>
#include <mutex>

#include "platform/base/app_home.h"
#include "platform/base/atomic_file.h"
#include "platform/base/log.h"
#include "platform/base/property_list.h"
#include "platform/base/user_defaults.h"
#include "platform/base/value.h"

namespace oauth {

namespace {

// For example, prefix "abc", provider "Svc" and suffix "KEY" give "OAUTH_abc_Svc_KEY"; the prefix
// always comes before the provider.
std::string defaultsKey(std::string_view prefix, std::string_view serviceProviderName,
                        std::string_view suffix) {
  std::string key = "OAUTH_";
  key.append(prefix).append("_").append(serviceProviderName).append("_").append(suffix);
  return key;
}

// The private store of token secrets: one dictionary in an owner-only file. Reads and
// read-modify-writes go through one lock so two stores never lose each other's secret.
std::mutex& secretStoreMutex() {
  // A function-local static is built on first use, so the order of static initialisation does not
  // matter.
  static std::mutex mutex;
  return mutex;
}

std::filesystem::path secretStorePath() {
  return platform::AppHome::library() / "oauth_token_secrets.plist";
}

// The stored dictionary; empty when the file is missing. nullopt when it exists but
// cannot be read, so a write never replaces secrets it could not see.
std::optional<platform::Dictionary> readSecretStore(platform::Error* error) {
  const auto path = secretStorePath();
  std::error_code ec;
  // A missing file, or one whose existence cannot be checked, reads as an empty store.
  if (!std::filesystem::exists(path, ec)) return platform::Dictionary{};
  auto list = platform::PropertyList::fromFile(path, nullptr, error);
  if (!list) return std::nullopt;
  if (const auto* dictionary = list->asDictionary()) return *dictionary;
  // A readable property list that is not a dictionary also counts as empty.
  return platform::Dictionary{};
}

bool writeSecretStore(const platform::Dictionary& secrets, platform::Error* error) {
  // The store is written in binary format through writeFileAtomically with mode 0600.
  auto bytes = platform::PropertyList::toData(platform::Value(secrets),
                                              platform::PropertyListFormat::Binary, error);
  if (!bytes) return false;
  return platform::writeFileAtomically(
      secretStorePath(),
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), error, 0600);
}

}  // namespace

OAToken OAToken::createWithHTTPResponseBody(std::string_view body) {
  OAToken token{std::nullopt, std::nullopt};
  // The body is split on "&", and each piece on its first "=", so "oauth_token=a=b" gives "a=b".
  // For "a=1&b" the pieces are "a=1" and "b"; "b" has no "=" and is skipped, then start becomes 6
  // and the loop ends. An empty body yields a single empty piece.
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view piece = body.substr(start, end - start);
    std::size_t equals = piece.find('=');
    if (equals != std::string_view::npos) {
      std::string_view name = piece.substr(0, equals);
      std::string value(piece.substr(equals + 1));
      if (name == "oauth_token") {
        token.key_ = std::move(value);
      } else if (name == "oauth_token_secret") {
        token.secret_ = std::move(value);
      } else if (name == "oauth_verifier") {
        token.pin_ = std::move(value);
      }
    }
    // After the last piece, end equals body.size(), so start passes the size and the loop stops.
    start = end + 1;
  }
  return token;
}

std::optional<OAToken> OAToken::createWithUserDefaults(std::string_view serviceProviderName,
                                                       std::string_view prefix) {
  auto key = platform::UserDefaults::standard().stringForKey(
      defaultsKey(prefix, serviceProviderName, "KEY"));
  // With no key in the defaults, the secret file is never read.
  if (!key) return std::nullopt;
  std::optional<platform::Dictionary> secrets;
  {
    // Only the read is locked; the copy is used after the lock is released.
    std::lock_guard lock(secretStoreMutex());
    secrets = readSecretStore(nullptr);
  }
  if (!secrets) return std::nullopt;
  auto it = secrets->find(defaultsKey(prefix, serviceProviderName, "SECRET"));
  // A secret stored as anything other than a string counts as missing.
  if (it == secrets->end() || !it->second.isString()) return std::nullopt;
  return OAToken(std::move(key), it->second.stringValue());
}

bool OAToken::storeInUserDefaults(std::string_view serviceProviderName, std::string_view prefix,
                                  platform::Error* error) const {
  const std::string keyName = defaultsKey(prefix, serviceProviderName, "KEY");
  const std::string secretName = defaultsKey(prefix, serviceProviderName, "SECRET");
  {
    // Read, change and write happen under one hold of the lock, so two stores in this process
    // cannot drop each other's entry.
    std::lock_guard lock(secretStoreMutex());
    auto secrets = readSecretStore(error);
    // If the store cannot be read, nothing is written, because a write would replace every secret
    // it could not see.
    if (!secrets) {
      platform::log("OAToken: the token secret store cannot be read; token not stored");
      return false;
    }
    if (secret_) {
      (*secrets)[secretName] = platform::Value(*secret_);
    } else {
      secrets->erase(secretName);
    }
    if (!writeSecretStore(*secrets, error)) {
      platform::log("OAToken: the token secret store cannot be written; token not stored");
      return false;
    }
  }
  auto& defaults = platform::UserDefaults::standard();
  // An absent key is stored as an empty Value.
  defaults.setObject(keyName, key_ ? platform::Value(*key_) : platform::Value());
  // Never leave a clear-text secret in the defaults file.
  defaults.removeObjectForKey(secretName);
  // By the time synchronize runs, the secret is already on disk.
  if (!defaults.synchronize()) {
    return platform::fail(
        error,
        platform::Error{
            "OAToken", 1, {{"NSLocalizedDescription", "the user defaults cannot be written"}}});
  }
  return true;
}

}  // namespace oauth
