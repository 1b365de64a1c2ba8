/*
 * Derives the scheme-neutral fields of a response from an HTTP head. The Content-Type value is
 * split into a lower-case MIME type and a charset. The body length is taken from Content-Length
 * only when no transfer coding other than identity is named. HTTPURLResponse also keeps a copy of
 * the head for later header reads.
 */
#include "platform/net/url_response.h"

#include <cctype>
#include <charconv>

namespace platform {

namespace {

// Strips only spaces and tabs.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct ContentType {
  std::string mimeType;
  std::string charset;
};

// "text/html; charset=\"UTF-8\"" -> {"text/html", "utf-8"}.
ContentType parseContentType(std::string_view value) {
  ContentType out;
  std::size_t semi = value.find(';');
  out.mimeType = lower(trim(value.substr(0, semi)));
  // Each pass takes the text after the current ';' as the next parameter. A parameter without '=',
  // or not named charset, is skipped, and the first charset ends the loop. For example,
  // "text/plain; format=flowed" gives text/plain with an empty charset.
  while (semi != std::string_view::npos) {
    std::string_view rest = value.substr(semi + 1);
    semi = rest.find(';');
    std::string_view param = trim(rest.substr(0, semi));
    value = rest;
    std::size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (lower(trim(param.substr(0, eq))) != "charset") continue;
    std::string_view v = trim(param.substr(eq + 1));
    // Quotes are stripped only as a matching pair, so a quoted "UTF-8" gives utf-8.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    out.charset = lower(v);
    break;
  }
  return out;
}

// -1 unless the head announces a plain Content-Length (a chunked body has none).
std::int64_t announcedLength(const HttpResponseMessage& head) {
  // Any Transfer-Encoding other than identity, such as chunked, makes the length unknown even when
  // Content-Length is present.
  if (auto te = head.header("Transfer-Encoding"); te && lower(trim(*te)) != "identity") return -1;
  auto cl = head.header("Content-Length");
  if (!cl) return -1;
  std::string_view digits = trim(*cl);
  std::int64_t n = -1;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The whole trimmed value must parse as a number. "12" gives 12, while "x", "12abc", an empty
  // value, a negative value or a value too large for int64 give -1.
  if (ec != std::errc() || end != digits.data() + digits.size() || n < 0) return -1;
  return n;
}

}  // namespace

URLResponse::URLResponse(std::string url, std::string mimeType, std::int64_t expectedContentLength,
                         std::string textEncodingName)
    : url_(std::move(url)),
      mimeType_(std::move(mimeType)),
      expectedContentLength_(expectedContentLength),
      textEncodingName_(std::move(textEncodingName)) {}

std::unique_ptr<URLResponse> URLResponse::clone() const {
  return std::make_unique<URLResponse>(*this);
}

// Content-Type is parsed twice, once for the MIME type and once for the charset. A missing header
// parses as empty text, which gives empty strings for both.
HTTPURLResponse::HTTPURLResponse(std::string url, const HttpResponseMessage& head)
    : URLResponse(std::move(url),
                  parseContentType(head.header("Content-Type").value_or("")).mimeType,
                  announcedLength(head),
                  parseContentType(head.header("Content-Type").value_or("")).charset),
      statusCode_(head.statusCode()),
      head_(head) {}

std::unique_ptr<URLResponse> HTTPURLResponse::clone() const {
  return std::make_unique<HTTPURLResponse>(*this);
}

}  // namespace platform
