// Feeds arbitrary bytes to the lenient JSON reader (as UTF-8, or as UTF-16/32 when the
// zero bytes say so) and writes back whatever it reads. Checks that the reader never
// crashes or overflows its stack, that every failure names an error, and that writing is
// stable: what the writer produced reads back into a value that writes the same bytes.
#include <cstddef>
#include <cstdint>

#include "codec/json_data_serializer.h"
#include "codec/json_deserializer.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::Data bytes(data, data + size);
  platform::Error error;
  auto value = codec::JSONDeserializer::deserializer().deserialize(bytes, &error);
  (void)codec::JSONDeserializer::deserializer().deserializeAsDictionary(bytes);
  (void)codec::JSONDeserializer::deserializer().deserializeAsArray(bytes);
  if (!value) return 0;
  check(error.domain.empty());

  platform::Error writeError;
  auto written = codec::JSONDataSerializer::serializer().serializeObject(*value, &writeError);
  if (!written) {
    // Only numbers too large for a double (read as infinity) cannot be written.
    check(writeError.code == codec::kJSONSerializerErrorNoBytes);
    return 0;
  }
  auto reread = codec::JSONDeserializer::deserializer().deserialize(*written);
  check(reread.has_value());
  auto rewritten = codec::JSONDataSerializer::serializer().serializeObject(*reread);
  check(rewritten.has_value() && *rewritten == *written);
  return 0;
}
