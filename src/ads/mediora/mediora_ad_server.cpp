/*
 * Runs the cache side of the ad client. It keeps one live server per process behind a weak
 * pointer, and it holds the slot-type tables, the choice of the next ad for a slot, close-button
 * availability and downloads, and slot bookkeeping passed on to the cached ad database. Selection
 * runs nextAdForAdView, then availableAdsForAdView (by type, else by size), then
 * qualifiedAdsFromList (per-ad rules, with device facts read once through DeviceState), then
 * nextAdFromList (block keywords, target key, keywords), then nextAdFromRotation (a weighted
 * draw). A close button that an ad needs but the cache lacks blocks the ad and sets off at most
 * one download request per name per process.
 */
#include "ads/mediora/mediora_ad_server.h"
#include "ads/mediora/mm_sqlite3_db.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <system_error>
#include <utility>

#include "ads/mediora/mediora_ad_view.h"
#include "ads/mediora/mediora_ad_view_controller.h"
#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mediora_date.h"
#include "ads/mediora/mm_cached_ad_database.h"
#include "ads/mediora/mm_cached_close_button.h"
#include "ads/mediora/mm_cached_close_button_loader.h"
#include "ads/mediora/mm_reachability.h"
#include "platform/base/log.h"
#include "platform/base/old_style_property_list.h"
#include "platform/base/safe_path.h"
#include "platform/base/string_utils.h"
#include "platform/ui/web_view.h"

namespace ads::mediora {
namespace {

using Manager = MedioraAnalyticsManager;

// Weak, so the server lives only while callers hold it; once the last holder lets go, the next
// init builds a new server.
std::weak_ptr<MedioraAdServer>& liveAdServer() {
  static std::weak_ptr<MedioraAdServer> instance;
  return instance;
}

// The close-button names requested in this process. They outlive server instances and are emptied
// only by clearActiveCloseButtonDownloads and resetForTesting.
std::vector<std::string>& closeButtonRequests() {
  static std::vector<std::string> names;
  return names;
}

// True for the database file itself, its -journal, -wal and -shm companions, and damaged copies
// moved aside. For example, with "ads.db" as the database file, "ads.db-journal" counts, while any
// name not starting with "ads.db" never does.
bool isDatabaseItem(std::string_view name, std::string_view databaseFile) {
  if (!name.starts_with(databaseFile)) return false;
  const std::string_view rest = name.substr(databaseFile.size());
  // Copies of a damaged store moved aside are kept for a look (the store keeps the last
  // few), not taken for orphans.
  return rest.empty() || rest == "-journal" || rest == "-wal" || rest == "-shm" ||
         rest.starts_with(kDamagedCopyMarker);
}

// An absent or empty list gives empty text; otherwise the items are joined with ", ", so {"a","b"}
// gives "a, b".
std::string joined(const std::optional<std::vector<std::string>>& list) {
  std::string out;
  if (!list) return out;
  for (const auto& item : *list) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

bool hasItems(const std::optional<std::vector<std::string>>& list) {
  return list && !list->empty();
}

std::string idOf(const MMCachedAd& ad) { return ad.adID.value_or("(null)"); }

// What the rules read of the device, read at most once for a whole list of ads: asking
// the machine for its network status, the zone for the time of day, or the store for an
// ad's run impressions, once per ad, would cost more than all the rest of a selection.
class DeviceState {
 public:
  explicit DeviceState(MMCachedAdDatabase& database) : database_(database) {}

  // Each rule first skips an ad that sets no limit, so the device is asked only when some ad needs
  // the fact. The cached answer then serves the rest of the list.
  bool blockedByNetwork(const MMCachedAd& ad) {
    if (ad.minimumNetwork <= 0) return false;
    if (!network_) network_ = MMReachability::sharedReachability().internetConnectionStatus();
    return ad.blockedByNetworkRequirements(*network_);
  }
  bool blockedByTimeSlices(const MMCachedAd& ad) {
    if (!ad.displayTimeSlices || ad.displayTimeSlices->empty()) return false;
    if (!secondOfDay_) secondOfDay_ = secondsSinceStartOfDay(platform::Date::now());
    return ad.blockedByTimeSlices(*secondOfDay_);
  }
  bool blockedByRunImpressions(const MMCachedAd& ad) {
    if (ad.maxRunImpressions < 1) return false;
    // The whole run-impression table is loaded on first need, and a later row for the same adID
    // replaces an earlier one. An ad missing from the table counts as 0 impressions, and a failed
    // read leaves the map empty, so every ad counts 0.
    if (!runImpressions_) {
      runImpressions_.emplace();
      if (const auto rows = database_.runImpressionData())
        for (const auto& row : *rows)
          runImpressions_->insert_or_assign(row["adID"].stringValue(), row["impressions"].intValue());
    }
    const auto it = runImpressions_->find(ad.adID.value_or(""));
    return ad.blockedByRunImpressions(it == runImpressions_->end() ? 0 : it->second);
  }

 private:
  MMCachedAdDatabase& database_;
  std::optional<core::NetworkStatus> network_;
  std::optional<int> secondOfDay_;
  std::optional<std::map<std::string, std::int32_t, std::less<>>> runImpressions_;
};

void logBlockedByDates(const MMCachedAd& ad) {
  const auto shown = [](const std::optional<platform::Date>& date) {
    return date ? platform::oldStyleDateDescription(*date) : std::string("(null)");
  };
  Manager::logInternal(
      "qualifiedAds - blocked ad because current time not within start and end dates (" +
      shown(ad.startDate) + " - " + shown(ad.endDate) + ")");
}

}  // namespace

// ---- names and folders ----

bool isCacheEntryName(std::string_view name, std::string_view databaseFile) {
  // Refuses an empty name, "." and "..", any name holding '/', '\\' or NUL, and database items.
  // The view of length 3 keeps the NUL in the set, which a plain literal would cut off.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         !isDatabaseItem(name, databaseFile);
}

std::optional<std::filesystem::path> cacheEntryPath(const std::filesystem::path& folder,
                                                    std::string_view name,
                                                    std::string_view databaseFile) {
  if (!isCacheEntryName(name, databaseFile)) return std::nullopt;
  return platform::childFilePath(folder, name);
}

std::optional<std::filesystem::path> cachedAdFolderPath(std::string_view adID) {
  return cacheEntryPath(MedioraAdServer::cachedAdsFolderPath(), adID, kAdDatabaseFile);
}

// Deletes every entry of the folder except database items and the names in keep. Paths are
// collected first and removed afterwards, so the directory is not changed while it is being
// iterated. Listing and removal errors land in ec without stopping the loop, and an unreadable
// folder yields no orphans.
void removeCacheFolderItems(const std::filesystem::path& folder, std::string_view databaseFile,
                            const std::vector<std::string>& keep) {
  std::error_code ec;
  std::vector<std::filesystem::path> orphans;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (isDatabaseItem(name, databaseFile) ||
        std::find(keep.begin(), keep.end(), name) != keep.end())
      continue;
    orphans.push_back(entry.path());
  }
  for (const auto& path : orphans) {
    Manager::logDebugOrInternal("deleting orphaned item from cache folder: " + path.string());
    std::filesystem::remove_all(path, ec);
  }
}

std::filesystem::path MedioraAdServer::cachedAdsFolderPath() {
  return Manager::libraryDirectory() / "Mediora/MMAdCache";
}

std::filesystem::path MedioraAdServer::cachedCloseButtonsFolderPath() {
  return Manager::libraryDirectory() / "Mediora/MMCloseButtonCache";
}

// ---- life ----

MedioraAdServer::MedioraAdServer(Token)
    : adDB_(MMCachedAdDatabase::init()), closebuttonDB_(MMCachedCloseButtonDatabase::init()) {}

MedioraAdServer::~MedioraAdServer() {
  // While the destructor runs, the weak pointer to this object is already expired, and after
  // resetForTesting it is empty, so the quit message is logged in both cases.
  if (liveAdServer().expired()) Manager::logInternal("quitting ad server");
}

std::shared_ptr<MedioraAdServer> MedioraAdServer::init() {
  return initWith([] { return std::make_shared<MedioraAdServer>(Token{}); });
}

std::shared_ptr<MedioraAdServer> MedioraAdServerPersistent::init() {
  return initWith([] { return std::make_shared<MedioraAdServerPersistent>(Token{}); });
}

std::shared_ptr<MedioraAdServer> MedioraAdServerNonPersistent::init() {
  return initWith([] { return std::make_shared<MedioraAdServerNonPersistent>(Token{}); });
}

std::shared_ptr<MedioraAdServer> MedioraAdServer::initWithCacheLoadAttemptInterval(
    double seconds) {
  // The interval is set before init runs, and so it is set even when init returns an existing
  // server or null.
  setInitialCacheLoadAttemptInterval(seconds);
  return init();
}

std::shared_ptr<MedioraAdServer> MedioraAdServer::initWith(
    const std::function<std::shared_ptr<MedioraAdServer>()>& make) {
  // The order matters here. A shut-down analytics manager refuses even when a server is live. A
  // live server is returned whatever type make would build, so the Persistent and NonPersistent
  // init calls can answer an existing plain server. The version check and the start log happen
  // only when a new server is made.
  if (Manager::sharedInstance().isShutdownWithErrorMessage("Cannot start the ad server"))
    return nullptr;
  if (auto live = liveAdServer().lock()) return live;
  if (!trackerVersionIsOK()) return nullptr;
  Manager::logInternal("starting ad server (" + std::string(versionString()) + " build " +
                       std::to_string(buildNumber()) + ")");
  auto server = make();
  liveAdServer() = server;
  return server;
}

bool MedioraAdServer::trackerVersionIsOK() {
  return trackerVersionIsOK(Manager::versionString(), Manager::buildNumber());
}

bool MedioraAdServer::trackerVersionIsOK(std::string_view trackerVersion, int trackerBuild) {
  // The version is checked before the build number, so if both differ only the version message is
  // logged.
  if (trackerVersion != versionString()) {
    platform::log("The Mediora ad library version (" + std::string(versionString()) +
                  ") must match the analtyics  library version number (" +
                  std::string(trackerVersion) + "). The ad library cannot be loaded.");
    return false;
  }
  if (trackerBuild != buildNumber()) {
    platform::log("The Mediora ad library build number (" + std::to_string(buildNumber()) +
                  ") must match the analytics library build number (" +
                  std::to_string(trackerBuild) + "). The ad library cannot be loaded.");
    return false;
  }
  return true;
}

void MedioraAdServer::resetForTesting() {
  // Cancels the live server's pending fetch before the fetch-cycle state is reset. It then forgets
  // the close-button requests and the live server, so the next init builds a fresh one.
  if (const auto live = liveAdServer().lock()) live->cancelFetchForTesting();
  resetFetchCycleForTesting();
  closeButtonRequests().clear();
  liveAdServer().reset();
}

void MedioraAdServer::clearActiveCloseButtonDownloads() { closeButtonRequests().clear(); }

// ---- slot types and classes ----

namespace {
struct SlotType {
  std::string_view name;
  platform::Size size;
};
constexpr SlotType kSlotTypes[] = {
    {"300x50 Portrait Banner", {300, 50}},         {"300x75 Portrait Banner", {300, 75}},
    {"320x50 Portrait Banner", {320, 50}},         {"480x48 Landscape Banner", {480, 48}},
    {"320x480 Portrait Interstitial", {320, 480}}, {"480x320 Landscape Interstitial", {480, 320}},
    {"480x320 Landscape Movie", {480, 320}},       {"200x70 Portrait Banner", {200, 70}},
    {"320x65 Portrait Banner", {320, 65}},
};
}  // namespace

std::string_view MedioraAdServer::nameForSlotType(std::int32_t slotType) {
  // Slot types are 1-based indexes into kSlotTypes, whose nine entries match the bound; 3 gives
  // "320x50 Portrait Banner", and 0 or 10 give "Other".
  if (slotType < 1 || slotType > 9) return "Other";
  return kSlotTypes[slotType - 1].name;
}

platform::Size MedioraAdServer::frameSizeForSlotType(std::int32_t slotType) {
  // An unknown type gives the zero size; 5 gives 320x480.
  if (slotType < 1 || slotType > 9) return {};
  return kSlotTypes[slotType - 1].size;
}

std::string MedioraAdServer::defaultAvcClassNameForAdType(std::uint32_t adType) {
  // Types 1, 4 and 7 map to the image controller, 2, 5 and 8 to the animated one, and 10 to the
  // movie one. Every other value, including 3, 6 and 9, maps to HTML.
  switch (adType) {
    case 1:
    case 4:
    case 7:
      return "MMImageAdViewController";
    case 2:
    case 5:
    case 8:
      return "MMAnimatedAdViewController";
    case 10:
      return "MMMovieAdViewController";
    default:
      return "MMHTMLAdViewController";
  }
}

std::string MedioraAdServer::defaultAvcClassNameForMainFile(
    const std::optional<std::string>& mainFile) {
  if (!mainFile) return "MMHTMLAdViewController";
  // Only the text after the last dot counts, and only when that dot lies in the last path
  // component. "x.d/index" has its dot before the slash and gets HTML, while "ads/banner.png" gets
  // the image controller. Matching is case-sensitive, so "PNG" falls through to HTML.
  const auto dot = mainFile->rfind('.');
  const auto slash = mainFile->rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return "MMHTMLAdViewController";
  const std::string_view extension = std::string_view(*mainFile).substr(dot + 1);
  for (std::string_view image : {"png", "jpg", "jpeg", "gif"})
    if (extension == image) return "MMImageAdViewController";
  for (std::string_view movie : {"3gp", "3gpp", "3g2", "3gp2", "mp4", "m4v", "mov", "qt", "mqv"})
    if (extension == movie) return "MMMovieAdViewController";
  return "MMHTMLAdViewController";
}

// ---- selection ----

std::optional<MMCachedAd> MedioraAdServer::nextAdForAdView(const MedioraAdSlot& adView) {
  // A slot needs either a type or a non-zero size; when both are zero, no lookup is made.
  if (adView.adSlotType() == 0 && adView.adSlotSize() == platform::Size{}) {
    Manager::logDebugOrInternal("error - a valid slot type or slot size must be specified");
    return std::nullopt;
  }
  auto candidates = availableAdsForAdView(adView);
  if (!candidates) return std::nullopt;
  auto qualified = qualifiedAdsFromList(std::move(*candidates), adView);
  return nextAdFromList(std::move(qualified), adView.adSlotKey(), adView.adSlotKeywords(),
                        adView.adBlockKeywords());
}

std::optional<std::vector<MMCachedAd>> MedioraAdServer::availableAdsForAdView(
    const MedioraAdSlot& adView) {
  // A non-zero slot type decides the lookup; the size is used only when the type is 0.
  if (adView.adSlotType() != 0) return adDB_->retrieveAdsForSlotType(adView.adSlotType(), true);
  return adDB_->retrieveAdsForSlotSize(adView.adSlotSize());
}

std::optional<MMCachedAd> MedioraAdServer::nextAdForAdViewWithID(const MedioraAdSlot& adView,
                                                                 std::string_view adID) {
  if (adView.adSlotType() == 0 && adView.adSlotSize() == platform::Size{}) {
    Manager::logDebugOrInternal("error - a valid slot type or slot size must be specified");
    return std::nullopt;
  }
  // Only the slot is checked; the ad found by ID is returned without any qualification rules.
  return adDB_->adWithID(adID);
}

std::optional<MMCachedAd> MedioraAdServer::nextAdForAdViewWithIDWithoutSlot(
    std::string_view adID) {
  return adDB_->adWithID(adID);
}

std::optional<MMCachedAd> MedioraAdServer::nextAdForSlotType(std::int32_t slotType) {
  // Answers the first stored ad for the type, without qualification or rotation.
  auto ads = adDB_->retrieveAdsForSlotType(slotType, true);
  if (!ads || ads->empty()) return std::nullopt;
  return std::move(ads->front());
}

std::vector<MMCachedAd> MedioraAdServer::qualifiedAdsFromList(std::vector<MMCachedAd> list,
                                                              const MedioraAdSlot& forAdView) {
  // Each ad meets the rules in order, and only the first rule that blocks it is logged. The checks
  // on the ad alone come before those that ask the device through DeviceState.
  std::vector<MMCachedAd> qualified;
  const auto slotKey = forAdView.adSlotKey();
  DeviceState device(*adDB_);
  bool fixNames = false;
  for (auto& ad : list) {
    const std::string id = idOf(ad);
    if (ad.notForAdRotation) {
      Manager::logInternal(
          "qualifiedAds - blocked ad because the ad is not for primary display, only 3rd party ad "
          "serving (" +
          id + ")");
    } else if (!ad.matchesSlotName(slotKey)) {
      Manager::logInternal("qualifiedAds - blocked ad because the slot name didn't qualify (" + id +
                           ")");
    } else if (!ad.availableInCacheFolder()) {
      Manager::logInternal(
          "qualifiedAds - blocked ad because it doesn't exist in the cached ads folder (" + id +
          ")");
    } else if (device.blockedByNetwork(ad)) {
      Manager::logInternal(
          "qualifiedAds - blocked ad because the network is not fast enough (" +
          std::string(MMReachability::stringFromNetworkStatus(ad.minimumNetwork)) + ")");
    } else if (ad.blockedByStartEndDates()) {
      logBlockedByDates(ad);
    } else if (device.blockedByTimeSlices(ad)) {
      Manager::logInternal(
          "qualifiedAds - blocked ad because current time not within display time slices (" + id +
          ")");
    } else if (device.blockedByRunImpressions(ad)) {
      Manager::logInternal("qualifiedAds - blocked ad because run limit reached (" +
                           std::to_string(ad.maxRunImpressions) + ")");
    } else if (!ad.displaysCloseButton) {
      qualified.push_back(std::move(ad));
    } else if (ad.closeButtonLibID) {
      if (!blockedByCloseButtonNameAvailability(*ad.closeButtonLibID))
        qualified.push_back(std::move(ad));
      else verfiyThenDownloadCloseButtonByName(*ad.closeButtonLibID);
    } else {
      // An ad that displays a close button without a name is left out of the list, and the
      // database names are fixed once after the loop rather than once per ad.
      fixNames = true;
    }
  }
  if (fixNames) adDB_->fixCloseButtonNameValues();
  return qualified;
}

std::optional<MMCachedAd> MedioraAdServer::nextAdFromList(
    std::vector<MMCachedAd> list, const std::optional<std::string>& forTargetKey,
    const std::optional<std::vector<std::string>>& keywords,
    const std::optional<std::vector<std::string>>& andBlockKeywords) {
  if (list.empty()) return std::nullopt;
  // With no target key and no keywords there is nothing to target. The first qualified ad is
  // taken, with no block-keyword check and no rotation.
  const bool hasKey = forTargetKey && !forTargetKey->empty();
  if (!hasKey && !hasItems(keywords)) return std::move(list.front());
  std::vector<MMCachedAd> remaining;
  remaining.reserve(list.size());
  // The block-keyword check comes first. An ad matching the target key then wins outright. Ads
  // matching the keywords, and ads with no target keywords, go to the weighted rotation, and ads
  // whose target keywords all miss are dropped.
  for (auto& ad : list) {
    if (ad.blockedByBlockKeywords(andBlockKeywords, keywords)) {
      Manager::logInternal("nextAd - blocked ad with keywords (" + joined(ad.slotTargetKeywords) +
                           ") because of block keywords (" + joined(andBlockKeywords) + ")");
    } else if (ad.matchesSlotTargetKey(forTargetKey)) {
      return std::move(ad);
    } else if (ad.matchesSlotTargetKeywords(keywords)) {
      Manager::logDebug("nextAd - Found slot keykeyword match on " + idOf(ad));
      remaining.push_back(std::move(ad));
    } else if (!ad.hasSlotTargetKeywords()) {
      remaining.push_back(std::move(ad));
    }
  }
  return nextAdFromRotation(remaining);
}

std::optional<MMCachedAd> MedioraAdServer::nextAdFromRotation(const std::vector<MMCachedAd>& list) {
  if (list.empty()) return std::nullopt;
  if (list.size() == 1) return list.front();
  // Negative weights count as nothing; with no weight at all the last ad is answered.
  const auto weightOf = [](const MMCachedAd& ad) {
    return std::isfinite(ad.adWeight) && ad.adWeight > 0 ? double{ad.adWeight} : 0.0;
  };
  double total = 0;
  for (const auto& ad : list) total += weightOf(ad);
  if (!(total > 0)) return list.back();
  // The weights are scaled to sum to 100, and the draw is an integer from 0 to 100. With weights 1
  // and 3 the cut points are 25 and 100, so draws 0–24 pick the first ad and 25–99 the second. A
  // draw of 100 falls through to the last ad.
  const double factor = 100.0 / total;
  const auto draw = static_cast<float>(medioraRandomValue() % 101);
  double runningSum = 0;
  for (const auto& ad : list) {
    runningSum += weightOf(ad) * factor;
    if (draw < runningSum) return ad;
  }
  return list.back();
}

bool MedioraAdServer::qualifiedAd(const MMCachedAd& ad,
                                  const std::optional<std::string>& /*foradSlotKey*/) {
  // The single-ad form of the rules in qualifiedAdsFromList, without the rotation and slot-name
  // checks. Each rule asks the device itself rather than going through DeviceState.
  const std::string id = idOf(ad);
  if (!ad.availableInCacheFolder()) {
    Manager::logInternal(
        "qualifiedAds - blocked ad because it doesn't exist in the cached ads folder (" + id + ")");
    return false;
  }
  if (ad.blockedByNetworkRequirements()) {
    Manager::logInternal("qualifiedAds - blocked ad because the network is not fast enough (" +
                         std::string(MMReachability::stringFromNetworkStatus(ad.minimumNetwork)) +
                         ")");
    return false;
  }
  if (ad.blockedByStartEndDates()) {
    logBlockedByDates(ad);
    return false;
  }
  if (ad.blockedByTimeSlices()) {
    Manager::logInternal(
        "qualifiedAds - blocked ad because current time not within display time slices (" + id +
        ")");
    return false;
  }
  if (ad.blockedByRunImpressions()) {
    Manager::logInternal("qualifiedAds - blocked ad because run limit reached (" +
                         std::to_string(ad.maxRunImpressions) + ")");
    return false;
  }
  if (!ad.displaysCloseButton) return true;
  if (ad.closeButtonLibID) {
    if (!blockedByCloseButtonNameAvailability(*ad.closeButtonLibID)) return true;
    Manager::logInternal("qualifiedAds - blocked ad because no close button (" + id + ")");
    verfiyThenDownloadCloseButtonByName(*ad.closeButtonLibID);
    return false;
  }
  // An ad that displays a close button with no name passes here, after the database has fixed its
  // close-button names.
  adDB_->fixCloseButtonNameValues();
  return true;
}

bool MedioraAdServer::isAdValidForSlot(const MMCachedAd& ad,
                                       const std::optional<std::string>& forTargetKey,
                                       const std::optional<std::vector<std::string>>& keywords,
                                       const std::optional<std::vector<std::string>>& andBlockKeywords) {
  // The target key match is only logged and never changes the result. A keyword match returns the
  // block verdict; without one, an ad that has target keywords fails, and an ad without them
  // returns the block verdict.
  bool valid = true;
  if (ad.blockedByBlockKeywords(andBlockKeywords, keywords)) {
    Manager::logDebug("isAdValidForSlot - blocked ad with keywords (" +
                      joined(ad.slotTargetKeywords) + ") because of block keywords (" +
                      joined(andBlockKeywords) + ")");
    valid = false;
  }
  if (ad.matchesSlotTargetKey(forTargetKey))
    Manager::logDebug("isAdValidForSlot - Found slot key match on " + idOf(ad));
  if (ad.matchesSlotTargetKeywords(keywords)) {
    Manager::logDebug("isAdValidForSlot - Found slot keykeyword match on " + idOf(ad));
    return valid;
  }
  if (ad.hasSlotTargetKeywords()) return false;
  return valid;
}

bool MedioraAdServer::adFitsSlot(const MMSlotData& slot, std::string_view adID) {
  const auto ad = adDB_->adWithID(adID);
  if (ad) {
    // The ad fits if its slot type equals the slot's, or if both its width and height equal the
    // slot's. It must then also qualify, and be valid with the slot ID as target key and the
    // slot's keywords and block list.
    const bool fits = ad->adSlotType == slot.adSlotType ||
                      (ad->width == slot.adSlotWidth && ad->height == slot.adSlotHeight);
    if (fits && qualifiedAd(*ad, slot.adSlotID) &&
        isAdValidForSlot(*ad, slot.adSlotID, slot.slotTargetKeywords, slot.blockList))
      return true;
  }
  // Every failure, including an ID not in the store (logged as ad type 0), ends with this same log
  // line.
  Manager::logDebug("qualifiedAds - blocked adSlotTypes did not match  ad:" +
                    std::to_string(ad ? ad->adSlotType : 0) +
                    " slot:" + std::to_string(slot.adSlotType));
  return false;
}

// ---- close buttons ----

bool MedioraAdServer::blockedByCloseButtonNameAvailability(std::string_view name) {
  return !closebuttonDB_->haveCloseButtonWithName(name);
}

void MedioraAdServer::verfiyThenDownloadCloseButtonByName(std::string_view name) {
  // Returns at once if the button is cached or its name has already been requested.
  if (closebuttonDB_->haveCloseButtonWithName(name)) return;
  auto& requested = closeButtonRequests();
  if (std::find(requested.begin(), requested.end(), name) != requested.end()) return;
  // Whatever becomes of the download, the name is not requested again in this process.
  requested.emplace_back(name);
  if (!cachedCloseButtonFolderPath(name)) {
    Manager::logDebugOrInternal("refused close button with an unusable name: " +
                                std::string(name));
    return;
  }
  const auto library = configLibURL();
  if (!library) {
    Manager::log("no library server address is set: close button " + std::string(name) +
                 " is not fetched");
    return;
  }
  // The name is percent-escaped, keeping the OAuth unreserved characters, so "Curl" becomes
  // <library>/closebuttons/Curl.zip.
  const std::string url = *library + "/closebuttons/" +
                          platform::addingPercentEscapes(name, platform::kOAuthUnreservedCharacters) +
                          ".zip";
  mmCachedCloseButtonLoader()->downloadCloseButton(std::string(name), url);
}

const std::vector<std::string>& MedioraAdServer::activeCloseButtonDownloads() {
  return closeButtonRequests();
}

// ---- slot bookkeeping ----

bool MedioraAdServer::incrementRunForecastingForAdSlotID(
    const std::string& adSlotID, const std::optional<std::string>& currentAdID,
    std::int32_t adSlotType, platform::Size adSlotSize,
    const std::optional<std::vector<std::string>>& blockList,
    const std::optional<std::vector<std::string>>& slotTargetKeywords) {
  // Only after the database update succeeds is the forecasting data read back and added to the
  // analytics forecasting event.
  if (!adDB_->incrementRunForecastingForAdSlotID(adSlotID, currentAdID, adSlotType, adSlotSize,
                                                 blockList, slotTargetKeywords))
    return false;
  if (const auto data = adDB_->runForecastingData())
    Manager::sharedInstance().getForecastingEvent().addNumbersFromDictionary(*data);
  return true;
}

void MedioraAdServer::prepareWithWebView(std::int32_t slotType, const std::string& slotName,
                                         const std::optional<std::vector<std::string>>& keywords,
                                         const std::optional<std::vector<std::string>>& andBlockKeywords,
                                         const platform::WebView& inWebView) {
  if (Manager::sharedInstance().isUnavailableWithErrorMessage("Cannot prepare the ad")) return;
  const std::string key = MMCachedAdDatabase::currentWebViewKey(inWebView);
  // Records the web view's key against the slot name, with an empty current ad ID and a zero size,
  // so the slot can later be found by that key.
  adDB_->incrementWebViewLocatingForAdSlotID(slotName, std::string(), slotType, {},
                                             andBlockKeywords, keywords, key);
  Manager::logDebugOrInternal("adSlot retrieved:" + key + " " + std::to_string(slotType) + " " +
                              slotName);
}

void MedioraAdServer::prepareWithWebViewWithSize(
    platform::Size slotSize, const std::string& slotName,
    const std::optional<std::vector<std::string>>& keywords,
    const std::optional<std::vector<std::string>>& andBlockKeywords,
    const platform::WebView& inWebView) {
  if (Manager::sharedInstance().isUnavailableWithErrorMessage("Cannot prepare the ad")) return;
  const std::string key = MMCachedAdDatabase::currentWebViewKey(inWebView);
  // Like prepareWithWebView, but with slot type 0 and the given size, so the slot is described by
  // its size.
  adDB_->incrementWebViewLocatingForAdSlotID(slotName, std::string(), 0, slotSize,
                                             andBlockKeywords, keywords, key);
  Manager::logDebugOrInternal("adSlot retrieved:" + key + " 0 " + slotName);
}

bool MedioraAdServer::saveImpressionDataForAd(const MMCachedAd& ad) {
  return adDB_->saveImpressionDataForAd(ad);
}

void MedioraAdServer::refreshAdViewController(MedioraAdViewController& controller) {
  // Reloads only when the controller currently has an ad view, and the result of loadAd is
  // discarded.
  if (MedioraAdView* adView = controller.adView()) (void)adView->loadAd();
}

}  // namespace ads::mediora
