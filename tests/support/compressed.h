// Bodies as a server compresses them: gzip (Content-Encoding "gzip") and zlib
// (Content-Encoding "deflate"), made with zlib, for tests of the readers of such bodies.
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>

namespace testsupport {

enum class Wrapper { Gzip, Zlib };

// `text` deflated with the given wrapper; empty when zlib cannot start.
inline std::string compressed(std::string_view text, Wrapper wrapper = Wrapper::Gzip) {
  z_stream z{};
  const int windowBits = wrapper == Wrapper::Gzip ? 31 : 15;
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    return {};
  }
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return status == Z_STREAM_END ? out : std::string();
}

}  // namespace testsupport
