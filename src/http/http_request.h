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
// gzip (responses inflated, request bodies compressed), the inactivity time-out, cancel,
// and the error domain "HTTPRequestErrorDomain" with its shared error objects.
// Request bodies streamed from a file (gzipped file to file when asked) and downloads to
// a file: the body goes to a temporary file that is moved over the destination only when
// the request finishes; a failed or cancelled request removes it and leaves the
// destination as it was. Temporary files the request makes live in a private folder
// (mode 0700) under the app home's tmp and are removed once the request is over.
// Authentication, resume, persistent connections, the cache,
// progress and throttling are not built yet: their settings are not offered.
//
// Redirects: at most 5 are followed (the sixth fails with code 9). A redirect to another
// scheme, host or port drops the Authorization and Cookie headers, so credentials and
// hand-set cookies never travel to a server they were not meant for; the jar's own
// cookies for the new URL are still sent. A Location that is not http or https fails the
// request with code 5.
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

#include "platform/error.h"
#include "platform/http_cookie.h"
#include "platform/http_read_stream.h"
#include "platform/operation_queue.h"
#include "platform/run_loop.h"
#include "platform/url.h"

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

// The text encodings a response body can be read in. A charset the request does not
// know leaves the default encoding in place.
enum class ResponseEncoding { ISOLatin1, UTF8, ASCII };

// Header fields compared without regard to ASCII case, as HTTP names are.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using HeaderMap = std::map<std::string, std::string, CaseInsensitiveLess>;

class HTTPRequest;

// Receiver of a request's events; every method is optional. The aggregating queue of a
// request (setQueue) implements the same interface and gets the fixed names.
class HTTPRequestDelegate {
 public:
  virtual ~HTTPRequestDelegate() = default;
  virtual void requestStarted(HTTPRequest&) {}
  virtual void requestReceivedResponseHeaders(HTTPRequest&) {}
  virtual void requestFinished(HTTPRequest&) {}
  virtual void requestFailed(HTTPRequest&) {}
};

// Interface of the response cache the request consults. Only the interface exists so
// far; no request calls it yet.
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
  // The loop of the one network thread, which every asynchronous request runs on; the
  // thread starts on first use and runs until the process exits (it is joined then).
  static platform::RunLoop& threadForRequest(const HTTPRequest* request = nullptr);
  // "name version (model; system version; locale)" from the main bundle, or nothing
  // when the bundle names no app.
  static std::optional<std::string> defaultUserAgentString();

  // ---- configuration (before starting)
  const platform::URL& url() const { return url_; }
  std::optional<platform::URL> originalURL() const;
  const std::string& requestMethod() const { return requestMethod_; }
  void setRequestMethod(std::string method) { requestMethod_ = std::move(method); }
  // Sets one header, replacing an earlier value of that name. A name that is not a
  // token or a value holding CR, LF or NUL is refused (false), so outside text cannot
  // add headers or split the request.
  bool addRequestHeader(std::string_view name, std::string_view value);
  const HeaderMap& requestHeaders() const { return requestHeaders_; }
  void appendPostData(std::string_view bytes) { postBody_.append(bytes); }
  const std::string& postBody() const { return postBody_; }
  void setPostBody(std::string body) { postBody_ = std::move(body); }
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

  double timeOutSeconds() const { return timeOutSeconds_; }
  void setTimeOutSeconds(double seconds) { timeOutSeconds_ = seconds; }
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

  // Compression: ask for gzip responses (on by default); send the body gzipped (off).
  bool allowCompressedResponse() const { return allowCompressedResponse_; }
  void setAllowCompressedResponse(bool on) { allowCompressedResponse_ = on; }
  bool shouldCompressRequestBody() const { return shouldCompressRequestBody_; }
  void setShouldCompressRequestBody(bool on) { shouldCompressRequestBody_ = on; }
  // gzip of `data` (empty stays empty); nothing when the compressor cannot start.
  [[nodiscard]] static std::optional<std::string> compressData(std::string_view data);
  // Inflates gzip or zlib data (empty stays empty); nothing when it is not valid.
  [[nodiscard]] static std::optional<std::string> uncompressZippedData(std::string_view data);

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
  // cancelAllOperations only marks requests; cancel them through this.)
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
  int redirectCount() const;
  // Cookies read from the last response's Set-Cookie headers.
  std::vector<platform::HTTPCookie> responseCookies() const;
  // True when the response's Content-Encoding names gzip.
  bool isResponseCompressed() const;
  // The body as received, inflated when the response is compressed (nothing when it
  // does not inflate); nothing before any byte arrived.
  std::optional<std::string> responseData() const;
  // The body as UTF-8 text, read in responseEncoding; nothing without data or when the
  // bytes are not valid in that encoding.
  std::optional<std::string> responseString() const;

 protected:
  explicit HTTPRequest(platform::URL url);
  // Copies the settings a copy keeps (copyWithZone:) into `to`.
  void copySettingsTo(HTTPRequest& to) const;

 private:
  enum class Event { Started, ReceivedHeaders, Finished, Failed };

  void startRequest();
  void readResponseHeaders();
  void buildRequestHeaders();
  void applyCookieHeader();
  void decideRedirect();
  void performRedirect();
  void handleNetworkEvent(platform::HttpReadStream::Event event);
  void handleBytesAvailable();
  void handleStreamComplete();
  void handleStreamError();
  bool writeDownloadBytes(const char* bytes, std::size_t size);
  std::optional<platform::Error> moveDownloadIntoPlace();
  void removeTemporaryDownloadFile();
  void removeTemporaryBodyFiles();
  void checkRequestStatus();
  bool shouldTimeOut() const;
  void failWithError(const platform::Error& error);
  void reportFinished();
  void endRun();
  void tearDownOnRunThread();
  void markAsFinished();
  void scheduleReadStream();
  void destroyReadStream();
  void deliver(Event event);
  static void deliverTo(const std::shared_ptr<HTTPRequest>& receiverOwner,
                        const std::shared_ptr<HTTPRequest>& subject, Event event);

  // Guards the run state below, the receivers, cancel and every stream event, so a
  // cancel from another thread never interleaves with event handling. Recursive by
  // design: callbacks of a synchronous request on the main thread run inside event
  // handling and may call cancel() or the accessors.
  mutable std::recursive_mutex cancelledLock_;

  // Settings (copied by copy()).
  platform::URL url_;
  std::string requestMethod_ = "GET";
  HeaderMap requestHeaders_;
  std::string postBody_;
  double timeOutSeconds_;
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
  std::optional<std::string> compressedPostBody_;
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
  HeaderMap responseHeaders_;
  std::uint64_t contentLength_ = 0;
  std::uint64_t totalBytesRead_ = 0;
  std::uint64_t totalBytesSent_ = 0;
  ResponseEncoding responseEncoding_ = ResponseEncoding::ISOLatin1;
  std::optional<std::string> rawResponseData_;
  std::optional<platform::TimePoint> lastActivityTime_;
  // The loop the request runs on (the network thread's or the synchronous caller's)
  // and the mode its stream and timer use.
  platform::RunLoop* runLoop_ = nullptr;
  std::string runLoopMode_{platform::kDefaultRunLoopMode};
  std::unique_ptr<platform::HttpReadStream> readStream_;
  bool readStreamIsScheduled_ = false;
  std::unique_ptr<platform::Timer> statusTimer_;
};

}  // namespace http
