#include "social/oa_quarendale_form_data_request.h"

#include "oauth/oa_mutable_url_request.h"
#include "platform/base/string_utils.h"

namespace social {

namespace {

std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += '&';
    out += pieces[i];
  }
  return out;
}

// A parameter as RFC 5849 (3.4.1.3.2) writes it: name and value each percent-encoded
// (every byte but the unreserved ones), so that a "+" or "&" in a key is neither read back
// as a blank by a form decoder nor signed differently from how a verifier reads it.
std::string pairText(std::string_view name, std::string_view value) {
  return URLEncodedString(name) + "=" + URLEncodedString(value);
}

bool sentWithBody(std::string_view method) {
  return method != "GET" && method != "DELETE" && method != "HEAD";
}

}  // namespace

std::string URLStringWithoutQuery(const platform::URL& url) {
  return oauth::OAMutableURLRequest::URLStringWithoutQueryFromURL(url.string());
}

std::string URLEncodedString(std::string_view text) {
  return platform::addingPercentEscapes(text, platform::kOAuthUnreservedCharacters);
}

std::string URLDecodedString(std::string_view text) {
  return platform::replacingPercentEscapes(text).value_or(std::string(text));
}

OAQuarendaleFormDataRequest::OAQuarendaleFormDataRequest(
    platform::URL url, oauth::OAConsumer consumer, std::optional<oauth::OAToken> token,
    std::optional<std::string> realm,
    std::unique_ptr<oauth::OASignatureProviding> signatureProvider, std::string nonce,
    std::string timestamp)
    : FormDataRequest(std::move(url)),
      consumer_(std::move(consumer)),
      token_(token ? std::move(*token) : oauth::OAToken()),
      realm_(realm ? std::move(*realm) : std::string()),
      signatureProvider_(signatureProvider
                             ? std::move(signatureProvider)
                             : std::make_unique<oauth::OAHMAC_SHA1SignatureProvider>()),
      nonce_(std::move(nonce)),
      timestamp_(std::move(timestamp)) {}

std::shared_ptr<OAQuarendaleFormDataRequest> OAQuarendaleFormDataRequest::create(
    platform::URL url, oauth::OAConsumer consumer, std::optional<oauth::OAToken> token,
    std::optional<std::string> realm,
    std::unique_ptr<oauth::OASignatureProviding> signatureProvider) {
  return create(std::move(url), std::move(consumer), std::move(token), std::move(realm),
                std::move(signatureProvider), oauth::OAMutableURLRequest::generateNonce(),
                oauth::OAMutableURLRequest::generateTimestamp());
}

std::shared_ptr<OAQuarendaleFormDataRequest> OAQuarendaleFormDataRequest::create(
    platform::URL url, oauth::OAConsumer consumer, std::optional<oauth::OAToken> token,
    std::optional<std::string> realm,
    std::unique_ptr<oauth::OASignatureProviding> signatureProvider, std::string nonce,
    std::string timestamp) {
  return std::shared_ptr<OAQuarendaleFormDataRequest>(new OAQuarendaleFormDataRequest(
      std::move(url), std::move(consumer), std::move(token), std::move(realm),
      std::move(signatureProvider), std::move(nonce), std::move(timestamp)));
}

void OAQuarendaleFormDataRequest::startAsynchronous() {
  prepare();
  FormDataRequest::startAsynchronous();
}

bool OAQuarendaleFormDataRequest::parametersGoInURL() const {
  return requestMethod() == "GET" || requestMethod() == "DELETE";
}

std::vector<std::string> OAQuarendaleFormDataRequest::oauthParameters() const {
  std::vector<std::string> pairs = {
      pairText("oauth_consumer_key", consumer_.key()),
      pairText("oauth_signature_method", signatureProvider_->name()),
      pairText("oauth_timestamp", timestamp_),
      pairText("oauth_nonce", nonce_),
      pairText("oauth_version", "1.0"),
  };
  if (token_.hasKey()) pairs.push_back(pairText("oauth_token", *token_.key()));
  return pairs;
}

std::string OAQuarendaleFormDataRequest::oauthParameterString() const {
  return joined(oauthParameters());
}

std::optional<std::vector<oauth::OARequestParameter>> OAQuarendaleFormDataRequest::parameters()
    const {
  std::string source;
  if (parametersGoInURL()) {
    source = url().query().value_or(std::string());
  } else {
    // The body is read as ASCII: bytes beyond it stand for themselves.
    source = postBody();
  }
  if (source.empty()) return std::nullopt;
  // A piece without "=" (or an empty one) would have stopped the reading; it is taken as a
  // name with an empty value, or skipped.
  return oauth::OAMutableURLRequest::parametersFrom(source, &URLDecodedString);
}

void OAQuarendaleFormDataRequest::setParameters(
    const std::vector<oauth::OARequestParameter>& parameters) {
  std::vector<std::string> pairs;
  pairs.reserve(parameters.size());
  for (const auto& parameter : parameters) pairs.push_back(parameter.URLEncodedNameValuePair());
  const std::string text = joined(pairs);
  if (parametersGoInURL()) {
    if (auto url = platform::URL::parse(URLStringWithoutQuery(this->url()) + "?" + text))
      setURL(std::move(*url));
  } else {
    appendPostData(text);
  }
}

std::string OAQuarendaleFormDataRequest::signatureBaseString() const {
  std::vector<std::string> pairs = oauthParameters();
  if (auto parameters = this->parameters()) {
    for (const auto& parameter : *parameters)
      pairs.push_back(pairText(parameter.name(), parameter.value()));
  }
  // A query on a request sent with a body reaches the server as well, and is signed too.
  if (!parametersGoInURL()) {
    const std::string query = url().query().value_or(std::string());
    for (const auto& parameter :
         oauth::OAMutableURLRequest::parametersFrom(query, &URLDecodedString))
      pairs.push_back(pairText(parameter.name(), parameter.value()));
  }
  oauth::sortPairTexts(pairs);
  return requestMethod() + "&" + URLEncodedString(URLStringWithoutQuery(url())) + "&" +
         URLEncodedString(joined(pairs));
}

void OAQuarendaleFormDataRequest::setOAuthParameterName(std::string parameterName,
                                                        std::string parameterValue) {
  extraOAuthParameters_[std::move(parameterName)] = std::move(parameterValue);
}

void OAQuarendaleFormDataRequest::prepare() {
  // Without a token the OAuth values travel in the body, which turns a GET into a POST when
  // the request is built: it is signed as the POST it will be.
  if (!token_.hasKey() && !sentWithBody(requestMethod())) setRequestMethod("POST");
  const std::string key = URLEncodedString(consumer_.secret()) + "&" +
                          URLEncodedString(token_.secret().value_or(std::string()));
  signature_ = URLEncodedString(signatureProvider_->signClearText(signatureBaseString(), key));

  if (!token_.hasKey()) {
    std::string text = oauthParameterString() + "&oauth_signature=" + signature_;
    if (!postBody().empty()) text.insert(text.begin(), '&');
    appendPostData(text);
    return;
  }
  const std::string tokenPart = "oauth_token=\"" + URLEncodedString(*token_.key()) + "\", ";
  const std::string header =
      "OAuth oauth_consumer_key=\"" + URLEncodedString(consumer_.key()) + "\", " + tokenPart +
      "oauth_signature_method=\"" + URLEncodedString(signatureProvider_->name()) +
      "\", oauth_signature=\"" + signature_ + "\", oauth_timestamp=\"" + timestamp_ +
      "\", oauth_nonce=\"" + nonce_ + "\", oauth_version=\"1.0\"";
  (void)addRequestHeader("Authorization", header);
}

}  // namespace social
