// HTTPRequest: one HTTP request of the app, run as a concurrent operation.
//
// The caller configures a request (URL, method, headers, body), starts it synchronously
// (startSynchronous: on the calling thread, which waits in a private run-loop mode) or
// asynchronously (startAsynchronous: the shared queue, width 4, hands it to the one
// network thread, whose run loop does all stream work), and hears back through a
// delegate and an optional queue receiver on the main thread. Callbacks the caller
// names (setDidFinishSelector ...) are std::functions that replace the delegate's
// method of the default name.
//
// What is built: requests over platform::HttpReadStream with the body in memory, the
// response body to memory, cookies (the shared jar and the session list), redirects,
// gzip (responses inflated, request bodies compressed), the inactivity time-out, an
// overall deadline and a bound on a body kept in memory (both set by the caller), cancel,
// and the error domain "HTTPRequestErrorDomain" with its shared error objects.
// Request bodies streamed from a file (gzipped file to file when asked) and downloads to
// a file: the body goes to a temporary file that is moved over the destination only when
// the request finishes; a failed or cancelled request removes it and leaves the
// destination as it was. Temporary files the request makes live in a private folder
// (mode 0700) under the app home's tmp and are removed once the request is over.
// Authentication: server (401) and proxy (407) challenges answered with Basic, Digest
// or NTLM credentials from the session stores, the URL, the request, the credential
// storage, the delegate or AuthenticationDialog; Basic sent before any challenge.
// Connections: a pool of persistent connections per thread that runs requests, the
// Keep-Alive rules of responses, one resend on a new connection when a reused one turns
// out dead, resume of downloads (Range), body bytes handed to the delegate, body files
// built by appending, MIME types, and the PAC script (loaded, but not run: no evaluator).
// Cache: a GET with a downloadCache (DownloadCache, or any CacheDelegate) stores its 200
// answer, revalidates with the stored Etag and Last-Modified (a 304 serves the stored
// body), and answers from the cache before sending or after a failed load, as its
// cachePolicy says. Forms: FormDataRequest writes its body in buildPostBody.
// Progress: upload and download steps and bars for the progress receivers and the queue
// receiver (sizes found out by a HEAD request count for its main request); a time-out
// resends up to numberOfTimesToRetryOnTimeout times; a process-wide bandwidth limit
// throttles body reads and uploads (every body is read through InputStream).
//
// Redirects: at most 5 are followed (the sixth fails with code 9). A redirect to another
// scheme, host or port drops the Authorization and Cookie headers, so credentials and
// hand-set cookies never travel to a server they were not meant for; the jar's own
// cookies for the new URL are still sent. A Location that is not http or https fails the
// request with code 5. Credentials and bodies stay with the origin they were given for:
// a redirect that keeps the method and body (307, or 301 and 302 with RFC 2616
// behaviour) is refused with code 5 when a body would go to another origin (https to
// http included), and the request's username and password answer challenges of its
// first origin only (see authentication). With requiresHTTPS, every hop must be https.
//
// Ownership: requests are shared (std::shared_ptr, made by requestWithURL); the shared
// queue and every pending callback hold a reference until the run is over. The delegate
// and the queue receiver are not owned: whoever sets them clears them (setDelegate
// (nullptr)) before they die; a callback reads the receiver when it is delivered, so a
// cleared receiver is never called. The same goes for the objects a named callback
// captures. The read stream and the status timer belong to the thread that runs the
// request and are always torn down there.
//
// Threads: configure a request before starting it, from one thread. cancel(), the
// receiver accessors and the result accessors may be called from any thread; results
// are complete once the finish or fail callback has been delivered (or startSynchronous
// has returned). Callbacks run on the main thread; for a synchronous request started on
// the main thread they run before startSynchronous returns.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/progress_delegate.h"
#include "platform/base/error.h"
#include "platform/base/operation_queue.h"
#include "platform/base/run_loop.h"
#include "platform/base/text_encoding.h"
#include "platform/net/content_decoding.h"
#include "platform/net/http_authentication.h"
#include "platform/net/http_cookie.h"
#include "platform/net/http_read_stream.h"
#include "platform/net/url.h"
#include "platform/net/url_connection.h"

namespace http {

inline constexpr std::string_view kHTTPRequestErrorDomain = "HTTPRequestErrorDomain";
// The mode a synchronous request runs its caller's loop in, so other sources wait.
inline constexpr std::string_view kHTTPRequestRunLoopMode = "HTTPRequestRunLoopMode";

enum HTTPRequestErrorType : long {
  ConnectionFailureErrorType = 1,
  RequestTimedOutErrorType = 2,
  AuthenticationErrorType = 3,
  RequestCancelledErrorType = 4,
  UnableToCreateRequestErrorType = 5,
  InternalErrorWhileBuildingRequestType = 6,
  InternalErrorWhileApplyingCredentialsType = 7,
  FileManagementError = 8,
  TooMuchRedirectionErrorType = 9,
  UnhandledExceptionError = 10,
};

// The shared error objects, made once on first use.
const platform::Error& RequestTimedOutError();
const platform::Error& AuthenticationError();
const platform::Error& RequestCancelledError();
const platform::Error& UnableToCreateRequestError();
const platform::Error& TooMuchRedirectionError();

// The text encodings a response body is named in. A charset outside them that the
// platform's converter knows is kept by name (responseCharset); one it does not know
// leaves the default encoding in place.
using ResponseEncoding = platform::StringEncoding;

// Header fields compared without regard to ASCII case, as HTTP names are.
// ASCII case-insensitive order of header names, as CaseInsensitiveLess and HeaderMap use.
bool headerNameLess(std::string_view a, std::string_view b);
// Transparent: a map looks a name up as it is given, without making a string of it.
struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return headerNameLess(a, b); }
};
using HeaderMap = std::map<std::string, std::string, CaseInsensitiveLess>;

class HTTPRequest;

namespace detail {

// The lock of a request's run state: recursive, and what must not run under it waits
// until this thread's outermost unlock (the operation's finish(), which may start the
// next request of the queue on this thread and take that request's lock).
class RequestLock {
 public:
  void lock() {
    mutex_.lock();
    ++depth_;
  }
  void unlock() {
    std::vector<std::function<void()>> after;
    if (--depth_ == 0) after.swap(afterUnlock_);
    mutex_.unlock();
    for (auto& fn : after) fn();
  }
  // REQUIRES: held by this thread.
  void runAfterUnlock(std::function<void()> fn) { afterUnlock_.push_back(std::move(fn)); }

 private:
  std::recursive_mutex mutex_;
  // Touched only by the thread that holds mutex_.
  int depth_ = 0;
  std::vector<std::function<void()>> afterUnlock_;
};

// A response's header fields in the order they came: one list, cheaper to fill and to
// free than a map, for the few names a response is asked for. A name that came more than
// once reads as its values joined with ", ", as HTTP allows and as a HeaderMap holds it.
class ResponseFields {
 public:
  bool empty() const { return fields_.empty(); }
  void clear() { fields_.clear(); }
  void assign(const platform::HttpHeaderList& fields) { fields_ = fields; }
  void assign(const HeaderMap& headers);
  // The value of `name` (without regard to case); nothing when it did not come.
  std::optional<std::string> value(std::string_view name) const;
  HeaderMap toMap() const;

 private:
  platform::HttpHeaderList fields_;
};

}  // namespace detail

// Receiver of a request's events; every method is optional. The aggregating queue of a
// request (setQueue) implements the same interface and gets the fixed names.
class HTTPRequestDelegate {
 public:
  virtual ~HTTPRequestDelegate() = default;
  virtual void requestStarted(HTTPRequest&) {}
  virtual void requestReceivedResponseHeaders(HTTPRequest&) {}
  virtual void requestFinished(HTTPRequest&) {}
  virtual void requestFailed(HTTPRequest&) {}
  // ---- connections: the body bytes of each read (request:didReceiveData:). A delegate
  // that wants them returns true from answersRequestDidReceiveData (asked on the thread
  // that runs the request, so a constant answer); the bytes then go to
  // requestDidReceiveData on the main thread and the request keeps them nowhere else.
  virtual bool answersRequestDidReceiveData() const { return false; }
  virtual void requestDidReceiveData(HTTPRequest&, std::string_view /*data*/) {}
  // ---- authentication: the credentials questions (authenticationNeededForRequest:,
  // proxyAuthenticationNeededForRequest:). A receiver that takes them returns true from
  // the answers... method (asked on the thread that runs the request, so a constant
  // answer); the question then comes on the main thread, and the receiver answers, then
  // or later, by setting the request's (proxy) username and password and calling
  // retryUsingSuppliedCredentials, or by calling cancelAuthentication.
  virtual bool answersAuthenticationNeededForRequest() const { return false; }
  virtual void authenticationNeededForRequest(HTTPRequest&) {}
  virtual bool answersProxyAuthenticationNeededForRequest() const { return false; }
  virtual void proxyAuthenticationNeededForRequest(HTTPRequest&) {}
};

// Cache policies of a request (cachePolicy): 0 takes the cache's defaultCachePolicy at
// send time; 1 neither reads nor stores; 2 revalidates (the cached Etag and Last-Modified
// go out as If-None-Match and If-Modified-Since, and a current copy answers); 3 answers
// from the cache without sending when it holds the response; 4 answers from the cache
// when the load fails. Storage policies (cacheStoragePolicy): 0 for the session, 1 kept.
inline constexpr int kUseCacheDefaultPolicy = 0;
inline constexpr int kNoCachePolicy = 1;
inline constexpr int kRevalidateCachePolicy = 2;
inline constexpr int kCacheFirstCachePolicy = 3;
inline constexpr int kCacheIfLoadFailsCachePolicy = 4;
inline constexpr int kCacheForSessionStoragePolicy = 0;
inline constexpr int kCachePermanentlyStoragePolicy = 1;

// Interface of the response cache the request consults (DownloadCache is the one on
// disk). A request calls it on the thread it runs on, under its own lock.
// The proxy types, named as the platform names them.
inline constexpr std::string_view kProxyTypeHTTP = "kCFProxyTypeHTTP";
inline constexpr std::string_view kProxyTypeSOCKS = "kCFProxyTypeSOCKS";

class CacheDelegate {
 public:
  virtual ~CacheDelegate() = default;
  virtual int defaultCachePolicy() = 0;
  virtual std::optional<HeaderMap> cachedHeadersForRequest(HTTPRequest& request) = 0;
  virtual std::optional<std::string> cachedResponseDataForRequest(HTTPRequest& request) = 0;
  virtual std::optional<std::string> pathToCachedResponseDataForRequest(HTTPRequest& request) = 0;
  virtual void storeResponseForRequest(HTTPRequest& request, double maxAge) = 0;
  virtual bool isCachedDataCurrentForRequest(HTTPRequest& request) = 0;
  virtual void removeCachedDataForRequest(HTTPRequest& request) = 0;
  virtual void clearCachedResponsesForStoragePolicy(int storagePolicy) = 0;
};

class HTTPRequest : public platform::Operation, public std::enable_shared_from_this<HTTPRequest> {
 public:
  using Selector = std::function<void(HTTPRequest&)>;

  [[nodiscard]] static std::shared_ptr<HTTPRequest> requestWithURL(platform::URL url);
  ~HTTPRequest() override;

  // A new request for the same URL with the same settings and nothing of a run
  // (copyWithZone:).
  [[nodiscard]] virtual std::shared_ptr<HTTPRequest> copy() const;
  // A HEAD request for the same URL that serves this one: it sends no start, headers or
  // finish callbacks of its own and reports a failure to this request's receivers.
  [[nodiscard]] std::shared_ptr<HTTPRequest> HEADRequest();

  // ---- class-wide settings
  static double defaultTimeOutSeconds();
  static void setDefaultTimeOutSeconds(double seconds);
  // Whether a read stream is scheduled anywhere.
  static bool isNetworkInUse();
  // Whether the status bar's network activity indicator shows while one is (default on).
  static void setShouldUpdateNetworkActivityIndicator(bool update);
  // The loop of the one network thread, which every asynchronous request runs on; the
  // thread starts on first use and runs until the process exits (it is joined then).
  static platform::RunLoop& threadForRequest(const HTTPRequest* request = nullptr);
  // "name version (model; system version; locale)" from the main bundle, or nothing
  // when the bundle names no app.
  static std::optional<std::string> defaultUserAgentString();

  // ---- configuration (before starting)
  const platform::URL& url() const { return url_; }
  // REQUIRES: before the request starts (a redirect replaces it on its own).
  void setURL(platform::URL url) { url_ = std::move(url); }
  std::optional<platform::URL> originalURL() const;
  const std::string& requestMethod() const { return requestMethod_; }
  void setRequestMethod(std::string method) { requestMethod_ = std::move(method); }
  // Sets one header, replacing an earlier value of that name. A name that is not a
  // token or a value holding CR, LF or NUL is refused (false), so outside text cannot
  // add headers or split the request.
  bool addRequestHeader(std::string_view name, std::string_view value);
  const HeaderMap& requestHeaders() const { return requestHeaders_; }
  // Appends to the body: to the body file when streaming from disk (setupPostBody), else
  // to postBody. Empty data is ignored.
  void appendPostData(std::string_view bytes);
  const std::string& postBody() const;
  void setPostBody(std::string body);
  std::uint64_t postLength() const { return postLength_; }
  // Body from a file: with shouldStreamPostDataFromDisk on and a postBodyFilePath set, the
  // file is sent (its size as Content-Length) instead of postBody.
  const std::string& postBodyFilePath() const { return postBodyFilePath_; }
  void setPostBodyFilePath(std::string path) { postBodyFilePath_ = std::move(path); }
  bool shouldStreamPostDataFromDisk() const { return shouldStreamPostDataFromDisk_; }
  void setShouldStreamPostDataFromDisk(bool on) { shouldStreamPostDataFromDisk_ = on; }
  // Download to a file: when set, the body goes to the temporary path (a new file in the
  // private folder when none is given) and is moved to the destination when complete.
  const std::string& downloadDestinationPath() const { return downloadDestinationPath_; }
  void setDownloadDestinationPath(std::string path) { downloadDestinationPath_ = std::move(path); }
  const std::string& temporaryFileDownloadPath() const { return temporaryFileDownloadPath_; }
  void setTemporaryFileDownloadPath(std::string path) {
    temporaryFileDownloadPath_ = std::move(path);
  }
  // The per-process private folder (mode 0700) for temporary files, made on first use
  // under the app home's tmp; empty when it cannot be made.
  static std::string privateTemporaryFolder();

  // The idle time-out: a send that hears nothing for this long times out (code 2).
  double timeOutSeconds() const { return timeOutSeconds_; }
  void setTimeOutSeconds(double seconds) { timeOutSeconds_ = seconds; }
  // The deadline of the request as a whole: a request still running this many seconds
  // after its first send fails once with code 2 and is not resent, however its bytes
  // trickle in (a byte now and then keeps the idle time-out from ever firing). Redirects
  // and resends count; the time a credentials question waits for its answer does not.
  // 0 (the default): none.
  double totalTimeOutSeconds() const { return totalTimeOutSeconds_; }
  void setTotalTimeOutSeconds(double seconds) { totalTimeOutSeconds_ = seconds; }
  // The most body bytes a response kept in memory may have (a body that goes to a file,
  // to didReceiveData or is dropped is not held to it). Past it the request fails with
  // code 1 and keeps none of the body: at once when Content-Length announces more, else
  // as soon as more has come. Unset (0), it is the setting
  // platform::kMaxResponseBytesSetting.
  std::size_t maxResponseBodyBytes() const;
  void setMaxResponseBodyBytes(std::size_t bytes) { maxResponseBodyBytes_ = bytes; }
  bool useHTTPVersionOne() const { return useHTTPVersionOne_; }
  void setUseHTTPVersionOne(bool on) { useHTTPVersionOne_ = on; }
  bool validatesSecureCertificate() const { return validatesSecureCertificate_; }
  void setValidatesSecureCertificate(bool on) { validatesSecureCertificate_ = on; }
  ResponseEncoding defaultResponseEncoding() const { return defaultResponseEncoding_; }
  void setDefaultResponseEncoding(ResponseEncoding e) { defaultResponseEncoding_ = e; }
  // The caller's own data, not looked at.
  const std::map<std::string, std::string>& userInfo() const { return userInfo_; }
  void setUserInfo(std::map<std::string, std::string> info) { userInfo_ = std::move(info); }
  std::shared_ptr<HTTPRequest> mainRequest() const { return mainRequest_; }

  // Cookies: with persistence on (the default) the shared jar's cookies for the URL go
  // with every send and received cookies are stored there and in the session list.
  bool useCookiePersistence() const { return useCookiePersistence_; }
  void setUseCookiePersistence(bool on) { useCookiePersistence_ = on; }
  // Cookies sent with the next send, in order; cleared by a redirect.
  const std::vector<platform::HTTPCookie>& requestCookies() const { return requestCookies_; }
  void setRequestCookies(std::vector<platform::HTTPCookie> c) { requestCookies_ = std::move(c); }
  // Every cookie received while persistence was on, one per (domain, path, name). Any
  // thread.
  static std::vector<platform::HTTPCookie> sessionCookies();
  // Deletes the current session cookies from the shared jar and keeps `cookies` instead.
  static void setSessionCookies(std::vector<platform::HTTPCookie> cookies);
  static void addSessionCookie(const platform::HTTPCookie& cookie);

  // Redirects (on by default). With RFC 2616 behaviour, 301 and 302 keep the method and
  // body as 307 does; 303 always becomes a GET.
  bool shouldRedirect() const { return shouldRedirect_; }
  void setShouldRedirect(bool on) { shouldRedirect_ = on; }
  bool shouldUseRFC2616RedirectBehaviour() const { return shouldUseRFC2616RedirectBehaviour_; }
  void setShouldUseRFC2616RedirectBehaviour(bool on) { shouldUseRFC2616RedirectBehaviour_ = on; }
  // For a caller whose secrets or trust need an encrypted connection (a login, a token
  // request): off by default; on, the request's URL and every redirect target must be
  // https, and the request fails with code 5 (before anything is sent there) otherwise,
  // so neither its body nor a reply over plain http is ever taken.
  bool requiresHTTPS() const { return requiresHTTPS_; }
  void setRequiresHTTPS(bool on) { requiresHTTPS_ = on; }

  // Compression: ask for gzip responses (on by default); send the body gzipped (off).
  bool allowCompressedResponse() const { return allowCompressedResponse_; }
  void setAllowCompressedResponse(bool on) { allowCompressedResponse_ = on; }
  bool shouldCompressRequestBody() const { return shouldCompressRequestBody_; }
  void setShouldCompressRequestBody(bool on) { shouldCompressRequestBody_ = on; }
  // gzip of `data` (empty stays empty); nothing when the compressor cannot start.
  [[nodiscard]] static std::optional<std::string> compressData(std::string_view data);
  // Inflates gzip or zlib data (empty stays empty); nothing when it is not valid or would
  // inflate to more than `maxBytes`.
  [[nodiscard]] static std::optional<std::string> uncompressZippedData(
      std::string_view data, std::size_t maxBytes = maxInflatedBytes());
  // The most a compressed response kept in memory may inflate to: the setting
  // platform::kMaxInflatedBytesSetting. A response beyond it fails. The platform's bound
  // (content_decoding.h), shared with every reader of compressed bodies.
  [[nodiscard]] static std::size_t maxInflatedBytes() { return platform::maxInflatedBytes(); }

  // Receivers; not owned. Any thread.
  HTTPRequestDelegate* delegate() const;
  void setDelegate(HTTPRequestDelegate* delegate);
  HTTPRequestDelegate* queue() const;
  void setQueue(HTTPRequestDelegate* queue);

  // Named callbacks: when set, each replaces the delegate's method of the default name
  // (requestStarted, requestReceivedResponseHeaders, requestFinished, requestFailed).
  void setDidStartSelector(Selector fn);
  void setDidReceiveResponseHeadersSelector(Selector fn);
  void setDidFinishSelector(Selector fn);
  void setDidFailSelector(Selector fn);

  // ---- running
  // Hands the request to the shared queue; returns at once.
  void startAsynchronous();
  // Runs the request on this thread; returns once it is over.
  void startSynchronous();
  // Fails a running or waiting request with code 4 (once); does nothing to a finished
  // or cancelled one. Any thread. (Hides Operation::cancel on purpose: the queue's
  // cancelAllOperations only marks requests; cancel them through this. A running request
  // that its queue only marked is ended by this without a report.)
  void cancel();

  // Operation interface (called by the shared queue).
  void start() override;
  void main() override;
  bool isConcurrent() const override { return true; }

  // ---- results (any thread)
  bool inProgress() const;
  bool complete() const;
  std::optional<platform::Error> error() const;
  int responseStatusCode() const;
  std::string responseStatusMessage() const;
  HeaderMap responseHeaders() const;
  std::uint64_t contentLength() const;
  std::uint64_t totalBytesRead() const;
  std::uint64_t totalBytesSent() const;
  ResponseEncoding responseEncoding() const;
  // The response's charset when it is none of the ResponseEncodings ("utf-16le",
  // "koi8-r"); empty otherwise.
  std::string responseCharset() const;
  int redirectCount() const;
  // Cookies read from the last response's Set-Cookie headers.
  std::vector<platform::HTTPCookie> responseCookies() const;
  // True when the response's Content-Encoding names gzip.
  bool isResponseCompressed() const;
  // The body as received, inflated when the response is compressed (nothing when it
  // does not inflate); nothing before any byte arrived.
  std::optional<std::string> responseData() const;
  // The same body, handed over instead of copied, for a caller that keeps it: the request
  // holds none afterwards (responseData() then gives nothing). Once the request is over.
  std::optional<std::string> takeResponseData();
  // The body as UTF-8 text, read in responseCharset or else responseEncoding; nothing
  // without data or when the bytes are not valid in that encoding.
  std::optional<std::string> responseString() const;

  // ---- response cache (download cache; cache policies above)
  // The cache new requests start with (none until set). Any thread.
  static std::shared_ptr<CacheDelegate> defaultCache();
  static void setDefaultCache(std::shared_ptr<CacheDelegate> cache);
  // A request that uses `cache` with `cachePolicy`.
  [[nodiscard]] static std::shared_ptr<HTTPRequest> requestWithURL(
      platform::URL url, std::shared_ptr<CacheDelegate> cache,
      int cachePolicy = kUseCacheDefaultPolicy);
  // Only GET requests use a cache: any other method drops it when the send starts.
  std::shared_ptr<CacheDelegate> downloadCache() const;
  void setDownloadCache(std::shared_ptr<CacheDelegate> cache);
  int cachePolicy() const;
  void setCachePolicy(int policy);
  int cacheStoragePolicy() const;
  void setCacheStoragePolicy(int policy);
  // The maximum age handed to the cache when the response is stored (0: the server's).
  double secondsToCache() const;
  void setSecondsToCache(double seconds);
  // True when the result came from the cache.
  bool didUseCachedResponse() const;
  // An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT", also without the weekday or the
  // seconds); nothing for text of another form.
  static std::optional<platform::Date> dateFromRFC1123String(std::string_view text);

  // ---- connections: persistent connections, Keep-Alive, retry, read sizes, resume,
  // received data, body files, proxy auto-configuration (http_request_connections.cpp)
  //
  // Persistent connections: every send takes an entry of the class-wide pool: a free one
  // for the same scheme, host and port that belongs to the thread running the request,
  // else a new one numbered 1, 2, 3 ... for the process. Entries remember the run loop
  // of the thread that made them and only requests running on that loop take them: the
  // stream layer's idle connections are watched by that loop and must be used and closed
  // on its thread, so the network thread's connections serve asynchronous requests and
  // a synchronous caller's thread has its own. Everything of an entry but its parked
  // stream is read and written under the pool's lock; the parked stream is touched only
  // on the entry's thread; a thread's entries are closed when it exits.
  // Defaults: on, 60 seconds (the response's Keep-Alive timeout replaces it).
  bool shouldAttemptPersistentConnection() const;
  void setShouldAttemptPersistentConnection(bool on);
  double persistentConnectionTimeoutSeconds() const;
  void setPersistentConnectionTimeoutSeconds(double seconds);
  // Whether the last response allowed keeping its connection (Connection, Keep-Alive).
  bool connectionCanBeReused() const;
  // The number ("id") of the pool entry the last send used; 0 before any.
  long connectionID() const;
  // This request's process-wide number, given on its first send (0 before); kept
  // across redirects and retries.
  long requestID() const;
  // Resends so far (a dead reused connection is resent once on a new connection).
  int retryCount() const;
  // Closes and forgets the free entries whose time is up: this thread's at once; those
  // of other threads on a turn of their own loop. Any thread.
  static void expirePersistentConnections();
  struct PersistentConnection;  // an entry of the pool; opaque outside the request

  // Body read sizes: 16384 bytes, 65536 above 65536 bytes of content, 262144 above
  // 262144. Bandwidth throttling may cut a read further where it is made.
  static std::size_t readChunkSizeForContentLength(std::uint64_t contentLength);

  // Resume of downloads to a file (off by default): when the temporary file exists, the
  // send asks for the bytes after it ("Range: bytes=N-"). A 206 answer is appended to
  // it; any other answer starts it anew, except 416, whose body goes to memory while the
  // temporary file and the destination stay as they are. A request cancelled or failed
  // before its body is complete keeps the temporary file for a later one.
  bool allowResumeForFileDownloads() const { return allowResumeForFileDownloads_; }
  void setAllowResumeForFileDownloads(bool on) { allowResumeForFileDownloads_ = on; }
  // Bytes already in the temporary file when the send asked for the rest; 0 once the
  // server answered with the whole body.
  std::uint64_t partialDownloadSize() const;

  // When set, replaces the delegate's requestDidReceiveData: the bytes of each read go
  // to it on the main thread and are kept nowhere else (no response data, no download
  // file).
  using DataSelector = std::function<void(HTTPRequest&, std::string_view)>;
  void setDidReceiveDataSelector(DataSelector fn);

  // Body building. setupPostBody prepares the store: postBody in memory, or with
  // shouldStreamPostDataFromDisk a body file (a new one in the private folder when no
  // path is set, removed once the request is over) opened for writing from its start.
  // appendPostDataFromFile copies a file into the body in 262144-byte pieces.
  void setupPostBody();
  void appendPostDataFromFile(const std::string& path);
  // Builds the body now (once; the first send does it otherwise): the subclass's body,
  // its length in postLength, and a GET, DELETE or HEAD with a body made a POST. A body
  // that cannot be built fails the request (false). Before the request starts.
  bool buildAndMeasurePostBody();
  bool didCreateTemporaryPostDataFile() const { return didCreateTemporaryPostDataFile_; }
  // The type /etc/mime.types gives the path's extension, "application/octet-stream"
  // when it gives none; nothing when no file exists at the path.
  [[nodiscard]] static std::optional<std::string> mimeTypeForFileAtPath(const std::string& path);
  // gzip file to file: 0 on success, 1 when the destination cannot be made, -1 on a read
  // or write error, else the zlib error (a preset dictionary counts as -3).
  [[nodiscard]] static int compressDataFromFile(const std::string& from, const std::string& to);
  [[nodiscard]] static int uncompressZippedDataFromFile(const std::string& from,
                                                        const std::string& to);

  // Proxy auto-configuration script. This system has no script evaluator: a script that
  // cannot be loaded (an error or a status other than 2xx) sends the request without a
  // proxy; one that loads fails the request with code 6, since its answer is unknown. The
  // load is held to the request's time-out as a whole and to kMaxProxyScriptBytes; a
  // script past either counts as one that cannot be loaded.
  static constexpr std::size_t kMaxProxyScriptBytes = std::size_t{1} << 20;
  const std::optional<platform::URL>& PACurl() const { return PACurl_; }
  void setPACurl(std::optional<platform::URL> url) { PACurl_ = std::move(url); }

  // ---- progress, time-out retries and bandwidth throttling (http_request_progress.cpp)
  // Progress receivers; not owned. The queue receiver hears the byte and size reports as
  // well when it is also a ProgressDelegate. Reports reach the main thread like every
  // other callback; a receiver cleared before a report arrives is not called. Any thread.
  ProgressDelegate* uploadProgressDelegate() const;
  void setUploadProgressDelegate(ProgressDelegate* delegate);
  ProgressDelegate* downloadProgressDelegate() const;
  void setDownloadProgressDelegate(ProgressDelegate* delegate);
  // Byte-accurate progress (on by default) or a single step per request when done.
  bool showAccurateProgress() const;
  void setShowAccurateProgress(bool on);
  // At each send, announce the sizes and set the bars to 0 (both on by default).
  bool shouldResetUploadProgress() const;
  void setShouldResetUploadProgress(bool on);
  bool shouldResetDownloadProgress() const;
  void setShouldResetDownloadProgress(bool on);
  // The byte counts at the last report.
  std::uint64_t lastBytesSent() const;
  std::uint64_t lastBytesRead() const;
  // The body bytes the stream layer took at once before any went further (0 until
  // known); they are left out of the upload progress.
  std::uint64_t uploadBufferSize() const;
  // Reports what moved since the last report (at each status tick and at the end).
  void updateProgressIndicators();
  // Tell the queue and the upload (download) receiver that the expected size changed.
  void incrementUploadSizeBy(std::int64_t amount);
  void incrementDownloadSizeBy(std::int64_t amount);
  // Takes back the upload progress this send reported (a resend does this).
  void removeUploadProgressSoFar();
  // Where a progress message goes: called on the main thread when the message is
  // delivered, so a receiver cleared meanwhile is skipped (nullptr: nobody).
  using ProgressTarget = std::function<ProgressDelegate*()>;
  using ProgressSelector = std::function<void(ProgressDelegate&)>;
  // Calls `selector` on the target on the main thread (before returning when called
  // there). Any thread.
  static void performSelector(ProgressTarget target, ProgressSelector selector);
  // Sets the indicator's bar to progress / total (a total of 0 counts as done). Any
  // thread.
  static void updateProgressIndicator(ProgressTarget indicator, std::uint64_t progress,
                                      std::uint64_t total);

  // A send that times out is made again up to this many times (0 by default), then the
  // request fails with code 2. retryCount counts these resends too.
  int numberOfTimesToRetryOnTimeout() const;
  void setNumberOfTimesToRetryOnTimeout(int times);

  // Bandwidth, for all requests of the process together (any thread). With a limit in
  // bytes per second, body reads and uploads are cut to a quarter of what the current
  // one-second window still allows, and a stream that used it up is taken off its loop
  // until the window's end (plus the overshoot); nothing sleeps. 0: no limit.
  static void setMaxBandwidthPerSecond(std::uint64_t bytes);
  static std::uint64_t maxBandwidthPerSecond();
  // The mean of the last few windows' totals.
  static std::uint64_t averageBandwidthUsedPerSecond();
  // Bytes read or sent in the current window, and until when reading is paused.
  static std::uint64_t bandwidthUsedInLastSecond();
  static std::optional<platform::TimePoint> throttleWakeUpTime();
  // True when the limit applies now: set and not for the mobile network only, or the
  // mobile-network rule applies.
  static bool isBandwidthThrottled();
  static void incrementBandwidthUsedInLastSecond(std::uint64_t bytes);
  // Closes the window when its second is over and sets the wake-up time when the window
  // went over the limit.
  static void measureBandwidthUsage();
  // How much a body read may take now (a quarter of the limit at most).
  static std::uint64_t maxUploadReadLength();
  // The mobile-network rule: on, the limit is 14800 bytes per second and applies only
  // while the Internet is reached through the mobile data network (never on this
  // platform unless reachability says so); off, no limit at all.
  static void setShouldThrottleBandwidthForWWAN(bool on);
  static void throttleBandwidthForWWANUsingLimit(std::uint64_t limit);
  static bool isNetworkReachableViaWWAN();

  // ---- authentication: server (401) and proxy (407) credentials for Basic, Digest and
  // NTLM, the session stores, the credential storage, and the delegate's and the dialog's
  // questions (http_request_auth.cpp)
  //
  // A challenge is answered with credentials from, in order: the session store (what
  // worked before in this process), the URL's user info, the main request's or this
  // request's username and password, the credential storage (useKeychainPersistence),
  // the delegate (authenticationNeededForRequest) and the dialog (AuthenticationDialog).
  // The answer goes out in a new send. A challenge that comes back after credentials
  // were applied means they were wrong: they leave the session store and the question is
  // asked again, or the request fails with code 3; nothing is resent for ever. NTLM's two
  // answers travel on one kept-alive connection. A username and password set here go as
  // Basic before any challenge (shouldPresentCredentialsBeforeChallenge, on by default),
  // but not with a domain set and not after a redirect to another scheme, host or port.
  // They belong to the request's first origin (scheme, host, port): after a redirect
  // elsewhere (https to http included) neither they nor the main request's answer that
  // server's challenge, and what answered a challenge before is forgotten; the delegate
  // or the dialog is asked instead, and what it sets then answers the origin it was
  // asked for.
  // Passwords are never logged; the session stores live in memory; the credential
  // storage keeps only what useKeychainPersistence saves, in an owner-only file.
  // Setters may be called from any thread (the dialog answers from the main thread).
  std::optional<std::string> username() const;
  void setUsername(std::optional<std::string> username);
  std::optional<std::string> password() const;
  void setPassword(std::optional<std::string> password);
  // The account domain (NTLM).
  std::optional<std::string> domain() const;
  void setDomain(std::optional<std::string> domain);
  std::optional<std::string> proxyUsername() const;
  void setProxyUsername(std::optional<std::string> username);
  std::optional<std::string> proxyPassword() const;
  void setProxyPassword(std::optional<std::string> password);
  std::optional<std::string> proxyDomain() const;
  void setProxyDomain(std::optional<std::string> domain);
  // Remember working credentials for the process (on by default) / in the credential
  // storage (off by default).
  bool useSessionPersistence() const;
  void setUseSessionPersistence(bool on);
  bool useKeychainPersistence() const;
  void setUseKeychainPersistence(bool on);
  bool shouldPresentCredentialsBeforeChallenge() const;
  void setShouldPresentCredentialsBeforeChallenge(bool on);
  // Ask the user through AuthenticationDialog: off for servers, on for proxies.
  bool shouldPresentAuthenticationDialog() const;
  void setShouldPresentAuthenticationDialog(bool on);
  bool shouldPresentProxyAuthenticationDialog() const;
  void setShouldPresentProxyAuthenticationDialog(bool on);
  // The proxy the request goes through: the one set here, or else the one the settings
  // name for the URL (filled in at each send; empty for a direct connection). The type is
  // kProxyTypeHTTP (also when unset) or kProxyTypeSOCKS.
  std::string proxyHost() const;
  void setProxyHost(std::string host);
  int proxyPort() const;
  void setProxyPort(int port);
  std::string proxyType() const;
  void setProxyType(std::string type);

  // The challenge being answered: 0 none, 1 server (401), 2 proxy (407).
  int authenticationNeeded() const;
  std::string authenticationScheme() const;
  std::optional<std::string> authenticationRealm() const;
  std::string proxyAuthenticationScheme() const;
  std::optional<std::string> proxyAuthenticationRealm() const;
  // Applications of credentials so far; never reset within a request.
  int authenticationRetryCount() const;
  int proxyAuthenticationRetryCount() const;
  // What was applied to the current challenge, if anything.
  std::shared_ptr<const platform::HttpCredentials> requestCredentials() const;
  std::shared_ptr<const platform::HttpCredentials> proxyCredentials() const;

  // Sets "Authorization" to "Basic " and the Base64 of "username:password" (UTF-8).
  void addBasicAuthenticationHeaderWithUsername(std::string_view username,
                                                std::string_view password);
  // Standard Base64 on one line, with "=" padding.
  [[nodiscard]] static std::string base64forData(std::string_view data);

  // The answer of the delegate or the dialog (any thread): retry with the credentials
  // now set on the request, or fail it with code 3. Only a request waiting for an answer
  // takes either; a second answer does nothing.
  void retryUsingSuppliedCredentials();
  void cancelAuthentication();

  // The session stores, process-wide (any thread). An entry is found by the identity of
  // its credentials: storing the same credentials object again replaces its entry.
  struct SessionCredentials {
    std::shared_ptr<const platform::HttpCredentials> credentials;
    platform::URL url;
    std::string authenticationScheme;
    std::optional<std::string> authenticationRealm;
    // The challenge they answered; none for Basic credentials sent before a challenge.
    std::shared_ptr<platform::HttpAuthentication> authentication;
  };
  struct SessionProxyCredentials {
    std::shared_ptr<const platform::HttpCredentials> credentials;
    std::string host;
    int port = 0;
    std::string authenticationScheme;
    std::shared_ptr<platform::HttpAuthentication> authentication;
  };
  static std::vector<SessionCredentials> sessionCredentialsStore();
  static std::vector<SessionProxyCredentials> sessionProxyCredentialsStore();
  static void storeAuthenticationCredentialsInSessionStore(SessionCredentials entry);
  static void storeProxyAuthenticationCredentialsInSessionStore(SessionProxyCredentials entry);
  static void removeAuthenticationCredentialsFromSessionStore(
      const std::shared_ptr<const platform::HttpCredentials>& credentials);
  static void removeProxyAuthenticationCredentialsFromSessionStore(
      const std::shared_ptr<const platform::HttpCredentials>& credentials);
  // Empties the server store (the proxy store stays) and the session cookies, and has the
  // default cache drop its responses kept for the session.
  static void clearSession();

  // The credential storage's default credential of a server space (host, port, URL
  // scheme, realm) or an HTTP proxy space (host, port, realm). Any thread.
  static bool saveCredentialsForHost(const platform::URLCredential& credential,
                                     const std::string& host, int port, const std::string& protocol,
                                     const std::string& realm);
  static std::optional<platform::URLCredential> savedCredentialsForHost(const std::string& host,
                                                                        int port,
                                                                        const std::string& protocol,
                                                                        const std::string& realm);
  static void removeCredentialsForHost(const std::string& host, int port,
                                       const std::string& protocol, const std::string& realm);
  static bool saveCredentialsForProxy(const platform::URLCredential& credential,
                                      const std::string& host, int port, const std::string& realm);
  static std::optional<platform::URLCredential> savedCredentialsForProxy(const std::string& host,
                                                                         int port,
                                                                         const std::string& realm);
  static void removeCredentialsForProxy(const std::string& host, int port,
                                        const std::string& realm);

 protected:
  explicit HTTPRequest(platform::URL url);
  // Copies the settings a copy keeps (copyWithZone:) into `to`.
  void copySettingsTo(HTTPRequest& to) const;
  // ---- form request: a subclass writes its body here (appendPostData and friends),
  // once, when the first send starts and before the body is measured. The request's own
  // body is already in place, so the base does nothing.
  virtual void buildPostBody() {}

 private:
  enum class Event { Started, ReceivedHeaders, Finished, Failed };

  void startRequest();
  void sendRequest();
  void readResponseHeaders();
  void buildRequestHeaders();
  void applyCookieHeader();
  void decideRedirect();
  void performRedirect();
  void handleNetworkEvent(platform::HttpReadStream::Event event);
  void handleBytesAvailable(platform::TimePoint now);
  void reserveResponseData();
  // Moves the body bytes the stream has kept onto the end of the response data.
  void takeKeptBody();
  void handleStreamComplete();
  void handleStreamError();
  bool writeDownloadBytes(const char* bytes, std::size_t size);
  std::optional<platform::Error> moveDownloadIntoPlace();
  // The error when a compressed body kept in memory inflates beyond maxInflatedBytes().
  std::optional<platform::Error> inflatedSizeProblem() const;
  // Deletes the temporary download file; the "Failed to delete" error when it cannot.
  [[nodiscard]] std::optional<platform::Error> removeTemporaryDownloadFile();
  void removeTemporaryBodyFiles();
  void checkRequestStatus();
  bool shouldTimeOut() const;
  bool deadlineHasPassed(platform::TimePoint now) const;
  // Fails the request, dropping what it holds of the body, when a body kept in memory of
  // `size` bytes (announced or come so far) is past this send's bound; true then.
  bool failIfBodyTooLarge(std::uint64_t size);
  void failWithError(const platform::Error& error);
  void reportFinished();
  // NowOnRunThread: the caller is the stream's own event callback, from which the stream
  // may be parked or closed, so on the run thread the tear-down happens at once.
  enum class TearDown { Posted, NowOnRunThread };
  void endRun(TearDown when = TearDown::Posted);
  void tearDownOnRunThread();
  void markAsFinished();
  void scheduleReadStream();
  void scheduleReadStream(platform::TimePoint now);  // `now`: the caller's reading of the clock
  void destroyReadStream();
  void deliver(Event event);
  // Sends a report of this request (an event, its progress) to the main thread. One made
  // on the main thread while the request runs on another goes out once this thread has
  // let go of cancelledLock_.
  void reportOnMainThread(std::function<void()> report);
  // Whether a delegate, the queue receiver or a named callback would hear `event`.
  bool hasReceiverFor(Event event) const;
  // Runs `fn` on the main thread: at once there, else posted. Reports of a request go
  // through reportOnMainThread, which comes here unless it must wait for an unlock.
  static void callOnMainThread(std::function<void()> fn);
  static void deliverTo(const std::shared_ptr<HTTPRequest>& receiverOwner,
                        const std::shared_ptr<HTTPRequest>& subject, Event event);

  // Guards the run state below, the receivers, cancel and every stream event, so a
  // cancel from another thread never interleaves with event handling. Recursive by
  // design: callbacks of a synchronous request on the main thread run inside event
  // handling and may call cancel() or the accessors.
  mutable detail::RequestLock cancelledLock_;

  // Settings (copied by copy()).
  platform::URL url_;
  std::string requestMethod_ = "GET";
  HeaderMap requestHeaders_;
  // Shared with the stream that sends it (and with copies of the request); changed only
  // through mutablePostBody, which makes a copy of its own while others hold it.
  std::shared_ptr<std::string> postBody_;
  std::string& mutablePostBody();
  double timeOutSeconds_;
  double totalTimeOutSeconds_ = 0;
  std::size_t maxResponseBodyBytes_ = 0;  // 0: the setting's or the default
  bool useHTTPVersionOne_ = false;
  bool validatesSecureCertificate_ = true;
  ResponseEncoding defaultResponseEncoding_ = ResponseEncoding::ISOLatin1;
  std::map<std::string, std::string> userInfo_;
  std::shared_ptr<HTTPRequest> mainRequest_;
  HTTPRequestDelegate* delegate_ = nullptr;
  HTTPRequestDelegate* queue_ = nullptr;
  Selector didStartSelector_;
  Selector didReceiveResponseHeadersSelector_;
  Selector didFinishSelector_;
  Selector didFailSelector_;
  bool useCookiePersistence_ = true;
  std::vector<platform::HTTPCookie> requestCookies_;
  bool shouldRedirect_ = true;
  bool shouldUseRFC2616RedirectBehaviour_ = false;
  bool requiresHTTPS_ = false;
  bool allowCompressedResponse_ = true;
  bool shouldCompressRequestBody_ = false;
  std::string postBodyFilePath_;
  bool shouldStreamPostDataFromDisk_ = false;
  std::string downloadDestinationPath_;
  std::string temporaryFileDownloadPath_;

  // Run state.
  std::optional<platform::URL> originalURL_;
  std::uint64_t postLength_ = 0;
  bool haveBuiltPostBody_ = false;
  bool haveBuiltRequestHeaders_ = false;
  std::shared_ptr<const std::string> compressedPostBody_;
  bool bodyFromFile_ = false;
  std::string compressedPostBodyFilePath_;  // made by the request; removed when it is over
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> downloadWriter_{nullptr, &std::fclose};
  bool downloadFileStarted_ = false;
  bool needsRedirect_ = false;
  int redirectCount_ = 0;
  std::vector<platform::HTTPCookie> responseCookies_;
  bool inProgress_ = false;
  bool complete_ = false;
  bool downloadComplete_ = false;
  bool runEnded_ = false;   // the stream and timer are gone and the operation finished
  bool endPosted_ = false;  // the tear-down is on its way to the run thread
  bool haveResponseHeaders_ = false;
  std::optional<platform::Error> error_;
  int responseStatusCode_ = 0;
  std::string responseStatusMessage_;
  detail::ResponseFields responseHeaders_;
  std::uint64_t contentLength_ = 0;
  std::uint64_t totalBytesRead_ = 0;
  std::uint64_t totalBytesSent_ = 0;
  ResponseEncoding responseEncoding_ = ResponseEncoding::ISOLatin1;
  std::string responseCharset_;
  std::optional<std::string> rawResponseData_;
  std::optional<platform::TimePoint> lastActivityTime_;
  // When the deadline (totalTimeOutSeconds) started counting: the first send, moved on by
  // the time credentials questions waited; and when the current wait began.
  std::optional<platform::TimePoint> deadlineStart_;
  std::optional<platform::TimePoint> credentialsWaitStart_;
  // Body bytes of this send read into memory so far, and their bound for this send.
  std::uint64_t bodyBytesInMemory_ = 0;
  std::size_t bodyBytesLimit_ = platform::kMaxResponseBytesSetting.fallback;
  // The loop the request runs on (the network thread's or the synchronous caller's)
  // and the mode its stream and timer use.
  platform::RunLoop* runLoop_ = nullptr;
  // One of the two constants, never a string of a caller's.
  std::string_view runLoopMode_ = platform::kDefaultRunLoopMode;
  std::unique_ptr<platform::HttpReadStream> readStream_;
  bool readStreamIsScheduled_ = false;
  std::unique_ptr<platform::Timer> statusTimer_;

  // ---- response cache: the steps of a send that consult the cache
  // (http_request_cache.cpp). Each runs under cancelledLock_ on the run thread.
  bool answerFromCacheBeforeSending();
  bool answerFromCacheOnHeaders();
  void storeResponseInCache();
  bool answerFromCacheOnFailure(const platform::Error& error);
  bool useDataFromCache();
  // responseEncoding from the Content-Type of responseHeaders (http_request.cpp).
  void parseStringEncodingFromHeaders();
  // The form request builds its body through the body store and fails like the request.
  friend class FormDataRequest;
  std::shared_ptr<CacheDelegate> downloadCache_ = defaultCache();
  int cachePolicy_ = kUseCacheDefaultPolicy;
  int cacheStoragePolicy_ = kCacheForSessionStoragePolicy;
  double secondsToCache_ = 0;
  bool didUseCachedResponse_ = false;
  bool sentConditionalCacheHeaders_ = false;  // If-None-Match / If-Modified-Since went out

  // ---- connections: the steps of a send that deal with pooled connections, Keep-Alive,
  // retries, read sizes, resume, received data, body files and the PAC script
  // (http_request_connections.cpp). Each runs under cancelledLock_ on the run thread.
  void copyConnectionSettingsTo(HTTPRequest& to) const;
  bool applyProxyAutoConfiguration();
  void choosePersistentConnection(platform::TimePoint now);
  void readConnectionHeaders(const platform::HttpResponseMessage& head);
  // Fails the request for a 206 part that breaks its Content-Range, putting the partial
  // file back as it was before the part: none of such a part can be trusted.
  void refusePartPastItsRange(const std::string& why);
  void freePersistentConnection();
  bool parkReadStream();
  void releaseConnectionAndBodyFile();
  bool retryAfterLostConnection(const std::optional<platform::Error>& streamError);
  bool retryUsingNewConnection();
  void resendOnNewConnection();
  std::size_t readChunkSize() const;
  bool applyResumeRangeHeader();
  bool appendsToPartialDownload() const;
  bool writesBodyToFile() const;
  bool answersDidReceiveData() const;
  bool deliverReceivedData(const char* bytes, std::size_t size);
  void closeOrRemoveTemporaryDownloadFile();
  bool finishPostBodyFile();
  bool shouldAttemptPersistentConnection_ = true;
  double persistentConnectionTimeoutSeconds_ = 60;
  bool connectionCanBeReused_ = false;
  std::shared_ptr<PersistentConnection> connectionInfo_;  // dropped on the run thread
  long connectionID_ = 0;
  long requestID_ = 0;
  int retryCount_ = 0;
  bool allowResumeForFileDownloads_ = false;
  std::uint64_t partialDownloadSize_ = 0;
  bool askedForRange_ = false;  // this send carries our Range header
  // The bytes still to come of a 206 part, as its Content-Range says: more, or fewer by
  // the end, and the part is refused.
  std::optional<std::uint64_t> partBytesLeft_;
  DataSelector didReceiveDataSelector_;
  std::optional<platform::URL> PACurl_;
  bool didCreateTemporaryPostDataFile_ = false;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> postBodyWriteStream_{nullptr, &std::fclose};
  bool postBodyWriteFailed_ = false;

  // ---- progress, time-out retries and bandwidth throttling: the steps of a send that
  // measure (http_request_progress.cpp). Each runs under cancelledLock_ on the run thread.
  friend class InputStream;  // applies throttling from the body reads
  enum class ProgressReceiver { Upload, Download, Queue };
  void copyProgressSettingsTo(HTTPRequest& to) const;
  void updateUploadProgress();
  void updateDownloadProgress();
  ProgressDelegate* progressReceiver(ProgressReceiver which) const;
  void sendProgress(ProgressReceiver to, ProgressSelector selector);
  void flushProgress();
  void beginSendProgress();
  void announceSendProgress();
  void trackDownloadSize(const std::optional<std::string>& contentLengthHeader);
  bool retryOnTimeOut();
  void resendAfterTimeOut();
  void performThrottling();
  // The same, with the time of the event that calls it.
  void performThrottling(platform::TimePoint now);
  // Takes the stream off its loop (http_request.cpp, beside scheduleReadStream).
  void unscheduleReadStream();
  std::unique_ptr<platform::HttpBodySource> throttledBodyStream(
      std::unique_ptr<platform::HttpBodySource> body);
  static std::size_t throttledReadLength(std::size_t chunk);
  static bool throttleWakeUpTimeIsInFuture();
  ProgressDelegate* uploadProgressDelegate_ = nullptr;
  ProgressDelegate* downloadProgressDelegate_ = nullptr;
  bool showAccurateProgress_ = true;
  bool shouldResetUploadProgress_ = true;
  bool shouldResetDownloadProgress_ = true;
  bool updatedProgress_ = false;  // the single step of one-step progress went out
  std::uint64_t lastBytesSent_ = 0;
  std::uint64_t lastBytesRead_ = 0;
  std::uint64_t uploadBufferSize_ = 0;
  std::int64_t uploadProgressReported_ = 0;  // upload steps reported during this send
  int numberOfTimesToRetryOnTimeout_ = 0;
  bool reportingProgress_ = false;  // messages wait in the outbox until progressLock is free
  std::vector<std::pair<ProgressReceiver, ProgressSelector>> progressOutbox_;

  // ---- authentication: the steps of a send that answer challenges
  // (http_request_auth.cpp). Each runs under cancelledLock_ on the run thread unless it
  // says otherwise.
  enum class AuthenticationTarget { Server, Proxy };
  // One side's credentials and the challenge being answered (the server's or the proxy's).
  struct ChallengeState {
    explicit ChallengeState(bool presentDialogByDefault) : presentDialog(presentDialogByDefault) {}
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> domain;
    bool presentDialog = false;
    std::shared_ptr<platform::HttpAuthentication> authentication;  // requestAuthentication
    std::shared_ptr<const platform::HttpCredentials> credentials;  // requestCredentials
    int retryCount = 0;
    std::string scheme;
    std::optional<std::string> realm;
    // The header the last application made; it goes with every send to that URL.
    std::optional<std::string> appliedHeader;
    std::optional<platform::URL> appliedForURL;
    // The URL whose origin username and password were given for when the delegate or the
    // dialog was asked for them; none: the request's first URL.
    std::optional<platform::URL> credentialsOrigin;
  };
  // Whether the server username and password (this request's or the main request's)
  // were given for the current URL's origin.
  bool ownCredentialsServeCurrentURL() const;
  // Forgets the server challenge's answer: a redirect to another origin.
  void forgetServerChallenge();
  void copyAuthenticationSettingsTo(HTTPRequest& to) const;
  // `urlParts`: parseHttpUrl of the message's URL, null when it has none.
  void applyAuthorizationHeader(platform::HttpRequestMessage& message,
                                const platform::HttpUrlParts* urlParts);
  void applyProxySettings();
  bool proxyIsSocks() const;
  void readAuthenticationHeaders(const platform::HttpResponseMessage& head);
  void waitForCredentials();
  void attemptToApplyCredentialsAndResume(AuthenticationTarget target);
  bool resendWithSessionCredentials(AuthenticationTarget target);
  bool applyCredentials(AuthenticationTarget target,
                        const std::shared_ptr<const platform::HttpCredentials>& credentials);
  std::shared_ptr<const platform::HttpCredentials> findCredentials(AuthenticationTarget target);
  std::optional<SessionCredentials> findSessionAuthenticationCredentials() const;
  std::optional<SessionProxyCredentials> findSessionProxyAuthenticationCredentials() const;
  bool askForCredentials(AuthenticationTarget target);
  bool askDelegateForCredentials(AuthenticationTarget target);
  bool showAuthenticationDialog(AuthenticationTarget target);
  void deliverCredentialsQuestion(AuthenticationTarget target);  // main thread
  void failApplyingCredentials(AuthenticationTarget target);
  ChallengeState& challengeState(AuthenticationTarget target);
  const ChallengeState& challengeState(AuthenticationTarget target) const;
  // Fields that another thread may change (the dialog answers from the main thread) are
  // read and written under cancelledLock_; every area may use these.
  template <typename T>
  T lockedCopy(const T& field) const {
    std::lock_guard guard(cancelledLock_);
    return field;
  }
  template <typename T>
  void lockedAssign(T& field, T value) {
    std::lock_guard guard(cancelledLock_);
    field = std::move(value);
  }
  ChallengeState server_{false};
  ChallengeState proxy_{true};
  bool useSessionPersistence_ = true;
  bool useKeychainPersistence_ = false;
  bool shouldPresentCredentialsBeforeChallenge_ = true;
  std::string proxyHost_;
  int proxyPort_ = 0;
  std::string proxyType_;
  bool proxySetByCaller_ = false;
  // The settings' proxy for this send, when applyAuthorizationHeader chose it for the
  // stream (no proxy set by the caller, no PAC script, a usable setting).
  std::optional<platform::HttpProxy> settingsProxy_;
  bool settingsProxyChosen_ = false;
  int authenticationNeeded_ = 0;
  std::optional<platform::HttpResponseMessage> challengeResponse_;  // the last 401 or 407
  bool waitingForCredentials_ = false;     // the question is out to the delegate or dialog
  bool sentBasicBeforeChallenge_ = false;  // this send carried username and password
};

}  // namespace http
