#include "http/http_request.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <limits>
#include <span>
#include <thread>
#include <utility>

#include "platform/base/app_home.h"
#include "platform/base/bundle.h"
#include "platform/base/process_locale.h"
#include "platform/base/string_utils.h"
#include "platform/base/text_encoding.h"
#include "platform/base/value.h"
#include "platform/device/device_info.h"
#include "platform/net/cookie_storage.h"
#include "platform/net/http_message.h"
#include "platform/ui/application.h"

namespace http {

using platform::Error;
using platform::HttpReadStream;
using platform::RunLoop;

namespace {

Error makeError(long code, std::string description) {
  Error e;
  e.domain = std::string(kHTTPRequestErrorDomain);
  e.code = code;
  e.userInfo["NSLocalizedDescription"] = std::move(description);
  return e;
}

// Set on the network thread only.
thread_local bool tOnNetworkThread = false;

// Class-wide bookkeeping: the count of scheduled read streams.
std::recursive_mutex& connectionsLock() {
  static std::recursive_mutex lock;
  return lock;
}
unsigned runningRequestCount = 0;                  // guarded by connectionsLock()
bool shouldUpdateNetworkActivityIndicator = true;  // guarded by connectionsLock()

// The status bar's indicator follows runningRequestCount from 0 to 1 and back. Posted
// under connectionsLock, so that the main thread sees the changes in their order.
// REQUIRES: connectionsLock held.
void showNetworkActivity(bool visible) {
  if (!shouldUpdateNetworkActivityIndicator) return;
  platform::performOnMainThread(
      [visible] {
        platform::Application::sharedApplication().setNetworkActivityIndicatorVisible(visible);
      },
      platform::WaitUntilDone::No,
      tOnNetworkThread ? platform::WakeUp::Batched : platform::WakeUp::Now);
}

void countScheduledStream() {
  std::lock_guard lock(connectionsLock());
  if (++runningRequestCount == 1) showNetworkActivity(true);
}

void countUnscheduledStream() {
  std::lock_guard lock(connectionsLock());
  if (--runningRequestCount == 0) showNetworkActivity(false);
}

std::atomic<double> defaultTimeOut{10.0};

// Every cookie received while cookie persistence was on, one per (domain, path, name).
std::recursive_mutex& sessionCookiesLock() {
  static std::recursive_mutex lock;
  return lock;
}
std::vector<platform::HTTPCookie>& sessionCookieList() {  // guarded by sessionCookiesLock()
  static std::vector<platform::HTTPCookie> list;
  return list;
}

constexpr int kMaxRedirects = 5;

// zlib streams end on every way out.
class Deflater {
 public:
  Deflater() {
    ok_ = deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ok_) deflateEnd(&z_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  bool ok() const { return ok_; }
  z_stream& stream() { return z_; }

 private:
  z_stream z_{};
  bool ok_ = false;
};

class Inflater {
 public:
  // Window bits 47: a zlib or a gzip header, found out from the data.
  Inflater() { ok_ = inflateInit2(&z_, 47) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  bool ok() const { return ok_; }
  z_stream& stream() { return z_; }

 private:
  z_stream z_{};
  bool ok_ = false;
};

// The one network thread. Its loop runs until the process exits; the destructor (at
// static destruction) stops it and joins the thread, so it is never cut off mid-turn
// and never outlives what it uses.
class NetworkThread {
 public:
  NetworkThread() {
    std::promise<RunLoop*> ready;
    auto loopFuture = ready.get_future();
    thread_ = std::thread([this, &ready] {  // `this` outlives the thread: joined below
      RunLoop& loop = RunLoop::current();
      tOnNetworkThread = true;
      ready.set_value(&loop);
      // A request's end stops the loop (the original emptied its release pool there);
      // go round again until the process winds down.
      while (!quitting_.load()) loop.run(platform::kDefaultRunLoopMode);
    });
    loop_ = loopFuture.get();
  }
  ~NetworkThread() {
    quitting_.store(true);
    loop_->stop();
    thread_.join();
  }
  RunLoop& loop() { return *loop_; }

 private:
  std::thread thread_;
  RunLoop* loop_ = nullptr;
  std::atomic<bool> quitting_{false};
};

// Made on first use; the function-local static makes exactly one even when several
// queue threads start requests at the same moment.
NetworkThread& networkThread() {
  static NetworkThread thread;
  return thread;
}

// The shared queue, at most 4 requests at once. Made after the network thread, so it is
// destroyed (waiting for running requests) before the thread is joined. A request that its
// queue only marked cancelled ignores its stream and its timer from then on and never
// ends by itself, so at exit each is ended through cancel(), reporting nothing; the
// tear-down runs on the network thread, which outlives this queue.
platform::OperationQueue& sharedQueue() {
  networkThread();
  static platform::ProcessWideQueue queue(
      4, [](platform::Operation& operation) { static_cast<HTTPRequest&>(operation).cancel(); });
  return queue.queue();
}

// ASCII only, whatever the process locale: header names and charset names are ASCII,
// and header maps compare names on every look-up.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

std::optional<std::string> decodeText(const std::string& bytes, ResponseEncoding encoding) {
  switch (encoding) {
    case ResponseEncoding::UTF8:
      if (!platform::isValidUTF8(bytes)) return std::nullopt;
      return bytes;
    case ResponseEncoding::ASCII:
      for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
      }
      return bytes;
    case ResponseEncoding::ISOLatin1: {
      std::string out;
      out.reserve(bytes.size());
      for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
          out.push_back(char(c));
        } else {
          out.push_back(char(0xC0 | (c >> 6)));
          out.push_back(char(0x80 | (c & 0x3F)));
        }
      }
      return out;
    }
    default:
      return platform::convertToUTF8(platform::bytesOf(bytes), encoding,
                                     platform::ConversionMode::Strict);
  }
}

// "charset=" in a Content-Type with text before it; the name runs to ";" or the end.
std::optional<std::string_view> charsetFromContentType(std::string_view contentType) {
  std::string lowered(contentType);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
  auto at = lowered.find("charset=");
  if (at == std::string::npos || at == 0) return std::nullopt;
  std::string_view name = std::string_view(contentType).substr(at + 8);
  name = name.substr(0, name.find(';'));
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    name = name.substr(1, name.size() - 2);
  }
  return name;
}

// ---- files

namespace fs = std::filesystem;

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

FilePtr openFile(const std::string& path, const char* mode) {
  return FilePtr(std::fopen(path.c_str(), mode), &std::fclose);
}

std::atomic<unsigned long> temporaryFileCounter{0};

// A new unique path in the private folder; empty when the folder cannot be made.
std::string newTemporaryPath(std::string_view tag) {
  std::string folder = HTTPRequest::privateTemporaryFolder();
  if (folder.empty()) return {};
  return folder + "/" + std::string(tag) + "-" + std::to_string(++temporaryFileCounter);
}

// Code 10: something thrown while a send was prepared. The underlying error carries the
// exception's own description.
Error unhandledExceptionError(const std::string& name, const std::string& reason) {
  Error e = makeError(UnhandledExceptionError, name);
  e.userInfo["NSLocalizedFailureReason"] = reason;
  e.userInfo["NSUnderlyingError"] = std::string(kHTTPRequestErrorDomain) + " " +
                                    std::to_string(UnhandledExceptionError) + ": " + name +
                                    (reason.empty() ? "" : ": " + reason);
  return e;
}

// A file-handling failure; `cause` (when set) is the file system's error beneath it.
Error fileError(std::string description, std::error_code cause = {}) {
  Error e = makeError(FileManagementError, std::move(description));
  if (cause) {
    e.userInfo["NSUnderlyingError"] =
        "NSPOSIXErrorDomain " + std::to_string(cause.value()) + ": " + cause.message();
  }
  return e;
}

// What zlibFileToFile returns when the output would pass its bound.
constexpr int kZlibOutputTooLarge = 2;

// Streams `from` through zlib into `to` (created empty). Deflating writes gzip (window
// bits 31); inflating accepts gzip or zlib (window bits 47). 0 on success, 1 when the
// destination cannot be made, -1 on a read or write error, kZlibOutputTooLarge when the
// output would pass `maxOut` bytes, else the zlib code.
int zlibFileToFile(const std::string& from, const std::string& to, bool deflating,
                   std::uint64_t maxOut = std::numeric_limits<std::uint64_t>::max()) {
  FilePtr out = openFile(to, "wb");
  if (!out) return 1;
  FilePtr in = openFile(from, "rb");
  if (!in) return -1;
  z_stream z{};
  int status = deflating
                   ? deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY)
                   : inflateInit2(&z, 47);
  if (status != Z_OK) return status;
  std::vector<unsigned char> inBuf(16384), outBuf(16384);
  int result = 0;
  bool ended = false;
  std::uint64_t written = 0;
  while (!ended && result == 0) {
    std::size_t got = std::fread(inBuf.data(), 1, inBuf.size(), in.get());
    if (std::ferror(in.get())) {
      result = -1;
      break;
    }
    bool last = std::feof(in.get()) != 0;
    z.next_in = inBuf.data();
    z.avail_in = uInt(got);
    do {
      z.next_out = outBuf.data();
      z.avail_out = uInt(outBuf.size());
      status = deflating ? deflate(&z, last ? Z_FINISH : Z_NO_FLUSH) : inflate(&z, Z_NO_FLUSH);
      if (status == Z_STREAM_ERROR || status == Z_NEED_DICT || status == Z_DATA_ERROR ||
          status == Z_MEM_ERROR) {
        result = status;
        break;
      }
      std::size_t have = outBuf.size() - z.avail_out;
      written += have;
      if (written > maxOut) {
        result = kZlibOutputTooLarge;
        break;
      }
      if (have && std::fwrite(outBuf.data(), 1, have, out.get()) != have) {
        result = -1;
        break;
      }
      if (status == Z_STREAM_END) ended = true;
    } while (z.avail_out == 0 && !ended);
    if (result == 0 && last && !ended) result = deflating ? Z_STREAM_ERROR : Z_DATA_ERROR;
  }
  if (deflating) {
    deflateEnd(&z);
  } else {
    inflateEnd(&z);
  }
  if (result == 0 && std::fflush(out.get()) != 0) result = -1;
  return result;
}

// Renames `from` over `to`; across file systems copies, then removes `from`.
// Renames, or copies and deletes across file systems. The file system's error on failure.
std::error_code moveFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec != std::errc::cross_device_link) return ec;
  ec.clear();
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return ec;
  fs::remove(from, ec);
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Shared errors

const Error& RequestTimedOutError() {
  static const Error e = makeError(RequestTimedOutErrorType, "The request timed out");
  return e;
}
const Error& AuthenticationError() {
  static const Error e = makeError(AuthenticationErrorType, "Authentication needed");
  return e;
}
const Error& RequestCancelledError() {
  static const Error e = makeError(RequestCancelledErrorType, "The request was cancelled");
  return e;
}
const Error& UnableToCreateRequestError() {
  static const Error e =
      makeError(UnableToCreateRequestErrorType, "Unable to create request (bad url?)");
  return e;
}
const Error& TooMuchRedirectionError() {
  static const Error e = makeError(TooMuchRedirectionErrorType,
                                   "The request failed because it redirected too many times");
  return e;
}

bool headerNameLess(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lower(x) < lower(y); });
}

namespace detail {

void ResponseFields::assign(const HeaderMap& headers) {
  fields_.assign(headers.begin(), headers.end());
}

std::optional<std::string> ResponseFields::value(std::string_view name) const {
  std::optional<std::string> found;
  for (const auto& [field, text] : fields_) {
    if (!platform::asciiCaseInsensitiveEquals(field, name)) continue;
    if (found) {
      *found += ", ";
      *found += text;
    } else {
      found = text;
    }
  }
  return found;
}

HeaderMap ResponseFields::toMap() const {
  HeaderMap headers;
  for (const auto& [name, value] : fields_) {
    auto [it, inserted] = headers.emplace(name, value);
    if (!inserted) it->second += ", " + value;  // a repeated field, joined as HTTP allows
  }
  return headers;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------
// Creation and settings

HTTPRequest::HTTPRequest(platform::URL url)
    : url_(std::move(url)), timeOutSeconds_(defaultTimeOut.load()) {}

HTTPRequest::~HTTPRequest() = default;  // the run thread tore the stream down (endRun)

std::shared_ptr<HTTPRequest> HTTPRequest::requestWithURL(platform::URL url) {
  return std::shared_ptr<HTTPRequest>(new HTTPRequest(std::move(url)));
}

void HTTPRequest::copySettingsTo(HTTPRequest& to) const {
  std::lock_guard lock(cancelledLock_);
  to.delegate_ = delegate_;
  to.requestMethod_ = requestMethod_;
  to.postBody_ = postBody_;  // shared until one of the two changes it
  to.requestHeaders_ = requestHeaders_;
  to.timeOutSeconds_ = timeOutSeconds_;
  to.totalTimeOutSeconds_ = totalTimeOutSeconds_;
  to.maxResponseBodyBytes_ = maxResponseBodyBytes_;
  to.useHTTPVersionOne_ = useHTTPVersionOne_;
  to.validatesSecureCertificate_ = validatesSecureCertificate_;
  to.defaultResponseEncoding_ = defaultResponseEncoding_;
  to.userInfo_ = userInfo_;
  to.didStartSelector_ = didStartSelector_;
  to.didReceiveResponseHeadersSelector_ = didReceiveResponseHeadersSelector_;
  to.didFinishSelector_ = didFinishSelector_;
  to.didFailSelector_ = didFailSelector_;
  to.requestCookies_ = requestCookies_;
  to.useCookiePersistence_ = useCookiePersistence_;
  to.allowCompressedResponse_ = allowCompressedResponse_;
  to.shouldCompressRequestBody_ = shouldCompressRequestBody_;
  to.shouldRedirect_ = shouldRedirect_;
  to.postBodyFilePath_ = postBodyFilePath_;
  to.shouldStreamPostDataFromDisk_ = shouldStreamPostDataFromDisk_;
  to.downloadDestinationPath_ = downloadDestinationPath_;
  to.temporaryFileDownloadPath_ = temporaryFileDownloadPath_;
  to.shouldUseRFC2616RedirectBehaviour_ = shouldUseRFC2616RedirectBehaviour_;
  to.requiresHTTPS_ = requiresHTTPS_;
  copyProgressSettingsTo(to);
  copyConnectionSettingsTo(to);
  copyAuthenticationSettingsTo(to);
}

std::shared_ptr<HTTPRequest> HTTPRequest::copy() const {
  auto request = requestWithURL(url_);
  copySettingsTo(*request);
  return request;
}

std::shared_ptr<HTTPRequest> HTTPRequest::HEADRequest() {
  auto head = requestWithURL(url_);
  head->requestMethod_ = "HEAD";
  head->requestHeaders_ = requestHeaders_;
  head->timeOutSeconds_ = timeOutSeconds_;
  head->totalTimeOutSeconds_ = totalTimeOutSeconds_;
  head->numberOfTimesToRetryOnTimeout_ = numberOfTimesToRetryOnTimeout_;
  head->useHTTPVersionOne_ = useHTTPVersionOne_;
  head->validatesSecureCertificate_ = validatesSecureCertificate_;
  head->requestCookies_ = requestCookies_;
  head->useCookiePersistence_ = useCookiePersistence_;
  head->allowCompressedResponse_ = allowCompressedResponse_;
  head->shouldUseRFC2616RedirectBehaviour_ = shouldUseRFC2616RedirectBehaviour_;
  head->requiresHTTPS_ = requiresHTTPS_;
  copyConnectionSettingsTo(*head);
  copyAuthenticationSettingsTo(*head);
  head->mainRequest_ = shared_from_this();
  return head;
}

double HTTPRequest::defaultTimeOutSeconds() {
  return defaultTimeOut.load();
}
void HTTPRequest::setDefaultTimeOutSeconds(double seconds) {
  defaultTimeOut.store(seconds);
}

void HTTPRequest::setShouldUpdateNetworkActivityIndicator(bool update) {
  std::lock_guard lock(connectionsLock());
  shouldUpdateNetworkActivityIndicator = update;
}

bool HTTPRequest::isNetworkInUse() {
  std::lock_guard lock(connectionsLock());
  return runningRequestCount > 0;
}

RunLoop& HTTPRequest::threadForRequest(const HTTPRequest*) {
  return networkThread().loop();
}

std::optional<std::string> HTTPRequest::defaultUserAgentString() {
  const auto& bundle = platform::Bundle::main();
  auto text = [&](std::string_view key) -> std::string {
    return std::string(bundle.objectForInfoDictionaryKey(key).asString().value_or(""));
  };
  std::string name = text("CFBundleDisplayName");
  if (name.empty()) name = text("CFBundleName");
  if (name.empty()) return std::nullopt;
  std::string shortVersion = text("CFBundleShortVersionString");
  std::string bundleVersion = text("CFBundleVersion");
  std::string version;
  if (!shortVersion.empty() && !bundleVersion.empty()) {
    version = shortVersion == bundleVersion ? shortVersion : shortVersion + " rv:" + bundleVersion;
  } else {
    version = shortVersion.empty() ? bundleVersion : shortVersion;
  }
  return name + " " + version + " (" + platform::DeviceInfo::model() + "; " +
         platform::DeviceInfo::systemName() + " " + platform::DeviceInfo::systemVersion() + "; " +
         platform::processLocaleIdentifier() + ")";
}

const std::string& HTTPRequest::postBody() const {
  static const std::string kNone;
  return postBody_ ? *postBody_ : kNone;
}

void HTTPRequest::setPostBody(std::string body) {
  postBody_ = std::make_shared<std::string>(std::move(body));
}

std::string& HTTPRequest::mutablePostBody() {
  // Another holder (a stream still sending it, a copy of this request) keeps its bytes.
  if (!postBody_) {
    postBody_ = std::make_shared<std::string>();
  } else if (postBody_.use_count() > 1) {
    postBody_ = std::make_shared<std::string>(*postBody_);
  }
  return *postBody_;
}

bool HTTPRequest::addRequestHeader(std::string_view name, std::string_view value) {
  if (!platform::isValidHttpHeader(name, value)) return false;
  requestHeaders_[std::string(name)] = std::string(value);
  return true;
}

std::optional<platform::URL> HTTPRequest::originalURL() const {
  std::lock_guard lock(cancelledLock_);
  return originalURL_;
}

HTTPRequestDelegate* HTTPRequest::delegate() const {
  std::lock_guard lock(cancelledLock_);
  return delegate_;
}
void HTTPRequest::setDelegate(HTTPRequestDelegate* delegate) {
  std::lock_guard lock(cancelledLock_);
  delegate_ = delegate;
}
HTTPRequestDelegate* HTTPRequest::queue() const {
  std::lock_guard lock(cancelledLock_);
  return queue_;
}
void HTTPRequest::setQueue(HTTPRequestDelegate* queue) {
  std::lock_guard lock(cancelledLock_);
  queue_ = queue;
}
void HTTPRequest::setDidStartSelector(Selector fn) {
  std::lock_guard lock(cancelledLock_);
  didStartSelector_ = std::move(fn);
}
void HTTPRequest::setDidReceiveResponseHeadersSelector(Selector fn) {
  std::lock_guard lock(cancelledLock_);
  didReceiveResponseHeadersSelector_ = std::move(fn);
}
void HTTPRequest::setDidFinishSelector(Selector fn) {
  std::lock_guard lock(cancelledLock_);
  didFinishSelector_ = std::move(fn);
}
void HTTPRequest::setDidFailSelector(Selector fn) {
  std::lock_guard lock(cancelledLock_);
  didFailSelector_ = std::move(fn);
}

// ---------------------------------------------------------------------------------------
// Results

bool HTTPRequest::inProgress() const {
  std::lock_guard lock(cancelledLock_);
  return inProgress_;
}
bool HTTPRequest::complete() const {
  std::lock_guard lock(cancelledLock_);
  return complete_;
}
std::optional<Error> HTTPRequest::error() const {
  std::lock_guard lock(cancelledLock_);
  return error_;
}
int HTTPRequest::responseStatusCode() const {
  std::lock_guard lock(cancelledLock_);
  return responseStatusCode_;
}
std::string HTTPRequest::responseStatusMessage() const {
  std::lock_guard lock(cancelledLock_);
  return responseStatusMessage_;
}
HeaderMap HTTPRequest::responseHeaders() const {
  std::lock_guard lock(cancelledLock_);
  return responseHeaders_.toMap();
}
std::uint64_t HTTPRequest::contentLength() const {
  std::lock_guard lock(cancelledLock_);
  return contentLength_;
}
std::uint64_t HTTPRequest::totalBytesRead() const {
  std::lock_guard lock(cancelledLock_);
  return totalBytesRead_;
}
std::uint64_t HTTPRequest::totalBytesSent() const {
  std::lock_guard lock(cancelledLock_);
  return totalBytesSent_;
}
ResponseEncoding HTTPRequest::responseEncoding() const {
  std::lock_guard lock(cancelledLock_);
  return responseEncoding_;
}
int HTTPRequest::redirectCount() const {
  std::lock_guard lock(cancelledLock_);
  return redirectCount_;
}
std::vector<platform::HTTPCookie> HTTPRequest::responseCookies() const {
  std::lock_guard lock(cancelledLock_);
  return responseCookies_;
}
bool HTTPRequest::isResponseCompressed() const {
  std::lock_guard lock(cancelledLock_);
  std::optional<std::string> encoding = responseHeaders_.value("Content-Encoding");
  if (!encoding) return false;
  std::string& lower = *encoding;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return lower.find("gzip") != std::string::npos;
}
std::optional<std::string> HTTPRequest::responseData() const {
  std::lock_guard lock(cancelledLock_);
  if (rawResponseData_ && isResponseCompressed()) return uncompressZippedData(*rawResponseData_);
  return rawResponseData_;
}
std::optional<std::string> HTTPRequest::takeResponseData() {
  std::lock_guard lock(cancelledLock_);
  std::optional<std::string> data = std::move(rawResponseData_);
  rawResponseData_.reset();
  if (data && isResponseCompressed()) return uncompressZippedData(*data);
  return data;
}

std::string HTTPRequest::responseCharset() const {
  std::lock_guard lock(cancelledLock_);
  return responseCharset_;
}
std::optional<std::string> HTTPRequest::responseString() const {
  std::lock_guard lock(cancelledLock_);
  auto data = responseData();
  if (!data) return std::nullopt;
  if (!responseCharset_.empty()) {
    return platform::convertToUTF8(platform::bytesOf(*data), responseCharset_,
                                   platform::ConversionMode::Strict);
  }
  return decodeText(*data, responseEncoding_);
}

// ---------------------------------------------------------------------------------------
// Cookies of the session

std::vector<platform::HTTPCookie> HTTPRequest::sessionCookies() {
  std::lock_guard lock(sessionCookiesLock());
  return sessionCookieList();
}

void HTTPRequest::setSessionCookies(std::vector<platform::HTTPCookie> cookies) {
  std::lock_guard lock(sessionCookiesLock());
  for (const auto& cookie : sessionCookieList()) {
    platform::sharedHTTPCookieStorage().deleteCookie(cookie);
  }
  sessionCookieList() = std::move(cookies);
}

void HTTPRequest::addSessionCookie(const platform::HTTPCookie& cookie) {
  std::lock_guard lock(sessionCookiesLock());
  auto& list = sessionCookieList();
  auto same = std::find_if(list.begin(), list.end(), [&](const platform::HTTPCookie& c) {
    return c.domain == cookie.domain && c.path == cookie.path && c.name == cookie.name;
  });
  if (same != list.end()) list.erase(same);
  list.push_back(cookie);
}

// ---------------------------------------------------------------------------------------
// gzip

std::optional<std::string> HTTPRequest::compressData(std::string_view data) {
  if (data.empty()) return std::string();
  Deflater deflater;
  if (!deflater.ok()) return std::nullopt;
  z_stream& z = deflater.stream();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  std::string out(16384, '\0');
  int status = Z_OK;
  while (status == Z_OK) {
    if (z.total_out >= out.size()) out.resize(out.size() + 16384);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
    z.avail_out = uInt(out.size() - z.total_out);
    status = deflate(&z, Z_FINISH);
  }
  if (status != Z_STREAM_END) return std::nullopt;
  out.resize(z.total_out);
  return out;
}

namespace {

enum class Inflation { Done, Damaged, TooLarge };

// Inflates `data` into *out, or only measures it when out is null. Stops as soon as more
// than `maxBytes` come out, so a small hostile body never takes more memory than that.
Inflation inflateAtMost(std::string_view data, std::size_t maxBytes, std::string* out) {
  Inflater inflater;
  if (!inflater.ok()) return Inflation::Damaged;
  z_stream& z = inflater.stream();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  // One byte of room past the limit tells "exactly the limit" from "more".
  const std::size_t room = maxBytes + 1;
  const std::size_t step = std::max<std::size_t>(data.size() / 2, 1);
  std::string scratch;
  std::string& buffer = out ? *out : scratch;
  buffer.assign(out ? std::min(data.size() + step, room) : std::min<std::size_t>(room, 65536),
                '\0');
  std::size_t produced = 0;  // in `buffer`; when measuring, the scratch buffer is reused
  int status = Z_OK;
  while (status == Z_OK) {
    if (z.total_out > maxBytes) return Inflation::TooLarge;
    if (produced >= buffer.size()) {
      if (out) {
        buffer.resize(std::min(buffer.size() + step, room));
      } else {
        produced = 0;
      }
    }
    z.next_out = reinterpret_cast<Bytef*>(buffer.data() + produced);
    z.avail_out = uInt(buffer.size() - produced);
    const uInt before = z.avail_out;
    status = inflate(&z, Z_SYNC_FLUSH);
    produced += before - z.avail_out;
    // Input used up without the stream's end: the data is cut short.
    if (status == Z_OK && z.avail_in == 0 && z.avail_out > 0) status = Z_DATA_ERROR;
    if (status == Z_BUF_ERROR && z.avail_out == 0) status = Z_OK;
  }
  if (z.total_out > maxBytes) return Inflation::TooLarge;
  if (status != Z_STREAM_END) return Inflation::Damaged;
  if (out) out->resize(produced);
  return Inflation::Done;
}

Error inflatesTooFarError(std::size_t limit) {
  return makeError(ConnectionFailureErrorType,
                   "The compressed response inflates to more than " + std::to_string(limit) +
                       " bytes (setting " + std::string(platform::kMaxInflatedBytesSetting.key) +
                       ")");
}

}  // namespace

std::size_t HTTPRequest::maxResponseBodyBytes() const {
  if (maxResponseBodyBytes_ > 0) return maxResponseBodyBytes_;
  return platform::maxResponseBytes();
}

std::optional<std::string> HTTPRequest::uncompressZippedData(std::string_view data,
                                                             std::size_t maxBytes) {
  if (data.empty()) return std::string();
  std::string out;
  if (inflateAtMost(data, maxBytes, &out) != Inflation::Done) return std::nullopt;
  return out;
}

int HTTPRequest::compressDataFromFile(const std::string& from, const std::string& to) {
  return zlibFileToFile(from, to, true);
}

int HTTPRequest::uncompressZippedDataFromFile(const std::string& from, const std::string& to) {
  int result = zlibFileToFile(from, to, false);
  return result == Z_NEED_DICT ? Z_DATA_ERROR : result;  // no dictionary is ever given
}

// ---------------------------------------------------------------------------------------
// Starting, cancelling, ending

void HTTPRequest::startAsynchronous() {
  sharedQueue().addOperation(shared_from_this());
}

void HTTPRequest::start() {
  {
    std::lock_guard lock(cancelledLock_);
    if (isCancelled() || isFinished() || runEnded_) {
      runEnded_ = true;
      cancelledLock_.runAfterUnlock([self = shared_from_this()] { self->finish(); });
      return;
    }
    inProgress_ = true;
    setExecuting();
  }
  // The queue's reference keeps the request alive until finish(); the task holds its
  // own as well, so it runs even if the queue is shutting down. Started on the network
  // thread itself (the next request of the queue, as one ends there), it runs at once:
  // it goes out before the loop turns to the other answers waiting for it.
  auto self = shared_from_this();
  RunLoop& loop = threadForRequest(this);
  if (loop.isCurrent()) {
    self->main();
    return;
  }
  loop.post([self = std::move(self)] { self->main(); });
}

void HTTPRequest::startSynchronous() {
  {
    std::lock_guard lock(cancelledLock_);
    runLoopMode_ = kHTTPRequestRunLoopMode;
    inProgress_ = true;
  }
  if (!isCancelled() && !complete()) main();
  // Wait in the private mode until the run is over: its stream, its timer and its
  // tear-down are registered in that mode on this loop.
  RunLoop& loop = RunLoop::current();
  auto ended = [this] {
    std::lock_guard lock(cancelledLock_);
    return runEnded_;
  };
  while (!ended()) (void)loop.runOnce(std::chrono::seconds(1), kHTTPRequestRunLoopMode);
  std::lock_guard lock(cancelledLock_);
  inProgress_ = false;
}

void HTTPRequest::main() {
  std::lock_guard lock(cancelledLock_);
  if (isCancelled() || complete_ || runEnded_) return;
  if (error_) {
    // Its HEAD request failed first and has reported the failure as this request's own.
    complete_ = true;
    markAsFinished();
    return;
  }
  runLoop_ = &RunLoop::current();
  startRequest();
}

void HTTPRequest::cancel() {
  std::lock_guard lock(cancelledLock_);
  if (complete_ || runEnded_) return;
  // Marked by its queue only (cancelAllOperations), a request still runs: it ends here,
  // reporting nothing, as a marked request that had not started yet does.
  failWithError(RequestCancelledError());
  // failWithError has ended the run (or posted its tear-down); the cancelled mark comes
  // last, since a cancelled request reports no failure.
  platform::Operation::cancel();
}

void HTTPRequest::failWithError(const Error& error) {
  std::lock_guard lock(cancelledLock_);
  complete_ = true;
  // The part of a body that came is readable once the failure is told; the stream is
  // touched only from its own thread (a cancel from elsewhere leaves it to the tear-down).
  if (runLoop_ && runLoop_->isCurrent()) takeKeptBody();
  closeOrRemoveTemporaryDownloadFile();
  bool report = !isCancelled() && !error_;
  if (report && answerFromCacheOnFailure(error)) return;  // finished from the cache
  if (report) {
    error_ = error;
    if (mainRequest_) {
      // A HEAD request reports its failure as its main request's, unless that request has
      // already reported one of its own.
      std::lock_guard mainLock(mainRequest_->cancelledLock_);
      if (mainRequest_->error_ || mainRequest_->isCancelled()) report = false;
      else mainRequest_->error_ = error;
    }
    if (report) deliver(Event::Failed);
  }
  endRun();
}

void HTTPRequest::reportFinished() {
  if (error_ || mainRequest_) return;
  deliver(Event::Finished);
}

// Ends the run on the thread that runs it: the stream and the timer belong to that
// thread's loop, and may be in the middle of calling us (an event or a timer tick), so
// the tear-down comes from a task of its own, unless the caller knows it is safe now.
// Without a run thread (cancelled before it ran) there is nothing to tear down.
void HTTPRequest::endRun(TearDown when) {
  if (runEnded_ || endPosted_) return;
  if (!runLoop_) {
    markAsFinished();
    return;
  }
  if (when == TearDown::NowOnRunThread && runLoop_->isCurrent()) {
    tearDownOnRunThread();
    return;
  }
  endPosted_ = true;
  runLoop_->post([self = shared_from_this()] { self->tearDownOnRunThread(); }, runLoopMode_);
}

void HTTPRequest::tearDownOnRunThread() {
  std::lock_guard lock(cancelledLock_);
  destroyReadStream();
  markAsFinished();
}

void HTTPRequest::markAsFinished() {
  inProgress_ = false;
  removeTemporaryBodyFiles();
  releaseConnectionAndBodyFile();
  statusTimer_.reset();
  runEnded_ = true;
  // finish() may start the next request of the queue on this thread, which takes that
  // request's lock: never while this one's is held.
  cancelledLock_.runAfterUnlock([self = shared_from_this()] { self->finish(); });
}

// ---------------------------------------------------------------------------------------
// Sending

// Builds the body once, as the first send does; the queue that counts bodies when it
// takes requests calls it earlier.
bool HTTPRequest::buildAndMeasurePostBody() {
  std::lock_guard lock(cancelledLock_);
  if (!haveBuiltPostBody_) buildPostBody();  // a subclass's body (a form)
  if (!finishPostBodyFile()) return false;
  if (!haveBuiltPostBody_ && shouldStreamPostDataFromDisk_ && !postBodyFilePath_.empty()) {
    bodyFromFile_ = true;
    std::string measured = postBodyFilePath_;
    if (shouldCompressRequestBody_) {
      compressedPostBodyFilePath_ = newTemporaryPath("body");
      if (compressedPostBodyFilePath_.empty() ||
          zlibFileToFile(postBodyFilePath_, compressedPostBodyFilePath_, true) != 0) {
        failWithError(
            makeError(InternalErrorWhileBuildingRequestType, "Unable to compress request body"));
        return false;
      }
      measured = compressedPostBodyFilePath_;
    }
    std::error_code ec;
    auto size = fs::file_size(measured, ec);
    if (ec) {
      failWithError(fileError("Failed to get attributes for file at path '" + measured + "'"));
      return false;
    }
    postLength_ = size;
    if (postLength_ > 0 &&
        (requestMethod_ == "GET" || requestMethod_ == "DELETE" || requestMethod_ == "HEAD")) {
      requestMethod_ = "POST";
    }
    haveBuiltPostBody_ = true;
  }
  if (!haveBuiltPostBody_) {
    compressedPostBody_.reset();
    if (shouldCompressRequestBody_) {
      std::optional<std::string> compressed = compressData(postBody());
      if (!compressed) {
        failWithError(
            makeError(InternalErrorWhileBuildingRequestType, "Unable to compress request body"));
        return false;
      }
      compressedPostBody_ = std::make_shared<const std::string>(std::move(*compressed));
      postLength_ = compressedPostBody_->size();
    } else {
      postLength_ = postBody().size();
    }
    if (postLength_ > 0 &&
        (requestMethod_ == "GET" || requestMethod_ == "DELETE" || requestMethod_ == "HEAD")) {
      requestMethod_ = "POST";
    }
    haveBuiltPostBody_ = true;
  }
  return true;
}

void HTTPRequest::startRequest() {
  // Preparation calls out (cache, cookies, credentials, body files): whatever it throws
  // ends this request with the exception's error instead of escaping to the caller (a
  // synchronous start) or the network thread (an asynchronous one).
  try {
    sendRequest();
  } catch (const platform::Exception& e) {
    failWithError(unhandledExceptionError(e.name(), e.reason()));
  } catch (const std::exception& e) {
    failWithError(unhandledExceptionError("std::exception", e.what()));
  } catch (...) {
    failWithError(unhandledExceptionError("unknown exception", ""));
  }
}

void HTTPRequest::sendRequest() {
  complete_ = false;
  // Parsed once per send: the message, the proxy choice and the stream use these.
  std::string urlString = url_.isHttp() ? url_.string() : std::string();
  std::optional<platform::HttpUrlParts> urlParts = platform::parseHttpUrl(urlString);
  if (!urlParts) {
    failWithError(UnableToCreateRequestError());
    return;
  }
  if (requiresHTTPS_ && url_.scheme() != "https") {
    failWithError(makeError(UnableToCreateRequestErrorType,
                            "The request requires https and its address is not https"));
    return;
  }
  // A body that cannot be built fails the request before it has started.
  if (!buildAndMeasurePostBody()) return;
  deliver(Event::Started);
  if (RunLoop::isMainThread()) {
    // A synchronous request has just run its receivers, which may have moved it.
    urlString = url_.string();
    urlParts = platform::parseHttpUrl(urlString);
  }
  downloadComplete_ = false;
  totalBytesRead_ = 0;
  bodyBytesInMemory_ = 0;
  bodyBytesLimit_ = maxResponseBodyBytes();  // read once: the setting is not looked up per read
  {
    const platform::TimePoint now = platform::Clock::now();
    if (!deadlineStart_) deadlineStart_ = now;
    // A credentials question's wait for its answer is a person's time, not the server's.
    if (credentialsWaitStart_) *deadlineStart_ += now - *credentialsWaitStart_;
    credentialsWaitStart_.reset();
  }
  beginSendProgress();
  if (!originalURL_) originalURL_ = url_;
  contentLength_ = 0;
  haveResponseHeaders_ = false;
  responseHeaders_.clear();
  // A body that goes to a file leaves no bytes here.
  if (writesBodyToFile()) rawResponseData_.reset();
  else rawResponseData_ = std::string();

  buildRequestHeaders();
  if (!applyResumeRangeHeader()) return;
  if (answerFromCacheBeforeSending()) return;
  platform::HttpRequestMessage message(requestMethod_, std::move(urlString),
                                       useHTTPVersionOne_
                                           ? platform::HttpRequestMessage::Version::Http10
                                           : platform::HttpRequestMessage::Version::Http11);
  // The stored headers in their order, Content-Length (for a body) taking its sorted
  // place among them or the value of a stored one, without copying the map each send.
  // Every stored header passed the same check when it was added.
  constexpr std::string_view kContentLength = "Content-Length";
  bool lengthDue = postLength_ > 0;
  for (const auto& [name, value] : requestHeaders_) {
    if (lengthDue && !headerNameLess(name, kContentLength)) {
      lengthDue = false;
      bool replaces = !headerNameLess(kContentLength, name);
      (void)message.setHeader(replaces ? std::string_view(name) : kContentLength,
                              std::to_string(postLength_));
      if (replaces) continue;
    }
    (void)message.setHeader(name, value);
  }
  if (lengthDue) (void)message.setHeader(kContentLength, std::to_string(postLength_));
  applyAuthorizationHeader(message, urlParts ? &*urlParts : nullptr);
  std::unique_ptr<platform::HttpBodySource> bodySource;
  if (bodyFromFile_ && postLength_ > 0) {
    const std::string& path =
        compressedPostBodyFilePath_.empty() ? postBodyFilePath_ : compressedPostBodyFilePath_;
    bodySource = platform::HttpBodySource::fromFile(path);
    if (!bodySource) {
      failWithError(fileError("Failed to open file at path '" + path + "'"));
      return;
    }
  } else if (postLength_ > 0) {
    // The stream reads the body where it is: a resend or a redirect sends it again, and
    // a change to the request's body after this makes a copy of its own.
    bodySource = platform::HttpBodySource::fromSharedData(
        compressedPostBody_ ? compressedPostBody_ : std::shared_ptr<const std::string>(postBody_));
  }
  // Every body is read through the throttled stream, so uploads count as bandwidth.
  bodySource = throttledBodyStream(std::move(bodySource));

  std::uint64_t sourceLength = bodySource ? postLength_ : 0;
  readStream_ = urlParts ? HttpReadStream::create(std::move(message), std::move(*urlParts),
                                                  std::move(bodySource), sourceLength)
                         : HttpReadStream::create(std::move(message), std::move(bodySource),
                                                  sourceLength);
  if (!readStream_) {
    failWithError(makeError(InternalErrorWhileBuildingRequestType, "Unable to create read stream"));
    return;
  }
  readStream_->setValidatesCertificateChain(validatesSecureCertificate_);
  if (!applyProxyAutoConfiguration()) return;
  applyProxySettings();
  // One reading of the clock for the send: the pool's expiry, the activity time.
  const platform::TimePoint now = platform::Clock::now();
  choosePersistentConnection(now);
  if (!throttleWakeUpTimeIsInFuture()) scheduleReadStream(now);  // else the status timer does
  std::weak_ptr<HTTPRequest> weak = weak_from_this();
  readStream_->setClient([weak](HttpReadStream::Event event) {
    if (auto self = weak.lock()) self->handleNetworkEvent(event);
  });
  Error openError;
  if (!readStream_->open(&openError)) {
    Error e = makeError(InternalErrorWhileBuildingRequestType, "Unable to start HTTP connection");
    e.userInfo["NSUnderlyingError"] = openError.localizedDescription();
    failWithError(e);
    return;
  }
  announceSendProgress();
  lastActivityTime_ = now;
  statusTimer_ = platform::Timer::scheduled(*runLoop_, runLoopMode_, std::chrono::milliseconds(250),
                                            platform::Timer::Repeats::Yes, [weak] {
                                              if (auto self = weak.lock())
                                                self->checkRequestStatus();
                                            });
}

// The automatic headers, once per request (a redirect that turns the request into a
// GET builds them again).
void HTTPRequest::buildRequestHeaders() {
  if (mainRequest_) {
    std::lock_guard mainLock(mainRequest_->cancelledLock_);
    mainRequest_->buildRequestHeaders();
    requestHeaders_ = mainRequest_->requestHeaders_;
    if (originalURL_ && !originalURL_->sameOrigin(url_)) {
      // The main request's credentials and cookies are for its own origin, not for the
      // server a redirect led this request to.
      requestHeaders_.erase("Authorization");
      requestHeaders_.erase("Cookie");
      if (useCookiePersistence_) {
        auto cookies = platform::sharedHTTPCookieStorage().cookiesForURL(url_);
        if (!cookies.empty())
          requestHeaders_["Cookie"] = platform::HTTPCookie::requestHeaderValue(cookies);
      }
    }
    return;
  }
  if (haveBuiltRequestHeaders_) return;
  haveBuiltRequestHeaders_ = true;
  applyCookieHeader();
  if (!requestHeaders_.count("User-Agent")) {
    if (auto agent = defaultUserAgentString()) requestHeaders_["User-Agent"] = *agent;
  }
  if (allowCompressedResponse_) requestHeaders_["Accept-Encoding"] = "gzip";
  if (shouldCompressRequestBody_) requestHeaders_["Content-Encoding"] = "gzip";
}

void HTTPRequest::applyCookieHeader() {
  if (useCookiePersistence_) {
    for (auto& cookie : platform::sharedHTTPCookieStorage().cookiesForURL(url_)) {
      requestCookies_.push_back(std::move(cookie));
    }
  }
  const auto& cookies = mainRequest_ ? mainRequest_->requestCookies_ : requestCookies_;
  if (cookies.empty()) return;
  requestHeaders_["Cookie"] = platform::HTTPCookie::requestHeaderValue(cookies);
}

void HTTPRequest::scheduleReadStream() {
  if (!readStream_ || readStreamIsScheduled_) return;
  scheduleReadStream(platform::Clock::now());
}

void HTTPRequest::scheduleReadStream(platform::TimePoint now) {
  if (!readStream_ || readStreamIsScheduled_) return;
  countScheduledStream();
  lastActivityTime_ = now;
  readStream_->scheduleInRunLoop(*runLoop_, runLoopMode_);
  readStreamIsScheduled_ = true;
}

void HTTPRequest::unscheduleReadStream() {
  if (!readStream_ || !readStreamIsScheduled_) return;
  countUnscheduledStream();
  readStream_->unscheduleFromRunLoop();
  readStreamIsScheduled_ = false;
}

void HTTPRequest::destroyReadStream() {
  if (!readStream_) return;
  takeKeptBody();  // what came of a body before the end (a failure, a cancel) stays readable
  readStream_->setClient(nullptr);
  if (readStreamIsScheduled_) countUnscheduledStream();
  readStreamIsScheduled_ = false;
  readStream_->unscheduleFromRunLoop();
  if (!parkReadStream()) readStream_->close();  // a reusable one stays open in the pool
  readStream_.reset();
}

// ---------------------------------------------------------------------------------------
// Stream events

void HTTPRequest::handleNetworkEvent(HttpReadStream::Event event) {
  auto keepAlive = shared_from_this();
  std::lock_guard lock(cancelledLock_);
  if (complete_ || isCancelled()) return;
  // One reading of the clock serves the event: its activity time and the bandwidth.
  const platform::TimePoint now = platform::Clock::now();
  switch (event) {
    case HttpReadStream::Event::HasBytesAvailable:
      handleBytesAvailable(now);
      break;
    case HttpReadStream::Event::EndEncountered:
      handleStreamComplete();
      break;
    case HttpReadStream::Event::ErrorOccurred:
      handleStreamError();
      break;
    case HttpReadStream::Event::OpenCompleted:
    case HttpReadStream::Event::HeadComplete:  // the head is read with the first body bytes
      break;
  }
  performThrottling(now);
}

void HTTPRequest::readResponseHeaders() {
  const platform::HttpResponseMessage* head = readStream_ ? readStream_->responseHeader() : nullptr;
  if (!head || !head->isHeaderComplete()) return;
  haveResponseHeaders_ = true;
  responseHeaders_.assign(head->rawHeaders());
  responseStatusCode_ = head->statusCode();
  responseStatusMessage_ = head->statusLine();
  if (answerFromCacheOnHeaders()) return;  // finished from the cache
  readAuthenticationHeaders(*head);
  parseStringEncodingFromHeaders();

  std::vector<std::string> setCookies;
  for (const auto& [name, value] : head->rawHeaders()) {
    constexpr std::string_view kSetCookie = "Set-Cookie";
    if (headerNameLess(name, kSetCookie) || headerNameLess(kSetCookie, name)) continue;
    setCookies.push_back(value);
  }
  responseCookies_ = platform::HTTPCookie::cookiesWithResponseHeaderFields(setCookies, url_);
  if (useCookiePersistence_ && !responseCookies_.empty()) {
    platform::sharedHTTPCookieStorage().setCookies(responseCookies_, url_);
    for (const auto& cookie : responseCookies_) addSessionCookie(cookie);
  }

  readConnectionHeaders(*head);
  if (complete_) return;  // a part that does not continue the partial file
  decideRedirect();
  if (complete_) return;  // the redirect target was refused
  if (needsRedirect_) {
    deliver(Event::ReceivedHeaders);
    return;
  }
  trackDownloadSize(head->header("Content-Length"));
  deliver(Event::ReceivedHeaders);
}

void HTTPRequest::parseStringEncodingFromHeaders() {
  responseEncoding_ = defaultResponseEncoding_;
  responseCharset_.clear();
  std::optional<std::string> type = responseHeaders_.value("Content-Type");
  if (!type) return;
  std::optional<std::string_view> charset = charsetFromContentType(*type);
  if (!charset) return;
  if (auto known = platform::encodingFromName(*charset)) {
    responseEncoding_ = *known;
  } else if (platform::convertToUTF8({}, *charset, platform::ConversionMode::Lenient)) {
    // Any other charset the converter knows is read by its name.
    responseCharset_ = std::string(*charset);
  }
}

void HTTPRequest::decideRedirect() {
  if (!shouldRedirect_) return;
  int status = responseStatusCode_;
  if (status != 301 && status != 302 && status != 303 && status != 307) return;
  std::optional<std::string> location = responseHeaders_.value("Location");
  if (!location) return;
  auto target = platform::URL::resolve(*location, url_);
  // Only http and https are followed: a server must not send the request (and what it
  // carries) to a scheme this engine does not speak.
  if (!target || !target->isHttp() || target->host().empty()) {
    failWithError(UnableToCreateRequestError());
    return;
  }
  if (requiresHTTPS_ && target->scheme() != "https") {
    failWithError(makeError(UnableToCreateRequestErrorType,
                            "Redirect refused: the request requires https and the redirect "
                            "leads to an address that is not https"));
    return;
  }
  bool crossOrigin = !url_.sameOrigin(*target);
  bool keepsBody = status == 307 || (shouldUseRFC2616RedirectBehaviour_ && status != 303);
  if (keepsBody && crossOrigin && postLength_ > 0) {
    // A body (a password, a consumer secret) goes only to the origin it was given for,
    // never to another server or over plain http after https.
    failWithError(makeError(UnableToCreateRequestErrorType,
                            "Redirect refused: it would send the request body to another "
                            "origin (scheme, host or port)"));
    return;
  }
  if (crossOrigin) forgetServerChallenge();
  if (keepsBody) {
    // Method, body and headers stay; the Cookie header is made again for the new URL.
    requestHeaders_.erase("Cookie");
    if (crossOrigin) requestHeaders_.erase("Authorization");
    haveBuiltRequestHeaders_ = false;
  } else {
    requestMethod_ = "GET";
    postBody_.reset();
    compressedPostBody_.reset();
    postLength_ = 0;
    bodyFromFile_ = false;
    HeaderMap kept;
    if (auto agent = requestHeaders_.find("User-Agent"); agent != requestHeaders_.end()) {
      kept.insert(*agent);
    }
    requestHeaders_ = std::move(kept);
    haveBuiltRequestHeaders_ = false;
  }
  url_ = *target;
  needsRedirect_ = true;
  // Cookies added by hand stay with the first server; the jar's go where they belong.
  requestCookies_.clear();
}

// Sends the request again to the redirect target. Runs from a task of its own, since the
// old stream may be in the middle of calling us.
void HTTPRequest::performRedirect() {
  auto keepAlive = shared_from_this();
  std::lock_guard lock(cancelledLock_);
  if (isCancelled() || error_ || runEnded_ || endPosted_) return;
  destroyReadStream();
  statusTimer_.reset();
  needsRedirect_ = false;
  ++redirectCount_;
  if (redirectCount_ > kMaxRedirects) {
    failWithError(TooMuchRedirectionError());
    return;
  }
  startRequest();
}

void HTTPRequest::handleBytesAvailable(platform::TimePoint now) {
  if (!haveResponseHeaders_) readResponseHeaders();
  if (complete_ || !readStream_ || !readStream_->hasBytesAvailable()) return;
  std::size_t chunk = readChunkSize();
  chunk = throttledReadLength(chunk);  // a bandwidth limit cuts the read further
  // A body kept in memory is read straight onto the end of the response data; other
  // bytes go through a buffer on their way elsewhere.
  bool toMemory =
      !needsRedirect_ && !authenticationNeeded_ && !answersDidReceiveData() && !writesBodyToFile();
  std::string buffer;
  long n;
  if (toMemory) {
    // A body announced beyond the bound fails before a byte of it is kept.
    if (requestMethod_ != "HEAD" && failIfBodyTooLarge(contentLength_)) return;
    // The body stays in the stream's buffer as it comes and changes hands whole at the
    // end (takeKeptBody): copied once from the socket, never again per read. A body that
    // fits one read needs no room made first.
    if (contentLength_ > chunk) reserveResponseData();
    n = readStream_->readKeeping(chunk);
  } else {
    takeKeptBody();  // bytes kept before a receiver turned up stay first
    buffer.resize(chunk);
    n = readStream_->read(reinterpret_cast<std::uint8_t*>(buffer.data()), chunk);
  }
  if (n < 0) {
    handleStreamError();
    return;
  }
  if (n == 0) return;
  totalBytesRead_ += std::uint64_t(n);
  lastActivityTime_ = now;
  incrementBandwidthUsedInLastSecond(std::uint64_t(n));
  if (toMemory) {
    bodyBytesInMemory_ += std::uint64_t(n);
    (void)failIfBodyTooLarge(bodyBytesInMemory_);
    return;
  }
  if (needsRedirect_) return;  // a redirect's body is dropped
  // So is a challenge's: its answer is resent.
  if (authenticationNeeded_) return;
  if (deliverReceivedData(buffer.data(), std::size_t(n))) return;  // the delegate takes them
  (void)writeDownloadBytes(buffer.data(), std::size_t(n));
}

bool HTTPRequest::failIfBodyTooLarge(std::uint64_t size) {
  const std::size_t limit = bodyBytesLimit_;
  if (size <= limit) return false;
  // None of the body stays: holding it is what the bound is against.
  if (readStream_) (void)readStream_->takeKeptBody();
  rawResponseData_.reset();
  failWithError(makeError(ConnectionFailureErrorType,
                          "The response body is larger than " + std::to_string(limit) +
                              " bytes (setting " +
                              std::string(platform::kMaxResponseBytesSetting.key) + ")"));
  return true;
}

// Room for the whole body before its first bytes, as the Content-Length announces it: no
// copying as the data grows. A length beyond a sane size is not taken on trust; such a
// body grows as it comes.
void HTTPRequest::reserveResponseData() {
  constexpr std::uint64_t kMaxReservation = 32 * 1024 * 1024;
  if (contentLength_ == 0) return;
  readStream_->reserveKeptBody(std::size_t(std::min(contentLength_, kMaxReservation)));
}

void HTTPRequest::takeKeptBody() {
  if (!readStream_) return;
  std::string kept = readStream_->takeKeptBody();
  if (kept.empty()) return;
  if (!rawResponseData_ || rawResponseData_->empty()) {
    rawResponseData_ = std::move(kept);
  } else {
    rawResponseData_->append(kept);
  }
}

bool HTTPRequest::writeDownloadBytes(const char* bytes, std::size_t size) {
  if (!downloadWriter_) {
    if (temporaryFileDownloadPath_.empty())
      temporaryFileDownloadPath_ = newTemporaryPath("download");
    if (!temporaryFileDownloadPath_.empty()) {
      downloadWriter_ =
          openFile(temporaryFileDownloadPath_, appendsToPartialDownload() ? "ab" : "wb");
    }
    if (!downloadWriter_) {
      failWithError(
          fileError("Failed to create file at path '" + temporaryFileDownloadPath_ + "'"));
      return false;
    }
    downloadFileStarted_ = true;
  }
  if (partBytesLeft_) {
    if (size > *partBytesLeft_) {
      refusePartPastItsRange("The server's partial answer runs past the range it names "
                             "(Content-Range: " +
                             responseHeaders_.value("Content-Range").value_or("") + ")");
      return false;
    }
    *partBytesLeft_ -= size;
  }
  if (size > 0 && std::fwrite(bytes, 1, size, downloadWriter_.get()) != size) {
    failWithError(
        fileError("Failed to write to file at path '" + temporaryFileDownloadPath_ + "'"));
    return false;
  }
  return true;
}

// Closes the temporary file and puts the body at the destination (inflated when the
// response is gzipped). The error when that fails; the destination is then untouched.
std::optional<Error> HTTPRequest::moveDownloadIntoPlace() {
  if (!downloadWriter_ && !writeDownloadBytes(nullptr, 0)) return error_;
  bool flushed = std::fflush(downloadWriter_.get()) == 0;
  downloadWriter_.reset();
  if (!flushed) {
    return fileError("Failed to write to file at path '" + temporaryFileDownloadPath_ + "'");
  }
  std::string source = temporaryFileDownloadPath_;
  std::string inflated;
  if (isResponseCompressed()) {
    inflated = newTemporaryPath("inflated");
    // A file is held to the bound a body in memory is held to: a small compressed body
    // must not fill the disk.
    const std::size_t limit = maxInflatedBytes();
    int result = inflated.empty() ? 1 : zlibFileToFile(source, inflated, false, limit);
    if (result != 0) {
      std::error_code ec;
      if (!inflated.empty()) fs::remove(inflated, ec);
      if (result == kZlibOutputTooLarge) return inflatesTooFarError(limit);
      return fileError("Decompression of " + source + " failed with code " +
                       std::to_string(result));
    }
    source = inflated;
  }
  // A file already at the destination is replaced.
  std::error_code ec;
  fs::remove(downloadDestinationPath_, ec);
  if (ec) {
    std::error_code ignored;
    if (!inflated.empty()) fs::remove(inflated, ignored);
    return fileError("Unable to remove file at path '" + downloadDestinationPath_ + "'", ec);
  }
  if (std::error_code moved = moveFile(source, downloadDestinationPath_)) {
    std::error_code ignored;
    if (!inflated.empty()) fs::remove(inflated, ignored);
    return fileError("Failed to move file from '" + source + "' to '" + downloadDestinationPath_ +
                     "'",
                     moved);
  }
  if (!inflated.empty()) return removeTemporaryDownloadFile();
  downloadFileStarted_ = false;
  return std::nullopt;
}

std::optional<Error> HTTPRequest::removeTemporaryDownloadFile() {
  downloadWriter_.reset();
  std::optional<Error> failure;
  if (downloadFileStarted_ && !temporaryFileDownloadPath_.empty()) {
    std::error_code ec;
    fs::remove(temporaryFileDownloadPath_, ec);
    if (ec) {
      failure =
          fileError("Failed to delete file at path '" + temporaryFileDownloadPath_ + "'", ec);
    }
  }
  downloadFileStarted_ = false;
  return failure;
}

void HTTPRequest::removeTemporaryBodyFiles() {
  if (compressedPostBodyFilePath_.empty()) return;
  std::error_code ec;
  fs::remove(compressedPostBodyFilePath_, ec);
  compressedPostBodyFilePath_.clear();
}

std::string HTTPRequest::privateTemporaryFolder() {
  static std::mutex mutex;
  static std::string folder;
  static std::string madeUnder;
  std::lock_guard lock(mutex);
  std::string tmp = platform::AppHome::tmp().string();
  if (!folder.empty() && madeUnder == tmp && fs::is_directory(folder)) return folder;
  std::string pattern = tmp + "/HTTPRequest-XXXXXX";
  std::error_code ec;
  fs::create_directories(tmp, ec);
  if (!::mkdtemp(pattern.data())) return {};  // mkdtemp makes it with mode 0700
  folder = pattern;
  madeUnder = tmp;
  return folder;
}

void HTTPRequest::handleStreamComplete() {
  takeKeptBody();
  downloadComplete_ = true;
  if (!haveResponseHeaders_) readResponseHeaders();
  if (complete_) return;
  if (needsRedirect_) {
    runLoop_->post([self = shared_from_this()] { self->performRedirect(); }, runLoopMode_);
    return;
  }
  lastBytesSent_ = totalBytesSent_;
  totalBytesSent_ = readStream_ ? readStream_->bodyBytesWritten() : 0;
  if (authenticationNeeded_) {
    waitForCredentials();  // the challenge step follows
    return;
  }
  if (writesBodyToFile() && !mainRequest_) {
    if (partBytesLeft_ && *partBytesLeft_ > 0) {
      refusePartPastItsRange("The server's partial answer ended before the end of the range "
                             "it names (Content-Range: " +
                             responseHeaders_.value("Content-Range").value_or("") + ")");
      return;
    }
    if (auto failure = moveDownloadIntoPlace()) {
      if (!error_) failWithError(*failure);
      (void)removeTemporaryDownloadFile();  // already failing: a leftover is no news
      return;
    }
  } else if (auto failure = inflatedSizeProblem()) {
    failWithError(*failure);
    return;
  }
  storeResponseInCache();
  freePersistentConnection();
  complete_ = true;
  updateProgressIndicators();
  reportFinished();
  // The stream's end event calls us: the stream may be parked or closed from inside its
  // own callback, and the status timer is not firing. No extra turn for the tear-down.
  endRun(TearDown::NowOnRunThread);
}

std::optional<Error> HTTPRequest::inflatedSizeProblem() const {
  if (!rawResponseData_ || rawResponseData_->empty() || !isResponseCompressed()) {
    return std::nullopt;
  }
  const std::size_t limit = maxInflatedBytes();
  if (inflateAtMost(*rawResponseData_, limit, nullptr) != Inflation::TooLarge) {
    return std::nullopt;
  }
  return inflatesTooFarError(limit);
}

void HTTPRequest::handleStreamError() {
  std::optional<Error> underlying = readStream_ ? readStream_->error() : std::nullopt;
  if (error_) return;
  if (retryAfterLostConnection(underlying)) return;  // resent on a new connection
  std::string description = "A connection failure occurred";
  if (underlying && underlying->code >= -9818 && underlying->code <= -9800) {
    description += ": SSL problem (possibly a bad/expired/self-signed certificate)";
  }
  Error e = makeError(ConnectionFailureErrorType, description);
  if (underlying) {
    e.userInfo["NSUnderlyingError"] = underlying->domain + " " + std::to_string(underlying->code) +
                                      ": " + underlying->localizedDescription();
  }
  failWithError(e);
}

// ---------------------------------------------------------------------------------------
// Status timer and time-out

void HTTPRequest::checkRequestStatus() {
  auto keepAlive = shared_from_this();
  std::lock_guard lock(cancelledLock_);
  if (isCancelled() || complete_) return;
  performThrottling();
  if (deadlineHasPassed(platform::Clock::now())) {
    // Never resent: the deadline is the request's, not one send's.
    failWithError(makeError(RequestTimedOutErrorType,
                            "The request did not finish within its deadline of " +
                                platform::formatDouble(totalTimeOutSeconds_, "%g") +
                                " seconds"));
    return;
  }
  if (shouldTimeOut()) {
    if (retryOnTimeOut()) return;
    failWithError(RequestTimedOutError());
    return;
  }
  if (readStream_ && postLength_ > 0) {
    lastBytesSent_ = totalBytesSent_;
    std::uint64_t sent = readStream_->bodyBytesWritten();
    // The growth is not counted as bandwidth here: the body reads already counted it.
    if (sent > totalBytesSent_) {
      totalBytesSent_ = sent;
      lastActivityTime_ = platform::Clock::now();
    }
  }
  updateProgressIndicators();
}

bool HTTPRequest::deadlineHasPassed(platform::TimePoint now) const {
  if (totalTimeOutSeconds_ <= 0 || !deadlineStart_) return false;
  return std::chrono::duration<double>(now - *deadlineStart_).count() > totalTimeOutSeconds_;
}

bool HTTPRequest::shouldTimeOut() const {
  if (!readStreamIsScheduled_ || !lastActivityTime_ || timeOutSeconds_ <= 0) return false;
  double idle = std::chrono::duration<double>(platform::Clock::now() - *lastActivityTime_).count();
  if (idle <= timeOutSeconds_) return false;
  // The stream layer may take a first slice of the body into its buffers at once and
  // only then wait for the server; allow half as long again before giving up on a body.
  if (postLength_ == 0) return true;
  if (uploadBufferSize_ > 0 && totalBytesSent_ > uploadBufferSize_) return true;  // past it
  return idle > 1.5 * timeOutSeconds_;
}

// ---------------------------------------------------------------------------------------
// Callbacks on the main thread

void HTTPRequest::deliver(Event event) {
  if (event != Event::Failed && (error_ || mainRequest_)) return;
  // The failure of a HEAD request serving another goes to the receivers of that one.
  std::shared_ptr<HTTPRequest> owner = mainRequest_ ? mainRequest_ : shared_from_this();
  std::shared_ptr<HTTPRequest> subject = owner;
  // Nobody to tell: no task for the main thread. Receivers set later hear later events.
  if (!owner->hasReceiverFor(event)) return;
  reportOnMainThread([owner, subject, event] { deliverTo(owner, subject, event); });
}

void HTTPRequest::reportOnMainThread(std::function<void()> report) {
  if (RunLoop::isMainThread()) {
    std::lock_guard lock(cancelledLock_);
    if (!(runLoop_ && runLoop_->isCurrent())) {
      // Ended here (cancelled, or its credentials question turned down, then perhaps
      // answered from the cache) while it runs on another thread, which takes this lock
      // to tear the run down. A receiver may wait for that (by letting go of the queue
      // that runs the request), so it is told once this thread has let go of the lock:
      // still before the call that ended the request returns, and events and progress
      // in the order they were made.
      cancelledLock_.runAfterUnlock(std::move(report));
      return;
    }
  }
  callOnMainThread(std::move(report));
}

// Waits exactly when already on the main thread: a synchronous request there gets its
// callbacks before it returns, and the network thread never blocks on the main one. The
// network thread batches its wake-ups of the main thread: the answers of the requests it
// handles in one busy spell cost the main thread one wake-up, not one each.
void HTTPRequest::callOnMainThread(std::function<void()> fn) {
  if (RunLoop::isMainThread()) {
    platform::performOnMainThread(std::move(fn), platform::WaitUntilDone::Yes);
    return;
  }
  platform::performOnMainThread(
      std::move(fn), platform::WaitUntilDone::No,
      tOnNetworkThread ? platform::WakeUp::Batched : platform::WakeUp::Now);
}

bool HTTPRequest::hasReceiverFor(Event event) const {
  std::lock_guard lock(cancelledLock_);
  if (delegate_ || queue_) return true;
  switch (event) {
    case Event::Started:
      return bool(didStartSelector_);
    case Event::ReceivedHeaders:
      return bool(didReceiveResponseHeadersSelector_);
    case Event::Finished:
      return bool(didFinishSelector_);
    case Event::Failed:
      return bool(didFailSelector_);
  }
  return true;
}

void HTTPRequest::deliverTo(const std::shared_ptr<HTTPRequest>& owner,
                            const std::shared_ptr<HTTPRequest>& subject, Event event) {
  Selector named;
  HTTPRequestDelegate* delegate;
  HTTPRequestDelegate* queue;
  {
    std::lock_guard lock(owner->cancelledLock_);
    delegate = owner->delegate_;
    queue = owner->queue_;
    switch (event) {
      case Event::Started:
        named = owner->didStartSelector_;
        break;
      case Event::ReceivedHeaders:
        named = owner->didReceiveResponseHeadersSelector_;
        break;
      case Event::Finished:
        named = owner->didFinishSelector_;
        break;
      case Event::Failed:
        named = owner->didFailSelector_;
        break;
    }
  }
  if (named) {
    named(*subject);
  } else if (delegate) {
    switch (event) {
      case Event::Started:
        delegate->requestStarted(*subject);
        break;
      case Event::ReceivedHeaders:
        delegate->requestReceivedResponseHeaders(*subject);
        break;
      case Event::Finished:
        delegate->requestFinished(*subject);
        break;
      case Event::Failed:
        delegate->requestFailed(*subject);
        break;
    }
  }
  // The receiver is read again: the delegate's callback may have cleared it.
  if (queue && owner->queue() == queue) {
    switch (event) {
      case Event::Started:
        queue->requestStarted(*subject);
        break;
      case Event::ReceivedHeaders:
        queue->requestReceivedResponseHeaders(*subject);
        break;
      case Event::Finished:
        queue->requestFinished(*subject);
        break;
      case Event::Failed:
        queue->requestFailed(*subject);
        break;
    }
  }
}

}  // namespace http
