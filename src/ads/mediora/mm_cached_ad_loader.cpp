/*
 * Implements the ad loader on top of MMBundleLoader. downloadAd and loadAd first record the ad id,
 * version and control data through setAd, then ask the ad database whether the base loader's
 * transfer should start. When an archive arrives, processDownloadedBundle installs the ad's
 * folder, writes or refreshes its row, applies the control data over it and posts
 * kMMNewAdDidDownloadNotification. The later steps read the fields setAd fills, so setAd must
 * succeed before a transfer starts.
 */
#include "ads/mediora/mm_cached_ad_loader.h"

#include <system_error>
#include <utility>

#include "ads/mediora/mediora_ad_server.h"
#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mm_cached_ad_database.h"
#include "platform/base/notification_center.h"
#include "platform/base/old_style_property_list.h"

namespace ads::mediora {

namespace fs = std::filesystem;
using Manager = MedioraAnalyticsManager;

namespace {
constexpr std::string_view kAdFetchFailEvent = "MMADAdFetchFail";
}  // namespace

std::shared_ptr<MMCachedAdLoader> MMCachedAdLoader::make() {
  // A local subclass lets std::make_shared reach the protected constructor; each make() below does
  // the same.
  struct Made : MMCachedAdLoader {
    Made() : MMCachedAdLoader(Transfer::Asynchronous) {}
  };
  return std::make_shared<Made>();
}

std::shared_ptr<MMCachedAdLoader> MMCachedAdLoaderPersistent::make() {
  struct Made : MMCachedAdLoaderPersistent {};
  return std::make_shared<Made>();
}

std::shared_ptr<MMCachedAdLoader> MMCachedAdLoaderNonPersistent::make() {
  struct Made : MMCachedAdLoaderNonPersistent {};
  return std::make_shared<Made>();
}

MMCachedAdLoader::MMCachedAdLoader(Transfer transfer)
    : MMBundleLoader(transfer, std::string(kAdFetchFailEvent)) {}

MMCachedAdLoader::~MMCachedAdLoader() = default;

bool MMCachedAdLoader::setAd(const std::string& adID, std::int32_t version,
                             std::optional<platform::Dictionary> controlPlist) {
  // Checked before any field changes, so a refused id leaves the previous ad in place; the tests
  // refuse "../x", "a/b", "", ".." and "MMAdCache.sql".
  if (!cachedAdFolderPath(adID)) {
    Manager::logDebugOrInternal("refused ad with an unusable id: " + adID);
    return false;
  }
  adID_ = adID;
  adVersion_ = version;
  adControlPlist_ = std::move(controlPlist);
  return true;
}

void MMCachedAdLoader::logDownloadStart() const {
  Manager::logInternal("downloading version " + std::to_string(adVersion_) + " of ad " + adID_ +
                       " from ad server");
  Manager::logInternal(
      "ad control for downloaded ad: " +
      (adControlPlist_ ? platform::oldStylePropertyListText(platform::Value(*adControlPlist_))
                       : std::string("(null)")));
}

bool MMCachedAdLoader::downloadAd(const std::string& adID, std::int32_t version,
                                  std::optional<platform::Dictionary> controlPlist,
                                  const std::string& url) {
  if (!setAd(adID, version, std::move(controlPlist))) return false;
  logDownloadStart();
  const auto database = MMCachedAdDatabase::init();
  // Without a database the ad counts as not held. In the tests, a row at version 4 or 6 counts as
  // held for a request for version 4.
  const bool held = database && database->haveAdWithID(adID_, adVersion_);
  const bool overrideDisabled = MedioraAdServer::isMediaOverrideDisabled();
  // A held ad is never fetched; the override setting only decides whether its row is rebuilt from
  // the new control data.
  if (held) {
    if (overrideDisabled) return false;
    updataDatabaseWithControlPlist();
    return true;
  }
  // The control data reach the row only after the download, in processDownloadedBundle, once the
  // row exists.
  startAdLoadFromURL(url);
  return true;
}

// Skips the held check. The transfer is synchronous, so installing, recording and announcing are
// done before the control data are applied again here, which happens even when the fetch recorded
// nothing.
bool MMCachedAdLoaderNonPersistent::downloadAd(const std::string& adID, std::int32_t version,
                                               std::optional<platform::Dictionary> controlPlist,
                                               const std::string& url) {
  if (!setAd(adID, version, std::move(controlPlist))) return false;
  logDownloadStart();
  startAdLoadFromURL(url);
  updataDatabaseWithControlPlist();
  return true;
}

bool MMCachedAdLoader::loadAd(const std::string& adID, std::optional<platform::Date> lastModDate,
                              const std::string& url) {
  Manager::logInternal("starting cache load for ad: " + adID);
  // Keeps the loader's current version (0 on a new loader) and drops the control data, so a
  // download started here writes no control data over the row.
  if (!setAd(adID, adVersion_, std::nullopt)) return false;
  const auto database = MMCachedAdDatabase::init();
  // Held here means a row modified within 30 s of lastModDate: 29 s apart skips the load, 40 s
  // apart starts it.
  if (database && database->haveAdWithID(adID, lastModDate)) return false;
  startAdLoadFromURL(url);
  return true;
}

void MMCachedAdLoader::logFetchFailure() {
  Manager::logDebug("could not fetch ad " + adID_ + " from server");
}

void MMCachedAdLoader::processDownloadedBundle(const fs::path& archive) {
  // expandDownloadedAdBundle: only the folder named by the ad id is installed.
  const fs::path folder = MedioraAdServer::cachedAdsFolderPath();
  const bool installed = installBundle(archive, folder, adID_, kAdDatabaseFile);
  std::error_code ec;
  // The ad's own folder must exist after installing; the error_code overload turns a filesystem
  // error into a missing folder instead of an exception. Either miss leaves the database and the
  // observers untouched.
  if (!installed || !fs::is_directory(folder / adID_, ec)) {
    Manager::logDebug("folder for downloaded ad not found after unzipping: " + adID_);
    return;
  }
  auto ad = updateDatabaseWithDownloadedAd();
  if (!ad) return;
  // Runs after the row is written, so the control data override what
  // updateDatabaseWithDownloadedAd stored.
  updataDatabaseWithControlPlist();
  // The object is the address of a local value; observers may use it only while the notification
  // is delivered.
  platform::NotificationCenter::defaultCenter().postNotification(kMMNewAdDidDownloadNotification,
                                                                 &*ad);
}

// An existing row keeps its fields and gets a new modification date; a new row holds only the id
// and fetch date. Both take the loader's version. Nothing is returned without a database or after
// a failed write, and that stops the announcement.
std::optional<MMCachedAd> MMCachedAdLoader::updateDatabaseWithDownloadedAd() {
  const auto database = MMCachedAdDatabase::init();
  if (!database) return std::nullopt;
  auto ad = database->adWithID(adID_);
  if (ad) {
    ad->lastModDate = platform::Date::now();
    Manager::logDebugOrInternal("downloaded ad update: " + adID_);
  } else {
    ad.emplace();
    ad->adID = adID_;
    ad->fetchDate = platform::Date::now();
    Manager::logDebugOrInternal("downloaded new ad: " + adID_);
  }
  ad->adVersion = adVersion_;
  // The ad is announced only once its row is in the cache.
  if (!database->updateOrInsertCachedAd(*ad)) {
    Manager::logDebugOrInternal("could not record downloaded ad: " + adID_);
    return std::nullopt;
  }
  return ad;
}

// Does nothing without control data or a database. With version 4 and no "adVersion" key, the row
// is rebuilt from a resourceDict carrying adVersion 4.
void MMCachedAdLoader::updataDatabaseWithControlPlist() {
  if (!adControlPlist_) return;
  const auto database = MMCachedAdDatabase::init();
  if (!database) return;
  // The row is rebuilt from the control data: without a version of their own they keep
  // the one the ad server listed, or the ad would count as outdated at every fetch.
  platform::Dictionary resource = *adControlPlist_;
  if (!resource.contains("adVersion")) resource["adVersion"] = platform::Value(adVersion_);
  platform::Dictionary update;
  update["resourceDict"] = platform::Value(std::move(resource));
  database->updateOrInsertCachedAdFromDictionary(update);
}

void MMCachedAdLoader::loadAdFromDictionary(const platform::Dictionary& dictionary) {
  const auto found = dictionary.find("adID");
  // A dictionary without "adID" is still saved; only the log lines show "(null)".
  const std::string adID =
      found == dictionary.end() ? std::string("(null)") : found->second.stringValue();
  Manager::logInternal("fetched data for ad: " + adID);
  MMCachedAd ad(dictionary);
  // Only a missing class name is filled in; without "adType" the default for type 0 is used.
  if (!ad.avcClassName) {
    const auto type = dictionary.find("adType");
    ad.avcClassName = MedioraAdServer::defaultAvcClassNameForAdType(
        type == dictionary.end() ? 0 : static_cast<std::uint32_t>(type->second.intValue()));
  }
  if (const auto database = MMCachedAdDatabase::init()) database->updateOrInsertCachedAd(ad);
  Manager::logInternal("saved data for ad: " + adID);
}

void MMCachedAdLoader::updateDatabaseWithInfoPlistFile() {
  // Nothing happens while the loader's id gives no folder, as before any ad was set.
  const auto folder = cachedAdFolderPath(adID_);
  if (!folder) return;
  if (const auto server = MedioraAdServer::init()) server->loadInfoForAdAtPath(*folder);
}

}  // namespace ads::mediora
