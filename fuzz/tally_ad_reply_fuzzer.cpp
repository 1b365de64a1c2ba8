// Feeds arbitrary bytes to the Tally ad reply reader and applies what it accepts to a
// parser's tables, checking what they promise: a reply is read whole or refused, every
// kept size matches the bytes kept, and the tables survive their own archive.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "ads/tally/tally_ad_parser.h"
#include "ads/tally/tally_ad_reply.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ads::tally::TallyAdReply;
  std::string_view body(reinterpret_cast<const char*>(data), size);

  std::optional<TallyAdReply> reply = TallyAdReply::parse(body);
  if (!reply) return 0;
  std::vector<std::string> hooks;
  for (const auto& chunk : reply->chunks) {
    if (const auto* images = std::get_if<TallyAdReply::Images>(&chunk)) {
      for (const auto& image : images->images) {
        check(image.imageId >= 0);
        check(image.imageDataSize >= 0);
        check(image.imageData.size() == static_cast<std::size_t>(image.imageDataSize));
      }
    } else if (const auto* block = std::get_if<TallyAdReply::AdBlock>(&chunk)) {
      check(block->blockId >= 0 && block->blockId <= 255);
      for (const auto& ad : block->ads)
        check(ad.adCookie.size() == static_cast<std::size_t>(ad.adCookieSize));
    } else if (const auto* list = std::get_if<TallyAdReply::Hooks>(&chunk)) {
      for (const auto& hook : list->hooks) hooks.push_back(hook.name);
    }
  }

  // A parser of its own: no caches, no delegate, nothing posted anywhere.
  ads::tally::TallyAdParser parser;
  parser.parseData(body);
  check(parser.adParsingPhase() == (body.empty() ? 0 : 1));
  hooks.emplace_back("not a hook");
  for (const auto& name : hooks) {
    (void)parser.hookWithName(name);
    if (auto ad = parser.adWithHook(name, "fuzz")) check(ad->adImage != nullptr);
  }
  (void)parser.getImageWithCode(1);
  const platform::Value archived = parser.archive();
  auto restored = ads::tally::TallyAdParser::fromArchive(archived);
  check(restored && restored->archive() == archived);
  return 0;
}
