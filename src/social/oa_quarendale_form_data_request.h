// OAQuarendaleFormDataRequest: a form request that signs itself with OAuth 1.0 just before
// it is queued. The Ning service sends every call with it, always with PLAINTEXT.
//
// It shares the consumer, token, parameter and signature-provider classes of
// oauth::OAMutableURLRequest but builds its own base string and authorisation, which
// servers of this kind expect:
//   - the signature is kept and sent already escaped (with PLAINTEXT the "&" between the
//     two secrets goes out as %26);
//   - without a token (a login) the OAuth values and the signature are appended to the
//     body ("oauth_consumer_key=...&oauth_signature=...") and no Authorization header is
//     set; with a token they go in an "Authorization: OAuth ..." header without a realm;
//   - secrets and header values are escaped as they stand, never decoded first;
//   - the parameters signed are read back, decoded, from the URL's query and (unless the
//     method is GET or DELETE) from the body the caller placed on the request. Form values
//     are written later, when the engine builds the body, so they never enter the
//     signature;
//   - every name and value of the base string, and of the OAuth text in a body, is
//     percent-encoded as RFC 5849 asks (all but A-Z a-z 0-9 - . _ ~), and the pairs are
//     sorted by name, then value;
//   - a token-less request is signed as the POST it becomes (its body holds the OAuth
//     text), so prepare() turns a GET, DELETE or HEAD into a POST first.
// The realm is kept but never sent. Extra OAuth parameters (setOAuthParameterName) are
// recorded but, as nothing settles where they would go, sent nowhere.
//
// A token-less request carries its OAuth text as its whole body: it must not also carry
// form values (they would be appended to that text without a separator).
//
// Nothing of the URL, the signature, the header or the body is logged: with PLAINTEXT
// the signature is the secrets.
//
// Ownership and threads: as FormDataRequest. prepare() runs on the thread that calls
// startAsynchronous() (the main thread for the Ning service); the request then belongs to
// the shared queue and the network thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/form_data_request.h"
#include "oauth/oa_consumer.h"
#include "oauth/oa_request_parameter.h"
#include "oauth/oa_signature_provider.h"
#include "oauth/oa_token.h"

namespace social {

class OAQuarendaleFormDataRequest : public http::FormDataRequest {
 public:
  // initWithURL:consumer:token:realm:signatureProvider:  An absent token is the empty
  // token, an absent realm the empty text, an absent provider HMAC-SHA1; the nonce and
  // timestamp are made now.
  [[nodiscard]] static std::shared_ptr<OAQuarendaleFormDataRequest> create(
      platform::URL url, oauth::OAConsumer consumer, std::optional<oauth::OAToken> token,
      std::optional<std::string> realm,
      std::unique_ptr<oauth::OASignatureProviding> signatureProvider);
  // initWithURL:consumer:token:realm:signatureProvider:nonce:timestamp:
  [[nodiscard]] static std::shared_ptr<OAQuarendaleFormDataRequest> create(
      platform::URL url, oauth::OAConsumer consumer, std::optional<oauth::OAToken> token,
      std::optional<std::string> realm,
      std::unique_ptr<oauth::OASignatureProviding> signatureProvider, std::string nonce,
      std::string timestamp);

  // Signs (prepare), then queues the request. The only way these requests are started:
  // callers hold them by this type, so the engine's own startAsynchronous is hidden here.
  void startAsynchronous();

  // Signs the request as it stands (see above). Runs once per startAsynchronous.
  void prepare();

  // The pair texts joined by "&": the URL's query for GET and DELETE, otherwise appended
  // to the body. No Content-Type or Content-Length is set.
  void setParameters(const std::vector<oauth::OARequestParameter>& parameters);
  // The query (GET, DELETE) or the body so far, split at "&" and "=" and decoded;
  // nothing when that source is empty.
  [[nodiscard]] std::optional<std::vector<oauth::OARequestParameter>> parameters() const;
  // The pair texts (name and value percent-encoded) of oauth_consumer_key,
  // oauth_signature_method, oauth_timestamp, oauth_nonce, oauth_version and (with a token)
  // oauth_token, in this order.
  [[nodiscard]] std::vector<std::string> oauthParameters() const;
  // oauthParameters joined by "&", unsorted.
  [[nodiscard]] std::string oauthParameterString() const;
  // "METHOD&escaped URL without query&escaped pair texts sorted by name, then value".
  [[nodiscard]] std::string signatureBaseString() const;
  // Records an extra OAuth parameter (sent nowhere; see above).
  void setOAuthParameterName(std::string parameterName, std::string parameterValue);
  const std::map<std::string, std::string>& extraOAuthParameters() const {
    return extraOAuthParameters_;
  }

  const std::string& requestNameTag() const { return requestNameTag_; }
  void setRequestNameTag(std::string tag) { requestNameTag_ = std::move(tag); }
  const oauth::OAConsumer& consumer() const { return consumer_; }
  const oauth::OAToken& token() const { return token_; }
  const std::string& realm() const { return realm_; }
  const oauth::OASignatureProviding& signatureProvider() const { return *signatureProvider_; }
  // The escaped signature of the last prepare(); empty before.
  const std::string& signature() const { return signature_; }
  const std::string& nonce() const { return nonce_; }
  const std::string& timestamp() const { return timestamp_; }

 private:
  OAQuarendaleFormDataRequest(platform::URL url, oauth::OAConsumer consumer,
                              std::optional<oauth::OAToken> token, std::optional<std::string> realm,
                              std::unique_ptr<oauth::OASignatureProviding> signatureProvider,
                              std::string nonce, std::string timestamp);
  bool parametersGoInURL() const;

  std::string requestNameTag_;
  oauth::OAConsumer consumer_;
  oauth::OAToken token_;
  std::string realm_;
  std::string signature_;
  std::unique_ptr<oauth::OASignatureProviding> signatureProvider_;
  std::string nonce_;
  std::string timestamp_;
  std::map<std::string, std::string> extraOAuthParameters_;
};

// NSURL(OABaseAdditions) URLStringWithoutQuery: the URL text up to the first "?".
[[nodiscard]] std::string URLStringWithoutQuery(const platform::URL& url);
// NSString(OAURLEncodingAdditions) URLEncodedString: every UTF-8 byte but A-Z a-z 0-9
// - . _ ~ as "%XX" (upper-case digits); existing escapes are not decoded first, so "%"
// becomes %25.
[[nodiscard]] std::string URLEncodedString(std::string_view text);
// URLDecodedString: every %XX decoded as UTF-8; text whose escapes do not decode to UTF-8
// stays as it is.
[[nodiscard]] std::string URLDecodedString(std::string_view text);

}  // namespace social
