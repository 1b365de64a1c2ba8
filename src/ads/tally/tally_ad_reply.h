// TallyAdReply: the ad part of the analytics server's answer, decoded but not yet applied.
//
// The answer is a run of chunks, each a signed 16-bit tag, a 32-bit length and that many
// bytes, all numbers big-endian; unknown tags are skipped by their length. parse() reads
// the whole answer with a bounded reader first: a chunk or field that would run past its
// end, a negative length or size, or a few stray bytes after the last chunk make the
// answer malformed, and nothing of it is used. Only a well-formed answer is handed to the
// ad parser (TallyAdParser), which applies its chunks in order.
//
// Thread safety: parse() is a pure function; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ads/tally/tally_ad.h"

namespace ads::tally {

enum TallyAdChunkTag : std::int16_t {
  kTallyChunkVersion = 258,
  kTallyChunkAdBlock = 259,
  kTallyChunkImages = 262,
  kTallyChunkHooks = 263,
  kTallyChunkEndOfMessage = 264,
  kTallyChunkError = 265,
  kTallyChunkThemes = 266,
  kTallyChunkImageCodes = 268,
  kTallyChunkProperties = 269,
  kTallyChunkHookProperties = 270,
  kTallyChunkThemeLayout = 271,
};

// The hook property whose value is the hook's click action.
inline constexpr std::int16_t kTallyHookPropertyClickAction = 263;

struct TallyAdReply {
  struct Version {
    std::int32_t versionId = 0;
  };
  struct AdBlock {
    std::int32_t blockId = 0;
    std::vector<TallyAd> ads;
  };
  struct Images {
    // In order, up to the first negative id.
    std::vector<TallyAdImage> images;
  };
  struct Hooks {
    std::vector<TallyAdHook> hooks;
  };
  struct EndOfMessage {};
  struct Error {
    std::string message;
  };
  struct Themes {
    // Theme ids, sell messages, image ids and the three portrait fonts.
    std::vector<TallyAdTheme> themes;
  };
  struct ImageCodes {
    std::vector<std::pair<std::int64_t, std::int16_t>> codes;  // image id, code
  };
  struct Properties {
    std::int32_t bannerRefreshInSeconds = 0;
    std::int64_t cacheUpdateTimestamp = 0;
  };
  struct HookProperties {
    struct Property {
      std::string hook;
      std::int16_t key = 0;
      std::int64_t value = 0;
    };
    std::vector<Property> properties;
  };
  struct ThemeLayout {
    // The landscape fonts and every position and size; the other fields stay unset.
    std::vector<TallyAdTheme> layouts;
  };
  using Chunk = std::variant<Version, AdBlock, Images, Hooks, EndOfMessage, Error, Themes,
                             ImageCodes, Properties, HookProperties, ThemeLayout>;

  std::vector<Chunk> chunks;

  // Nothing when the answer is malformed; an empty answer has no chunks.
  static std::optional<TallyAdReply> parse(std::string_view body);

  // Copies the fields a theme-layout entry carries (landscape fonts, positions, sizes).
  static void applyLayout(const TallyAdTheme& layout, TallyAdTheme& theme);

  // 0x..RRGGBB: the top byte is ignored, alpha is 1.
  static platform::Color parseColor(std::uint32_t value);
};

}  // namespace ads::tally
