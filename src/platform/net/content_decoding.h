// Content decoding: reading a body that a server sent compressed (Content-Encoding), within
// one bound on what it may inflate to.
//
// A reply's Content-Encoding names how its body was compressed. A server may compress a
// body nobody asked it to, and a few hundred kilobytes of gzip can inflate to gigabytes, so
// whoever reads such a body inflates it here, chunk by chunk as it arrives, and stops as
// soon as more than its bound comes out. The bound every reader shares is the setting
// kMaxInflatedBytesSetting (maxInflatedBytes()); a reader with a smaller bound of its
// own passes the smaller one.
//
// Thread safety: contentCodingOf and maxInflatedBytes may be called from any thread. A
// BodyInflater is a plain value used by one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/net_settings.h"

namespace platform {

// The most a compressed body may inflate to: the setting kMaxInflatedBytesSetting.
[[nodiscard]] std::size_t maxInflatedBytes();

enum class ContentCoding {
  Identity,    // no Content-Encoding, or "identity": the body is the bytes received
  Inflatable,  // "gzip", "x-gzip" or "deflate" (zlib)
  Unknown,     // any other coding, or several: read as received, as browsers do
};
// The coding a Content-Encoding value names (case and blanks do not matter).
[[nodiscard]] ContentCoding contentCodingOf(std::optional<std::string_view> contentEncoding);

// Inflates one gzip or zlib stream given in pieces.
class BodyInflater {
 public:
  enum class Status {
    More,      // everything given so far was read; the stream has not ended
    Done,      // the stream ended (bytes after its end are ignored)
    Damaged,   // not a stream zlib reads
    TooLarge,  // it would inflate to more than the bound; nothing past the bound was kept
  };

  explicit BodyInflater(std::size_t maxBytes);
  ~BodyInflater();
  BodyInflater(const BodyInflater&) = delete;
  BodyInflater& operator=(const BodyInflater&) = delete;

  // Inflates `data` onto the end of `out`. Once Done, Damaged or TooLarge, nothing more
  // is read and that status is returned again.
  Status append(std::string_view data, std::string& out);
  // The status after the last piece: a stream that has not ended is Damaged (cut short).
  [[nodiscard]] Status finish() const;
  // Bytes inflated so far.
  std::size_t inflatedBytes() const { return produced_; }

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  std::size_t maxBytes_;
  std::size_t produced_ = 0;
  Status status_ = Status::More;
};

}  // namespace platform
