// platform::URLResponse and platform::HTTPURLResponse: what URL loading tells its
// delegate about a reply before its body.
//
// URLResponse is the scheme-neutral part (URL, MIME type, text encoding name, expected
// length: -1 when unknown). HTTPURLResponse adds the status code and the headers, and
// reads MIME type, encoding and length from Content-Type and Content-Length. A file
// loaded from disk gives a plain URLResponse.
//
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/http_message.h"

namespace platform {

class HTTPURLResponse;

class URLResponse {
 public:
  URLResponse(std::string url, std::string mimeType, std::int64_t expectedContentLength,
              std::string textEncodingName);
  virtual ~URLResponse() = default;
  URLResponse(const URLResponse&) = default;
  URLResponse& operator=(const URLResponse&) = default;

  const std::string& url() const { return url_; }
  // Lower-case, e.g. "text/html"; empty when the reply names none.
  const std::string& mimeType() const { return mimeType_; }
  // The length announced for the body; -1 when the reply does not announce one.
  std::int64_t expectedContentLength() const { return expectedContentLength_; }
  // The charset of the Content-Type, lower-case ("utf-8"); empty when none is given.
  const std::string& textEncodingName() const { return textEncodingName_; }

  // This response as an HTTP response; nullptr for other schemes.
  virtual const HTTPURLResponse* asHTTP() const { return nullptr; }
  virtual std::unique_ptr<URLResponse> clone() const;

 private:
  std::string url_;
  std::string mimeType_;
  std::int64_t expectedContentLength_;
  std::string textEncodingName_;
};

class HTTPURLResponse : public URLResponse {
 public:
  // Made from a parsed response head received for `url`.
  HTTPURLResponse(std::string url, const HttpResponseMessage& head);

  int statusCode() const { return statusCode_; }
  // First value of `field` (case-insensitive; repeats other than Set-Cookie joined).
  std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const {
    return head_.header(field);
  }
  // Every header as received, repeats included.
  const HttpHeaderList& allHeaderFields() const { return head_.rawHeaders(); }

  const HTTPURLResponse* asHTTP() const override { return this; }
  std::unique_ptr<URLResponse> clone() const override;

 private:
  int statusCode_;
  HttpResponseMessage head_;
};

}  // namespace platform
