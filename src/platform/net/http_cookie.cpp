/*
 * Turns Set-Cookie header values into HTTPCookie values and decides which cookies go with a
 * request. HTTPCookie::parse splits the name=value pair from the attributes, reads dates through
 * parseCookieDate, checks a Domain attribute with cookieDomainMatches, fills the path from
 * defaultCookiePath and ends with mayComeFrom. matches uses the same domain and path helpers when
 * a request is built, and requestHeaderValue joins the chosen cookies under a byte bound read from
 * the shared settings. The helpers in the anonymous namespace are pure string and arithmetic
 * functions with no shared state.
 */
#include "platform/net/http_cookie.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "platform/base/settings.h"
#include "platform/base/string_utils.h"

namespace platform {
namespace {

// The unsigned char cast keeps bytes above 127 from reaching std::tolower as negative values,
// which it does not accept.
std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Only spaces and tabs are stripped; any other whitespace stays part of the name, value or
// attribute.
std::string_view trim(std::string_view s) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Any host starting with '[' counts as an address unchecked; otherwise the whole text must parse
// as IPv4 or IPv6, so "0.0.1" (three parts) is not an address. The copy gives inet_pton the
// NUL-terminated string a string_view does not promise.
bool isIPAddress(std::string_view host) {
  if (host.starts_with('[')) return true;
  std::string h(host);
  in_addr v4;
  in6_addr v6;
  return inet_pton(AF_INET, h.c_str(), &v4) == 1 || inet_pton(AF_INET6, h.c_str(), &v6) == 1;
}

// parseCookieDate splits its text at runs of these bytes; every other byte stays inside a token.
bool isDateDelimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2f) || (c >= 0x3b && c <= 0x40) ||
         (c >= 0x5b && c <= 0x60) || (c >= 0x7b && c <= 0x7e);
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads 1..maxDigits digits at the start of `s`; the digits must be followed by the end
// of the token or by a non-digit.
std::optional<int> leadingNumber(std::string_view& s, std::size_t minDigits,
                                 std::size_t maxDigits) {
  // Every leading digit is counted, not just up to maxDigits, so "2021" fails a one-to-two digit
  // read instead of yielding 20. `s` is left untouched on failure and loses its digits on success,
  // so the caller can inspect what follows.
  std::size_t n = 0;
  while (n < s.size() && isDigit(s[n])) ++n;
  if (n < minDigits || n > maxDigits) return std::nullopt;
  int value = 0;
  // Callers here allow at most four digits, so the value always fits an int.
  std::from_chars(s.data(), s.data() + n, value);
  s.remove_prefix(n);
  return value;
}

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts the leap day last. For 1970-01-01: y=1969, era 4, yoe 369, doy
  // 306, doe 135080, and 4*146097+135080-719468 = 0.
  y -= m <= 2;
  // Subtracting 399 first makes the division round down for negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + std::int64_t(doe) - 719468;
}

}  // namespace

// Each token fills the first still-empty field it fits, tried as time, day, month, year. For "Wed,
// 09 Jun 2021 10:18:14 GMT": "Wed" fits nothing, "09" becomes the day, "Jun" the month, "2021" the
// year (too many digits for a day) and "10:18:14" the time; "GMT" is ignored.
std::optional<Date> parseCookieDate(std::string_view text) {
  std::optional<int> hour, minute, second, day, month, year;
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isDateDelimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !isDateDelimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::string_view token = text.substr(start, i - start);
    // An empty token only appears after trailing delimiters, where i has reached the end and the
    // loop stops.
    if (token.empty()) continue;

    // The time needs three numbers of one or two digits joined by ':' with no digit after the
    // seconds. "1:2:3" passes; "10:18:145" and "10:18" fall through to the day, month and year
    // tests.
    if (!hour) {
      std::string_view t = token;
      auto h = leadingNumber(t, 1, 2);
      if (h && t.starts_with(':')) {
        t.remove_prefix(1);
        auto m = leadingNumber(t, 1, 2);
        if (m && t.starts_with(':')) {
          t.remove_prefix(1);
          auto s = leadingNumber(t, 1, 2);
          if (s && (t.empty() || !isDigit(t[0]))) {
            hour = h, minute = m, second = s;
            continue;
          }
        }
      }
    }
    if (!day) {
      std::string_view t = token;
      if (auto d = leadingNumber(t, 1, 2); d && (t.empty() || !isDigit(t[0]))) {
        day = d;
        continue;
      }
    }
    // Only the first three letters are compared, case-insensitively, so "June" and "JUNE" both
    // give month 6.
    if (!month && token.size() >= 3) {
      std::string prefix = lowerAscii(token.substr(0, 3));
      auto it = std::find(std::begin(kMonths), std::end(kMonths), prefix);
      if (it != std::end(kMonths)) {
        month = int(it - std::begin(kMonths)) + 1;
        continue;
      }
    }
    // In "09-Jun-21" the "09" has already become the day, so "21" lands here.
    if (!year) {
      std::string_view t = token;
      if (auto y = leadingNumber(t, 2, 4); y && (t.empty() || !isDigit(t[0]))) {
        year = y;
        continue;
      }
    }
  }
  if (!hour || !day || !month || !year) return std::nullopt;
  // Two-digit years map 70–99 to 1970–1999 and 0–69 to 2000–2069, so "21" becomes 2021; a
  // three-digit year such as 999 is kept and refused by the 1601 floor.
  if (*year >= 70 && *year <= 99) *year += 1900;
  if (*year >= 0 && *year <= 69) *year += 2000;
  // minute and second are always set when hour is, because all three are assigned together.
  if (*day < 1 || *day > 31 || *year < 1601 || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  // February is listed as 29 and cut to 28 in non-leap years: 2020 is divisible by 4 and not by
  // 100, 2019 is not, so 29 Feb 2019 is refused.
  static constexpr int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  int maxDay = *month == 2 && !leap ? 28 : kDaysInMonth[*month - 1];
  if (*day > maxDay) return std::nullopt;
  std::int64_t days = daysFromCivil(*year, unsigned(*month), unsigned(*day));
  // The date is taken as UTC: whole days since 1970 times 86400 plus the time of day, so
  // 1970-01-01 00:00:00 gives 0.
  double seconds = double(days) * 86400.0 + *hour * 3600.0 + *minute * 60.0 + *second;
  return Date::fromTimeIntervalSince1970(seconds);
}

bool cookieDomainMatches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  if (isIPAddress(host)) return false;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// A prefix only counts at a path boundary: "/docs" matches "/docs/x", "/docs/" matches "/docs/a",
// "/docsx" fails. Reading requestPath[cookiePath.size()] stays in range because an equal-length
// prefix would already have returned at the equality check.
bool cookiePathMatches(std::string_view requestPath, std::string_view cookiePath) {
  if (requestPath.empty()) requestPath = "/";
  if (requestPath == cookiePath) return true;
  if (!requestPath.starts_with(cookiePath)) return false;
  return cookiePath.ends_with('/') || requestPath[cookiePath.size()] == '/';
}

// Everything from the last '/' on is dropped: "/dir/page.html" gives "/dir" and "/d/p" gives "/d";
// a path without a leading '/' or with only one '/' gives "/".
std::string defaultCookiePath(std::string_view requestPath) {
  if (requestPath.empty() || requestPath[0] != '/') return "/";
  auto last = requestPath.rfind('/');
  if (last == 0) return "/";
  return std::string(requestPath.substr(0, last));
}

std::string HTTPCookie::encodedValue() const {
  return addingPercentEscapes(value);
}

std::optional<std::string> HTTPCookie::decodedValue() const {
  std::optional<std::string> decoded = replacingPercentEscapes(value);
  // '+' becomes a blank only after a successful decode; a failed decode returns empty without the
  // replace.
  if (decoded) std::replace(decoded->begin(), decoded->end(), '+', ' ');
  return decoded;
}

std::optional<HTTPCookie> HTTPCookie::parse(std::string_view setCookieValue, const URL& url,
                                            Date now) {
  // A URL without a host, such as a file URL, has nowhere to store a domain, so nothing is parsed.
  if (url.host().empty()) return std::nullopt;
  // The first ';' ends the pair, and attributes keeps that ';' so each loop pass starts by
  // dropping one.
  auto semicolon = setCookieValue.find(';');
  std::string_view pair = setCookieValue.substr(0, semicolon);
  std::string_view attributes =
      semicolon == std::string_view::npos ? std::string_view() : setCookieValue.substr(semicolon);
  auto equals = pair.find('=');
  // Text without '=' is refused rather than read as a nameless value.
  if (equals == std::string_view::npos) return std::nullopt;
  HTTPCookie cookie;
  cookie.name = std::string(trim(pair.substr(0, equals)));
  cookie.value = std::string(trim(pair.substr(equals + 1)));
  if (cookie.name.empty()) return std::nullopt;
  cookie.creationDate = now;

  std::optional<Date> expires;
  std::optional<Date> maxAge;
  std::optional<std::string> domainAttribute;
  std::optional<std::string> pathAttribute;
  // Attributes are read left to right; a later one of the same kind replaces an earlier one,
  // except that an unreadable Expires or Max-Age leaves the earlier value. Unknown attributes are
  // ignored.
  while (!attributes.empty()) {
    attributes.remove_prefix(1);  // the ';'
    auto next = attributes.find(';');
    std::string_view av = attributes.substr(0, next);
    attributes = next == std::string_view::npos ? std::string_view() : attributes.substr(next);
    auto eq = av.find('=');
    std::string_view key = trim(av.substr(0, eq));
    std::string_view val =
        eq == std::string_view::npos ? std::string_view() : trim(av.substr(eq + 1));
    if (asciiCaseInsensitiveEquals(key, "expires")) {
      if (auto d = parseCookieDate(val)) expires = d;
    } else if (asciiCaseInsensitiveEquals(key, "max-age")) {
      // Only an optional leading '-' followed by digits is read; "1x" or an empty value is
      // skipped.
      if (val.empty() || !(isDigit(val[0]) || val[0] == '-')) continue;
      if (!std::all_of(val.begin() + 1, val.end(), isDigit)) continue;
      if (val == "-") continue;
      long long seconds = 0;
      auto [p, ec] = std::from_chars(val.data(), val.data() + val.size(), seconds);
      // An out-of-range count is clamped, not dropped: a huge negative becomes -1 (expired at
      // once) and a huge positive becomes 2^40 seconds.
      if (ec == std::errc::result_out_of_range)
        seconds = val[0] == '-' ? -1 : (1LL << 40);
      else if (ec != std::errc())
        continue;
      // Zero or less stores minus infinity, so isExpired holds at any time; Max-Age=60 gives now
      // plus 60 seconds.
      maxAge = seconds <= 0 ? Date{-INFINITY} : now.addingTimeInterval(double(seconds));
    } else if (asciiCaseInsensitiveEquals(key, "domain")) {
      // ".Example.COM" is stored as "example.com"; a value that is empty or only "." counts as no
      // Domain attribute.
      if (val.starts_with('.')) val.remove_prefix(1);
      if (!val.empty()) domainAttribute = lowerAscii(val);
    } else if (asciiCaseInsensitiveEquals(key, "path")) {
      // A Path not starting with '/', even an empty one, takes the request's default: "docs" sent
      // from "/d/p" becomes "/d".
      pathAttribute = val.starts_with('/') ? std::string(val) : defaultCookiePath(url.path());
    } else if (asciiCaseInsensitiveEquals(key, "secure")) {
      cookie.secure = true;
    } else if (asciiCaseInsensitiveEquals(key, "httponly")) {
      cookie.httpOnly = true;
    }
  }
  // Max-Age wins wherever it stands in the header.
  cookie.expiresDate = maxAge ? maxAge : expires;

  const std::string& host = url.host();
  if (domainAttribute) {
    bool singleLabel = domainAttribute->find('.') == std::string::npos;
    if (singleLabel || isIPAddress(*domainAttribute)) {
      // No site may set a cookie for a whole top-level name or for an address it does
      // not serve from; naming its own host makes an ordinary host-only cookie.
      if (*domainAttribute != host) return std::nullopt;
      cookie.hostOnly = true;
      cookie.domain = host;
    } else {
      if (!cookieDomainMatches(host, *domainAttribute)) return std::nullopt;
      cookie.hostOnly = false;
      cookie.domain = *domainAttribute;
    }
  } else {
    cookie.hostOnly = true;
    cookie.domain = host;
  }
  cookie.path = pathAttribute ? *pathAttribute : defaultCookiePath(url.path());
  // Runs last, once every field is set, so the size and Secure checks see the final values.
  if (!cookie.mayComeFrom(url)) return std::nullopt;
  return cookie;
}

bool HTTPCookie::mayComeFrom(const URL& url) const {
  if (secure && url.scheme() != "https") return false;
  // A 96-byte name with a 4000-byte value sums to 4096 and passes; one more byte fails.
  return name.size() + value.size() <= kMaxNameValueBytes;
}

std::vector<HTTPCookie> HTTPCookie::cookiesWithResponseHeaderFields(
    const std::vector<std::string>& setCookieValues, const URL& url, Date now) {
  std::vector<HTTPCookie> out;
  for (const auto& value : setCookieValues) {
    // Every value is read with the same `now`; accepted cookies keep their header order.
    if (auto cookie = parse(value, url, now)) out.push_back(std::move(*cookie));
  }
  return out;
}

bool HTTPCookie::matches(const URL& url) const {
  const std::string& host = url.host();
  if (host.empty()) return false;
  // A host-only cookie needs exactly its host; a domain cookie also goes to any subdomain.
  if (hostOnly ? host != domain : !cookieDomainMatches(host, domain)) return false;
  if (!cookiePathMatches(url.path(), path)) return false;
  if (secure && url.scheme() != "https") return false;
  return true;
}

std::string HTTPCookie::requestHeaderValue(const std::vector<HTTPCookie>& cookies) {
  // The bound is read once per call from the shared settings.
  const std::size_t bound = Settings::shared().get(kMaxCookieHeaderBytesSetting);
  std::string out;
  for (const auto& cookie : cookies) {
    // The "; " separator is charged only between entries, so the first cookie costs just name, '='
    // and value.
    std::size_t separator = out.empty() ? 0 : 2;
    // A cookie that does not fit is skipped, not the end of the loop. With a bound of 4003, "a="
    // plus 4001 bytes is exactly 4003 and fits (only more is refused); a second one would need
    // 4003+2+4003.
    if (out.size() + separator + cookie.name.size() + 1 + cookie.value.size() > bound) continue;
    if (separator != 0) out += "; ";
    out += cookie.name;
    out += '=';
    out += cookie.value;
  }
  return out;
}

}  // namespace platform
