// platform::Keychain: the phone's keychain of generic-password items, kept in one file of
// the app home.
//
// An item is a dictionary of attributes (strings under the keys below) plus its secret
// bytes under kSecValueData. Queries are dictionaries too: their class and every plain
// attribute they carry must equal the item's; the control keys (kSecReturnData,
// kSecReturnAttributes, kSecMatchLimit) and a kSecValueData in a query only shape the
// answer. Two items may not share class, account, service and access group (their
// primary key): adding a second one answers errSecDuplicateItem.
//
// Storage: Library/Keychains/keychain.plist under the app home, a binary property list
// written whole on every change (temporary file, rename), mode 0600 in a folder of mode
// 0700, so items survive a restart and only the owner can read them. A file that cannot
// be read or parsed is left alone and every call answers errSecIO (nothing is silently
// thrown away). Secrets never reach the log.
//
// Thread safety: every function may be called from any thread (one process-wide lock).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/base/value.h"

namespace platform {

using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecIO = -36;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;

inline constexpr std::string_view kSecClass = "class";
inline constexpr std::string_view kSecClassGenericPassword = "genp";
inline constexpr std::string_view kSecAttrAccessGroup = "agrp";
inline constexpr std::string_view kSecAttrAccount = "acct";
inline constexpr std::string_view kSecAttrService = "svce";
inline constexpr std::string_view kSecAttrGeneric = "gena";
inline constexpr std::string_view kSecAttrLabel = "labl";
inline constexpr std::string_view kSecAttrDescription = "desc";
inline constexpr std::string_view kSecValueData = "v_Data";
inline constexpr std::string_view kSecReturnData = "r_Data";
inline constexpr std::string_view kSecReturnAttributes = "r_Attributes";
inline constexpr std::string_view kSecMatchLimit = "m_Limit";
inline constexpr std::string_view kSecMatchLimitOne = "m_LimitOne";
inline constexpr std::string_view kSecMatchLimitAll = "m_LimitAll";

class Keychain {
 public:
  // Adds an item (a dictionary with kSecClass = kSecClassGenericPassword).
  [[nodiscard]] static OSStatus itemAdd(const Value& attributes);
  // Finds the first matching item (all of them, as an array, with kSecMatchLimitAll).
  // *result gets the secret bytes when only kSecReturnData is true, else the attributes
  // (with the secret when kSecReturnData is true too). errSecItemNotFound when none.
  [[nodiscard]] static OSStatus itemCopyMatching(const Value& query, Value* result);
  // Sets `attributes` on every matching item.
  [[nodiscard]] static OSStatus itemUpdate(const Value& query, const Value& attributes);
  // Removes every matching item.
  [[nodiscard]] static OSStatus itemDelete(const Value& query);

  // The file the items live in (under the current app home).
  static std::filesystem::path storePath();
};

}  // namespace platform
