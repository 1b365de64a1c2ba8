// Feeds arbitrary bytes to every Base64 decoder (the tolerant one, the transcoder and its
// standard and web-safe wrappers) and checks what they promise: the transcoder never writes
// past its capacity, reports no more than the estimate, and decoding the encoding of its
// output gives the same bytes back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "codec/base64.h"
#include "codec/base64_additions.h"
#include "codec/base64_transcoder.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  platform::Data tolerant = codec::dataWithBase64EncodedString(text);
  check(tolerant.size() <= size / 4 * 3 + 2);
  check(codec::dataWithBase64EncodedString(codec::base64Encoding(tolerant, 76)) == tolerant);

  // A guard byte after the capacity shows any write past it.
  std::size_t capacity = codec::EstimateBas64DecodedDataSize(size);
  std::vector<std::uint8_t> out(capacity + 1, 0xEE);
  std::size_t length = capacity;
  check(codec::Base64DecodeData(data, size, out.data(), &length));
  check(length <= capacity);
  check(out[capacity] == 0xEE);
  out.resize(length);

  check(codec::decodeBase64ForString(text) == out);
  check(codec::decodeBase64ForString(codec::encodeWrappedBase64ForData(out)) == out);
  (void)codec::decodeWebSafeBase64ForString(text);
  return 0;
}
