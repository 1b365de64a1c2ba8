// TallyAdParser: the ad tables read from the analytics server's answers (hooks, themes, ad
// blocks, images, image codes), kept across launches, and the lookups that the banners
// and the canvas make.
//
// Two parsers exist: instance() parses this launch's answers; oldInstance() holds the
// tables of the last complete answer of an earlier launch (the file cache entry
// "adParser"). Lookups use the instance once it has parsed an answer, else the old one.
//
// An answer is decoded in full first (TallyAdReply); a malformed one changes nothing and
// counts as no data. A good one is applied to a copy of the tables, which is swapped in
// under the lock when done, so the main thread's lookups never see half an answer.
//
// Ownership: the parsers are shared (std::shared_ptr), so a lookup keeps its parser alive
// while a memory warning drops the old one. The ad delegate and the assignment are not
// owned: their owners clear them (setAdDelegate(nullptr), setAssignment(nullptr)) before
// they go away.
//
// Thread safety: every function may be called from any thread. parseData runs on the
// launch upload's thread; the lookups on the main thread. The delegate is always called
// on the main thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/tally/tally_ad.h"
#include "ads/tally/tally_ad_reply.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/base/value.h"

namespace ads::tally {

inline constexpr std::string_view kTallyAdParserCachePrefix = "adParser";
inline constexpr std::string_view kTallyImageCacheCachePrefix = "imageCache";
inline constexpr std::string_view kDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";

// The object given to TallyAPI::setAppRingDelegate. Every message is optional; the
// defaults do nothing. Called on the main thread.
class TallyAdDelegate {
 public:
  virtual ~TallyAdDelegate() = default;
  // An answer with ad data was read.
  virtual void dataAvailable() {}
  // No answer, an empty or malformed one, or one holding an error chunk.
  virtual void dataUnavailable() {}
  // The full-screen canvas is about to open for `hook`, and has closed.
  virtual void canvasWillDisplay(std::string_view hook) { (void)hook; }
  virtual void canvasWillClose() {}

  // Expires when the delegate goes. Banners and canvases keep the delegate they were
  // given, which its owner cannot take back from them, so they call it only while it lives.
  platform::WeakHandle lifetime() const { return lifetime_.handle(); }

 private:
  platform::WeakFactory lifetime_;
};

// Decides whether an ad may be shown in a parent (the banners' assignment rules). Without
// one every ad may be shown everywhere.
class TallyAdAssigning {
 public:
  virtual ~TallyAdAssigning() = default;
  // The ad when it may be shown in `parentName` (nothing: anywhere), else nothing.
  // REQUIRES: does not call back into the ad parser (it is called under its lock).
  virtual std::optional<TallyAd> assignAd(const TallyAd& ad,
                                          std::optional<std::string_view> parentName) = 0;
  // Gives back an ad that assignAd let `parentName` show.
  // REQUIRES: as for assignAd.
  virtual void removeAd(const TallyAd& ad, std::string_view parentName) = 0;
};

class TallyAdParser {
 public:
  static constexpr int kAdLookupAttempts = 5;

  // The parser of this launch's answers, made on first use.
  static std::shared_ptr<TallyAdParser> instance();
  // The tables of an earlier launch, read from the file cache on first use; null when
  // there are none (or the file cache does not exist yet).
  static std::shared_ptr<TallyAdParser> oldInstance();

  // Who decides which ads a parent may show; not owned. nullptr: every ad anywhere.
  static void setAssignment(TallyAdAssigning* assignment);

  TallyAdParser();
  ~TallyAdParser();
  TallyAdParser(const TallyAdParser&) = delete;
  TallyAdParser& operator=(const TallyAdParser&) = delete;

  // Reads an answer (nothing: the upload failed). Then tells the delegate dataAvailable
  // after a well-formed, non-empty answer, else dataUnavailable.
  void parseData(std::optional<std::string_view> data);

  // ---- lookups ----

  // The hook of that name (else the default hook, named ""), with its theme and the
  // theme's images; nothing when the theme or a theme image it names is missing.
  std::optional<TallyAdHook> hookWithName(std::string_view name);
  // The next ad of the hook's block that `parentName` may show, with its image; nothing
  // when there is none.
  std::optional<TallyAd> adWithHook(std::string_view hook,
                                    std::optional<std::string_view> parentName);
  // The image of that id (made most recently used in the image cache), or null.
  TallyAdImageRef getImage(std::int64_t imageId);
  TallyAdImageRef getImageWithCode(std::int32_t code);

  // The parser that lookups use: the instance once it has parsed, else the old one.
  static std::optional<TallyAdHook> fastHookWithName(std::string_view name);
  // Also nothing while the last launch upload failed.
  static std::optional<TallyAd> fastAdWithHook(std::string_view hook,
                                               std::optional<std::string_view> parentName);
  static TallyAdImageRef fastImageWithCode(std::int32_t code);
  static bool isAdParserFinished();

  // ---- accessors ----
  TallyAdDelegate* adDelegate() const;
  void setAdDelegate(TallyAdDelegate* delegate);
  bool internetAvailable() const;
  void setInternetAvailable(bool available);
  int adParsingPhase() const;
  void setAdParsingPhase(int phase);
  std::int32_t versionId() const;

  // The stored form of the tables (images are not part of it), and back.
  platform::Value archive() const;
  static std::shared_ptr<TallyAdParser> fromArchive(const platform::Value& value);

  // Drops the loaded images; the instance also drops the old instance.
  void didReceiveMemoryWarning();

  // Tests: forgets both parsers, the assignment and the ad properties.
  static void resetForTesting();

 private:
  struct Tables {
    std::int32_t versionId = 0;
    int adParsingPhase = 0;
    std::map<std::int32_t, std::vector<TallyAd>> adBlockMap;
    std::map<std::int64_t, TallyAdImageRef> imageMap;
    std::map<std::string, TallyAdHook, std::less<>> hookMap;
    std::map<std::int32_t, TallyAdTheme> themeMap;
    std::map<std::int32_t, std::int64_t> imageCodeMap;  // code -> image id

    platform::Value archive() const;
  };

  // Applies one chunk to `tables`; true when it asks to tell the delegate no data.
  bool apply(const TallyAdReply::Chunk& chunk, Tables& tables);
  static void cachedImageToMemory(std::int64_t imageId, Tables& tables);
  TallyAdImageRef getImageLocked(std::int64_t imageId);
  std::optional<TallyAdHook> hookWithNameLocked(std::string_view name);
  std::optional<TallyAd> getAdFromAdBlock(std::vector<TallyAd>& ads,
                                          std::optional<std::string_view> parentName);
  void tell(bool available);

  mutable std::mutex mutex_;
  Tables tables_;
  bool internetAvailable_ = true;
  TallyAdDelegate* adDelegate_ = nullptr;
  platform::NotificationCenter::Observation memoryWarning_;
};

}  // namespace ads::tally
