/*
 * Tests the keychain against a fresh temporary app home per test, set in SetUp, so no test sees
 * another's file. The item and query helpers build generic-password dictionaries keyed by account,
 * and query can also ask for the secret. The tests cover the status codes for add, find, update
 * and delete, when the secret is returned, the file and folder modes, survival across a switch of
 * home, a store that will not parse, and input without the class.
 */
#include "platform/device/keychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/base/app_home.h"
#include "platform/base/atomic_file.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

Value item(std::string account, std::string secret) {
  return Value(Dictionary{{std::string(kSecClass), Value(kSecClassGenericPassword)},
                          {std::string(kSecAttrAccount), Value(std::move(account))},
                          {std::string(kSecValueData), Value(Data(secret.begin(), secret.end()))}});
}

// With returnData set the answer is the secret bytes themselves, since kSecReturnAttributes stays
// unset.
Value query(std::string account, bool returnData = false) {
  Dictionary q{{std::string(kSecClass), Value(kSecClassGenericPassword)},
               {std::string(kSecAttrAccount), Value(std::move(account))}};
  if (returnData) q.emplace(std::string(kSecReturnData), Value(true));
  return Value(std::move(q));
}

class KeychainTest : public ::testing::Test {
 protected:
  // Pointing the app home at this test's own temporary folder keeps stored items from carrying
  // into the next test.
  void SetUp() override { ASSERT_TRUE(AppHome::setRoot(home.path())); }
  testsupport::TempDir home;
};

TEST_F(KeychainTest, AddFindUpdateDeleteWithThePlatformStatusCodes) {
  Value found;
  // Before any add the store file does not exist, which reads as an empty keychain.
  EXPECT_EQ(Keychain::itemCopyMatching(query("a"), &found), errSecItemNotFound);
  EXPECT_EQ(Keychain::itemAdd(item("a", "s1")), errSecSuccess);
  // Same class and account make the same primary key, so the different secret does not help.
  EXPECT_EQ(Keychain::itemAdd(item("a", "other")), errSecDuplicateItem);

  ASSERT_EQ(Keychain::itemCopyMatching(query("a", true), &found), errSecSuccess);
  EXPECT_EQ(found, Value(Data{'s', '1'}));

  // An update carrying only v_Data replaces the secret and keeps the other attributes.
  EXPECT_EQ(Keychain::itemUpdate(query("a"), Value(Dictionary{{"v_Data", Value(Data{'s', '2'})}})),
            errSecSuccess);
  ASSERT_EQ(Keychain::itemCopyMatching(query("a", true), &found), errSecSuccess);
  EXPECT_EQ(found, Value(Data{'s', '2'}));
  // No item has account "b", so nothing is saved.
  EXPECT_EQ(Keychain::itemUpdate(query("b"), Value(Dictionary{})), errSecItemNotFound);

  EXPECT_EQ(Keychain::itemDelete(query("a")), errSecSuccess);
  EXPECT_EQ(Keychain::itemDelete(query("a")), errSecItemNotFound);
}

TEST_F(KeychainTest, AttributesComeWithoutTheSecretUnlessAsked) {
  ASSERT_EQ(Keychain::itemAdd(item("a", "secret")), errSecSuccess);
  Dictionary q = *query("a").asDictionary();
  q.emplace(std::string(kSecReturnAttributes), Value(true));
  Value found;
  // kSecReturnAttributes alone gives the attribute dictionary without the secret.
  ASSERT_EQ(Keychain::itemCopyMatching(Value(q), &found), errSecSuccess);
  EXPECT_EQ(found[kSecAttrAccount].stringValue(), "a");
  EXPECT_FALSE(found.contains(kSecValueData));
  // Adding kSecReturnData as well brings the secret into that dictionary.
  q.emplace(std::string(kSecReturnData), Value(true));
  ASSERT_EQ(Keychain::itemCopyMatching(Value(q), &found), errSecSuccess);
  EXPECT_EQ(found[kSecValueData], Value(Data{'s', 'e', 'c', 'r', 'e', 't'}));
}

TEST_F(KeychainTest, ItemsOutliveTheProcessInAnOwnerOnlyFile) {
  ASSERT_EQ(Keychain::itemAdd(item("a", "kept")), errSecSuccess);
  struct stat file {
  }, folder{};
  ASSERT_EQ(::stat(Keychain::storePath().c_str(), &file), 0);
  ASSERT_EQ(::stat(Keychain::storePath().parent_path().c_str(), &folder), 0);
  // Masking with 0777 keeps only the permission bits of st_mode.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  // A restart reads the same file: switch the home away and back.
  testsupport::TempDir other;
  ASSERT_TRUE(AppHome::setRoot(other.path()));
  Value found;
  // The other home has no store file, which shows the items live under the home.
  EXPECT_EQ(Keychain::itemCopyMatching(query("a", true), &found), errSecItemNotFound);
  ASSERT_TRUE(AppHome::setRoot(home.path()));
  ASSERT_EQ(Keychain::itemCopyMatching(query("a", true), &found), errSecSuccess);
  EXPECT_EQ(found, Value(Data{'k', 'e', 'p', 't'}));
}

TEST_F(KeychainTest, AnUnreadableStoreIsReportedAndLeftAlone) {
  std::filesystem::create_directories(Keychain::storePath().parent_path());
  // Plain text is not a property list, so load fails and both calls answer errSecIO.
  ASSERT_TRUE(writeFileAtomically(Keychain::storePath(), "not a list", nullptr, 0600));
  EXPECT_EQ(Keychain::itemAdd(item("a", "s")), errSecIO);
  Value found;
  EXPECT_EQ(Keychain::itemCopyMatching(query("a"), &found), errSecIO);
  // The failed calls must leave the unreadable file byte for byte as it was.
  EXPECT_EQ(readWholeFile(Keychain::storePath()), std::optional<std::string>("not a list"));
}

TEST_F(KeychainTest, AQueryWithoutTheGenericPasswordClassIsABadParameter) {
  EXPECT_EQ(Keychain::itemAdd(Value(Dictionary{{"acct", Value("a")}})), errSecParam);
  // A bare string fails the class check just as a dictionary without the class does.
  EXPECT_EQ(Keychain::itemDelete(Value("genp")), errSecParam);
}

}  // namespace
}  // namespace platform
