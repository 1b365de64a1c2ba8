/*
 * Decides from a Content-Encoding value whether a body needs inflating, and inflates such a body
 * piece by piece with zlib under a byte bound. BodyInflater owns a zlib stream through Stream.
 * append() feeds each piece in slices and grows the output in steps. Its status only ever moves
 * away from More, so finish() turns a stream that never ended into Damaged.
 */
#include "platform/net/content_decoding.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "platform/base/settings.h"
#include "platform/base/string_utils.h"
#include "platform/base/value.h"
#include "platform/net/net_settings.h"

namespace platform {

std::size_t maxInflatedBytes() {
  return Settings::shared().get(kMaxInflatedBytesSetting);
}

// Only a single exact coding counts: "gzip, deflate" matches none of them and is Unknown.
ContentCoding contentCodingOf(std::optional<std::string_view> contentEncoding) {
  if (!contentEncoding) return ContentCoding::Identity;
  const std::string_view coding = trimWhitespaceAndNewlinesView(*contentEncoding);
  if (coding.empty() || caseInsensitiveEquals(coding, "identity")) return ContentCoding::Identity;
  for (std::string_view inflatable : {"gzip", "x-gzip", "deflate"}) {
    if (caseInsensitiveEquals(coding, inflatable)) return ContentCoding::Inflatable;
  }
  return ContentCoding::Unknown;
}

struct BodyInflater::Stream {
  Stream() { ok = inflateInit2(&z, 47) == Z_OK; }  // 47: a gzip or a zlib header, told apart
  ~Stream() {
    if (ok) inflateEnd(&z);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  z_stream z{};
  bool ok = false;
};

BodyInflater::BodyInflater(std::size_t maxBytes)
    : stream_(std::make_unique<Stream>()),
      maxBytes_(std::min(maxBytes, std::numeric_limits<std::size_t>::max() - 1)) {
  if (!stream_->ok) status_ = Status::Damaged;
}

BodyInflater::~BodyInflater() = default;

BodyInflater::Status BodyInflater::append(std::string_view data, std::string& out) {
  // zlib counts in 32 bits: a larger piece goes in parts.
  constexpr std::size_t kMostIn = std::size_t{1} << 30;
  constexpr std::size_t kStep = std::size_t{64} << 10;
  z_stream& z = stream_->z;
  while (status_ == Status::More && !data.empty()) {
    const std::string_view part = data.substr(0, kMostIn);
    data.remove_prefix(part.size());
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data()));
    z.avail_in = static_cast<uInt>(part.size());
    while (status_ == Status::More) {
      // Room for one byte past the bound tells "exactly the bound" from "more".
      const std::size_t room = std::min(kStep, maxBytes_ + 1 - produced_);
      const std::size_t at = out.size();
      out.resize(at + room);
      z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
      z.avail_out = static_cast<uInt>(room);
      const uInt inBefore = z.avail_in;
      const int rc = inflate(&z, Z_NO_FLUSH);
      const std::size_t got = room - z.avail_out;
      out.resize(at + got);
      produced_ += got;
      if (produced_ > maxBytes_) {
        out.resize(out.size() - (produced_ - maxBytes_));
        produced_ = maxBytes_;
        status_ = Status::TooLarge;
      } else if (rc == Z_STREAM_END) {
        status_ = Status::Done;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        status_ = Status::Damaged;
      } else if (z.avail_in == 0 && z.avail_out > 0) {
        break;  // this part is read; the stream goes on in the next
      } else if (got == 0 && z.avail_in == inBefore) {
        status_ = Status::Damaged;  // zlib made no progress with input and room
      }
    }
  }
  return status_;
}

BodyInflater::Status BodyInflater::finish() const {
  // Meant for after the last piece. Done, TooLarge and Damaged are returned as they are.
  return status_ == Status::More ? Status::Damaged : status_;
}

}  // namespace platform
