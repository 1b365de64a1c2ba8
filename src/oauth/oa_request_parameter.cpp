/*
 * Gives each parameter its lenient "name=value" pair text through platform::addingPercentEscapes
 * with kLenientCharacters, and orders the pair texts of a signature base string by name, then by
 * value, in byte order.
 */
#include "oauth/oa_request_parameter.h"

#include <algorithm>
#include <string_view>

#include "platform/base/string_utils.h"

namespace oauth {

namespace {

// Everything a URL may hold as it stands except "#" (which would end the text early).
constexpr platform::AsciiSet kLenientCharacters{
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
    "!$&'()*+,-./:;=?@_~"};

}  // namespace

std::string OARequestParameter::URLEncodedName() const {
  return platform::addingPercentEscapes(name_, kLenientCharacters);
}

std::string OARequestParameter::URLEncodedValue() const {
  return platform::addingPercentEscapes(value_, kLenientCharacters);
}

std::string OARequestParameter::URLEncodedNameValuePair() const {
  return URLEncodedName() + "=" + URLEncodedValue();
}

void sortPairTexts(std::vector<std::string>& pairs) {
  // Splits at the first "="; a piece without one gets an empty value, so "a" and "a=" compare
  // equal.
  auto split = [](std::string_view pair) {
    const std::size_t equals = pair.find('=');
    return equals == std::string_view::npos
               ? std::pair(pair, std::string_view())
               : std::pair(pair.substr(0, equals), pair.substr(equals + 1));
  };
  // Pairs of string_view compare the names first and then the values.
  std::sort(pairs.begin(), pairs.end(),
            [&split](const std::string& a, const std::string& b) { return split(a) < split(b); });
}

}  // namespace oauth
