/*
 * Keeps a request's headers as an ordered list of name/value pairs and finds names without regard
 * to case, so reads, replacements and appends all match a header whatever case it was first given.
 */
#include "platform/net/url_request.h"

#include <algorithm>
#include <cctype>

namespace platform {

namespace {

// The four-iterator std::equal returns false when the lengths differ, so "X-A" never matches
// "X-AB".
bool sameFieldName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

URLRequest::URLRequest(std::string url, CachePolicy cachePolicy, double timeoutInterval)
    : url_(std::move(url)), timeoutInterval_(timeoutInterval), cachePolicy_(cachePolicy) {}

std::optional<std::string> URLRequest::valueForHTTPHeaderField(std::string_view field) const {
  for (const auto& [name, value] : headers_) {
    if (sameFieldName(name, field)) return value;
  }
  return std::nullopt;
}

void URLRequest::setValue(std::optional<std::string> value, std::string_view field) {
  // Removes every header that matches, not only the first, and then appends at the end, so a
  // replaced header moves to the back of the list. A null value only removes.
  std::erase_if(headers_, [&](const auto& h) { return sameFieldName(h.first, field); });
  if (value) headers_.emplace_back(std::string(field), std::move(*value));
}

void URLRequest::addValue(std::string_view value, std::string_view field) {
  for (auto& [name, existing] : headers_) {
    if (sameFieldName(name, field)) {
      existing += ", ";
      existing += value;
      return;
    }
  }
  headers_.emplace_back(std::string(field), std::string(value));
}

}  // namespace platform
