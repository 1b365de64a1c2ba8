/*
 * Keeps one HTTP download as a file under the app's Caches folder and revalidates it with a
 * conditional GET. validate() builds the request, dated by the file's modification time, and hands
 * it to a URLConnection. The connection's callbacks (willSendRequest, didReceiveResponse,
 * didReceiveData, didFinishLoading, didFailWithError) carry the fetch to endFetch or failFetch.
 * Both of those drop the connection and tell the delegate as their last step. The body gathers in
 * receivedData_ and is written by storeReceivedData only when loading finishes. The user agent is
 * one process-wide value, and the cache path and date formatter come from helpers in the anonymous
 * namespace.
 */
#include "ads/glint/gla_cached_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "codec/md5.h"
#include "platform/base/app_home.h"
#include "platform/base/atomic_file.h"
#include "platform/base/date_formatter.h"
#include "platform/base/log.h"
#include "platform/base/safe_path.h"
#include "platform/base/string_utils.h"

namespace ads::glint {

namespace {

// A host can never hold a blank, so no real host shares this folder.
constexpr std::string_view kNoHostFolder = "no host";

// A function-local static: built on first use and kept for the life of the process, with no lock
// around it.
std::optional<std::string>& sharedUserAgent() {
  static std::optional<std::string> userAgent;
  return userAgent;
}

std::filesystem::path cacheFilePath(const platform::URL& url) {
  const std::filesystem::path caches = platform::AppHome::caches();
  const std::string& host = url.host();
  std::filesystem::path folder = caches / kNoHostFolder;
  // One component: childPath would also take "a/b", and "." would be Caches itself.
  if (host.find('/') == std::string::npos && host != ".") {
    // When childPath gives nothing for a host it will not take as a child of Caches, the shared
    // "no host" folder stays.
    if (auto child = platform::childPath(caches, host)) folder = std::move(*child);
  }
  // Hashing the full URL text keeps two URLs of one host in separate files.
  return folder / platform::hexString(codec::MD5::digest(url.string()), platform::HexCase::Lower);
}

// Built once on first call. The zone is set to GMT because the pattern writes none, so formatting
// and parsing both read times as GMT.
const platform::DateFormatter& httpDateFormatter() {
  // Main thread only, like the files that use it.
  static const platform::DateFormatter formatter = [] {
    platform::DateFormatter f(kGLACachedFileDatePattern);
    (void)f.setTimeZone("GMT");
    return f;
  }();
  return formatter;
}

// Builds a URL-domain error that carries a readable description and the failing URL text.
platform::Error urlError(long code, std::string description, const platform::URL& url) {
  platform::Error error;
  error.domain = std::string(platform::kURLErrorDomain);
  error.code = code;
  error.userInfo["NSLocalizedDescription"] = std::move(description);
  error.userInfo[std::string(platform::kURLErrorFailingURLStringKey)] = url.string();
  return error;
}

// Sets the access and modification times of `path`.
bool setFileTimes(const std::filesystem::path& path, platform::Date date) {
  const double seconds = date.timeIntervalSince1970();
  timespec when{};
  // Splits fractional seconds into whole seconds and nanoseconds: 100.25 gives tv_sec 100 and
  // tv_nsec 250000000.
  when.tv_sec = static_cast<time_t>(std::floor(seconds));
  when.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
  // Index 0 is the access time and index 1 the modification time, and both take the reply's date.
  // Flags 0 follows symbolic links.
  const timespec times[2] = {when, when};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace

// filePath_ is computed from the member sourceURL_, not the moved-from parameter. This relies on
// sourceURL_ being declared before filePath_.
GLACachedFile::GLACachedFile(GLACachedFileDelegate* delegate, platform::URL sourceURL,
                             std::size_t maxBytes)
    : delegate_(delegate),
      sourceURL_(std::move(sourceURL)),
      maxBytes_(maxBytes),
      filePath_(cacheFilePath(sourceURL_)) {}

GLACachedFile::~GLACachedFile() = default;

const std::optional<std::string>& GLACachedFile::userAgent() {
  return sharedUserAgent();
}

void GLACachedFile::updateUserAgent(std::string_view userAgent) {
  std::optional<std::string>& shared = sharedUserAgent();
  // Only the first non-empty value is kept. Empty strings and any later calls change nothing until
  // the testing reset.
  if (!shared && !userAgent.empty()) shared = std::string(userAgent);
}

void GLACachedFile::resetUserAgentForTesting() {
  sharedUserAgent().reset();
}

void GLACachedFile::validate() {
  // A fetch already running makes this a no-op, so a second call never opens a second request.
  if (connection_) return;
  platform::URLRequest request(sourceURL_.string(),
                               platform::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData);
  request.setHTTPShouldHandleCookies(true);
  if (const auto& agent = userAgent()) request.setValue(*agent, "User-Agent");
  // conditional_ records whether this fetch sent If-Modified-Since, and didReceiveResponse reads
  // it to judge a 304. Without a file no date is sent and the flag stays false.
  conditional_ = false;
  if (auto modified = fileModificationDate()) {
    request.setValue(*modified, "If-Modified-Since");
    conditional_ = true;
  }
  // Leftovers of a cancelled fetch must not mix into this one.
  receivedData_.clear();
  receivedModificationDate_.reset();
  platform::URLConnectionDelegate* self = this;  // a private base: converted here
  connection_ = std::make_unique<platform::URLConnection>(std::move(request), self);
  // A server that trickles must not keep the ad's spinner on for ever.
  connection_->setLimits(platform::URLLoadLimits{kCachedFileDeadline, maxBytes_});
  connection_->start();
}

void GLACachedFile::cancel() {
  // Dropping the connection is what stops the fetch; the delegate is not told.
  connection_.reset();
  receivedData_.clear();
}

void GLACachedFile::invalidate() {
  cancel();
  std::error_code ignored;
  // The error_code overload turns a missing file into a silent no-op instead of an exception.
  std::filesystem::remove(filePath_, ignored);
}

bool GLACachedFile::hasContent() const {
  std::error_code error;
  // A missing file sets the error, and a zero-length file fails the size test, so both count as no
  // content.
  const auto size = std::filesystem::file_size(filePath_, error);
  return !error && size > 0;
}

std::optional<std::string> GLACachedFile::content() const {
  // Reads with the same maxBytes_ bound that the fetch keeps.
  return platform::readWholeFile(filePath_, nullptr, maxBytes_);
}

std::optional<std::string> GLACachedFile::fileModificationDate() const {
  struct stat info {};
  if (::stat(filePath_.c_str(), &info) != 0) return std::nullopt;
  // Joins the seconds and nanoseconds of the modification time. The GMT formatter then writes it
  // without a zone, e.g. "Wed, 21 Oct 2015 07:28:00".
  const double seconds =
      static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
  return httpDateFormatter().stringFromDate(platform::Date::fromTimeIntervalSince1970(seconds));
}

std::string GLACachedFile::description() const {
  return "<GLACachedFile: " + platform::addressText(this) + "> url: " + sourceURL_.string() +
         "  file: " + filePath_.string();
}

std::optional<platform::URLRequest> GLACachedFile::willSendRequest(
    platform::URLConnection& /*connection*/, const platform::URLRequest& request,
    const platform::HTTPURLResponse& /*redirectResponse*/) {
  const auto target = platform::URL::parse(request.url());
  // A redirect target that does not parse fails the fetch with kURLErrorBadURL, naming the source
  // URL instead.
  if (!target) {
    failFetch(urlError(platform::kURLErrorBadURL, "bad redirect target", sourceURL_));
    return std::nullopt;
  }
  // Without a delegate, every parsable redirect is followed. With one, a returned error becomes
  // the fetch's failure and the redirect is not followed.
  if (delegate_) {
    if (auto refusal = delegate_->cachedFileShouldRedirectToURL(*this, *target)) {
      failFetch(std::move(refusal));
      return std::nullopt;
    }
  }
  return request;
}

void GLACachedFile::didReceiveResponse(platform::URLConnection& /*connection*/,
                                       const platform::URLResponse& response) {
  // A new response starts the body again, so bytes from before it never reach the file.
  receivedData_.clear();
  const platform::HTTPURLResponse* http = response.asHTTP();
  // A response that is not HTTP leaves the status and date as they are, and the fetch goes on.
  if (!http) return;
  httpStatusCode_ = http->statusCode();
  if (httpStatusCode_ == 200) {
    receivedModificationDate_ = http->valueForHTTPHeaderField("Last-Modified");
    if (receivedModificationDate_) {
      std::string& date = *receivedModificationDate_;
      // Cuts at "GMT" and trims, so the kept date fits the zone-less pattern: "Wed, 21 Oct 2015
      // 07:28:00 GMT" becomes "Wed, 21 Oct 2015 07:28:00". A header without "GMT" is only trimmed.
      if (const auto zone = date.find("GMT"); zone != std::string::npos) date.resize(zone);
      date = platform::trimWhitespaceAndNewlines(date);
    }
  } else if (httpStatusCode_ == 304) {
    // "Not modified" keeps a file only when there is one: otherwise the fetch failed, and
    // whatever is left of a file goes so that the next fetch asks without a condition.
    if (conditional_ && hasContent()) return endFetch();
    std::error_code ignored;
    std::filesystem::remove(filePath_, ignored);
    failFetch(urlError(platform::kURLErrorBadServerResponse,
                       "not modified, but no copy is held", sourceURL_));
  } else {
    // Any other status fails without an error, and a file already held stays.
    failFetch(std::nullopt);
  }
}

// The connection keeps the body within the file's bound (its limits).
void GLACachedFile::didReceiveData(platform::URLConnection& /*connection*/, std::string_view data) {
  // Bytes are only gathered here; the file is untouched until loading finishes.
  receivedData_.append(data);
}

void GLACachedFile::didFinishLoading(platform::URLConnection& /*connection*/) {
  if (receivedData_.empty()) {
    // An empty loader script would be kept and revalidated for ever, and no ad would load.
    failFetch(std::nullopt);
    return;
  }
  // A write failure passes its error on to the delegate.
  if (auto error = storeReceivedData()) {
    failFetch(std::move(error));
    return;
  }
  endFetch();
}

void GLACachedFile::didFailWithError(platform::URLConnection& /*connection*/,
                                     const platform::Error& error) {
  // A copy: the connection that owns `error` goes first.
  failFetch(error);
}

std::optional<platform::Error> GLACachedFile::storeReceivedData() {
  platform::Error error;
  std::error_code folderError;
  // Creates Caches/<host> on first use. Its error is not checked; only the write's outcome decides
  // the result.
  std::filesystem::create_directories(filePath_.parent_path(), folderError);
  if (!platform::writeFileAtomically(filePath_, receivedData_, &error)) return error;
  // Dating is best effort. If the date cannot be parsed or set, only a log line notes it and the
  // body stays stored. The file then keeps its write time, which the next If-Modified-Since
  // carries.
  if (receivedModificationDate_) {
    const auto date = httpDateFormatter().dateFromString(*receivedModificationDate_);
    if (!date || !setFileTimes(filePath_, *date)) {
      platform::log("Glint: cannot date the cached file of " + sourceURL_.host() +
                    " by its Last-Modified");
    }
  }
  return std::nullopt;
}

void GLACachedFile::endFetch() {
  // The connection may be the caller of this very callback: it allows being destroyed
  // from inside one.
  connection_.reset();
  receivedData_.clear();
  // shrink_to_fit gives back the buffer, which may have grown to maxBytes_.
  receivedData_.shrink_to_fit();
  // The delegate comes last, so it may destroy this file.
  if (delegate_) delegate_->cachedFileDownloadDidEnd(*this);
}

void GLACachedFile::failFetch(std::optional<platform::Error> error) {
  connection_.reset();
  receivedData_.clear();
  receivedData_.shrink_to_fit();
  // The pointer aims into the by-value parameter and stays valid for the call; a missing error is
  // passed as null.
  if (delegate_) delegate_->cachedFileDownloadDidFail(*this, error ? &*error : nullptr);
}

}  // namespace ads::glint
