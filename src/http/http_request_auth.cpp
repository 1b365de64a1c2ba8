// Authentication of HTTPRequest: credentials before a challenge, the answer to a 401 or
// 407 challenge (Basic, Digest, NTLM through platform::HttpAuthentication), the session
// stores, the credential storage, and the questions to the delegate and the dialog.
#include <algorithm>

#include "http/authentication_dialog.h"
#include "codec/base64_additions.h"
#include "http/http_request.h"
#include "platform/base/string_utils.h"

namespace http {

using platform::Error;
using platform::HttpAuthentication;
using platform::HttpCredentials;
using CredentialsPtr = std::shared_ptr<const HttpCredentials>;

namespace {

Error credentialsError(std::string description) {
  return Error{std::string(kHTTPRequestErrorDomain),
               InternalErrorWhileApplyingCredentialsType,
               {{"NSLocalizedDescription", std::move(description)}}};
}

// The session stores. Entries are read and changed only under the lock.
std::recursive_mutex& sessionCredentialsLock() {
  static std::recursive_mutex lock;
  return lock;
}
std::vector<HTTPRequest::SessionCredentials>& serverStore() {
  static std::vector<HTTPRequest::SessionCredentials> store;
  return store;
}
std::vector<HTTPRequest::SessionProxyCredentials>& proxyStore() {
  static std::vector<HTTPRequest::SessionProxyCredentials> store;
  return store;
}

// One request at a time looks for credentials or puts the question; a request that
// waited for it finds in the session store what the one before may just have put there.
std::recursive_mutex& delegateAuthenticationLock() {
  static std::recursive_mutex lock;
  return lock;
}

template <typename Entry>
void storeEntry(std::vector<Entry>& store, Entry entry) {
  auto same = std::find_if(store.begin(), store.end(),
                           [&](const Entry& e) { return e.credentials == entry.credentials; });
  if (same != store.end()) store.erase(same);
  store.push_back(std::move(entry));
}

template <typename Entry>
void removeEntry(std::vector<Entry>& store, const CredentialsPtr& credentials) {
  auto same = std::find_if(store.begin(), store.end(),
                           [&](const Entry& e) { return e.credentials == credentials; });
  if (same != store.end()) store.erase(same);
}

// "user:password" of the URL's user info, percent-decoded; both or nothing.
std::optional<std::pair<std::string, std::string>> userInfoCredentials(const platform::URL& url) {
  const std::string& info = url.user();
  auto colon = info.find(':');
  if (info.empty() || colon == std::string::npos) return std::nullopt;
  auto user = platform::replacingPercentEscapes(std::string_view(info).substr(0, colon));
  auto password = platform::replacingPercentEscapes(std::string_view(info).substr(colon + 1));
  if (!user || !password) return std::nullopt;
  return std::make_pair(*user, *password);
}

platform::ProtectionSpace serverSpace(const std::string& host, int port,
                                      const std::string& protocol, const std::string& realm) {
  return platform::ProtectionSpace{host, port, protocol, realm};
}

platform::ProtectionSpace proxySpace(const std::string& host, int port, const std::string& realm) {
  platform::ProtectionSpace space{host, port, "http", realm};
  space.proxy = true;
  return space;
}

const char* headerName(bool proxy) {
  return proxy ? "Proxy-Authorization" : "Authorization";
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Settings

HTTPRequest::ChallengeState& HTTPRequest::challengeState(AuthenticationTarget target) {
  return target == AuthenticationTarget::Proxy ? proxy_ : server_;
}
const HTTPRequest::ChallengeState& HTTPRequest::challengeState(AuthenticationTarget target) const {
  return target == AuthenticationTarget::Proxy ? proxy_ : server_;
}

std::optional<std::string> HTTPRequest::username() const {
  return lockedCopy(server_.username);
}
void HTTPRequest::setUsername(std::optional<std::string> value) {
  lockedAssign(server_.username, std::move(value));
}
std::optional<std::string> HTTPRequest::password() const {
  return lockedCopy(server_.password);
}
void HTTPRequest::setPassword(std::optional<std::string> value) {
  lockedAssign(server_.password, std::move(value));
}
std::optional<std::string> HTTPRequest::domain() const {
  return lockedCopy(server_.domain);
}
void HTTPRequest::setDomain(std::optional<std::string> value) {
  lockedAssign(server_.domain, std::move(value));
}
std::optional<std::string> HTTPRequest::proxyUsername() const {
  return lockedCopy(proxy_.username);
}
void HTTPRequest::setProxyUsername(std::optional<std::string> value) {
  lockedAssign(proxy_.username, std::move(value));
}
std::optional<std::string> HTTPRequest::proxyPassword() const {
  return lockedCopy(proxy_.password);
}
void HTTPRequest::setProxyPassword(std::optional<std::string> value) {
  lockedAssign(proxy_.password, std::move(value));
}
std::optional<std::string> HTTPRequest::proxyDomain() const {
  return lockedCopy(proxy_.domain);
}
void HTTPRequest::setProxyDomain(std::optional<std::string> value) {
  lockedAssign(proxy_.domain, std::move(value));
}
bool HTTPRequest::useSessionPersistence() const {
  return lockedCopy(useSessionPersistence_);
}
void HTTPRequest::setUseSessionPersistence(bool value) {
  lockedAssign(useSessionPersistence_, std::move(value));
}
bool HTTPRequest::useKeychainPersistence() const {
  return lockedCopy(useKeychainPersistence_);
}
void HTTPRequest::setUseKeychainPersistence(bool value) {
  lockedAssign(useKeychainPersistence_, std::move(value));
}
bool HTTPRequest::shouldPresentCredentialsBeforeChallenge() const {
  return lockedCopy(shouldPresentCredentialsBeforeChallenge_);
}
void HTTPRequest::setShouldPresentCredentialsBeforeChallenge(bool value) {
  lockedAssign(shouldPresentCredentialsBeforeChallenge_, std::move(value));
}
bool HTTPRequest::shouldPresentAuthenticationDialog() const {
  return lockedCopy(server_.presentDialog);
}
void HTTPRequest::setShouldPresentAuthenticationDialog(bool value) {
  lockedAssign(server_.presentDialog, std::move(value));
}
bool HTTPRequest::shouldPresentProxyAuthenticationDialog() const {
  return lockedCopy(proxy_.presentDialog);
}
void HTTPRequest::setShouldPresentProxyAuthenticationDialog(bool value) {
  lockedAssign(proxy_.presentDialog, std::move(value));
}

std::string HTTPRequest::proxyHost() const {
  return lockedCopy(proxyHost_);
}
void HTTPRequest::setProxyHost(std::string host) {
  std::lock_guard lock(cancelledLock_);
  proxyHost_ = std::move(host);
  proxySetByCaller_ = true;
}
int HTTPRequest::proxyPort() const {
  return lockedCopy(proxyPort_);
}
void HTTPRequest::setProxyPort(int port) {
  std::lock_guard lock(cancelledLock_);
  proxyPort_ = port;
  proxySetByCaller_ = true;
}
std::string HTTPRequest::proxyType() const {
  std::lock_guard lock(cancelledLock_);
  return proxyType_.empty() ? std::string(kProxyTypeHTTP) : proxyType_;
}
void HTTPRequest::setProxyType(std::string type) {
  std::lock_guard lock(cancelledLock_);
  proxyType_ = std::move(type);
}

bool HTTPRequest::proxyIsSocks() const {
  return proxyType_ == kProxyTypeSOCKS;
}

int HTTPRequest::authenticationNeeded() const {
  return lockedCopy(authenticationNeeded_);
}
std::string HTTPRequest::authenticationScheme() const {
  return lockedCopy(server_.scheme);
}
std::optional<std::string> HTTPRequest::authenticationRealm() const {
  return lockedCopy(server_.realm);
}
std::string HTTPRequest::proxyAuthenticationScheme() const {
  return lockedCopy(proxy_.scheme);
}
std::optional<std::string> HTTPRequest::proxyAuthenticationRealm() const {
  return lockedCopy(proxy_.realm);
}
int HTTPRequest::authenticationRetryCount() const {
  return lockedCopy(server_.retryCount);
}
int HTTPRequest::proxyAuthenticationRetryCount() const {
  return lockedCopy(proxy_.retryCount);
}
CredentialsPtr HTTPRequest::requestCredentials() const {
  return lockedCopy(server_.credentials);
}
CredentialsPtr HTTPRequest::proxyCredentials() const {
  return lockedCopy(proxy_.credentials);
}

void HTTPRequest::copyAuthenticationSettingsTo(HTTPRequest& to) const {
  for (auto target : {AuthenticationTarget::Server, AuthenticationTarget::Proxy}) {
    const ChallengeState& from = challengeState(target);
    ChallengeState& into = to.challengeState(target);
    into.username = from.username;
    into.password = from.password;
    into.domain = from.domain;
    into.presentDialog = from.presentDialog;
  }
  to.useSessionPersistence_ = useSessionPersistence_;
  to.useKeychainPersistence_ = useKeychainPersistence_;
  to.shouldPresentCredentialsBeforeChallenge_ = shouldPresentCredentialsBeforeChallenge_;
  if (proxySetByCaller_) {
    to.proxyHost_ = proxyHost_;
    to.proxyPort_ = proxyPort_;
    to.proxyType_ = proxyType_;
    to.proxySetByCaller_ = true;
  }
}

// ---------------------------------------------------------------------------------------
// Basic and Base64

std::string HTTPRequest::base64forData(std::string_view data) {
  return codec::encodeBase64ForData(platform::bytesOf(data));
}

void HTTPRequest::addBasicAuthenticationHeaderWithUsername(std::string_view username,
                                                           std::string_view password) {
  std::string pair = std::string(username) + ":" + std::string(password);
  std::lock_guard lock(cancelledLock_);
  // A user name or password holding a line break still makes one header: Base64 has none.
  requestHeaders_["Authorization"] = "Basic " + base64forData(pair);
}

// ---------------------------------------------------------------------------------------
// Session stores

std::vector<HTTPRequest::SessionCredentials> HTTPRequest::sessionCredentialsStore() {
  std::lock_guard lock(sessionCredentialsLock());
  return serverStore();
}
std::vector<HTTPRequest::SessionProxyCredentials> HTTPRequest::sessionProxyCredentialsStore() {
  std::lock_guard lock(sessionCredentialsLock());
  return proxyStore();
}
void HTTPRequest::storeAuthenticationCredentialsInSessionStore(SessionCredentials entry) {
  std::lock_guard lock(sessionCredentialsLock());
  storeEntry(serverStore(), std::move(entry));
}
void HTTPRequest::storeProxyAuthenticationCredentialsInSessionStore(SessionProxyCredentials entry) {
  std::lock_guard lock(sessionCredentialsLock());
  storeEntry(proxyStore(), std::move(entry));
}
void HTTPRequest::removeAuthenticationCredentialsFromSessionStore(
    const CredentialsPtr& credentials) {
  std::lock_guard lock(sessionCredentialsLock());
  removeEntry(serverStore(), credentials);
}
void HTTPRequest::removeProxyAuthenticationCredentialsFromSessionStore(
    const CredentialsPtr& credentials) {
  std::lock_guard lock(sessionCredentialsLock());
  removeEntry(proxyStore(), credentials);
}

void HTTPRequest::clearSession() {
  {
    std::lock_guard lock(sessionCredentialsLock());
    serverStore().clear();
  }
  setSessionCookies({});
  if (auto cache = defaultCache())
    cache->clearCachedResponsesForStoragePolicy(kCacheForSessionStoragePolicy);
}

// First an entry for this very URL, then one for the same scheme, host and port; either
// only when the request has no answer yet or the realms agree.
std::optional<HTTPRequest::SessionCredentials> HTTPRequest::findSessionAuthenticationCredentials()
    const {
  std::lock_guard lock(sessionCredentialsLock());
  auto qualifies = [&](const SessionCredentials& e) {
    return responseStatusCode_ == 0 || !e.authenticationRealm ||
           e.authenticationRealm == server_.realm;
  };
  for (const auto& e : serverStore()) {
    if (e.url == url_ && qualifies(e)) return e;
  }
  for (const auto& e : serverStore()) {
    if (e.url.host() == url_.host() && e.url.explicitPort() == url_.explicitPort() &&
        e.url.scheme() == url_.scheme() && qualifies(e))
      return e;
  }
  return std::nullopt;
}

std::optional<HTTPRequest::SessionProxyCredentials>
HTTPRequest::findSessionProxyAuthenticationCredentials() const {
  // A SOCKS proxy never sees the HTTP request: its credentials must not go with it.
  if (proxyHost_.empty() || proxyIsSocks()) return std::nullopt;
  std::lock_guard lock(sessionCredentialsLock());
  for (const auto& e : proxyStore()) {
    if (e.host == proxyHost_ && e.port == proxyPort_) return e;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Credential storage

bool HTTPRequest::saveCredentialsForHost(const platform::URLCredential& credential,
                                         const std::string& host, int port,
                                         const std::string& protocol, const std::string& realm) {
  return platform::HttpCredentialStorage::shared().setDefaultCredential(
      credential, serverSpace(host, port, protocol, realm));
}
std::optional<platform::URLCredential> HTTPRequest::savedCredentialsForHost(
    const std::string& host, int port, const std::string& protocol, const std::string& realm) {
  return platform::HttpCredentialStorage::shared().defaultCredential(
      serverSpace(host, port, protocol, realm));
}
void HTTPRequest::removeCredentialsForHost(const std::string& host, int port,
                                           const std::string& protocol, const std::string& realm) {
  platform::HttpCredentialStorage::shared().removeCredential(
      serverSpace(host, port, protocol, realm));
}
bool HTTPRequest::saveCredentialsForProxy(const platform::URLCredential& credential,
                                          const std::string& host, int port,
                                          const std::string& realm) {
  return platform::HttpCredentialStorage::shared().setDefaultCredential(
      credential, proxySpace(host, port, realm));
}
std::optional<platform::URLCredential> HTTPRequest::savedCredentialsForProxy(
    const std::string& host, int port, const std::string& realm) {
  return platform::HttpCredentialStorage::shared().defaultCredential(proxySpace(host, port, realm));
}
void HTTPRequest::removeCredentialsForProxy(const std::string& host, int port,
                                            const std::string& realm) {
  platform::HttpCredentialStorage::shared().removeCredential(proxySpace(host, port, realm));
}

// ---------------------------------------------------------------------------------------
// The origin of the credentials

bool HTTPRequest::ownCredentialsServeCurrentURL() const {
  const std::optional<platform::URL>& givenFor =
      server_.credentialsOrigin ? server_.credentialsOrigin : originalURL_;
  return !givenFor || givenFor->sameOrigin(url_);
}

void HTTPRequest::forgetServerChallenge() {
  // The challenge object and the credentials it took answer their own server only: kept,
  // a challenge of the next server would be answered with them as "applied before".
  server_.authentication.reset();
  server_.credentials.reset();
  server_.appliedHeader.reset();
  server_.appliedForURL.reset();
}

// ---------------------------------------------------------------------------------------
// Before a challenge: the steps of each send

void HTTPRequest::applyAuthorizationHeader(platform::HttpRequestMessage& message,
                                           const platform::HttpUrlParts* urlParts) {
  sentBasicBeforeChallenge_ = false;
  settingsProxyChosen_ = false;
  if (!proxySetByCaller_) {
    // The proxy the stream will take: the settings' for the URL, none with a PAC script
    // (which only ever sends directly here). The stream is handed the same choice rather
    // than reading the settings again; one it could not use is left for it to report.
    proxyHost_.clear();
    proxyPort_ = 0;
    proxyType_.clear();
    bool invalid = false;
    auto proxy = urlParts && !PACurl_ ? platform::proxyForUrl(*urlParts, &invalid) : std::nullopt;
    settingsProxyChosen_ = urlParts && !PACurl_ && !invalid;
    settingsProxy_ = proxy;
    if (proxy) {
      proxyHost_ = proxy->host;
      proxyPort_ = proxy->port;
      proxyType_ = proxy->type == platform::HttpProxy::Type::Socks5 ? kProxyTypeSOCKS
                                                                     : kProxyTypeHTTP;
    }
  }
  // The answers to this request's own challenges go with every send to their URL.
  bool answered[2] = {false, false};
  for (auto target : {AuthenticationTarget::Server, AuthenticationTarget::Proxy}) {
    const ChallengeState& st = challengeState(target);
    if (!st.appliedHeader || st.appliedForURL != url_) continue;
    bool proxy = target == AuthenticationTarget::Proxy;
    answered[proxy] = message.setHeader(headerName(proxy), *st.appliedHeader);
  }
  if (!shouldPresentCredentialsBeforeChallenge_) return;

  if (!answered[0]) {
    std::optional<SessionCredentials> entry;
    if (useSessionPersistence_) entry = findSessionAuthenticationCredentials();
    // The request's own username and password go only to the origin they were given for.
    if (server_.username && server_.password && !server_.domain &&
        ownCredentialsServeCurrentURL() &&
        (!entry || entry->authenticationScheme == platform::kHttpAuthenticationSchemeBasic)) {
      addBasicAuthenticationHeaderWithUsername(*server_.username, *server_.password);
      sentBasicBeforeChallenge_ = true;
    }
    if (entry && !requestHeaders_.count("Authorization")) {
      if (entry->authentication) {
        if (!entry->authentication->applyCredentials(message, *entry->credentials)) {
          removeAuthenticationCredentialsFromSessionStore(entry->credentials);
        }
      } else {
        addBasicAuthenticationHeaderWithUsername(entry->credentials->username,
                                                 entry->credentials->password);
      }
    }
    if (auto basic = requestHeaders_.find("Authorization"); basic != requestHeaders_.end()) {
      (void)message.setHeader("Authorization", basic->second);
    }
  }
  if (!answered[1] && useSessionPersistence_) {
    if (auto entry = findSessionProxyAuthenticationCredentials()) {
      if (!entry->authentication ||
          !entry->authentication->applyCredentials(message, *entry->credentials)) {
        removeProxyAuthenticationCredentialsFromSessionStore(entry->credentials);
      }
    }
  }
}

void HTTPRequest::applyProxySettings() {
  if (!readStream_) return;
  if (!proxySetByCaller_) {
    if (settingsProxyChosen_) readStream_->setProxy(settingsProxy_);
    return;
  }
  if (proxyHost_.empty() || proxyPort_ <= 0 || proxyPort_ > 65535) {
    readStream_->setProxy(std::nullopt);
    return;
  }
  auto type = proxyIsSocks() ? platform::HttpProxy::Type::Socks5 : platform::HttpProxy::Type::Http;
  readStream_->setProxy(platform::HttpProxy{type, proxyHost_, std::uint16_t(proxyPort_)});
}

// ---------------------------------------------------------------------------------------
// The response

void HTTPRequest::readAuthenticationHeaders(const platform::HttpResponseMessage& head) {
  int status = head.statusCode();
  authenticationNeeded_ = status == 401 ? 1 : status == 407 ? 2 : 0;
  if (authenticationNeeded_) {
    challengeResponse_ = head;
    return;
  }
  // Basic credentials sent before any challenge were taken: keep them for the session.
  if (server_.authentication || !sentBasicBeforeChallenge_ || !useSessionPersistence_) return;
  auto credentials = std::make_shared<const HttpCredentials>(
      HttpCredentials{*server_.username, *server_.password, ""});
  std::lock_guard lock(sessionCredentialsLock());
  auto& store = serverStore();
  bool known = std::any_of(store.begin(), store.end(), [&](const SessionCredentials& e) {
    return e.url == url_ && !e.authentication && e.credentials->username == credentials->username &&
           e.credentials->password == credentials->password;
  });
  if (!known) {
    storeAuthenticationCredentialsInSessionStore(
        SessionCredentials{credentials, url_, std::string(platform::kHttpAuthenticationSchemeBasic),
                           std::nullopt, nullptr});
  }
}

// The response of a challenge has ended: the stream is torn down from a task of its own
// (it may be calling us), and the challenge step follows there.
void HTTPRequest::waitForCredentials() {
  freePersistentConnection();
  statusTimer_.reset();
  lastActivityTime_.reset();
  credentialsWaitStart_ = platform::Clock::now();
  auto target =
      authenticationNeeded_ == 2 ? AuthenticationTarget::Proxy : AuthenticationTarget::Server;
  ChallengeState& st = challengeState(target);
  // A challenge object that answered before learns how the answer was taken.
  if (st.authentication && challengeResponse_)
    st.authentication->updateWithResponse(*challengeResponse_);
  runLoop_->post(
      [self = shared_from_this(), target] { self->attemptToApplyCredentialsAndResume(target); },
      runLoopMode_);
}

// ---------------------------------------------------------------------------------------
// The challenge step

void HTTPRequest::attemptToApplyCredentialsAndResume(AuthenticationTarget target) {
  auto keepAlive = shared_from_this();
  // Taken before the request's own lock, on every thread: a delegate answering on the
  // main thread may touch other requests while one waits here.
  std::lock_guard ask(delegateAuthenticationLock());
  std::lock_guard lock(cancelledLock_);
  if (error_ || isCancelled() || runEnded_ || endPosted_) return;
  waitingForCredentials_ = false;
  // The challenge's body is not wanted; a connection that may be kept stays in the pool
  // (NTLM's next answer must travel on it).
  destroyReadStream();
  statusTimer_.reset();
  ChallengeState& st = challengeState(target);

  if (!st.authentication) {
    if (challengeResponse_)
      st.authentication = HttpAuthentication::createFromResponse(*challengeResponse_);
    if (!st.authentication) {
      failWithError(credentialsError("Failed to get authentication object from response headers"));
      return;
    }
  }
  st.scheme = st.authentication->scheme();
  st.realm.reset();
  if (!st.authentication->requiresAccountDomain()) st.realm = st.authentication->realm();

  Error why;
  if (!st.authentication->isValid(&why)) {
    st.authentication.reset();
    bool refused = why.domain == platform::kHttpAuthenticationErrorDomain &&
                   (why.code == platform::kHttpAuthenticationBadUserName ||
                    why.code == platform::kHttpAuthenticationBadPassword);
    if (refused) {
      if (target == AuthenticationTarget::Proxy) {
        removeProxyAuthenticationCredentialsFromSessionStore(st.credentials);
      } else {
        removeAuthenticationCredentialsFromSessionStore(st.credentials);
      }
      st.credentials.reset();
      st.appliedHeader.reset();
      if (resendWithSessionCredentials(target)) return;
      lastActivityTime_.reset();  // no time-out while the question is out
      if (askForCredentials(target)) return;
    }
    failWithError(AuthenticationError());
    return;
  }

  if (st.credentials) {
    // Applied before and still valid: NTLM's second step, or a renewed Digest nonce.
    bool ntlm = st.scheme == platform::kHttpAuthenticationSchemeNTLM;
    int applied = st.authentication->applicationCount();
    if ((!ntlm || applied < 2) && applyCredentials(target, st.credentials)) {
      startRequest();
      return;
    }
    if (ntlm && applied == 2) {
      failWithError(AuthenticationError());
    } else {
      failApplyingCredentials(target);
    }
    return;
  }

  if (resendWithSessionCredentials(target)) return;
  if (auto found = findCredentials(target)) {
    if (applyCredentials(target, found)) {
      startRequest();
    } else {
      failApplyingCredentials(target);
    }
    return;
  }
  lastActivityTime_.reset();
  if (askForCredentials(target)) return;
  failWithError(AuthenticationError());
}

void HTTPRequest::failApplyingCredentials(AuthenticationTarget target) {
  failWithError(credentialsError(target == AuthenticationTarget::Proxy
                                     ? "Failed to apply proxy credentials to request"
                                     : "Failed to apply credentials to request"));
}

// Credentials that another request found working answer this challenge too. After a
// refused answer the challenge object is made anew from the response: the old one is
// spent.
bool HTTPRequest::resendWithSessionCredentials(AuthenticationTarget target) {
  if (!useSessionPersistence_) return false;
  CredentialsPtr credentials;
  if (target == AuthenticationTarget::Proxy) {
    if (auto entry = findSessionProxyAuthenticationCredentials()) credentials = entry->credentials;
  } else if (auto entry = findSessionAuthenticationCredentials()) {
    credentials = entry->credentials;
  }
  if (!credentials) return false;
  ChallengeState& st = challengeState(target);
  if (!st.authentication && challengeResponse_) {
    st.authentication = HttpAuthentication::createFromResponse(*challengeResponse_);
  }
  if (!st.authentication || !applyCredentials(target, credentials)) return false;
  startRequest();
  return true;
}

bool HTTPRequest::applyCredentials(AuthenticationTarget target, const CredentialsPtr& credentials) {
  ChallengeState& st = challengeState(target);
  bool proxy = target == AuthenticationTarget::Proxy;
  ++st.retryCount;
  if (!credentials || !st.authentication) return false;
  // The answer is made once, here, and goes with the following sends to this URL.
  platform::HttpRequestMessage scratch(requestMethod_, url_.string());
  if (!st.authentication->applyCredentials(scratch, *credentials)) {
    if (proxy) {
      removeProxyAuthenticationCredentialsFromSessionStore(credentials);
    } else {
      removeAuthenticationCredentialsFromSessionStore(credentials);
    }
    return false;
  }
  st.appliedHeader = scratch.header(headerName(proxy));
  st.appliedForURL = url_;
  std::string realm = st.realm.value_or("");
  if (useKeychainPersistence_) {
    platform::URLCredential permanent{credentials->username, credentials->password,
                                      platform::CredentialPersistence::Permanent};
    if (proxy) {
      (void)saveCredentialsForProxy(permanent, proxyHost_, proxyPort_, realm);
    } else {
      (void)saveCredentialsForHost(permanent, url_.host(), url_.port().value_or(0), url_.scheme(),
                                   realm);
    }
  }
  if (useSessionPersistence_) {
    if (proxy) {
      storeProxyAuthenticationCredentialsInSessionStore(SessionProxyCredentials{
          credentials, proxyHost_, proxyPort_, st.scheme, st.authentication});
    } else {
      storeAuthenticationCredentialsInSessionStore(
          SessionCredentials{credentials, url_, st.scheme, st.realm, st.authentication});
    }
  }
  st.credentials = credentials;
  return true;
}

// In order: the URL's user info (server only), the main request's, this request's, the
// credential storage. Both a user name and a password, or nothing.
CredentialsPtr HTTPRequest::findCredentials(AuthenticationTarget target) {
  ChallengeState& st = challengeState(target);
  bool proxy = target == AuthenticationTarget::Proxy;
  std::string domain;
  if (st.authentication && st.authentication->requiresAccountDomain()) {
    domain = st.domain.value_or("");
  }
  auto made = [&](std::string user, std::string password) {
    return std::make_shared<const HttpCredentials>(
        HttpCredentials{std::move(user), std::move(password), domain});
  };
  if (!proxy) {
    if (auto fromURL = userInfoCredentials(url_)) return made(fromURL->first, fromURL->second);
  }
  // A username and password answer the origin they were given for, never a server that a
  // redirect led to (which could ask for them in Basic, in the clear).
  const bool own = proxy || ownCredentialsServeCurrentURL();
  if (mainRequest_ && own) {
    std::lock_guard mainLock(mainRequest_->cancelledLock_);
    const ChallengeState& main = mainRequest_->challengeState(target);
    if (main.username && main.password) return made(*main.username, *main.password);
  }
  if (own && st.username && st.password) return made(*st.username, *st.password);
  // Saved proxy credentials belong to HTTP proxies; a SOCKS proxy never asks for them.
  if (useKeychainPersistence_ && !(proxy && proxyIsSocks())) {
    std::string realm = st.realm.value_or("");
    auto saved =
        proxy ? savedCredentialsForProxy(proxyHost_, proxyPort_, realm)
              : savedCredentialsForHost(url_.host(), url_.port().value_or(0), url_.scheme(), realm);
    if (saved) return made(saved->user, saved->password);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Questions to the delegate and the user

bool HTTPRequest::askForCredentials(AuthenticationTarget target) {
  waitingForCredentials_ = true;
  // What the answer sets is given for the server that asked.
  if (target == AuthenticationTarget::Server) server_.credentialsOrigin = url_;
  if (!askDelegateForCredentials(target) && !showAuthenticationDialog(target)) {
    waitingForCredentials_ = false;
    return false;
  }
  // A synchronous request on the main thread waits in a run-loop mode of its own, which
  // no later answer can reach: what was not answered during the question never will be.
  bool synchronousOnMain =
      runLoopMode_ == kHTTPRequestRunLoopMode && platform::RunLoop::isMainThread();
  if (synchronousOnMain && waitingForCredentials_) {
    waitingForCredentials_ = false;
    return false;
  }
  return true;
}

bool HTTPRequest::askDelegateForCredentials(AuthenticationTarget target) {
  HTTPRequestDelegate* receiver = delegate_ ? delegate_ : queue_;
  bool proxy = target == AuthenticationTarget::Proxy;
  if (!receiver || !(proxy ? receiver->answersProxyAuthenticationNeededForRequest()
                           : receiver->answersAuthenticationNeededForRequest()))
    return false;
  callOnMainThread(
      [self = shared_from_this(), target] { self->deliverCredentialsQuestion(target); });
  return true;
}

void HTTPRequest::deliverCredentialsQuestion(AuthenticationTarget target) {
  HTTPRequestDelegate* receiver;
  {
    std::lock_guard lock(cancelledLock_);
    receiver = delegate_ ? delegate_ : queue_;
  }
  bool proxy = target == AuthenticationTarget::Proxy;
  // A receiver cleared meanwhile can answer nothing.
  if (!receiver || !(proxy ? receiver->answersProxyAuthenticationNeededForRequest()
                           : receiver->answersAuthenticationNeededForRequest())) {
    cancelAuthentication();
    return;
  }
  if (proxy) {
    receiver->proxyAuthenticationNeededForRequest(*this);
  } else {
    receiver->authenticationNeededForRequest(*this);
  }
}

bool HTTPRequest::showAuthenticationDialog(AuthenticationTarget target) {
  if (!challengeState(target).presentDialog || !AuthenticationDialog::canPresent()) return false;
  callOnMainThread([self = shared_from_this()] {
    if (!AuthenticationDialog::presentAuthenticationDialogForRequest(self)) {
      self->cancelAuthentication();
    }
  });
  return true;
}

void HTTPRequest::retryUsingSuppliedCredentials() {
  std::lock_guard lock(cancelledLock_);
  if (!waitingForCredentials_ || error_ || isCancelled() || !runLoop_) return;
  waitingForCredentials_ = false;
  auto target =
      authenticationNeeded_ == 2 ? AuthenticationTarget::Proxy : AuthenticationTarget::Server;
  runLoop_->post(
      [self = shared_from_this(), target] { self->attemptToApplyCredentialsAndResume(target); },
      runLoopMode_);
}

void HTTPRequest::cancelAuthentication() {
  std::lock_guard lock(cancelledLock_);
  if (!waitingForCredentials_) return;
  waitingForCredentials_ = false;
  failWithError(AuthenticationError());
}

}  // namespace http
