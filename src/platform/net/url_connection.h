// platform::URLConnection: the platform's URL loading. One connection loads one request
// (following redirects) on a run loop and reports to a delegate; sendSynchronousRequest
// does the same while blocking the calling thread.
//
// http URLs go through HttpReadStream (https too, once the stream layer speaks TLS;
// until then it fails as unsupported). Redirects (301, 302, 303, 307, 308) are followed
// up to kMaxRedirects: 303, and 301 or 302 after a POST, go on as GET without a body;
// a relative Location is resolved against the URL that answered; the delegate hears of
// every target (willSendRequest), but only http and https targets are followed. A
// redirect to another origin (scheme, host or port) drops the
// request's own Authorization and Cookie headers, so credentials never travel to a host
// they were not meant for; the cookie jar then adds what matches the new URL. A redirect
// that would carry the request's body to another origin (a 307 or 308 to another
// server, or from https down to http) is refused: the load fails with
// kURLErrorUnsupportedURL and the body goes nowhere. A proposed credential answers the
// challenge of the server it was stored for only, and is dropped at every redirect. With
// httpShouldHandleCookies the shared jar's cookies go with every request and Set-Cookie
// from every response (redirect hops included) is stored. A `file:` URL is read from
// disk only when the owner allowed it (setAllowsFileURLs); any other scheme fails.
//
// Callbacks: all on the run loop the connection is scheduled on, from tasks of that
// loop (never from inside start(), cancel() or the destructor), one at a time, in the
// order willSendRequest* (redirects), didReceiveResponse, didReceiveData*, then
// didFinishLoading or didFailWithError, after which nothing follows. Nothing is called
// after cancel() or after the connection is destroyed; a delegate may cancel or
// destroy the connection from inside any callback.
//
// Time-out: when no byte arrives for the request's timeoutInterval (the default one when
// it is not positive), the load fails with kURLErrorTimedOut.
//
// Limits (setLimits): a server that trickles one byte at a time never trips the idle
// time-out, and one that sends far more than its caller can use fills memory, so a
// caller facing such servers bounds the load as a whole: a deadline after which a load
// still running fails with kURLErrorTimedOut, and a most body length, past which (as soon
// as a Content-Length announces more, else as soon as more arrives) the load fails with
// kURLErrorDataLengthExceedsMaximum before a byte beyond it is delivered. Either way the
// load ends there, with that one failure.
//
// Ownership: the owner holds the connection (unique_ptr); the delegate is not owned and
// must outlive the connection or cancel it first.
// Thread safety: a connection is used on the thread of the loop it is scheduled on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/run_loop.h"
#include "platform/net/http_authentication.h"
#include "platform/net/http_read_stream.h"
#include "platform/net/net_settings.h"
#include "platform/net/url.h"
#include "platform/net/url_request.h"
#include "platform/net/url_response.h"

namespace platform {

// The URL loading error domain and the codes it uses (the platform's numbering).
inline constexpr std::string_view kURLErrorDomain = "NSURLErrorDomain";
enum URLErrorCode : long {
  kURLErrorUnknown = -1,
  kURLErrorCancelled = -999,
  kURLErrorBadURL = -1000,
  kURLErrorTimedOut = -1001,
  kURLErrorUnsupportedURL = -1002,
  kURLErrorCannotFindHost = -1003,
  kURLErrorCannotConnectToHost = -1004,
  kURLErrorNetworkConnectionLost = -1005,
  kURLErrorHTTPTooManyRedirects = -1007,
  kURLErrorRedirectToNonExistentLocation = -1010,
  kURLErrorBadServerResponse = -1011,
  kURLErrorUserCancelledAuthentication = -1012,
  kURLErrorFileDoesNotExist = -1100,
  kURLErrorFileIsDirectory = -1101,
  kURLErrorNoPermissionsToReadFile = -1102,
  kURLErrorDataLengthExceedsMaximum = -1103,
  kURLErrorSecureConnectionFailed = -1200,
};
// userInfo keys of URL loading errors: the failing URL, and the stream error behind it.
inline constexpr std::string_view kURLErrorFailingURLStringKey = "NSErrorFailingURLStringKey";
inline constexpr std::string_view kURLErrorUnderlyingKey = "UnderlyingError";

class URLConnection;

// The bound of a reply kept in memory that loads share unless their client has one of its
// own: the setting kMaxResponseBytesSetting.
[[nodiscard]] std::size_t maxResponseBytes();

// Bounds on one load as a whole (see the header's opening).
struct URLLoadLimits {
  // Counted from start() on the clock timers read (virtual in tests); nothing: only the
  // request's idle time-out ends a slow load.
  std::optional<Duration> deadline;
  // The most body bytes of a response.
  std::size_t maxBodyBytes = std::numeric_limits<std::size_t>::max();
};

// What to do with a server's request for credentials.
enum class AuthenticationChallengeDisposition {
  ContinueWithoutCredential,  // the 401/407 reply is delivered as the response
  Cancel,                     // the load fails with kURLErrorUserCancelledAuthentication
  // The request is sent again with the challenge's proposed credential: the default
  // credential of the shared credential storage for the server's protection space (host,
  // port, scheme, realm), answered in the server's Basic or Digest scheme. Without one, for
  // a proxy's challenge, for NTLM, or when the proposed credential was refused already,
  // the same as ContinueWithoutCredential.
  UseProposedCredential,
};

class URLConnectionDelegate {
 public:
  virtual ~URLConnectionDelegate() = default;

  // Before a redirect is followed: the request to send next (the proposed one, or a
  // changed one), or nothing to stop there, in which case the redirect reply is
  // delivered as the response, body included.
  virtual std::optional<URLRequest> willSendRequest(URLConnection& connection,
                                                    const URLRequest& request,
                                                    const HTTPURLResponse& redirectResponse) {
    (void)connection;
    (void)redirectResponse;
    return request;
  }
  // A 401 or 407 reply that names an authentication scheme.
  virtual AuthenticationChallengeDisposition didReceiveAuthenticationChallenge(
      URLConnection& connection, const HTTPURLResponse& challenge) {
    (void)connection;
    (void)challenge;
    return AuthenticationChallengeDisposition::ContinueWithoutCredential;
  }
  virtual void didReceiveResponse(URLConnection& connection, const URLResponse& response) = 0;
  virtual void didReceiveData(URLConnection& connection, std::string_view data) = 0;
  virtual void didFinishLoading(URLConnection& connection) = 0;
  virtual void didFailWithError(URLConnection& connection, const Error& error) = 0;
};

class URLConnection {
 public:
  static constexpr int kMaxRedirects = 20;

  // Not started: schedule (optional), set the options, then start().
  URLConnection(URLRequest request, URLConnectionDelegate* delegate);
  ~URLConnection();
  URLConnection(const URLConnection&) = delete;
  URLConnection& operator=(const URLConnection&) = delete;

  // A connection started at once on the current thread's loop, in the default mode.
  [[nodiscard]] static std::unique_ptr<URLConnection> connectionWithRequest(
      URLRequest request, URLConnectionDelegate* delegate);

  // The loop and mode of every callback; the current thread's loop and the default
  // mode unless set. REQUIRES: before start().
  void scheduleInRunLoop(RunLoop& loop, std::string_view mode = kDefaultRunLoopMode);
  // Lets a `file:` URL be read from disk (only as the first URL, never a redirect
  // target). REQUIRES: before start().
  void setAllowsFileURLs(bool allow) { allowsFileURLs_ = allow; }
  // Bounds the whole load. REQUIRES: before start().
  void setLimits(const URLLoadLimits& limits) { limits_ = limits; }
  // Asked on the connection's loop just before the first byte of a request body goes to
  // the socket, at each hop that sends one (over plain TCP the head waits with it): false
  // ends the load there, failing with kURLErrorCancelled, and no byte of the body leaves.
  // For an owner that must know whether a server can have got the body, so that it may
  // send it another way instead. REQUIRES: before start().
  void setBodyGate(std::function<bool()> gate) { bodyGate_ = std::move(gate); }

  // Starts loading; the first step runs from a task of the loop. A second call does
  // nothing.
  void start();
  // Stops loading; no callback follows.
  void cancel();

  // The request as first given, and the one in flight (after redirects).
  const URLRequest& originalRequest() const { return originalRequest_; }
  const URLRequest& currentRequest() const { return currentRequest_; }

  // Loads `request` on the calling thread, running its loop in a private mode until
  // the load ends: the body, or nothing with *error set. *response gets the last
  // response received (also with a failing status code, which is not an error). A body
  // longer than `maxBytes` (announced or received) ends the load with the error
  // NSURLErrorDomain kURLErrorDataLengthExceedsMaximum, as setLimits does. With a
  // `deadline`, a load that has not ended after that much time (counted from the call, in
  // real time or on the clock timers read, whichever gets there first, so a test's virtual
  // clock brings it forward) is cancelled and ends with
  // kURLErrorTimedOut, whatever the request's idle time-out. With `stop`, which the
  // calling thread looks at every few milliseconds (another thread may change what it
  // reads), a load still running when it holds is cancelled and ends with
  // kURLErrorCancelled.
  [[nodiscard]] static std::optional<std::string> sendSynchronousRequest(
      const URLRequest& request, std::unique_ptr<URLResponse>* response = nullptr,
      Error* error = nullptr, std::size_t maxBytes = std::numeric_limits<std::size_t>::max(),
      std::optional<std::chrono::milliseconds> deadline = std::nullopt,
      const std::function<bool()>& stop = nullptr);

 private:
  enum class State { Idle, Loading, Done };

  void begin();
  void loadFile(const URL& url);
  void startHop();
  void onStreamEvent(HttpReadStream::Event event);
  [[nodiscard]] bool handleHead(const HttpResponseMessage& head);
  [[nodiscard]] bool followRedirect(const HttpResponseMessage& head, const URL& location);
  // Sends the request again with the proposed credential; false when there is none to try.
  [[nodiscard]] bool retryWithProposedCredential(const HttpResponseMessage& head);
  // Hands the response to the delegate unless its announced length breaks the limit;
  // false when the load ended (or the delegate ended it).
  [[nodiscard]] bool deliverResponse(const HTTPURLResponse& response);
  void readBody();
  void armTimeout();
  void onDeadline();
  void onTimeout(std::uint64_t generation);
  void finish();
  void failWith(long code, std::string description, const Error* underlying = nullptr);
  void retireStream();
  void storeCookies(const HttpResponseMessage& head);

  URLRequest originalRequest_;
  URLRequest currentRequest_;
  URLConnectionDelegate* delegate_;
  RunLoop* loop_ = nullptr;
  std::string mode_ = std::string(kDefaultRunLoopMode);
  bool allowsFileURLs_ = false;
  URLLoadLimits limits_;
  std::function<bool()> bodyGate_;
  bool bodyRefused_ = false;  // the gate kept the current hop's body back
  std::size_t bodyBytes_ = 0;  // of the response delivered
  State state_ = State::Idle;
  int redirects_ = 0;
  bool responseDelivered_ = false;
  // The proposed credential being tried on the current URL, and its challenge.
  std::shared_ptr<HttpAuthentication> authentication_;
  std::optional<HttpCredentials> credentials_;
  bool proposedCredentialTried_ = false;
  std::unique_ptr<HttpReadStream> stream_;
  std::unique_ptr<Timer> timeout_;
  std::uint64_t timeoutGeneration_ = 0;
  std::unique_ptr<Timer> deadline_;
  WeakFactory weak_;  // last: its handles expire before the members above die
};

}  // namespace platform
