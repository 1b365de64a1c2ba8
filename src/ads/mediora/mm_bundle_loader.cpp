/*
 * Downloads one zip bundle per load into a private temporary file, hands the complete file to the
 * subclass, and installs expanded bundles into a cache folder. startLoadFromURL goes through
 * beginLoad, which checks the URL and opens the file. It then runs either a URLConnection whose
 * delegate callbacks write the body piece by piece, or one blocking sendSynchronousRequest whose
 * whole body is written at once. Both paths end in finishLoad or failLoad; those two,
 * appWillTerminate and cancelForTesting each drop self_, the connection and the temporary file and
 * clear loading_. A registry of live loaders lets stale-file clean-up skip files still being
 * written and lets tests cancel every load.
 */
#include "ads/mediora/mm_bundle_loader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "ads/mediora/mediora_ad_server.h"
#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mediora_zip.h"
#include "platform/base/app_home.h"
#include "platform/base/safe_path.h"
#include "platform/net/url.h"
#include "platform/ui/application.h"

namespace ads::mediora {

namespace fs = std::filesystem;
using Manager = MedioraAnalyticsManager;

namespace {

// Start of each staging folder's name inside a cache folder; installBundle removes the staging
// folder whatever the outcome.
constexpr std::string_view kStagingPrefix = ".MMStaging-";
// Caps the readable part of a temporary file name at 64 kept characters, so a long URL cannot make
// the name too long.
constexpr std::size_t kMaxNameInFileName = 64;

// Every loader alive, for cancelAllForTesting (main thread only).
// The start of every download's temporary file name.
constexpr std::string_view kTemporaryFilePrefix = "MMBundle-";

// Registry filled by the constructor and emptied by the destructor. removeStaleTemporaryFiles
// reads it to spare files still being written, and cancelAllForTesting reads it to reach every
// loader.
std::vector<MMBundleLoader*>& liveLoaders() {
  static std::vector<MMBundleLoader*> loaders;
  return loaders;
}

// The URL's last path component reduced to characters that are safe in a file name, for
// the temporary file's name only.
std::string readableComponent(std::string_view url) {
  // Falls back to the raw string when it does not parse as a URL, so "not a url" still yields a
  // name.
  std::string path(url);
  if (const auto parsed = platform::URL::parse(url)) path = parsed->path();
  while (!path.empty() && path.back() == '/') path.pop_back();
  // A trailing slash is dropped first, so a path of /a/b c.zip/ keeps b c.zip, and the loop below
  // then skips the space to give bc.zip.
  const auto slash = path.rfind('/');
  std::string component = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string out;
  for (const char c : component) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
    if (safe) out += c;
    // Stops after 64 kept characters; skipped characters do not count toward the cap.
    if (out.size() == kMaxNameInFileName) break;
  }
  // A component with no kept characters, such as an empty path, still gives the file a readable
  // suffix.
  return out.empty() ? "bundle.zip" : out;
}

// Only 200 to 299 counts as success; a 404 or a 3xx reply that reaches the delegate fails the
// load.
bool isSuccessStatus(int status) { return status >= 200 && status < 300; }

// Builds a URL-domain error carrying a description and the failing URL, so failLoad logs the same
// way for its own failures as for connection errors.
platform::Error loadError(std::string description, const std::string& url) {
  platform::Error error{std::string(platform::kURLErrorDomain),
                        platform::kURLErrorBadServerResponse, {}};
  error.userInfo["NSLocalizedDescription"] = std::move(description);
  error.userInfo[std::string(platform::kURLErrorFailingURLStringKey)] = url;
  return error;
}

}  // namespace

// Removes only the top-level __MACOSX folder; one nested inside a bundle folder stays, as the
// install test shows.
int expandZipFileAtPath(const fs::path& zipPath, const fs::path& path) {
  MedioraZip::Options options;
  options.quiet = true;
  options.overwrite = true;
  const int result = MedioraZip::expand(zipPath, path, options);
  std::error_code ignored;
  fs::remove_all(path / "__MACOSX", ignored);
  return result;
}

MMBundleLoader::MMBundleLoader(Transfer transfer, std::string failureEventKey,
                               std::size_t maxBundleBytes)
    : transfer_(transfer),
      failureEventKey_(std::move(failureEventKey)),
      maxBundleBytes_(maxBundleBytes) {
  // Registered before the observer is added; the destructor removes it last, after the connection
  // and file are gone.
  liveLoaders().push_back(this);
  // The observation is a member: it ends before the loader does.
  terminateObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
      std::string(platform::kApplicationWillTerminateNotification), nullptr,
      [this](const platform::Notification&) { appWillTerminate(); });
}

MMBundleLoader::~MMBundleLoader() {
  // Ends the observation first, so a will-terminate notification cannot call into a loader that is
  // being destroyed.
  terminateObservation_.reset();
  connection_.reset();
  closeAndRemoveTemporaryFile();
  auto& loaders = liveLoaders();
  loaders.erase(std::remove(loaders.begin(), loaders.end(), this), loaders.end());
}

void MMBundleLoader::setStopped(bool stopped) {
  // Records the event only on the change from not stopped to stopped during a load, so a second
  // call or a call on an idle loader adds none.
  if (stopped && !stopped_ && loading_) Manager::sharedInstance().trackEvent(failureEventKey_);
  stopped_ = stopped;
}

void MMBundleLoader::appWillTerminate() {
  // Read before setStopped, which needs loading_ still true to record the failure event.
  const bool wasLoading = loading_;
  setStopped(true);
  if (!wasLoading) return;
  // Moving self_ into a local keeps the loader alive until this function returns, even when self_
  // was its last owner.
  auto keep = std::move(self_);  // released when this returns
  connection_.reset();
  closeAndRemoveTemporaryFile();
  loading_ = false;
}

void MMBundleLoader::removeStaleTemporaryFiles() {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  std::vector<fs::path> stale;
  // With the error code, an unreadable tmp folder gives an empty loop instead of throwing.
  for (const auto& entry : fs::directory_iterator(platform::AppHome::tmp(), ec)) {
    if (!entry.path().filename().string().starts_with(kTemporaryFilePrefix)) continue;
    std::error_code statError;
    if (!entry.is_regular_file(statError)) continue;
    const auto written = entry.last_write_time(statError);
    // A file whose time cannot be read is kept. So is one younger than kStaleTemporaryFileAge,
    // which may belong to another process still running.
    if (statError || now - written < kStaleTemporaryFileAge) continue;
    const auto& loaders = liveLoaders();
    if (std::any_of(loaders.begin(), loaders.end(),
                    [&](const MMBundleLoader* loader) { return loader->filePath_ == entry.path(); }))
      continue;
    // Paths are collected first and removed after the loop, so the directory is not changed while
    // it is being iterated.
    stale.push_back(entry.path());
  }
  for (const auto& path : stale) {
    Manager::logInternal("removing a download left by an earlier run: " + path.string());
    fs::remove(path, ec);
  }
}

void MMBundleLoader::startLoadFromURL(const std::string& url) {
  if (transfer_ == Transfer::Asynchronous) {
    startAsynchronously(url);
  } else {
    loadSynchronously(url);
  }
}

bool MMBundleLoader::openTemporaryFile(std::string_view url) {
  const fs::path folder = platform::AppHome::tmp();
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  const std::string suffix = "-" + readableComponent(url);
  std::string pattern = (folder / (std::string(kTemporaryFilePrefix) + "XXXXXX" + suffix)).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // The suffix length tells mkstemps to keep "-name" after the six X's, for example
  // MMBundle-Ab12Cd-ad42.zip. The file is created exclusively, readable only by its owner.
  const int fd = ::mkstemps(buffer.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return false;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  fd_ = fd;
  filePath_ = fs::path(buffer.data());
  written_ = 0;
  // -1 means no announced length yet; until a response sets one, the completeness checks are
  // skipped.
  expectedLength_ = -1;
  return true;
}

void MMBundleLoader::closeAndRemoveTemporaryFile() {
  // Each half is checked on its own, because finishLoad closes the descriptor before processing
  // while the path still needs removing.
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!filePath_.empty()) {
    std::error_code ignored;
    fs::remove(filePath_, ignored);
    filePath_.clear();
  }
}

bool MMBundleLoader::writeToFile(std::string_view data) {
  // written_ never exceeds the cap, so the subtraction cannot wrap. With a cap of 4096 and 4000
  // written, 96 more bytes pass and 97 fail, so a body of exactly the cap loads.
  if (data.size() > maxBundleBytes_ - written_) return false;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    // An interrupted write is retried; a zero or negative result fails the write.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  written_ += data.size();
  return true;
}

void MMBundleLoader::cannotConnect(const std::string& url) {
  Manager::logInternal("can't create a connection for " + url);
  Manager::logDebug("Ad Server connection could not be established");
  Manager::sharedInstance().trackEvent(failureEventKey_);
}

std::optional<platform::URL> MMBundleLoader::beginLoad(const std::string& url) {
  auto parsed = platform::URL::parse(url);
  // A non-http URL, an unparsable one or a file that cannot be created all fail before loading_ is
  // set, with no connection and no temporary file.
  if (!parsed || !parsed->isHttp() || !openTemporaryFile(url)) {
    cannotConnect(url);
    return std::nullopt;
  }
  url_ = url;
  loading_ = true;
  return parsed;
}

void MMBundleLoader::startAsynchronously(const std::string& url) {
  const auto parsed = beginLoad(url);
  if (!parsed) return;
  connection_ = std::make_unique<platform::URLConnection>(platform::URLRequest(parsed->string()),
                                                          this);
  // Both the deadline and the size cap are given to the connection, so a slow or oversized body is
  // stopped there and reaches didFailWithError.
  connection_->setLimits(platform::URLLoadLimits{kLoadDeadline, maxBundleBytes_});
  connection_->start();
  // Until the connection ends; without a shared owner the maker keeps the loader.
  self_ = weak_from_this().lock();
}

void MMBundleLoader::loadSynchronously(const std::string& url) {
  const auto parsed = beginLoad(url);
  if (!parsed) return;
  std::unique_ptr<platform::URLResponse> response;
  platform::Error error;
  const auto body = platform::URLConnection::sendSynchronousRequest(
      platform::URLRequest(parsed->string()), &response, &error, maxBundleBytes_,
      std::chrono::duration_cast<std::chrono::milliseconds>(kLoadDeadline));
  // No body means the request failed; the error it filled in is passed on, so an oversized body is
  // renamed by failLoad.
  if (!body) {
    failLoad(&error);
    return;
  }
  const auto* http = response ? response->asHTTP() : nullptr;
  if (http && !isSuccessStatus(http->statusCode())) {
    const auto failure = loadError("status " + std::to_string(http->statusCode()), url_);
    failLoad(&failure);
    return;
  }
  expectedLength_ = response ? response->expectedContentLength() : -1;
  // The body is written before the length check, so the cap is enforced by writeToFile. For
  // example, an announced 5000 bytes against 2500 received fails as incomplete.
  if (!writeToFile(*body) ||
      (expectedLength_ >= 0 && static_cast<std::uint64_t>(expectedLength_) != written_)) {
    const auto failure = loadError("incomplete bundle", url_);
    failLoad(&failure);
    return;
  }
  finishLoad();
}

void MMBundleLoader::didReceiveResponse(platform::URLConnection&,
                                        const platform::URLResponse& response) {
  const auto* http = response.asHTTP();
  if (http && !isSuccessStatus(http->statusCode())) {
    const auto failure = loadError("status " + std::to_string(http->statusCode()), url_);
    failLoad(&failure);
    return;
  }
  expectedLength_ = response.expectedContentLength();
  // An announced length past the cap fails before any body byte arrives; an unknown length of -1
  // never trips this.
  if (expectedLength_ > static_cast<std::int64_t>(maxBundleBytes_)) {
    const auto failure = loadError("bundle larger than the limit", url_);
    failLoad(&failure);
    return;
  }
  // A response starts the body anew.
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
    const auto failure = loadError("cannot write the bundle", url_);
    failLoad(&failure);
    return;
  }
  // Resetting the count restarts the cap for the new body.
  written_ = 0;
}

void MMBundleLoader::didReceiveData(platform::URLConnection&, std::string_view data) {
  if (!writeToFile(data)) {
    const auto failure = loadError(
        written_ + data.size() > maxBundleBytes_ ? "bundle larger than the limit"
                                                 : "cannot write the bundle",
        url_);
    failLoad(&failure);
  }
}

void MMBundleLoader::didFinishLoading(platform::URLConnection&) {
  // Chunked replies announce no length (-1) and are accepted as they end.
  if (expectedLength_ >= 0 && static_cast<std::uint64_t>(expectedLength_) != written_) {
    const auto failure = loadError("incomplete bundle", url_);
    failLoad(&failure);
    return;
  }
  finishLoad();
}

void MMBundleLoader::didFailWithError(platform::URLConnection&, const platform::Error& error) {
  failLoad(&error);
}

void MMBundleLoader::finishLoad() {
  auto keep = std::move(self_);  // released when this returns
  // Dropping the connection first means no further delegate call can arrive during processing.
  connection_.reset();
  // The descriptor is closed before processing so the subclass reads a file with all writes done,
  // while the path stays until after processing.
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  processDownloadedBundle(filePath_);
  closeAndRemoveTemporaryFile();
  // Cleared last, so the loader still counts as loading while the subclass processes the bundle.
  loading_ = false;
}

void MMBundleLoader::failLoad(const platform::Error* error) {
  // The connection stops a body past the cap before it is written: the same failure as
  // one the file refused.
  if (error && error->domain == platform::kURLErrorDomain &&
      error->code == platform::kURLErrorDataLengthExceedsMaximum) {
    const auto tooLarge = loadError("bundle larger than the limit", url_);
    // The replacement error has another code, so this recursion happens at most once.
    return failLoad(&tooLarge);
  }
  auto keep = std::move(self_);  // released when this returns
  connection_.reset();
  closeAndRemoveTemporaryFile();
  loading_ = false;
  if (error) {
    // Prefers the failing URL the error carries over the one the load started with.
    const auto failing = error->userInfo.find(std::string(platform::kURLErrorFailingURLStringKey));
    Manager::logInternal("Ad Server connection failed: " + error->localizedDescription() + " " +
                         (failing == error->userInfo.end() ? url_ : failing->second));
  } else {
    Manager::logInternal("Ad Server connection failed");
  }
  // The subclass's log line comes after clean-up; the event is recorded with the manager last.
  logFetchFailure();
  Manager::sharedInstance().trackEvent(failureEventKey_);
}

bool MMBundleLoader::installBundle(const fs::path& archive, const fs::path& cacheFolder,
                                   std::string_view name, std::string_view databaseFile) {
  std::error_code ec;
  fs::create_directories(cacheFolder, ec);
  // An unacceptable name fails before any staging folder is made, leaving the cache folder
  // untouched.
  if (!cacheEntryPath(cacheFolder, name, databaseFile)) return false;

  std::string pattern = (cacheFolder / (std::string(kStagingPrefix) + "XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp gives a fresh, uniquely named folder, so concurrent installs into one cache folder do
  // not share staging.
  if (!::mkdtemp(buffer.data())) return false;
  const fs::path staging(buffer.data());

  bool installed = false;
  const fs::path expanded = staging / std::string(name);
  const fs::path target = cacheFolder / std::string(name);
  // symlink_status rejects a symlink or a plain file named like the bundle; only a real folder is
  // moved into place.
  if (expandZipFileAtPath(archive, staging) == MedioraZip::kOK &&
      fs::symlink_status(expanded, ec).type() == fs::file_type::directory) {
    // The old folder steps aside into the staging folder first, so that it comes back
    // when the new one cannot take its place.
    const fs::path previous = staging / ".previous";
    // Anything at the target counts, a symlink included, so it is moved aside rather than
    // overwritten.
    const bool hadPrevious = fs::symlink_status(target, ec).type() != fs::file_type::not_found;
    if (hadPrevious) fs::rename(target, previous, ec);
    if (!hadPrevious || !ec) {
      fs::rename(expanded, target, ec);
      if (!ec) {
        installed = true;
      } else if (hadPrevious) {
        std::error_code restore;
        // Restores the old folder when the new one could not take its place; a failed restore
        // leaves it inside staging, which is removed below.
        fs::rename(previous, target, restore);
      }
    }
  }
  // Also deletes every other top-level item of the archive and, after a successful install, the
  // replaced folder.
  fs::remove_all(staging, ec);
  return installed;
}

void MMBundleLoader::cancelForTesting() {
  // Ends the load like failLoad does, but with no log line and no failure event.
  auto keep = std::move(self_);
  connection_.reset();
  closeAndRemoveTemporaryFile();
  loading_ = false;
}

void MMBundleLoader::cancelAllForTesting() {
  // Holding each loader while it is cancelled: cancelling may let go of its last owner.
  std::vector<std::shared_ptr<MMBundleLoader>> held;
  for (auto* loader : liveLoaders()) {
    // Loaders not owned by a shared_ptr give an empty lock and are skipped.
    if (auto shared = loader->weak_from_this().lock()) held.push_back(std::move(shared));
  }
  for (auto& loader : held) loader->cancelForTesting();
}

}  // namespace ads::mediora
