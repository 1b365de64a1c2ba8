/*
 * Implements a Ning REST client bound to one network. The constructor reads the consumer key and
 * the network from user defaults, the consumer secret from the configuration plist and any stored
 * access token from the keychain, and it throws when the configuration is missing. Each public
 * call builds a signed request through makeRequest, adds its method and form values, and hands it
 * to start, which keeps the request in requests_ until requestFinished or requestFailed releases
 * it. Each reply becomes a NingServiceReply for the delegate. A login reply first passes through
 * parseLoginInformation, which rewrites the author default and the keychain token that services
 * made later will read.
 */
#include "social/ning_domain_service.h"

#include <algorithm>
#include <atomic>

#include "codec/json_deserializer.h"
#include "core/global_variables.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/string_utils.h"
#include "platform/base/user_defaults.h"
#include "social/keychain_item_wrapper.h"

namespace social {

namespace {

// These are user-defaults keys. The constructor reads the author key, and parseLoginInformation
// rewrites it after each login.
constexpr std::string_view kConsumerKeyDefault = "NING_CONSUMER_KEY";
constexpr std::string_view kSubdomainDefault = "NING_SUBDOMAIN";
constexpr std::string_view kAuthorDefault = "NING_AUTHOR";
constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";

// Every configuration failure goes through here, so the constructor and checkConsumer throw the
// same exception name and differ only in the reason text.
[[noreturn]] void configurationError(std::string reason) {
  throw platform::Exception("NSInternalInconsistencyException", std::move(reason));
}

// The consumer secret of the "ning" module of this subdomain in the configuration (the
// last such module, as the launch hands over the last one's key).
std::string consumerSecretFor(std::string_view subdomain) {
  // The loop scans all modules and does not stop at the first match. With two "ning" modules for
  // "harbourclub" whose secrets are "a" and " b\n", the result is "b". No match leaves the string
  // empty, which the constructor turns into the secret error.
  std::string secret;
  const platform::Value plist = core::GlobalVariables::getPlist();
  const platform::Value& modules = plist["modules"];
  for (std::size_t i = 0; i < modules.count(); ++i) {
    const platform::Value& fields = modules[i]["fields"];
    if (fields["type"].stringValue() == "ning" && fields["url"].stringValue() == subdomain)
      secret = platform::trimWhitespaceAndNewlines(
          modules[i]["settings"]["fields"]["secret"].stringValue());
  }
  return secret;
}

// The keychain item of the access token of a network.
KeychainItemWrapper tokenItem(std::string_view subdomain) {
  // The name includes the subdomain, so each network has its own stored token: "harbourclub" gives
  // "OAUTH_harbourclub_Ning".
  return KeychainItemWrapper("OAUTH_" + std::string(subdomain) + "_Ning", std::nullopt);
}

// An absent string and an empty one count alike, so storeAccessToken writes nothing for a token
// whose parts are both missing or empty.
bool hasText(const std::optional<std::string>& text) {
  return text && !text->empty();
}

}  // namespace

NingDomainService::NingDomainService() {
  platform::UserDefaults& defaults = platform::UserDefaults::standard();
  // A missing default reads as empty, so an absent value and an empty one fail the same check
  // below.
  std::string key = defaults.stringForKey(kConsumerKeyDefault).value_or("");
  subDomainName_ = defaults.stringForKey(kSubdomainDefault).value_or("");
  // The key is checked before the network, so when both are missing the reason names the key.
  if (key.empty()) configurationError("Invalid consumer key");
  // The secret is looked up by the network, so the network is checked first.
  if (subDomainName_.empty()) configurationError("Invalid Ning network (subdomain) name");
  std::string secret = consumerSecretFor(subDomainName_);
  if (secret.empty()) configurationError("Invalid consumer secret");
  // Unlike the key, a missing author is not an error; it stays empty until a login stores one.
  author_ = defaults.stringForKey(kAuthorDefault).value_or("");
  consumer_ = oauth::OAConsumer(std::move(key), std::move(secret));

  // One non-empty token part is enough to restore a token. A keychain item emptied by logout
  // leaves accessToken_ absent.
  const KeychainItemWrapper item = tokenItem(subDomainName_);
  const std::string tokenKey = item.objectForKey(platform::kSecAttrAccount).stringValue();
  const std::string tokenSecret = item.objectForKey(platform::kSecValueData).stringValue();
  if (!tokenKey.empty() || !tokenSecret.empty())
    accessToken_ = oauth::OAToken(tokenKey, tokenSecret);
}

NingDomainService::~NingDomainService() {
  // The delegate is cleared and each request is detached before it is cancelled, so a cancellation
  // that reports back reaches neither this service nor its delegate. requests_ itself is freed
  // with the other members afterwards.
  delegate_ = nullptr;
  for (const auto& request : requests_) {
    request->setDelegate(nullptr);
    request->cancel();
  }
}

std::optional<platform::URL> NingDomainService::fullURLforApi(std::string_view path) const {
  const std::string base = platform::Settings::shared().get(kNingAPIBaseSetting);
  return platform::URL::parse(base + "/xn/rest/" + subDomainName_ + "/1.0" + std::string(path));
}

std::string NingDomainService::registrationUrlString() const {
  return "http://" + subDomainName_ + "." + platform::Settings::shared().get(kNingDomainSetting);
}

void NingDomainService::checkConsumer() const {
  // It throws rather than returning false, so userIsLoggedin never reports on a service without
  // consumer credentials.
  if (consumer_.key().empty()) configurationError("Invalid consumer key");
  if (consumer_.secret().empty()) configurationError("Invalid consumer secret");
}

bool NingDomainService::userIsLoggedin() const {
  checkConsumer();
  // Logout keeps a token that is present but empty, so presence alone is not enough; the
  // key-and-secret check decides.
  return accessToken_ && accessToken_->hasKeyAndSecret();
}

std::shared_ptr<OAQuarendaleFormDataRequest> NingDomainService::makeRequest(std::string_view path,
                                                                            std::string_view tag,
                                                                            bool withToken) {
  std::optional<platform::URL> url = fullURLforApi(path);
  // Without a URL no request exists, so the failure goes to the delegate instead: a reply with the
  // tag and an UnableToCreateRequest error, while the caller sees only a null return.
  if (!url) {
    // On a later turn, so a caller never sees its own delegate called back from inside
    // the call it made.
    platform::performOnMainThread(
        weakFactory_.handle(),
        [this, type = std::string(tag)] {
          // The delegate is read when the callback runs, not captured, so one that was cleared in
          // the meantime gets nothing.
          if (delegate_)
            delegate_->serviceCallBack({type, std::nullopt, http::UnableToCreateRequestError()});
        },
        platform::WaitUntilDone::No);
    return nullptr;
  }
  // The login passes withToken false, so it is signed with the consumer alone. Every other call
  // carries the stored token, or none when it is absent.
  auto request = OAQuarendaleFormDataRequest::create(
      std::move(*url), consumer_, withToken ? accessToken_ : std::nullopt, std::nullopt,
      std::make_unique<oauth::OAPlaintextSignatureProvider>());
  // requestFinished and requestFailed read this tag back as the reply's type.
  request->setRequestNameTag(std::string(tag));
  // The consumer secret, the token and the user's password travel with every call: an
  // https API base keeps every hop https; any other is said (once) to send them readable.
  const bool https = request->url().scheme() == "https";
  request->setRequiresHTTPS(https);
  // The flag is static, so every service in the process shares it and only the first non-https
  // request logs the warning. exchange makes the check and the set a single step.
  static std::atomic<bool> warned{false};
  if (!https && !warned.exchange(true)) {
    platform::log(
        "ning: warning: the API base is not https; the password, the token and the consumer "
        "secret are sent in the clear");
  }
  // The screens show a busy state until the reply: a trickling server must not hold it.
  request->setTotalTimeOutSeconds(platform::Settings::shared().get(kNingDeadlineSetting));
  // Being each request's delegate is how the service reaches requestFinished, requestFailed and
  // authenticationNeededForRequest.
  request->setDelegate(this);
  return request;
}

void NingDomainService::start(std::shared_ptr<OAQuarendaleFormDataRequest> request) {
  // The request is stored before it starts, so its reply always finds it in requests_ for release.
  requests_.push_back(request);
  request->startAsynchronous();
}

void NingDomainService::loginWithUsername(const std::string& username,
                                          const std::string& password) {
  // The login carries no token, because the server issues one in reply to the member's
  // credentials.
  auto request = makeRequest("/Token?xn_pretty=true", kNingAuthenticate, false);
  if (!request) return;
  // The shared session is cleared and this request keeps no cookies before the credentials are
  // set.
  http::HTTPRequest::clearSession();
  request->setUseCookiePersistence(false);
  request->setUsername(username);
  request->setPassword(password);
  (void)request->addRequestHeader("Content-Type", kFormContentType);
  start(std::move(request));
}

void NingDomainService::logout() {
  // logout sets an empty token rather than resetting it: storeAccessToken then empties the
  // keychain item, and userIsLoggedin fails on the missing key and secret.
  accessToken_ = oauth::OAToken("", "");
  storeAccessToken();
}

void NingDomainService::getUserInformation() {
  // The author is encoded into the query, so "a b&c" becomes "a%20b%26c" and the ampersand cannot
  // split the parameter.
  const std::string path =
      "/User?author=" + http::FormDataRequest::encodeURL(author_, platform::StringEncoding::UTF8) +
      "&fields=statusMessage,fullName,id,createdDate,iconUrl,email";
  auto request = makeRequest(path, kNingGetUserInfo, true);
  if (!request) return;
  request->setAllowCompressedResponse(false);
  start(std::move(request));
}

void NingDomainService::updateStatus(const std::string& text) {
  auto request = makeRequest("/User", NingUpdateStatusApi, true);
  if (!request) return;
  request->setRequestMethod("PUT");
  request->setAllowCompressedResponse(false);
  (void)request->addRequestHeader("Content-Type", kFormContentType);
  // The form request encodes the values into the body, matching the Content-Type above: "Out on
  // the water" is sent as "statusMessage=Out%20on%20the%20water".
  request->setPostValue(platform::Value(text), "statusMessage");
  start(std::move(request));
}

void NingDomainService::addBlogPost(const std::string& text, const std::string& title) {
  auto request = makeRequest("/BlogPost", NingAddBlogPostApi, true);
  if (!request) return;
  request->setRequestMethod("POST");
  request->setAllowCompressedResponse(false);
  (void)request->addRequestHeader("Content-Type", kFormContentType);
  // The body keeps the order the values are added in: "title=...&description=...".
  request->setPostValue(platform::Value(title), "title");
  request->setPostValue(platform::Value(text), "description");
  start(std::move(request));
}

void NingDomainService::addPhoto(const std::shared_ptr<const platform::Image>& image,
                                 const std::string& title, const std::string& description) {
  auto request = makeRequest("/Photo?xn_pretty=true", NingAddPhotoApi, true);
  if (!request) return;
  request->setRequestMethod("POST");
  request->setAllowCompressedResponse(false);
  request->setPostValue(platform::Value(title), "title");
  request->setPostValue(platform::Value(description), "description");
  // With a null image, or one that jpegRepresentation cannot encode, the post still goes out with
  // only the two text parts.
  if (image) {
    if (auto jpeg = platform::jpegRepresentation(*image, 1.0))
      request->setData(std::string(jpeg->begin(), jpeg->end()), "photo.jpg", "image/jpeg", "file");
  }
  // The photo uses multipart because its bytes are binary; the other calls send a urlencoded form.
  request->setPostFormat(http::FormDataRequest::kMultipartFormDataPostFormat);
  // This per-request time-out applies to the photo only and sits beside the deadline set in
  // makeRequest.
  request->setTimeOutSeconds(40);
  start(std::move(request));
}

std::shared_ptr<OAQuarendaleFormDataRequest> NingDomainService::release(
    http::HTTPRequest& request) {
  // The match is by address, because the delegate methods receive a plain reference rather than
  // the owning pointer.
  auto it = std::find_if(requests_.begin(), requests_.end(),
                         [&request](const auto& owned) { return owned.get() == &request; });
  if (it == requests_.end()) return nullptr;
  // The pointer is moved out before the erase, so the caller's copy keeps the request alive
  // through the callback even though the list no longer holds it.
  std::shared_ptr<OAQuarendaleFormDataRequest> owned = std::move(*it);
  requests_.erase(it);
  return owned;
}

void NingDomainService::requestFinished(http::HTTPRequest& request) {
  const std::shared_ptr<OAQuarendaleFormDataRequest> owned = release(request);
  // A request that is not in the list, because it was already released or is not ours, produces no
  // reply.
  if (!owned) return;
  NingServiceReply reply{owned->requestNameTag(), std::nullopt, std::nullopt};
  // Taking the body removes it from the request. An absent body counts as empty and does not
  // parse.
  const std::string body = request.takeResponseData().value_or(std::string());
  // The login reply carries the token secret: it stays out of the log.
  if (reply.type != kNingAuthenticate) TESSIVANE_DLOG(platform::sanitizedUtf8(body));
  // Only a JSON dictionary fills response. An array, a scalar or HTML leaves it absent while error
  // stays empty, so the delegate sees only the type.
  if (auto dictionary = codec::JSONDeserializer::deserializer().deserializeAsDictionary(
          platform::Data(body.begin(), body.end()))) {
    reply.response = platform::Value(std::move(*dictionary));
  }
  // The login updates the stored author and token before the delegate hears of it, so a callback
  // that checks userIsLoggedin sees the new state. A body that was not a dictionary is passed on
  // as an empty value.
  if (reply.type == kNingAuthenticate)
    parseLoginInformation(reply.response.value_or(platform::Value()));
  // Last: the delegate may destroy this service.
  if (delegate_) delegate_->serviceCallBack(reply);
}

void NingDomainService::requestFailed(http::HTTPRequest& request) {
  const std::shared_ptr<OAQuarendaleFormDataRequest> owned = release(request);
  if (!owned) return;
  // error() is read through the reference while owned keeps the object alive.
  NingServiceReply reply{owned->requestNameTag(), std::nullopt, request.error()};
  const platform::Error error = reply.error.value_or(platform::Error{});
  // The log line reads "<failure reason>-<description>", with "(null)" when there is no failure
  // reason. An absent error is logged from a default-constructed Error.
  auto reason = error.userInfo.find("NSLocalizedFailureReason");
  std::string line = (reason == error.userInfo.end() ? std::string("(null)") : reason->second) +
                     "-" + error.localizedDescription();
  // The body is appended for every call except the login, whose reply may hold the token secret.
  if (reply.type != kNingAuthenticate)
    line += "->" + platform::sanitizedUtf8(request.takeResponseData().value_or(std::string()));
  TESSIVANE_DLOG(line);
  // Last: the delegate may destroy this service.
  if (delegate_) delegate_->serviceCallBack(reply);
}

void NingDomainService::authenticationNeededForRequest(http::HTTPRequest& request) {
  TESSIVANE_DLOG("athenticating");
  // Cancelling the challenge ends the request as a failure, which reaches the delegate through
  // requestFailed.
  request.cancelAuthentication();
}

void NingDomainService::parseLoginInformation(const platform::Value& reply) {
  // This runs for every login reply, including an empty value when the body was not JSON.
  const platform::Value& entry = reply["entry"];
  // The author is overwritten whatever the reply holds and is saved to the defaults for services
  // made later.
  author_ = entry["author"].stringValue();
  platform::UserDefaults& defaults = platform::UserDefaults::standard();
  defaults.setObject(kAuthorDefault, platform::Value(author_));
  if (!defaults.synchronize()) TESSIVANE_DLOG("could not write the user defaults");
  // The token is reset first, so a reply missing either part leaves no token and the old one is
  // not kept.
  accessToken_.reset();
  if (entry.contains("oauthToken") && entry.contains("oauthTokenSecret")) {
    accessToken_ =
        oauth::OAToken(entry["oauthToken"].stringValue(), entry["oauthTokenSecret"].stringValue());
  }
  // The store writes whatever this produced, so a partial or failed login also empties the
  // keychain item.
  storeAccessToken();
}

// An absent or empty token removes the stored one, so every service made afterwards
// reads the member as logged out.
void NingDomainService::storeAccessToken() const {
  KeychainItemWrapper item = tokenItem(subDomainName_);
  // The reset always runs, so an absent or empty token leaves the item empty. A failed reset skips
  // the writes and is only logged.
  bool stored = item.resetKeychainItem();
  if (stored && accessToken_ && (hasText(accessToken_->key()) || hasText(accessToken_->secret()))) {
    // The key goes in as the account and the secret as the value data, the same attributes the
    // constructor reads.
    stored = item.setObject(platform::Value(accessToken_->key().value_or("")),
                            platform::kSecAttrAccount) &&
             item.setObject(platform::Value(accessToken_->secret().value_or("")),
                            platform::kSecValueData);
  }
  if (!stored) TESSIVANE_DLOG("the Ning access token could not be stored");
}

}  // namespace social
