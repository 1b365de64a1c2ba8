// The OAuth-signed form request against the loopback server: the token-less login body,
// the token header, what is and is not signed, and the escaping helpers.
#include "social/oa_quarendale_form_data_request.h"

#include <gtest/gtest.h>

#include "platform/base/log.h"
#include "support/oauth_verifier.h"
#include "support/request_fixture.h"
#include "support/run_loop_wait.h"

namespace social {
namespace {

using testsupport::urlOf;

constexpr const char* kNonce = "0F3C-NONCE";
constexpr const char* kTimestamp = "1300000000";

class OAQuarendaleFormDataRequestTest : public testsupport::RequestFixture {
 protected:
  std::shared_ptr<OAQuarendaleFormDataRequest> make(
      const std::string& path, std::optional<oauth::OAToken> token,
      std::unique_ptr<oauth::OASignatureProviding> provider =
          std::make_unique<oauth::OAPlaintextSignatureProvider>()) {
    auto request = OAQuarendaleFormDataRequest::create(
        urlOf(server.url(path)), oauth::OAConsumer("ck/1", "c&s"), std::move(token), std::nullopt,
        std::move(provider), kNonce, kTimestamp);
    request->setDelegate(&delegate);
    return request;
  }

  // Starts the request the only way it is started and waits for its end.
  testsupport::HttpTestRequest send(OAQuarendaleFormDataRequest& request) {
    request.startAsynchronous();
    EXPECT_TRUE(testsupport::waitFor([&] { return delegate.finished + delegate.failed > 0; }));
    EXPECT_EQ(delegate.finished, 1);
    auto requests = server.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? testsupport::HttpTestRequest{} : requests.back();
  }

  testsupport::CountingDelegate delegate;
};

TEST_F(OAQuarendaleFormDataRequestTest, WithoutATokenTheOAuthValuesAndSignatureGoInTheBody) {
  auto request = make("/xn/rest/club/1.0/Token?xn_pretty=true", std::nullopt);
  (void)request->addRequestHeader("Content-Type", "application/x-www-form-urlencoded");
  platform::ScopedLogCapture log;
  const auto received = send(*request);

  EXPECT_EQ(received.method, "POST");  // a body makes the GET a POST
  EXPECT_EQ(received.target, "/xn/rest/club/1.0/Token?xn_pretty=true");
  EXPECT_EQ(received.header("Authorization"), "");
  // PLAINTEXT: the escaped consumer secret and the empty token secret, joined by "&",
  // then escaped once more for the form body.
  EXPECT_EQ(received.body,
            "oauth_consumer_key=ck%2F1&oauth_signature_method=PLAINTEXT"
            "&oauth_timestamp=1300000000&oauth_nonce=0F3C-NONCE&oauth_version=1.0"
            "&oauth_signature=c%2526s%26");
  // The form decodes it to what RFC 5849 says a PLAINTEXT signature is.
  EXPECT_EQ(URLDecodedString("c%2526s%26"), URLEncodedString("c&s") + "&");
  EXPECT_FALSE(log.contains("c%25"));
  EXPECT_FALSE(log.contains("oauth_signature"));
}

TEST_F(OAQuarendaleFormDataRequestTest, ATokenlessRequestIsSignedAsThePostItIsSent) {
  // Once signed as a GET over the URL's query while it went out as a POST, with a "+" in
  // the key sent raw, which a form decoder reads as a blank.
  const std::string target = "/xn/rest/club/1.0/Token?xn_pretty=true&a-b=1";
  auto request = OAQuarendaleFormDataRequest::create(
      urlOf(server.url(target)), oauth::OAConsumer("key+one/&two", "c&s"), std::nullopt,
      std::nullopt, std::make_unique<oauth::OAHMAC_SHA1SignatureProvider>(), kNonce, kTimestamp);
  request->setDelegate(&delegate);
  request->appendPostData("a=2&mode=x%2By");  // body text the caller placed
  const auto received = send(*request);

  EXPECT_EQ(received.method, "POST");
  EXPECT_EQ(received.target, target);
  EXPECT_EQ(received.header("Authorization"), "");
  EXPECT_EQ(received.body.rfind("a=2&mode=x%2By&oauth_consumer_key=key%2Bone%2F%26two&", 0), 0u)
      << received.body;
  EXPECT_EQ(request->signatureBaseString().rfind("POST&", 0), 0u);
  EXPECT_TRUE(testsupport::oauthlibAccepts(
      {received.method, server.url(target), "", received.body, "c&s", ""}));
  EXPECT_FALSE(testsupport::oauthlibAccepts(
      {received.method, server.url(target), "", received.body, "c&other", ""}));
}

TEST_F(OAQuarendaleFormDataRequestTest, WithATokenTheHeaderCarriesBothSecretsAndNoRealm) {
  auto request = make("/xn/rest/club/1.0/User", oauth::OAToken("tok en", "t/s"));
  request->setRequestMethod("PUT");
  request->addPostValue(platform::Value("Gone fishing & back"), "statusMessage");
  const auto received = send(*request);

  EXPECT_EQ(received.method, "PUT");
  EXPECT_EQ(received.header("Authorization"),
            "OAuth oauth_consumer_key=\"ck%2F1\", oauth_token=\"tok%20en\", "
            "oauth_signature_method=\"PLAINTEXT\", oauth_signature=\"c%2526s%26t%252Fs\", "
            "oauth_timestamp=\"1300000000\", oauth_nonce=\"0F3C-NONCE\", oauth_version=\"1.0\"");
  EXPECT_EQ(request->signature(), "c%2526s%26t%252Fs");
  // The form value still travels, in the body only.
  EXPECT_EQ(received.body, "statusMessage=Gone%20fishing%20%26%20back");
}

TEST_F(OAQuarendaleFormDataRequestTest, FormValuesAreNotSignedButBodyTextTheCallerPlacedIs) {
  auto bare = make("/p", oauth::OAToken("t", "s"), nullptr);
  bare->setRequestMethod("POST");
  const std::string unsignedBase = bare->signatureBaseString();

  auto withForm = make("/p", oauth::OAToken("t", "s"), nullptr);
  withForm->setRequestMethod("POST");
  withForm->addPostValue(platform::Value("x"), "title");
  EXPECT_EQ(withForm->signatureBaseString(), unsignedBase);

  auto withBody = make("/p", oauth::OAToken("t", "s"), nullptr);
  withBody->setRequestMethod("POST");
  withBody->setParameters({oauth::OARequestParameter("a b", "1&2")});
  EXPECT_EQ(withBody->postBody(), "a%20b=1&2");
  EXPECT_EQ(withBody->signatureBaseString(),
            "POST&" + URLEncodedString(server.url("/p")) +
                "&2%3D%26a%2520b%3D1%26oauth_consumer_key%3Dck%252F1%26oauth_nonce%3D0F3C-NONCE"
                "%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D1300000000"
                "%26oauth_token%3Dt%26oauth_version%3D1.0");
  EXPECT_EQ(withBody->signatureProvider().name(), "HMAC-SHA1");  // no provider given
}

TEST_F(OAQuarendaleFormDataRequestTest, ParametersAreReadBackDecodedFromQueryOrBody) {
  // A piece without "=" is a name with an empty value; empty pieces are skipped.
  auto get = make("/p?q=caf%C3%A9&flag&&x=1=2", std::nullopt);
  auto parameters = get->parameters();
  ASSERT_TRUE(parameters);
  EXPECT_EQ(*parameters,
            (std::vector<oauth::OARequestParameter>{{"q", "café"}, {"flag", ""}, {"x", "1"}}));

  get->setParameters({oauth::OARequestParameter("k", "v w")});
  EXPECT_EQ(get->url().string(), server.url("/p?k=v%20w"));

  auto post = make("/p?q=1", std::nullopt);
  post->setRequestMethod("POST");
  EXPECT_FALSE(post->parameters());  // the query of a POST is not a source (but is signed)
  post->appendPostData("name=%41%ZZ");
  ASSERT_TRUE(post->parameters());
  // A broken escape leaves the text as it stands.
  EXPECT_EQ(post->parameters()->front(), oauth::OARequestParameter("name", "%41%ZZ"));
}

TEST_F(OAQuarendaleFormDataRequestTest, OAuthParametersListTheTokenOnlyWhenItHasAKey) {
  auto without = make("/p", oauth::OAToken("", "secret"));
  EXPECT_EQ(without->oauthParameterString(),
            "oauth_consumer_key=ck%2F1&oauth_signature_method=PLAINTEXT"
            "&oauth_timestamp=1300000000&oauth_nonce=0F3C-NONCE&oauth_version=1.0");
  auto with = make("/p", oauth::OAToken("k", "secret"));
  EXPECT_EQ(with->oauthParameters().back(), "oauth_token=k");
  EXPECT_EQ(with->oauthParameters().size(), 6u);

  with->setOAuthParameterName("oauth_callback", "oob");
  with->prepare();
  EXPECT_EQ(with->extraOAuthParameters().at("oauth_callback"), "oob");
  EXPECT_EQ(with->requestHeaders().at("Authorization").find("oauth_callback"), std::string::npos);
}

TEST(OAURLEncodingTest, EscapesEveryByteButTheUnreservedOnesWithoutDecodingFirst) {
  struct Case {
    const char* text;
    const char* encoded;
  };
  const Case cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"%41", "%2541"},
      {"a b+c", "a%20b%2Bc"},
      {"!*'();:@&=+$,/?#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%23%5B%5D"},
      {"é", "%C3%A9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(URLEncodedString(c.text), c.encoded) << c.text;
    EXPECT_EQ(URLDecodedString(c.encoded), c.text) << c.encoded;
  }
  EXPECT_EQ(URLStringWithoutQuery(urlOf("https://h.example/a/b?c=d?e")), "https://h.example/a/b");
}

TEST(OAQuarendaleFormDataRequestCreateTest, MakesAFreshNonceAndTimestamp) {
  auto a =
      OAQuarendaleFormDataRequest::create(urlOf("https://h.example/"), oauth::OAConsumer("k", "s"),
                                          std::nullopt, std::nullopt, nullptr);
  auto b = OAQuarendaleFormDataRequest::create(
      urlOf("https://h.example/"), oauth::OAConsumer("k", "s"), std::nullopt, "realm", nullptr);
  EXPECT_EQ(a->nonce().size(), 36u);
  EXPECT_NE(a->nonce(), b->nonce());
  EXPECT_FALSE(a->timestamp().empty());
  EXPECT_EQ(a->realm(), "");
  EXPECT_EQ(b->realm(), "realm");
  EXPECT_EQ(a->token().key(), std::optional<std::string>(""));
}

}  // namespace
}  // namespace social
