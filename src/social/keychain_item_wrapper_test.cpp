/*
 * Tests KeychainItemWrapper against a keychain kept under a temporary app home. SetUp points the
 * app home at a fresh temporary directory, so each test starts with no keychain store, and
 * stored() can show that a read wrote nothing. The tests cover an identifier with no item, a reset
 * followed by two writes and a reopen, the skipping of null and repeated values, and a store the
 * keychain cannot read.
 */
#include "social/keychain_item_wrapper.h"

#include <gtest/gtest.h>

#include "platform/base/app_home.h"
#include "support/temp_dir.h"

namespace social {
namespace {

using platform::Value;

// The same identifier as kEncryptionKeychainIdentifier, so these tests use the item the login
// screen writes.
constexpr const char* kIdentifier = "_rgngpseygtl_davwzv_stt";

class KeychainItemWrapperTest : public ::testing::Test {
 protected:
  // ASSERT_TRUE stops the test when the root cannot be moved to the temporary directory, so no
  // test goes on with a store from somewhere else.
  void SetUp() override { ASSERT_TRUE(platform::AppHome::setRoot(home.path())); }
  // The store file exists only after the keychain has written something, so its absence proves
  // that nothing was written.
  bool stored() const { return std::filesystem::exists(platform::Keychain::storePath()); }
  testsupport::TempDir home;
};

TEST_F(KeychainItemWrapperTest, AMissingItemReadsEmptyAndWritesNothing) {
  KeychainItemWrapper item(kIdentifier, std::nullopt);
  for (std::string_view key : {platform::kSecAttrAccount, platform::kSecAttrLabel,
                               platform::kSecAttrDescription, platform::kSecValueData})
    EXPECT_EQ(item.objectForKey(key), Value("")) << key;
  // The generic attribute holds the identifier even when there is no item, because the item is
  // looked up by it.
  EXPECT_EQ(item.objectForKey(platform::kSecAttrGeneric), Value(kIdentifier));
  // Opening and reading alone must not create the store.
  EXPECT_FALSE(stored());
}

TEST_F(KeychainItemWrapperTest, ResetThenAccountAndSecretMakeOneItemThatReopens) {
  {
    KeychainItemWrapper item(kIdentifier, std::nullopt);
    ASSERT_TRUE(item.resetKeychainItem());
    ASSERT_TRUE(item.setObject(Value("Messge_Send"), platform::kSecAttrAccount));
    ASSERT_TRUE(item.setObject(Value("a2V5"), platform::kSecValueData));
  }
  Value all;
  // The query goes to the keychain directly, not through the wrapper, and asks for every
  // generic-password item. It checks that two setObject calls updated one item instead of adding a
  // second.
  ASSERT_EQ(
      platform::Keychain::itemCopyMatching(
          Value(platform::Dictionary{{"class", Value("genp")}, {"m_Limit", Value("m_LimitAll")}}),
          &all),
      platform::errSecSuccess);
  EXPECT_EQ(all.count(), 1u);

  // A new wrapper rereads the keychain, so these values prove the writes were stored and not only
  // kept in memory.
  KeychainItemWrapper reopened(kIdentifier, std::nullopt);
  EXPECT_EQ(reopened.objectForKey(platform::kSecAttrAccount), Value("Messge_Send"));
  EXPECT_EQ(reopened.objectForKey(platform::kSecValueData), Value("a2V5"));

  // A second login: reset and write a new key; still one item, with the new key.
  ASSERT_TRUE(reopened.resetKeychainItem());
  ASSERT_TRUE(reopened.setObject(Value("Messge_Send"), platform::kSecAttrAccount));
  ASSERT_TRUE(reopened.setObject(Value("bmV3"), platform::kSecValueData));
  // The reset deleted the old item before the new key went in, so a fresh read finds only the new
  // key.
  EXPECT_EQ(KeychainItemWrapper(kIdentifier, std::nullopt).objectForKey(platform::kSecValueData),
            Value("bmV3"));
}

TEST_F(KeychainItemWrapperTest, TheSameValueTwiceWritesOnce) {
  KeychainItemWrapper item(kIdentifier, std::nullopt);
  ASSERT_TRUE(item.setObject(Value("k"), platform::kSecValueData));
  // Take the item away behind the wrapper's back: a second write would bring it back.
  ASSERT_EQ(platform::Keychain::itemDelete(Value(platform::Dictionary{{"class", Value("genp")}})),
            platform::errSecSuccess);
  // Returns true without writing, because the value matches what is in memory. Had it written, the
  // deleted item would come back with "k".
  EXPECT_TRUE(item.setObject(Value("k"), platform::kSecValueData));
  // A null value is ignored and also returns true.
  EXPECT_TRUE(item.setObject(Value(), platform::kSecValueData));
  // Reading "" confirms that neither call above wrote anything.
  EXPECT_EQ(KeychainItemWrapper(kIdentifier, std::nullopt).objectForKey(platform::kSecValueData),
            Value(""));
}

TEST_F(KeychainItemWrapperTest, AKeychainFailureIsReportedNotFatal) {
  std::filesystem::create_directories(platform::Keychain::storePath().parent_path());
  // A directory at the store path makes the keychain's file access fail. setObject must then
  // return false and not crash.
  std::filesystem::create_directory(platform::Keychain::storePath());  // unreadable as a file
  KeychainItemWrapper item(kIdentifier, std::nullopt);
  EXPECT_FALSE(item.setObject(Value("k"), platform::kSecValueData));
}

}  // namespace
}  // namespace social
