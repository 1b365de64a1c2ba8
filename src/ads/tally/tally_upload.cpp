#include "ads/tally/tally_upload.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "ads/tally/tally_api.h"
#include "ads/tally/tally_file_cache.h"
#include "ads/tally/tally_protocol_data.h"
#include "ads/tally/tally_util.h"
#include "platform/base/settings.h"
#include "platform/base/run_loop.h"
#include "platform/base/string_utils.h"
#include "platform/net/url.h"
#include "platform/net/url_connection.h"
#include "platform/net/url_request.h"
#include "platform/ui/web_view.h"

namespace ads::tally {

namespace {

using PD = TallyProtocolData;

// The exchange's own mode: only its connection runs while the caller waits.
constexpr std::string_view kExchangeMode = "TallyHTTPExchangeMode";

class Exchange : public platform::URLConnectionDelegate {
 public:
  void didReceiveResponse(platform::URLConnection&,
                          const platform::URLResponse& response) override {
    body_.clear();  // only the final reply's body counts
    if (const platform::HTTPURLResponse* http = response.asHTTP()) {
      statusCode_ = http->statusCode();
      headers_ = http->allHeaderFields();
    }
  }
  void didReceiveData(platform::URLConnection&, std::string_view data) override { body_ += data; }
  void didFinishLoading(platform::URLConnection&) override { done_ = true; }
  void didFailWithError(platform::URLConnection&, const platform::Error& error) override {
    error_ = error;
    done_ = true;
  }
  std::optional<platform::URLRequest> willSendRequest(
      platform::URLConnection& connection, const platform::URLRequest& request,
      const platform::HTTPURLResponse& redirectResponse) override {
    // A server that moved (301, 302) gets the sessions again at its new address: sent on
    // as a GET without them, the upload would count as delivered while nobody got the
    // sessions, and they would leave the store. A 303 says the upload was taken.
    const int status = redirectResponse.statusCode();
    const platform::URLRequest& sent = connection.currentRequest();
    if ((status != 301 && status != 302) || sent.httpMethod() == request.httpMethod())
      return request;
    platform::URLRequest again = request;
    again.setHTTPMethod(sent.httpMethod());
    again.setHTTPBody(sent.httpBody());
    for (const auto& [field, value] : sent.allHTTPHeaderFields())
      if (platform::caseInsensitiveEquals(field, "Content-Type")) again.setValue(value, field);
    return again;
  }
  platform::AuthenticationChallengeDisposition didReceiveAuthenticationChallenge(
      platform::URLConnection&, const platform::HTTPURLResponse&) override {
    return platform::AuthenticationChallengeDisposition::UseProposedCredential;
  }

  bool done_ = false;
  int statusCode_ = 0;
  platform::HttpHeaderList headers_;
  std::string body_;
  std::optional<platform::Error> error_;
};

// A launch upload under way, from the moment it holds its stored sessions until it ends.
// Its body is sent, or kept back for good, at one moment under gLaunchMutex: whoever
// cancels an unsent one knows that no server can have its sessions.
struct LaunchInFlight {
  enum class Body { Unsent, Sent, Cancelled };
  Body body = Body::Unsent;
  std::vector<TallySession> held;  // the stored sessions it carries
};

std::mutex gLaunchMutex;
// Set once the app terminates (under gLaunchMutex); read by the launch upload's wait.
std::atomic<bool> gLaunchUploadsAbandoned{false};
// Under gLaunchMutex.
std::vector<std::shared_ptr<LaunchInFlight>> gLaunchesInFlight;

// A host under ".invalid" (the default) never resolves: no name look-up leaves the
// machine for it, and the upload fails as an unknown host would.
bool isUnconfigured(std::string_view url) {
  auto parsed = platform::URL::parse(url);
  if (!parsed) return false;
  std::string_view host = parsed->host();
  return host == "invalid" || host.ends_with(".invalid");
}

}  // namespace

std::string TallyHTTPResponse::description() const {
  return "status:" + std::to_string(statusCode) +
         " error:" + (error ? error->localizedDescription() : std::string("(null)")) +
         " body:" + body;
}

namespace {

platform::URLRequest exchangeRequest(std::string_view method, std::string_view url,
                                     std::string body,
                                     const platform::HttpHeaderList& headerFields,
                                     int timeoutSeconds) {
  platform::URLRequest request(
      std::string(url), platform::URLRequest::CachePolicy::ReloadIgnoringLocalAndRemoteCacheData,
      timeoutSeconds);
  for (const auto& [field, value] : headerFields) request.setValue(value, field);
  request.setHTTPMethod(std::string(method));
  request.setHTTPBody(std::move(body));
  request.setHTTPShouldHandleCookies(false);
  return request;
}

// A web view that loads one request and goes when the load is over. Main thread only.
class WebViewExchange : public platform::WebViewDelegate {
 public:
  // Every web view still loading; the exchange removes itself. Never destroyed: a web view
  // still loading at exit must not outlive the engine under it.
  static std::list<std::unique_ptr<WebViewExchange>>& all() {
    static auto* exchanges = new std::list<std::unique_ptr<WebViewExchange>>();
    return *exchanges;
  }

  static void start(const platform::URLRequest& request, int timeoutSeconds) {
    auto& exchanges = all();
    exchanges.push_back(std::make_unique<WebViewExchange>());
    WebViewExchange& exchange = *exchanges.back();
    exchange.self_ = std::prev(exchanges.end());
    exchange.webView_.setDelegate(&exchange);
    // The timer is a member: it cannot fire after the exchange is gone.
    exchange.deadline_ = platform::Timer::scheduled(
        std::chrono::seconds(std::max(timeoutSeconds, 1)), platform::Timer::Repeats::No,
        [&exchange] { exchange.finish(); });
    exchange.webView_.loadRequest(request);
  }

  ~WebViewExchange() override { webView_.setDelegate(nullptr); }

  bool shouldStartLoadWithRequest(platform::WebView&, const platform::URLRequest&,
                                  platform::WebViewNavigationType) override {
    // The request itself; the page it brings leads nowhere.
    return !started_;
  }
  void webViewDidStartLoad(platform::WebView&) override { started_ = true; }
  void webViewDidFinishLoad(platform::WebView&) override { finish(); }
  void didFailLoadWithError(platform::WebView&, const platform::Error&) override { finish(); }

 private:
  // Goes on a later turn: the web view may be inside the callback that ended it.
  void finish() {
    if (finishing_) return;
    finishing_ = true;
    webView_.setDelegate(nullptr);
    webView_.stopLoading();
    auto self = self_;
    platform::RunLoop::main().post(weak_.handle(), [self] { all().erase(self); });
  }

  platform::WebView webView_{platform::Rect(10, 10, 10, 10)};
  std::list<std::unique_ptr<WebViewExchange>>::iterator self_;
  std::unique_ptr<platform::Timer> deadline_;
  bool started_ = false;
  bool finishing_ = false;
  platform::WeakFactory weak_;  // last: its handles expire first
};

// The exchange of sendMethod. `stop`, when given, ends the wait early with nothing (it is
// looked at every few milliseconds and may read what other threads change); `bodyGate`,
// when given, is asked before the body goes out (URLConnection::setBodyGate).
std::optional<TallyHTTPResponse> runExchange(std::string_view method, std::string_view url,
                                          std::string body,
                                          const platform::HttpHeaderList& headerFields,
                                          int timeoutSeconds,
                                          const std::function<bool()>& stop = nullptr,
                                          std::function<bool()> bodyGate = nullptr) {
  platform::URLRequest request =
      exchangeRequest(method, url, std::move(body), headerFields, timeoutSeconds);
  Exchange exchange;
  platform::RunLoop& loop = platform::RunLoop::current();
  platform::URLConnection connection(std::move(request), &exchange);
  connection.scheduleInRunLoop(loop, kExchangeMode);
  // The deadline is the wait's below; the reply's size is the connection's to hold.
  connection.setLimits(
      {std::nullopt, platform::Settings::shared().get(kMaxReplyBytesSetting)});
  if (bodyGate) connection.setBodyGate(std::move(bodyGate));
  connection.start();
  // A hard deadline: the connection's own time-out only limits silence between bytes, so
  // a server that trickles its reply could otherwise hold the caller for good.
  const auto over = [&] { return exchange.done_ || (stop && stop()); };
  if (!loop.runUntil(over, std::chrono::seconds(timeoutSeconds), kExchangeMode)) {
    connection.cancel();
    return TallyHTTPResponse{
        .body = {},
        .statusCode = 0,
        .error = platform::Error{std::string(platform::kURLErrorDomain),
                                 platform::kURLErrorTimedOut,
                                 {{"NSLocalizedDescription", "The request timed out."}}},
        .headers = {}};
  }
  if (!exchange.done_) {
    connection.cancel();
    return std::nullopt;
  }
  TallyHTTPResponse response;
  response.error = std::move(exchange.error_);
  if (exchange.statusCode_ != 0 && !response.error) {
    response.statusCode = exchange.statusCode_;
    response.headers = std::move(exchange.headers_);
    response.body = std::move(exchange.body_);
  }
  return response;
}

}  // namespace

std::optional<TallyHTTPResponse> TallyHTTPEater::sendMethod(
    std::string_view method, std::string_view url, std::string body,
    const platform::HttpHeaderList& headerFields, int timeoutSeconds, UseWebView useWebView) {
  if (useWebView == UseWebView::No)
    return runExchange(method, url, std::move(body), headerFields, timeoutSeconds);
  platform::URLRequest request =
      exchangeRequest(method, url, std::move(body), headerFields, timeoutSeconds);
  platform::performOnMainThread(
      [request = std::move(request), timeoutSeconds] {
        WebViewExchange::start(request, timeoutSeconds);
      },
      platform::WaitUntilDone::Yes);
  return std::nullopt;
}

std::size_t TallyHTTPEater::webViewExchangesForTesting() {
  return WebViewExchange::all().size();
}

TallyHTTPResponse TallyHTTPEater::post(std::string_view url, std::string body,
                                       const platform::HttpHeaderList& headerFields) {
  return *sendMethod("POST", url, std::move(body), headerFields, kDefaultTimeoutSeconds,
                     UseWebView::No);
}

TallyHTTPResponse TallyHTTPEater::get(std::string_view url,
                                      const platform::HttpHeaderList& headerFields) {
  return *sendMethod("GET", url, {}, headerFields, kDefaultTimeoutSeconds, UseWebView::No);
}

std::string TallyHTTPEater::urlWithProtocol(std::string_view protocol, std::string_view host,
                                            int port, std::string_view path,
                                            std::string_view query) {
  std::string url = std::string(protocol.empty() ? "http" : protocol) + "://";
  url += host;
  if (port != 0 && port != 80) url += ":" + std::to_string(port);
  if (!path.empty()) url += "/" + std::string(path);
  if (!query.empty()) url += "?" + std::string(query);
  return url;
}

std::string TallyHTTPEater::queryDictionaryToString(
    const std::vector<std::pair<std::string, std::string>>& query) {
  std::string out;
  for (const auto& [key, value] : query) {
    if (!out.empty()) out += "&";
    out += key + "=" + value;
  }
  return out;
}

TallyUploadHeader TallyUploadHeader::current() {
  TallyUploadHeader header;
  header.now = platform::Date::now();
  if (TallyImageCache* images = TallyImageCache::instance()) {
    header.cacheUpdateTimestamp = images->cacheUpdateTimestamp();
    header.storedImageIds = images->storedIds();
  }
  if (auto session = TallySession::currentSession()) {
    header.apiKey = session->apiKey();
    header.appVersion = session->appVersion();
    header.currentSessionStart = session->startTime();
  }
  header.phoneId = TallySession::phoneId();
  header.initialTimestamp = TallySession::initialTimestamp();
  return header;
}

TallyUploadBody TallyUpload::dataForSessions(const std::vector<TallySession>& sessions,
                                             RequestAds requestAds,
                                             const TallyUploadHeader& header) {
  TallyUploadBody body;
  std::string& d = body.data;
  PD::appendUshort(12, d);
  PD::appendUshort(requestAds == RequestAds::Yes ? 1 : 0, d);
  PD::appendLong(header.cacheUpdateTimestamp, d);
  const std::size_t images = PD::cappedCount(header.storedImageIds.size());
  PD::appendUshort(static_cast<std::uint16_t>(images), d);
  for (std::size_t i = 0; i < images; ++i) {
    PD::appendByte(1, d);
    PD::appendLong(header.storedImageIds[i], d);
  }
  PD::appendUshort(2, d);
  PD::appendUshort(38, d);
  PD::appendTimestamp(header.now, d);
  PD::appendString(header.apiKey, d);
  PD::appendString(header.appVersion, d);
  PD::appendString(header.phoneId, d);
  PD::appendTimestamp(header.initialTimestamp, d);
  // Without a current session the start reads as the epoch, as a missing date did.
  PD::appendTimestamp(
      header.currentSessionStart.value_or(platform::Date::fromTimeIntervalSince1970(0)), d);
  PD::appendUshort(1, d);
  PD::appendString("device.model.1", d);
  PD::appendString("iOS4Device", d);
  // Sessions past what the 16-bit count can announce wait for the next upload.
  body.sessionCount = PD::cappedCount(sessions.size());
  PD::appendUshort(static_cast<std::uint16_t>(body.sessionCount), d);
  for (std::size_t i = 0; i < body.sessionCount; ++i) d += sessions[i].data();
  return body;
}

TallyUploadBody TallyUpload::dataForSessions(const std::vector<TallySession>& sessions) {
  return dataForSessions(sessions, RequestAds::Yes, TallyUploadHeader::current());
}

std::optional<TallyHTTPResponse> TallyUpload::sendSessionsToServer(const Options& options) {
  // The stored sessions that no other upload has on its way, held until the answer is in
  // (and, on success, until they have left the store), so no other upload sends them too.
  // A launch upload holds them under the launch lock, so that termination either finds it
  // or keeps it from starting.
  // The address is read first: a launch upload that holds its sessions knows where it goes.
  const std::string url = TallyAPI::serverURL();
  std::shared_ptr<LaunchInFlight> launch;
  std::vector<TallySession> held;
  if (options.abandonable) {
    std::lock_guard lock(gLaunchMutex);
    if (gLaunchUploadsAbandoned) return std::nullopt;
    launch = std::make_shared<LaunchInFlight>();
    launch->held = TallySession::holdSavedSessionsForUpload();
    held = launch->held;
    gLaunchesInFlight.push_back(launch);
  } else {
    held = TallySession::holdSavedSessionsForUpload();
  }
  std::size_t keepHeld = 0;  // the first this many stay held when the upload ends
  const auto releaseHeld = [&held, &keepHeld] {
    const auto first = held.begin() + static_cast<std::ptrdiff_t>(keepHeld);
    TallySession::releaseHeldSessions(std::vector<TallySession>(first, held.end()));
  };
  // Ends the launch upload's registration: whether its body went out (Sent), or was
  // cancelled unsent (its canceller gave its sessions back already).
  const auto endLaunch = [&launch] {
    if (!launch) return LaunchInFlight::Body::Unsent;
    std::lock_guard lock(gLaunchMutex);
    std::erase(gLaunchesInFlight, launch);
    return launch->body;
  };
  try {
    std::vector<TallySession> sessions = held;
    const std::size_t storedCount = sessions.size();
    if (options.sendCurrentSession) {
      if (auto current = TallySession::currentSession()) sessions.push_back(std::move(*current));
    }
    TallyUploadBody body =
        dataForSessions(sessions, options.requestAds, TallyUploadHeader::current());
    const std::size_t storedSent = std::min(body.sessionCount, storedCount);
    std::function<bool()> stop;
    std::function<bool()> bodyGate;
    if (launch) {
      stop = [&launch] {
        std::lock_guard lock(gLaunchMutex);
        return gLaunchUploadsAbandoned || launch->body == LaunchInFlight::Body::Cancelled;
      };
      // Runs on this thread's loop, while this function waits: `launch` outlives it.
      bodyGate = [&launch] {
        std::lock_guard lock(gLaunchMutex);
        if (launch->body == LaunchInFlight::Body::Cancelled) return false;
        launch->body = LaunchInFlight::Body::Sent;
        return true;
      };
    }
    std::optional<TallyHTTPResponse> answer =
        isUnconfigured(url)
            ? TallyHTTPResponse{.body = {},
                                .statusCode = 0,
                                .error = platform::Error{std::string(platform::kURLErrorDomain),
                                                         platform::kURLErrorCannotFindHost,
                                                         {}},
                                .headers = {}}
            : options.useWebView == UseWebView::Yes
                ? TallyHTTPEater::sendMethod(
                      "POST", url, std::move(body.data),
                      {{"Content-Type", "application/octet-stream"}},
                      options.shortTimeout ? kShortTimeoutSeconds : kLongTimeoutSeconds,
                      UseWebView::Yes)
                : runExchange("POST", url, std::move(body.data),
                              {{"Content-Type", "application/octet-stream"}},
                              options.shortTimeout ? kShortTimeoutSeconds : kLongTimeoutSeconds,
                              stop, std::move(bodyGate));
    const LaunchInFlight::Body launchBody = endLaunch();
    // Cancelled before its body went out: as if never made; its sessions went back to
    // the store's free ones, for the end-of-session upload to carry.
    if (launchBody == LaunchInFlight::Body::Cancelled) return std::nullopt;
    if (!answer && launchBody == LaunchInFlight::Body::Sent && gLaunchUploadsAbandoned) {
      // Abandoned after its body went out: the sessions it carried stay stored for the
      // next launch, and nothing records an outcome. Whether the server got them is not
      // known, so no other upload of this process sends them again.
      keepHeld = storedSent;
    }
    if (!answer || options.shortTimeout) {
      releaseHeld();
      return answer;
    }
    TallyHTTPResponse& response = *answer;

    const bool success = response.isSuccess();
    TallySession::withCurrentSession([&](TallySession& s) { s.setInternetAvailable(success); });
    if (success) {
      // Only what went into the body leaves the store.
      sessions.erase(sessions.begin() + storedSent, sessions.end());
      TallySession::removeSavedSessions(sessions);
      TallySession::setSentSession();
    }
    releaseHeld();
    return response;
  } catch (...) {
    if (endLaunch() != LaunchInFlight::Body::Cancelled) releaseHeld();
    TallyUtil::handleCurrentException();
    return std::nullopt;
  }
}

std::optional<TallyHTTPResponse> TallyUpload::sendSessionsToServerForAppRing(
    RequestAds requestAds) {
  return sendSessionsToServer({.shortTimeout = false,
                               .requestAds = requestAds,
                               .sendCurrentSession = false,
                               .abandonable = true});
}

void TallyUpload::sendSessionsToServerForAdditionalInfo() {
  (void)sendSessionsToServer({.shortTimeout = true,
                              .requestAds = RequestAds::No,
                              .sendCurrentSession = false,
                              .useWebView = UseWebView::Yes});
}

namespace {

// REQUIRES: gLaunchMutex held.
void cancelUnsentLaunchUploadsLocked() {
  for (const auto& launch : gLaunchesInFlight) {
    if (launch->body != LaunchInFlight::Body::Unsent) continue;
    launch->body = LaunchInFlight::Body::Cancelled;
    TallySession::releaseHeldSessions(launch->held);
  }
}

}  // namespace

void TallyUpload::abandonLaunchUploads() {
  // One step: a launch upload that sees the flag finds itself cancelled too, unless its
  // body went out.
  std::lock_guard lock(gLaunchMutex);
  gLaunchUploadsAbandoned = true;
  cancelUnsentLaunchUploadsLocked();
}

void TallyUpload::cancelUnsentLaunchUploads() {
  std::lock_guard lock(gLaunchMutex);
  cancelUnsentLaunchUploadsLocked();
}

bool TallyUpload::launchUploadsAbandoned() {
  return gLaunchUploadsAbandoned;
}

void TallyUpload::resetForTesting() {
  std::lock_guard lock(gLaunchMutex);
  gLaunchUploadsAbandoned = false;
}

bool TallyUpload::unsentLaunchUploadForTesting() {
  std::lock_guard lock(gLaunchMutex);
  return std::any_of(gLaunchesInFlight.begin(), gLaunchesInFlight.end(), [](const auto& launch) {
    return launch->body == LaunchInFlight::Body::Unsent;
  });
}

void TallyUpload::sendSessionsToServerForEndOfSession() {
  (void)sendSessionsToServer(
      {.shortTimeout = true, .requestAds = RequestAds::No, .sendCurrentSession = false});
}

void TallyUpload::sendSessionsToServerForSessionPause() {
  (void)sendSessionsToServer(
      {.shortTimeout = true, .requestAds = RequestAds::No, .sendCurrentSession = true});
}

}  // namespace ads::tally
