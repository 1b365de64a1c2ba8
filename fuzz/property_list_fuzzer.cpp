// Feeds arbitrary bytes to the property list reader, XML and binary alike (a leading
// "bplist00" picks binary). What reads is written back in both formats and read again.
// Nothing may crash, recurse without bound or expand without bound.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/base/keyed_archive.h"
#include "platform/base/property_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  (void)platform::KeyedUnarchiver::unarchiveObjectWithData(bytes);
  auto value = platform::PropertyList::fromData(bytes);
  if (!value) return 0;
  for (auto format : {platform::PropertyListFormat::XML, platform::PropertyListFormat::Binary}) {
    // Not every list that reads writes back readably (a binary list's strings may hold
    // bytes that are no UTF-8), so the second read is exercised, not required to succeed.
    auto written = platform::PropertyList::toData(*value, format);
    if (written) (void)platform::PropertyList::fromData(*written);
  }
  return 0;
}
