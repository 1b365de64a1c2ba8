// NingDomainService: the client of the Ning REST API (version 1.0) for one Ning network,
// the "subdomain" that the "ning" module configures.
//
// It logs a member in with user name and password, keeps the access token the server
// returns, reads the member's profile, sets the status message, adds blog posts and
// uploads photos. Every call is an OAQuarendaleFormDataRequest signed with PLAINTEXT;
// every reply reaches the delegate's serviceCallBack on the main thread as one
// NingServiceReply: the request's tag as `type`, and either the reply parsed as a JSON
// dictionary (`response`; absent when the body is not one) or the request's `error`.
// A refusal by the server (HTTP 4xx with "success": false and a "reason") is a normal
// reply, read by the screens.
//
// Where things live:
//   - consumer key and subdomain: user defaults NING_CONSUMER_KEY and NING_SUBDOMAIN,
//     handed over by the launch from the "ning" module;
//   - consumer secret: read from the configuration's "ning" module for that subdomain
//     (settings/fields/secret, trimmed); the launch keeps it out of the defaults file;
//   - access token: the keychain item "OAUTH_<subdomain>_Ning" (account = token key,
//     secret = token secret), never user defaults;
//   - the member's author id: user default NING_AUTHOR.
// Each screen makes its own service; they share the login through these stores, so a
// service made after a logout reads the member as logged out.
//
// Hosts (settings, so tests point them at loopback): kNingAPIBaseSetting, the REST API's
// base ("https://external.ningapis.com" by default), and kNingDomainSetting, the domain of
// the networks' own sites for the registration address ("ning.com"). Every call carries
// secrets (the consumer secret, the token, the password at login): with an https base,
// each request keeps to https on every hop (a redirect to plain http fails it); with any
// other, the first call logs a warning that they travel in the clear, as the login gate
// does for its login URL. Like every HTTPRequest, a call never carries its body or the
// password to another origin.
// A call that has not ended within kNingDeadlineSetting (default 60 seconds, time for a
// photo's upload) fails with the request's time-out error (code 2), however slowly the
// server trickles its reply.
//
// Nothing secret is logged: neither the password, nor the token, nor the login reply
// (which carries the token secret); the signed request logs nothing of itself.
//
// Ownership: the service owns each request until its reply arrives and cancels the ones
// still running when it is destroyed; the delegate is not owned (the screen that owns
// the service is its delegate). The delegate may destroy the service from inside
// serviceCallBack: that call is the last thing the service does for a reply.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_request.h"
#include "oauth/oa_consumer.h"
#include "oauth/oa_token.h"
#include "platform/base/error.h"
#include "platform/base/run_loop.h"
#include "platform/base/value.h"
#include "platform/ui/image.h"
#include "social/oa_quarendale_form_data_request.h"
#include "social/social_settings.h"

namespace social {

// Request tags, returned as a reply's type. The last three also name the kinds of
// message screen.
inline constexpr std::string_view kNingAuthenticate = "NING_AUTHENTICATE";
inline constexpr std::string_view kNingGetUserInfo = "NING_GET_USERINFO";
inline constexpr std::string_view NingUpdateStatusApi = "NING_UPDATE_STATUS";
inline constexpr std::string_view NingAddBlogPostApi = "NING_ADD_BLOGPOST";
inline constexpr std::string_view NingAddPhotoApi = "NING_ADD_PHOTO";

// What serviceCallBack: hands over (the dictionary with "type" and "response" or "error").
struct NingServiceReply {
  std::string type;
  // The reply body as a JSON dictionary; absent on a failure or when the body is not one.
  std::optional<platform::Value> response;
  // The request's failure (connection, time-out, refused credentials, cancel).
  std::optional<platform::Error> error;
};

class NingDomainServiceDelegate {
 public:
  virtual ~NingDomainServiceDelegate() = default;
  virtual void serviceCallBack(const NingServiceReply& reply) = 0;
};

class NingDomainService : public http::HTTPRequestDelegate {
 public:
  // init: reads the consumer key, secret and subdomain (see above); a missing one is a
  // configuration error that stops the app: platform::Exception with "Invalid consumer
  // key", "Invalid consumer secret" or "Invalid Ning network (subdomain) name". Loads the
  // stored author and access token.
  NingDomainService();
  ~NingDomainService() override;
  NingDomainService(const NingDomainService&) = delete;
  NingDomainService& operator=(const NingDomainService&) = delete;

  // The REST address of `path` (which may carry a query):
  // "<api base>/xn/rest/<subdomain>/1.0<path>".
  [[nodiscard]] std::optional<platform::URL> fullURLforApi(std::string_view path) const;
  // The network's own site: "http://<subdomain>.<domain>".
  [[nodiscard]] std::string registrationUrlString() const;

  // POST /Token with HTTP Basic credentials and no token; a reply whose "entry" holds
  // "oauthToken" and "oauthTokenSecret" logs the member in (anything else logs out).
  void loginWithUsername(const std::string& username, const std::string& password);
  // Forgets the access token in this service and in the keychain.
  void logout();
  // True when the access token has a non-empty key and secret.
  [[nodiscard]] bool userIsLoggedin() const;
  // GET /User for the stored author: statusMessage, fullName, id, createdDate, iconUrl,
  // email.
  void getUserInformation();
  // PUT /User with the form value statusMessage.
  void updateStatus(const std::string& text);
  // POST /BlogPost with the form values title and description.
  void addBlogPost(const std::string& text, const std::string& title);
  // POST /Photo, multipart: title, description and the image as JPEG ("photo.jpg",
  // quality 1.0) in the part "file"; 40 s time-out. An image that cannot be encoded
  // sends no part.
  void addPhoto(const std::shared_ptr<const platform::Image>& image, const std::string& title,
                const std::string& description);

  // Request delegate (main thread).
  void requestFinished(http::HTTPRequest& request) override;
  void requestFailed(http::HTTPRequest& request) override;
  bool answersAuthenticationNeededForRequest() const override { return true; }
  void authenticationNeededForRequest(http::HTTPRequest& request) override;

  NingDomainServiceDelegate* delegate() const { return delegate_; }
  void setDelegate(NingDomainServiceDelegate* delegate) { delegate_ = delegate; }
  const oauth::OAConsumer& consumer() const { return consumer_; }
  const std::optional<oauth::OAToken>& accessToken() const { return accessToken_; }
  const std::string& author() const { return author_; }
  const std::string& subDomainName() const { return subDomainName_; }
  // The requests waiting for their replies (tests).
  const std::vector<std::shared_ptr<OAQuarendaleFormDataRequest>>& requests() const {
    return requests_;
  }

 private:
  // A signed request for `path` with the service as delegate, not yet started; with the
  // access token unless `withToken` is false. A URL that cannot be made (a bad host
  // setting) gives null, and the delegate hears error 5 on a later turn.
  std::shared_ptr<OAQuarendaleFormDataRequest> makeRequest(std::string_view path,
                                                           std::string_view tag, bool withToken);
  // Starts the request and keeps it until its reply.
  void start(std::shared_ptr<OAQuarendaleFormDataRequest> request);
  // Takes the request out of the owned list (null when it is not ours).
  std::shared_ptr<OAQuarendaleFormDataRequest> release(http::HTTPRequest& request);
  // parseLoginInformation:
  void parseLoginInformation(const platform::Value& reply);
  void storeAccessToken() const;
  // Asserts, as init does, that the consumer credentials are there.
  void checkConsumer() const;

  oauth::OAConsumer consumer_{"", ""};
  std::optional<oauth::OAToken> accessToken_;
  std::string author_;
  NingDomainServiceDelegate* delegate_ = nullptr;
  std::string subDomainName_;
  std::vector<std::shared_ptr<OAQuarendaleFormDataRequest>> requests_;
  // Last: its handles expire before the other members go.
  platform::WeakFactory weakFactory_;
};

}  // namespace social
