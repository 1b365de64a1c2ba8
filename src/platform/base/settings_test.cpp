#include "platform/base/settings.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace platform
