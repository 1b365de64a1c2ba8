// The process locale, as the app reports it to servers (user agents) and to itself (the
// languages and locale of the user defaults): read from the environment, LC_ALL, then
// LC_MESSAGES, then LANG (the first one set), the way the C library chooses the
// locale of messages.
//
// Thread safety: reads the environment; safe from any thread that does not change it.
#pragma once

#include <string>

namespace platform {

// The locale's identifier without its encoding and modifier ("de_DE.UTF-8" gives
// "de_DE"); "en_US_POSIX" for the C and POSIX locales (also "C.UTF-8") and when none is set.
[[nodiscard]] std::string processLocaleIdentifier();
// The locale's language: "de" for "de_DE", "en" for the C and POSIX locales.
[[nodiscard]] std::string processLanguageCode();

}  // namespace platform
