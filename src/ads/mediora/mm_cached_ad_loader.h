// MMCachedAdLoader: downloads one Mediora ad bundle (a zip archive), installs it as the
// ad's folder in the ads folder, records the ad in the ad database, applies the ad's
// control data and announces it with kMMNewAdDidDownloadNotification.
//
// The ad server client makes one loader per ad of its reply (downloadAd) and lets go of
// it at once: an asynchronous loader holds itself until its connection ends (make it with
// std::make_shared, through make()). The two variants download synchronously:
// MMCachedAdLoaderPersistent as the base otherwise, MMCachedAdLoaderNonPersistent
// downloading an ad again even when it is held.
//
// Download, failure and termination are MMBundleLoader's: a private temporary file, the
// 32 MiB cap, the status and length checks, and "MMADAdFetchFail" for every failure. The
// archive expands into a staging folder and only its top folder named by the ad id
// becomes the ad's folder; an archive without it installs nothing, changes no row and
// posts nothing. An ad id that is no safe folder name is refused before anything is
// downloaded.
//
// The notification's object is the MMCachedAd recorded (a `const MMCachedAd*`, valid
// while the notification is delivered); it carries no user information.
//
// Thread safety: main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ads/mediora/mm_bundle_loader.h"
#include "ads/mediora/mm_cached_ad.h"
#include "platform/base/date.h"
#include "platform/base/value.h"

namespace ads::mediora {

inline constexpr std::string_view kMMNewAdDidDownloadNotification =
    "MMNewAdDidDownloadNotification";

class MMCachedAdLoader : public MMBundleLoader {
 public:
  // An asynchronous loader.
  static std::shared_ptr<MMCachedAdLoader> make();
  ~MMCachedAdLoader() override;

  // downloadAd:withVersion:controlPlist:fromURL:. An ad held at this version or newer is
  // not downloaded: with media override disabled nothing happens (false), else its row is
  // rebuilt from the control data (true). Otherwise the download starts (true). False for
  // an ad id that is no safe folder name.
  virtual bool downloadAd(const std::string& adID, std::int32_t version,
                          std::optional<platform::Dictionary> controlPlist,
                          const std::string& url);
  // loadAd:withLastModDate:andURL:. False when the database holds the ad with a
  // modification time within 30 s of the date (any row of the id without a date).
  bool loadAd(const std::string& adID, std::optional<platform::Date> lastModDate,
              const std::string& url);
  void startAdLoadFromURL(const std::string& url) { startLoadFromURL(url); }

  // Builds the ad from an ad dictionary and saves it, with the default view controller
  // class of its "adType" when it names none.
  void loadAdFromDictionary(const platform::Dictionary& dictionary);
  // Has the ad server load the ad folder's Info.plist into the database.
  void updateDatabaseWithInfoPlistFile();
  // The ad's row after a download: its modification date (a held ad) or a new row with
  // its id and fetch date, each with the loader's version.
  std::optional<MMCachedAd> updateDatabaseWithDownloadedAd();
  // The control data, when the loader has them, rebuild the ad's row.
  void updataDatabaseWithControlPlist();

  const std::string& adID() const { return adID_; }
  std::int32_t adVersion() const { return adVersion_; }
  const std::optional<platform::Dictionary>& adControlPlist() const { return adControlPlist_; }

 protected:
  explicit MMCachedAdLoader(Transfer transfer);
  // Records the ad to load; false (logged) when its id can be no folder.
  bool setAd(const std::string& adID, std::int32_t version,
             std::optional<platform::Dictionary> controlPlist);
  void logDownloadStart() const;

  // processDownloadedAdBundle
  void processDownloadedBundle(const std::filesystem::path& archive) override;
  void logFetchFailure() override;

 private:
  std::string adID_;
  std::int32_t adVersion_ = 0;
  std::optional<platform::Dictionary> adControlPlist_;
};

// Downloads synchronously; otherwise as MMCachedAdLoader.
class MMCachedAdLoaderPersistent : public MMCachedAdLoader {
 public:
  static std::shared_ptr<MMCachedAdLoader> make();

 protected:
  MMCachedAdLoaderPersistent() : MMCachedAdLoader(Transfer::Synchronous) {}
};

// Downloads synchronously, and whether or not the ad is held; then applies the control
// data.
class MMCachedAdLoaderNonPersistent : public MMCachedAdLoader {
 public:
  static std::shared_ptr<MMCachedAdLoader> make();
  bool downloadAd(const std::string& adID, std::int32_t version,
                  std::optional<platform::Dictionary> controlPlist,
                  const std::string& url) override;

 protected:
  MMCachedAdLoaderNonPersistent() : MMCachedAdLoader(Transfer::Synchronous) {}
};

}  // namespace ads::mediora
