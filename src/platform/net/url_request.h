// platform::URLRequest: what URL loading is asked to fetch: URL, method, headers, body,
// time-out and cookie handling.
//
// The URL is kept as text and read when a connection starts, so a malformed URL is
// reported by the connection (as the platform did), not by the request. Header names
// are compared without case; setting a header replaces every earlier one of that name.
// Header text that could split the request head is refused when the request is sent.
//
// The time-out is an idle limit: a connection fails when no bytes arrive for that long.
// The cache policy is stored for the callers that set it; there is no URL cache. The one
// policy that changes a load is ReloadIgnoringLocalAndRemoteCacheData: the request then
// asks caches on the way (proxies) for a fresh answer ("Cache-Control: no-cache" and
// "Pragma: no-cache", unless the request sets Cache-Control itself).
//
// Thread safety: a plain value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/net/http_message.h"

namespace platform {

class URLRequest {
 public:
  enum class CachePolicy {
    UseProtocolCachePolicy,
    ReloadIgnoringLocalCacheData,
    ReturnCacheDataElseLoad,
    ReturnCacheDataDontLoad,
    ReloadIgnoringLocalAndRemoteCacheData,
  };
  static constexpr double kDefaultTimeoutInterval = 60.0;

  explicit URLRequest(std::string url,
                      CachePolicy cachePolicy = CachePolicy::UseProtocolCachePolicy,
                      double timeoutInterval = kDefaultTimeoutInterval);

  const std::string& url() const { return url_; }
  void setURL(std::string url) { url_ = std::move(url); }

  // "GET" unless set.
  const std::string& httpMethod() const { return method_; }
  void setHTTPMethod(std::string method) { method_ = std::move(method); }

  // First value of `field` (case-insensitive).
  std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const;
  // Replaces every header named `field`; an empty value removes them.
  void setValue(std::optional<std::string> value, std::string_view field);
  // Appends to an existing header with ", ", or adds it.
  void addValue(std::string_view value, std::string_view field);
  const HttpHeaderList& allHTTPHeaderFields() const { return headers_; }

  const std::string& httpBody() const { return body_; }
  void setHTTPBody(std::string body) { body_ = std::move(body); }

  // Seconds without any byte after which a connection fails.
  double timeoutInterval() const { return timeoutInterval_; }
  void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }

  CachePolicy cachePolicy() const { return cachePolicy_; }
  void setCachePolicy(CachePolicy policy) { cachePolicy_ = policy; }

  // When true (the default) the shared cookie jar adds its cookies to the request and
  // stores the cookies of every response.
  bool httpShouldHandleCookies() const { return handleCookies_; }
  void setHTTPShouldHandleCookies(bool on) { handleCookies_ = on; }

 private:
  std::string url_;
  std::string method_ = "GET";
  HttpHeaderList headers_;
  std::string body_;
  double timeoutInterval_;
  CachePolicy cachePolicy_;
  bool handleCookies_ = true;
};

}  // namespace platform
