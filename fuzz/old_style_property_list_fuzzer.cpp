// Feeds arbitrary bytes to the old-style property-list text reader, both as one value and
// as a strings file. What reads is written back and must read again as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/base/old_style_property_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto read : {platform::oldStylePropertyListFromText, platform::oldStyleStringsFromText}) {
    auto value = read(text);
    if (!value) continue;
    // Every leaf read is a string or data, which the writer keeps exactly.
    auto again = platform::oldStylePropertyListFromText(platform::oldStylePropertyListText(*value));
    if (!again || !(*again == *value)) std::abort();
  }
  return 0;
}
