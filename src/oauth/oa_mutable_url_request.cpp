#include "oauth/oa_mutable_url_request.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "platform/base/text_encoding.h"

namespace oauth {

namespace {

// Decodes every well-formed %XX; a "%" not followed by two hexadecimal digits stays.
std::string decodePercentEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = platform::hexDigitValue(text[i + 1]);
      int low = platform::hexDigitValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The strict escaping of a raw text, without decoding escapes first.
std::string escaped(std::string_view text) {
  return platform::addingPercentEscapes(text, platform::kOAuthUnreservedCharacters);
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(pieces[i]);
  }
  return out;
}

}  // namespace

OAMutableURLRequest::OAMutableURLRequest(std::string url, OAConsumer consumer,
                                         std::optional<OAToken> token,
                                         std::optional<std::string> realm,
                                         std::unique_ptr<OASignatureProviding> signatureProvider)
    : OAMutableURLRequest(std::move(url), std::move(consumer), std::move(token), std::move(realm),
                          std::move(signatureProvider), generateNonce(), generateTimestamp()) {}

OAMutableURLRequest::OAMutableURLRequest(std::string url, OAConsumer consumer,
                                         std::optional<OAToken> token,
                                         std::optional<std::string> realm,
                                         std::unique_ptr<OASignatureProviding> signatureProvider,
                                         std::string nonce, std::string timestamp)
    : url_(std::move(url)),
      consumer_(std::move(consumer)),
      token_(token ? std::move(*token) : OAToken()),
      realm_(realm ? std::move(*realm) : std::string()),
      signatureProvider_(signatureProvider ? std::move(signatureProvider)
                                           : std::make_unique<OAHMAC_SHA1SignatureProvider>()),
      nonce_(std::move(nonce)),
      timestamp_(std::move(timestamp)) {}

std::string OAMutableURLRequest::generateNonce() {
  std::uint8_t bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without a source of randomness no unguessable nonce can be made; signing with a
      // predictable one would be worse than stopping.
      platform::log("OAMutableURLRequest: getrandom failed; cannot make a nonce");
      std::abort();
    }
    filled += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
}

std::string OAMutableURLRequest::generateTimestamp() {
  const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
  return std::to_string(seconds);
}

std::string OAMutableURLRequest::URLStringWithoutQueryFromURL(std::string_view url) {
  return std::string(url.substr(0, url.find('?')));
}

std::string OAMutableURLRequest::URLEncodedString(std::string_view text) {
  std::string decoded = decodePercentEscapes(text);
  // Escapes that do not decode to UTF-8 are taken as plain text (their "%" gets escaped).
  std::string_view source = platform::isValidUTF8(decoded) ? std::string_view(decoded) : text;
  return platform::addingPercentEscapes(source, platform::kOAuthUnreservedCharacters);
}

bool OAMutableURLRequest::parametersGoInURL() const {
  return method_ == "GET" || method_ == "DELETE";
}

void OAMutableURLRequest::setParameters(const std::vector<OARequestParameter>& parameters) {
  std::vector<std::string> pairs;
  pairs.reserve(parameters.size());
  // The wire text escapes every reserved character: with the lenient pair text a value
  // holding "&" or "=" would split into other parameters, and a "+" would be read back as a
  // space by the server while being signed as a plus. No decoding first either, so a
  // literal "%41" in a value stays "%41".
  for (const auto& parameter : parameters) {
    pairs.push_back(escaped(parameter.name()) + "=" + escaped(parameter.value()));
  }
  std::string text = joined(pairs, "&");
  if (parametersGoInURL()) {
    url_ = URLStringWithoutQueryFromURL(url_) + "?" + text;
  } else {
    body_ = std::move(text);
    setValue(std::to_string(body_.size()), "Content-Length");
    setValue("application/x-www-form-urlencoded", "Content-Type");
  }
}

namespace {

// The query of a URL text: after the first "?", up to a fragment.
std::string_view queryOf(std::string_view url) {
  auto question = url.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = url.substr(question + 1);
  return query.substr(0, query.find('#'));
}

}  // namespace

std::vector<OARequestParameter> OAMutableURLRequest::parametersFrom(std::string_view source) {
  return parametersFrom(source, &URLEncodedString);
}

std::vector<OARequestParameter> OAMutableURLRequest::parametersFrom(
    std::string_view source, std::string (*convert)(std::string_view)) {
  std::vector<OARequestParameter> result;
  std::size_t start = 0;
  while (start <= source.size()) {
    std::size_t end = source.find('&', start);
    if (end == std::string_view::npos) end = source.size();
    std::string_view piece = source.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    std::size_t equals = piece.find('=');
    std::string_view name = piece.substr(0, equals);
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = piece.substr(equals + 1);
      value = value.substr(0, value.find('='));  // text after a second "=" is dropped
    }
    result.emplace_back(convert(name), convert(value));
  }
  return result;
}

std::optional<std::vector<OARequestParameter>> OAMutableURLRequest::parameters() const {
  std::string_view source = parametersGoInURL() ? queryOf(url_) : std::string_view(body_);
  if (source.empty()) return std::nullopt;
  return parametersFrom(source);
}

std::string OAMutableURLRequest::signatureBaseString() const {
  std::vector<std::string> pairs;
  // The oauth values are escaped before they join the parameters read back from the URL or
  // body (which come escaped already), so that every value ends up escaped twice in the
  // base string as a verifier computes it. For the usual values (keys, nonces, digits) this
  // changes nothing; a key or verifier holding a space or "%" would otherwise be signed
  // differently from how the server checks it.
  auto add = [&pairs](std::string name, std::string_view value) {
    pairs.push_back(OARequestParameter(std::move(name), escaped(value)).URLEncodedNameValuePair());
  };
  add("oauth_consumer_key", consumer_.key());
  add("oauth_signature_method", signatureProvider_->name());
  add("oauth_timestamp", timestamp_);
  add("oauth_nonce", nonce_);
  add("oauth_version", "1.0");
  if (token_.hasKey()) add("oauth_token", *token_.key());
  if (token_.pin() && !token_.pin()->empty()) add("oauth_verifier", *token_.pin());
  if (auto parameters = this->parameters()) {
    for (const auto& parameter : *parameters) pairs.push_back(parameter.URLEncodedNameValuePair());
  }
  // A query on a POST or PUT URL is part of what the server verifies, so it is signed too;
  // leaving it out made servers reject every such request.
  if (!parametersGoInURL()) {
    for (const auto& parameter : parametersFrom(queryOf(url_)))
      pairs.push_back(parameter.URLEncodedNameValuePair());
  }
  sortPairTexts(pairs);
  return method_ + "&" + URLEncodedString(URLStringWithoutQueryFromURL(url_)) + "&" +
         URLEncodedString(joined(pairs, "&"));
}

void OAMutableURLRequest::prepare() {
  // Secrets and header values are raw texts: they are escaped as they stand, never decoded
  // first, so a "%41" in a secret or verifier means those three characters, as the server
  // reads them.
  const std::string secret =
      escaped(consumer_.secret()) + "&" + escaped(token_.secret().value_or(std::string()));
  signature_ = signatureProvider_->signClearText(signatureBaseString(), secret);

  std::string tokenPart;
  if (token_.hasKey()) {
    tokenPart = "oauth_token=\"" + escaped(*token_.key()) + "\", ";
  }
  std::string header = "OAuth realm=\"" + escaped(realm_) + "\", oauth_consumer_key=\"" +
                       escaped(consumer_.key()) + "\", " + tokenPart + "oauth_signature_method=\"" +
                       escaped(signatureProvider_->name()) + "\", oauth_signature=\"" +
                       escaped(signature_) + "\", oauth_timestamp=\"" + timestamp_ +
                       "\", oauth_nonce=\"" + nonce_ + "\", oauth_version=\"1.0\"";
  if (token_.pin() && !token_.pin()->empty()) {
    // Escaped like every other header value: a verifier is outside text and must not be
    // able to close the quotes or add fields.
    header += ", oauth_verifier=\"" + escaped(*token_.pin()) + "\"";
  }
  setValue(std::move(header), "Authorization");
}

std::optional<std::string> OAMutableURLRequest::valueForHTTPHeaderField(
    std::string_view name) const {
  for (const auto& [fieldName, value] : headers_) {
    if (equalsIgnoringAsciiCase(fieldName, name)) return value;
  }
  return std::nullopt;
}

void OAMutableURLRequest::setValue(std::string value, std::string_view forHTTPHeaderField) {
  std::erase_if(headers_, [&](const auto& field) {
    return equalsIgnoringAsciiCase(field.first, forHTTPHeaderField);
  });
  headers_.emplace_back(std::string(forHTTPHeaderField), std::move(value));
}

}  // namespace oauth
