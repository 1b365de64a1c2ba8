// HTTP/1.1 messages of the client stream layer: the request the app builds and the
// response head the read stream parses.
//
// HttpRequestMessage holds method, URL, version, ordered headers (names compared without
// case; setting a header replaces every earlier one of that name) and an in-memory body.
// Header names and values that could split the head (CR, LF, NUL; names also refuse
// spaces, colons and other separators) are refused, so outside text never injects a
// header or a second request. serializeHead() gives the bytes sent on the wire.
//
// HttpResponseMessage is filled by the read stream: status code, the whole status line,
// version, headers in arrival order (lookup without case; the raw list keeps repeated
// headers such as Set-Cookie), and whether the head is complete.
//
// Ownership and threads: plain values; a message is used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"

namespace platform {

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

// The parts of an absolute http or https URL that the stream layer needs.
struct HttpUrlParts {
  std::string scheme;  // lower-cased
  std::string host;    // without IPv6 brackets
  std::uint16_t port = 0;
  std::string target;  // path and query, "/" when empty
};
// Empty when the URL is not an absolute http(s) URL with a host.
[[nodiscard]] std::optional<HttpUrlParts> parseHttpUrl(std::string_view url);

// True when `name` is a token and `value` holds no CR, LF or NUL.
[[nodiscard]] bool isValidHttpHeader(std::string_view name, std::string_view value);

class HttpRequestMessage {
 public:
  enum class Version { Http10, Http11 };

  HttpRequestMessage(std::string method, std::string url, Version version = Version::Http11);

  const std::string& method() const { return method_; }
  const std::string& url() const { return url_; }
  Version version() const { return version_; }

  // Sets (replacing every header of that name) or refuses; a refused header changes
  // nothing and returns false with an error.
  [[nodiscard]] bool setHeader(std::string_view name, std::string_view value,
                               Error* error = nullptr);
  void removeHeader(std::string_view name);
  // First value of `name` (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  const HttpHeaderList& headers() const { return headers_; }

  void setBody(std::string body) { body_ = std::move(body); }
  const std::string& body() const { return body_; }

  // Request line and headers ending in the blank line. Adds "Host" when missing (and
  // the URL gives one). `absoluteForm` writes the whole URL as the target (plain HTTP
  // proxies). Content-Length is the caller's to set.
  std::string serializeHead(bool absoluteForm = false) const;
  // The same, with parseHttpUrl(url()) already at hand.
  std::string serializeHead(bool absoluteForm, const HttpUrlParts& parts) const;

 private:
  std::string serializeHead(bool absoluteForm, const HttpUrlParts* parts) const;

  std::string method_;
  std::string url_;
  Version version_;
  HttpHeaderList headers_;
  std::string body_;
};

class HttpResponseMessage {
 public:
  int statusCode() const { return statusCode_; }
  // E.g. "HTTP/1.1 404 Not Found".
  const std::string& statusLine() const { return statusLine_; }
  int versionMajor() const { return major_; }
  int versionMinor() const { return minor_; }
  bool isHeaderComplete() const { return headerComplete_; }

  // First value of `name` (case-insensitive); repeated headers other than Set-Cookie
  // are joined with ", " as HTTP allows.
  std::optional<std::string> header(std::string_view name) const;
  // Every header as received, repeats included (Set-Cookie).
  const HttpHeaderList& rawHeaders() const { return headers_; }

  // Filled by the parser.
  void setStatus(int code, int major, int minor, std::string reason);
  void addHeader(std::string name, std::string value) {
    headers_.emplace_back(std::move(name), std::move(value));
  }
  void reserveHeaders(std::size_t count) { headers_.reserve(count); }
  void setHeaderComplete() { headerComplete_ = true; }
  void reset() { *this = HttpResponseMessage(); }

 private:
  int statusCode_ = 0;
  int major_ = 1;
  int minor_ = 1;
  std::string statusLine_;
  HttpHeaderList headers_;
  bool headerComplete_ = false;
};

}  // namespace platform
