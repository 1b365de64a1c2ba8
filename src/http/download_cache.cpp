/*
 * Keeps HTTP responses on disk under a storage path, split into a session folder and a permanent
 * folder. Each entry is a property-list file of headers plus a data file, both named after the MD5
 * of the request URL. Storing writes the headers and then the body atomically, and removes both if
 * either write fails; lookups search the session folder before the permanent one. Freshness comes
 * from the stored Expires, a leading max-age counted from the fetch date written at store time,
 * and matching Etag and Last-Modified values.
 */
#include "http/download_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "codec/md5.h"
#include "platform/base/app_home.h"
#include "platform/base/atomic_file.h"
#include "platform/base/date.h"
#include "platform/base/error.h"
#include "platform/base/property_list.h"
#include "platform/base/value.h"

namespace http {

namespace fs = std::filesystem;

namespace {

// Folder names for each storage policy and the file extensions. The fetch-date header is written
// by storeResponseForRequest and read by isCachedDataCurrentForRequest.
constexpr std::string_view kSessionStore = "SessionStore";
constexpr std::string_view kPermanentStore = "PermanentStore";
constexpr std::string_view kHeadersExtension = "cachedheaders";
constexpr std::string_view kDataExtension = "cacheddata";
constexpr std::string_view kFetchDateHeader = "X-HTTPRequest-Fetch-date";

// The unsigned char cast keeps tolower defined for bytes above 127.
std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

std::optional<std::string> headerValue(const HeaderMap& headers, const std::string& name) {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// Only kCachePermanentlyStoragePolicy picks the permanent folder; any other value, including
// unknown ones, gets the session folder.
fs::path storeFolder(const std::string& root, int storagePolicy) {
  return fs::path(root) /
         (storagePolicy == kCachePermanentlyStoragePolicy ? kPermanentStore : kSessionStore);
}

fs::path fileIn(const fs::path& folder, const std::string& key, std::string_view extension) {
  return folder / (key + "." + std::string(extension));
}

// Makes `path` and every missing folder above it, each private to the user. Throws the
// cache's exceptions when a file is in the way or a folder cannot be made.
void makePrivateFolder(const fs::path& path) {
  // Walks the path one component at a time, so each missing parent is made in turn. Folders that
  // already exist keep their mode, and EEXIST is accepted when a folder appears between the stat
  // and the mkdir.
  fs::path partial;
  for (const auto& part : path) {
    partial /= part;
    struct stat info {};
    if (::stat(partial.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) continue;
      throw platform::Exception("FileExistsAtCachePath",
                                "Cannot create a directory for the cache at '" + partial.string() +
                                    "', because a file already exists");
    }
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      throw platform::Exception(
          "FailedToCreateCacheDirectory",
          "Failed to create a directory for the cache at '" + partial.string() + "'");
    }
  }
}

// Copies `from` to `to` through a temporary file in the destination's folder, so `to`
// holds either its old contents or the whole copy.
bool copyFileAtomically(const fs::path& from, const fs::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::string temporary = to.string() + ".XXXXXX";
  int out = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buffer[65536];
  for (;;) {
    // EINTR retries the read. A count of 0 is the end of the file and ends the copy as success; a
    // negative count ends it as failure.
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // Short writes loop until the whole chunk is written, and a zero or failed write stops the
    // copy.
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = ::write(out, buffer + done, std::size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      if (w > 0) done += w;
    }
    if (!ok) break;
  }
  ::close(in);
  // The data is flushed and the descriptor closed before the rename. On any failure the temporary
  // file is removed, so no partial copy is left behind.
  if (ok) ok = ::fsync(out) == 0;
  if (::close(out) != 0) ok = false;
  if (ok) ok = ::rename(temporary.c_str(), to.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

platform::Value headersToValue(const HeaderMap& headers) {
  platform::Dictionary dictionary;
  for (const auto& [name, value] : headers) dictionary.emplace(name, value);
  return platform::Value(std::move(dictionary));
}

// Values that are not strings are dropped, and a value that is not a dictionary gives no headers
// at all.
HeaderMap headersFromValue(const platform::Value& value) {
  HeaderMap headers;
  if (const auto* dictionary = value.asDictionary()) {
    for (const auto& [name, field] : *dictionary) {
      if (auto text = field.asString()) headers.emplace(name, *text);
    }
  }
  return headers;
}

// "max-age" "=" seconds at the start of a lower-cased Cache-Control value, blanks allowed
// between the three.
std::optional<double> leadingMaxAge(std::string_view cacheControl) {
  constexpr std::string_view kName = "max-age";
  // Only a max-age at the very start counts: "max-age = 60, private" gives 60, while "public,
  // max-age=60" gives nothing.
  if (cacheControl.substr(0, kName.size()) != kName) return std::nullopt;
  std::string_view rest = cacheControl.substr(kName.size());
  auto skipBlanks = [&rest] {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  };
  skipBlanks();
  if (rest.empty() || rest.front() != '=') return std::nullopt;
  rest.remove_prefix(1);
  skipBlanks();
  std::string number(rest);
  char* end = nullptr;
  long long seconds = std::strtoll(number.c_str(), &end, 10);
  // No digits after the '=' means no max-age.
  if (end == number.c_str()) return std::nullopt;
  return double(seconds);
}

}  // namespace

DownloadCache::DownloadCache() = default;
DownloadCache::~DownloadCache() = default;

std::shared_ptr<DownloadCache> DownloadCache::sharedCache() {
  // Made once; the function-local static is safe when several threads ask at once. The
  // cache lives in the user's own home: a folder in a temporary area that other users
  // can write to could be filled with answers we would serve.
  static const std::shared_ptr<DownloadCache> cache = [] {
    auto made = std::make_shared<DownloadCache>();
    made->setStoragePath((platform::AppHome::caches() / "HTTPRequestCache").string());
    return made;
  }();
  return cache;
}

void DownloadCache::setStoragePath(const std::string& path) {
  std::lock_guard lock(accessLock_);
  // The old path's session folder is emptied before switching, and the new path's session folder
  // is emptied once its folders exist. Session entries from either path are dropped this way.
  clearStore(kCacheForSessionStoragePolicy);
  storagePath_ = path;
  makePrivateFolder(path);
  makePrivateFolder(storeFolder(path, kCacheForSessionStoragePolicy));
  makePrivateFolder(storeFolder(path, kCachePermanentlyStoragePolicy));
  clearStore(kCacheForSessionStoragePolicy);
}

std::string DownloadCache::storagePath() const {
  std::lock_guard lock(accessLock_);
  return storagePath_;
}

void DownloadCache::setDefaultCachePolicy(int policy) {
  std::lock_guard lock(accessLock_);
  // kUseCacheDefaultPolicy is turned into kRevalidateCachePolicy, so the stored default is always
  // a concrete policy that storeResponseForRequest can put in its place.
  defaultCachePolicy_ = policy == kUseCacheDefaultPolicy ? kRevalidateCachePolicy : policy;
}

int DownloadCache::defaultCachePolicy() {
  std::lock_guard lock(accessLock_);
  return defaultCachePolicy_;
}

bool DownloadCache::shouldRespectCacheControlHeaders() const {
  std::lock_guard lock(accessLock_);
  return shouldRespectCacheControlHeaders_;
}

void DownloadCache::setShouldRespectCacheControlHeaders(bool on) {
  std::lock_guard lock(accessLock_);
  shouldRespectCacheControlHeaders_ = on;
}

std::optional<fs::path> DownloadCache::findFile(const std::string& key,
                                                std::string_view extension) const {
  // Takes no lock itself; each caller here holds accessLock_. When both folders hold the key, the
  // session copy wins.
  if (storagePath_.empty()) return std::nullopt;
  for (int policy : {kCacheForSessionStoragePolicy, kCachePermanentlyStoragePolicy}) {
    fs::path file = fileIn(storeFolder(storagePath_, policy), key, extension);
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) return file;
  }
  return std::nullopt;
}

std::optional<HeaderMap> DownloadCache::cachedHeadersForRequest(HTTPRequest& request) {
  std::string key = keyForRequest(request);
  std::lock_guard lock(accessLock_);
  auto file = findFile(key, kHeadersExtension);
  if (!file) return std::nullopt;
  // A file that does not parse, or is not a dictionary, counts as no cached headers.
  auto value = platform::PropertyList::fromFile(*file);
  if (!value || !value->isDictionary()) return std::nullopt;
  return headersFromValue(*value);
}

std::optional<std::string> DownloadCache::cachedResponseDataForRequest(HTTPRequest& request) {
  std::string key = keyForRequest(request);
  std::lock_guard lock(accessLock_);
  auto file = findFile(key, kDataExtension);
  if (!file) return std::nullopt;
  return platform::readWholeFile(*file);
}

std::optional<std::string> DownloadCache::pathToCachedResponseDataForRequest(HTTPRequest& request) {
  std::string key = keyForRequest(request);
  std::lock_guard lock(accessLock_);
  auto file = findFile(key, kDataExtension);
  if (!file) return std::nullopt;
  return file->string();
}

void DownloadCache::storeResponseForRequest(HTTPRequest& request, double maxAge) {
  // Everything the request tells is read before the lock: see the header.
  if (request.error() || request.responseStatusCode() != 200) return;
  HeaderMap headers = request.responseHeaders();
  if (headers.empty()) return;
  bool allowed = serverAllowsResponseCachingForRequest(request);
  int policy = request.cachePolicy();
  int storagePolicy = request.cacheStoragePolicy();
  bool compressed = request.isResponseCompressed();
  std::string downloadPath = request.downloadDestinationPath();
  std::optional<std::string> body;
  // With a download destination the body is later copied from that file; otherwise it is taken
  // from memory.
  if (downloadPath.empty()) {
    body = request.responseData();
    // A body that does not inflate is not worth keeping.
    if (!body) return;
  }
  std::string key = keyForRequest(request);

  std::lock_guard lock(accessLock_);
  // Under the lock, storing is skipped in three cases: there is no storage path; the headers are
  // respected and they refuse caching; or the policy is kNoCachePolicy once the default is put in.
  if (storagePath_.empty()) return;
  if (shouldRespectCacheControlHeaders_ && !allowed) return;
  if (policy == kUseCacheDefaultPolicy) policy = defaultCachePolicy_;
  if (policy == kNoCachePolicy) return;

  // The stored body is the inflated one.
  if (compressed) headers.erase("Content-Encoding");
  // A non-zero maxAge replaces Expires with a whole-second max-age, so for example 90.7 becomes
  // "max-age=90".
  if (maxAge != 0) {
    headers.erase("Expires");
    headers["Cache-Control"] = "max-age=" + std::to_string(int(maxAge));
  }
  // The fetch date lets a later max-age check count from when this copy was stored.
  headers[std::string(kFetchDateHeader)] =
      rfc1123DateFormatter().stringFromDate(platform::Date::now());

  fs::path folder = storeFolder(storagePath_, storagePolicy);
  fs::path headersFile = fileIn(folder, key, kHeadersExtension);
  fs::path dataFile = fileIn(folder, key, kDataExtension);
  auto plist =
      platform::PropertyList::toData(headersToValue(headers), platform::PropertyListFormat::XML);
  // The headers file is written first, with mode 0600, and the body is written only if that
  // worked.
  bool stored =
      plist && platform::writeFileAtomically(
                   headersFile,
                   std::string_view(reinterpret_cast<const char*>(plist->data()), plist->size()),
                   nullptr, 0600);
  if (stored) {
    stored = body ? platform::writeFileAtomically(dataFile, *body, nullptr, 0600)
                  : copyFileAtomically(downloadPath, dataFile);
  }
  if (!stored) {
    // New headers over an old body (or the other way round) would describe the wrong
    // response: drop the pair.
    std::error_code ec;
    fs::remove(headersFile, ec);
    fs::remove(dataFile, ec);
  }
}

bool DownloadCache::isCachedDataCurrentForRequest(HTTPRequest& request) {
  // Read before taking the lock, as in storeResponseForRequest.
  HeaderMap responseHeaders = request.responseHeaders();
  int status = request.responseStatusCode();
  std::lock_guard lock(accessLock_);
  if (storagePath_.empty()) return false;
  auto cached = cachedHeadersForRequest(request);
  // Both the headers file and the data file must exist.
  if (!cached || !pathToCachedResponseDataForRequest(request)) return false;

  if (shouldRespectCacheControlHeaders_) {
    platform::Date now = platform::Date::now();
    if (auto expires = headerValue(*cached, "Expires")) {
      auto date = HTTPRequest::dateFromRFC1123String(*expires);
      if (date && *date < now) return false;
    }
    if (auto control = headerValue(*cached, "Cache-Control")) {
      if (auto maxAge = leadingMaxAge(lowered(*control))) {
        auto fetched = headerValue(*cached, std::string(kFetchDateHeader));
        auto fetchDate = fetched ? HTTPRequest::dateFromRFC1123String(*fetched) : std::nullopt;
        // For example, a copy fetched at 10:00 with max-age=60 is stale after 10:01. Without a
        // readable fetch date the max-age is not applied.
        if (fetchDate && fetchDate->addingTimeInterval(*maxAge) < now) return false;
      }
    }
  }
  // A full answer that came back: it must be the same response as the stored one.
  if (!responseHeaders.empty() && status != 304) {
    for (const char* name : {"Etag", "Last-Modified"}) {
      auto mine = headerValue(*cached, name);
      auto theirs = headerValue(responseHeaders, name);
      if (!mine || !theirs || *mine != *theirs) return false;
    }
  }
  return true;
}

void DownloadCache::removeCachedDataForRequest(HTTPRequest& request) {
  std::string key = keyForRequest(request);
  std::lock_guard lock(accessLock_);
  // Looks up the data file, session folder first, and removes the headers file beside it. A
  // headers file with no data file is left alone.
  auto dataFile = findFile(key, kDataExtension);
  if (!dataFile) return;
  std::error_code ec;
  fs::remove(fileIn(dataFile->parent_path(), key, kHeadersExtension), ec);
  fs::remove(*dataFile, ec);
}

void DownloadCache::clearCachedResponsesForStoragePolicy(int storagePolicy) {
  std::lock_guard lock(accessLock_);
  clearStore(storagePolicy);
}

// The caller holds accessLock_. Only files with the two cache extensions are removed, and a
// missing folder is no error. A listing or removal failure throws.
void DownloadCache::clearStore(int storagePolicy) {
  if (storagePath_.empty()) return;
  fs::path folder = storeFolder(storagePath_, storagePolicy);
  std::error_code ec;
  if (!fs::exists(folder, ec)) return;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    throw platform::Exception("FailedToTraverseCacheDirectory",
                              "Listing cache directory failed at path '" + folder.string() + "'");
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      throw platform::Exception("FailedToTraverseCacheDirectory",
                                "Listing cache directory failed at path '" + folder.string() + "'");
    }
    std::string extension = it->path().extension().string();
    if (extension != "." + std::string(kDataExtension) &&
        extension != "." + std::string(kHeadersExtension)) {
      continue;
    }
    std::error_code removeError;
    fs::remove(it->path(), removeError);
    if (removeError) {
      throw platform::Exception("FailedToRemoveCacheFile",
                                "Failed to remove cached data at path '" + folder.string() + "'");
    }
  }
}

std::string DownloadCache::keyForRequest(const HTTPRequest& request) {
  // The whole URL string is hashed, so the same URL maps to the same pair of files in either
  // folder.
  return codec::MD5::hash(request.url().string());
}

bool DownloadCache::serverAllowsResponseCachingForRequest(const HTTPRequest& request) {
  HeaderMap headers = request.responseHeaders();
  if (auto control = headerValue(headers, "Cache-Control")) {
    std::string value = lowered(*control);
    // These are exact whole-value matches after lower-casing, so "no-cache, private" is not
    // matched here.
    if (value == "no-cache" || value == "no-store") return false;
  }
  if (auto pragma = headerValue(headers, "Pragma")) {
    if (lowered(*pragma) == "no-cache") return false;
  }
  return true;
}

platform::DateFormatter& DownloadCache::rfc1123DateFormatter() {
  // thread_local, so each thread formats with its own instance. The POSIX locale keeps day and
  // month names in English whatever the user's settings.
  thread_local platform::DateFormatter formatter = [] {
    platform::DateFormatter made("EEE, dd MMM yyyy HH:mm:ss 'GMT'");
    made.setLocale("en_US_POSIX");
    (void)made.setTimeZone("GMT");
    return made;
  }();
  return formatter;
}

}  // namespace http
