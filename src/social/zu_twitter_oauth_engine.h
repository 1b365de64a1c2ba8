// ZuTwitterOAuthEngine: the Twitter client with every call signed by OAuth 1.0 (HMAC-SHA1)
// instead of HTTP Basic credentials, and the token steps of the PIN login.
//
// Login: set the consumer key and secret, requestRequestToken(); when it is done, show the
// authorize page (authorizeURLRequest(), see OAuthTwitterController), setPin() with the
// PIN the page shows, requestAccessToken(). The access-token reply body is handed to the delegate
// (storeCachedTwitterOAuthData) for safe keeping and asked back by isAuthorized() on later
// runs, so the user logs in once. That body holds the access token's secret: the delegate
// keeps it where secrets belong (the keychain), and nothing here logs it.
//
// Both token steps run on the calling thread's loop and tell their end to a callback, so
// the screen keeps turning while a server answers. Each ends at kTwitterOAuthDeadlineSetting
// (default 10 seconds, the token request's own idle time-out) however slowly a server trickles its
// reply, and holds to https on every hop when started on https. Their endpoints are a setting
// (kTwitterOAuthBaseURLSetting, default "https://twitter.com",
// the paths "/oauth/request_token", "/oauth/access_token" and "/oauth/authorize" appended)
// and can be set per engine. A token step that fails in transport is reported through
// twitterOAuthConnectionFailed; a reply with an HTTP error status leaves the earlier
// token as it was.
//
// Ownership and threads: as ZuTwitterEngine (main thread; the delegate is not owned).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "oauth/oa_asynchronous_data_fetcher.h"
#include "oauth/oa_consumer.h"
#include "oauth/oa_service_ticket.h"
#include "oauth/oa_token.h"
#include "social/social_settings.h"
#include "social/zu_twitter_engine.h"

namespace social {

// The engine's delegate: ZuTwitterEngineDelegate plus the storage hooks of the login.
class ZuTwitterOAuthEngineDelegate : public ZuTwitterEngineDelegate {
 public:
  // cachedTwitterOAuthDataForUsername: the stored access-token reply body; nothing when
  // the delegate does not answer.
  virtual std::optional<std::string> cachedTwitterOAuthDataForUsername(
      const std::optional<std::string>& /*username*/) {
    return std::nullopt;
  }
  // storeCachedTwitterOAuthData:forUsername: the body to keep (empty: forget it).
  virtual void storeCachedTwitterOAuthData(const std::string& /*data*/,
                                           const std::optional<std::string>& /*username*/) {}
  // twitterOAuthConnectionFailedWithData: a token step failed in transport (the error may
  // be absent).
  virtual void twitterOAuthConnectionFailed(const platform::Error* /*error*/) {}
};

class ZuTwitterOAuthEngine : public ZuTwitterEngine {
 public:
  // initOAuthWithDelegate: / ZuTwitterOAuthEngineWithDelegate:
  explicit ZuTwitterOAuthEngine(ZuTwitterOAuthEngineDelegate* delegate);

  void setDelegate(ZuTwitterOAuthEngineDelegate* delegate) {
    ZuTwitterEngine::setDelegate(delegate);
    oauthDelegate_ = delegate;
  }

  const std::string& consumerKey() const { return consumerKey_; }
  void setConsumerKey(std::string key);
  const std::string& consumerSecret() const { return consumerSecret_; }
  void setConsumerSecret(std::string secret);
  // The consumer, made once from key and secret. Throws platform::Exception
  // ("NSInternalInconsistencyException") when either is empty: a programming error.
  const oauth::OAConsumer& consumer();

  const std::string& requestTokenURL() const { return requestTokenURL_; }
  void setRequestTokenURL(std::string url) { requestTokenURL_ = std::move(url); }
  const std::string& accessTokenURL() const { return accessTokenURL_; }
  void setAccessTokenURL(std::string url) { accessTokenURL_ = std::move(url); }
  const std::string& authorizeURL() const { return authorizeURL_; }
  void setAuthorizeURL(std::string url) { authorizeURL_ = std::move(url); }

  const std::optional<std::string>& pin() const { return pin_; }
  // Keeps the PIN; a non-empty one also becomes the verifier of both tokens.
  void setPin(std::optional<std::string> pin);

  // True when an access token with key and secret is held, or the delegate gives back a
  // stored body that makes one (the user name then becomes its screen name). Otherwise the
  // access token becomes one with neither key nor secret.
  bool isAuthorized();
  // The token steps: signed POSTs, sent asynchronously on the calling thread's loop: each
  // returns at once. When the step ends (reply, failure or deadline) the token it asked
  // for (the request token; the access token and the stored body) and the delegate's
  // twitterOAuthConnectionFailed are dealt with, then `done` runs, from a task of that
  // loop. A step still under way is cancelled (nothing of it is told) by the next one and
  // by the engine's destruction. REQUIRES: consumer key and secret.
  void requestRequestToken(std::function<void()> done = nullptr);
  void requestAccessToken(std::function<void()> done = nullptr);
  // The authorize page for the request token: the authorize URL with ?oauth_token=<key>.
  // Nothing when there is no request token key to authorize.
  std::optional<platform::URLRequest> authorizeURLRequest() const;
  // Tells the delegate to forget the stored body, and drops the access token.
  void clearAccessToken();

  const std::optional<oauth::OAToken>& requestToken() const { return requestToken_; }
  const std::optional<oauth::OAToken>& accessToken() const { return accessToken_; }

  // The screen_name of a token reply body ("a=b&screen_name=c"), or empty.
  [[nodiscard]] static std::string screenNameFromBody(std::string_view body);

 protected:
  ConnectionID sendRequest(std::string_view method, std::string_view path,
                           const Parameters& queryParameters,
                           const std::optional<std::string>& body, std::int32_t requestType,
                           std::int32_t responseType) override;

 private:
  enum class TokenStep { Request, Access };
  void startTokenStep(const std::string& url, TokenStep step, std::function<void()> done);
  // The signed POST of a token step (signed when it is sent).
  oauth::OAMutableURLRequest tokenRequest(const std::string& url, TokenStep step);
  // What ends a token step: the reply handed to the step's token, or the failure told.
  oauth::OADidFinishCallback tokenStepFinished(TokenStep step);
  oauth::OADidFailCallback tokenStepFailed();
  // setRequestToken:withData: / setAccessToken:withData:
  void setRequestToken(const oauth::OAServiceTicket& ticket, const std::string& data);
  void setAccessToken(const oauth::OAServiceTicket& ticket, const std::string& data);
  // outhTicketFailed:data:
  void ticketFailed(const platform::Error* error);

  ZuTwitterOAuthEngineDelegate* oauthDelegate_;
  std::string consumerSecret_;
  std::string consumerKey_;
  std::string requestTokenURL_;
  std::string accessTokenURL_;
  std::string authorizeURL_;
  std::optional<std::string> pin_;
  std::optional<oauth::OAConsumer> consumer_;
  std::optional<oauth::OAToken> requestToken_;
  std::optional<oauth::OAToken> accessToken_;
  std::unique_ptr<oauth::OAAsynchronousDataFetcher> tokenFetch_;
};

}  // namespace social
