// MMBundleLoader: what the Mediora ad loaders and close-button loaders share: one zip
// bundle downloaded into a private temporary file, handed to the subclass for processing,
// then removed; and the installation of an expanded bundle into a cache folder.
//
// Download: only http and https URLs are loaded (anything else is "can't create a
// connection"). The body goes to a file of its own made with mkstemp in the app's tmp
// folder (named after the URL's last path component for readability), so two loads
// never share a file, whatever names the server chooses. A load fails, and nothing is
// processed, when the reply's status is not 2xx, the body is shorter than its announced
// length, it grows past its cap (kMaxBundleBytes unless made with another; announced or
// received, "bundle larger than the limit"), or it has not arrived whole within
// kLoadDeadline (synchronous loads too). A failure is logged and recorded as the
// subclass's failure event ("MMADAdFetchFail", "MMADCloseButtonFetchFail") with the
// tracking manager. The temporary file is removed after processing and after a failure.
//
// Asynchronous loads run a URLConnection on the main loop; the loader holds itself (it
// must be made with std::make_shared) until its connection ends, so its maker may drop
// it right after starting it. Synchronous loads block the calling thread in
// URLConnection::sendSynchronousRequest, capped at the same size.
//
// Termination: a loader observes the application's will-terminate notification. When it
// arrives during a load, the failure event is recorded (setStopped), the load is
// cancelled and its temporary file removed: the app is going away, and a download that
// was reported as failed must not be installed afterwards.
//
// Installation (installBundle): an archive is expanded into a fresh staging folder made
// with mkdtemp inside the cache folder (so that the final move is a rename), and only its
// top folder named `name` is moved into place, replacing an earlier folder of that name;
// every other top-level item is discarded with the staging folder. So one bundle can
// overwrite neither another ad's folder nor the cache's database. `name` must be one safe
// path component that is no database file of the folder.
//
// Thread safety: a loader belongs to the thread that starts it (the main thread);
// installBundle and expandZipFileAtPath may run on any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/notification_center.h"
#include "platform/net/url.h"
#include "platform/net/url_connection.h"

namespace ads::mediora {

// Expands `zipPath` into the existing folder `path` (overwriting, quietly), then removes
// the "__MACOSX" folder that Mac archivers add. The expansion's result: MedioraZip::kOK
// or its failure code.
int expandZipFileAtPath(const std::filesystem::path& zipPath, const std::filesystem::path& path);

class MMBundleLoader : public platform::URLConnectionDelegate,
                       public std::enable_shared_from_this<MMBundleLoader> {
 public:
  // The largest bundle downloaded by default; a longer one fails the load.
  static constexpr std::size_t kMaxBundleBytes = std::size_t{32} << 20;
  // How long one download may take as a whole, however slowly the server sends.
  static constexpr std::chrono::seconds kLoadDeadline{30};

  enum class Transfer { Asynchronous, Synchronous };

  ~MMBundleLoader() override;
  MMBundleLoader(const MMBundleLoader&) = delete;
  MMBundleLoader& operator=(const MMBundleLoader&) = delete;

  bool isLoading() const { return loading_; }
  bool isStopped() const { return stopped_; }
  // Set to true while loading and not yet stopped, records the failure event first.
  void setStopped(bool stopped);
  // The temporary file of the load under way; empty otherwise.
  const std::filesystem::path& filePath() const { return filePath_; }

  // Expands `archive` into a staging folder inside `cacheFolder` and moves its top folder
  // `name` to `cacheFolder / name`, replacing what was there. False, with nothing
  // changed, when `name` is no cache entry name beside the folder's database file
  // `databaseFile` (cacheEntryPath), the archive does not expand, or it holds no folder
  // `name`.
  [[nodiscard]] static bool installBundle(const std::filesystem::path& archive,
                                          const std::filesystem::path& cacheFolder,
                                          std::string_view name, std::string_view databaseFile);

  // Removes the temporary files of loads that ended with their process (killed mid-
  // download): every "MMBundle-*" file of the temporary folder older than
  // kStaleTemporaryFileAge that no load under way writes. House keeping calls it.
  static constexpr std::chrono::hours kStaleTemporaryFileAge{1};
  static void removeStaleTemporaryFiles();

  // Cancels every load under way: no callback follows, temporary files are removed and
  // the loaders let go of themselves. Tests only.
  static void cancelAllForTesting();

 protected:
  // `maxBundleBytes` caps the download (kMaxBundleBytes; tests set a small cap so that a
  // small body exceeds it).
  MMBundleLoader(Transfer transfer, std::string failureEventKey,
                 std::size_t maxBundleBytes = kMaxBundleBytes);

  // Starts the download of `url`: asynchronous or synchronous as made.
  void startLoadFromURL(const std::string& url);

  // The downloaded archive, complete and checked; called before it is removed.
  virtual void processDownloadedBundle(const std::filesystem::path& archive) = 0;
  // The subclass's own log line for a failed download ("could not fetch ad ...").
  virtual void logFetchFailure() = 0;

  Transfer transfer() const { return transfer_; }

 private:
  // Opens the temporary file and marks the load begun; nothing (the failure recorded) for
  // a URL that cannot be loaded.
  std::optional<platform::URL> beginLoad(const std::string& url);
  void startAsynchronously(const std::string& url);
  void loadSynchronously(const std::string& url);
  [[nodiscard]] bool openTemporaryFile(std::string_view url);
  void closeAndRemoveTemporaryFile();
  void cannotConnect(const std::string& url);
  // Ends a load that failed: the file removed, the failure logged and recorded.
  void failLoad(const platform::Error* error);
  // Ends a load that arrived whole: processing, then clean-up.
  void finishLoad();
  void appWillTerminate();
  [[nodiscard]] bool writeToFile(std::string_view data);
  void cancelForTesting();

  // URLConnectionDelegate
  void didReceiveResponse(platform::URLConnection& connection,
                          const platform::URLResponse& response) override;
  void didReceiveData(platform::URLConnection& connection, std::string_view data) override;
  void didFinishLoading(platform::URLConnection& connection) override;
  void didFailWithError(platform::URLConnection& connection, const platform::Error& error) override;

  Transfer transfer_;
  std::string failureEventKey_;
  std::size_t maxBundleBytes_;
  bool loading_ = false;
  bool stopped_ = false;
  std::string url_;
  std::filesystem::path filePath_;
  int fd_ = -1;
  std::int64_t expectedLength_ = -1;
  std::size_t written_ = 0;
  std::unique_ptr<platform::URLConnection> connection_;
  // Held while the asynchronous connection is open.
  std::shared_ptr<MMBundleLoader> self_;
  platform::NotificationCenter::Observation terminateObservation_;
};

}  // namespace ads::mediora
