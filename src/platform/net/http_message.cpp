/*
 * Builds and reads the text of HTTP/1.x messages. parseHttpUrl splits an http or https URL into
 * scheme, host, port and request target. HttpRequestMessage keeps its headers in order, refuses
 * names that are not tokens and values holding CR, LF or NUL, and serializeHead writes the request
 * line, a Host header taken from the URL parts when none was set, and the headers.
 * HttpResponseMessage keeps a status line and looks headers up without regard to case.
 */
#include "platform/net/http_message.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace platform {

namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
  // Sizes are compared first, so strncasecmp never reads past the end of a view that need not be
  // NUL-terminated.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool isTokenChar(unsigned char c) {
  // Bytes up to and including space, DEL and every non-ASCII byte are refused, as are the listed
  // separators.
  if (c <= 32 || c >= 127) return false;
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={}";
  return kSeparators.find(char(c)) == std::string_view::npos;
}

}  // namespace

std::optional<HttpUrlParts> parseHttpUrl(std::string_view url) {
  std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  HttpUrlParts parts;
  parts.scheme = std::string(url.substr(0, colon));
  std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(colon + 3);
  std::size_t pathStart = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, pathStart);
  std::string_view target = pathStart == std::string_view::npos ? "" : rest.substr(pathStart);
  if (std::size_t hash = target.find('#'); hash != std::string_view::npos) {
    target = target.substr(0, hash);
  }
  // rfind keeps the last '@', so an '@' inside the user info leaves none of it in the host.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parts.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
    }
  } else {
    // Without brackets the last ':' splits off the port; "h:" leaves an empty port text and so the
    // default port.
    std::size_t c = authority.rfind(':');
    parts.host = std::string(authority.substr(0, c));
    if (c != std::string_view::npos) portText = authority.substr(c + 1);
  }
  if (parts.host.empty()) return std::nullopt;
  parts.port = parts.scheme == "https" ? 443 : 80;
  if (!portText.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    // The port text must be all digits and between 1 and 65535.
    if (ec != std::errc() || end != portText.data() + portText.size() || value == 0 ||
        value > 65535) {
      return std::nullopt;
    }
    parts.port = std::uint16_t(value);
  }
  parts.target = target.empty() ? "/" : std::string(target);
  // A query-only target gets a leading '/' so the request line stays in origin form.
  if (parts.target.front() == '?') parts.target.insert(0, "/");
  return parts;
}

bool isValidHttpHeader(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!isTokenChar(c)) return false;
  }
  // The view is three bytes long so the NUL is searched for; a plain literal would end before it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

HttpRequestMessage::HttpRequestMessage(std::string method, std::string url, Version version)
    : method_(std::move(method)), url_(std::move(url)), version_(version) {}

bool HttpRequestMessage::setHeader(std::string_view name, std::string_view value, Error* error) {
  if (!isValidHttpHeader(name, value)) {
    return fail(error, Error{"platform.HTTPMessage",
                             1,
                             {{"NSLocalizedDescription",
                               "Refused header \"" + std::string(name) +
                                   "\": names must be tokens and values may not hold CR, "
                                   "LF or NUL"}}});
  }
  // Every match in any case is removed first, so the new header moves to the end of the order.
  removeHeader(name);
  headers_.emplace_back(std::string(name), std::string(value));
  return true;
}

void HttpRequestMessage::removeHeader(std::string_view name) {
  std::erase_if(headers_, [&](const auto& h) { return equalsNoCase(h.first, name); });
}

std::optional<std::string> HttpRequestMessage::header(std::string_view name) const {
  for (const auto& [k, v] : headers_) {
    if (equalsNoCase(k, name)) return v;
  }
  return std::nullopt;
}

std::string HttpRequestMessage::serializeHead(bool absoluteForm) const {
  auto parts = parseHttpUrl(url_);
  // When url_ does not parse, no Host header is written and url_ goes out whole as the target.
  return serializeHead(absoluteForm, parts ? &*parts : nullptr);
}

std::string HttpRequestMessage::serializeHead(bool absoluteForm, const HttpUrlParts& parts) const {
  return serializeHead(absoluteForm, &parts);
}

// Appended piece by piece into one buffer sized up front: this runs for every request.
std::string HttpRequestMessage::serializeHead(bool absoluteForm, const HttpUrlParts* parts) const {
  std::string_view target = absoluteForm || !parts ? std::string_view(url_) : parts->target;
  // The size is only an estimate with slack for separators; going over costs a reallocation, not
  // correctness.
  std::size_t size = method_.size() + target.size() + 16;
  if (parts) size += parts->host.size() + 16;
  for (const auto& [k, v] : headers_) size += k.size() + v.size() + 4;
  std::string out;
  out.reserve(size);
  out.append(method_).append(" ").append(target);
  out.append(version_ == Version::Http10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
  // A caller's own Host header wins. A host holding ':' is IPv6 and gets back the brackets
  // parseHttpUrl removed; ":port" is written only when it is not the scheme's default.
  if (parts && !header("Host")) {
    bool ipv6 = parts->host.find(':') != std::string::npos;
    out.append("Host: ");
    if (ipv6) out.append("[");
    out.append(parts->host);
    if (ipv6) out.append("]");
    bool defaultPort = (parts->scheme == "http" && parts->port == 80) ||
                       (parts->scheme == "https" && parts->port == 443);
    if (!defaultPort) out.append(":").append(std::to_string(parts->port));
    out.append("\r\n");
  }
  for (const auto& [k, v] : headers_) out.append(k).append(": ").append(v).append("\r\n");
  out.append("\r\n");
  return out;
}

void HttpResponseMessage::setStatus(int code, int major, int minor, std::string reason) {
  statusCode_ = code;
  major_ = major;
  minor_ = minor;
  statusLine_ = "HTTP/";
  statusLine_.append(std::to_string(major)).append(".").append(std::to_string(minor));
  statusLine_.append(" ").append(std::to_string(code));
  // An empty reason drops its blank too: setStatus(204, 1, 1, "") gives "HTTP/1.1 204".
  if (!reason.empty()) statusLine_.append(" ").append(reason);
}

// Repeated fields are joined with ", " in order, except Set-Cookie, where only the first value is
// returned, since cookie dates hold commas.
std::optional<std::string> HttpResponseMessage::header(std::string_view name) const {
  std::optional<std::string> result;
  for (const auto& [k, v] : headers_) {
    if (!equalsNoCase(k, name)) continue;
    if (!result) {
      result = v;
    } else if (!equalsNoCase(name, "Set-Cookie")) {
      *result += ", " + v;
    }
  }
  return result;
}

}  // namespace platform
