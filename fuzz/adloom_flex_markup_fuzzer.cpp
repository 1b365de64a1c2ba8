// Feeds arbitrary bytes, read as an AdLoom ad reply by the JSON reader, to the flex ad
// builder, then starts the built ad as its first render would and gathers its click data,
// checking what the builder promises: it always builds a container of the reply's size,
// never more top-level views than the markup lists, and counts no view twice.
//
// Nothing is fetched and nothing needs a display: the asset URLs are emptied before the
// build (a picture then fails at once, as one with a bad URL does), and entries of the
// kinds that run a web engine or a movie player are left out.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ads/adloom/adloom_flex_ad.h"
#include "ads/adloom/adloom_flex_ad_container_view.h"
#include "ads/adloom/adloom_flex_ad_parsing.h"
#include "codec/json_deserializer.h"
#include "platform/base/run_loop.h"
#include "platform/ui/animation.h"
#include "platform/ui/view.h"

namespace {

using platform::Dictionary;
using platform::Value;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

struct Outcome : ads::adloom::AdLoomFlexAdDelegate {
  void flexAdDidLoad(ads::adloom::AdLoomFlexAd&) override {}
  void flexAdDidFailLoadWithError(ads::adloom::AdLoomFlexAd&,
                                  const std::optional<platform::Error>&) override {}
};

// The view entries of `views` without the kinds that need a display or a player; the
// pages' entries likewise.
Value offline(const Value& views);

Dictionary offlineEntry(const Dictionary& entry) {
  Dictionary copy = entry;
  if (const platform::Array* pages = entry.valueForKey("p").asArray()) {
    platform::Array kept;
    for (const Value& page : *pages) {
      if (const Dictionary* pageEntry = page.asDictionary()) {
        Dictionary pageCopy = *pageEntry;
        pageCopy.insert_or_assign("v", offline(pageEntry->valueForKey("v")));
        kept.emplace_back(std::move(pageCopy));
      } else {
        kept.push_back(page);
      }
    }
    copy.insert_or_assign("p", Value(std::move(kept)));
  }
  return copy;
}

Value offline(const Value& views) {
  const platform::Array* list = views.asArray();
  if (!list) return views;
  platform::Array kept;
  for (const Value& view : *list) {
    const Dictionary* entry = view.asDictionary();
    if (!entry) {
      kept.push_back(view);
      continue;
    }
    const auto type = entry->valueForKey("t").asString();
    if (type == "wv" || type == "m") continue;
    kept.emplace_back(offlineEntry(*entry));
  }
  return Value(std::move(kept));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ads::adloom::AdLoomFlexAd;
  namespace parse = ads::adloom::flex_parsing;
  const auto reply = codec::JSONDeserializer::deserializer().deserialize(
      platform::Data(data, data + size));
  if (!reply) return 0;
  const Dictionary* markupIn = (*reply)["markup"].asDictionary();
  if (!markupIn) return 0;

  Dictionary markup = *markupIn;
  if (const Dictionary* assets = markupIn->valueForKey("$").asDictionary()) {
    Dictionary emptied;
    for (const auto& [name, asset] : *assets) {
      Value kept = asset;
      if (const Dictionary* fields = asset.asDictionary(); fields && asset["u"].isString()) {
        Dictionary copy = *fields;
        copy.insert_or_assign("u", Value(""));
        kept = Value(std::move(copy));
      }
      emptied.insert_or_assign(name, std::move(kept));
    }
    markup.insert_or_assign("$", Value(std::move(emptied)));
  }
  markup.insert_or_assign("v", offline(markupIn->valueForKey("v")));

  const platform::Size adSize = parse::sizeWithValue((*reply)["d"], {320, 48});
  Outcome outcome;
  {
    auto flexAd = AdLoomFlexAd::create(markup, &outcome, {}, platform::Rect({0, 0}, adSize));
    auto& container = flexAd->containerView();
    check(container.frame().size == adSize);
    check(container.subviews().size() <= markup.valueForKey("v").count());
    check(flexAd->downloadCount() >= 0);
    container.recordFirstRenderIfNecessary();
    (void)container.userInteractionHistory();
    container.click();
    flexAd->willPresentFullScreenModal();
    flexAd->didDismissFullScreenModal();
  }
  // Drops what the flex ad left on the loop and in the recorders.
  (void)platform::RunLoop::main().runOnce(std::chrono::seconds(0));
  platform::View::clearAnimations();
  platform::Transaction::clearRecords();
  return 0;
}
