// AdLoomURLDownload: every network exchange of the AdLoom ad client. One GET or POST with
// the client's user agent and hashed device header, run either in the background (a
// synchronous request on a thread of its own, as ads, images and icons are fetched) or in
// the foreground (an asynchronous connection on the main run loop, as clicks, visits and
// strings files are). The class also holds the client's process-wide user agent, its
// hashed device identifier and its query-string coding.
//
// Outcomes: the owner sets a success and a failure callback (setSuccessSelector,
// setFailureSelector); each is given the download. Both are called on the main loop,
// whatever the mode: a background thread hands its result to the main loop, which drops
// it when the download was cancelled, restarted or destroyed in the meantime. An empty
// URL, or one that is not http or https, fails with kCodeBadURL at once, inside the load
// call. Nothing is called after cancel() or destruction. The process's exit ends a
// background download still running, calling nothing.
//
// Bounds: every load ends within kTimeoutInterval as a whole (a server that trickles or
// never answers included), and its body stays within maxDownloadBytes() (announced or
// received); both are the connection's limits, in either mode.
//
// Failures (domain kAdLoomURLDownloadErrorDomain): kCodeBadURL; kCodeServerError (status
// 400 or above, foreground only: a background download succeeds with any status and its
// body); kCodeConnectionFailed (foreground: the connection failed, ran out of time or the
// body grew past maxDownloadBytes()); in the background, the platform's own code
// (NSURLErrorDomain numbering: kURLErrorDataLengthExceedsMaximum for a body past the
// limit, kURLErrorTimedOut for a load past its time).
//
// Redirects: redirectFreeURL() starts as the request's URL and becomes, at each redirect
// of a foreground download, the URL the redirect leads to, also one the connection then
// refuses (an app store's own scheme), so the owner can tell where a chain led.
//
// Ownership: the owner holds the download (usually in a set of active downloads) and may
// destroy it inside either callback; the download touches nothing of its own after calling
// one. The hashed identifier is a device id: description() masks it.
//
// Thread safety: a download is made, loaded, cancelled and destroyed on the main thread.
// The static functions may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/run_loop.h"
#include "platform/base/value.h"
#include "platform/net/url.h"
#include "platform/net/url_connection.h"
#include "platform/net/url_request.h"

namespace ads::adloom {

inline constexpr std::string_view kAdLoomURLDownloadErrorDomain = "kAdLoomURLDownloadErrorDomain";

class AdLoomURLDownload final : public platform::URLConnectionDelegate {
 public:
  using Callback = std::function<void(AdLoomURLDownload&)>;

  static constexpr long kCodeBadURL = -1;
  static constexpr long kCodeNoConnection = -2;  // kept for the numbering; never arises here
  static constexpr long kCodeServerError = -3;
  static constexpr long kCodeConnectionFailed = -4;
  static constexpr double kTimeoutInterval = 15.0;

  AdLoomURLDownload();
  ~AdLoomURLDownload() override;
  AdLoomURLDownload(const AdLoomURLDownload&) = delete;
  AdLoomURLDownload& operator=(const AdLoomURLDownload&) = delete;

  // A GET of `url` (blanks and line ends around it are trimmed).
  void loadContentsOfURLAtString(std::string_view url);
  // A POST when `postBody` is given, with CONTENT-TYPE `contentType` or
  // "application/x-www-form-urlencoded"; a GET otherwise. An earlier load of this
  // download is given up first.
  void loadContentsOfURLAtString(std::string_view url, std::optional<std::string> postBody,
                                 std::optional<std::string> contentType);
  // Stops the load, drops the data and forgets both callbacks.
  void cancel();

  void setSuccessSelector(Callback callback) { successSelector_ = std::move(callback); }
  void setFailureSelector(Callback callback) { failureSelector_ = std::move(callback); }

  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
  platform::URLRequest::CachePolicy cachePolicy() const { return cachePolicy_; }
  void setCachePolicy(platform::URLRequest::CachePolicy policy) { cachePolicy_ = policy; }
  const platform::Dictionary& userInfo() const { return userInfo_; }
  void setUserInfo(platform::Dictionary userInfo) { userInfo_ = std::move(userInfo); }
  bool inBackground() const { return inBackground_; }
  void setInBackground(bool inBackground) { inBackground_ = inBackground; }

  // The body received (empty after a failure).
  const std::string& data() const { return data_; }
  // Why the last load failed; nothing after a success.
  const std::optional<platform::Error>& error() const { return error_; }
  const std::string& targetURL() const { return targetURL_; }
  const std::optional<platform::URL>& redirectFreeURL() const { return redirectFreeURL_; }
  // "<AdLoomURLDownload 0x... identifier:... url:...>", the "isu" value masked.
  std::string description() const;

  // The client's user agent, built once per process from the device facts.
  [[nodiscard]] static std::string userAgent();
  // The MD5 of the device identifier as 32 upper-case hex digits; nothing without one.
  [[nodiscard]] static std::optional<std::string> hashedISU();
  // Percent-escapes UTF-8 text, leaving only letters, digits and "-._~".
  [[nodiscard]] static std::string encodeURL(std::string_view text);
  // "k1=v1&k2=v2" of the entries (text forms of the values), each side encodeURL'ed.
  [[nodiscard]] static std::string queryStringFromDictionary(const platform::Dictionary& params);
  // The pairs of a query ("&" or ";" between them): keys unescaped and lower-cased,
  // values unescaped ("+" stays "+"); pieces without exactly one "=", or that do not
  // unescape, are skipped. Nothing gives an empty dictionary.
  [[nodiscard]] static platform::Dictionary dictionaryFromQueryString(
      std::optional<std::string_view> query);
  // Makes the next userAgent() build the text again (tests change the device facts).
  static void resetUserAgentForTesting();

  // URLConnectionDelegate (foreground loads).
  std::optional<platform::URLRequest> willSendRequest(
      platform::URLConnection& connection, const platform::URLRequest& request,
      const platform::HTTPURLResponse& redirectResponse) override;
  void didReceiveResponse(platform::URLConnection& connection,
                          const platform::URLResponse& response) override;
  void didReceiveData(platform::URLConnection& connection, std::string_view data) override;
  void didFinishLoading(platform::URLConnection& connection) override;
  void didFailWithError(platform::URLConnection& connection, const platform::Error& error) override;

 private:
  void performRequest(platform::URLRequest request);
  void finishBackground(std::optional<std::string> body, const platform::Error& error);
  // Drops the connection and calls the owner; `this` may be gone when they return.
  void succeed();
  void failWith(long code, std::string description);
  void failWith(platform::Error error);

  std::string identifier_;
  Callback successSelector_;
  Callback failureSelector_;
  std::string data_;
  std::unique_ptr<platform::URLConnection> activeConnection_;
  std::optional<platform::Error> error_;
  std::string targetURL_;
  std::optional<platform::URL> redirectFreeURL_;
  platform::URLRequest::CachePolicy cachePolicy_ =
      platform::URLRequest::CachePolicy::UseProtocolCachePolicy;
  platform::Dictionary userInfo_;
  bool inBackground_ = false;
  std::size_t maxBytes_ = 0;
  // Last: background results hold its handles, which expire before the members above die
  // and whenever a load is given up.
  platform::WeakFactory weak_;
};

}  // namespace ads::adloom
