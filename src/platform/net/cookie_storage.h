// platform::CookieStorage: a cookie jar (RFC 6265 section 5.3 storage model). The
// process has one shared jar, sharedHTTPCookieStorage(), that the request engine and URL
// loading read and write; tests make their own instances.
//
// A stored cookie replaces one with the same name, domain, path and host-only flag
// (keeping the older creation date, so its place in the Cookie header stays). Storing an
// expired cookie deletes the stored one and stores nothing. Expired cookies are dropped
// whenever the jar is read. Cookies are matched strictly against the request URL: host
// (host-only cookies only to their own host), path, and Secure cookies only over https.
//
// Bounds: a domain keeps at most kMaxCookiesPerDomain cookies and the jar kMaxCookies;
// past either, the least recently stored or sent cookie goes (RFC 6265 6.1 asks for at
// least 50 and 3,000). Domain cookies for a public suffix are refused.
//
// Time: the jar reads dates from its date source, Date::now() unless a test gives one.
//
// Thread safety: every member may be called from any thread; a mutex guards the jar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/net/http_cookie.h"
#include "platform/net/url.h"

namespace platform {

class CookieStorage {
 public:
  using DateSource = std::function<Date()>;

  static constexpr std::size_t kMaxCookiesPerDomain = 50;
  static constexpr std::size_t kMaxCookies = 3000;

  CookieStorage();
  explicit CookieStorage(DateSource now);
  CookieStorage(const CookieStorage&) = delete;
  CookieStorage& operator=(const CookieStorage&) = delete;

  // Every unexpired cookie, in the order they were first stored.
  [[nodiscard]] std::vector<HTTPCookie> cookies();
  // The unexpired cookies that go with a request to `url`, longer paths first, then
  // earlier creation first.
  [[nodiscard]] std::vector<HTTPCookie> cookiesForURL(const URL& url);
  // The Cookie header value for a request to `url`; empty when no cookie matches.
  [[nodiscard]] std::string cookieHeaderForURL(const URL& url);

  // Stores one cookie as it is (the caller has checked it against its URL).
  void setCookie(const HTTPCookie& cookie);
  // Stores the cookies received from `forURL`, refusing those that the URL could not
  // have set (a domain that does not match its host, a host-only cookie of another host,
  // a Secure cookie from a URL that is not https) and those past the size bound.
  void setCookies(const std::vector<HTTPCookie>& cookies, const URL& forURL);
  // Removes the stored cookie with the same name, domain, path and host-only flag.
  void deleteCookie(const HTTPCookie& cookie);
  void removeAllCookies();

 private:
  void setCookieLocked(const HTTPCookie& cookie, Date now);
  void dropExpiredLocked(Date now);

  struct Entry {
    HTTPCookie cookie;
    std::uint64_t sequence;  // orders cookies with equal creation dates
    std::uint64_t lastUsed;  // when last stored or sent, in the jar's own count
  };
  DateSource now_;
  std::mutex mutex_;
  std::vector<Entry> entries_;      // guarded by mutex_
  std::uint64_t nextSequence_ = 0;  // guarded by mutex_
  std::uint64_t nextUse_ = 0;       // guarded by mutex_
};

// The process-wide jar, made on first use. Any thread.
[[nodiscard]] CookieStorage& sharedHTTPCookieStorage();

}  // namespace platform
