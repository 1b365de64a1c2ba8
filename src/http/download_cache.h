// DownloadCache: an on-disk store of HTTP responses (headers and body) that an HTTPRequest
// consults and fills when it is given a cache (setDownloadCache, or the class default).
//
// Layout: under the storage path, "SessionStore" keeps responses of storage policy 0
// (cleared when the storage path is set and when HTTPRequest::clearSession runs) and
// "PermanentStore" those of policy 1. A response is two files side by side, named by the
// key of its URL (the upper-case hexadecimal MD5 of the URL's text): "<key>.cachedheaders"
// (the response headers as an XML property list) and "<key>.cacheddata" (the body,
// already inflated). Folders the cache makes are private to the user (mode 0700) and
// every file is written whole (temporary file, then rename), so a reader never sees half
// a response.
//
// Ages: a response stored with a maximum age carries "Cache-Control: max-age=N" and the
// fetch date "X-HTTPRequest-Fetch-date"; dates are read against the clock that timers
// read (platform::Clock), so a test's virtual clock ages the stored copies too.
//
// Errors: setStoragePath and clearCachedResponsesForStoragePolicy throw
// platform::Exception when a folder cannot be made, listed or emptied ("FileExistsAtCachePath",
// "FailedToCreateCacheDirectory", "FailedToTraverseCacheDirectory",
// "FailedToRemoveCacheFile"); every other failure leaves the cache as it was.
//
// Ownership: shared (std::shared_ptr); requests hold the cache they use.
//
// Thread safety: every operation may be called from any thread; one recursive lock
// guards the storage path, the default policy and the files. What a request reports is
// read before that lock is taken, so a request running on the network thread and a
// caller on the main thread never wait on each other in opposite orders.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/http_request.h"
#include "platform/base/date_formatter.h"

namespace http {

class DownloadCache : public CacheDelegate {
 public:
  // Respects Cache-Control and Pragma, default policy 2 (revalidate), no storage path.
  DownloadCache();
  ~DownloadCache() override;
  DownloadCache(const DownloadCache&) = delete;
  DownloadCache& operator=(const DownloadCache&) = delete;

  // The process-wide cache, made on first call, stored in "HTTPRequestCache" under the app
  // home's Library/Caches.
  static std::shared_ptr<DownloadCache> sharedCache();

  // Clears the session responses of the old folder, then makes `path` with its two store
  // folders and clears its session responses. Throws platform::Exception
  // "FileExistsAtCachePath" or "FailedToCreateCacheDirectory" when a folder cannot be had.
  void setStoragePath(const std::string& path);
  std::string storagePath() const;

  // 0 stands for the default and stores 2.
  void setDefaultCachePolicy(int policy);
  int defaultCachePolicy() override;

  // Whether Cache-Control and Pragma can keep a response from being stored and whether
  // Expires and max-age make a copy stale (yes by default).
  bool shouldRespectCacheControlHeaders() const;
  void setShouldRespectCacheControlHeaders(bool on);

  // CacheDelegate.
  std::optional<HeaderMap> cachedHeadersForRequest(HTTPRequest& request) override;
  std::optional<std::string> cachedResponseDataForRequest(HTTPRequest& request) override;
  std::optional<std::string> pathToCachedResponseDataForRequest(HTTPRequest& request) override;
  // Stores a finished 200 response (unless the server or the policy forbids it); with a
  // non-zero maxAge the copy goes stale that many seconds after now.
  void storeResponseForRequest(HTTPRequest& request, double maxAge) override;
  bool isCachedDataCurrentForRequest(HTTPRequest& request) override;
  void removeCachedDataForRequest(HTTPRequest& request) override;
  // Empties the folder of storage policy 1 (permanent) or of any other (session). Throws
  // platform::Exception "FailedToTraverseCacheDirectory" or "FailedToRemoveCacheFile".
  void clearCachedResponsesForStoragePolicy(int storagePolicy) override;

  // The file name stem of a request's response: MD5 of the URL text, upper-case hex.
  static std::string keyForRequest(const HTTPRequest& request);
  // False when the whole Cache-Control value is "no-cache" or "no-store", or the whole
  // Pragma value is "no-cache" (any case).
  static bool serverAllowsResponseCachingForRequest(const HTTPRequest& request);
  // "EEE, dd MMM yyyy HH:mm:ss 'GMT'" in en_US_POSIX and GMT; one per thread.
  static platform::DateFormatter& rfc1123DateFormatter();

 private:
  // The file `<key>.<extension>` in the session store, else in the permanent store.
  // REQUIRES: accessLock_ held.
  std::optional<std::filesystem::path> findFile(const std::string& key,
                                                std::string_view extension) const;
  void clearStore(int storagePolicy);  // REQUIRES: accessLock_ held

  mutable std::recursive_mutex accessLock_;
  int defaultCachePolicy_ = 2;                    // guarded by accessLock_
  std::string storagePath_;                       // guarded by accessLock_
  bool shouldRespectCacheControlHeaders_ = true;  // guarded by accessLock_
};

}  // namespace http
