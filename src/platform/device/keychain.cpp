/*
 * Keeps generic-password items as an array of dictionaries in one binary property list file under
 * the app home. Each public call first checks the query's class, then takes one process-wide mutex
 * and holds it from load through save. Under the lock it reads the whole file, works on the
 * in-memory array, and after a change writes the whole array back. Holding the lock across the
 * whole call means two concurrent changes cannot overwrite each other. matches decides which items
 * a query selects, samePrimaryKey guards itemAdd against duplicates, and answer shapes what
 * itemCopyMatching hands back.
 */
#include "platform/device/keychain.h"

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <system_error>

#include "platform/base/app_home.h"
#include "platform/base/atomic_file.h"
#include "platform/base/log.h"
#include "platform/base/property_list.h"

namespace platform {
namespace {

std::mutex& storeMutex() {
  // One mutex for every keychain call in the process; being function-local, it exists before its
  // first use.
  static std::mutex mutex;
  return mutex;
}

bool isControlKey(std::string_view key) {
  // These keys shape the answer, not the selection; kSecValueData is among them, so a secret in a
  // query never has to equal the stored one.
  return key == kSecReturnData || key == kSecReturnAttributes || key == kSecMatchLimit ||
         key == kSecValueData;
}

bool matches(const Dictionary& item, const Dictionary& query) {
  for (const auto& [key, value] : query) {
    // Because control keys are skipped, a query of just class and kSecReturnData matches every
    // generic-password item.
    if (isControlKey(key)) continue;
    auto found = item.find(key);
    // An attribute missing from the item fails the match, while attributes the query does not name
    // are ignored.
    if (found == item.end() || !(found->second == value)) return false;
  }
  return true;
}

bool samePrimaryKey(const Dictionary& a, const Dictionary& b) {
  for (std::string_view key : {kSecClass, kSecAttrAccount, kSecAttrService, kSecAttrAccessGroup}) {
    auto x = a.find(key);
    auto y = b.find(key);
    // A key absent from a dictionary compares as this default Value, so two items that both lack
    // an access group agree on it.
    const Value none;
    if (!((x == a.end() ? none : x->second) == (y == b.end() ? none : y->second))) return false;
  }
  return true;
}

bool isGenericPassword(const Value& v) {
  auto cls = v[kSecClass].asString();
  // Both a dictionary and the "genp" class are required; otherwise callers answer errSecParam
  // before touching the file.
  return v.isDictionary() && cls && *cls == kSecClassGenericPassword;
}

// The items on disk; nothing when the file exists but cannot be read.
// REQUIRES: storeMutex() held.
std::optional<Array> load() {
  const std::filesystem::path path = Keychain::storePath();
  std::error_code ec;
  // A missing file is an empty keychain, so the first itemAdd starts from nothing.
  if (!std::filesystem::exists(path, ec)) return Array{};
  Error error;
  std::optional<Value> list = PropertyList::fromFile(path, nullptr, &error);
  // A file that parses to something other than an array counts as unreadable too, and is never
  // overwritten.
  if (!list || !list->isArray()) {
    log("keychain: cannot read " + path.string());
    return std::nullopt;
  }
  return *list->asArray();
}

// REQUIRES: storeMutex() held.
bool save(const Array& items) {
  const std::filesystem::path path = Keychain::storePath();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // chmod also tightens a folder that already existed; if create_directories failed, chmod fails
  // too and nothing is written.
  if (::chmod(path.parent_path().c_str(), 0700) != 0) {
    log("keychain: cannot protect " + path.parent_path().string());
    return false;
  }
  std::optional<Data> bytes = PropertyList::toData(Value(items), PropertyListFormat::Binary);
  if (!bytes ||
      !writeFileAtomically(
          path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
          nullptr, 0600)) {
    log("keychain: cannot write " + path.string());
    return false;
  }
  return true;
}

Value answer(const Dictionary& item, const Dictionary& query) {
  auto flag = [&](std::string_view key) {
    auto it = query.find(key);
    return it != query.end() && it->second.boolValue();
  };
  const bool data = flag(kSecReturnData);
  const bool attributes = flag(kSecReturnAttributes);
  auto secret = item.find(kSecValueData);
  // With only kSecReturnData set the answer is the bare secret, or empty bytes for an item stored
  // without one.
  if (data && !attributes) return secret == item.end() ? Value(Data{}) : secret->second;
  Dictionary out = item;
  // Neither flag, or only kSecReturnAttributes, gives the attributes without the secret; both
  // flags keep it in.
  if (!data) out.erase(std::string(kSecValueData));
  return Value(std::move(out));
}

}  // namespace

std::filesystem::path Keychain::storePath() {
  return AppHome::library() / "Keychains" / "keychain.plist";
}

OSStatus Keychain::itemAdd(const Value& attributes) {
  // Bad input is refused before the lock, so it never touches the file.
  if (!isGenericPassword(attributes)) return errSecParam;
  std::lock_guard lock(storeMutex());
  std::optional<Array> items = load();
  if (!items) return errSecIO;
  const Dictionary& added = *attributes.asDictionary();
  for (const Value& item : *items)
    if (samePrimaryKey(*item.asDictionary(), added)) return errSecDuplicateItem;
  Dictionary stored;
  for (const auto& [key, value] : added)
    if (!isControlKey(key) || key == kSecValueData) stored.emplace(key, value);
  items->push_back(Value(std::move(stored)));
  return save(*items) ? errSecSuccess : errSecIO;
}

OSStatus Keychain::itemCopyMatching(const Value& query, Value* result) {
  if (!isGenericPassword(query)) return errSecParam;
  std::lock_guard lock(storeMutex());
  std::optional<Array> items = load();
  if (!items) return errSecIO;
  const Dictionary& q = *query.asDictionary();
  // Any other or missing limit means one answer: the loop stops at the first match.
  const bool all = query[kSecMatchLimit].stringValue() == kSecMatchLimitAll;
  Array found;
  for (const Value& item : *items) {
    if (!item.isDictionary() || !matches(*item.asDictionary(), q)) continue;
    found.push_back(answer(*item.asDictionary(), q));
    if (!all) break;
  }
  if (found.empty()) return errSecItemNotFound;
  // result may be null, and the call then only reports whether something matched.
  if (result) *result = all ? Value(std::move(found)) : found.front();
  return errSecSuccess;
}

OSStatus Keychain::itemUpdate(const Value& query, const Value& attributes) {
  if (!isGenericPassword(query) || !attributes.isDictionary()) return errSecParam;
  std::lock_guard lock(storeMutex());
  std::optional<Array> items = load();
  if (!items) return errSecIO;
  bool any = false;
  for (Value& item : *items) {
    if (!item.isDictionary() || !matches(*item.asDictionary(), *query.asDictionary())) continue;
    Dictionary changed = *item.asDictionary();
    for (const auto& [key, value] : *attributes.asDictionary())
      if (key != kSecClass && (!isControlKey(key) || key == kSecValueData))
        changed.insert_or_assign(key, value);
    item = Value(std::move(changed));
    any = true;
  }
  // Nothing is written when no item matched.
  if (!any) return errSecItemNotFound;
  return save(*items) ? errSecSuccess : errSecIO;
}

OSStatus Keychain::itemDelete(const Value& query) {
  if (!isGenericPassword(query)) return errSecParam;
  std::lock_guard lock(storeMutex());
  std::optional<Array> items = load();
  if (!items) return errSecIO;
  const std::size_t before = items->size();
  std::erase_if(*items, [&](const Value& item) {
    // Entries that are not dictionaries are kept as they are.
    return item.isDictionary() && matches(*item.asDictionary(), *query.asDictionary());
  });
  // An unchanged count means nothing matched, and the file is left as it was.
  if (items->size() == before) return errSecItemNotFound;
  return save(*items) ? errSecSuccess : errSecIO;
}

}  // namespace platform
