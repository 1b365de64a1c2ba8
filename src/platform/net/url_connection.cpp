#include "platform/net/url_connection.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/base/settings.h"
#include "platform/base/string_utils.h"
#include "platform/net/cookie_storage.h"
#include "platform/net/http_cookie.h"
#include "platform/net/net_settings.h"

namespace platform {

namespace {

// A request body that goes out only once its owner's gate lets it: the gate is asked when
// the socket first takes body bytes. Kept back, the source ends at once, which fails the
// stream before a byte of the body is written; *refused tells the connection why.
class GatedBodySource : public HttpBodySource {
 public:
  GatedBodySource(std::string data, const std::function<bool()>& gate, bool* refused)
      : data_(std::move(data)), gate_(gate), refused_(refused) {}
  long read(std::uint8_t* buffer, std::size_t size) override {
    std::string_view next = lend(size);
    std::copy(next.begin(), next.end(), buffer);
    return long(next.size());
  }
  bool lends() const override { return true; }
  std::string_view lend(std::size_t size) override {
    if (!asked_) {
      asked_ = true;
      *refused_ = !gate_();
    }
    if (*refused_) return {};
    std::string_view next = std::string_view(data_).substr(offset_, size);
    offset_ += next.size();
    return next;
  }

 private:
  std::string data_;
  const std::function<bool()>& gate_;  // the connection's, which owns the stream that owns us
  bool* refused_;
  bool asked_ = false;
  std::size_t offset_ = 0;
};

constexpr std::string_view kSynchronousMode = "platform.URLConnection.synchronous";
constexpr std::size_t kReadChunk = 64 * 1024;

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The URL text sent on the wire: a fragment never leaves the client.
std::string withoutFragment(const std::string& url) {
  return url.substr(0, url.find('#'));
}

// Undoes %XX escapes of a file URL path; empty when an escape is malformed or decodes
// to NUL (which would cut the path short).
std::optional<std::string> percentDecodePath(std::string_view path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out += path[i];
      continue;
    }
    if (i + 2 >= path.size()) return std::nullopt;
    int hi = hexDigitValue(path[i + 1]);
    int lo = hexDigitValue(path[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    out += char(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string mimeTypeForPath(const std::filesystem::path& path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".txt", "text/plain"},
      {".xml", "application/xml"},
      {".json", "application/json"},
      {".css", "text/css"},
      {".js", "application/javascript"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".gif", "image/gif"},
  }};
  std::string ext = path.extension().string();
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return std::string(type);
  }
  return "application/octet-stream";
}

long urlErrorForStreamError(const Error& e) {
  if (e.domain != kHttpStreamErrorDomain) return kURLErrorUnknown;
  switch (e.code) {
    case kHttpStreamHostNotFound:
      return kURLErrorCannotFindHost;
    case kHttpStreamConnectionRefused:
    case kHttpStreamHostUnreachable:
    case kHttpStreamNotConnected:
      return kURLErrorCannotConnectToHost;
    case kHttpStreamTimedOut:
      return kURLErrorTimedOut;
    case kHttpStreamConnectionReset:
    case kHttpStreamBrokenPipe:
    case kHttpStreamConnectionLost:
    case kHttpStreamResponseTruncated:
      return kURLErrorNetworkConnectionLost;
    case kHttpStreamBadServerResponse:
      return kURLErrorBadServerResponse;
    case kHttpStreamUnsupportedUrl:
      return kURLErrorUnsupportedURL;
    default:
      break;
  }
  if (e.code >= -9818 && e.code <= -9800) return kURLErrorSecureConnectionFailed;
  return kURLErrorUnknown;
}

}  // namespace

std::size_t maxResponseBytes() {
  return Settings::shared().get(kMaxResponseBytesSetting);
}

URLConnection::URLConnection(URLRequest request, URLConnectionDelegate* delegate)
    : originalRequest_(request), currentRequest_(std::move(request)), delegate_(delegate) {}

URLConnection::~URLConnection() = default;

std::unique_ptr<URLConnection> URLConnection::connectionWithRequest(
    URLRequest request, URLConnectionDelegate* delegate) {
  auto connection = std::make_unique<URLConnection>(std::move(request), delegate);
  connection->start();
  return connection;
}

void URLConnection::scheduleInRunLoop(RunLoop& loop, std::string_view mode) {
  loop_ = &loop;
  mode_ = std::string(mode);
}

void URLConnection::start() {
  if (state_ != State::Idle) return;
  if (!loop_) loop_ = &RunLoop::current();
  state_ = State::Loading;
  if (limits_.deadline) {
    // A member timer on our loop, as the idle one; the failure runs from a task so the
    // timer is never destroyed from inside its own callback.
    deadline_ = Timer::scheduled(*loop_, mode_, *limits_.deadline, Timer::Repeats::No, [this] {
      loop_->post(
          weak_.handle(), [this] { onDeadline(); }, mode_);
    });
  }
  // The weak handle drops the first step when the connection is gone or cancelled.
  loop_->post(
      weak_.handle(), [this] { begin(); }, mode_);
}

void URLConnection::cancel() {
  state_ = State::Done;
  timeout_.reset();
  deadline_.reset();
  stream_.reset();
  weak_.invalidateHandles();
}

void URLConnection::begin() {
  if (state_ != State::Loading) return;
  std::optional<URL> url = URL::parse(currentRequest_.url());
  if (!url) return failWith(kURLErrorBadURL, "The URL is not valid.");
  if (url->scheme() == "file") {
    if (!allowsFileURLs_) return failWith(kURLErrorUnsupportedURL, "File URLs are not allowed.");
    return loadFile(*url);
  }
  if (!url->isHttp()) return failWith(kURLErrorUnsupportedURL, "The URL is not supported.");
  startHop();
}

void URLConnection::loadFile(const URL& url) {
  if (!url.host().empty() && url.host() != "localhost") {
    return failWith(kURLErrorUnsupportedURL, "Only local file URLs are supported.");
  }
  std::optional<std::string> decoded = percentDecodePath(url.path());
  if (!decoded || decoded->empty()) return failWith(kURLErrorBadURL, "The file URL is not valid.");
  std::filesystem::path path(*decoded);
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) {
    return failWith(kURLErrorFileDoesNotExist, "The file does not exist.");
  }
  if (std::filesystem::is_directory(status)) {
    return failWith(kURLErrorFileIsDirectory, "The file is a folder.");
  }
  if (const auto size = std::filesystem::file_size(path, ec); !ec && size > limits_.maxBodyBytes) {
    return failWith(kURLErrorDataLengthExceedsMaximum, "The file is larger than the limit.");
  }
  std::ifstream in(path, std::ios::binary);
  std::string data;
  if (in) data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    return failWith(kURLErrorNoPermissionsToReadFile, "The file could not be read.");
  }

  WeakHandle alive = weak_.handle();
  URLResponse response(url.string(), mimeTypeForPath(path), std::int64_t(data.size()), "");
  responseDelivered_ = true;
  delegate_->didReceiveResponse(*this, response);
  if (!alive.isAlive() || state_ != State::Loading) return;
  if (data.size() > limits_.maxBodyBytes) {
    return failWith(kURLErrorDataLengthExceedsMaximum, "The file is larger than the limit.");
  }
  if (!data.empty()) {
    delegate_->didReceiveData(*this, data);
    if (!alive.isAlive() || state_ != State::Loading) return;
  }
  finish();
}

void URLConnection::startHop() {
  std::optional<URL> url = URL::parse(currentRequest_.url());
  if (!url || !url->isHttp()) {
    return failWith(kURLErrorUnsupportedURL, "The URL is not supported.");
  }
  HttpRequestMessage message(currentRequest_.httpMethod(), withoutFragment(currentRequest_.url()));
  for (const auto& [name, value] : currentRequest_.allHTTPHeaderFields()) {
    Error headerError;
    if (!message.setHeader(name, value, &headerError)) {
      return failWith(kURLErrorBadURL, "The request has an invalid header.", &headerError);
    }
  }
  if (currentRequest_.httpShouldHandleCookies() && !message.header("Cookie")) {
    std::string cookies = sharedHTTPCookieStorage().cookieHeaderForURL(*url);
    // The jar's names and values come from Set-Cookie lines that were valid header
    // text, so this cannot be refused; a refusal would only leave the header out.
    if (!cookies.empty()) (void)message.setHeader("Cookie", cookies);
  }
  if (currentRequest_.cachePolicy() ==
          URLRequest::CachePolicy::ReloadIgnoringLocalAndRemoteCacheData &&
      !message.header("Cache-Control")) {
    (void)message.setHeader("Cache-Control", "no-cache");
    (void)message.setHeader("Pragma", "no-cache");
  }
  if (authentication_ && credentials_) {
    // A refusal leaves the header out; the server's new challenge is then delivered.
    (void)authentication_->applyCredentials(message, *credentials_);
  }
  responseDelivered_ = false;
  bodyRefused_ = false;
  const std::string& body = currentRequest_.httpBody();
  if (bodyGate_ && !body.empty()) {
    stream_ = HttpReadStream::create(
        std::move(message), std::make_unique<GatedBodySource>(body, bodyGate_, &bodyRefused_),
        body.size());
  } else {
    if (!body.empty()) message.setBody(body);
    stream_ = HttpReadStream::create(std::move(message));
  }
  // The stream is a member and delivers its events from tasks of our loop, so `this`
  // outlives every call.
  stream_->setClient([this](HttpReadStream::Event event) { onStreamEvent(event); });
  stream_->scheduleInRunLoop(*loop_, mode_);
  Error openError;
  if (!stream_->open(&openError)) {
    return failWith(urlErrorForStreamError(openError), openError.localizedDescription(),
                    &openError);
  }
  armTimeout();
}

void URLConnection::onStreamEvent(HttpReadStream::Event event) {
  if (state_ != State::Loading || !stream_) return;
  armTimeout();
  switch (event) {
    case HttpReadStream::Event::OpenCompleted:
      return;
    case HttpReadStream::Event::ErrorOccurred: {
      if (bodyRefused_) {
        return failWith(kURLErrorCancelled, "The request was cancelled before its body was sent.");
      }
      Error streamError = stream_->error().value_or(
          Error{std::string(kHttpStreamErrorDomain), kHttpStreamSocketError, {}});
      return failWith(urlErrorForStreamError(streamError), streamError.localizedDescription(),
                      &streamError);
    }
    case HttpReadStream::Event::HeadComplete:  // the response is told before its body
    case HttpReadStream::Event::HasBytesAvailable:
    case HttpReadStream::Event::EndEncountered:
      break;
  }
  if (!responseDelivered_) {
    const HttpResponseMessage* head = stream_->responseHeader();
    if (!head) {
      if (event == HttpReadStream::Event::EndEncountered) {
        failWith(kURLErrorBadServerResponse, "The server sent no response.");
      }
      return;
    }
    // A copy: following a redirect replaces the stream that holds the head.
    HttpResponseMessage headCopy = *head;
    if (!handleHead(headCopy)) return;
  }
  WeakHandle alive = weak_.handle();
  readBody();
  if (!alive.isAlive() || state_ != State::Loading) return;
  if (event == HttpReadStream::Event::EndEncountered && !stream_->hasBytesAvailable()) finish();
}

bool URLConnection::handleHead(const HttpResponseMessage& head) {
  std::optional<URL> current = URL::parse(currentRequest_.url());
  if (currentRequest_.httpShouldHandleCookies() && current) storeCookies(head);

  if (isRedirectStatus(head.statusCode()) && current) {
    if (auto location = head.header("Location")) {
      if (auto target = URL::resolve(*location, *current)) return followRedirect(head, *target);
    }
  }

  WeakHandle alive = weak_.handle();
  HTTPURLResponse response(withoutFragment(currentRequest_.url()), head);
  int status = head.statusCode();
  if ((status == 401 && head.header("WWW-Authenticate")) ||
      (status == 407 && head.header("Proxy-Authenticate"))) {
    auto disposition = delegate_->didReceiveAuthenticationChallenge(*this, response);
    if (!alive.isAlive() || state_ != State::Loading) return false;
    if (disposition == AuthenticationChallengeDisposition::Cancel) {
      failWith(kURLErrorUserCancelledAuthentication, "The authentication was cancelled.");
      return false;
    }
    if (disposition == AuthenticationChallengeDisposition::UseProposedCredential &&
        retryWithProposedCredential(head)) {
      return false;
    }
  }
  return deliverResponse(response);
}

bool URLConnection::deliverResponse(const HTTPURLResponse& response) {
  // A length announced past the limit ends the load before a byte of it is read.
  if (currentRequest_.httpMethod() != "HEAD" && response.expectedContentLength() > 0 &&
      std::uint64_t(response.expectedContentLength()) > limits_.maxBodyBytes) {
    failWith(kURLErrorDataLengthExceedsMaximum,
             "The response is longer than " + std::to_string(limits_.maxBodyBytes) + " bytes.");
    return false;
  }
  WeakHandle alive = weak_.handle();
  responseDelivered_ = true;
  bodyBytes_ = 0;
  delegate_->didReceiveResponse(*this, response);
  return alive.isAlive() && state_ == State::Loading;
}

bool URLConnection::followRedirect(const HttpResponseMessage& head, const URL& target) {
  if (++redirects_ > kMaxRedirects) {
    failWith(kURLErrorHTTPTooManyRedirects, "Too many redirects.");
    return false;
  }
  std::optional<URL> current = URL::parse(currentRequest_.url());

  URLRequest next = currentRequest_;
  next.setURL(target.string());
  const std::string& method = currentRequest_.httpMethod();
  int status = head.statusCode();
  if ((status == 303 && method != "HEAD") ||
      ((status == 301 || status == 302) && method == "POST")) {
    next.setHTTPMethod("GET");
    next.setHTTPBody({});
    next.setValue(std::nullopt, "Content-Type");
    next.setValue(std::nullopt, "Content-Length");
  }
  if (!current || !current->sameOrigin(target)) {
    // Credentials the caller set for one origin never travel to another.
    next.setValue(std::nullopt, "Authorization");
    next.setValue(std::nullopt, "Cookie");
  }

  WeakHandle alive = weak_.handle();
  HTTPURLResponse redirectResponse(withoutFragment(currentRequest_.url()), head);
  std::optional<URLRequest> chosen = delegate_->willSendRequest(*this, next, redirectResponse);
  if (!alive.isAlive() || state_ != State::Loading) return false;
  if (!chosen) {
    // The delegate stops here: the redirect reply is the response.
    return deliverResponse(redirectResponse);
  }
  // The delegate hears of every target (an app store's own scheme, say), but only http
  // and https are followed.
  std::optional<URL> chosenURL = URL::parse(chosen->url());
  if (!chosenURL || !chosenURL->isHttp()) {
    failWith(kURLErrorUnsupportedURL, "The redirect leads to an unsupported URL.");
    return false;
  }
  // A body (a password, a secret) goes only to the origin it was given for: a 307 or 308
  // that would carry it to another server, or over plain http after https, is refused.
  if (!chosen->httpBody().empty() && (!current || !current->sameOrigin(*chosenURL))) {
    failWith(kURLErrorUnsupportedURL,
             "The redirect was refused: it would send the request body to another origin.");
    return false;
  }
  retireStream();
  currentRequest_ = std::move(*chosen);
  // A credential answers its own server's challenge only.
  authentication_.reset();
  credentials_.reset();
  proposedCredentialTried_ = false;
  startHop();
  return false;
}

bool URLConnection::retryWithProposedCredential(const HttpResponseMessage& head) {
  if (proposedCredentialTried_) return false;  // refused once: the reply goes to the delegate
  std::shared_ptr<HttpAuthentication> authentication = HttpAuthentication::createFromResponse(head);
  std::optional<URL> url = URL::parse(currentRequest_.url());
  // NTLM needs its handshake on one connection, which a fresh request cannot promise.
  if (!authentication || authentication->isProxy() || authentication->requiresAccountDomain() ||
      !url) {
    return false;
  }
  const ProtectionSpace space{url->host(), url->port().value_or(0), url->scheme(),
                              authentication->realm().value_or("")};
  std::optional<URLCredential> proposed = HttpCredentialStorage::shared().defaultCredential(space);
  if (!proposed || proposed->user.empty()) return false;
  proposedCredentialTried_ = true;
  authentication_ = std::move(authentication);
  credentials_ = HttpCredentials{proposed->user, proposed->password, {}};
  retireStream();
  startHop();
  return true;
}

void URLConnection::readBody() {
  if (!responseDelivered_ || !stream_) return;
  WeakHandle alive = weak_.handle();
  std::string buffer(kReadChunk, '\0');
  while (state_ == State::Loading && stream_) {
    long n = stream_->read(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size());
    if (n <= 0) return;  // an error arrives as its own event
    if (std::size_t(n) > limits_.maxBodyBytes - bodyBytes_) {
      return failWith(kURLErrorDataLengthExceedsMaximum,
                      "The response is longer than " + std::to_string(limits_.maxBodyBytes) +
                          " bytes.");
    }
    bodyBytes_ += std::size_t(n);
    delegate_->didReceiveData(*this, std::string_view(buffer.data(), std::size_t(n)));
    if (!alive.isAlive()) return;
  }
}

void URLConnection::storeCookies(const HttpResponseMessage& head) {
  std::optional<URL> url = URL::parse(currentRequest_.url());
  if (!url) return;
  std::vector<std::string> values;
  for (const auto& [name, value] : head.rawHeaders()) {
    if (asciiCaseInsensitiveEquals(name, "set-cookie")) {
      values.push_back(value);
    }
  }
  if (values.empty()) return;
  sharedHTTPCookieStorage().setCookies(HTTPCookie::cookiesWithResponseHeaderFields(values, *url),
                                       *url);
}

void URLConnection::armTimeout() {
  timeout_.reset();
  double seconds = currentRequest_.timeoutInterval();
  // No load waits forever: a missing or nonsensical interval means the default one.
  if (!(seconds > 0)) seconds = URLRequest::kDefaultTimeoutInterval;
  std::uint64_t generation = ++timeoutGeneration_;
  auto interval = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
  // The timer is a member: destroying the connection invalidates it, and it fires on
  // our loop's thread. The failure itself runs from a task, so the timer is never
  // destroyed from inside its own callback.
  timeout_ = Timer::scheduled(*loop_, mode_, interval, Timer::Repeats::No, [this, generation] {
    loop_->post(
        weak_.handle(), [this, generation] { onTimeout(generation); }, mode_);
  });
}

namespace {

// A failed load's error: what went wrong, and the URL it went wrong at.
Error loadError(long code, std::string description, const URLRequest& current) {
  Error error{std::string(kURLErrorDomain), code, {}};
  error.userInfo["NSLocalizedDescription"] = std::move(description);
  error.userInfo[std::string(kURLErrorFailingURLStringKey)] = withoutFragment(current.url());
  return error;
}

constexpr std::string_view kPastTimeLimit = "The request did not end within its time limit.";

}  // namespace

void URLConnection::onTimeout(std::uint64_t generation) {
  if (state_ != State::Loading || generation != timeoutGeneration_) return;
  failWith(kURLErrorTimedOut, "The request timed out.");
}

void URLConnection::onDeadline() {
  if (state_ != State::Loading) return;
  failWith(kURLErrorTimedOut, std::string(kPastTimeLimit));
}

void URLConnection::finish() {
  state_ = State::Done;
  timeout_.reset();
  deadline_.reset();
  retireStream();
  delegate_->didFinishLoading(*this);
}

void URLConnection::failWith(long code, std::string description, const Error* underlying) {
  state_ = State::Done;
  timeout_.reset();
  deadline_.reset();
  retireStream();
  Error error = loadError(code, std::move(description), currentRequest_);
  if (underlying) {
    error.userInfo[std::string(kURLErrorUnderlyingKey)] =
        underlying->domain + " " + std::to_string(underlying->code);
  }
  delegate_->didFailWithError(*this, error);
}

void URLConnection::retireStream() {
  // The stream allows being destroyed from inside its own event callback.
  stream_.reset();
}

namespace {

// Collects one load for sendSynchronousRequest.
class SynchronousLoad : public URLConnectionDelegate {
 public:
  void didReceiveResponse(URLConnection&, const URLResponse& response) override {
    response_ = response.clone();
    body_.clear();  // only the last response's body counts
  }
  // The connection's limits keep the body within the caller's bound.
  void didReceiveData(URLConnection&, std::string_view data) override {
    if (done_) return;
    body_ += data;
  }
  void didFinishLoading(URLConnection&) override { done_ = true; }
  void didFailWithError(URLConnection&, const Error& error) override {
    if (done_) return;
    error_ = error;
    done_ = true;
  }

  bool done_ = false;
  std::string body_;
  std::unique_ptr<URLResponse> response_;
  std::optional<Error> error_;
};

}  // namespace

std::optional<std::string> URLConnection::sendSynchronousRequest(
    const URLRequest& request, std::unique_ptr<URLResponse>* response, Error* error,
    std::size_t maxBytes, std::optional<std::chrono::milliseconds> deadline,
    const std::function<bool()>& stop) {
  RunLoop& loop = RunLoop::current();
  SynchronousLoad load;
  URLConnection connection(request, &load);
  connection.scheduleInRunLoop(loop, kSynchronousMode);
  connection.setLimits(URLLoadLimits{std::nullopt, maxBytes});
  connection.start();
  // The request's own time-out ends a load that stalls, so this wait always ends; the
  // deadline, when given, ends it sooner however the server trickles. It passes on
  // whichever clock reaches it first: real time, and the clock timers read (the idle
  // time-out's), which a test's virtual clock moves on.
  const auto start = Clock::now();
  const auto realStart = std::chrono::steady_clock::now();
  while (!load.done_) {
    if (stop && stop()) {
      connection.cancel();
      load.error_ =
          loadError(kURLErrorCancelled, "The request was cancelled.", connection.currentRequest());
      break;
    }
    std::chrono::steady_clock::duration wait = std::chrono::seconds(1);
    if (deadline) {
      const auto left = *deadline - std::max<std::chrono::steady_clock::duration>(
                                        Clock::now() - start,
                                        std::chrono::steady_clock::now() - realStart);
      if (left <= std::chrono::steady_clock::duration::zero()) {
        connection.cancel();
        load.error_ = loadError(kURLErrorTimedOut, std::string(kPastTimeLimit),
                                connection.currentRequest());
        break;
      }
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::steady_clock::duration>(left));
    }
    if (stop) {
      (void)loop.runUntil([&] { return load.done_ || stop(); }, wait, kSynchronousMode);
    } else {
      (void)loop.runOnce(wait, kSynchronousMode);
    }
  }
  if (response) *response = std::move(load.response_);
  if (load.error_) {
    fail(error, *load.error_);
    return std::nullopt;
  }
  return std::move(load.body_);
}

}  // namespace platform
