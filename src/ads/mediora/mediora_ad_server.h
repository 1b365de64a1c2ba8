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
// Fetch cycle: start() (sent by the ad manager facade, never by the app itself) runs the
// house keeping, installs the ads that ship as zip resources of the app bundle, and
// schedules a fetch attempt. An attempt fetches when tracking runs, the cache load is not
// disabled, the device is online (else it retries after cacheLoadRetryDelay()) and the
// last fetch is older than cacheLoadInterval(). A fetch asks the ad server (configURL())
// for its MMSlotZeroResponse, starts one bundle loader per listed ad and one
// close-button loader per skin the cached ads name (each skin once per process), and
// records the success in the user defaults and as the event "MMADAdConfigFetch". A reply
// that is HTML, unreadable, not 2xx or larger than kMaxReplyBytes (announced or received)
// is a failed attempt; a fetch not ended within kReplyDeadline as a whole fails as a lost
// connection does. The synchronous loaders are bounded likewise (MMBundleLoader).
// The request's values are percent-encoded; bundle URLs other than http and https are
// refused. Every date is platform::Date::now() and every delay a performAfterDelay, so
// tests run the cycle on the virtual clock.
//
// Addresses: the settings kAdServerSetting, kTestAdServerSetting, kLibServerSetting and
// kTestLibServerSetting give the scheme, host and port of the servers ("/ad" and "/lib"
// appended); the client's own keys ("MedioraAdServerURL", "MedioraUseTestServers",
// "MMAdServerURL", "MMUseTestServers", "MMLibServerURL") rank above them. Without an
// address nothing is fetched.
//
// Variants: MedioraAdServerPersistent and MedioraAdServerNonPersistent download
// synchronously (their loaders) and note whether ads are on the device after each reply.
//
// Ownership: shared (std::shared_ptr); the databases are shared with whoever asks. The
// pending delayed attempt and the open connection each hold the instance.
// Thread safety: main thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ads/mediora/mediora_settings.h"
#include "ads/mediora/mediora_types.h"
#include "ads/mediora/mm_cached_ad.h"
#include "platform/base/value.h"
#include "platform/net/url_connection.h"
#include "platform/net/url_request.h"
#include "platform/ui/ui_geometry.h"

namespace platform {
class WebView;
}

namespace ads::mediora {

class MMCachedAdDatabase;
class MMCachedCloseButtonDatabase;
class MMCachedAdLoader;
class MMCachedCloseButtonLoader;
class MedioraAdViewController;

// Told of each ad download the fetch cycle starts.
class AdServerDelegate {
 public:
  virtual ~AdServerDelegate() = default;
  // `ordinal` counts from 1 across the process; `count` is the number of ads listed.
  virtual void downloadingAd(std::int32_t ordinal, std::int32_t count) = 0;
};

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
// Whether `name` is acceptable as such a folder name (the name alone; nothing is looked
// up).
bool isCacheEntryName(std::string_view name, std::string_view databaseFile);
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

class MedioraAdServer : public platform::URLConnectionDelegate,
                        public std::enable_shared_from_this<MedioraAdServer> {
 public:
  // The most an ad server's reply may hold, and how long its fetch may take as a whole.
  static constexpr std::size_t kMaxReplyBytes = std::size_t{4} << 20;
  static constexpr std::chrono::seconds kReplyDeadline{30};

  // The live instance, or a new one with both databases; nothing when the tracking
  // manager is shut down or the versions differ.
  static std::shared_ptr<MedioraAdServer> init();
  // initWithCacheLoadAttemptInterval: the delay of start()'s first attempt, then init().
  static std::shared_ptr<MedioraAdServer> initWithCacheLoadAttemptInterval(double seconds);
  ~MedioraAdServer() override;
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
  // (The lists are taken by value: selection hands its own over without copying.)
  std::vector<MMCachedAd> qualifiedAdsFromList(std::vector<MMCachedAd> list,
                                               const MedioraAdSlot& forAdView);
  std::optional<MMCachedAd> nextAdFromList(
      std::vector<MMCachedAd> list, const std::optional<std::string>& forTargetKey,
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
  // Has the controller's ad view load an ad afresh (nothing for a controller without
  // one). The ad view may replace the controller meanwhile: it is not used after.
  void refreshAdViewController(MedioraAdViewController& controller);

  // ---- the fetch cycle ----
  void start();
  void houseKeeping();
  void expandOnboardAds();
  void expandOnboardAdAtPath(const std::filesystem::path& zip);
  // The folder's Info.plist, when it reads as a dictionary, becomes the ad's row (shown
  // by "MMHTMLAdViewController").
  bool loadInfoForAdAtPath(const std::filesystem::path& folder);
  void attemptCacheLoad();
  void startCacheLoad();
  // The ad server request; nothing without an ad server address.
  std::optional<platform::URLRequest> slotZeroURLRequest();
  void processReceivedData();
  void downloadAdsFromAdServer(const thrift::MMSlotZeroResponse& response);
  void downloadAd(const thrift::MMAdDownload& download);
  void loadAdsForSlotZeroArray(const platform::Array& ads);
  void downloadAnyNewCloseButtons();
  void recordCacheLoadSuccess();
  void recordCacheLoadFail();
  static std::int32_t cacheLoadAttemptsSinceLastConnect();
  static std::optional<platform::Date> lastCacheLoadDate();
  static bool cacheLoadDisabled();
  static bool cacheDebugEnabled();
  void retryCacheLoadAgainLater();
  static double cacheLoadRetryDelay();
  static double cacheLoadInterval();
  static void setInitialCacheLoadAttemptInterval(double seconds);
  static void setCacheLoadAttemptIntervalToZero();

  void setDelegate(AdServerDelegate* delegate) { delegate_ = delegate; }

  // ---- loaders (made anew for each download) ----
  virtual std::shared_ptr<MMCachedAdLoader> mmCachedAdLoader();
  virtual std::shared_ptr<MMCachedCloseButtonLoader> mmCachedCloseButtonLoader();

  // ---- settings ----
  static std::optional<std::string> configURL();
  static std::optional<std::string> configLibURL();
  static void setConfigURL(std::string url);
  static bool isManualMediaDownload();
  static bool isMediaOverrideDisabled();
  static bool areGesturesShared();

  // ---- state ----
  void anyAdsOnDevice();
  static bool readyForDisplayingAds();
  static bool adControlDownloadFailed();
  void pauseMediaDownload();
  void resumeMediaDownload();
  static bool adNotAlreadyDownloaded();
  void deleteAllAdArtifacts();
  static void resetForImmediateAdDownload();
  static bool checkDirPath(const std::filesystem::path& path);
  // Reads only file: URLs.
  bool setUpAdFromURL(const std::string& url);
  bool setUpAdFromDictionary(const platform::Dictionary& dictionary);
  bool loadAdFromDictionary(const platform::Dictionary& dictionary);
  std::set<std::filesystem::path> cachedAdPaths();
  std::set<std::filesystem::path> cachedCloseButtonPaths();
  // The frame of the application's first window (zero without one).
  static platform::Rect determineAppResolution();

  // Forgets the process-wide state (the close-button requests and the fetch cycle's
  // state), cancelling every pending attempt, the open fetch and every bundle load; no
  // callback follows. Tests only.
  static void resetForTesting();

 protected:
  struct Token {};
  // The live instance, or one that `make` makes: init() of each kind of server.
  static std::shared_ptr<MedioraAdServer> initWith(
      const std::function<std::shared_ptr<MedioraAdServer>()>& make);

  // After each processed reply (the variants note whether ads are on the device).
  virtual void didProcessReceivedData() {}

 public:
  explicit MedioraAdServer(Token);

 private:
  void scheduleCacheLoadAttempt(double seconds);
  static std::set<std::filesystem::path> subfolderPaths(const std::filesystem::path& folder);
  static void clearActiveCloseButtonDownloads();
  static void resetFetchCycleForTesting();
  void cancelFetchForTesting();

  // URLConnectionDelegate: the ad server's reply.
  void didReceiveResponse(platform::URLConnection& connection,
                          const platform::URLResponse& response) override;
  void didReceiveData(platform::URLConnection& connection, std::string_view data) override;
  void didFinishLoading(platform::URLConnection& connection) override;
  void didFailWithError(platform::URLConnection& connection, const platform::Error& error) override;

  std::shared_ptr<MMCachedAdDatabase> adDB_;
  std::shared_ptr<MMCachedCloseButtonDatabase> closebuttonDB_;
  std::string receivedData_;
  int replyStatus_ = 0;
  AdServerDelegate* delegate_ = nullptr;
  std::unique_ptr<platform::URLConnection> connection_;
  // Held while the fetch's connection is open.
  std::shared_ptr<MedioraAdServer> self_;
};

// Downloads synchronously with MMCachedAdLoaderPersistent and
// MMCachedCloseButtonLoaderSynchronous.
class MedioraAdServerPersistent : public MedioraAdServer {
 public:
  // The live instance, or a new one of this kind.
  static std::shared_ptr<MedioraAdServer> init();
  using MedioraAdServer::MedioraAdServer;
  std::shared_ptr<MMCachedAdLoader> mmCachedAdLoader() override;
  std::shared_ptr<MMCachedCloseButtonLoader> mmCachedCloseButtonLoader() override;

 protected:
  void didProcessReceivedData() override { anyAdsOnDevice(); }
};

// Downloads synchronously, every listed ad whether held or not
// (MMCachedAdLoaderNonPersistent).
class MedioraAdServerNonPersistent : public MedioraAdServer {
 public:
  static std::shared_ptr<MedioraAdServer> init();
  using MedioraAdServer::MedioraAdServer;
  std::shared_ptr<MMCachedAdLoader> mmCachedAdLoader() override;
  std::shared_ptr<MMCachedCloseButtonLoader> mmCachedCloseButtonLoader() override;

 protected:
  void didProcessReceivedData() override { anyAdsOnDevice(); }
};

}  // namespace ads::mediora
