// OAMutableURLRequest: an HTTP request signed with OAuth 1.0 (RFC 5849, consumer side).
//
// The request holds what will be sent (method, absolute URL text, header fields, body,
// cache policy and time-out), so a fetcher hands it to URL loading as it stands. It also
// owns the signing inputs: consumer, token, realm, signature provider, and the nonce and
// timestamp made once at creation (a 36-character UUID text from the kernel's CSPRNG and
// whole seconds since 1970 as a 64-bit number).
//
// Use: set the method, then the parameters or body, and call prepare() last, right before
// sending; prepare() signs and sets the "Authorization" header, and may be called again
// after a change (nonce and timestamp stay).
//
// The strict encoding (URLEncodedString) first decodes the %XX escapes already in the text
// (when the decoded bytes are not UTF-8 the text is taken as it stands) and then escapes
// every UTF-8 byte but A-Z a-z 0-9 - . _ ~ as "%XX" with upper-case digits.
//
// Raw texts (the oauth values, the secrets of the signing key, the Authorization header
// values and the parameters written by setParameters) are escaped the same way but without
// decoding first, so every value is escaped exactly as RFC 5849 has a verifier escape it.
//
// Secrets (consumer and token secrets, the signing key) are never logged.
//
// Thread safety: used on the thread that made it; no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "oauth/oa_consumer.h"
#include "oauth/oa_request_parameter.h"
#include "oauth/oa_signature_provider.h"
#include "oauth/oa_token.h"

namespace oauth {

class OAMutableURLRequest {
 public:
  enum class CachePolicy { UseProtocolCachePolicy, ReloadIgnoringLocalCacheData };
  using HeaderList = std::vector<std::pair<std::string, std::string>>;

  // initWithURL:consumer:token:realm:signatureProvider:  An absent token becomes the empty
  // token, an absent realm the empty text, an absent provider HMAC-SHA1.
  OAMutableURLRequest(std::string url, OAConsumer consumer, std::optional<OAToken> token,
                      std::optional<std::string> realm,
                      std::unique_ptr<OASignatureProviding> signatureProvider);
  // initWithURL:consumer:token:realm:signatureProvider:nonce:timestamp:
  OAMutableURLRequest(std::string url, OAConsumer consumer, std::optional<OAToken> token,
                      std::optional<std::string> realm,
                      std::unique_ptr<OASignatureProviding> signatureProvider, std::string nonce,
                      std::string timestamp);

  OAMutableURLRequest(const OAMutableURLRequest&) = delete;
  OAMutableURLRequest& operator=(const OAMutableURLRequest&) = delete;
  OAMutableURLRequest(OAMutableURLRequest&&) = default;
  OAMutableURLRequest& operator=(OAMutableURLRequest&&) = default;

  // Signs the request and sets "Authorization" (replacing an earlier one).
  void prepare();

  // setParameters: each name and value is escaped as the strict encoding does, without
  // decoding first, and the pairs are joined with "&". For GET and DELETE the parameters replace
  // the URL's query; otherwise they become the body, with "Content-Length" and "Content-Type:
  // application/x-www-form-urlencoded".
  void setParameters(const std::vector<OARequestParameter>& parameters);
  // parameters: read back from the query (GET, DELETE) or the body; nothing when that is
  // missing or empty. Names and values are strictly encoded; "+" stays "+". A piece without
  // "=" gives a parameter with an empty value; empty pieces are skipped.
  [[nodiscard]] std::optional<std::vector<OARequestParameter>> parameters() const;
  // The pairs of a query or form text, each name and value strictly escaped.
  [[nodiscard]] static std::vector<OARequestParameter> parametersFrom(std::string_view source);
  // The pairs of a query or form text, split as parameters() reads them (text after a
  // second "=" of a piece is dropped), each name and value passed through `convert`.
  [[nodiscard]] static std::vector<OARequestParameter> parametersFrom(
      std::string_view source, std::string (*convert)(std::string_view));

  // _signatureBaseString: "METHOD&encoded URL without query&encoded normalized pairs".
  [[nodiscard]] std::string signatureBaseString() const;

  // The URL text up to the first "?" (all of it when there is none).
  [[nodiscard]] static std::string URLStringWithoutQueryFromURL(std::string_view url);
  // The strict encoding (see above).
  [[nodiscard]] static std::string URLEncodedString(std::string_view text);

  // ---- The request as it will be sent ----
  const std::string& URL() const { return url_; }
  void setURL(std::string url) { url_ = std::move(url); }
  const std::string& HTTPMethod() const { return method_; }
  void setHTTPMethod(std::string method) { method_ = std::move(method); }
  const std::string& HTTPBody() const { return body_; }
  void setHTTPBody(std::string body) { body_ = std::move(body); }
  // Header names compare without case; setting one replaces every earlier one of the name.
  [[nodiscard]] std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const;
  void setValue(std::string value, std::string_view forHTTPHeaderField);
  const HeaderList& allHTTPHeaderFields() const { return headers_; }
  CachePolicy cachePolicy() const { return cachePolicy_; }
  void setCachePolicy(CachePolicy policy) { cachePolicy_ = policy; }
  double timeoutInterval() const { return timeoutInterval_; }
  void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }

  // ---- Signing inputs ----
  const OAConsumer& consumer() const { return consumer_; }
  const OAToken& token() const { return token_; }
  void setToken(OAToken token) { token_ = std::move(token); }
  const std::string& realm() const { return realm_; }
  const OASignatureProviding& signatureProvider() const { return *signatureProvider_; }
  const std::string& nonce() const { return nonce_; }
  const std::string& timestamp() const { return timestamp_; }
  // The signature of the last prepare(); empty before.
  const std::string& signature() const { return signature_; }

  // A fresh nonce: a version-4 UUID from getrandom, upper-case, 36 characters.
  [[nodiscard]] static std::string generateNonce();
  // The current time in whole seconds since 1970-01-01 UTC, in decimal.
  [[nodiscard]] static std::string generateTimestamp();

 private:
  bool parametersGoInURL() const;

  std::string url_;
  std::string method_ = "GET";
  HeaderList headers_;
  std::string body_;
  CachePolicy cachePolicy_ = CachePolicy::ReloadIgnoringLocalCacheData;
  double timeoutInterval_ = 10.0;

  OAConsumer consumer_;
  OAToken token_;
  std::string realm_;
  std::string signature_;
  std::unique_ptr<OASignatureProviding> signatureProvider_;
  std::string nonce_;
  std::string timestamp_;
};

}  // namespace oauth
