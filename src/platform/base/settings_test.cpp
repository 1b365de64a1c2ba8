/*
 * Checks how settings read through their declarations: list trimming, the fallback host of
 * hostsOr, the bounds of Seconds, what each type reads or passes over, and the messages
 * refusedSetting gives. Each case sets keys through ScopedSetting on the shared store, so every
 * key is unset again when its scope ends and later cases start from the defaults.
 */
#include "platform/base/settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace {

using Entries = std::vector<std::string>;

constexpr Setting<List> kTestList{"test.list", "", "a list"};
constexpr Setting<HostList> kTestHosts{"test.hosts", "", "hosts"};
// The mixed-case default is read through Host, so unset it gives "default.example".
constexpr Setting<Host> kTestFallbackHost{"test.fallback", "Default.example", "a host"};
// 7 is what every unreadable Seconds value below falls back to.
constexpr Setting<Seconds> kTestSeconds{"test_seconds", 7, "a deadline"};
constexpr Setting<Flag> kTestFlag{"test.flag", true, "a switch"};
constexpr Setting<Text> kTestText{"test.text", "built in", "a text"};
constexpr Setting<ServerURL> kTestServer{"test.server", "", "a server"};
constexpr Setting<OneOf<"none internet wifi">> kTestChoice{"test.choice", "wifi", "a choice"};

TEST(SettingsTest, ListsAreTrimmedWithoutEmptyEntriesAndKeepTheirCase) {
  const struct {
    const char* text;
    Entries entries;
  } cases[] = {
      {"", {}},
      {" , ,", {}},
      {"tel:", {"tel:"}},
      {" http://A.example/Path/ ,tel:, ", {"http://A.example/Path/", "tel:"}},
      {"a,,b", {"a", "b"}},
  };
  for (const auto& c : cases) {
    // Destroyed at the end of each round, so each text is the only value the key holds.
    ScopedSetting setting(kTestList, Value(c.text));
    EXPECT_EQ(Settings::shared().get(kTestList), c.entries) << c.text;
  }
  // Every ScopedSetting is gone by now, so the default "" is read: no entries.
  EXPECT_EQ(Settings::shared().get(kTestList), Entries{});
}

TEST(SettingsTest, HostListsAreLowerCaseAndFallBackWhileTheKeyIsUnset) {
  Settings& settings = Settings::shared();
  // Both keys unset: the fallback's default, lower-cased.
  EXPECT_EQ(settings.hostsOr(kTestHosts, kTestFallbackHost), Entries{"default.example"});
  {
    ScopedSetting fallback(kTestFallbackHost, Value(" B.example , "));
    EXPECT_EQ(settings.hostsOr(kTestHosts, kTestFallbackHost), Entries{"b.example"});
    // While the host list is set, it wins over the fallback that is also set.
    ScopedSetting hosts(kTestHosts, Value("A.Example,c.example"));
    EXPECT_EQ(settings.hostsOr(kTestHosts, kTestFallbackHost), (Entries{"a.example", "c.example"}));
  }
  // The earlier block's settings are undone; a key set to "" is still set, so hostsOr gives no
  // host rather than the fallback.
  ScopedSetting empty(kTestHosts, Value(""));
  EXPECT_EQ(settings.hostsOr(kTestHosts, kTestFallbackHost), Entries{})
      << "a key set to nothing names no host";
}

// Zero, a negative value and "soon" give the default 7; 1e12 is read as a day, 86400.
TEST(SettingsTest, SecondsArePositiveAtMostADayAndFallBackOtherwise) {
  const struct {
    const char* name;
    Value value;
    double seconds;
  } cases[] = {
      {"unset", Value(), 7},
      {"real", Value(1.5), 1.5},
      {"integer", Value(20), 20},
      {"text", Value("2.5"), 2.5},
      {"text with a unit", Value("45s"), 45},
      {"zero", Value(0), 7},
      {"negative", Value(-3), 7},
      {"not a number", Value("soon"), 7},
      {"beyond a day", Value(1e12), 86400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ScopedSetting> setting;
    // Empty for the "unset" case, so that case reads the default.
    if (!c.value.isNull()) setting.emplace(kTestSeconds, c.value);
    EXPECT_EQ(Settings::shared().get(kTestSeconds), c.seconds);
  }
}

// What each type reads, and what it passes over (the reader then takes the default and
// the start refuses the value).
TEST(SettingsTest, EachTypeReadsWhatItCanServeAsAndNothingElse) {
  Settings& settings = Settings::shared();
  const struct {
    const char* name;
    std::function<void()> check;
  } cases[] = {
      {"flag words",
       [&] {
         for (const char* yes : {"true", "YES", " 1 ", "True"}) {
           ScopedSetting s(kTestFlag, Value(yes));
           EXPECT_EQ(settings.find(kTestFlag), std::optional<bool>(true)) << yes;
         }
         for (const char* no : {"false", "No", "0"}) {
           ScopedSetting s(kTestFlag, Value(no));
           EXPECT_EQ(settings.find(kTestFlag), std::optional<bool>(false)) << no;
         }
       }},
      {"flag values",
       [&] {
         ScopedSetting s(kTestFlag, Value(false));
         EXPECT_FALSE(settings.get(kTestFlag));
         // Overwrites s's value; n is destroyed first and puts back false, then s removes the key.
         ScopedSetting n(kTestFlag, Value(0));
         EXPECT_FALSE(settings.get(kTestFlag));
       }},
      {"no flag",
       [&] {
         for (const char* word : {"maybe", "", "y"}) {
           ScopedSetting s(kTestFlag, Value(word));
           EXPECT_FALSE(settings.find(kTestFlag)) << word;
           // An unreadable value: find() is empty and get() gives the default true.
           EXPECT_TRUE(settings.get(kTestFlag)) << "the default, for " << word;
         }
       }},
      {"text",
       [&] {
         EXPECT_EQ(settings.get(kTestText), "built in");
         EXPECT_FALSE(settings.find(kTestText));
         ScopedSetting empty(kTestText, Value(""));
         // Empty text is text Text reads, so find() gives "" rather than nothing.
         EXPECT_EQ(settings.find(kTestText), std::optional<std::string>(""))
             << "set to nothing is set";
         ScopedSetting number(kTestText, Value(42));
         EXPECT_FALSE(settings.find(kTestText)) << "a number is no text";
       }},
      {"server",
       [&] {
         ScopedSetting s(kTestServer, Value("http://127.0.0.1:8080//"));
         // Both trailing slashes are dropped.
         EXPECT_EQ(settings.get(kTestServer), "http://127.0.0.1:8080");
       }},
      {"choice",
       [&] {
         EXPECT_EQ(settings.get(kTestChoice), "wifi");
         ScopedSetting s(kTestChoice, Value("none"));
         EXPECT_EQ(settings.get(kTestChoice), "none");
         // "wify" replaces "none" and is no word of the choice, so get() falls back to "wifi".
         ScopedSetting other(kTestChoice, Value("wify"));
         EXPECT_FALSE(settings.find(kTestChoice));
         EXPECT_EQ(settings.get(kTestChoice), "wifi");
       }},
      {"numbers",
       [&] {
         // Declared inside the lambda; their keys are unset again when the lambda returns.
         constexpr Setting<Number> number{"test.number", -1, "a number"};
         constexpr Setting<WholeNumber> whole{"test.whole", 0, "a count"};
         ScopedSetting a(number, Value("0.25"));
         EXPECT_EQ(settings.get(number), 0.25);
         ScopedSetting b(whole, Value("1200"));
         EXPECT_EQ(settings.get(whole), 1200);
         ScopedSetting c(number, Value("a quarter"));
         EXPECT_EQ(settings.get(number), -1);
         ScopedSetting d(whole, Value("12.5"));
         // A whole number does not read "12.5".
         EXPECT_FALSE(settings.find(whole));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

// Each Setting converts to a SettingDeclaration; the text setting keyed "tally.serverURL" gives
// the misspelled keys below a key to be suggested and a number to refuse.
constexpr SettingDeclaration kDeclared[] = {kTestFlag, kTestSeconds, kTestChoice, kTestText,
                                            Setting<Text>{"tally.serverURL", "", "a server"}};

std::optional<std::string> refusal(Dictionary given) {
  // The array converts to the span refusedSetting takes.
  return refusedSetting(kDeclared, given);
}

TEST(SettingsTest, TheGivenSettingsAreRefusedByTheFirstUnknownKeyOrUnreadableValue) {
  EXPECT_EQ(refusal({}), std::nullopt);
  // One readable value for each of four declared keys: nothing is refused.
  EXPECT_EQ(refusal({{"test.flag", Value("yes")},
                     {"test_seconds", Value("30")},
                     {"test.choice", Value("none")},
                     {"tally.serverURL", Value("http://h/")}}),
            std::nullopt);

  const struct {
    const char* key;
    Value value;
    const char* message;
  } cases[] = {
      {"no_such_key", Value("1"), "unknown setting \"no_such_key\""},
      {"tally.serverUrl", Value("http://h/"),
       "unknown setting \"tally.serverUrl\" (did you mean \"tally.serverURL\"?)"},
      {"test.flga", Value("1"), "unknown setting \"test.flga\" (did you mean \"test.flag\"?)"},
      {"test.flag", Value("maybe"), "the setting \"test.flag\" takes true or false, not \"maybe\""},
      {"test_seconds", Value("soon"),
       "the setting \"test_seconds\" takes a positive number of seconds, not \"soon\""},
      {"test_seconds", Value(0),
       "the setting \"test_seconds\" takes a positive number of seconds, not 0"},
      {"test.choice", Value("wify"),
       "the setting \"test.choice\" takes one of: none, internet, wifi, not \"wify\""},
      {"tally.serverURL", Value(8080), "the setting \"tally.serverURL\" takes text, not 8080"},
  };
  // The refusal names the bad entry even when a readable one is given with it.
  for (const auto& c : cases) {
    // Beside a setting that is taken.
    EXPECT_EQ(refusal({{"test.text", Value("x")}, {c.key, c.value}}), c.message) << c.key;
  }
}

}  // namespace
}  // namespace platform
