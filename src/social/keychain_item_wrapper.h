// KeychainItemWrapper: one generic-password item of the keychain, read and written as a
// small dictionary of attributes.
//
// In memory (keychainItemData) the secret is a string under kSecValueData; in the
// keychain it is the UTF-8 bytes. The item is found by its generic attribute (the
// identifier) and, when given, its access group. Opening an identifier that has no item
// gives empty account, label, description and secret and writes nothing; each change
// made with setObject() is written at once.
//
// Keychain failures are reported by the functions' results and logged with the
// attributes' names only, never the secret; they never stop the app.
//
// Ownership: a plain value-owning object, alive for one read or write sequence.
// Thread safety: one thread at a time (the keychain itself may be used from any thread).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/value.h"
#include "platform/device/keychain.h"

namespace social {

class KeychainItemWrapper {
 public:
  KeychainItemWrapper(std::string identifier, std::optional<std::string> accessGroup);

  // The value of an attribute in memory (null when absent).
  const platform::Value& objectForKey(std::string_view key) const;
  // Ignores a null value and a value equal to the current one (true: nothing to do);
  // otherwise keeps it and writes the item. False when the keychain refused the write.
  bool setObject(const platform::Value& value, std::string_view key);
  // Deletes the stored item (when there was one in memory) and clears account, label,
  // description and secret in memory. False when the keychain refused the delete.
  bool resetKeychainItem();
  // Adds the item, or updates the one the query finds. False on a keychain failure.
  bool writeToKeychain();

  const platform::Dictionary& keychainItemData() const { return keychainItemData_; }
  void setKeychainItemData(platform::Dictionary data) { keychainItemData_ = std::move(data); }
  const platform::Dictionary& genericPasswordQuery() const { return genericPasswordQuery_; }
  void setGenericPasswordQuery(platform::Dictionary query) {
    genericPasswordQuery_ = std::move(query);
  }

 private:
  // The keychain's form: class set, the secret as UTF-8 bytes.
  static platform::Dictionary dictionaryToSecItemFormat(const platform::Dictionary& data);
  // The program's form of found attributes: the secret fetched and kept as a string.
  // Nothing when the secret cannot be fetched.
  static std::optional<platform::Dictionary> secItemFormatToDictionary(
      const platform::Dictionary& attributes);

  platform::Dictionary keychainItemData_;
  platform::Dictionary genericPasswordQuery_;
};

}  // namespace social
