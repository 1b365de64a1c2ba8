// Feeds arbitrary bytes, read as a property list (XML, binary or old-style text), to the
// cached-ad model as a bundle's ad dictionary and as a control update, then asks the
// rules that need no store. Nothing may crash or throw, whatever the types and patterns.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/mediora/mm_cached_ad.h"
#include "platform/base/old_style_property_list.h"
#include "platform/base/property_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ads::mediora;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = platform::PropertyList::fromData(text);
  if (!value) value = platform::oldStylePropertyListFromText(text);
  const auto* dictionary = value ? value->asDictionary() : nullptr;
  if (!dictionary) return 0;

  MMCachedAd ad(*dictionary);
  const std::optional<std::vector<std::string>> slotWords{{"news", "sports (live)", "é[x"}};
  (void)ad.blockedByStartEndDates();
  (void)ad.blockedByTimeSlices();
  (void)ad.matchesSlotName("Top");
  (void)ad.matchesSlotTargetKey("home");
  (void)ad.matchesSlotTargetKeywords(slotWords);
  (void)ad.blockedByBlockKeywords(slotWords, slotWords);
  (void)ad.loggingDescription();
  ad.updateWithDictionary(*dictionary);
  (void)ad.blockedByTimeSlices();
  (void)ad.blockedByBlockKeywords(ad.slotTargetKeywords, ad.blockList);
  (void)ad.loggingDescription();
  return 0;
}
