// HTTPRequest: pooled persistent connections, the Keep-Alive rules of a response, the
// resend of a request whose reused connection turned out dead, body read sizes, resume
// of downloads, body bytes handed to the delegate, body files, and the proxy
// auto-configuration script.
//
// The pool lives for the process. Its entries say which connection number (the stream
// layer's connection group) a send uses; the stream that last used a connection stays
// parked in its entry while the entry is free, because closing that stream would close
// the idle connection the next stream of the group takes over. An entry belongs to the
// run loop of the thread that made it (the network thread, or a synchronous caller's
// thread): only requests running on that loop take it, only that thread removes it, and
// its parked stream is destroyed there, so no idle connection is ever touched by two
// threads. When such a thread exits, its entries go with it.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include "http/http_request.h"
#include "platform/base/atomic_file.h"
#include "platform/net/url_connection.h"
#include "platform/net/url_request.h"
#include "platform/net/url_response.h"

namespace http {

using platform::Error;
using platform::HttpReadStream;
using platform::RunLoop;

struct HTTPRequest::PersistentConnection {
  long id = 0;  // the connection number, also the stream layer's connection group
  std::string host;
  int port = 0;  // 0 when the URL names none
  std::string scheme;
  RunLoop* loop = nullptr;  // the loop whose requests alone use this entry
  long request = 0;         // requestID of the request using it; 0 while free
  platform::TimePoint expires{};
  // The stream that last used the connection, kept open while the entry is free.
  // Touched only on the entry's thread.
  std::unique_ptr<HttpReadStream> stream;
};

namespace {

namespace fs = std::filesystem;
using Entry = HTTPRequest::PersistentConnection;
using EntryPtr = std::shared_ptr<Entry>;

constexpr std::size_t kAppendFromFileChunk = 262144;

// The first byte position of a "bytes first-last/length" range, or nothing when the
// field is not one.
// The first and last byte of a Content-Range ("bytes FIRST-LAST/LENGTH").
std::optional<std::pair<std::uint64_t, std::uint64_t>> byteRange(std::string_view field) {
  constexpr std::string_view kUnit = "bytes ";
  if (field.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  field.remove_prefix(kUnit.size());
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  const char* end = field.data() + field.size();
  auto [afterFirst, e1] = std::from_chars(field.data(), end, first);
  if (e1 != std::errc() || afterFirst == end || *afterFirst != '-') return std::nullopt;
  auto [afterLast, e2] = std::from_chars(afterFirst + 1, end, last);
  if (e2 != std::errc() || afterLast == end || *afterLast != '/' || last < first ||
      last == std::numeric_limits<std::uint64_t>::max())
    return std::nullopt;
  return std::pair{first, last};
}

Error requestError(long code, std::string description) {
  return Error{std::string(kHTTPRequestErrorDomain),
               code,
               {{"NSLocalizedDescription", std::move(description)}}};
}

// The pool, its numbering and the loops that may hold entries. Never destroyed: the
// network thread drops its entries when it is joined, during static destruction.
struct ConnectionPool {
  std::mutex lock;
  std::vector<EntryPtr> entries;    // in creation order
  std::vector<RunLoop*> liveLoops;  // loops of threads that made entries and still run
  long nextConnectionNumberToCreate = 0;
  long nextRequestID = 0;
};

ConnectionPool& connectionPool() {
  static auto* pool = new ConnectionPool;
  return *pool;
}

bool inPool(const ConnectionPool& pool, const EntryPtr& entry) {
  return std::find(pool.entries.begin(), pool.entries.end(), entry) != pool.entries.end();
}

void removeFromPool(ConnectionPool& pool, const EntryPtr& entry) {
  pool.entries.erase(std::remove(pool.entries.begin(), pool.entries.end(), entry),
                     pool.entries.end());
}

// Takes the free entries of `loop` whose time is up out of the pool. The caller lets
// them go after unlocking, on `loop`'s thread. REQUIRES: pool.lock held.
bool isDue(const EntryPtr& e, RunLoop* loop, platform::TimePoint now) {
  return e->loop == loop && e->request == 0 && e->expires <= now;
}

std::vector<EntryPtr> takeExpired(ConnectionPool& pool, RunLoop* loop, platform::TimePoint now) {
  std::vector<EntryPtr> expired;
  auto isExpired = [&](const EntryPtr& e) { return isDue(e, loop, now); };
  for (const auto& e : pool.entries) {
    if (isExpired(e)) expired.push_back(e);
  }
  pool.entries.erase(std::remove_if(pool.entries.begin(), pool.entries.end(), isExpired),
                     pool.entries.end());
  return expired;
}

// Frees an entry: no request uses it, and it is kept for `timeoutSeconds` from now.
// REQUIRES: pool.lock held.
void markFree(Entry& entry, double timeoutSeconds) {
  entry.request = 0;
  entry.expires = platform::Clock::now() + std::chrono::duration_cast<platform::Duration>(
                                               std::chrono::duration<double>(timeoutSeconds));
}

// A request that failed for another reason than credentials or redirects gives its
// connection up: it is not known to be in a state worth reusing.
bool givesUpConnection(const std::optional<Error>& error) {
  return error && error->code != AuthenticationErrorType &&
         error->code != TooMuchRedirectionErrorType;
}

void expireEntriesOfCurrentLoop() {
  ConnectionPool& pool = connectionPool();
  std::vector<EntryPtr> expired;  // declared first: released after the lock
  std::lock_guard lock(pool.lock);
  expired = takeExpired(pool, &RunLoop::current(), platform::Clock::now());
}

// Drops this thread's entries when the thread exits. Made on the first entry of the
// thread, after the thread's run loop, so it is destroyed before that loop: the parked
// streams close their connections while the loop that watches them still exists.
class ThreadEntries {
 public:
  explicit ThreadEntries(RunLoop* loop) : loop_(loop) {
    ConnectionPool& pool = connectionPool();
    std::lock_guard lock(pool.lock);
    pool.liveLoops.push_back(loop_);
  }
  ~ThreadEntries() {
    ConnectionPool& pool = connectionPool();
    std::vector<EntryPtr> gone;  // declared first: released after the lock
    std::lock_guard lock(pool.lock);
    pool.liveLoops.erase(std::remove(pool.liveLoops.begin(), pool.liveLoops.end(), loop_),
                         pool.liveLoops.end());
    for (const auto& e : pool.entries) {
      if (e->loop == loop_) gone.push_back(e);
    }
    pool.entries.erase(std::remove_if(pool.entries.begin(), pool.entries.end(),
                                      [&](const EntryPtr& e) { return e->loop == loop_; }),
                       pool.entries.end());
  }
  ThreadEntries(const ThreadEntries&) = delete;
  ThreadEntries& operator=(const ThreadEntries&) = delete;

 private:
  RunLoop* loop_;
};

// REQUIRES: `loop` is this thread's loop; pool.lock not held.
void registerThisThread(RunLoop* loop) {
  thread_local ThreadEntries entries(loop);
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Whether a comma-separated header value lists `token` (already lower case).
bool listsToken(std::string_view value, std::string_view token) {
  std::string lower = asciiLower(value);
  std::string_view rest = lower;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item == token) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

// The integer after "name=" in a Keep-Alive value ("timeout=15, max=100").
std::optional<long> keepAliveParameter(std::string_view value, std::string_view name) {
  std::string lower = asciiLower(value);
  std::string key = std::string(name) + "=";
  for (std::size_t at = lower.find(key); at != std::string::npos; at = lower.find(key, at + 1)) {
    if (at > 0 && std::isalnum(static_cast<unsigned char>(lower[at - 1]))) continue;
    const char* start = lower.c_str() + at + key.size();
    char* end = nullptr;
    long n = std::strtol(start, &end, 10);
    if (end != start) return n;
  }
  return std::nullopt;
}

// Extension (lower case, no dot) to MIME type, from the system's type registry.
const std::unordered_map<std::string, std::string>& mimeTypesByExtension() {
  static const auto* table = [] {
    auto* map = new std::unordered_map<std::string, std::string>;
    std::ifstream in("/etc/mime.types");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string type, extension;
      if (!(words >> type)) continue;
      while (words >> extension) map->emplace(asciiLower(extension), type);
    }
    return map;
  }();
  return *table;
}

// The script at `url`, or nothing when it cannot be loaded. The load holds the request's
// thread (the network thread, which serves every request): it is bounded as a whole by the
// request's time-out, and in size by kMaxProxyScriptBytes, so a server that trickles or
// sends without end holds it no longer.
std::optional<std::string> loadScript(const platform::URL& url, double timeOutSeconds) {
  if (url.scheme() == "file") {
    return platform::readWholeFile(url.path(), nullptr, HTTPRequest::kMaxProxyScriptBytes);
  }
  const double seconds =
      timeOutSeconds > 0 ? timeOutSeconds : platform::URLRequest::kDefaultTimeoutInterval;
  platform::URLRequest request(
      url.string(), platform::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData, seconds);
  std::unique_ptr<platform::URLResponse> response;
  auto body = platform::URLConnection::sendSynchronousRequest(
      request, &response, nullptr, HTTPRequest::kMaxProxyScriptBytes,
      std::chrono::duration_cast<std::chrono::milliseconds>(
          platform::durationFromSeconds(seconds)));
  auto* http = dynamic_cast<const platform::HTTPURLResponse*>(response.get());
  if (!body || !http || http->statusCode() < 200 || http->statusCode() > 299) return std::nullopt;
  return body;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Settings and results

bool HTTPRequest::shouldAttemptPersistentConnection() const {
  std::lock_guard lock(cancelledLock_);
  return shouldAttemptPersistentConnection_;
}
void HTTPRequest::setShouldAttemptPersistentConnection(bool on) {
  std::lock_guard lock(cancelledLock_);
  shouldAttemptPersistentConnection_ = on;
}
double HTTPRequest::persistentConnectionTimeoutSeconds() const {
  std::lock_guard lock(cancelledLock_);
  return persistentConnectionTimeoutSeconds_;
}
void HTTPRequest::setPersistentConnectionTimeoutSeconds(double seconds) {
  std::lock_guard lock(cancelledLock_);
  persistentConnectionTimeoutSeconds_ = seconds;
}
bool HTTPRequest::connectionCanBeReused() const {
  std::lock_guard lock(cancelledLock_);
  return connectionCanBeReused_;
}
long HTTPRequest::connectionID() const {
  std::lock_guard lock(cancelledLock_);
  return connectionID_;
}
long HTTPRequest::requestID() const {
  std::lock_guard lock(cancelledLock_);
  return requestID_;
}
int HTTPRequest::retryCount() const {
  std::lock_guard lock(cancelledLock_);
  return retryCount_;
}
std::uint64_t HTTPRequest::partialDownloadSize() const {
  std::lock_guard lock(cancelledLock_);
  return partialDownloadSize_;
}
void HTTPRequest::setDidReceiveDataSelector(DataSelector fn) {
  std::lock_guard lock(cancelledLock_);
  didReceiveDataSelector_ = std::move(fn);
}

void HTTPRequest::copyConnectionSettingsTo(HTTPRequest& to) const {
  to.shouldAttemptPersistentConnection_ = shouldAttemptPersistentConnection_;
  to.persistentConnectionTimeoutSeconds_ = persistentConnectionTimeoutSeconds_;
  to.allowResumeForFileDownloads_ = allowResumeForFileDownloads_;
  to.PACurl_ = PACurl_;
}

// ---------------------------------------------------------------------------------------
// The pool

void HTTPRequest::expirePersistentConnections() {
  RunLoop* here = &RunLoop::current();
  ConnectionPool& pool = connectionPool();
  std::vector<EntryPtr> expired;  // declared first: released after the lock
  std::lock_guard lock(pool.lock);
  platform::TimePoint now = platform::Clock::now();
  expired = takeExpired(pool, here, now);
  for (RunLoop* loop : pool.liveLoops) {
    if (loop == here) continue;
    bool due = std::any_of(pool.entries.begin(), pool.entries.end(),
                           [&](const EntryPtr& e) { return isDue(e, loop, now); });
    // The loop is alive while it is listed: its thread unlists it under this lock
    // before the loop goes.
    if (due) loop->post(&expireEntriesOfCurrentLoop, platform::kRunLoopCommonModes);
  }
}

void HTTPRequest::choosePersistentConnection(platform::TimePoint now) {
  connectionCanBeReused_ = false;
  if (url_.host().empty() || url_.scheme().empty()) shouldAttemptPersistentConnection_ = false;
  if (shouldAttemptPersistentConnection_) registerThisThread(runLoop_);
  ConnectionPool& pool = connectionPool();
  std::vector<EntryPtr> gone;  // declared first: released after the lock, on this thread
  std::lock_guard lock(pool.lock);
  gone = takeExpired(pool, runLoop_, now);
  // Gives up the entry held since an earlier send (another origin, or no reuse now).
  auto dropHeldEntry = [&] {
    if (!connectionInfo_) return;
    if (connectionInfo_->request == requestID_) {
      markFree(*connectionInfo_, persistentConnectionTimeoutSeconds_);
    }
    gone.push_back(std::move(connectionInfo_));
  };
  if (!shouldAttemptPersistentConnection_) {
    dropHeldEntry();
    return;
  }
  int port = url_.explicitPort().value_or(0);
  auto sameOrigin = [&](const Entry& e) {
    return e.host == url_.host() && e.scheme == url_.scheme() && e.port == port;
  };
  // A redirect or resend keeps its entry for the same origin.
  if (connectionInfo_ && !(inPool(pool, connectionInfo_) && sameOrigin(*connectionInfo_))) {
    dropHeldEntry();
  }
  if (!connectionInfo_) {
    for (auto it = pool.entries.rbegin(); it != pool.entries.rend(); ++it) {
      const EntryPtr& e = *it;
      if (e->request == 0 && e->loop == runLoop_ && sameOrigin(*e)) {
        connectionInfo_ = e;
        break;
      }
    }
  }
  if (!connectionInfo_) {
    auto entry = std::make_shared<Entry>();
    entry->id = ++pool.nextConnectionNumberToCreate;
    entry->host = url_.host();
    entry->port = port;
    entry->scheme = url_.scheme();
    entry->loop = runLoop_;
    pool.entries.push_back(entry);
    connectionInfo_ = std::move(entry);
  }
  if (requestID_ == 0) requestID_ = ++pool.nextRequestID;
  connectionInfo_->request = requestID_;
  connectionID_ = connectionInfo_->id;
  readStream_->setAttemptPersistentConnection(true);
  readStream_->setConnectionGroup(connectionInfo_->id);
}

void HTTPRequest::readConnectionHeaders(const platform::HttpResponseMessage& head) {
  connectionCanBeReused_ = false;
  if (shouldAttemptPersistentConnection_) {
    std::string connection = head.header("Connection").value_or("");
    bool http10 = head.versionMajor() == 1 && head.versionMinor() == 0;
    if ((!http10 || listsToken(connection, "keep-alive")) && !listsToken(connection, "close")) {
      if (auto keepAlive = head.header("Keep-Alive")) {
        // Fewer than 6 more requests allowed: not worth keeping.
        if (keepAliveParameter(*keepAlive, "max").value_or(0) > 5) {
          connectionCanBeReused_ = true;
          if (auto timeout = keepAliveParameter(*keepAlive, "timeout")) {
            persistentConnectionTimeoutSeconds_ = double(*timeout);
          }
        }
      } else {
        connectionCanBeReused_ = true;
      }
    }
  }
  // A server that ignores the Range sends the whole body: the partial file starts anew.
  if (askedForRange_ && responseStatusCode_ != 206 && responseStatusCode_ != 416) {
    partialDownloadSize_ = 0;
  }
  // A part is appended only where it says it starts at the partial file's end; any other
  // part would leave a file that reads whole and is not. The partial file goes, so that
  // the next attempt asks for the whole body.
  partBytesLeft_.reset();
  if (askedForRange_ && responseStatusCode_ == 206) {
    std::optional<std::string> range = head.header("Content-Range");
    auto part = range ? byteRange(*range) : std::nullopt;
    if (!part || part->first != partialDownloadSize_) {
      std::error_code ec;
      fs::remove(temporaryFileDownloadPath_, ec);
      failWithError(requestError(
          ConnectionFailureErrorType,
          "The server's partial answer (Content-Range: " + range.value_or("none") +
              ") does not continue the " + std::to_string(partialDownloadSize_) +
              " bytes already downloaded"));
      return;
    }
    // The part's length is its range's, whatever its framing says.
    partBytesLeft_ = part->second - part->first + 1;
  }
}

void HTTPRequest::refusePartPastItsRange(const std::string& why) {
  downloadWriter_.reset();
  std::error_code ec;
  if (downloadFileStarted_ && fs::file_size(temporaryFileDownloadPath_, ec) > partialDownloadSize_ &&
      !ec) {
    fs::resize_file(temporaryFileDownloadPath_, partialDownloadSize_, ec);
  }
  failWithError(requestError(ConnectionFailureErrorType, why));
}

void HTTPRequest::freePersistentConnection() {
  if (!connectionInfo_) return;
  ConnectionPool& pool = connectionPool();
  std::lock_guard lock(pool.lock);
  if (connectionInfo_->request == requestID_) {
    markFree(*connectionInfo_, persistentConnectionTimeoutSeconds_);
  }
}

bool HTTPRequest::parkReadStream() {
  if (!connectionInfo_ || !readStream_ || !connectionCanBeReused_) return false;
  if (givesUpConnection(error_) || readStream_->status() != HttpReadStream::Status::AtEnd) {
    return false;
  }
  std::unique_ptr<HttpReadStream> previous;  // declared first: released after the lock
  ConnectionPool& pool = connectionPool();
  std::lock_guard lock(pool.lock);
  if (!inPool(pool, connectionInfo_)) return false;
  // The previous stream held the connection only until this one took it over.
  previous = std::move(connectionInfo_->stream);
  connectionInfo_->stream = std::move(readStream_);
  return true;
}

void HTTPRequest::releaseConnectionAndBodyFile() {
  postBodyWriteStream_.reset();
  if (didCreateTemporaryPostDataFile_ && !postBodyFilePath_.empty()) {
    std::error_code ec;
    fs::remove(postBodyFilePath_, ec);
    postBodyFilePath_.clear();
    didCreateTemporaryPostDataFile_ = false;
  }
  if (!connectionInfo_) return;
  EntryPtr entry = std::move(connectionInfo_);  // declared first: released after the lock
  ConnectionPool& pool = connectionPool();
  std::lock_guard lock(pool.lock);
  if (givesUpConnection(error_)) {
    removeFromPool(pool, entry);
  } else if (entry->request == requestID_) {
    markFree(*entry, persistentConnectionTimeoutSeconds_);
  }
}

// ---------------------------------------------------------------------------------------
// Resending on a new connection

bool HTTPRequest::retryAfterLostConnection(const std::optional<Error>& streamError) {
  if (!streamError || streamError->domain != platform::kHttpStreamErrorDomain) return false;
  switch (streamError->code) {
    case platform::kHttpStreamBrokenPipe:
    case platform::kHttpStreamNotConnected:
    case platform::kHttpStreamConnectionLost:
      return retryUsingNewConnection();
    default:
      return false;
  }
}

bool HTTPRequest::retryUsingNewConnection() {
  if (retryCount_ != 0 || !runLoop_) return false;
  if (connectionInfo_) {
    ConnectionPool& pool = connectionPool();
    std::lock_guard lock(pool.lock);
    removeFromPool(pool, connectionInfo_);
  }
  ++retryCount_;
  // From a task of its own: the failed stream is in the middle of calling us.
  runLoop_->post([self = shared_from_this()] { self->resendOnNewConnection(); }, runLoopMode_);
  return true;
}

void HTTPRequest::resendOnNewConnection() {
  auto keepAlive = shared_from_this();
  std::lock_guard lock(cancelledLock_);
  if (isCancelled() || error_ || runEnded_ || endPosted_) return;
  destroyReadStream();
  connectionInfo_.reset();
  startRequest();
}

// ---------------------------------------------------------------------------------------
// Reading the body

std::size_t HTTPRequest::readChunkSizeForContentLength(std::uint64_t contentLength) {
  if (contentLength > 262144) return 262144;
  if (contentLength > 65536) return 65536;
  return 16384;
}

std::size_t HTTPRequest::readChunkSize() const {
  return readChunkSizeForContentLength(contentLength_);
}

bool HTTPRequest::answersDidReceiveData() const {
  return didReceiveDataSelector_ || (delegate_ && delegate_->answersRequestDidReceiveData());
}

bool HTTPRequest::deliverReceivedData(const char* bytes, std::size_t size) {
  if (!answersDidReceiveData()) return false;
  callOnMainThread([self = shared_from_this(), data = std::string(bytes, size)] {
    DataSelector named;
    HTTPRequestDelegate* delegate;
    {
      std::lock_guard lock(self->cancelledLock_);
      named = self->didReceiveDataSelector_;
      delegate = self->delegate_;
    }
    if (named) {
      named(*self, data);
    } else if (delegate && delegate->answersRequestDidReceiveData()) {
      delegate->requestDidReceiveData(*self, data);
    }
  });
  return true;
}

bool HTTPRequest::writesBodyToFile() const {
  if (downloadDestinationPath_.empty() || answersDidReceiveData()) return false;
  // A Range we cannot be served leaves the partial file and the destination alone.
  return !(askedForRange_ && responseStatusCode_ == 416);
}

// ---------------------------------------------------------------------------------------
// Resume

bool HTTPRequest::applyResumeRangeHeader() {
  // Each answer decides afresh whether it continues the temporary file or starts it anew.
  downloadWriter_.reset();
  if (askedForRange_) requestHeaders_.erase("Range");
  askedForRange_ = false;
  partialDownloadSize_ = 0;
  if (!allowResumeForFileDownloads_ || downloadDestinationPath_.empty() ||
      temporaryFileDownloadPath_.empty() || mainRequest_)
    return true;
  std::error_code ec;
  if (!fs::exists(temporaryFileDownloadPath_, ec)) return true;
  std::uintmax_t size = fs::file_size(temporaryFileDownloadPath_, ec);
  if (ec) {
    Error e = requestError(FileManagementError, "Failed to get attributes for file at path '" +
                                                    temporaryFileDownloadPath_ + "'");
    e.userInfo["NSUnderlyingError"] = ec.message();
    failWithError(e);
    return false;
  }
  partialDownloadSize_ = size;
  requestHeaders_["Range"] = "bytes=" + std::to_string(size) + "-";
  askedForRange_ = true;
  return true;
}

bool HTTPRequest::appendsToPartialDownload() const {
  return askedForRange_ && responseStatusCode_ == 206;
}

void HTTPRequest::closeOrRemoveTemporaryDownloadFile() {
  // Called while failing or cancelling: a file that cannot be deleted changes nothing.
  if (!allowResumeForFileDownloads_) {
    (void)removeTemporaryDownloadFile();
    return;
  }
  // Kept, with what arrived, for a later request to continue.
  downloadWriter_.reset();
}

// ---------------------------------------------------------------------------------------
// Body files

void HTTPRequest::setupPostBody() {
  if (!shouldStreamPostDataFromDisk_) return;  // postBody_ always exists
  if (postBodyFilePath_.empty()) {
    std::string folder = privateTemporaryFolder();
    if (folder.empty()) return;
    std::string pattern = folder + "/body-XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return;
    postBodyWriteStream_.reset(::fdopen(fd, "wb"));
    if (!postBodyWriteStream_) ::close(fd);
    postBodyFilePath_ = pattern;
    didCreateTemporaryPostDataFile_ = true;
  }
  if (!postBodyWriteStream_)
    postBodyWriteStream_.reset(std::fopen(postBodyFilePath_.c_str(), "wb"));
}

void HTTPRequest::appendPostData(std::string_view bytes) {
  setupPostBody();
  if (bytes.empty()) return;
  if (!shouldStreamPostDataFromDisk_) {
    mutablePostBody().append(bytes);
    return;
  }
  if (!postBodyWriteStream_ ||
      std::fwrite(bytes.data(), 1, bytes.size(), postBodyWriteStream_.get()) != bytes.size()) {
    postBodyWriteFailed_ = true;
  }
}

void HTTPRequest::appendPostDataFromFile(const std::string& path) {
  setupPostBody();
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!in) return;
  std::string chunk(kAppendFromFileChunk, '\0');
  std::size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), in.get())) > 0) {
    appendPostData(std::string_view(chunk.data(), n));
  }
}

bool HTTPRequest::finishPostBodyFile() {
  if (!postBodyWriteStream_ && !postBodyWriteFailed_) return true;
  bool flushed = !postBodyWriteStream_ || std::fflush(postBodyWriteStream_.get()) == 0;
  postBodyWriteStream_.reset();
  if (flushed && !postBodyWriteFailed_) return true;
  failWithError(requestError(FileManagementError,
                             "Failed to write to file at path '" + postBodyFilePath_ + "'"));
  return false;
}

std::optional<std::string> HTTPRequest::mimeTypeForFileAtPath(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  std::string extension = fs::path(path).extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  const auto& table = mimeTypesByExtension();
  auto found = table.find(asciiLower(extension));
  if (extension.empty() || found == table.end()) return "application/octet-stream";
  return found->second;
}

// ---------------------------------------------------------------------------------------
// Proxy auto-configuration

bool HTTPRequest::applyProxyAutoConfiguration() {
  if (!PACurl_) return true;
  if (!loadScript(*PACurl_, timeOutSeconds_)) {
    // No script, no proxy list: the request goes straight to the server.
    readStream_->setProxy(std::nullopt);
    return true;
  }
  // Running the script would take a JavaScript engine this system does not have.
  failWithError(requestError(InternalErrorWhileBuildingRequestType,
                             "Unable to obtain information on proxy servers needed for request"));
  return false;
}

}  // namespace http
