// MedioraAdServer: the client of the Mediora ad server and the keeper of the ad cache.
// The ad views ask it which cached ad to show in a slot, which view controller class
// shows an ad, and the frame size of a slot type; it owns the two cache databases (ads
// and close buttons) and hands them out.
//
// Life: init() answers the live instance, made on first use. The class keeps only a weak
// reference: the instance lives while a caller, a pending delayed call or an open
// connection holds it, and the next init() after its end makes a new one. Nothing is
// answered while the tracking manager is shut down or its version differs from this one.
//
// Selection reads an ad view's slot through MedioraAdSlot, which the ad view implements.
// The rotation's draw comes from the client's random source (mm_cached_ad.h).
//
// Cache folders: Library/Mediora/MMAdCache holds one folder per ad, named by its id;
// Library/Mediora/MMCloseButtonCache one per close-button skin, named by the skin. Names
// come from servers: only a single safe name becomes a folder (cachedAdFolderPath).
//
// Ownership: shared (std::shared_ptr); the databases are shared with whoever asks.
// Thread safety: main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/mediora/mm_cached_ad.h"
#include "platform/ui/ui_geometry.h"

namespace platform {
class WebView;
}

namespace ads::mediora {

class MMCachedAdDatabase;
class MMCachedCloseButtonDatabase;

// What selection asks of an ad view about its slot.
class MedioraAdSlot {
 public:
  virtual ~MedioraAdSlot() = default;
  // 0: no slot type (the size is used).
  virtual std::int32_t adSlotType() const = 0;
  virtual platform::Size adSlotSize() const = 0;
  virtual std::optional<std::string> adSlotKey() const = 0;
  virtual std::optional<std::vector<std::string>> adSlotKeywords() const = 0;
  virtual std::optional<std::vector<std::string>> adBlockKeywords() const = 0;
};

// `name` (an ad id or a close-button name from a server) as a folder in `folder`: one
// path component that is no "." or "..", holds no "/", "\" or NUL, and is not the name
// of the cache database's file `databaseFile` or of SQLite's companions of it.
std::optional<std::filesystem::path> cacheEntryPath(const std::filesystem::path& folder,
                                                    std::string_view name,
                                                    std::string_view databaseFile);
// Removes every item of a cache folder but the cache database `databaseFile` (with
// SQLite's "-journal", "-wal" and "-shm" companions: removing a hot journal corrupts the
// database) and the items named in `keep`, logging each.
void removeCacheFolderItems(const std::filesystem::path& folder, std::string_view databaseFile,
                            const std::vector<std::string>& keep);
// An ad's folder in the ads folder; nothing for a name that cacheEntryPath refuses.
std::optional<std::filesystem::path> cachedAdFolderPath(std::string_view adID);
// A close-button skin's folder in the close-button folder; likewise.
std::optional<std::filesystem::path> cachedCloseButtonFolderPath(std::string_view name);

class MedioraAdServer : public std::enable_shared_from_this<MedioraAdServer> {
 public:
  // The live instance, or a new one with both databases; nothing when the tracking
  // manager is shut down or the versions differ.
  static std::shared_ptr<MedioraAdServer> init();
  ~MedioraAdServer();
  MedioraAdServer(const MedioraAdServer&) = delete;
  MedioraAdServer& operator=(const MedioraAdServer&) = delete;

  static constexpr std::string_view versionString() { return "2.3"; }
  static constexpr int buildNumber() { return 2; }
  // Both equal the tracking manager's; otherwise a system log line and false.
  static bool trackerVersionIsOK();
  static bool trackerVersionIsOK(std::string_view trackerVersion, int trackerBuild);

  const std::shared_ptr<MMCachedAdDatabase>& adDB() const { return adDB_; }
  const std::shared_ptr<MMCachedCloseButtonDatabase>& closebuttonDB() const {
    return closebuttonDB_;
  }

  // ---- slot types, classes, folders ----
  static std::string_view nameForSlotType(std::int32_t slotType);
  // Points; zero for an unknown type.
  static platform::Size frameSizeForSlotType(std::int32_t slotType);
  static std::string defaultAvcClassNameForAdType(std::uint32_t adType);
  // By the main file's extension (compared exactly); "MMHTMLAdViewController" without one.
  static std::string defaultAvcClassNameForMainFile(const std::optional<std::string>& mainFile);
  static std::filesystem::path cachedAdsFolderPath();
  static std::filesystem::path cachedCloseButtonsFolderPath();

  // ---- selection ----
  std::optional<MMCachedAd> nextAdForAdView(const MedioraAdSlot& adView);
  // The candidates of the view's slot type (with the related interstitial types) or size.
  std::optional<std::vector<MMCachedAd>> availableAdsForAdView(const MedioraAdSlot& adView);
  std::optional<MMCachedAd> nextAdForAdViewWithID(const MedioraAdSlot& adView,
                                                  std::string_view adID);
  std::optional<MMCachedAd> nextAdForAdViewWithIDWithoutSlot(std::string_view adID);
  std::optional<MMCachedAd> nextAdForSlotType(std::int32_t slotType);
  std::vector<MMCachedAd> qualifiedAdsFromList(const std::vector<MMCachedAd>& list,
                                               const MedioraAdSlot& forAdView);
  std::optional<MMCachedAd> nextAdFromList(
      const std::vector<MMCachedAd>& list, const std::optional<std::string>& forTargetKey,
      const std::optional<std::vector<std::string>>& keywords,
      const std::optional<std::vector<std::string>>& andBlockKeywords);
  std::optional<MMCachedAd> nextAdFromRotation(const std::vector<MMCachedAd>& list);
  // qualifiedAd:foradSlotKey: (the key is not used).
  bool qualifiedAd(const MMCachedAd& ad, const std::optional<std::string>& foradSlotKey);
  bool adFitsSlot(const MMSlotData& slot, std::string_view adID);
  bool isAdValidForSlot(const MMCachedAd& ad, const std::optional<std::string>& forTargetKey,
                        const std::optional<std::vector<std::string>>& keywords,
                        const std::optional<std::vector<std::string>>& andBlockKeywords);

  // ---- close buttons ----
  // Whether the close-button cache lacks a skin of that name.
  bool blockedByCloseButtonNameAvailability(std::string_view name);
  // Requests the skin once per process: a name neither cached nor requested before joins
  // activeCloseButtonDownloads.
  void verfiyThenDownloadCloseButtonByName(std::string_view name);
  // The close-button names requested in this process.
  static const std::vector<std::string>& activeCloseButtonDownloads();

  // ---- slot bookkeeping ----
  // Counts the slot's request and, when stored, adds the run's forecasting counts to the
  // tracking manager's forecasting event.
  bool incrementRunForecastingForAdSlotID(const std::string& adSlotID,
                                          const std::optional<std::string>& currentAdID,
                                          std::int32_t adSlotType, platform::Size adSlotSize,
                                          const std::optional<std::vector<std::string>>& blockList,
                                          const std::optional<std::vector<std::string>>&
                                              slotTargetKeywords);
  // prepareWithWebView:… (a slot type) and prepareWithWebViewWithSize:… (a size): records
  // the web view's slot, unless the tracking manager refuses.
  void prepareWithWebView(std::int32_t slotType, const std::string& slotName,
                          const std::optional<std::vector<std::string>>& keywords,
                          const std::optional<std::vector<std::string>>& andBlockKeywords,
                          const platform::WebView& inWebView);
  void prepareWithWebViewWithSize(platform::Size slotSize, const std::string& slotName,
                                  const std::optional<std::vector<std::string>>& keywords,
                                  const std::optional<std::vector<std::string>>& andBlockKeywords,
                                  const platform::WebView& inWebView);
  bool saveImpressionDataForAd(const MMCachedAd& ad);

  // Forgets the process-wide state (the close-button requests). Tests only.
  static void resetForTesting();

 private:
  struct Token {};

 public:
  explicit MedioraAdServer(Token);

 private:
  std::shared_ptr<MMCachedAdDatabase> adDB_;
  std::shared_ptr<MMCachedCloseButtonDatabase> closebuttonDB_;
};

}  // namespace ads::mediora
