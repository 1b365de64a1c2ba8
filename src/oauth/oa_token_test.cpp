/*
 * Tests OAToken: the default and explicit constructors, parsing a table of reply bodies, and
 * storage. Storage cases each get a fresh temporary app home and reset defaults. They check where
 * the key and secret land on disk, the mode of the private store, and naming by prefix and
 * provider.
 */
#include "oauth/oa_token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/base/app_home.h"
#include "platform/base/atomic_file.h"
#include "platform/base/user_defaults.h"
#include "support/temp_dir.h"

namespace oauth {
namespace {

using Opt = std::optional<std::string>;

TEST(OATokenTest, EmptyTokenHasEmptyKeyAndSecretAndNoPin) {
  OAToken token;
  // The default token holds empty strings, not absent values; only the pin is absent.
  EXPECT_EQ(token.key(), Opt(""));
  EXPECT_EQ(token.secret(), Opt(""));
  EXPECT_EQ(token.pin(), std::nullopt);
  OAToken absent(std::nullopt, Opt("s"));
  EXPECT_EQ(absent.key(), std::nullopt);
  EXPECT_EQ(absent.secret(), Opt("s"));
}

struct BodyCase {
  const char* body;
  Opt key;
  Opt secret;
  Opt pin;
};

// Values are taken as they stand, with no percent-decoding. Pieces without "=" and unknown names
// are skipped and leave their fields absent.
TEST(OATokenTest, ReadsTokenFieldsFromReplyBody) {
  const BodyCase kCases[] = {
      {"oauth_token=abc&oauth_token_secret=xyz", "abc", "xyz", std::nullopt},
      {"oauth_token_secret=xyz&user_id=5&oauth_token=abc&oauth_verifier=123", "abc", "xyz", "123"},
      {"oauth_token=a%20b&oauth_token_secret=", "a%20b", "", std::nullopt},  // no decoding
      {"oauth_token=1&oauth_token=2", "2", std::nullopt, std::nullopt},      // later one wins
      {"oauth_token=a=b", "a=b", std::nullopt, std::nullopt},
      {"oauth_token&oauth_token_secret", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"error=denied", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : kCases) {
    OAToken token = OAToken::createWithHTTPResponseBody(c.body);
    EXPECT_EQ(token.key(), c.key) << c.body;
    EXPECT_EQ(token.secret(), c.secret) << c.body;
    EXPECT_EQ(token.pin(), c.pin) << c.body;
  }
}

class OATokenStorageTest : public ::testing::Test {
 protected:
  // Each case points the app home at its own temporary folder, so the private secret store starts
  // out missing.
  void SetUp() override {
    ASSERT_TRUE(platform::AppHome::setRoot(dir_.path()));
    platform::UserDefaults::resetStandardForTesting();
  }
  void TearDown() override { platform::UserDefaults::resetStandardForTesting(); }

  testsupport::TempDir dir_;
};

TEST_F(OATokenStorageTest, RoundTripKeepsSecretOutOfTheDefaultsFile) {
  OAToken token("key-123", "very-secret-value");
  token.setPin("9876");
  platform::Error error;
  ASSERT_TRUE(token.storeInUserDefaults("Ning", "abc", &error)) << error.localizedDescription();

  auto& defaults = platform::UserDefaults::standard();
  EXPECT_EQ(defaults.stringForKey("OAUTH_abc_Ning_KEY"), Opt("key-123"));
  EXPECT_EQ(defaults.stringForKey("OAUTH_abc_Ning_SECRET"), std::nullopt);
  // The defaults file on disk must contain the key but never the secret, which goes only to the
  // private store.
  auto file = platform::readWholeFile(defaults.filePath());
  ASSERT_TRUE(file);
  EXPECT_NE(file->find("key-123"), std::string::npos);
  EXPECT_EQ(file->find("very-secret-value"), std::string::npos);

  const auto store = platform::AppHome::library() / "oauth_token_secrets.plist";
  struct stat st {};
  ASSERT_EQ(::stat(store.c_str(), &st), 0);
  // Only the permission bits are compared; the store must be readable and writable by its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A fresh defaults object reads what reached the disk.
  platform::UserDefaults::resetStandardForTesting();
  // After the reset, loading reads what reached the disk; the pin was never stored, so it comes
  // back absent.
  auto loaded = OAToken::createWithUserDefaults("Ning", "abc");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->key(), Opt("key-123"));
  EXPECT_EQ(loaded->secret(), Opt("very-secret-value"));
  EXPECT_EQ(loaded->pin(), std::nullopt);  // the pin is not stored
}

TEST_F(OATokenStorageTest, StoresUnderPrefixThenProviderAndKeepsOtherTokens) {
  ASSERT_TRUE(OAToken("k1", "s1").storeInUserDefaults("Ning", "abc"));
  ASSERT_TRUE(OAToken("k2", "s2").storeInUserDefaults("Twitter", "abc"));
  auto first = OAToken::createWithUserDefaults("Ning", "abc");
  auto second = OAToken::createWithUserDefaults("Twitter", "abc");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->secret(), Opt("s1"));
  EXPECT_EQ(second->secret(), Opt("s2"));
  // Swapping provider and prefix builds a different name, so nothing is found.
  EXPECT_FALSE(OAToken::createWithUserDefaults("abc", "Ning"));
}

TEST_F(OATokenStorageTest, MissingKeyOrSecretGivesNoToken) {
  EXPECT_FALSE(OAToken::createWithUserDefaults("Ning", "abc"));

  // A token without a secret erases any stored secret, so loading fails even though the key is
  // stored.
  ASSERT_TRUE(OAToken("k", std::nullopt).storeInUserDefaults("Ning", "nosecret"));
  EXPECT_FALSE(OAToken::createWithUserDefaults("Ning", "nosecret"));

  // Without a key the stored token cannot be loaded, even though its secret was kept.
  ASSERT_TRUE(OAToken(std::nullopt, "s").storeInUserDefaults("Ning", "nokey"));
  EXPECT_FALSE(OAToken::createWithUserDefaults("Ning", "nokey"));
}

TEST_F(OATokenStorageTest, StoringRemovesAClearTextSecretLeftInTheDefaults) {
  auto& defaults = platform::UserDefaults::standard();
  // A clear-text secret is planted in the defaults under the secret name. Storing must remove it
  // and must keep the new secret out of the defaults as well.
  defaults.setObject("OAUTH_abc_Ning_SECRET", platform::Value("old-clear-secret"));
  ASSERT_TRUE(defaults.synchronize());
  ASSERT_TRUE(OAToken("k", "new-secret").storeInUserDefaults("Ning", "abc"));
  auto file = platform::readWholeFile(defaults.filePath());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->find("old-clear-secret"), std::string::npos);
  EXPECT_EQ(file->find("new-secret"), std::string::npos);
}

}  // namespace
}  // namespace oauth
