// Internal helpers of the XML wrappers: owning handles and string conversions for libxml2.
// Included only by the wrappers' own sources (libxml2 is a private dependency of the core).
#pragma once

#include <libxml/xmlmemory.h>
#include <libxml/xmlstring.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace core::xml {

struct StringFree {
  void operator()(xmlChar* s) const { xmlFree(s); }
};
// A string that libxml2 allocated for us.
using String = std::unique_ptr<xmlChar, StringFree>;

inline std::string toString(const xmlChar* s) {
  return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}
// Viewed in place, for as long as libxml2 keeps it; empty for none.
inline std::string_view toView(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}
inline std::optional<std::string> toOptional(const xmlChar* s) {
  if (!s) return std::nullopt;
  return toString(s);
}
inline const xmlChar* cast(const std::string& s) {
  return reinterpret_cast<const xmlChar*>(s.c_str());
}

}  // namespace core::xml
