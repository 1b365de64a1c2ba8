/*
 * Keeps the ad tables (ad blocks, hooks, themes, images and image codes) for a current parser and
 * an older one restored from the file cache, and answers lookups from whichever has finished
 * parsing. parseData works on a copy of the tables outside the parser's lock, applies each reply
 * chunk in order, then swaps the copy in and tells the delegate on the main thread. Lookups
 * combine hooks with their themes and images, hand out ads round-robin per block, and let an
 * optional assignment object accept or refuse each ad. The globals below are shared by all parsers
 * under gParsersMutex.
 */
#include "ads/tally/tally_ad_parser.h"

#include <algorithm>
#include <type_traits>

#include "ads/tally/tally_file_cache.h"
#include "ads/tally/tally_util.h"
#include "platform/base/run_loop.h"

namespace ads::tally {

namespace {

using platform::Dictionary;
using platform::Value;

// Guards the two parsers and the assignment; never held while a parser's own lock is
// taken by the same thread first.
std::mutex gParsersMutex;
// Created by instance() and kept for the life of the process, except that resetForTesting clears
// it.
std::shared_ptr<TallyAdParser> gInstance;
// Loaded lazily from the file cache by oldInstance() and dropped by the current instance's memory
// warning.
std::shared_ptr<TallyAdParser> gOldInstance;
// Not owned; read under gParsersMutex each time an ad is handed out or removed.
TallyAdAssigning* gAssignment = nullptr;

std::string numberKey(std::int64_t n) {
  return std::to_string(n);
}

// Accepts a key only when the whole string is a number: "12" gives 12, while "12x" or a non-number
// gives nothing, because stoll either stops early or throws.
std::optional<std::int64_t> keyNumber(const std::string& key) {
  try {
    std::size_t used = 0;
    long long n = std::stoll(key, &used);
    if (used != key.size()) return std::nullopt;
    return n;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Non-numeric keys are skipped silently, so one bad entry does not lose the rest of the map.
template <class Fn>
void forEachNumberedEntry(const Value& dictionary, Fn fn) {
  if (const Dictionary* d = dictionary.asDictionary())
    for (const auto& [key, value] : *d)
      if (auto n = keyNumber(key)) fn(*n, value);
}

}  // namespace

std::shared_ptr<TallyAdParser> TallyAdParser::instance() {
  std::shared_ptr<TallyAdParser> made;
  {
    std::lock_guard lock(gParsersMutex);
    // A second caller gets the same instance; only the thread that made it registers the observer.
    if (gInstance) return gInstance;
    gInstance = made = std::make_shared<TallyAdParser>();
  }
  // Observed outside the lock: the callback takes it again.
  std::weak_ptr<TallyAdParser> weak = made;
  // The callback holds only a weak pointer, so the notification center does not keep the parser
  // alive and a destroyed parser is skipped.
  made->memoryWarning_ = platform::NotificationCenter::defaultCenter().addObserver(
      std::string(kDidReceiveMemoryWarningNotification), nullptr,
      [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->didReceiveMemoryWarning();
      });
  return made;
}

std::shared_ptr<TallyAdParser> TallyAdParser::oldInstance() {
  std::lock_guard lock(gParsersMutex);
  if (gOldInstance) return gOldInstance;
  TallyFileCache* cache = TallyFileCache::instance();
  // Without a file cache there is no old instance; a failed load leaves gOldInstance empty, so the
  // next call tries again.
  if (!cache) return nullptr;
  if (auto stored = cache->get(kTallyAdParserCachePrefix)) gOldInstance = fromArchive(*stored);
  return gOldInstance;
}

void TallyAdParser::setAssignment(TallyAdAssigning* assignment) {
  std::lock_guard lock(gParsersMutex);
  gAssignment = assignment;
}

TallyAdParser::TallyAdParser() = default;
TallyAdParser::~TallyAdParser() = default;

// ---- parsing ----

void TallyAdParser::parseData(std::optional<std::string_view> data) {
  // Both a missing and an empty reply count as unavailable data, and the tables stay untouched.
  if (!data || data->empty()) {
    tell(false);
    return;
  }
  std::optional<TallyAdReply> reply = TallyAdReply::parse(*data);
  if (!reply) {
    TallyUtil::handleException(std::string_view("Tally: malformed ad reply ignored"));
    tell(false);
    return;
  }
  // Chunks are applied to a copy so lookups, which take mutex_, are not blocked while the reply is
  // processed.
  Tables working;
  {
    std::lock_guard lock(mutex_);
    working = tables_;
  }
  bool errorChunk = false;
  // Chunks are applied in reply order, and every chunk is applied even after an error chunk; true
  // from any chunk marks the whole reply.
  for (const auto& chunk : reply->chunks) errorChunk |= apply(chunk, working);
  // Phase 1 is what makes pickParser and isAdParserFinished treat this parser as ready.
  working.adParsingPhase = 1;
  {
    std::lock_guard lock(mutex_);
    // Images loaded by lookups meanwhile stay loaded.
    working.imageMap.merge(tables_.imageMap);
    tables_ = std::move(working);
  }
  if (errorChunk) tell(false);
  tell(true);
}

// Returns true only for an error chunk. The hook-property and theme-layout chunks change only
// hooks and themes already present in t, whether from earlier chunks or from the copied tables, so
// a property for an unknown hook is dropped.
bool TallyAdParser::apply(const TallyAdReply::Chunk& chunk, Tables& t) {
  using R = TallyAdReply;
  bool noData = false;
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, R::Version>) {
          t.versionId = c.versionId;
        } else if constexpr (std::is_same_v<C, R::AdBlock>) {
          t.adBlockMap[c.blockId] = c.ads;
          // Each ad's image is pulled from the image cache into memory when the cache has it.
          for (const auto& ad : c.ads) cachedImageToMemory(ad.imageId, t);
        } else if constexpr (std::is_same_v<C, R::Images>) {
          TallyImageCache* cache = TallyImageCache::instance();
          for (const auto& image : c.images) {
            // An image with id 0 is neither kept nor cached.
            if (image.imageId == 0) continue;
            t.imageMap[image.imageId] = std::make_shared<const TallyAdImage>(image);
            if (cache) cache->save(image.archive(), image.imageId);
          }
        } else if constexpr (std::is_same_v<C, R::Hooks>) {
          for (const auto& hook : c.hooks) t.hookMap.insert_or_assign(hook.name, hook);
        } else if constexpr (std::is_same_v<C, R::EndOfMessage>) {
          // A complete answer replaces the stored tables.
          if (TallyFileCache* files = TallyFileCache::instance())
            (void)files->save(t.archive(), kTallyAdParserCachePrefix);
          // Saving happens at this chunk, with the tables as built so far, so the file holds
          // everything before the end marker.
          if (TallyImageCache* images = TallyImageCache::instance()) (void)images->saveState();
        } else if constexpr (std::is_same_v<C, R::Error>) {
          noData = true;
        } else if constexpr (std::is_same_v<C, R::Themes>) {
          for (const auto& theme : c.themes) {
            t.themeMap.insert_or_assign(theme.themeId, theme);
            cachedImageToMemory(theme.portraitAdImageId, t);
            cachedImageToMemory(theme.landscapeAdImageId, t);
          }
        } else if constexpr (std::is_same_v<C, R::ImageCodes>) {
          for (const auto& [imageId, code] : c.codes) {
            cachedImageToMemory(imageId, t);
            t.imageCodeMap.insert_or_assign(code, imageId);
          }
        } else if constexpr (std::is_same_v<C, R::Properties>) {
          // These settings are process-wide, not part of the tables, so they apply as soon as the
          // chunk is read.
          TallyAdProperties::setBannerRefreshInSeconds(c.bannerRefreshInSeconds);
          TallyAdProperties::setCacheUpdateTimestamp(c.cacheUpdateTimestamp);
          if (TallyImageCache* images = TallyImageCache::instance())
            images->setCacheUpdateTimestamp(c.cacheUpdateTimestamp);
        } else if constexpr (std::is_same_v<C, R::HookProperties>) {
          for (const auto& p : c.properties) {
            auto hook = t.hookMap.find(p.hook);
            if (hook != t.hookMap.end()) hook->second.clickAction = p.value;
          }
        } else if constexpr (std::is_same_v<C, R::ThemeLayout>) {
          for (const auto& layout : c.layouts) {
            auto theme = t.themeMap.find(layout.themeId);
            if (theme != t.themeMap.end()) TallyAdReply::applyLayout(layout, theme->second);
          }
        }
      },
      chunk);
  return noData;
}

// Does nothing when the image is absent from the cache or its archive cannot be decoded.
void TallyAdParser::cachedImageToMemory(std::int64_t imageId, Tables& tables) {
  TallyImageCache* cache = TallyImageCache::instance();
  if (!cache) return;
  if (auto stored = cache->get(imageId)) {
    if (auto image = TallyAdImage::fromArchive(*stored))
      tables.imageMap[imageId] = std::make_shared<const TallyAdImage>(std::move(*image));
  }
}

void TallyAdParser::tell(bool available) {
  // The delegate lives on the main thread; it is read there, so one cleared meanwhile is
  // never called.
  std::weak_ptr<TallyAdParser> weak;
  {
    std::lock_guard lock(gParsersMutex);
    // Only an installed parser notifies; one built by fromArchive that is not gOldInstance stays
    // silent.
    if (gInstance.get() == this)
      weak = gInstance;
    else if (gOldInstance.get() == this)
      weak = gOldInstance;
  }
  if (weak.expired()) return;
  // The call is posted without waiting, and the parser is looked up again on the main thread, so a
  // parser released in between is skipped.
  platform::performOnMainThread(
      [weak, available] {
        auto self = weak.lock();
        if (!self) return;
        TallyAdDelegate* delegate = self->adDelegate();
        if (!delegate) return;
        if (available)
          delegate->dataAvailable();
        else
          delegate->dataUnavailable();
      },
      platform::WaitUntilDone::No);
}

// ---- lookups ----

TallyAdImageRef TallyAdParser::getImageLocked(std::int64_t imageId) {
  // Expects mutex_ to be held by the caller.
  TallyImageCache* cache = TallyImageCache::instance();
  auto it = tables_.imageMap.find(imageId);
  TallyAdImageRef image;
  if (it != tables_.imageMap.end()) {
    image = it->second;
    // A memory hit also marks the image as most recently used in the image cache.
    if (cache) cache->setAsMostRecentlyUsed(imageId);
  } else if (cache) {
    // An image read from the cache is returned but not added to imageMap, so the next lookup reads
    // the cache again.
    if (auto stored = cache->get(imageId))
      if (auto read = TallyAdImage::fromArchive(*stored))
        image = std::make_shared<const TallyAdImage>(std::move(*read));
  }
  // An entry without image content counts as missing.
  return image && image->hasImage() ? image : nullptr;
}

TallyAdImageRef TallyAdParser::getImage(std::int64_t imageId) {
  std::lock_guard lock(mutex_);
  return getImageLocked(imageId);
}

TallyAdImageRef TallyAdParser::getImageWithCode(std::int32_t code) {
  std::lock_guard lock(mutex_);
  auto it = tables_.imageCodeMap.find(code);
  if (it == tables_.imageCodeMap.end()) return nullptr;
  return getImageLocked(it->second);
}

std::optional<TallyAdHook> TallyAdParser::hookWithNameLocked(std::string_view name) {
  auto it = tables_.hookMap.find(name);
  // An unknown name retries with the empty key before giving up.
  if (it == tables_.hookMap.end()) it = tables_.hookMap.find(std::string_view());
  if (it == tables_.hookMap.end()) return std::nullopt;
  auto theme = tables_.themeMap.find(it->second.themeId);
  if (theme == tables_.themeMap.end()) return std::nullopt;
  TallyAdTheme t = theme->second;
  t.portraitAdImage = getImageLocked(t.portraitAdImageId);
  t.landscapeAdImage = getImageLocked(t.landscapeAdImageId);
  // An id of 1 or more means the theme needs that image, so a theme whose required image is not
  // available yet yields no hook; an id of 0 needs none.
  if ((t.portraitAdImageId >= 1 && !t.portraitAdImage) ||
      (t.landscapeAdImageId >= 1 && !t.landscapeAdImage))
    return std::nullopt;
  TallyAdHook hook = it->second;
  hook.adTheme = std::move(t);
  return hook;
}

std::optional<TallyAdHook> TallyAdParser::hookWithName(std::string_view name) {
  std::lock_guard lock(mutex_);
  return hookWithNameLocked(name);
}

// Requires a non-empty block; adWithHook checks this before calling. Example: [A, B, C] becomes
// [B, C, A] and A is offered; the next call offers B.
std::optional<TallyAd> TallyAdParser::getAdFromAdBlock(std::vector<TallyAd>& ads,
                                                       std::optional<std::string_view> parentName) {
  // Round robin: the first ad goes to the end.
  std::rotate(ads.begin(), ads.begin() + 1, ads.end());
  const TallyAd& ad = ads.back();
  // Called with the parser's mutex_ held, so here the parser lock is taken before gParsersMutex.
  std::lock_guard lock(gParsersMutex);
  if (!gAssignment) return ad;
  // The assignment may refuse the ad, in which case the caller tries the next one.
  return gAssignment->assignAd(ad, parentName);
}

std::optional<TallyAd> TallyAdParser::adWithHook(std::string_view hookName,
                                                 std::optional<std::string_view> parentName) {
  std::lock_guard lock(mutex_);
  std::optional<TallyAdHook> hook = hookWithNameLocked(hookName);
  if (!hook) return std::nullopt;
  auto block = tables_.adBlockMap.find(hook->adBlockId);
  if (block == tables_.adBlockMap.end() || block->second.empty()) return std::nullopt;
  std::optional<TallyAd> ad;
  // Up to kAdLookupAttempts ads are offered in turn; each attempt rotates the block again, so the
  // rotation persists in the tables.
  for (int i = 0; i < kAdLookupAttempts && !ad; ++i)
    ad = getAdFromAdBlock(block->second, parentName);
  if (!ad) return std::nullopt;
  ad->adImage = getImageLocked(ad->imageId);
  if (!ad->adImage) {
    // Not shown, so the parent does not hold it: once its image comes it may be given out
    // there again.
    std::lock_guard parsersLock(gParsersMutex);
    if (gAssignment && parentName) gAssignment->removeAd(*ad, *parentName);
    return std::nullopt;
  }
  return ad;
}

namespace {

// The parser lookups use: the instance once it has parsed an answer, else the old one.
std::shared_ptr<TallyAdParser> pickParser() {
  // The old parser from the file cache serves lookups until the current one has parsed a reply.
  auto current = TallyAdParser::instance();
  if (current->adParsingPhase() >= 1) return current;
  return TallyAdParser::oldInstance();
}

}  // namespace

std::optional<TallyAdHook> TallyAdParser::fastHookWithName(std::string_view name) {
  auto parser = pickParser();
  return parser ? parser->hookWithName(name) : std::nullopt;
}

std::optional<TallyAd> TallyAdParser::fastAdWithHook(std::string_view hook,
                                                     std::optional<std::string_view> parentName) {
  // The current instance's flag decides, even when the old parser would answer.
  if (!instance()->internetAvailable()) return std::nullopt;
  auto parser = pickParser();
  return parser ? parser->adWithHook(hook, parentName) : std::nullopt;
}

TallyAdImageRef TallyAdParser::fastImageWithCode(std::int32_t code) {
  auto parser = pickParser();
  return parser ? parser->getImageWithCode(code) : nullptr;
}

bool TallyAdParser::isAdParserFinished() {
  return instance()->adParsingPhase() >= 1;
}

// ---- accessors ----

TallyAdDelegate* TallyAdParser::adDelegate() const {
  std::lock_guard lock(mutex_);
  return adDelegate_;
}

void TallyAdParser::setAdDelegate(TallyAdDelegate* delegate) {
  std::lock_guard lock(mutex_);
  adDelegate_ = delegate;
}

bool TallyAdParser::internetAvailable() const {
  std::lock_guard lock(mutex_);
  return internetAvailable_;
}

void TallyAdParser::setInternetAvailable(bool available) {
  std::lock_guard lock(mutex_);
  internetAvailable_ = available;
}

int TallyAdParser::adParsingPhase() const {
  std::lock_guard lock(mutex_);
  return tables_.adParsingPhase;
}

void TallyAdParser::setAdParsingPhase(int phase) {
  std::lock_guard lock(mutex_);
  tables_.adParsingPhase = phase;
}

std::int32_t TallyAdParser::versionId() const {
  std::lock_guard lock(mutex_);
  return tables_.versionId;
}

// ---- archive ----

Value TallyAdParser::Tables::archive() const {
  Dictionary blocks;
  for (const auto& [id, ads] : adBlockMap) {
    platform::Array list;
    for (const auto& ad : ads) list.push_back(ad.archive());
    // Integer keys are written as decimal strings; fromArchive reads them back with keyNumber.
    blocks[numberKey(id)] = Value(std::move(list));
  }
  Dictionary hooks;
  for (const auto& [name, hook] : hookMap) hooks[name] = hook.archive();
  Dictionary themes;
  for (const auto& [id, theme] : themeMap) themes[numberKey(id)] = theme.archive();
  Dictionary codes;
  for (const auto& [code, id] : imageCodeMap) codes[numberKey(code)] = static_cast<long long>(id);
  // canvasMap is always written as an empty dictionary.
  return Value(Dictionary{{"versionId", versionId},
                          {"adBlockMap", Value(std::move(blocks))},
                          {"canvasMap", Value(Dictionary{})},
                          {"hookMap", Value(std::move(hooks))},
                          {"themeMap", Value(std::move(themes))},
                          {"imageCodeMap", Value(std::move(codes))},
                          {"adParsingPhase", adParsingPhase}});
}

Value TallyAdParser::archive() const {
  std::lock_guard lock(mutex_);
  return tables_.archive();
}

std::shared_ptr<TallyAdParser> TallyAdParser::fromArchive(const Value& value) {
  if (!value.isDictionary()) return nullptr;
  auto parser = std::make_shared<TallyAdParser>();
  Tables& t = parser->tables_;
  t.versionId = value["versionId"].intValue();
  // The stored phase is restored as is, so a loaded parser counts as ready only if the saved
  // tables had reached phase 1.
  t.adParsingPhase = value["adParsingPhase"].intValue();
  forEachNumberedEntry(value["adBlockMap"], [&](std::int64_t id, const Value& list) {
    std::vector<TallyAd> ads;
    if (const platform::Array* a = list.asArray())
      for (const Value& entry : *a)
        if (auto ad = TallyAd::fromArchive(entry)) ads.push_back(std::move(*ad));
    // Ads whose archive cannot be decoded are left out of their block; the block is kept even if
    // it ends up empty.
    t.adBlockMap[static_cast<std::int32_t>(id)] = std::move(ads);
  });
  if (const Dictionary* hooks = value["hookMap"].asDictionary())
    for (const auto& [name, entry] : *hooks)
      if (auto hook = TallyAdHook::fromArchive(entry)) t.hookMap.insert_or_assign(name, *hook);
  forEachNumberedEntry(value["themeMap"], [&](std::int64_t id, const Value& entry) {
    if (auto theme = TallyAdTheme::fromArchive(entry))
      t.themeMap[static_cast<std::int32_t>(id)] = std::move(*theme);
  });
  forEachNumberedEntry(value["imageCodeMap"], [&](std::int64_t code, const Value& id) {
    t.imageCodeMap[static_cast<std::int32_t>(code)] = id.integerValue();
  });
  return parser;
}

void TallyAdParser::didReceiveMemoryWarning() {
  {
    std::lock_guard lock(mutex_);
    // Only in-memory images are dropped; lookups can reload them from the image cache.
    tables_.imageMap.clear();
  }
  std::shared_ptr<TallyAdParser> dropped;  // released outside the lock
  std::lock_guard lock(gParsersMutex);
  // Only the current instance releases the old one, which goes when dropped is destroyed after the
  // lock.
  if (gInstance.get() == this) dropped = std::move(gOldInstance);
}

void TallyAdParser::resetForTesting() {
  // The parsers are moved out under the lock and destroyed after the block ends, so their
  // destructors run without gParsersMutex held.
  std::shared_ptr<TallyAdParser> instance, old;
  {
    std::lock_guard lock(gParsersMutex);
    instance = std::move(gInstance);
    old = std::move(gOldInstance);
    gAssignment = nullptr;
  }
  TallyAdProperties::resetForTesting();
}

}  // namespace ads::tally
