// HTTPRequest and its response cache: the class default cache, the cache settings of a
// request, and the steps of a send that read or fill the cache.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "http/http_request.h"
#include "platform/base/atomic_file.h"
#include "platform/base/date_formatter.h"

namespace http {

namespace {

std::mutex& defaultCacheLock() {
  static std::mutex lock;
  return lock;
}
std::shared_ptr<CacheDelegate>& defaultCacheSlot() {  // guarded by defaultCacheLock()
  static std::shared_ptr<CacheDelegate> cache;
  return cache;
}

// A Content-Length read as a signed 32-bit number; 0 for anything else.
std::uint64_t contentLengthOf(const detail::ResponseFields& headers) {
  std::optional<std::string> length = headers.value("Content-Length");
  if (!length) return 0;
  char* end = nullptr;
  long long n = std::strtoll(length->c_str(), &end, 10);
  if (end == length->c_str() || n < 0 || n > 0x7fffffff) return 0;
  return std::uint64_t(n);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Settings

std::shared_ptr<CacheDelegate> HTTPRequest::defaultCache() {
  std::lock_guard lock(defaultCacheLock());
  return defaultCacheSlot();
}

void HTTPRequest::setDefaultCache(std::shared_ptr<CacheDelegate> cache) {
  std::lock_guard lock(defaultCacheLock());
  defaultCacheSlot() = std::move(cache);
}

std::shared_ptr<HTTPRequest> HTTPRequest::requestWithURL(platform::URL url,
                                                         std::shared_ptr<CacheDelegate> cache,
                                                         int cachePolicy) {
  auto request = requestWithURL(std::move(url));
  request->setDownloadCache(std::move(cache));
  request->setCachePolicy(cachePolicy);
  return request;
}

std::shared_ptr<CacheDelegate> HTTPRequest::downloadCache() const {
  std::lock_guard lock(cancelledLock_);
  return downloadCache_;
}
void HTTPRequest::setDownloadCache(std::shared_ptr<CacheDelegate> cache) {
  std::lock_guard lock(cancelledLock_);
  downloadCache_ = std::move(cache);
}
int HTTPRequest::cachePolicy() const {
  std::lock_guard lock(cancelledLock_);
  return cachePolicy_;
}
void HTTPRequest::setCachePolicy(int policy) {
  std::lock_guard lock(cancelledLock_);
  cachePolicy_ = policy;
}
int HTTPRequest::cacheStoragePolicy() const {
  std::lock_guard lock(cancelledLock_);
  return cacheStoragePolicy_;
}
void HTTPRequest::setCacheStoragePolicy(int policy) {
  std::lock_guard lock(cancelledLock_);
  cacheStoragePolicy_ = policy;
}
double HTTPRequest::secondsToCache() const {
  std::lock_guard lock(cancelledLock_);
  return secondsToCache_;
}
void HTTPRequest::setSecondsToCache(double seconds) {
  std::lock_guard lock(cancelledLock_);
  secondsToCache_ = seconds;
}
bool HTTPRequest::didUseCachedResponse() const {
  std::lock_guard lock(cancelledLock_);
  return didUseCachedResponse_;
}

std::optional<platform::Date> HTTPRequest::dateFromRFC1123String(std::string_view text) {
  std::string pattern;
  if (text.find(',') != std::string_view::npos) pattern += "EEE, ";
  pattern += "dd MMM yyyy HH:mm";
  if (std::count(text.begin(), text.end(), ':') == 2) pattern += ":ss";
  pattern += " z";
  // Machine text: English names and ASCII digits whatever the user's locale.
  platform::DateFormatter formatter(pattern);
  formatter.setLocale("en_US_POSIX");
  return formatter.dateFromString(text);
}

// ---------------------------------------------------------------------------------------
// Steps of a send

// Before the message is made: only GET uses the cache; policy 0 becomes the cache's
// default; policy 3 answers without sending; policy 2 asks the server whether the stored
// copy is still good. True when the request was answered from the cache.
bool HTTPRequest::answerFromCacheBeforeSending() {
  if (!downloadCache_) return false;
  if (requestMethod_ != "GET") {
    downloadCache_.reset();
    return false;
  }
  if (cachePolicy_ == kUseCacheDefaultPolicy) cachePolicy_ = downloadCache_->defaultCachePolicy();
  if (cachePolicy_ == kCacheFirstCachePolicy && useDataFromCache()) return true;
  if (sentConditionalCacheHeaders_) {
    // A send again (redirect, retry): the validators of the previous URL do not carry over.
    requestHeaders_.erase("If-None-Match");
    requestHeaders_.erase("If-Modified-Since");
    sentConditionalCacheHeaders_ = false;
  }
  if (cachePolicy_ != kRevalidateCachePolicy) return false;
  auto cached = downloadCache_->cachedHeadersForRequest(*this);
  if (!cached) return false;
  if (auto etag = cached->find("Etag"); etag != cached->end()) {
    sentConditionalCacheHeaders_ |= addRequestHeader("If-None-Match", etag->second);
  }
  if (auto modified = cached->find("Last-Modified"); modified != cached->end()) {
    sentConditionalCacheHeaders_ |= addRequestHeader("If-Modified-Since", modified->second);
  }
  return false;
}

// Once the response headers are in: with policy 2, a stored copy that is still good (or
// that the server has just confirmed with a 304) answers instead of the response.
bool HTTPRequest::answerFromCacheOnHeaders() {
  if (!downloadCache_ || cachePolicy_ != kRevalidateCachePolicy) return false;
  return useDataFromCache();
}

// After a completed download; the cache decides what it keeps.
void HTTPRequest::storeResponseInCache() {
  if (downloadCache_) downloadCache_->storeResponseForRequest(*this, secondsToCache_);
}

// With policy 4 a failed load answers from the cache. A cancelled request is not a
// failed load: it reports its cancellation as cancel() promises. Neither is a failure
// before the request ever ran (a form's missing file), nor one of a request that is not
// a GET: only a GET uses its cache.
bool HTTPRequest::answerFromCacheOnFailure(const platform::Error& error) {
  if (!downloadCache_ || cachePolicy_ != kCacheIfLoadFailsCachePolicy) return false;
  if (!runLoop_ || requestMethod_ != "GET") return false;
  if (error.domain == kHTTPRequestErrorDomain && error.code == RequestCancelledErrorType) {
    return false;
  }
  return useDataFromCache();
}

// Finishes the request with the stored response when the cache holds one that may be
// used. A HEAD request never gets here: only GET requests keep their cache.
bool HTTPRequest::useDataFromCache() {
  auto headers = downloadCache_->cachedHeadersForRequest(*this);
  auto dataPath = downloadCache_->pathToCachedResponseDataForRequest(*this);
  if (!headers || !dataPath) return false;
  // A 304 to the validators we sent is the server's word that the copy is good, whatever
  // its age says; without this the caller would get an empty 304 it never asked for.
  bool confirmedByServer =
      haveResponseHeaders_ && responseStatusCode_ == 304 && sentConditionalCacheHeaders_;
  if (cachePolicy_ == kRevalidateCachePolicy && !confirmedByServer &&
      !downloadCache_->isCachedDataCurrentForRequest(*this)) {
    downloadCache_->removeCachedDataForRequest(*this);
    return false;
  }
  // A stored body that is empty or cannot be read is a copy cut short (a full disk, a
  // crash while it was written): it goes, and the request asks the server.
  std::optional<std::string> body;
  std::error_code ec;
  const auto storedSize = std::filesystem::file_size(*dataPath, ec);
  if (!ec && storedSize > 0 && downloadDestinationPath_.empty()) {
    body = platform::readWholeFile(*dataPath);
  }
  if (ec || storedSize == 0 || (downloadDestinationPath_.empty() && !body)) {
    downloadCache_->removeCachedDataForRequest(*this);
    return false;
  }

  didUseCachedResponse_ = true;
  responseHeaders_.assign(*headers);
  if (body) {
    rawResponseData_ = std::move(body);
  } else {
    // The caller finds the body where the cache keeps it.
    downloadDestinationPath_ = *dataPath;
  }
  contentLength_ = contentLengthOf(responseHeaders_);
  totalBytesRead_ = contentLength_;
  parseStringEncodingFromHeaders();
  responseCookies_.clear();
  if (auto setCookie = responseHeaders_.value("Set-Cookie")) {
    responseCookies_ = platform::HTTPCookie::cookiesWithResponseHeaderFields({*setCookie}, url_);
  }
  complete_ = true;
  downloadComplete_ = true;
  updateProgressIndicators();
  reportFinished();
  endRun();
  return true;
}

}  // namespace http
