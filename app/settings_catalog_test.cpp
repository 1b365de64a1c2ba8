/*
 * Checks that the catalogue's keys are unique, described and well formed, and that the README's
 * settings table and the catalogue name the same keys in both directions. readmeKeys parses the
 * table; the second test reads the README from the path TESSIVANE_README gives.
 */
#include "settings_catalog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

namespace app {
namespace {

// The keys the README's settings table names: every `key` in the first column of the rows
// that follow its "| setting | values | default |" header, up to the first line that is
// not a row.
std::set<std::string> readmeKeys(const std::string& readme) {
  std::set<std::string> keys;
  std::istringstream lines(readme);
  bool inTable = false;
  for (std::string line; std::getline(lines, line);) {
    if (!inTable) {
      inTable = line.starts_with("| setting | values | default |");
      continue;
    }
    if (!line.starts_with("|")) break;
    // The first cell runs from after the leading '|' to the next '|'. For example, "| `a.b` | on |
    // off |" gives " `a.b` ". A row with no second '|' makes find return npos, so the rest of the
    // line is taken.
    const std::string_view first = std::string_view(line).substr(1, line.find('|', 1) - 1);
    // Every backquoted span in the cell counts, so "`a`, `b`" yields both keys; an unmatched
    // backquote ends the scan of that cell.
    for (std::size_t open = first.find('`'); open != std::string_view::npos;) {
      const std::size_t close = first.find('`', open + 1);
      if (close == std::string_view::npos) break;
      keys.emplace(first.substr(open + 1, close - open - 1));
      open = first.find('`', close + 1);
    }
  }
  return keys;
}

TEST(SettingsCatalogTest, EveryKeyIsDeclaredOnceWithWhatItDoes) {
  std::set<std::string_view> keys;
  for (const platform::SettingDeclaration& setting : declaredSettings()) {
    EXPECT_TRUE(keys.insert(setting.key).second) << setting.key << " is declared twice";
    EXPECT_FALSE(setting.about.empty()) << setting.key;
    EXPECT_EQ(setting.key.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789_."),
              std::string_view::npos)
        << setting.key;
  }
  // A lower bound, so an empty or largely missing catalogue fails.
  EXPECT_GT(keys.size(), 80u);
}

TEST(SettingsCatalogTest, TheReadmeTableNamesEveryDeclaredSettingAndNoOther) {
  std::ifstream file(TESSIVANE_README);
  ASSERT_TRUE(file) << TESSIVANE_README;
  std::stringstream text;
  text << file.rdbuf();
  const std::set<std::string> documented = readmeKeys(text.str());
  // Stops here, since with no table every declared key would otherwise fail on its own.
  ASSERT_FALSE(documented.empty()) << "no settings table in the README";

  std::set<std::string> declared;
  for (const platform::SettingDeclaration& setting : declaredSettings())
    declared.emplace(setting.key);
  for (const std::string& key : declared)
    EXPECT_TRUE(documented.contains(key)) << key << " is declared but not in the README's table";
  for (const std::string& key : documented)
    EXPECT_TRUE(declared.contains(key)) << key << " is in the README's table but not declared";
}

}  // namespace
}  // namespace app
