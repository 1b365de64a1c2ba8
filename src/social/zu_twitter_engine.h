// ZuTwitterEngine: an asynchronous client of the Twitter REST interface in its XML form.
//
// Each call builds one HTTP request, starts one connection, files it under a fresh
// identifier and returns that identifier at once (nothing when a required argument is
// missing or no URL can be formed; nothing is started then). The outcome arrives later
// through the delegate, keyed by the same identifier: requestSucceeded or requestFailed
// first, then for calls with a reply of interest the parsed records (statusesReceived,
// userInfoReceived, directMessagesReceived, miscInfoReceived) or the image.
//   - a status of 400 or more fails with an error of domain "HTTP" and the status as code;
//   - 304 (not modified) succeeds with an empty array;
//   - a reply that is not well-formed XML fails with the parser's error.
//
// Integer ids are 64-bit; pages and counts are sent only when above 0, dates only when
// given. A status or direct message is cut to 140 characters (UTF-16 units, as the service
// counts them), a location to 31. POST calls carry their parameters both in the query and
// as the form body, followed by "source=<client source token>".
//
// The API host is a setting (kTwitterAPIDomainSetting, default "twitter.com") and can
// be set per engine; the scheme is https unless setUsesSecureConnection(false) or the
// setting kTwitterAPISecureSetting is false (a loopback test service).
// With a user name and password set, every call carries HTTP Basic credentials.
// A call that has not ended within kTwitterDeadlineSetting (default 30 seconds) fails
// with NSURLErrorDomain kURLErrorTimedOut, however slowly the server trickles its reply.
// A reply body longer than kTwitterMaxResponseBytesSetting (default 8 MB; a timeline
// is a few hundred kilobytes) fails the call with kURLErrorDataLengthExceedsMaximum as soon
// as it is announced or has arrived, so a server cannot fill memory.
//
// Subclasses (the OAuth engine) replace sendRequest().
//
// Ownership: the delegate is not owned; clear it (setDelegate(nullptr)) or destroy the
// engine before the delegate goes. Destroying the engine cancels every open connection;
// no callback follows. A delegate may destroy the engine or close connections from inside
// any callback.
// Thread safety: main thread only (its connections run on the main run loop).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/date.h"
#include "platform/base/error.h"
#include "platform/base/run_loop.h"
#include "platform/base/value.h"
#include "platform/net/url_connection.h"
#include "platform/ui/image.h"
#include "social/social_settings.h"
#include "social/zu_twitter_parser_delegate.h"

namespace social {

// The error domain of replies refused by their status code.
inline constexpr std::string_view kTwitterHTTPErrorDomain = "HTTP";

// What a call asks for (stamped into each record as kSourceAPIRequestTypeKey).
enum ZuTwitterRequestType : std::int32_t {
  kZuTwitterStatusesRequest = 0,
  kZuTwitterRepliesRequest = 1,
  kZuTwitterDirectMessagesRequest = 2,
  kZuTwitterAccountRequest = 3,
  kZuTwitterUserInfoRequest = 4,
  kZuTwitterStatusSend = 5,
  kZuTwitterDirectMessageSend = 6,
  kZuTwitterImageRequest = 7,
};

// What the reply holds: selects the parser and the delegate callback.
enum ZuTwitterResponseType : std::int32_t {
  kZuTwitterStatuses = 0,
  kZuTwitterStatus = 1,
  kZuTwitterUsers = 2,
  kZuTwitterUser = 3,
  kZuTwitterDirectMessages = 4,
  kZuTwitterDirectMessage = 5,
  kZuTwitterGeneric = 6,
  kZuTwitterImage = 7,
  kZuTwitterMiscellaneous = 8,
};

// The engine's callbacks; each default does nothing (the delegate does not answer it).
class ZuTwitterEngineDelegate {
 public:
  virtual ~ZuTwitterEngineDelegate() = default;
  virtual void requestSucceeded(const std::string& /*connectionIdentifier*/) {}
  virtual void requestFailed(const std::string& /*connectionIdentifier*/,
                             const platform::Error& /*error*/) {}
  virtual void statusesReceived(const platform::Array& /*statuses*/,
                                const std::string& /*connectionIdentifier*/) {}
  virtual void userInfoReceived(const platform::Array& /*userInfo*/,
                                const std::string& /*connectionIdentifier*/) {}
  virtual void directMessagesReceived(const platform::Array& /*messages*/,
                                      const std::string& /*connectionIdentifier*/) {}
  virtual void miscInfoReceived(const platform::Array& /*miscInfo*/,
                                const std::string& /*connectionIdentifier*/) {}
  // The image is null when the bytes are not a PNG or JPEG picture.
  virtual void imageReceived(const std::shared_ptr<const platform::Image>& /*image*/,
                             const std::string& /*connectionIdentifier*/) {}
};

class ZuTwitterEngine;

// One request in flight: the connection, the body received so far, the two types and the
// identifier it is filed under. Owned by the engine's table.
class ZuTwitterHTTPURLConnection final : public platform::URLConnectionDelegate {
 public:
  // initWithRequest:delegate:requestType:responseType:  Starts loading at once.
  ZuTwitterHTTPURLConnection(platform::URLRequest request, ZuTwitterEngine& engine,
                             std::int32_t requestType, std::int32_t responseType);
  ~ZuTwitterHTTPURLConnection() override;

  const std::string& identifier() const { return identifier_; }
  std::int32_t requestType() const { return requestType_; }
  std::int32_t responseType() const { return responseType_; }
  const std::string& URL() const { return url_; }
  const std::string& data() const { return data_; }
  void appendData(std::string_view bytes) { data_.append(bytes); }
  void resetDataLength() { data_.clear(); }
  void cancel();
  // "Twitter statuses timeline request (<identifier>)" and so on.
  std::string description() const;

 private:
  platform::AuthenticationChallengeDisposition didReceiveAuthenticationChallenge(
      platform::URLConnection& connection, const platform::HTTPURLResponse& challenge) override;
  void didReceiveResponse(platform::URLConnection& connection,
                          const platform::URLResponse& response) override;
  void didReceiveData(platform::URLConnection& connection, std::string_view data) override;
  void didFinishLoading(platform::URLConnection& connection) override;
  void didFailWithError(platform::URLConnection& connection, const platform::Error& error) override;

  ZuTwitterEngine& engine_;
  std::string data_;
  std::int32_t requestType_;
  std::int32_t responseType_;
  std::string identifier_;
  std::string url_;
  std::unique_ptr<platform::URLConnection> connection_;
};

class ZuTwitterEngine : public ZuTwitterParserDelegate {
 public:
  static constexpr std::string_view kVersion = "1.0.8";
  // Query and form parameters, in the order they are written.
  using Parameters = std::vector<std::pair<std::string, std::string>>;
  // A call's connection identifier; nothing when the call started nothing.
  using ConnectionID = std::optional<std::string>;

  // initWithDelegate:
  explicit ZuTwitterEngine(ZuTwitterEngineDelegate* delegate);
  ~ZuTwitterEngine() override;
  ZuTwitterEngine(const ZuTwitterEngine&) = delete;
  ZuTwitterEngine& operator=(const ZuTwitterEngine&) = delete;

  ZuTwitterEngineDelegate* delegate() const { return delegate_; }
  void setDelegate(ZuTwitterEngineDelegate* delegate) { delegate_ = delegate; }

  // ---- Set-up ----
  // Stores both; with clearsCookies() then deletes every cookie of the API host.
  void setUsername(std::optional<std::string> username, std::optional<std::string> password);
  const std::optional<std::string>& username() const { return username_; }
  const std::optional<std::string>& password() const { return password_; }
  void setClientName(std::string name, std::string version, std::string url, std::string token);
  const std::string& clientName() const { return clientName_; }
  const std::string& clientVersion() const { return clientVersion_; }
  const std::string& clientURL() const { return clientURL_; }
  const std::string& clientSourceToken() const { return clientSourceToken_; }
  // Nothing or an empty text restores the default host (the setting's).
  void setAPIDomain(std::optional<std::string> domain);
  const std::string& APIDomain() const { return APIDomain_; }
  bool usesSecureConnection() const { return secureConnection_; }
  void setUsesSecureConnection(bool secure) { secureConnection_ = secure; }
  bool clearsCookies() const { return clearsCookies_; }
  void setClearsCookies(bool clears) { clearsCookies_ = clears; }

  // ---- Connections ----
  std::size_t numberOfConnections() const { return connections_.size(); }
  std::vector<std::string> connectionIdentifiers() const;
  void closeConnection(const std::string& identifier);
  void closeAllConnections();

  // ---- Statuses ----
  ConnectionID getPublicTimelineSinceID(std::int64_t sinceID);
  ConnectionID getFollowedTimelineFor(const std::optional<std::string>& username,
                                      std::int64_t sinceID, std::int32_t page,
                                      std::int32_t count);
  ConnectionID getFollowedTimelineFor(const std::optional<std::string>& username,
                                      std::optional<platform::Date> since, std::int32_t page,
                                      std::int32_t count);
  ConnectionID getFollowedTimelineFor(const std::optional<std::string>& username,
                                      std::optional<platform::Date> since, std::int32_t page);
  ConnectionID getUserTimelineFor(const std::optional<std::string>& username,
                                  std::int64_t sinceID, std::int32_t page, std::int32_t count);
  ConnectionID getUserTimelineFor(const std::optional<std::string>& username,
                                  std::optional<platform::Date> since, std::int32_t page,
                                  std::int32_t count);
  ConnectionID getUserTimelineFor(const std::optional<std::string>& username,
                                  std::optional<platform::Date> since, std::int32_t count);
  ConnectionID getUserUpdatesArchiveStartingAtPage(std::int32_t page);
  ConnectionID getUpdate(std::int64_t updateID);
  ConnectionID getFavoriteUpdatesFor(const std::optional<std::string>& username,
                                     std::int32_t page);
  ConnectionID getRepliesStartingAtPage(std::int32_t page);
  // sendUpdate:inReplyTo: (a reply id of 0 or less is not sent).
  ConnectionID sendUpdate(const std::optional<std::string>& status, std::int64_t inReplyTo = 0);
  ConnectionID deleteUpdate(std::int64_t updateID);
  ConnectionID markUpdate(std::int64_t updateID, bool asFavorite);

  // ---- Direct messages ----
  ConnectionID getDirectMessagesSinceID(std::int64_t sinceID, std::int32_t page);
  ConnectionID getDirectMessagesSince(std::optional<platform::Date> since, std::int32_t page);
  ConnectionID getSentDirectMessagesSinceID(std::int64_t sinceID, std::int32_t page);
  ConnectionID getSentDirectMessagesSince(std::optional<platform::Date> since,
                                          std::int32_t page);
  ConnectionID sendDirectMessage(const std::optional<std::string>& message,
                                 const std::optional<std::string>& username);
  ConnectionID deleteDirectMessage(std::int64_t updateID);

  // ---- Users ----
  ConnectionID getFeaturedUsers();
  ConnectionID getFollowersIncludingCurrentStatus(bool flag);
  ConnectionID getRecentlyUpdatedFriendsFor(const std::optional<std::string>& username,
                                            std::int32_t page);
  ConnectionID getUserInformationFor(const std::optional<std::string>& username);
  ConnectionID getUserInformationForEmail(const std::optional<std::string>& email);

  // ---- Account, friendship, notifications, blocks, help ----
  ConnectionID checkUserCredentials();
  ConnectionID endUserSession();
  ConnectionID setLocation(const std::optional<std::string>& location);
  ConnectionID setNotificationsDeliveryMethod(const std::optional<std::string>& method);
  ConnectionID getRateLimitStatus();
  ConnectionID enableUpdatesFor(const std::optional<std::string>& username);
  ConnectionID disableUpdatesFor(const std::optional<std::string>& username);
  ConnectionID isUser(const std::optional<std::string>& username1,
                      const std::optional<std::string>& receivingUpdatesFor);
  ConnectionID enableNotificationsFor(const std::optional<std::string>& username);
  ConnectionID disableNotificationsFor(const std::optional<std::string>& username);
  ConnectionID block(const std::optional<std::string>& username);
  ConnectionID unblock(const std::optional<std::string>& username);
  ConnectionID testService();
  ConnectionID getDowntimeSchedule();

  // ---- Images ----
  ConnectionID getImageAtURL(const std::optional<std::string>& urlString);

  // ---- Helpers, public for the OAuth engine and tests ----
  // _queryStringWithBase:parameters:prefixed:
  [[nodiscard]] static std::string queryStringWithBase(std::string_view base,
                                                       const Parameters& parameters,
                                                       bool prefixed);
  // _encodeString: percent-escapes, as UTF-8, everything but A-Z a-z 0-9 and ! ' ( ) * - . _ ~
  [[nodiscard]] static std::string encodeString(std::string_view text);
  // _dateToHTTP: "EEE, dd MMM yyyy HH:mm:ss GMT" in English, UTC.
  [[nodiscard]] static std::string dateToHTTP(platform::Date date);
  [[nodiscard]] static std::optional<platform::Date> HTTPToDate(std::string_view text);

 protected:
  // _sendRequestWithMethod:path:queryParameters:body:requestType:responseType:  The
  // identifier of the connection started, or nothing when no URL could be formed.
  virtual ConnectionID sendRequest(std::string_view method, std::string_view path,
                                   const Parameters& queryParameters,
                                   const std::optional<std::string>& body,
                                   std::int32_t requestType, std::int32_t responseType);
  // Files a started connection; returns its identifier.
  std::string addConnection(std::unique_ptr<ZuTwitterHTTPURLConnection> connection);
  // "https" or "http", by usesSecureConnection().
  std::string scheme() const { return secureConnection_ ? "https" : "http"; }
  // The address of an API path (which may carry a query) on the API host.
  std::string APIURL(std::string_view path) const {
    return scheme() + "://" + APIDomain_ + "/" + std::string(path);
  }
  // The POST body: the text, then "source=<token>" after "&" (or "?" with no text).
  std::string postBody(const std::optional<std::string>& body) const;
  void setClientHeaders(platform::URLRequest& request) const;
  // Expires when the engine is destroyed (also from inside a delegate callback).
  platform::WeakHandle weakHandle() const { return weak_.handle(); }

  // Answer to a server's request for credentials: none, for Basic and OAuth alike.
  platform::AuthenticationChallengeDisposition didReceiveAuthenticationChallenge(
      ZuTwitterHTTPURLConnection& connection, const platform::HTTPURLResponse& challenge);

  // ZuTwitterParserDelegate
  void parsingSucceeded(const std::string& identifier, std::int32_t responseType,
                        const platform::Array& parsedObjects) override;
  void parsingFailed(const std::string& identifier, std::int32_t responseType,
                     const platform::Error& error) override;

 private:
  friend class ZuTwitterHTTPURLConnection;
  void connectionDidReceiveResponse(ZuTwitterHTTPURLConnection& connection,
                                    const platform::URLResponse& response);
  void connectionDidFinishLoading(ZuTwitterHTTPURLConnection& connection);
  void connectionDidFail(ZuTwitterHTTPURLConnection& connection, const platform::Error& error);
  // Removes the connection from the table and hands it to the caller (cancelled), so it
  // outlives the callback that is running on it.
  std::unique_ptr<ZuTwitterHTTPURLConnection> takeConnection(const std::string& identifier);
  void parseXMLForConnection(const std::string& xml, const std::string& identifier,
                             std::int32_t requestType, std::int32_t responseType);
  // A timeline's lower bound: a status id (sent when above 0) or a date (when given).
  using Since = std::variant<std::int64_t, std::optional<platform::Date>>;
  static Parameters sinceAndPage(const Since& since, std::int32_t page);
  ConnectionID getFollowedTimeline(const std::optional<std::string>& username, const Since& since,
                                   std::int32_t page, std::int32_t count);
  ConnectionID getUserTimeline(const std::optional<std::string>& username, const Since& since,
                               std::int32_t page, std::int32_t count);
  ConnectionID getDirectMessages(std::string_view path, const Since& since, std::int32_t page);
  // A GET or POST with a user name path ("statuses/friends_timeline/%@.xml" or the plain
  // path when there is no user).
  static std::string pathForUser(std::string_view prefix, const std::optional<std::string>& user,
                                 std::string_view plain);

  ZuTwitterEngineDelegate* delegate_;
  std::optional<std::string> username_;
  std::optional<std::string> password_;
  std::map<std::string, std::unique_ptr<ZuTwitterHTTPURLConnection>, std::less<>> connections_;
  std::string clientName_ = "ZuTwitterEngine";
  std::string clientVersion_ = "1.0";
  std::string clientURL_;
  std::string clientSourceToken_ = "zutwitterengine";
  std::string APIDomain_;
  bool secureConnection_ = true;
  bool clearsCookies_ = false;
  platform::WeakFactory weak_;  // last: its handles expire first
};

}  // namespace social
