/*
 * Keeps one shared FBSession, the session's login state and the pacing of its Facebook REST
 * requests. make() creates every session, and the first one becomes the shared session for as long
 * as something owns it. begin() and resume() fill in the user id, key, secret and expiry. save()
 * and unsave() mirror that state into user defaults (id, expiry) and the keychain (key, secret),
 * and logout() clears it. Delegates hear of each change through forEachDelegate. Requests go
 * through send(), which connects them at once while a burst has room and otherwise queues them for
 * a one-shot timer that flushes the queue when the burst window has passed.
 */
#include "social/fb_session.h"

#include <algorithm>

#include "platform/base/settings.h"
#include "platform/base/user_defaults.h"
#include "platform/device/keychain.h"
#include "platform/net/cookie_storage.h"
#include "platform/net/url.h"
#include "social/fb_request.h"
#include "social/keychain_item_wrapper.h"

namespace social {
namespace {

// The shared session: held weakly, so it goes with its last owner.
std::weak_ptr<FBSession>& sharedSession() {
  // Weak, so the shared session goes away with its last owner, and session() then returns null.
  static std::weak_ptr<FBSession> session;
  return session;
}

std::string setting(const platform::Setting<platform::Text>& setting) {
  return platform::Settings::shared().get(setting);
}

std::string webURL() {
  std::string url = setting(kFacebookWebURLSetting);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string keychainSecret(std::string_view identifier) {
  return KeychainItemWrapper(std::string(identifier), std::nullopt)
      .objectForKey(platform::kSecValueData)
      .stringValue();
}

void storeKeychainSecret(std::string_view identifier, const std::string& secret) {
  KeychainItemWrapper item(std::string(identifier), std::nullopt);
  // Each item has an account of its own: items of the same account and service clash.
  bool stored = secret.empty()
                    ? item.resetKeychainItem()
                    : item.setObject(platform::Value(identifier), platform::kSecAttrAccount) &&
                          item.setObject(platform::Value(secret), platform::kSecValueData);
  (void)stored;  // the wrapper logs a refusal; the session in memory stays as it is
}

}  // namespace

std::string facebookAPIHost() {
  return setting(kFacebookAPIHostSetting);
}
std::string kAPIRestURL() {
  return "http://" + facebookAPIHost() + std::string(kRestServerPath);
}
std::string kAPIRestSecureURL() {
  return "https://" + facebookAPIHost() + std::string(kRestServerPath);
}
std::string kAPIVideoURL() {
  return "https://" + setting(kFacebookVideoHostSetting) + std::string(kRestServerPath);
}
std::string kLoginURL() {
  return webURL() + std::string(kLoginPath);
}
std::string kPermissionURL() {
  return webURL() + std::string(kPermissionPath);
}
std::string kStreamURL() {
  return webURL() + std::string(kStreamPath);
}

// ---------------------------------------------------------------------------------------

std::shared_ptr<FBSession> FBSession::session() {
  return sharedSession().lock();
}

void FBSession::setSession(const std::shared_ptr<FBSession>& session) {
  sharedSession() = session;
}

FBSession::FBSession(std::string key, std::string secret, std::string getSessionProxy)
    : apiKey_(std::move(key)),
      apiSecret_(std::move(secret)),
      getSessionProxy_(std::move(getSessionProxy)) {}

FBSession::~FBSession() = default;

std::shared_ptr<FBSession> FBSession::make(std::string key, std::string secret, std::string proxy) {
  std::shared_ptr<FBSession> session(
      new FBSession(std::move(key), std::move(secret), std::move(proxy)));
  // The first session made while none is alive becomes the shared one. Later sessions don't
  // replace it until it is gone.
  if (sharedSession().expired()) sharedSession() = session;
  return session;
}

std::shared_ptr<FBSession> FBSession::create(std::string key, std::string secret,
                                             std::string getSessionProxy) {
  return make(std::move(key), std::move(secret), std::move(getSessionProxy));
}

std::shared_ptr<FBSession> FBSession::sessionForApplication(std::string key, std::string secret,
                                                            FBSessionDelegate* delegate) {
  auto session = make(std::move(key), std::move(secret), {});
  session->addDelegate(delegate);
  return session;
}

// sessionForApplication:getSessionProxy:delegate:
std::shared_ptr<FBSession> FBSession::sessionForApplicationWithProxy(std::string key,
                                                                     std::string getSessionProxy,
                                                                     FBSessionDelegate* delegate) {
  auto session = make(std::move(key), {}, std::move(getSessionProxy));
  session->addDelegate(delegate);
  return session;
}

void FBSession::addDelegate(FBSessionDelegate* delegate) {
  // Null and duplicate delegates are ignored, so each delegate is called once per event.
  if (delegate && std::find(delegates_.begin(), delegates_.end(), delegate) == delegates_.end()) {
    delegates_.push_back(delegate);
  }
}

void FBSession::removeDelegate(FBSessionDelegate* delegate) {
  std::erase(delegates_, delegate);
}

template <typename Fn>
void FBSession::forEachDelegate(Fn fn) {
  // A delegate may add or remove delegates (itself included) from inside its call.
  const std::vector<FBSessionDelegate*> snapshot = delegates_;
  for (FBSessionDelegate* delegate : snapshot) {
    if (std::find(delegates_.begin(), delegates_.end(), delegate) != delegates_.end()) {
      fn(*delegate);
    }
  }
}

void FBSession::begin(std::uint64_t uid, std::string sessionKey, std::string sessionSecret,
                      std::optional<platform::Date> expires) {
  uid_ = uid;
  sessionKey_ = std::move(sessionKey);
  sessionSecret_ = std::move(sessionSecret);
  expirationDate_ = expires;
  save();
}

bool FBSession::resume() {
  auto& defaults = platform::UserDefaults::standard();
  auto uid = static_cast<std::uint64_t>(defaults.integerForKey(kFBUserIdKey));
  // A saved uid of 0, or none at all, means there is no session to resume.
  if (uid == 0) return false;
  std::optional<platform::Date> expires;
  const platform::Value saved = defaults.objectForKey(kFBSessionExpiresKey);
  // A missing expiry, or a saved value that is not a date, resumes with no expiry. An expiry at or
  // before now refuses to resume.
  if (const platform::Date* date = saved.asDate()) {
    if (date->timeIntervalSinceReferenceDate <=
        platform::Date::now().timeIntervalSinceReferenceDate) {
      return false;  // expired: left saved, not resumed
    }
    expires = *date;
  }
  uid_ = uid;
  sessionKey_ = keychainSecret(kSessionKeyKeychainIdentifier);
  sessionSecret_ = keychainSecret(kSessionSecretKeychainIdentifier);
  expirationDate_ = expires;
  // Delegates hear of the login only after uid, key, secret and expiry are all in place.
  forEachDelegate([&](FBSessionDelegate& d) { d.sessionDidLogin(*this, uid_); });
  return true;
}

void FBSession::cancelLogin() {
  // Only a session that is not connected reports that the login did not happen.
  if (isConnected()) return;
  forEachDelegate([&](FBSessionDelegate& d) { d.sessionDidNotLogin(*this); });
}

void FBSession::logout() {
  // With no session key, cookies and saved state are still cleared, but no delegate is told of a
  // logout.
  if (sessionKey_.empty()) {
    deleteFacebookCookies();
    unsave();
    return;
  }
  // A delegate may drop its hold on the session from inside a call.
  auto keepAlive = shared_from_this();
  // sessionWillLogout comes before the state is cleared, so delegates still see the old uid.
  // sessionDidLogout comes after everything has been wiped.
  forEachDelegate([&](FBSessionDelegate& d) { d.sessionWillLogout(*this, uid_); });
  deleteFacebookCookies();
  uid_ = 0;
  sessionKey_.clear();
  sessionSecret_.clear();
  expirationDate_.reset();
  unsave();
  forEachDelegate([&](FBSessionDelegate& d) { d.sessionDidLogout(*this); });
}

void FBSession::save() {
  auto& defaults = platform::UserDefaults::standard();
  // A uid of 0 removes the saved id, and resume() treats that the same way as no session.
  if (uid_ != 0)
    defaults.setInteger(kFBUserIdKey, static_cast<std::int64_t>(uid_));
  else
    defaults.removeObjectForKey(kFBUserIdKey);
  storeKeychainSecret(kSessionKeyKeychainIdentifier, sessionKey_);
  storeKeychainSecret(kSessionSecretKeychainIdentifier, sessionSecret_);
  if (expirationDate_)
    defaults.setObject(kFBSessionExpiresKey, platform::Value(*expirationDate_));
  else
    defaults.removeObjectForKey(kFBSessionExpiresKey);
  defaults.synchronize();
}

void FBSession::unsave() {
  auto& defaults = platform::UserDefaults::standard();
  defaults.removeObjectForKey(kFBUserIdKey);
  defaults.removeObjectForKey(kFBSessionExpiresKey);
  storeKeychainSecret(kSessionKeyKeychainIdentifier, {});
  storeKeychainSecret(kSessionSecretKeychainIdentifier, {});
  defaults.synchronize();
}

void FBSession::deleteFacebookCookies() {
  auto url = platform::URL::parse(kLoginURL());
  if (!url) return;
  // The login host's cookies as a plain-http request would carry them.
  auto login = platform::URL::parse("http://" + url->host() + "/");
  if (!login) return;
  auto& jar = platform::sharedHTTPCookieStorage();
  for (const auto& cookie : jar.cookiesForURL(*login)) jar.deleteCookie(cookie);
}

// ---------------------------------------------------------------------------------------
// Request pacing

void FBSession::send(std::shared_ptr<FBRequest> request) {
  // A null request is ignored, and a request that cannot join the current burst is queued.
  if (request) (void)performRequest(request, true);
}

bool FBSession::performRequest(const std::shared_ptr<FBRequest>& request, bool enqueue) {
  const platform::TimePoint now = platform::Clock::now();
  // lastRequestTime_ marks the start of the burst and is not moved by later requests. So the
  // window is kBurstDuration from the burst's first request, and the count rises by one on every
  // call within it.
  if (lastRequestTime_ && now - *lastRequestTime_ < kBurstDuration) {
    // Part of the current burst.
    ++requestBurstCount_;
    if (requestBurstCount_ <= kMaxBurstRequests) {
      request->connect();
      return true;
    }
    // A refused request is queued only when it comes from send(). When it comes from the flush, it
    // is already at the queue's front.
    if (enqueue) {
      requestQueue_.push_back(request);
      startFlushTimer();
    }
    return false;
  }
  request->connect();
  requestBurstCount_ = 1;
  // A new burst begins: its clock starts from when the load actually started, or from now if
  // connect() recorded no start time.
  lastRequestTime_ = request->startTime().value_or(now);
  return true;
}

void FBSession::startFlushTimer() {
  // At most one flush timer is pending at a time. With no burst recorded, there is nothing to wait
  // for.
  if (requestTimer_ || !lastRequestTime_) return;
  // Two seconds after the burst began.
  platform::Duration wait = *lastRequestTime_ + kBurstDuration - platform::Clock::now();
  if (wait < platform::Duration::zero()) wait = platform::Duration::zero();
  // The session owns the timer: destroying the session cancels it.
  requestTimer_ = platform::Timer::scheduled(wait, platform::Timer::Repeats::No, [this] {
    // The timer is cleared before flushing so that startFlushTimer() can arm a new one if the
    // queue fills the next burst too.
    requestTimer_.reset();
    flushRequestQueue();
  });
}

void FBSession::flushRequestQueue() {
  // Requests leave in queue order. One that is refused stays at the front, so the order holds
  // across bursts.
  while (!requestQueue_.empty()) {
    std::shared_ptr<FBRequest> request = requestQueue_.front();
    if (!performRequest(request, false)) {
      startFlushTimer();
      return;
    }
    requestQueue_.erase(requestQueue_.begin());
  }
}

}  // namespace social
