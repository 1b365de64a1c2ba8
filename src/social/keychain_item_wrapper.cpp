/*
 * Holds one generic-password keychain item, found by its generic attribute and optional access
 * group, as a dictionary of attributes with the secret under kSecValueData as a string. The
 * constructor reads the attributes, then the data through a second query; with no readable item it
 * starts from blank account, label, description and secret. setObject changes the dictionary and
 * writes it back at once, adding the item or updating it. The two format helpers turn the secret
 * into bytes for the keychain and back into text.
 */
#include "social/keychain_item_wrapper.h"

#include "platform/base/log.h"

namespace social {
namespace {

using platform::Dictionary;
using platform::Value;

std::string key(std::string_view k) {
  return std::string(k);
}

void report(std::string_view message, platform::OSStatus status) {
  platform::log(std::string(message) + " (status " + std::to_string(status) + ")");
}

}  // namespace

KeychainItemWrapper::KeychainItemWrapper(std::string identifier,
                                         std::optional<std::string> accessGroup) {
  genericPasswordQuery_.emplace(key(platform::kSecClass),
                                Value(platform::kSecClassGenericPassword));
  genericPasswordQuery_.emplace(key(platform::kSecAttrGeneric), Value(identifier));
  if (accessGroup)
    genericPasswordQuery_.emplace(key(platform::kSecAttrAccessGroup), Value(*accessGroup));
  genericPasswordQuery_.emplace(key(platform::kSecMatchLimit), Value(platform::kSecMatchLimitOne));
  genericPasswordQuery_.emplace(key(platform::kSecReturnAttributes), Value(true));

  Value found;
  const platform::OSStatus status =
      platform::Keychain::itemCopyMatching(Value(genericPasswordQuery_), &found);
  // The lookup returns attributes only, so the secret is fetched by secItemFormatToDictionary; if
  // that fails the wrapper falls through to blank fields. A missing item is normal on first use
  // and is not logged.
  if (status == platform::errSecSuccess && found.isDictionary()) {
    if (auto data = secItemFormatToDictionary(*found.asDictionary())) {
      keychainItemData_ = std::move(*data);
      return;
    }
  } else if (status != platform::errSecItemNotFound) {
    report("Couldn't read the Keychain Item.", status);
  }
  (void)resetKeychainItem();
  keychainItemData_.insert_or_assign(key(platform::kSecAttrGeneric), Value(std::move(identifier)));
  if (accessGroup)
    keychainItemData_.insert_or_assign(key(platform::kSecAttrAccessGroup), Value(*accessGroup));
}

const Value& KeychainItemWrapper::objectForKey(std::string_view k) const {
  static const Value none;
  auto it = keychainItemData_.find(k);
  return it == keychainItemData_.end() ? none : it->second;
}

bool KeychainItemWrapper::setObject(const Value& value, std::string_view k) {
  // A null value is ignored and an unchanged value skips the keychain; both count as success.
  if (value.isNull() || objectForKey(k) == value) return true;
  keychainItemData_.insert_or_assign(key(k), value);
  return writeToKeychain();
}

bool KeychainItemWrapper::resetKeychainItem() {
  bool ok = true;
  // The delete matches on the whole current item in keychain format; an item that is already gone
  // counts as success.
  if (!keychainItemData_.empty()) {
    const platform::OSStatus status =
        platform::Keychain::itemDelete(Value(dictionaryToSecItemFormat(keychainItemData_)));
    if (status != platform::errSecSuccess && status != platform::errSecItemNotFound) {
      report("Problem deleting current dictionary.", status);
      ok = false;
    }
  }
  // These fields are set to "" rather than removed, so objectForKey returns an empty string for
  // them and not null.
  for (std::string_view k : {platform::kSecAttrAccount, platform::kSecAttrLabel,
                             platform::kSecAttrDescription, platform::kSecValueData})
    keychainItemData_.insert_or_assign(key(k), Value(""));
  return ok;
}

bool KeychainItemWrapper::writeToKeychain() {
  Value found;
  platform::OSStatus status =
      platform::Keychain::itemCopyMatching(Value(genericPasswordQuery_), &found);
  // The keychain is queried on every write, so the choice between add and update follows what is
  // stored now, not what the constructor found.
  if (status == platform::errSecItemNotFound) {
    status = platform::Keychain::itemAdd(Value(dictionaryToSecItemFormat(keychainItemData_)));
    if (status != platform::errSecSuccess) report("Couldn't add the Keychain Item.", status);
    return status == platform::errSecSuccess;
  }
  if (status != platform::errSecSuccess || !found.isDictionary()) {
    report("Couldn't update the Keychain Item.", status);
    return false;
  }
  // The stored attributes form the match, with the class added back, and the class is taken out of
  // the changes so that only attributes and data are updated.
  Dictionary match = *found.asDictionary();
  match.insert_or_assign(key(platform::kSecClass), genericPasswordQuery_[key(platform::kSecClass)]);
  Dictionary changes = dictionaryToSecItemFormat(keychainItemData_);
  changes.erase(key(platform::kSecClass));
  status = platform::Keychain::itemUpdate(Value(std::move(match)), Value(std::move(changes)));
  if (status != platform::errSecSuccess) report("Couldn't update the Keychain Item.", status);
  return status == platform::errSecSuccess;
}

Dictionary KeychainItemWrapper::dictionaryToSecItemFormat(const Dictionary& data) {
  Dictionary out = data;
  out.insert_or_assign(key(platform::kSecClass), Value(platform::kSecClassGenericPassword));
  // A missing secret is written as empty data, so the stored item always has a data field.
  auto secret = data.find(platform::kSecValueData);
  const std::string text = secret == data.end() ? std::string() : secret->second.stringValue();
  out.insert_or_assign(key(platform::kSecValueData),
                       Value(platform::Data(text.begin(), text.end())));
  return out;
}

std::optional<Dictionary> KeychainItemWrapper::secItemFormatToDictionary(
    const Dictionary& attributes) {
  // The returned attributes become the query, asking for data instead of attributes; the result
  // keeps those attributes and holds the bytes as a string under kSecValueData.
  Dictionary query = attributes;
  query.insert_or_assign(key(platform::kSecReturnData), Value(true));
  query.insert_or_assign(key(platform::kSecClass), Value(platform::kSecClassGenericPassword));
  query.erase(key(platform::kSecReturnAttributes));
  Value secret;
  const platform::OSStatus status = platform::Keychain::itemCopyMatching(Value(query), &secret);
  if (status != platform::errSecSuccess || !secret.isData()) {
    report("Serious error, no matching item found in the keychain.", status);
    return std::nullopt;
  }
  query.erase(key(platform::kSecReturnData));
  const platform::Data& bytes = *secret.asData();
  query.insert_or_assign(key(platform::kSecValueData),
                         Value(std::string(bytes.begin(), bytes.end())));
  return query;
}

}  // namespace social
