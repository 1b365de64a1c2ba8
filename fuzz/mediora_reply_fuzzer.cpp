// Feeds arbitrary bytes to the Mediora client's reply readers (the tracking server's
// ECActionResponse and the ad server's MMSlotZeroResponse) and checks what they promise:
// a reply reads whole or not at all, never needs more memory than its bytes back, and a
// reply that reads is written and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ads/mediora/mediora_thrift.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

template <class Reply>
void roundTrip(std::string_view bytes) {
  auto reply = ads::mediora::decode<Reply>(bytes);
  if (!reply) return;
  const std::string again = ads::mediora::encode(*reply);
  check(again.size() <= bytes.size());  // unknown fields are dropped, nothing is added
  auto back = ads::mediora::decode<Reply>(again);
  check(back && *back == *reply);
  (void)description(*reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  roundTrip<ads::mediora::thrift::ECActionResponse>(bytes);
  roundTrip<ads::mediora::thrift::MMSlotZeroResponse>(bytes);
  return 0;
}
