// platform::HTTPCookie: one HTTP cookie (RFC 6265) as a plain value, how it is read from
// a Set-Cookie header value, and whether it goes with a request to a URL.
//
// Reading follows RFC 6265 section 5.2, with the checks a user agent makes before it
// stores a cookie (section 5.3): a Domain attribute must domain-match the request host,
// and a Domain attribute that names a single label ("com", "localhost") or an IP address
// is refused unless it is the request host itself, in which case the cookie is
// host-only. Public-suffix lists are not consulted. Expires is read with the cookie date
// algorithm (section 5.1.1, locale-free); Max-Age wins over Expires. As browsers do
// (RFC 6265bis), a Secure cookie is taken only from an https URL, so a plain http answer
// cannot plant a cookie that later goes to the secure site, and a cookie whose name and
// value pass kMaxNameValueBytes together is ignored.
//
// The Cookie header of a request is bounded (the setting "http_max_cookie_header_bytes"):
// cookies that would take it past the bound stay out of it, so a site that set many big
// cookies still gets a request its server accepts.
//
// Thread safety: a plain value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/date.h"
#include "platform/net/net_settings.h"
#include "platform/net/url.h"

namespace platform {

struct HTTPCookie {
  // The most bytes of name and value together, as browsers keep.
  static constexpr std::size_t kMaxNameValueBytes = 4096;

  std::string name;
  std::string value;
  // Lower-case, without a leading dot. For a host-only cookie, the host that set it.
  std::string domain;
  bool hostOnly = true;
  std::string path = "/";
  // Empty for a session cookie (kept until the storage is cleared).
  std::optional<Date> expiresDate;
  bool secure = false;
  bool httpOnly = false;
  Date creationDate;

  // The value with percent escapes added for UTF-8.
  std::string encodedValue() const;
  // The value with its percent escapes removed (as UTF-8), then every '+' read as a
  // blank; nothing when the escapes do not decode to UTF-8.
  std::optional<std::string> decodedValue() const;

  bool isSessionOnly() const { return !expiresDate.has_value(); }
  bool isExpired(Date now) const { return expiresDate && *expiresDate <= now; }

  // Reads one Set-Cookie header value received from `url` at `now`. Empty when the value
  // is not a cookie (no '=', empty name) or the cookie is refused (foreign domain, no
  // host in the URL). An expired result is a valid answer: storing it deletes the
  // stored cookie of the same name, domain and path.
  [[nodiscard]] static std::optional<HTTPCookie> parse(std::string_view setCookieValue,
                                                       const URL& url, Date now = Date::now());
  // Reads each header value in turn; refused ones are left out.
  [[nodiscard]] static std::vector<HTTPCookie> cookiesWithResponseHeaderFields(
      const std::vector<std::string>& setCookieValues, const URL& url, Date now = Date::now());

  // True when the cookie goes with a request to `url` (domain, path and Secure checks;
  // expiry is the storage's business).
  [[nodiscard]] bool matches(const URL& url) const;

  // True when a response from `url` may set this cookie as far as its own flags and size
  // go: Secure only from https, name and value within kMaxNameValueBytes.
  [[nodiscard]] bool mayComeFrom(const URL& url) const;

  // The Cookie request header value: "name=value; name2=value2", in the given order;
  // empty for no cookies. A cookie that would take the value past the bound (see above)
  // is left out; the later ones that still fit go.
  [[nodiscard]] static std::string requestHeaderValue(const std::vector<HTTPCookie>& cookies);
};

// The cookie date of RFC 6265 section 5.1.1 ("Wed, 09 Jun 2021 10:18:14 GMT" and the
// older forms); empty when the text is not a date.
[[nodiscard]] std::optional<Date> parseCookieDate(std::string_view text);

// RFC 6265 section 5.1.3 and 5.1.4.
[[nodiscard]] bool cookieDomainMatches(std::string_view host, std::string_view domain);
[[nodiscard]] bool cookiePathMatches(std::string_view requestPath, std::string_view cookiePath);
[[nodiscard]] std::string defaultCookiePath(std::string_view requestPath);

}  // namespace platform
