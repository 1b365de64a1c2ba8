#include "oauth/oa_request_parameter.h"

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

}  // namespace oauth
