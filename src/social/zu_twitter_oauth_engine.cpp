/*
 * Signs every Twitter API call with OAuth and runs the two token steps of the PIN login. The
 * consumer is built lazily from key and secret and is dropped whenever either changes. The PIN is
 * copied onto the tokens as their verifier. startTokenStep builds a signed POST with tokenRequest
 * and gives the fetcher callbacks that pass the reply to setRequestToken or setAccessToken, or a
 * failure to ticketFailed, and then run `done`. The access-token body goes to the delegate, and
 * isAuthorized reads it back to rebuild the token. Weak handles stop work once a delegate callback
 * has destroyed the engine.
 */
#include "social/zu_twitter_oauth_engine.h"

#include <utility>

#include "oauth/oa_data_fetcher.h"
#include "oauth/oa_mutable_url_request.h"
#include "platform/base/settings.h"
#include "platform/net/url.h"

namespace social {

namespace {

// A missing string and an empty string both count as no value.
bool nonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

bool hasKeyAndSecret(const std::optional<oauth::OAToken>& token) {
  return token && token->hasKeyAndSecret();
}

// The base is read from settings once, in the constructor, so a later settings change reaches an
// existing engine only through the URL setters.
std::string oauthURL(std::string_view path) {
  return platform::Settings::shared().get(kTwitterOAuthBaseURLSetting) + std::string(path);
}

}  // namespace

ZuTwitterOAuthEngine::ZuTwitterOAuthEngine(ZuTwitterOAuthEngineDelegate* delegate)
    : ZuTwitterEngine(delegate),
      oauthDelegate_(delegate),
      requestTokenURL_(oauthURL("/oauth/request_token")),
      accessTokenURL_(oauthURL("/oauth/access_token")),
      authorizeURL_(oauthURL("/oauth/authorize")) {}

void ZuTwitterOAuthEngine::setConsumerKey(std::string key) {
  consumerKey_ = std::move(key);
  // Dropping the cached consumer makes the next consumer() rebuild it with the new key.
  consumer_.reset();
}

void ZuTwitterOAuthEngine::setConsumerSecret(std::string secret) {
  consumerSecret_ = std::move(secret);
  consumer_.reset();
}

const oauth::OAConsumer& ZuTwitterOAuthEngine::consumer() {
  // tokenRequest and sendRequest both go through here, so an unset key or secret throws before any
  // request is built.
  if (consumerKey_.empty() || consumerSecret_.empty()) {
    throw platform::Exception("NSInternalInconsistencyException",
                              "Please set the consumer key and the consumer secret of the "
                              "Twitter OAuth engine before using it.");
  }
  if (!consumer_) consumer_.emplace(consumerKey_, consumerSecret_);
  return *consumer_;
}

void ZuTwitterOAuthEngine::setPin(std::optional<std::string> pin) {
  pin_ = std::move(pin);
  // An empty or absent PIN is stored but leaves the verifiers already set on both tokens in place.
  if (!nonEmpty(pin_)) return;
  if (accessToken_) accessToken_->setPin(pin_);
  if (requestToken_) requestToken_->setPin(pin_);
}

// Scans the pieces between '&' signs. For "oauth_token=a&screen_name=bob" the first piece has the
// wrong key, and the second gives "bob". A piece with two '=' signs, such as "screen_name=a=b", is
// skipped. Without a match the result is empty.
std::string ZuTwitterOAuthEngine::screenNameFromBody(std::string_view body) {
  while (true) {
    const std::size_t amp = body.find('&');
    const std::string_view piece = body.substr(0, amp);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.find('=', eq + 1) == std::string_view::npos &&
        piece.substr(0, eq) == "screen_name") {
      return std::string(piece.substr(eq + 1));
    }
    if (amp == std::string_view::npos) return {};
    body.remove_prefix(amp + 1);
  }
}

bool ZuTwitterOAuthEngine::isAuthorized() {
  if (hasKeyAndSecret(accessToken_)) return true;
  if (oauthDelegate_) {
    // The lookup uses the current user name, which may be absent.
    const auto cached = oauthDelegate_->cachedTwitterOAuthDataForUsername(username());
    if (nonEmpty(cached)) {
      accessToken_ = oauth::OAToken::createWithHTTPResponseBody(*cached);
      const std::string screenName = screenNameFromBody(*cached);
      // A stored body without a screen_name clears the user name.
      setUsername(screenName.empty() ? std::nullopt : std::optional(screenName), std::nullopt);
      if (hasKeyAndSecret(accessToken_)) return true;
    }
  }
  // On every failing path the token is replaced by an empty one rather than left unset, so
  // hasKeyAndSecret stays false.
  accessToken_ = oauth::OAToken(std::nullopt, std::nullopt);
  return false;
}

namespace {

// The user waits for a token step before the screen goes on: a short deadline keeps a
// trickling server from holding the login.
platform::URLLoadLimits tokenStepLimits() {
  // Only the deadline differs from the fetcher defaults.
  platform::URLLoadLimits limits = oauth::kDefaultFetchLimits;
  limits.deadline =
      platform::durationFromSeconds(platform::Settings::shared().get(kTwitterOAuthDeadlineSetting));
  return limits;
}

}  // namespace

void ZuTwitterOAuthEngine::requestRequestToken(std::function<void()> done) {
  startTokenStep(requestTokenURL_, TokenStep::Request, std::move(done));
}

void ZuTwitterOAuthEngine::requestAccessToken(std::function<void()> done) {
  startTokenStep(accessTokenURL_, TokenStep::Access, std::move(done));
}

void ZuTwitterOAuthEngine::startTokenStep(const std::string& url, TokenStep step,
                                          std::function<void()> done) {
  // Checked before `done` because the finish or fail callback may reach the delegate, which can
  // destroy the engine.
  const platform::WeakHandle alive = weakHandle();
  auto thenDone = [alive, done = std::move(done)] {
    if (alive.isAlive() && done) done();
  };
  // The fetcher calls copies of these, so they may start another step, which replaces it.
  tokenFetch_ = oauth::OAAsynchronousDataFetcher::asynchronousFetcherWithRequest(
      tokenRequest(url, step),
      [finished = tokenStepFinished(step), thenDone](const oauth::OAServiceTicket& ticket,
                                                     const std::string& data) {
        finished(ticket, data);
        thenDone();
      },
      [failed = tokenStepFailed(), thenDone](const oauth::OAServiceTicket& ticket,
                                             const platform::Error* error) {
        failed(ticket, error);
        thenDone();
      });
  tokenFetch_->setLimits(tokenStepLimits());
  tokenFetch_->start();
}

oauth::OAMutableURLRequest ZuTwitterOAuthEngine::tokenRequest(const std::string& url,
                                                             TokenStep step) {
  std::optional<oauth::OAToken> token;
  // The request-token step is signed with the consumer alone; the access step also carries the
  // request token, with the PIN as its verifier.
  if (step == TokenStep::Access) token = requestToken_;
  if (token && nonEmpty(pin_)) token->setPin(pin_);
  oauth::OAMutableURLRequest request(url, consumer(), token, std::nullopt, nullptr);
  request.setHTTPMethod("POST");
  return request;
}

oauth::OADidFinishCallback ZuTwitterOAuthEngine::tokenStepFinished(TokenStep step) {
  return [this, step, alive = weakHandle()](const oauth::OAServiceTicket& ticket,
                                            const std::string& data) {
    // The fetcher callback can outlive the engine, so nothing is touched once the handle is dead.
    if (!alive.isAlive()) return;
    if (step == TokenStep::Request)
      setRequestToken(ticket, data);
    else
      setAccessToken(ticket, data);
  };
}

oauth::OADidFailCallback ZuTwitterOAuthEngine::tokenStepFailed() {
  return [this, alive = weakHandle()](const oauth::OAServiceTicket&,
                                      const platform::Error* error) {
    if (alive.isAlive()) ticketFailed(error);
  };
}

void ZuTwitterOAuthEngine::setRequestToken(const oauth::OAServiceTicket& ticket,
                                           const std::string& data) {
  // A reply with an HTTP error status or an empty body leaves the earlier request token unchanged.
  if (!ticket.didSucceed() || data.empty()) return;
  requestToken_ = oauth::OAToken::createWithHTTPResponseBody(data);
  if (nonEmpty(pin_)) requestToken_->setPin(pin_);
}

void ZuTwitterOAuthEngine::setAccessToken(const oauth::OAServiceTicket& ticket,
                                          const std::string& data) {
  if (!ticket.didSucceed() || data.empty()) return;
  std::string body = data;
  // Appends the PIN so that the stored body can rebuild a token with its verifier. For example,
  // "oauth_token=k&screen_name=bob" with PIN 1234 becomes
  // "oauth_token=k&screen_name=bob&oauth_verifier=1234".
  if (nonEmpty(pin_) && body.find("oauth_verifier") == std::string::npos) {
    body += "&oauth_verifier=" + *pin_;
  }
  const std::string screenName = screenNameFromBody(body);
  // Without a screen name nothing is handed to the delegate, but the access token is still set.
  if (!screenName.empty()) {
    setUsername(screenName, std::nullopt);
    const platform::WeakHandle alive = weakHandle();
    if (oauthDelegate_) oauthDelegate_->storeCachedTwitterOAuthData(body, screenName);
    // The delegate may destroy the engine while storing the body, so the member is not touched
    // afterwards.
    if (!alive.isAlive()) return;
  }
  accessToken_ = oauth::OAToken::createWithHTTPResponseBody(body);
}

void ZuTwitterOAuthEngine::ticketFailed(const platform::Error* error) {
  if (oauthDelegate_) oauthDelegate_->twitterOAuthConnectionFailed(error);
}

std::optional<platform::URLRequest> ZuTwitterOAuthEngine::authorizeURLRequest() const {
  // Without a request token key there is nothing to authorize: the token step failed.
  if (!requestToken_ || !requestToken_->hasKey()) return std::nullopt;
  // The request is used only for its URL: the authorize URL with oauth_token set to the request
  // token's key.
  oauth::OAMutableURLRequest request(authorizeURL_, oauth::OAConsumer("", ""), requestToken_,
                                     std::nullopt, nullptr);
  request.setParameters({oauth::OARequestParameter("oauth_token", *requestToken_->key())});
  return platform::URLRequest(request.URL());
}

void ZuTwitterOAuthEngine::clearAccessToken() {
  const platform::WeakHandle alive = weakHandle();
  // An empty body tells the delegate to forget what it stored.
  if (oauthDelegate_) oauthDelegate_->storeCachedTwitterOAuthData("", username());
  // The delegate call may have destroyed the engine, so the token is reset only while the handle
  // is alive.
  if (alive.isAlive()) accessToken_.reset();
}

ZuTwitterEngine::ConnectionID ZuTwitterOAuthEngine::sendRequest(
    std::string_view method, std::string_view path, const Parameters&,
    const std::optional<std::string>& body, std::int32_t requestType,
    std::int32_t responseType) {
  // The query parameters stay off the URL: the calls that have them carry them in the
  // body, which is what gets signed.
  const std::string url = APIURL(path);
  // A path that does not give a parsable URL yields no connection id.
  if (!platform::URL::parse(url)) return std::nullopt;
  oauth::OAMutableURLRequest request(url, consumer(), accessToken_, std::nullopt, nullptr);
  // An empty method leaves the request's default method.
  if (!method.empty()) request.setHTTPMethod(std::string(method));
  if (method == "POST") {
    request.setHTTPBody(postBody(body));
    request.setValue("application/x-www-form-urlencoded", "Content-Type");
  }
  // The request is prepared only after the method and body are final, and only then copied into a
  // plain URLRequest.
  request.prepare();
  platform::URLRequest signedRequest = oauth::detail::makeURLRequest(request);
  // Cookies are turned off, so no stored cookie goes out with the signed call.
  signedRequest.setHTTPShouldHandleCookies(false);
  setClientHeaders(signedRequest);
  // The request and response types travel with the connection, so its reply can later be parsed
  // and tagged.
  return addConnection(std::make_unique<ZuTwitterHTTPURLConnection>(
      std::move(signedRequest), *this, requestType, responseType));
}

}  // namespace social
