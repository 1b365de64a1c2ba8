/*
 * Tests how GlobalVariables loads global.plist once from a temporary bundle, shares that one
 * dictionary across calls and threads, falls back to an empty configuration when the file is
 * missing or unparsable, and logs a list of the wrong shape key by key while still using what
 * fits. It also tests the defaults the configuration readers give. Each fixture test points the
 * main bundle at a fresh temporary directory and forgets any held list before and after it runs,
 * so a test's first getPlist() reads the file that test wrote.
 */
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
    // The reset comes after the bundle is set, so a list loaded by an earlier test cannot answer
    // this test's first getPlist().
    GlobalVariables::resetForTesting();
  }
  // Resetting here means no list read from this test's bundle outlives the test.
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
  // The file is rewritten after the first load; the second call must still give the first
  // contents, because the list is read only once.
  writeList(
      "<plist "
      "version=\"1.0\"><dict><key>brevora_host</key><string>changed</string></dict></plist>");
  Value second = GlobalVariables::getPlist();
  ASSERT_NE(first.asDictionary(), nullptr);
  // Comparing the dictionary pointers, not just their contents, shows that both Values share the
  // storage held by the single instance.
  EXPECT_EQ(first.asDictionary(), second.asDictionary());
  EXPECT_EQ(second["brevora_host"].stringValue(), "h");
}

TEST_F(GlobalVariablesTest, ConcurrentFirstCallsLoadOneList) {
  writeList("<plist version=\"1.0\"><dict><key>k</key><true/></dict></plist>");
  // Each thread writes only its own slot, and every thread is joined before the slots are read, so
  // the array needs no lock.
  const platform::Dictionary* seen[4] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&seen, i] { seen[i] = GlobalVariables::getPlist().asDictionary(); });
  for (auto& t : threads) t.join();
  // Every thread seeing the same dictionary pointer shows that concurrent first calls built one
  // instance, not one each.
  for (auto* s : seen) EXPECT_EQ(s, seen[0]);
}

TEST_F(GlobalVariablesTest, MissingOrBrokenListReadsAsAllKeysMissing) {
  // nullptr stands for no file at all; the other cases are an empty file, a cut-off list and text
  // that is no property list.
  const char* contents[] = {nullptr, "", "<plist><dict><key>a</key>", "not a plist at all"};
  for (const char* c : contents) {
    SCOPED_TRACE(c ? c : "(no file)");
    // Each case must be a first call, so the held list is forgotten inside the loop.
    GlobalVariables::resetForTesting();
    // The file is removed before any write, so the nullptr case does not find the previous case's
    // file.
    std::filesystem::remove(bundle_.path() / "global.plist");
    if (c) writeList(c);
    platform::ScopedLogCapture log;
    Value plist = GlobalVariables::getPlist();
    EXPECT_TRUE(log.contains("## the path is going to be"));
    EXPECT_TRUE(log.contains("error initializing global variables is "));
    EXPECT_FALSE(plist["configuration"]["login"].boolValue());
    EXPECT_EQ(plist["modules"].count(), 0u);
    // A configuration that could not be read still yields the readers' defaults, for example 100
    // stories.
    EXPECT_EQ(configuration::maxStories(plist), 100);
    EXPECT_FALSE(configuration::hasHeaderImage(plist));
  }
}

// Regression: a list that parsed but was not shaped as its readers expect gave an empty
// tab bar or untitled feed lists without a word.
TEST_F(GlobalVariablesTest, AListOfTheWrongShapeIsSaidOnceKeyByKeyAndWhatFitsIsUsed) {
  struct Case {
    const char* name;
    std::string list;                 // the plist's body
    std::vector<std::string> said;    // after "global.plist: "
    const char* usedHost;             // brevora_host as read afterwards
  };
  const std::string kHost = "<key>brevora_host</key><string>http://h</string>";
  const Case cases[] = {
      {"root an array", "<array><dict>" + kHost + "</dict></array>",
       {"the root is an array; expected a dictionary: nothing in it is used"}, ""},
      {"top-level keys of the wrong kinds",
       "<dict><key>application</key><string>app</string>"
       "<key>build</key><integer>3</integer>"
       "<key>configuration</key><array/>"
       "<key>modules</key><dict/>"
       "<key>ads</key><true/>"
       "<key>hide_weblink_button</key><dict/>" + kHost + "</dict>",
       {"application is a string; expected a dictionary",
        "build is a number; expected a dictionary",
        "configuration is an array; expected a dictionary",
        "hide_weblink_button is a dictionary; expected a boolean",
        "ads is a boolean; expected a dictionary",
        "modules is a dictionary; expected an array of dictionaries"},
       "http://h"},
      {"modules that are no dictionaries",
       "<dict>" + kHost +
           "<key>modules</key><array><string>News</string>"
           "<dict><key>fields</key><dict><key>name</key><string>Photos</string>"
           "<key>url</key><array/></dict></dict>"
           "<array/></array></dict>",
       {"modules[0] is a string; expected a dictionary",
        "modules[1]/fields/url is an array; expected a string",
        "modules[2] is an array; expected a dictionary"},
       "http://h"},
      {"an empty modules array", "<dict>" + kHost + "<key>modules</key><array/></dict>",
       {"modules is an empty array; expected a module dictionary for each tab: there are no tabs"},
       "http://h"},
      {"nested keys of the wrong kinds",
       "<dict><key>brevora_host</key><integer>5</integer>"
       "<key>configuration</key><dict><key>login</key><dict/>"
       "<key>max_stories</key><array/><key>login_url</key><integer>1</integer></dict>"
       "<key>modules</key><array><dict><key>settings</key><dict><key>fields</key><dict>"
       "<key>port</key><dict/></dict></dict></dict></array></dict>",
       {"brevora_host is a number; expected a string",
        "configuration/login is a dictionary; expected a boolean",
        "configuration/login_url is a number; expected a string",
        "configuration/max_stories is an array; expected a number",
        "modules[0]/settings/fields/port is a dictionary; expected a number"},
       ""},
      {"a well-shaped list, converted values included",
       "<dict>" + kHost +
           "<key>configuration</key><dict><key>login</key><string>YES</string>"
           "<key>max_stories</key><string>25</string><key>header_image</key><dict/></dict>"
           "<key>modules</key><array><dict><key>fields</key><dict><key>name</key>"
           "<string>News</string></dict></dict></array></dict>",
       {}, "http://h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlobalVariables::resetForTesting();
    writeList("<plist version=\"1.0\">" + c.list + "</plist>");
    platform::ScopedLogCapture log;
    Value plist = GlobalVariables::getPlist();
    (void)GlobalVariables::getPlist();  // said once, not at every read
    std::vector<std::string> said;
    for (const std::string& line : log.lines()) {
      const std::size_t at = line.find("global.plist: ");
      // 14 is the length of "global.plist: ", so only the problem text after the prefix is kept.
      if (at != std::string::npos) said.push_back(line.substr(at + 14));
    }
    // The lines are compared in order, so the order in which shapeProblems reports them is part of
    // what this checks.
    EXPECT_EQ(said, c.said);
    // A badly shaped list still parses, so it must not be reported as a load error.
    EXPECT_FALSE(log.contains("error initializing global variables"));
    // A brevora_host that is not a string, or any root that is not a dictionary, reads as "" here.
    EXPECT_EQ(plist["brevora_host"].asString().value_or(""), c.usedHost);
    if (std::string(c.name) == "root an array") {
      // A root array is logged but not kept, so the held Value stays null.
      EXPECT_TRUE(plist.isNull());
    }
  }
}

// Each case builds a plist holding only a configuration dictionary and checks what the three
// readers derive from it.
TEST(ConfigurationTest, ReadsKeysWithTheirDefaults) {
  struct Case {
    const char* name;
    platform::Dictionary configuration;
    int maxStories;
    bool headerImage;
    std::optional<std::string> loginURL;
  };
  // A max_stories of 0 falls back to the default of 100, while text such as "25" is converted. An
  // empty or numeric login_url gives no URL.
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
