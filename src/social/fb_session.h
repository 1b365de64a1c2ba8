// FBSession: the Facebook application's credentials and the signed-in user's session.
//
// A session keeps the application key (and secret, or instead the URL of a proxy that
// turns a login token into a session, so the secret never has to be on the device),
// the user id, the session key and secret and their expiry; it saves them across
// launches, tells its delegates about login and logout, and paces the REST requests
// (FBRequest) so that at most three start within two seconds.
//
// Persistence: the user id and the expiry live in the user defaults (FBUserId,
// FBSessionExpires); the session key and secret are secrets and live in the keychain
// (items kSessionKeyKeychainIdentifier and kSessionSecretKeychainIdentifier), never in
// the user defaults.
//
// Hosts: the REST server is "/restserver.php" on the API host (setting
// "facebook_api_host", "host" or "host:port", default "api.facebook.com"); the dialog
// pages are under the web URL (setting "facebook_web_url", default
// "https://www.facebook.com"), whose host is the login host. REST calls go over https.
//
// The shared session: the first session made becomes the process's shared session,
// which requests, dialogs and the login button use by default. It is held weakly: when
// the last owner lets it go, there is none until another session is made or set.
//
// Ownership: sessions are shared (std::shared_ptr). Delegates are not owned: a delegate
// removes itself (removeDelegate) before it dies. Queued requests are owned by the queue
// until they start; a started request keeps itself alive until its load ends.
// Thread safety: main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/date.h"
#include "platform/base/run_loop.h"
#include "social/social_settings.h"

namespace social {

class FBRequest;
class FBSession;

inline constexpr std::string_view kAPIVersion = "1.0";
inline constexpr std::string_view kAPIFormat = "XML";
inline constexpr std::string_view kUserAgent = "FacebookClient";
inline constexpr std::string_view kStringBoundary = "7c7wxXdt6eBUgPagLpzbQzPlDyIZlzKVPbqx6k4i";
inline constexpr std::string_view kRestServerPath = "/restserver.php";
inline constexpr std::string_view kLoginPath = "/login.php";
inline constexpr std::string_view kPermissionPath = "/connect/prompt_permission.php";
inline constexpr std::string_view kStreamPath = "/connect/prompt_feed.php";

// The endpoint URLs, read from the settings on every call.
std::string facebookAPIHost();    // "api.facebook.com" (may carry a port)
std::string kAPIRestURL();        // http://<api host>/restserver.php
std::string kAPIRestSecureURL();  // https://<api host>/restserver.php
std::string kAPIVideoURL();       // https://<video host>/restserver.php
std::string kLoginURL();
std::string kPermissionURL();
std::string kStreamURL();

// User-defaults keys of the saved session.
inline constexpr std::string_view kFBUserIdKey = "FBUserId";
inline constexpr std::string_view kFBSessionExpiresKey = "FBSessionExpires";
// Keychain items (generic attribute) of the saved session key and secret.
inline constexpr std::string_view kSessionKeyKeychainIdentifier = "FBSessionKey";
inline constexpr std::string_view kSessionSecretKeychainIdentifier = "FBSessionSecret";

class FBSessionDelegate {
 public:
  virtual ~FBSessionDelegate() = default;
  // Sent to every delegate.
  virtual void sessionDidLogin(FBSession& session, std::uint64_t uid) = 0;  // session:didLogin:
  virtual void sessionDidNotLogin(FBSession& /*session*/) {}
  virtual void sessionWillLogout(FBSession& /*session*/, std::uint64_t /*uid*/) {
  }  // session:willLogout:
  virtual void sessionDidLogout(FBSession& /*session*/) {}
};

class FBSession : public std::enable_shared_from_this<FBSession> {
 public:
  static constexpr int kMaxBurstRequests = 3;
  static constexpr std::chrono::seconds kBurstDuration{2};

  // The shared session, or null.
  static std::shared_ptr<FBSession> session();
  static void setSession(const std::shared_ptr<FBSession>& session);

  // New sessions with `delegate` added (it may be null); the first one made becomes the
  // shared session.
  static std::shared_ptr<FBSession> sessionForApplication(std::string key, std::string secret,
                                                          FBSessionDelegate* delegate);
  static std::shared_ptr<FBSession> sessionForApplicationWithProxy(std::string key,
                                                                   std::string getSessionProxy,
                                                                   FBSessionDelegate* delegate);
  // initWithKey:secret:getSessionProxy: (empty secret or proxy: none).
  static std::shared_ptr<FBSession> create(std::string key, std::string secret,
                                           std::string getSessionProxy);

  ~FBSession();
  FBSession(const FBSession&) = delete;
  FBSession& operator=(const FBSession&) = delete;

  const std::string& apiKey() const { return apiKey_; }
  const std::string& apiSecret() const { return apiSecret_; }
  const std::string& getSessionProxy() const { return getSessionProxy_; }
  std::uint64_t uid() const { return uid_; }
  const std::string& sessionKey() const { return sessionKey_; }
  const std::string& sessionSecret() const { return sessionSecret_; }
  const std::optional<platform::Date>& expirationDate() const { return expirationDate_; }
  std::string apiURL() const { return kAPIRestURL(); }
  std::string apiSecureURL() const { return kAPIRestSecureURL(); }
  bool isConnected() const { return !sessionKey_.empty(); }

  const std::vector<FBSessionDelegate*>& delegates() const { return delegates_; }
  // Adds a delegate once; removing one that is not there does nothing.
  void addDelegate(FBSessionDelegate* delegate);
  void removeDelegate(FBSessionDelegate* delegate);

  // begin:sessionKey:sessionSecret:expires: keeps the session and saves it.
  void begin(std::uint64_t uid, std::string sessionKey, std::string sessionSecret,
             std::optional<platform::Date> expires);
  // Restores the saved session unless it has expired; tells every delegate.
  bool resume();
  // Tells the delegates that no login happened (when not connected).
  void cancelLogin();
  void logout();

  // Starts the request now or queues it under the burst limit (send:).
  void send(std::shared_ptr<FBRequest> request);

  void save();
  void unsave();
  // Deletes the shared cookie store's cookies for the login host.
  void deleteFacebookCookies();

  // Requests waiting for the burst limit.
  std::size_t queuedRequestCount() const { return requestQueue_.size(); }

 private:
  FBSession(std::string key, std::string secret, std::string getSessionProxy);
  static std::shared_ptr<FBSession> make(std::string key, std::string secret, std::string proxy);

  // performRequest:enqueue:
  bool performRequest(const std::shared_ptr<FBRequest>& request, bool enqueue);
  void startFlushTimer();
  void flushRequestQueue();
  // Calls fn for each delegate still registered when its turn comes.
  template <typename Fn>
  void forEachDelegate(Fn fn);

  std::vector<FBSessionDelegate*> delegates_;
  std::string apiKey_;
  std::string apiSecret_;
  std::string getSessionProxy_;
  std::uint64_t uid_ = 0;
  std::string sessionKey_;
  std::string sessionSecret_;
  std::optional<platform::Date> expirationDate_;
  std::vector<std::shared_ptr<FBRequest>> requestQueue_;
  // When the current burst began; none before the first request.
  std::optional<platform::TimePoint> lastRequestTime_;
  std::int32_t requestBurstCount_ = 0;
  std::unique_ptr<platform::Timer> requestTimer_;
};

}  // namespace social
