/*
 * Checks both locale functions against a table of environment settings: LC_ALL over LC_MESSAGES
 * over LANG, encoding and modifier stripped, empty values skipped, and the C, POSIX and unset
 * cases falling back to en_US_POSIX.
 */
#include "platform/base/process_locale.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace platform {
namespace {

using testsupport::EnvVar;

TEST(ProcessLocaleTest, ReadsTheMessagesLocaleFromTheEnvironment) {
  struct Case {
    // Each of the three environment values is optional, so a case can leave a variable without a
    // value as well as give it an empty string.
    std::optional<std::string> all, messages, lang;
    const char* identifier;
    const char* language;
  } cases[] = {
      {"de_DE.UTF-8", "fr_FR", "it_IT", "de_DE", "de"},  // LC_ALL first
      {std::nullopt, "fr_FR.UTF-8@euro", "it_IT", "fr_FR", "fr"},
      {"", "", "pt_BR.utf8", "pt_BR", "pt"},  // empty counts as unset
      {std::nullopt, std::nullopt, "zh_TW", "zh_TW", "zh"},
      {"C.UTF-8", std::nullopt, "de_DE", "en_US_POSIX", "en"},
      {"POSIX", std::nullopt, std::nullopt, "en_US_POSIX", "en"},
      {std::nullopt, std::nullopt, std::nullopt, "en_US_POSIX", "en"},
  };
  for (const auto& c : cases) {
    EnvVar all("LC_ALL", c.all);
    EnvVar messages("LC_MESSAGES", c.messages);
    EnvVar lang("LANG", c.lang);
    // Streaming the LC_ALL value, or "-" when it has none, marks which case failed in the test
    // output.
    EXPECT_EQ(processLocaleIdentifier(), c.identifier) << c.all.value_or("-");
    EXPECT_EQ(processLanguageCode(), c.language) << c.all.value_or("-");
  }
}

}  // namespace
}  // namespace platform
