/*
 * Decodes the ad part of the analytics server's answer into a list of typed chunks. parse() walks
 * the body with a Reader and cuts each chunk's bytes into a Reader of its own. readChunk then
 * picks one read function per tag, and those functions build the reply's structs through the
 * shared readFont, readLocation and readDimension helpers. Any read past a Reader's end throws
 * Malformed, and parse() turns that into an empty optional for the whole answer. applyLayout and
 * parseColor serve the code that later applies the chunks.
 */
#include "ads/tally/tally_ad_reply.h"

namespace ads::tally {

namespace {

// Thrown by Reader on any short read and by the read functions on a negative size; it never
// escapes this file, because parse() catches it.
struct Malformed {};

// A bounded big-endian reader over one chunk: every read past the end is Malformed.
class Reader {
 public:
  // Holds a view, not a copy, so the bytes passed in must outlive the Reader.
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  // Reads width bytes, most significant first, shifting each into the low end: bytes 01 02 with
  // width 2 give 0x0102, that is 258. need() checks the whole width before any byte is taken, so a
  // short read leaves pos_ unchanged. Widths up to 8 fit the 64-bit result.
  std::uint64_t unsignedOf(std::size_t width) {
    need(width);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | std::uint8_t(bytes_[pos_++]);
    return v;
  }
  std::uint8_t u8() { return static_cast<std::uint8_t>(unsignedOf(1)); }
  // The signed readers reinterpret the unsigned value, so a byte FF gives -1 and the bytes FF FE
  // give -2.
  std::int8_t s8() { return static_cast<std::int8_t>(u8()); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(unsignedOf(2)); }
  std::int16_t s16() { return static_cast<std::int16_t>(u16()); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(unsignedOf(4)); }
  std::int32_t s32() { return static_cast<std::int32_t>(u32()); }
  std::int64_t s64() { return static_cast<std::int64_t>(unsignedOf(8)); }

  // The returned view points into the same bytes as this Reader, so it is valid only while they
  // are.
  std::string_view bytes(std::size_t n) {
    need(n);
    std::string_view out = bytes_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  // Str: a 16-bit length, then that many UTF-8 bytes.
  std::string str() { return std::string(bytes(u16())); }
  // Used for fields this client passes over; it still throws when fewer than n bytes remain.
  void skip(std::size_t n) { (void)bytes(n); }
  // Cannot underflow, because pos_ only advances after need() has checked the distance.
  std::size_t remaining() const { return bytes_.size() - pos_; }

 private:
  void need(std::size_t n) const {
    if (n > remaining()) throw Malformed{};
  }
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// A count that the chunk's own size bounds, so a lying count cannot reserve much.
std::size_t reserveFor(std::uint64_t count, const Reader& r, std::size_t minEntryBytes) {
  // The loops still run the full count and throw when bytes run out; only the reservation is
  // capped. For example, an ad block claiming 65535 ads with 370 bytes left and a 37-byte minimum
  // entry reserves 10. The divisor is each caller's smallest possible entry and must not be zero.
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, r.remaining() / minEntryBytes));
}

// A font is a Str name, a signed 16-bit size and a 32-bit colour. The style's location and
// dimension are not touched here; they come from the theme-layout chunk.
void readFont(Reader& r, TallyAdTextStyle& style) {
  style.font = r.str();
  style.fontSize = r.s16();
  style.fontColor = TallyAdReply::parseColor(r.u32());
}

// Eight bytes: x then y, each a signed 32-bit number; readDimension reads width then height the
// same way.
TallyAdLocation readLocation(Reader& r) {
  TallyAdLocation l;
  l.x = r.s32();
  l.y = r.s32();
  return l;
}

TallyAdDimension readDimension(Reader& r) {
  TallyAdDimension d;
  d.width = r.s32();
  d.height = r.s32();
  return d;
}

// An 8-bit block id, a 16-bit ad count, then that many ads. The 37 bytes passed to reserveFor are
// the size of an ad whose text, advertiser and cookie are all empty.
TallyAdReply::AdBlock readAdBlock(Reader& r) {
  TallyAdReply::AdBlock block;
  block.blockId = r.u8();
  const std::uint16_t count = r.u16();
  block.ads.reserve(reserveFor(count, r, 8 + 8 + 2 + 2 + 8 + 8 + 1));
  for (std::uint16_t i = 0; i < count; ++i) {
    TallyAd ad;
    ad.adId = r.s64();
    ad.projectId = r.s64();
    ad.adText = r.str();
    ad.advertiser = r.str();
    ad.canvasId = r.s64();
    ad.imageId = r.s64();
    // The cookie length is one byte, so a cookie holds at most 255 bytes.
    ad.adCookieSize = r.u8();
    ad.adCookie = std::string(r.bytes(static_cast<std::size_t>(ad.adCookieSize)));
    block.ads.push_back(std::move(ad));
  }
  return block;
}

// Nothing is reserved here, so a large count costs memory only as entries actually parse.
TallyAdReply::Images readImages(Reader& r) {
  TallyAdReply::Images chunk;
  const std::uint16_t count = r.u16();
  for (std::uint16_t i = 0; i < count; ++i) {
    TallyAdImage image;
    image.imageId = r.s64();
    // A negative id ends the list; what follows it in the chunk is not read.
    if (image.imageId < 0) break;
    image.width = r.s32();
    image.height = r.s32();
    image.mimeFormat = r.str();
    image.imageDataSize = r.s32();
    // A negative data size cannot be a length, so it makes the whole answer malformed, unlike a
    // negative id, which only ends the list.
    if (image.imageDataSize < 0) throw Malformed{};
    image.imageData = std::string(r.bytes(static_cast<std::size_t>(image.imageDataSize)));
    chunk.images.push_back(std::move(image));
  }
  return chunk;
}

// A 32-bit count of hooks; each hook is a name, the id of the ad block it draws from and its theme
// id.
TallyAdReply::Hooks readHooks(Reader& r) {
  TallyAdReply::Hooks chunk;
  const std::uint32_t count = r.u32();
  chunk.hooks.reserve(reserveFor(count, r, 2 + 1 + 1));
  for (std::uint32_t i = 0; i < count; ++i) {
    TallyAdHook hook;
    hook.name = r.str();
    hook.adBlockId = r.u8();
    hook.themeId = r.u8();
    chunk.hooks.push_back(std::move(hook));
  }
  return chunk;
}

TallyAdReply::Themes readThemes(Reader& r) {
  TallyAdReply::Themes chunk;
  // The count is one byte, so a chunk carries at most 255 themes.
  const std::uint8_t count = r.u8();
  for (std::uint8_t i = 0; i < count; ++i) {
    TallyAdTheme theme;
    theme.themeId = r.u8();
    theme.sellMessage = r.str();
    theme.portraitAdImageId = r.s64();
    theme.landscapeAdImageId = r.s64();
    readFont(r, theme.portraitSellMessageTextStyle);
    readFont(r, theme.portraitAppNameTextStyle);
    readFont(r, theme.portraitAdvertiserTextStyle);
    chunk.themes.push_back(std::move(theme));
  }
  return chunk;
}

TallyAdReply::ImageCodes readImageCodes(Reader& r) {
  TallyAdReply::ImageCodes chunk;
  const std::uint32_t count = r.u32();
  chunk.codes.reserve(reserveFor(count, r, 8 + 2));
  for (std::uint32_t i = 0; i < count; ++i) {
    // The id is read into a local first. The evaluation order of emplace_back's two arguments is
    // unspecified, and the id must be read before the code.
    const std::int64_t id = r.s64();
    chunk.codes.emplace_back(id, r.s16());
  }
  return chunk;
}

TallyAdReply::Properties readProperties(Reader& r) {
  r.skip(4);  // not used by this client
  TallyAdReply::Properties chunk;
  chunk.bannerRefreshInSeconds = r.s32();
  chunk.cacheUpdateTimestamp = r.s64();
  return chunk;
}

// Grouped by hook: a count of hooks, each with a name and a count of key/value pairs. Every pair
// is read so the position stays right, but only click-action pairs are kept, each tagged with its
// hook name. A hook without one leaves no entry.
TallyAdReply::HookProperties readHookProperties(Reader& r) {
  TallyAdReply::HookProperties chunk;
  const std::uint16_t hooks = r.u16();
  for (std::uint16_t h = 0; h < hooks; ++h) {
    std::string name = r.str();
    const std::uint16_t count = r.u16();
    for (std::uint16_t i = 0; i < count; ++i) {
      const std::int16_t key = r.s16();
      const std::int64_t value = r.s64();
      if (key == kTallyHookPropertyClickAction) chunk.properties.push_back({name, key, value});
    }
  }
  return chunk;
}

// Fills only the fields applyLayout later copies: first the landscape fonts, then the banner, icon
// and per-label positions and sizes, in the fixed order the chunk lays them out.
TallyAdReply::ThemeLayout readThemeLayout(Reader& r) {
  TallyAdReply::ThemeLayout chunk;
  const std::uint8_t count = r.u8();
  for (std::uint8_t i = 0; i < count; ++i) {
    TallyAdTheme t;
    // Signed, unlike the themes chunk's id: a theme numbered 128 or more gets no layout.
    t.themeId = r.s8();
    readFont(r, t.landscapeSellMessageTextStyle);
    readFont(r, t.landscapeAppNameTextStyle);
    readFont(r, t.landscapeAdvertiserTextStyle);
    t.portraitAdDimension = readDimension(r);
    t.portraitAppImageDimension = readDimension(r);
    t.portraitAppImageLocation = readLocation(r);
    t.landscapeAdDimension = readDimension(r);
    t.landscapeAppImageDimension = readDimension(r);
    t.landscapeAppImageLocation = readLocation(r);
    t.portraitSellMessageTextStyle.location = readLocation(r);
    t.portraitAppNameTextStyle.location = readLocation(r);
    t.portraitAdvertiserTextStyle.location = readLocation(r);
    t.portraitSellMessageTextStyle.dimension = readDimension(r);
    t.portraitAppNameTextStyle.dimension = readDimension(r);
    t.portraitAdvertiserTextStyle.dimension = readDimension(r);
    t.landscapeSellMessageTextStyle.location = readLocation(r);
    t.landscapeAppNameTextStyle.location = readLocation(r);
    t.landscapeAdvertiserTextStyle.location = readLocation(r);
    t.landscapeSellMessageTextStyle.dimension = readDimension(r);
    t.landscapeAppNameTextStyle.dimension = readDimension(r);
    t.landscapeAdvertiserTextStyle.dimension = readDimension(r);
    chunk.layouts.push_back(std::move(t));
  }
  return chunk;
}

// Nothing for a tag this client does not know.
std::optional<TallyAdReply::Chunk> readChunk(std::int16_t tag, Reader& r) {
  // Each case reads from the chunk's own Reader, so bytes a case leaves unread are dropped with
  // the chunk rather than misread as the next header.
  switch (tag) {
    case kTallyChunkVersion:
      return TallyAdReply::Version{r.s32()};
    case kTallyChunkAdBlock:
      return readAdBlock(r);
    case kTallyChunkImages:
      return readImages(r);
    case kTallyChunkHooks:
      return readHooks(r);
    case kTallyChunkEndOfMessage:
      return TallyAdReply::EndOfMessage{};
    case kTallyChunkError:
      r.skip(2);  // not used by this client
      return TallyAdReply::Error{r.str()};
    case kTallyChunkThemes:
      return readThemes(r);
    case kTallyChunkImageCodes:
      return readImageCodes(r);
    case kTallyChunkProperties:
      return readProperties(r);
    case kTallyChunkHookProperties:
      return readHookProperties(r);
    case kTallyChunkThemeLayout:
      return readThemeLayout(r);
    default:
      return std::nullopt;
  }
}

}  // namespace

// Each chunk costs a 6-byte header, and fewer than 6 leftover bytes make s16 or s32 throw. For
// example, the ten bytes 01 02 00 00 00 04 00 00 00 07 give one Version chunk with id 7, while an
// eleventh byte makes the whole answer malformed.
std::optional<TallyAdReply> TallyAdReply::parse(std::string_view body) {
  TallyAdReply reply;
  try {
    Reader r(body);
    while (r.remaining() > 0) {
      const std::int16_t tag = r.s16();
      const std::int32_t length = r.s32();
      // A negative length is rejected outright rather than cast to a huge size.
      if (length < 0) return std::nullopt;
      // The chunk's fields are read within its own length, never into the next chunk.
      Reader chunk(r.bytes(static_cast<std::size_t>(length)));
      // Chunks are kept in wire order. An unknown tag adds nothing, but its bytes were already
      // consumed by the cut above.
      if (auto c = readChunk(tag, chunk)) reply.chunks.push_back(std::move(*c));
    }
  } catch (const Malformed&) {
    return std::nullopt;
  }
  return reply;
}

// Landscape text styles are copied whole, font and colour included. For the portrait styles only
// location and dimension are copied, so the portrait fonts read from the themes chunk survive. The
// theme's id, sell message and images are left as they were.
void TallyAdReply::applyLayout(const TallyAdTheme& layout, TallyAdTheme& theme) {
  theme.landscapeSellMessageTextStyle = layout.landscapeSellMessageTextStyle;
  theme.landscapeAppNameTextStyle = layout.landscapeAppNameTextStyle;
  theme.landscapeAdvertiserTextStyle = layout.landscapeAdvertiserTextStyle;
  for (auto [from, to] :
       {std::pair{&layout.portraitSellMessageTextStyle, &theme.portraitSellMessageTextStyle},
        std::pair{&layout.portraitAppNameTextStyle, &theme.portraitAppNameTextStyle},
        std::pair{&layout.portraitAdvertiserTextStyle, &theme.portraitAdvertiserTextStyle}}) {
    to->location = from->location;
    to->dimension = from->dimension;
  }
  theme.portraitAdDimension = layout.portraitAdDimension;
  theme.portraitAppImageDimension = layout.portraitAppImageDimension;
  theme.portraitAppImageLocation = layout.portraitAppImageLocation;
  theme.landscapeAdDimension = layout.landscapeAdDimension;
  theme.landscapeAppImageDimension = layout.landscapeAppImageDimension;
  theme.landscapeAppImageLocation = layout.landscapeAppImageLocation;
}

// Each channel is its byte divided by 255: 0x336699 gives red 0.2, green 0.4 and blue 0.6.
platform::Color TallyAdReply::parseColor(std::uint32_t value) {
  return platform::Color::fromRGBA(static_cast<float>((value >> 16) & 0xFF) / 255.0f,
                                   static_cast<float>((value >> 8) & 0xFF) / 255.0f,
                                   static_cast<float>(value & 0xFF) / 255.0f, 1.0f);
}

}  // namespace ads::tally
