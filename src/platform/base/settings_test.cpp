#include "platform/base/settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace {

using List = std::vector<std::string>;

TEST(SettingsTest, ListsAreTrimmedWithoutEmptyEntriesAndKeepTheirCase) {
  const struct {
    const char* text;
    List entries;
  } cases[] = {
      {"", {}},
      {" , ,", {}},
      {"tel:", {"tel:"}},
      {" http://A.example/Path/ ,tel:, ", {"http://A.example/Path/", "tel:"}},
      {"a,,b", {"a", "b"}},
  };
  for (const auto& c : cases) {
    ScopedSetting setting("test.list", Value(c.text));
    EXPECT_EQ(Settings::shared().list("test.list"), c.entries) << c.text;
  }
  EXPECT_EQ(Settings::shared().list("test.unset"), List{});
}

TEST(SettingsTest, HostListsAreLowerCaseAndFallBackWhileTheKeyIsUnset) {
  Settings& settings = Settings::shared();
  EXPECT_EQ(settings.hostList("test.hosts", "test.fallback", "Default.example"),
            List{"default.example"});
  {
    ScopedSetting fallback("test.fallback", Value(" B.example , "));
    EXPECT_EQ(settings.hostList("test.hosts", "test.fallback", "default.example"),
              List{"b.example"});
    ScopedSetting hosts("test.hosts", Value("A.Example,c.example"));
    EXPECT_EQ(settings.hostList("test.hosts", "test.fallback", "default.example"),
              (List{"a.example", "c.example"}));
  }
  ScopedSetting empty("test.hosts", Value(""));
  EXPECT_EQ(settings.hostList("test.hosts", "test.fallback", "default.example"), List{})
      << "a key set to nothing names no host";
}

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
    if (!c.value.isNull()) setting.emplace("test_seconds", c.value);
    EXPECT_EQ(Settings::shared().seconds("test_seconds", 7), c.seconds);
  }
}

}  // namespace
}  // namespace platform
