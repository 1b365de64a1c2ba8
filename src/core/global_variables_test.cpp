#include "core/global_variables.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/configuration.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/base/property_list.h"
#include "support/temp_dir.h"

namespace core {
namespace {

using platform::Value;

class GlobalVariablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Bundle::setMain(bundle_.path());
    GlobalVariables::resetForTesting();
  }
  void TearDown() override { GlobalVariables::resetForTesting(); }

  void writeList(const std::string& contents) {
    testsupport::writeFile(bundle_.path() / "global.plist", contents);
  }

  testsupport::TempDir bundle_;
};

TEST_F(GlobalVariablesTest, LoadsOnceAndSharesOneDictionary) {
  writeList(
      "<plist version=\"1.0\"><dict><key>brevora_host</key><string>h</string></dict></plist>");
  Value first = GlobalVariables::getPlist();
  writeList(
      "<plist "
      "version=\"1.0\"><dict><key>brevora_host</key><string>changed</string></dict></plist>");
  Value second = GlobalVariables::getPlist();
  ASSERT_NE(first.asDictionary(), nullptr);
  EXPECT_EQ(first.asDictionary(), second.asDictionary());
  EXPECT_EQ(second["brevora_host"].stringValue(), "h");
}

TEST_F(GlobalVariablesTest, ConcurrentFirstCallsLoadOneList) {
  writeList("<plist version=\"1.0\"><dict><key>k</key><true/></dict></plist>");
  const platform::Dictionary* seen[4] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&seen, i] { seen[i] = GlobalVariables::getPlist().asDictionary(); });
  for (auto& t : threads) t.join();
  for (auto* s : seen) EXPECT_EQ(s, seen[0]);
}

TEST_F(GlobalVariablesTest, MissingOrBrokenListReadsAsAllKeysMissing) {
  const char* contents[] = {nullptr, "", "<plist><dict><key>a</key>", "not a plist at all"};
  for (const char* c : contents) {
    SCOPED_TRACE(c ? c : "(no file)");
    GlobalVariables::resetForTesting();
    std::filesystem::remove(bundle_.path() / "global.plist");
    if (c) writeList(c);
    platform::ScopedLogCapture log;
    Value plist = GlobalVariables::getPlist();
    EXPECT_TRUE(log.contains("## the path is going to be"));
    EXPECT_TRUE(log.contains("error initializing global variables is "));
    EXPECT_FALSE(plist["configuration"]["login"].boolValue());
    EXPECT_EQ(plist["modules"].count(), 0u);
    EXPECT_EQ(configuration::maxStories(plist), 100);
    EXPECT_FALSE(configuration::hasHeaderImage(plist));
  }
}

TEST(ConfigurationTest, ReadsKeysWithTheirDefaults) {
  struct Case {
    const char* name;
    platform::Dictionary configuration;
    int maxStories;
    bool headerImage;
    std::optional<std::string> loginURL;
  };
  const Case cases[] = {
      {"empty section", {}, 100, false, std::nullopt},
      {"max_stories 0", {{"max_stories", Value(0)}}, 100, false, std::nullopt},
      {"max_stories 30", {{"max_stories", Value(30)}}, 30, false, std::nullopt},
      {"max_stories as text", {{"max_stories", Value("25")}}, 25, false, std::nullopt},
      {"header_image false", {{"header_image", Value(false)}}, 100, true, std::nullopt},
      {"header_image true", {{"header_image", Value(true)}}, 100, true, std::nullopt},
      {"empty login_url", {{"login_url", Value("")}}, 100, false, std::nullopt},
      {"number login_url", {{"login_url", Value(7)}}, 100, false, std::nullopt},
      {"login_url", {{"login_url", Value("http://127.0.0.1/l")}}, 100, false, "http://127.0.0.1/l"},
  };
  for (const auto& c : cases) {
    Value plist(platform::Dictionary{{"configuration", Value(c.configuration)}});
    EXPECT_EQ(configuration::maxStories(plist), c.maxStories) << c.name;
    EXPECT_EQ(configuration::hasHeaderImage(plist), c.headerImage) << c.name;
    EXPECT_EQ(configuration::loginURL(plist), c.loginURL) << c.name;
  }
}

}  // namespace
}  // namespace core
