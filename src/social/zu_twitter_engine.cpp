/*
 * Sends calls to a Twitter-style REST API and hands the results to a delegate. Each call builds
 * its parameters, and sendRequest makes the URL request with client headers, Basic credentials
 * and, for POST, a form body. It then stores a started ZuTwitterHTTPURLConnection under its nonce
 * identifier, which is the ConnectionID the caller gets back. The connection forwards its loading
 * callbacks to the engine. The engine takes the connection out of the table when it fails, gets an
 * HTTP error, a 304 or a generic reply, or finishes loading. It then decodes an image or passes
 * the XML to a parser picked by response type, which reports back through parsingSucceeded or
 * parsingFailed. Delegate calls may destroy the engine, so a weak handle is checked before any
 * work that follows them.
 */
#include "social/zu_twitter_engine.h"

#include <span>
#include <utility>

#include "codec/base64.h"
#include "http/download_cache.h"
#include "oauth/oa_mutable_url_request.h"
#include "platform/base/settings.h"
#include "platform/base/string_utils.h"
#include "platform/net/cookie_storage.h"
#include "platform/net/url.h"
#include "social/zu_twitter_xml_parser.h"

namespace social {

namespace {

// The request timeout in seconds, given to every URLRequest the engine makes.
constexpr double kTimeoutInterval = 25.0;
// Status and direct message texts are cut to this many UTF-16 units.
constexpr std::size_t kMaxStatusLength = 140;
constexpr std::size_t kMaxLocationLength = 31;
// The count used when getFollowedTimeline is given zero or less, and by the overload that takes no
// count.
constexpr std::int32_t kDefaultCount = 20;

// What a query value keeps unescaped: the characters legal in a URL without a meaning in
// a query or form ("#" would end the URL, "%" would be read as an escape, ";/?:@&=$+,"
// would split or change the parameters).
constexpr platform::AsciiSet kQueryValueCharacters{
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!'()*-._~"};

// Read from the settings at each call, so a reset through setAPIDomain picks up the current
// setting.
std::string defaultAPIDomain() {
  return platform::Settings::shared().get(kTwitterAPIDomainSetting);
}

// The first `length` characters (UTF-16 units) of the text.
std::string cutTo(std::string_view text, std::size_t length) {
  // Lengths are compared as utf16Length gives them, and text at or under the limit is returned
  // unchanged.
  if (platform::utf16Length(text) <= length) return std::string(text);
  return platform::utf16Substring(text, 0, length);
}

void addNumber(ZuTwitterEngine::Parameters& parameters, const char* name, std::int64_t value) {
  // Zero or a negative value means "not given" and adds nothing, so page 0 leaves the page
  // parameter out.
  if (value > 0) parameters.emplace_back(name, std::to_string(value));
}

void addDate(ZuTwitterEngine::Parameters& parameters, const char* name,
             const std::optional<platform::Date>& date) {
  // An absent date adds nothing; a present one goes as an RFC 1123 date string.
  if (date) parameters.emplace_back(name, ZuTwitterEngine::dateToHTTP(*date));
}

// The path of a call about one user: "<prefix>/<user>.xml".
std::string userActionPath(std::string_view prefix, const std::string& user) {
  // The user name goes into the path as it stands, without escaping.
  return std::string(prefix) + "/" + user + ".xml";
}

}  // namespace

// ---------------------------------------------------------------------------------------
// ZuTwitterHTTPURLConnection

ZuTwitterHTTPURLConnection::ZuTwitterHTTPURLConnection(platform::URLRequest request,
                                                       ZuTwitterEngine& engine,
                                                       std::int32_t requestType,
                                                       std::int32_t responseType)
    : engine_(engine),
      requestType_(requestType),
      responseType_(responseType),
      identifier_(oauth::OAMutableURLRequest::generateNonce()),
      url_(request.url()) {
  // The connection is made with this object as its delegate. It is given its limits and started
  // only afterwards, so the deadline and size bound apply from the first byte.
  connection_ = std::make_unique<platform::URLConnection>(std::move(request), this);
  // Every call ends by its deadline and within its size bound: a server trickling its
  // reply must not keep it open, nor one sending without end fill memory.
  const platform::Settings& settings = platform::Settings::shared();
  platform::URLLoadLimits limits;
  limits.deadline = platform::durationFromSeconds(settings.get(kTwitterDeadlineSetting));
  limits.maxBodyBytes = settings.get(kTwitterMaxResponseBytesSetting);
  connection_->setLimits(limits);
  connection_->start();
}

// Destroying the connection cancels its load.
ZuTwitterHTTPURLConnection::~ZuTwitterHTTPURLConnection() { cancel(); }

void ZuTwitterHTTPURLConnection::cancel() {
  if (connection_) connection_->cancel();
}

std::string ZuTwitterHTTPURLConnection::description() const {
  const char* text = "Twitter other action";
  switch (requestType_) {
    case kZuTwitterStatusesRequest:
      text = "Twitter statuses timeline request";
      break;
    case kZuTwitterDirectMessagesRequest:
      text = "Twitter direct messages timeline request";
      break;
    case kZuTwitterAccountRequest:
      text = "Twitter account action request";
      break;
    case kZuTwitterUserInfoRequest:
      text = "Twitter user information request";
      break;
    case kZuTwitterStatusSend:
      text = "Twitter status send";
      break;
    case kZuTwitterDirectMessageSend:
      text = "Twitter direct message send";
      break;
    default:
      break;
  }
  // The nonce is appended so that log lines for two requests of the same kind can be told apart.
  return std::string(text) + " (" + identifier_ + ")";
}

platform::AuthenticationChallengeDisposition
ZuTwitterHTTPURLConnection::didReceiveAuthenticationChallenge(
    platform::URLConnection&, const platform::HTTPURLResponse& challenge) {
  return engine_.didReceiveAuthenticationChallenge(*this, challenge);
}

void ZuTwitterHTTPURLConnection::didReceiveResponse(platform::URLConnection&,
                                                    const platform::URLResponse& response) {
  engine_.connectionDidReceiveResponse(*this, response);
}

void ZuTwitterHTTPURLConnection::didReceiveData(platform::URLConnection&, std::string_view data) {
  // Bytes are appended to the connection's own buffer; the engine reads them through data() once
  // loading finishes.
  appendData(data);
}

void ZuTwitterHTTPURLConnection::didFinishLoading(platform::URLConnection&) {
  engine_.connectionDidFinishLoading(*this);
}

void ZuTwitterHTTPURLConnection::didFailWithError(platform::URLConnection&,
                                                  const platform::Error& error) {
  engine_.connectionDidFail(*this, error);
}

// ---------------------------------------------------------------------------------------
// ZuTwitterEngine: set-up and connections

ZuTwitterEngine::ZuTwitterEngine(ZuTwitterEngineDelegate* delegate)
    : delegate_(delegate),
      clientURL_(platform::Settings::shared().get(kTwitterClientURLSetting)),
      APIDomain_(defaultAPIDomain()),
      secureConnection_(platform::Settings::shared().get(kTwitterAPISecureSetting)) {}

ZuTwitterEngine::~ZuTwitterEngine() {
  // The delegate is cleared before the connections are cancelled, so any callback they raise finds
  // no delegate.
  delegate_ = nullptr;
  closeAllConnections();
}

void ZuTwitterEngine::setUsername(std::optional<std::string> username,
                                  std::optional<std::string> password) {
  username_ = std::move(username);
  password_ = std::move(password);
  // Only with clearsCookies_ set does this also delete every cookie the shared store holds for
  // scheme()://APIDomain_. An API URL that does not parse skips that step.
  if (!clearsCookies_) return;
  auto url = platform::URL::parse(scheme() + "://" + APIDomain_);
  if (!url) return;
  auto& storage = platform::sharedHTTPCookieStorage();
  for (const auto& cookie : storage.cookiesForURL(*url)) storage.deleteCookie(cookie);
}

void ZuTwitterEngine::setClientName(std::string name, std::string version, std::string url,
                                    std::string token) {
  clientName_ = std::move(name);
  clientVersion_ = std::move(version);
  clientURL_ = std::move(url);
  clientSourceToken_ = std::move(token);
}

void ZuTwitterEngine::setAPIDomain(std::optional<std::string> domain) {
  // An absent or empty domain falls back to the domain setting.
  APIDomain_ = domain && !domain->empty() ? std::move(*domain) : defaultAPIDomain();
}

std::vector<std::string> ZuTwitterEngine::connectionIdentifiers() const {
  std::vector<std::string> identifiers;
  identifiers.reserve(connections_.size());
  for (const auto& [identifier, connection] : connections_) identifiers.push_back(identifier);
  return identifiers;
}

void ZuTwitterEngine::closeConnection(const std::string& identifier) {
  (void)takeConnection(identifier);
}

void ZuTwitterEngine::closeAllConnections() {
  // Moved out first: cancelling must not run into a table that changes under it.
  auto connections = std::move(connections_);
  // A moved-from map is valid but its contents are unspecified, so clear() makes the table surely
  // empty.
  connections_.clear();
  // The cancelled connections are destroyed when the local map goes out of scope.
  for (auto& [identifier, connection] : connections) connection->cancel();
}

std::unique_ptr<ZuTwitterHTTPURLConnection> ZuTwitterEngine::takeConnection(
    const std::string& identifier) {
  // Returns null when the identifier is not in the table, for example when an earlier callback
  // already took it. Otherwise the connection is cancelled and ownership passes to the caller.
  auto it = connections_.find(identifier);
  if (it == connections_.end()) return nullptr;
  auto connection = std::move(it->second);
  connections_.erase(it);
  connection->cancel();
  return connection;
}

std::string ZuTwitterEngine::addConnection(
    std::unique_ptr<ZuTwitterHTTPURLConnection> connection) {
  std::string identifier = connection->identifier();
  // The key is the nonce made in the connection's constructor; emplace leaves the table unchanged
  // if that key is already present.
  connections_.emplace(identifier, std::move(connection));
  return identifier;
}

// ---------------------------------------------------------------------------------------
// Requests

std::string ZuTwitterEngine::encodeString(std::string_view text) {
  // Every character outside kQueryValueCharacters is percent-escaped, so "a b&c" becomes
  // "a%20b%26c".
  return platform::addingPercentEscapes(text, kQueryValueCharacters);
}

// Names are not escaped; values are. For example, base "x.xml" with page=2 and count=20, prefixed,
// gives "x.xml?page=2&count=20". Base "" unprefixed gives the form body "page=2&count=20".
std::string ZuTwitterEngine::queryStringWithBase(std::string_view base,
                                                 const Parameters& parameters, bool prefixed) {
  std::string out(base);
  bool first = true;
  for (const auto& [name, value] : parameters) {
    if (first) {
      if (prefixed) out += '?';
      first = false;
    } else {
      out += '&';
    }
    out += name;
    out += '=';
    out += encodeString(value);
  }
  return out;
}

std::string ZuTwitterEngine::dateToHTTP(platform::Date date) {
  return http::DownloadCache::rfc1123DateFormatter().stringFromDate(date);
}

std::optional<platform::Date> ZuTwitterEngine::HTTPToDate(std::string_view text) {
  return http::DownloadCache::rfc1123DateFormatter().dateFromString(text);
}

void ZuTwitterEngine::setClientHeaders(platform::URLRequest& request) const {
  // All three headers are set on every request, even when their values are empty.
  request.setValue(clientName_, "X-Twitter-Client");
  request.setValue(clientVersion_, "X-Twitter-Client-Version");
  request.setValue(clientURL_, "X-Twitter-Client-URL");
}

std::string ZuTwitterEngine::postBody(const std::optional<std::string>& body) const {
  // With a client source token, "source=<token>" is appended to the body; without one the body
  // goes as given, or as "" when absent.
  std::string out = body.value_or("");
  if (!clientSourceToken_.empty()) {
    out += body ? "&" : "?";
    out += "source=";
    out += clientSourceToken_;
  }
  return out;
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::sendRequest(
    std::string_view method, std::string_view path, const Parameters& queryParameters,
    const std::optional<std::string>& body, std::int32_t requestType,
    std::int32_t responseType) {
  // Parameters go into the query even for POST. The send calls also pass the same list as the form
  // body.
  const std::string fullPath = queryParameters.empty()
                                   ? std::string(path)
                                   : queryStringWithBase(path, queryParameters, true);
  const std::string url = APIURL(fullPath);
  // A URL that does not parse makes no connection and returns nullopt.
  if (!platform::URL::parse(url)) return std::nullopt;

  platform::URLRequest request(url, platform::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData,
                               kTimeoutInterval);
  request.setHTTPMethod(method.empty() ? "GET" : std::string(method));
  // The loader neither sends nor stores cookies for these requests.
  request.setHTTPShouldHandleCookies(false);
  setClientHeaders(request);
  // The Authorization header is added only when both username and password are set.
  if (username_ && password_) {
    // One header line: the credentials are encoded without line breaks.
    const std::string credentials = *username_ + ":" + *password_;
    request.setValue(
        "Basic " + codec::base64Encoding(std::span(
                       reinterpret_cast<const std::uint8_t*>(credentials.data()),
                       credentials.size()),
                   0),
        "Authorization");
  }
  // Only POST gets the form content type and a body. A POST given no body, such as
  // setNotificationsDeliveryMethod, sends just what postBody makes from nothing.
  if (method == "POST") {
    request.setValue("application/x-www-form-urlencoded", "Content-Type");
    request.setHTTPBody(postBody(body));
  }
  // The connection starts loading in its constructor, before it is put in the table. Its
  // identifier is returned as the ConnectionID.
  return addConnection(std::make_unique<ZuTwitterHTTPURLConnection>(std::move(request), *this,
                                                                    requestType, responseType));
}

std::string ZuTwitterEngine::pathForUser(std::string_view prefix,
                                         const std::optional<std::string>& user,
                                         std::string_view plain) {
  // With a user the path is "<prefix>/<user>.xml", otherwise `plain`, e.g. "favorites/bob.xml" or
  // "favorites.xml".
  return user ? userActionPath(prefix, *user) : std::string(plain);
}

// ---------------------------------------------------------------------------------------
// API calls

ZuTwitterEngine::ConnectionID ZuTwitterEngine::getPublicTimelineSinceID(std::int64_t sinceID) {
  Parameters p;
  addNumber(p, "since_id", sinceID);
  return sendRequest("GET", "statuses/public_timeline.xml", p, std::nullopt,
                     kZuTwitterStatusesRequest, kZuTwitterStatuses);
}

ZuTwitterEngine::Parameters ZuTwitterEngine::sinceAndPage(const Since& since, std::int32_t page) {
  Parameters p;
  // Since holds either an id or an optional date. An id of zero or less, or an absent date, adds
  // nothing. For example, id 5 and page 2 give since_id=5&page=2.
  if (const auto* id = std::get_if<std::int64_t>(&since))
    addNumber(p, "since_id", *id);
  else
    addDate(p, "since", std::get<std::optional<platform::Date>>(since));
  addNumber(p, "page", page);
  return p;
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::getFollowedTimeline(
    const std::optional<std::string>& username, const Since& since, std::int32_t page,
    std::int32_t count) {
  Parameters p = sinceAndPage(since, page);
  // count is always sent here: a value of zero or less becomes 20.
  p.emplace_back("count", std::to_string(count > 0 ? count : kDefaultCount));
  return sendRequest("GET",
                     pathForUser("statuses/friends_timeline", username,
                                 "statuses/friends_timeline.xml"),
                     p, std::nullopt, kZuTwitterStatusesRequest, kZuTwitterStatuses);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::getUserTimeline(
    const std::optional<std::string>& username, const Since& since, std::int32_t page,
    std::int32_t count) {
  Parameters p = sinceAndPage(since, page);
  // Unlike the followed timeline, a count of zero or less is left out here.
  addNumber(p, "count", count);
  return sendRequest("GET",
                     pathForUser("statuses/user_timeline", username, "statuses/user_timeline.xml"),
                     p, std::nullopt, kZuTwitterStatusesRequest, kZuTwitterStatuses);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::getDirectMessages(std::string_view path,
                                                                 const Since& since,
                                                                 std::int32_t page) {
  return sendRequest("GET", path, sinceAndPage(since, page), std::nullopt,
                     kZuTwitterDirectMessagesRequest, kZuTwitterDirectMessages);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::getFollowedTimelineFor(
    const std::optional<std::string>& username, std::int64_t sinceID, std::int32_t page,
    std::int32_t count) {
  // The int64 id builds the id side of Since; the date overloads build the date side.
  return getFollowedTimeline(username, sinceID, page, count);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::getFollowedTimelineFor(
    const std::optional<std::string>& username, std::optional<platform::Date> since,
    std::int32_t page, std::int32_t count) {
  return getFollowedTimeline(username, since, page, count);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::getFollowedTimelineFor(
    const std::optional<std::string>& username, std::optional<platform::Date> since,
    std::int32_t page) {
  return getFollowedTimeline(username, since, page, kDefaultCount);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::getUserTimelineFor(
    const std::optional<std::string>& username, std::int64_t sinceID, std::int32_t page,
    std::int32_t count) {
  return getUserTimeline(username, sinceID, page, count);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::getUserTimelineFor(
    const std::optional<std::string>& username, std::optional<platform::Date> since,
    std::int32_t page, std::int32_t count) {
  return getUserTimeline(username, since, page, count);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::getUserTimelineFor(
    const std::optional<std::string>& username, std::optional<platform::Date> since,
    std::int32_t count) {
  // Page 0 means no page parameter is sent.
  return getUserTimeline(username, since, 0, count);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::getUserUpdatesArchiveStartingAtPage(
    std::int32_t page) {
  Parameters p;
  addNumber(p, "page", page);
  return sendRequest("GET", "account/archive.xml", p, std::nullopt, kZuTwitterStatusesRequest,
                     kZuTwitterStatuses);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::getUpdate(std::int64_t updateID) {
  return sendRequest("GET", "statuses/show/" + std::to_string(updateID) + ".xml", {},
                     std::nullopt, kZuTwitterStatusesRequest, kZuTwitterStatus);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::getFavoriteUpdatesFor(
    const std::optional<std::string>& username, std::int32_t page) {
  Parameters p;
  addNumber(p, "page", page);
  return sendRequest("GET", pathForUser("favorites", username, "favorites.xml"), p, std::nullopt,
                     kZuTwitterStatusesRequest, kZuTwitterStatuses);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::getRepliesStartingAtPage(std::int32_t page) {
  Parameters p;
  addNumber(p, "page", page);
  return sendRequest("GET", "statuses/replies.xml", p, std::nullopt, kZuTwitterRepliesRequest,
                     kZuTwitterStatuses);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::sendUpdate(const std::optional<std::string>& status,
                                                          std::int64_t inReplyTo) {
  // An absent status sends nothing and returns nullopt.
  if (!status) return std::nullopt;
  Parameters p;
  p.emplace_back("status", cutTo(*status, kMaxStatusLength));
  addNumber(p, "in_reply_to_status_id", inReplyTo);
  // The same parameters go in both the query and the form body.
  return sendRequest("POST", "statuses/update.xml", p, queryStringWithBase("", p, false),
                     kZuTwitterStatusSend, kZuTwitterStatus);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::deleteUpdate(std::int64_t updateID) {
  return sendRequest("POST", "statuses/destroy/" + std::to_string(updateID) + ".xml", {},
                     std::nullopt, kZuTwitterAccountRequest, kZuTwitterGeneric);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::markUpdate(std::int64_t updateID, bool asFavorite) {
  // For example, markUpdate(42, true) asks for "favorites/create/42.xml".
  const std::string path = std::string("favorites/") + (asFavorite ? "create" : "destroy") + "/" +
                           std::to_string(updateID) + ".xml";
  return sendRequest("POST", path, {}, std::nullopt, kZuTwitterAccountRequest, kZuTwitterStatus);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::getDirectMessagesSinceID(std::int64_t sinceID,
                                                                        std::int32_t page) {
  return getDirectMessages("direct_messages.xml", sinceID, page);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::getDirectMessagesSince(
    std::optional<platform::Date> since, std::int32_t page) {
  return getDirectMessages("direct_messages.xml", since, page);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::getSentDirectMessagesSinceID(std::int64_t sinceID,
                                                                            std::int32_t page) {
  return getDirectMessages("direct_messages/sent.xml", sinceID, page);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::getSentDirectMessagesSince(
    std::optional<platform::Date> since, std::int32_t page) {
  return getDirectMessages("direct_messages/sent.xml", since, page);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::sendDirectMessage(
    const std::optional<std::string>& message, const std::optional<std::string>& username) {
  // Both the text and the recipient are required; only the text is cut to the limit.
  if (!message || !username) return std::nullopt;
  Parameters p{{"text", cutTo(*message, kMaxStatusLength)}, {"user", *username}};
  return sendRequest("POST", "direct_messages/new.xml", p, queryStringWithBase("", p, false),
                     kZuTwitterDirectMessageSend, kZuTwitterDirectMessage);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::deleteDirectMessage(std::int64_t updateID) {
  return sendRequest("POST", "direct_messages/destroy/" + std::to_string(updateID) + ".xml", {},
                     std::nullopt, kZuTwitterAccountRequest, kZuTwitterGeneric);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::getFeaturedUsers() {
  return sendRequest("GET", "statuses/featured.xml", {}, std::nullopt, kZuTwitterUserInfoRequest,
                     kZuTwitterUsers);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::getFollowersIncludingCurrentStatus(bool flag) {
  Parameters p;
  // When the flag is false, "lite=true" is sent; when it is true, no parameter is sent.
  if (!flag) p.emplace_back("lite", "true");
  return sendRequest("GET", "statuses/followers.xml", p, std::nullopt, kZuTwitterUserInfoRequest,
                     kZuTwitterUsers);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::getRecentlyUpdatedFriendsFor(
    const std::optional<std::string>& username, std::int32_t page) {
  Parameters p;
  addNumber(p, "page", page);
  return sendRequest("GET", pathForUser("statuses/friends", username, "statuses/friends.xml"), p,
                     std::nullopt, kZuTwitterUserInfoRequest, kZuTwitterUsers);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::getUserInformationFor(
    const std::optional<std::string>& username) {
  if (!username) return std::nullopt;
  return sendRequest("GET", userActionPath("users/show", *username), {}, std::nullopt,
                     kZuTwitterUserInfoRequest, kZuTwitterUser);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::getUserInformationForEmail(
    const std::optional<std::string>& email) {
  if (!email) return std::nullopt;
  return sendRequest("GET", "users/show.xml", {{"email", *email}}, std::nullopt,
                     kZuTwitterUserInfoRequest, kZuTwitterUser);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::checkUserCredentials() {
  return sendRequest("GET", "account/verify_credentials.xml", {}, std::nullopt,
                     kZuTwitterAccountRequest, kZuTwitterGeneric);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::endUserSession() {
  // This path has no ".xml", unlike the other calls.
  return sendRequest("GET", "account/end_session", {}, std::nullopt, kZuTwitterAccountRequest,
                     kZuTwitterGeneric);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::setLocation(
    const std::optional<std::string>& location) {
  if (!location) return std::nullopt;
  Parameters p{{"location", cutTo(*location, kMaxLocationLength)}};
  return sendRequest("POST", "account/update_location.xml", p, queryStringWithBase("", p, false),
                     kZuTwitterAccountRequest, kZuTwitterGeneric);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::setNotificationsDeliveryMethod(
    const std::optional<std::string>& method) {
  // An absent or empty method is sent as "none", in the query only.
  Parameters p{{"device", method && !method->empty() ? *method : "none"}};
  return sendRequest("POST", "account/update_delivery_device.xml", p, std::nullopt,
                     kZuTwitterAccountRequest, kZuTwitterGeneric);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::getRateLimitStatus() {
  return sendRequest("GET", "account/rate_limit_status.xml", {}, std::nullopt,
                     kZuTwitterAccountRequest, kZuTwitterMiscellaneous);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::enableUpdatesFor(
    const std::optional<std::string>& username) {
  if (!username) return std::nullopt;
  return sendRequest("POST", userActionPath("friendships/create", *username), {}, std::nullopt,
                     kZuTwitterAccountRequest, kZuTwitterUser);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::disableUpdatesFor(
    const std::optional<std::string>& username) {
  if (!username) return std::nullopt;
  return sendRequest("POST", userActionPath("friendships/destroy", *username), {}, std::nullopt,
                     kZuTwitterAccountRequest, kZuTwitterUser);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::isUser(
    const std::optional<std::string>& username1,
    const std::optional<std::string>& receivingUpdatesFor) {
  if (!username1 || !receivingUpdatesFor) return std::nullopt;
  return sendRequest("GET", "friendships/exists.xml",
                     {{"user_a", *username1}, {"user_b", *receivingUpdatesFor}}, std::nullopt,
                     kZuTwitterAccountRequest, kZuTwitterMiscellaneous);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::enableNotificationsFor(
    const std::optional<std::string>& username) {
  if (!username) return std::nullopt;
  return sendRequest("POST", userActionPath("notifications/follow", *username), {}, std::nullopt,
                     kZuTwitterAccountRequest, kZuTwitterUser);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::disableNotificationsFor(
    const std::optional<std::string>& username) {
  if (!username) return std::nullopt;
  return sendRequest("POST", userActionPath("notifications/leave", *username), {}, std::nullopt,
                     kZuTwitterAccountRequest, kZuTwitterUser);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::block(const std::optional<std::string>& username) {
  if (!username) return std::nullopt;
  return sendRequest("POST", userActionPath("blocks/create", *username), {}, std::nullopt,
                     kZuTwitterAccountRequest, kZuTwitterUser);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::unblock(const std::optional<std::string>& username) {
  if (!username) return std::nullopt;
  return sendRequest("POST", userActionPath("blocks/destroy", *username), {}, std::nullopt,
                     kZuTwitterAccountRequest, kZuTwitterUser);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::testService() {
  return sendRequest("GET", "help/test.xml", {}, std::nullopt, kZuTwitterAccountRequest,
                     kZuTwitterGeneric);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::getDowntimeSchedule() {
  return sendRequest("GET", "help/downtime_schedule.xml", {}, std::nullopt,
                     kZuTwitterAccountRequest, kZuTwitterMiscellaneous);
}

ZuTwitterEngine::ConnectionID ZuTwitterEngine::getImageAtURL(
    const std::optional<std::string>& urlString) {
  if (!urlString) return std::nullopt;
  // The string is escaped with the library's default set before it is parsed. This request gets no
  // client headers and no credentials.
  const std::string url = platform::addingPercentEscapes(*urlString);
  if (!platform::URL::parse(url)) return std::nullopt;
  platform::URLRequest request(url, platform::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData,
                               kTimeoutInterval);
  return addConnection(std::make_unique<ZuTwitterHTTPURLConnection>(
      std::move(request), *this, kZuTwitterImageRequest, kZuTwitterImage));
}

// ---------------------------------------------------------------------------------------
// Responses

platform::AuthenticationChallengeDisposition ZuTwitterEngine::didReceiveAuthenticationChallenge(
    ZuTwitterHTTPURLConnection&, const platform::HTTPURLResponse&) {
  // The credentials went with the request already (Basic, or the OAuth engine's signature);
  // a challenge means they were refused, and the refusal is reported through its status.
  return platform::AuthenticationChallengeDisposition::ContinueWithoutCredential;
}

void ZuTwitterEngine::connectionDidReceiveResponse(ZuTwitterHTTPURLConnection& connection,
                                                   const platform::URLResponse& response) {
  // The connection's data length is cleared at every response.
  connection.resetDataLength();
  const platform::HTTPURLResponse* http = response.asHTTP();
  // A response that is not HTTP counts as status 200.
  const int status = http ? http->statusCode() : 200;
  // The identifier is copied, because the connection is taken out of the table before the delegate
  // is told.
  const std::string identifier = connection.identifier();
  // Taken before any delegate call, since such a call may destroy the engine.
  const platform::WeakHandle alive = weak_.handle();
  if (status >= 400) {
    // held keeps the connection alive until this method returns, since this very callback came
    // from it. The body of an error reply is never read.
    auto held = takeConnection(identifier);
    if (delegate_) {
      platform::Error error{std::string(kTwitterHTTPErrorDomain), status, {}};
      error.userInfo["NSLocalizedDescription"] = "HTTP status " + std::to_string(status);
      delegate_->requestFailed(identifier, error);
    }
  } else if (status == 304) {
    // The response type is read before the connection is taken. A 304 is reported as success
    // followed by an empty parse result.
    const std::int32_t responseType = connection.responseType();
    auto held = takeConnection(identifier);
    if (delegate_) delegate_->requestSucceeded(identifier);
    if (alive.isAlive()) parsingSucceeded(identifier, responseType, {});
  } else if (connection.responseType() == kZuTwitterGeneric) {
    // A generic reply is counted as success on its status alone, and its body is not read.
    auto held = takeConnection(identifier);
    if (delegate_) delegate_->requestSucceeded(identifier);
  }
}

void ZuTwitterEngine::connectionDidFinishLoading(ZuTwitterHTTPURLConnection& connection) {
  auto held = takeConnection(connection.identifier());
  // The connection is already gone when a response callback took it, so nothing is reported twice.
  if (!held) return;
  const platform::WeakHandle alive = weak_.handle();
  if (delegate_) delegate_->requestSucceeded(held->identifier());
  // The delegate's success call may have destroyed the engine, in which case nothing more runs.
  if (!alive.isAlive()) return;
  if (held->responseType() == kZuTwitterImage) {
    // Decoded into pixels (null when the bytes are no PNG or JPEG picture).
    std::shared_ptr<const platform::Image> image =
        platform::Image::imageWithData(platform::bytesOf(held->data()), held->URL());
    if (delegate_) delegate_->imageReceived(image, held->identifier());
    return;
  }
  // The XML is parsed with this engine as the parser's delegate, and the identifier and types
  // passed along.
  parseXMLForConnection(held->data(), held->identifier(), held->requestType(),
                        held->responseType());
}

void ZuTwitterEngine::connectionDidFail(ZuTwitterHTTPURLConnection& connection,
                                        const platform::Error& error) {
  auto held = takeConnection(connection.identifier());
  // A connection no longer in the table reports nothing.
  if (held && delegate_) delegate_->requestFailed(held->identifier(), error);
}

void ZuTwitterEngine::parseXMLForConnection(const std::string& xml, const std::string& identifier,
                                            std::int32_t requestType, std::int32_t responseType) {
  switch (responseType) {
    case kZuTwitterStatuses:
    case kZuTwitterStatus:
      ZuTwitterStatusesParser::parserWithXML(xml, this, identifier, requestType, responseType);
      break;
    case kZuTwitterUsers:
    case kZuTwitterUser:
      ZuTwitterUsersParser::parserWithXML(xml, this, identifier, requestType, responseType);
      break;
    case kZuTwitterDirectMessages:
    case kZuTwitterDirectMessage:
      ZuTwitterMessagesParser::parserWithXML(xml, this, identifier, requestType, responseType);
      break;
    case kZuTwitterMiscellaneous:
      ZuTwitterMiscParser::parserWithXML(xml, this, identifier, requestType, responseType);
      break;
    // Generic and image types are not parsed here.
    default:
      break;
  }
}

void ZuTwitterEngine::parsingSucceeded(const std::string& identifier, std::int32_t responseType,
                                       const platform::Array& parsedObjects) {
  if (!delegate_) return;
  // The single and plural form of each type reach the same delegate callback.
  switch (responseType) {
    case kZuTwitterStatuses:
    case kZuTwitterStatus:
      delegate_->statusesReceived(parsedObjects, identifier);
      break;
    case kZuTwitterUsers:
    case kZuTwitterUser:
      delegate_->userInfoReceived(parsedObjects, identifier);
      break;
    case kZuTwitterDirectMessages:
    case kZuTwitterDirectMessage:
      delegate_->directMessagesReceived(parsedObjects, identifier);
      break;
    case kZuTwitterMiscellaneous:
      delegate_->miscInfoReceived(parsedObjects, identifier);
      break;
    default:
      break;
  }
}

void ZuTwitterEngine::parsingFailed(const std::string& identifier, std::int32_t,
                                    const platform::Error& error) {
  // The response type is ignored, so a failed parse reaches the delegate as a failed request.
  if (delegate_) delegate_->requestFailed(identifier, error);
}

}  // namespace social
