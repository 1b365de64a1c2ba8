// An ad reply of the Tally analytics server written field by field, for the tests of the
// ad tables and of the banners that show them: big-endian numbers, 16-bit-length strings,
// and chunks of a 16-bit tag and a 32-bit length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace testsupport {

class Bytes {
 public:
  Bytes& u8(std::uint8_t v) { return put(v, 1); }
  Bytes& u16(std::uint16_t v) { return put(v, 2); }
  Bytes& u32(std::uint32_t v) { return put(v, 4); }
  Bytes& u64(std::uint64_t v) { return put(v, 8); }
  Bytes& str(std::string_view s) {
    u16(static_cast<std::uint16_t>(s.size()));
    return raw(s);
  }
  Bytes& raw(std::string_view s) {
    bytes_ += s;
    return *this;
  }
  Bytes& font(std::string_view name, std::int16_t size, std::uint32_t colour) {
    return str(name).u16(static_cast<std::uint16_t>(size)).u32(colour);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  Bytes& put(std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) bytes_ += static_cast<char>((v >> (8 * i)) & 0xFF);
    return *this;
  }
  std::string bytes_;
};

inline std::string chunk(std::uint16_t tag, const Bytes& body) {
  return Bytes()
      .u16(tag)
      .u32(static_cast<std::uint32_t>(body.bytes().size()))
      .raw(body.bytes())
      .bytes();
}

// One ad of a block: project 100 + id, text "App <id>", advertiser "Maker".
inline Bytes& ad(Bytes& b, std::uint64_t id, std::uint64_t imageId, std::string_view cookie = "",
                 std::uint64_t canvasId = 7) {
  return b.u64(id)
      .u64(100 + id)
      .str("App " + std::to_string(id))
      .str("Maker")
      .u64(canvasId)
      .u64(imageId)
      .u8(static_cast<std::uint8_t>(cookie.size()))
      .raw(cookie);
}

inline Bytes& image(Bytes& b, std::uint64_t id, std::string_view data) {
  return b.u64(id)
      .u32(57)
      .u32(57)
      .str("image/png")
      .u32(static_cast<std::uint32_t>(data.size()))
      .raw(data);
}

}  // namespace testsupport
