/*
 * Derives a locale identifier from the first non-empty of LC_ALL, LC_MESSAGES and LANG, and a
 * language code from the front of that identifier.
 */
#include "platform/base/process_locale.h"

#include <cstdlib>

namespace platform {

std::string processLocaleIdentifier() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string id(value);
    // Cuts at the first '.' or '@', so "fr_FR.UTF-8@euro" gives "fr_FR"; with neither, npos keeps
    // the whole value.
    id = id.substr(0, id.find_first_of(".@"));
    if (id.empty() || id == "C" || id == "POSIX") return "en_US_POSIX";
    return id;
  }
  return "en_US_POSIX";
}

std::string processLanguageCode() {
  std::string id = processLocaleIdentifier();
  // With no '_' or '-', npos keeps the identifier whole, so "de" stays "de".
  return id.substr(0, id.find_first_of("_-"));
}

}  // namespace platform
