// Feeds arbitrary bytes to the strict JSON reader and checks what must hold for every input:
// a failure leaves a trace in the JSON error domain, and a value that was read writes back
// to text that reads back and writes to the same text again (an integral real such as 1e2
// comes back as the integer 100, so the text, not the value type, is the fixed point).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codec/json_parser.h"
#include "codec/json_writer.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  codec::JsonParser parser;
  auto value = parser.fragmentWithString(text);
  if (!value) {
    check(!parser.errorTrace().empty());
    for (const auto& error : parser.errorTrace()) {
      check(error.domain == codec::kJsonErrorDomain);
      check(error.code >= 1 && error.code <= 12);
    }
    return 0;
  }
  check(parser.errorTrace().empty());
  for (bool humanReadable : {false, true}) {
    codec::JsonWriter writer;
    writer.setHumanReadable(humanReadable);
    writer.setSortKeys(true);
    auto written = writer.stringWithFragment(*value);
    check(written.has_value());
    codec::JsonParser again;
    auto reread = again.fragmentWithString(*written);
    check(reread.has_value());
    auto rewritten = writer.stringWithFragment(*reread);
    check(rewritten.has_value() && *rewritten == *written);
  }
  return 0;
}
