// A decoder of the Tally analytics upload body, written from the wire layout alone (not
// from the client's encoder), for the loopback analytics server of the tests: it must
// consume a body exactly, and throws std::runtime_error on anything else.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// Reads big-endian fields from a view it does not own, so the bytes must outlive the reader; every
// read checks the bounds and throws instead of running past the end.
class TallyUploadReader {
 public:
  explicit TallyUploadReader(std::string_view bytes) : bytes_(bytes) {}
  // The bounds check comes before any byte is consumed, so a short field throws with pos_
  // unchanged; bytes 01 02 at width 2 give 258.
  std::uint64_t unsignedOf(int width) {
    if (pos_ + width > bytes_.size()) throw std::runtime_error("body ends early");
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | std::uint8_t(bytes_[pos_++]);
    return v;
  }
  // Sign-extends, so 0xFF reads as -1.
  int byte() { return std::int8_t(unsignedOf(1)); }
  // Any value other than 0 or 1 throws rather than counting as true.
  bool boolean() {
    auto v = unsignedOf(1);
    if (v > 1) throw std::runtime_error("boolean not 0 or 1");
    return v == 1;
  }
  unsigned ushort() { return unsigned(unsignedOf(2)); }
  // Narrowing through uint32 first makes 0xFFFFFFFF read as -1.
  std::int32_t int32() { return std::int32_t(std::uint32_t(unsignedOf(4))); }
  std::int64_t int64() { return std::int64_t(unsignedOf(8)); }
  // bit_cast reinterprets the IEEE bits rather than converting the integer.
  double real64() { return std::bit_cast<double>(unsignedOf(8)); }
  float real32() { return std::bit_cast<float>(std::uint32_t(unsignedOf(4))); }
  // A one-byte length, so at most 255 bytes.
  std::string tinyData() {
    auto n = unsignedOf(1);
    if (pos_ + n > bytes_.size()) throw std::runtime_error("data runs past the body");
    std::string s(bytes_.substr(pos_, n));
    pos_ += n;
    return s;
  }
  // A two-byte length, so at most 65535 bytes.
  std::string string() {
    auto n = ushort();
    if (pos_ + n > bytes_.size()) throw std::runtime_error("string runs past the body");
    std::string s(bytes_.substr(pos_, n));
    pos_ += n;
    return s;
  }
  bool atEnd() const { return pos_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

struct DecodedEvent {
  std::string name;
  std::vector<std::pair<std::string, std::string>> parameters;
  std::int64_t offset = 0, duration = 0;
};
struct DecodedImpression {
  std::int64_t offset = 0;
  std::string hook;
  std::int64_t adId = 0, canvasId = 0;
  std::string cookie;
  int result = 0;
};
struct DecodedSession {
  std::string appVersion, locale, timeZone, userID;
  std::int64_t start = 0, length = 0, pause = 0;
  bool internet = false;
  double latitude = 0, longitude = 0;
  float accuracy = 0;
  std::int32_t pageViews = 0;
  int gender = 0;
  std::optional<std::int64_t> birth;
  std::vector<std::pair<std::string, std::int32_t>> counts;
  std::vector<DecodedEvent> events;
  std::vector<DecodedImpression> impressions;
  bool complete = false;
  std::int32_t totalErrors = 0;
  std::vector<std::vector<std::string>> errors;  // id, message, exception
};
struct DecodedUpload {
  unsigned requestAds = 0;
  std::int64_t cacheTimestamp = 0;
  std::vector<std::int64_t> imageIds;
  std::int64_t now = 0, initial = 0, currentStart = 0;
  std::string apiKey, appVersion, phoneId;
  std::vector<std::pair<std::string, std::string>> properties;
  std::vector<DecodedSession> sessions;
};

// Reads in a fixed order: the mark 12, the ad request count, the cache timestamp, the image ids
// each tagged 1, the version 2 then 38, the upload header, the properties, then the sessions. Any
// mismatch, short field or leftover byte throws.
inline DecodedUpload decodeTallyUpload(std::string_view body) {
  TallyUploadReader r(body);
  DecodedUpload u;
  if (r.ushort() != 12) throw std::runtime_error("bad header mark");
  u.requestAds = r.ushort();
  u.cacheTimestamp = r.int64();
  // Every list starts with a 16-bit count, so an empty list is just two zero bytes.
  for (unsigned n = r.ushort(); n > 0; --n) {
    if (r.byte() != 1) throw std::runtime_error("bad image tag");
    u.imageIds.push_back(r.int64());
  }
  // If the first field is not 2 the second is never read, but the upload is rejected either way.
  if (r.ushort() != 2 || r.ushort() != 38) throw std::runtime_error("bad version");
  u.now = r.int64();
  u.apiKey = r.string();
  u.appVersion = r.string();
  u.phoneId = r.string();
  u.initial = r.int64();
  u.currentStart = r.int64();
  for (unsigned n = r.ushort(); n > 0; --n) {
    // The key is read into a local first because the order in which emplace_back's arguments are
    // evaluated is unspecified.
    auto key = r.string();
    u.properties.emplace_back(key, r.string());
  }
  for (unsigned n = r.ushort(); n > 0; --n) {
    DecodedSession s;
    s.appVersion = r.string();
    s.start = r.int64();
    s.length = r.int64();
    s.pause = r.int64();
    s.locale = r.string();
    s.timeZone = r.string();
    s.internet = r.boolean();
    s.userID = r.string();
    // A byte that must be 1 comes before the location fields.
    if (!r.boolean()) throw std::runtime_error("fixed flag not 1");
    s.latitude = r.real64();
    s.longitude = r.real64();
    s.accuracy = r.real32();
    s.pageViews = r.int32();
    s.gender = r.byte();
    // A presence flag: birth is read only when it is 1 and otherwise stays nullopt.
    if (r.boolean()) s.birth = r.int64();
    for (unsigned c = r.ushort(); c > 0; --c) {
      auto name = r.string();
      s.counts.emplace_back(name, r.int32());
    }
    for (unsigned e = r.ushort(); e > 0; --e) {
      DecodedEvent ev;
      ev.name = r.string();
      for (unsigned p = r.ushort(); p > 0; --p) {
        auto key = r.string();
        ev.parameters.emplace_back(key, r.string());
      }
      ev.offset = r.int64();
      ev.duration = r.int64();
      s.events.push_back(ev);
    }
    s.complete = r.boolean();
    s.totalErrors = r.int32();
    // Each error starts with a 64-bit field that is read and dropped; id and message go into
    // locals so the three strings keep their wire order.
    for (unsigned e = r.ushort(); e > 0; --e) {
      (void)r.int64();
      auto id = r.string();
      auto message = r.string();
      s.errors.push_back({id, message, r.string()});
    }
    for (unsigned i = r.ushort(); i > 0; --i) {
      DecodedImpression im;
      im.offset = r.int64();
      im.hook = r.string();
      im.adId = r.int64();
      im.canvasId = r.int64();
      // The cookie carries a one-byte length.
      im.cookie = r.tinyData();
      im.result = r.byte();
      s.impressions.push_back(im);
    }
    u.sessions.push_back(s);
  }
  // A body that decodes but has bytes left over is rejected.
  if (!r.atEnd()) throw std::runtime_error("bytes left after the last session");
  return u;
}

}  // namespace testsupport
