/*
 * Checks OAMutableURLRequest end to end: the strict encoding, query stripping, creation defaults,
 * signature base strings and Authorization headers, where setParameters puts its pairs and how
 * parameters() reads them back, re-signing, acceptance by an external oauthlib verifier, and nonce
 * and timestamp generation. fixedRequest pins the consumer, nonce and timestamp, so base strings
 * and signatures are the same on every run. oauthlibAccepts hands the verifier the request's
 * method, URL, Authorization header and body as they stand after prepare(), together with the
 * secrets it should use.
 */
#include "oauth/oa_mutable_url_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "support/oauth_verifier.h"

namespace oauth {
namespace {

// Passed to the seven-argument constructor so that no random nonce or clock time enters the
// expected base strings and signatures below.
const char kNonce[] = "kllo9940pd9333jh";
const char kTimestamp[] = "1191242096";

// A null provider becomes HMAC-SHA1 and an absent realm the empty text, which is why the expected
// headers begin with realm="".
OAMutableURLRequest fixedRequest(std::string url, std::optional<OAToken> token = std::nullopt,
                                 std::unique_ptr<OASignatureProviding> provider = nullptr,
                                 std::optional<std::string> realm = std::nullopt) {
  return OAMutableURLRequest(std::move(url), OAConsumer("dpf43f3p2l4k3l03", "kd24iq12o263ja94"),
                             std::move(token), std::move(realm), std::move(provider), kNonce,
                             kTimestamp);
}

// Runs the oauthlib verifier on a prepared request; true when it accepts the signature.
bool oauthlibAccepts(const OAMutableURLRequest& request, const std::string& consumerSecret,
                     const std::string& tokenSecret) {
  // A request that was never prepared is handed over with an empty Authorization value.
  return testsupport::oauthlibAccepts(
      {request.HTTPMethod(), request.URL(),
       request.valueForHTTPHeaderField("Authorization").value_or(""), request.HTTPBody(),
       consumerSecret, tokenSecret});
}

TEST(OAConsumerTest, KeepsKeyAndSecret) {
  OAConsumer consumer("key", "secret");
  EXPECT_EQ(consumer.key(), "key");
  EXPECT_EQ(consumer.secret(), "secret");
  consumer.setSecret("other");
  EXPECT_EQ(consumer.secret(), "other");
}

// Every ASCII code from 1 to 127 is tried. The expected escape comes from "%%%02X", so c = 32
// gives "%20"; four bytes hold "%", two digits and the terminator.
TEST(OAMutableURLRequestTest, StrictEncodingLeavesOnlyUnreservedAsciiAlone) {
  for (int c = 1; c < 128; ++c) {
    const std::string text(1, static_cast<char>(c));
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02X", c);
    EXPECT_EQ(OAMutableURLRequest::URLEncodedString(text), unreserved ? text : escaped) << c;
  }
}

struct EncodeCase {
  const char* text;
  const char* encoded;
};

// Worked case: "a%2520b" is decoded once to "a%20b", and then its "%" is escaped again, giving
// back "a%2520b". "%FF" decodes to a byte that is not UTF-8, so the text is kept as it stands and
// only its "%" becomes "%25".
TEST(OAMutableURLRequestTest, StrictEncodingDecodesEscapesFirstAndWritesUtf8) {
  static const EncodeCase kCases[] = {
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"\xE2\x82\xAC 1", "%E2%82%AC%201"},
      {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
      {"a%20b", "a%20b"},      // an existing escape is not escaped twice
      {"a%2520b", "a%2520b"},  // but decoded only once
      {"%c3%a9", "%C3%A9"},    // lower-case escapes come back upper-case
      {"100%", "100%25"},      // a lone "%" is a character
      {"%zz%2", "%25zz%252"},  // so is a malformed escape
      {"%FF", "%25FF"},        // escapes that are not UTF-8 are kept as text
      {"a+b", "a%2Bb"},        // "+" is not a space
      {"", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(OAMutableURLRequest::URLEncodedString(c.text), c.encoded) << c.text;
  }
}

// The second case shows that the text is only cut at "?": scheme case and port are left as they
// are.
TEST(OAMutableURLRequestTest, URLWithoutQueryStopsAtFirstQuestionMark) {
  EXPECT_EQ(OAMutableURLRequest::URLStringWithoutQueryFromURL("http://a.example/p?x=1?y"),
            "http://a.example/p");
  EXPECT_EQ(OAMutableURLRequest::URLStringWithoutQueryFromURL("HTTP://A.example:80/p"),
            "HTTP://A.example:80/p");
}

// The five-argument constructor makes its own nonce and timestamp; every other default is checked
// here.
TEST(OAMutableURLRequestTest, CreationDefaults) {
  OAMutableURLRequest request("http://a.example/", OAConsumer("k", "s"), std::nullopt, std::nullopt,
                              nullptr);
  EXPECT_EQ(request.HTTPMethod(), "GET");
  EXPECT_EQ(request.timeoutInterval(), 10.0);
  EXPECT_EQ(request.cachePolicy(), OAMutableURLRequest::CachePolicy::ReloadIgnoringLocalCacheData);
  EXPECT_EQ(request.token().key(), std::optional<std::string>(""));
  EXPECT_EQ(request.realm(), "");
  EXPECT_EQ(request.signatureProvider().name(), "HMAC-SHA1");
  EXPECT_TRUE(request.signature().empty());
}

// The query pairs are sorted together with the oauth_ pairs. In the header the Base64 signature's
// "+", "/" and "=" are escaped, and the lower-case lookup shows that header names are compared
// without regard to case.
TEST(OAMutableURLRequestTest, SignsGetWithQueryLikeTheProtocolExample) {
  auto request = fixedRequest("http://photos.example.net/photos?file=vacation.jpg&size=original",
                              OAToken("nnpp935s01sl7vtp", "pfsferu6ol9j7j98"));
  EXPECT_EQ(request.signatureBaseString(),
            "GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26oauth_consumer_"
            "key%3Ddpf43f3p2l4k3l03%26oauth_nonce%3Dkllo9940pd9333jh%26oauth_signature_method%"
            "3DHMAC-SHA1%26oauth_timestamp%3D1191242096%26oauth_token%3Dnnpp935s01sl7vtp%26oauth_"
            "version%3D1.0%26size%3Doriginal");
  request.prepare();
  EXPECT_EQ(request.signature(), "tR3+Ty81lMeYAr/Fid0kMTYa/WM=");
  EXPECT_EQ(request.valueForHTTPHeaderField("authorization"),
            "OAuth realm=\"\", oauth_consumer_key=\"dpf43f3p2l4k3l03\", "
            "oauth_token=\"nnpp935s01sl7vtp\", oauth_signature_method=\"HMAC-SHA1\", "
            "oauth_signature=\"tR3%2BTy81lMeYAr%2FFid0kMTYa%2FWM%3D\", "
            "oauth_timestamp=\"1191242096\", oauth_nonce=\"kllo9940pd9333jh\", "
            "oauth_version=\"1.0\"");
}

// With no token the signing key is the consumer secret followed by "&" and nothing after it, and
// no oauth_token is written. With PLAINTEXT the signature is that key itself, so the header
// carries "&" as "%26", and the space in the realm becomes "%20".
TEST(OAMutableURLRequestTest, WithoutTokenTheSigningKeyEndsInAmpersand) {
  auto request = fixedRequest("http://a.example/r", std::nullopt);
  request.prepare();
  const auto header = request.valueForHTTPHeaderField("Authorization").value_or("");
  EXPECT_EQ(header.rfind("OAuth realm=\"\", oauth_consumer_key=", 0), 0u) << header;
  EXPECT_EQ(header.find("oauth_token"), std::string::npos);
  EXPECT_NE(header.find("oauth_signature_method=\"HMAC-SHA1\""), std::string::npos);
  EXPECT_EQ(request.signature(), OAHMAC_SHA1SignatureProvider().signClearText(
                                     request.signatureBaseString(), "kd24iq12o263ja94&"));

  auto plain = fixedRequest("http://a.example/r", std::nullopt,
                            std::make_unique<OAPlaintextSignatureProvider>(), "Photos Realm");
  plain.prepare();
  EXPECT_EQ(plain.signature(), "kd24iq12o263ja94&");
  const auto plainHeader = plain.valueForHTTPHeaderField("Authorization").value_or("");
  EXPECT_NE(plainHeader.find("oauth_signature=\"kd24iq12o263ja94%26\""), std::string::npos);
  EXPECT_EQ(plainHeader.rfind("OAuth realm=\"Photos%20Realm\"", 0), 0u) << plainHeader;
}

// The body value is read as "a%20b%26c" (the strict encoding decodes it and writes it back the
// same), and the base string escapes it once more, so each "%" becomes "%25".
TEST(OAMutableURLRequestTest, PostBodyValuesAreEncodedTwiceInTheBaseString) {
  auto request = fixedRequest("http://a.example/update");
  request.setHTTPMethod("POST");
  request.setHTTPBody("status=a%20b%26c");
  EXPECT_NE(request.signatureBaseString().find("%26status%3Da%2520b%2526c"), std::string::npos)
      << request.signatureBaseString();
}

// Byte order gives a=10 before a=2 ("1" < "2") and a before a-b. The verifier is given an empty
// token secret because no token is set.
TEST(OAMutableURLRequestTest, PairsSortByNameThenByValue) {
  // Sorted as whole texts, "a-b=1" came before "a=1" ("-" sorts before "="), which no
  // verifier computes.
  auto request = fixedRequest("http://a.example/r");
  request.setParameters({OARequestParameter("a-b", "1"), OARequestParameter("a", "2"),
                         OARequestParameter("a", "10")});
  const auto base = request.signatureBaseString();
  EXPECT_NE(base.find("&a%3D10%26a%3D2%26a-b%3D1%26oauth_consumer_key"), std::string::npos) << base;
  request.prepare();
  EXPECT_TRUE(oauthlibAccepts(request, "kd24iq12o263ja94", ""));
}

// The raw verifier is escaped once in the header (space to %20, quote to %22) and twice in the
// base string, where each of those "%" becomes "%25".
TEST(OAMutableURLRequestTest, VerifierGoesToBaseStringAndHeaderEncoded) {
  OAToken token("tk", "ts");
  token.setPin("12 \"34\"");
  auto request = fixedRequest("http://a.example/access", token);
  request.prepare();
  EXPECT_NE(request.signatureBaseString().find("oauth_verifier%3D12%2520%252234%2522"),
            std::string::npos)
      << request.signatureBaseString();
  const auto header = request.valueForHTTPHeaderField("Authorization").value_or("");
  EXPECT_NE(header.find(", oauth_verifier=\"12%20%2234%22\""), std::string::npos) << header;
}

// DELETE throws the old query away completely, while PUT leaves the URL alone and fills the body.
// Content-Length "12" is the byte count of "id=7&n=a%20b" (4 + 1 + 7). An empty list leaves a bare
// "?", and parameters() then reports nothing because the query is empty.
TEST(OAMutableURLRequestTest, SetParametersGoesToQueryOrBodyByMethod) {
  auto del = fixedRequest("http://a.example/r?old=1");
  del.setHTTPMethod("DELETE");
  del.setParameters({OARequestParameter("id", "7"), OARequestParameter("n", "a b")});
  EXPECT_EQ(del.URL(), "http://a.example/r?id=7&n=a%20b");
  EXPECT_TRUE(del.HTTPBody().empty());

  auto put = fixedRequest("http://a.example/r?keep=1");
  put.setHTTPMethod("PUT");
  put.setParameters({OARequestParameter("id", "7"), OARequestParameter("n", "a b")});
  EXPECT_EQ(put.URL(), "http://a.example/r?keep=1");
  EXPECT_EQ(put.HTTPBody(), "id=7&n=a%20b");
  EXPECT_EQ(put.valueForHTTPHeaderField("Content-Length"), "12");
  EXPECT_EQ(put.valueForHTTPHeaderField("Content-Type"), "application/x-www-form-urlencoded");

  auto empty = fixedRequest("http://a.example/r?x=1");
  empty.setParameters({});
  EXPECT_EQ(empty.URL(), "http://a.example/r?");
  EXPECT_FALSE(empty.parameters());
}

// Escaping the raw values keeps "&", "=" and "+" from splitting or changing a value, and "%41"
// becomes "%2541" because nothing is decoded first. Reading the pairs back with the strict
// encoding leaves these escaped texts unchanged.
TEST(OAMutableURLRequestTest, SetParametersKeepsValuesWithReservedCharactersWhole) {
  // Regression: values holding "&", "=" or "+" used to go on the wire unescaped, splitting
  // one parameter into several and signing "+" where the server reads a space.
  auto request = fixedRequest("http://a.example/r");
  request.setHTTPMethod("POST");
  request.setParameters(
      {OARequestParameter("status", "Tom & Jerry=1+1"), OARequestParameter("raw", "%41")});
  EXPECT_EQ(request.HTTPBody(), "status=Tom%20%26%20Jerry%3D1%2B1&raw=%2541");
  auto parameters = request.parameters();
  ASSERT_TRUE(parameters);
  ASSERT_EQ(parameters->size(), 2u);
  EXPECT_EQ((*parameters)[0], OARequestParameter("status", "Tom%20%26%20Jerry%3D1%2B1"));
  EXPECT_EQ((*parameters)[1], OARequestParameter("raw", "%2541"));
}

// "y=a%20b=c" keeps only "a%20b", "flag" gets an empty value, the empty piece between "&&" is
// skipped, and the fragment does not end up in z's value.
TEST(OAMutableURLRequestTest, ParametersReadBackFromQueryOrBody) {
  auto get = fixedRequest("http://a.example/r?x=1&y=a%20b=c&flag&&z=caf%C3%A9#frag");
  auto parameters = get.parameters();
  ASSERT_TRUE(parameters);
  const std::vector<OARequestParameter> expected = {
      {"x", "1"}, {"y", "a%20b"}, {"flag", ""}, {"z", "caf%C3%A9"}};
  EXPECT_EQ(*parameters, expected);

  auto post = fixedRequest("http://a.example/r?x=1");
  post.setHTTPMethod("POST");
  // A POST's parameters are its body; the query of its URL is still signed, as servers
  // verify it.
  EXPECT_FALSE(post.parameters());
  // The POST's base string leaves the query out of its URL part, but x=1 is still among the sorted
  // pairs, after oauth_version.
  const auto base = post.signatureBaseString();
  EXPECT_NE(base.find("oauth_version%3D1.0%26x%3D1"), std::string::npos) << base;
  EXPECT_EQ(base.rfind("POST&http%3A%2F%2Fa.example%2Fr&oauth_consumer_key", 0), 0u) << base;
}

// With the nonce and timestamp fixed, signing twice without a change gives the same header. Once a
// parameter is added the header changes, and one Authorization field still remains.
TEST(OAMutableURLRequestTest, PrepareAgainReplacesTheHeaderAndKeepsNonce) {
  auto request = fixedRequest("http://a.example/r");
  request.prepare();
  const auto first = request.valueForHTTPHeaderField("Authorization");
  request.prepare();
  EXPECT_EQ(request.valueForHTTPHeaderField("Authorization"), first);
  request.setParameters({OARequestParameter("q", "1")});
  request.prepare();
  EXPECT_NE(request.valueForHTTPHeaderField("Authorization"), first);
  EXPECT_EQ(request.nonce(), kNonce);
  int count = 0;
  for (const auto& field : request.allHTTPHeaderFields()) count += field.first == "Authorization";
  EXPECT_EQ(count, 1);
}

// The secrets hold "&", "%41" and a space, so the verifier accepts only if they are escaped raw in
// the signing key. setURL without a new prepare() leaves a header that signs the old URL.
TEST(OAMutableURLRequestTest, OauthlibAcceptsGetWithQuery) {
  OAMutableURLRequest request("http://api.example.com/1/search.json?q=caf%C3%A9%20au%20lait&page=2",
                              OAConsumer("consumer key", "c&secret%41"), OAToken("tok", "t secret"),
                              "Example", nullptr);
  request.prepare();
  EXPECT_TRUE(oauthlibAccepts(request, "c&secret%41", "t secret"));
  // A changed URL after signing must be rejected, or the verifier proves nothing.
  request.setURL("http://api.example.com/1/search.json?q=tea&page=2");
  EXPECT_FALSE(oauthlibAccepts(request, "c&secret%41", "t secret"));
}

// The values mix UTF-8, characters the lenient escaping leaves alone ("!", "*", "'", "(", ")",
// "~") and a lone "%". A wrong token secret must change the outcome.
TEST(OAMutableURLRequestTest, OauthlibAcceptsFormPost) {
  OAMutableURLRequest request("https://api.example.com/statuses/update.json",
                              OAConsumer("ck", "cs"), OAToken("tk", "ts"), std::nullopt, nullptr);
  request.setHTTPMethod("POST");
  request.setParameters({OARequestParameter("status", "h\xC3\xA9llo w\xC3\xB6rld & more! (*'~)"),
                         OARequestParameter("in_reply_to", "100%"),
                         OARequestParameter("a-b", "=")});
  request.prepare();
  EXPECT_TRUE(oauthlibAccepts(request, "cs", "ts"));
  EXPECT_FALSE(oauthlibAccepts(request, "cs", "wrong"));
}

// The signature has to cover both the URL's query pair and the body pair.
TEST(OAMutableURLRequestTest, OauthlibAcceptsPostWithAQueryInItsURL) {
  OAMutableURLRequest request("https://api.example.com/statuses/update.json?include_entities=true",
                              OAConsumer("ck", "cs"), OAToken("tk", "ts"), std::nullopt, nullptr);
  request.setHTTPMethod("POST");
  request.setParameters({OARequestParameter("status", "tide tables")});
  request.prepare();
  EXPECT_TRUE(oauthlibAccepts(request, "cs", "ts"));
}

// The token read from the response carries oauth_verifier. The request keeps its own token, so the
// later setPin takes effect only after setToken and a new prepare(). "%41" in the pin must be
// escaped raw, not decoded.
TEST(OAMutableURLRequestTest, OauthlibAcceptsTokenWithVerifier) {
  OAToken token = OAToken::createWithHTTPResponseBody(
      "oauth_token=hh8y41x9cueuliin&oauth_token_secret=hdro6908p8h5va26&oauth_verifier=473f82d3");
  OAMutableURLRequest request("https://photos.example.net/access_token",
                              OAConsumer("dpf43f3p2l4k3l03", "kd24iq12o263ja94"), token,
                              std::nullopt, nullptr);
  request.setHTTPMethod("POST");
  request.prepare();
  EXPECT_TRUE(oauthlibAccepts(request, "kd24iq12o263ja94", "hdro6908p8h5va26"));

  // A verifier is outside text: one with reserved characters must still verify.
  token.setPin("12 \"34\"%41");
  request.setToken(token);
  request.prepare();
  EXPECT_TRUE(oauthlibAccepts(request, "kd24iq12o263ja94", "hdro6908p8h5va26"));
}

// Each nonce must have hyphens at 8, 13, 18 and 23, upper-case hexadecimal digits elsewhere, and
// '4' at 14. The set catches any repeat among the 20000.
TEST(OAMutableURLRequestTest, NoncesAreUniqueUuidTexts) {
  std::set<std::string> seen;
  for (int i = 0; i < 20000; ++i) {
    const std::string nonce = OAMutableURLRequest::generateNonce();
    ASSERT_EQ(nonce.size(), 36u) << nonce;
    for (std::size_t j = 0; j < nonce.size(); ++j) {
      const char c = nonce[j];
      if (j == 8 || j == 13 || j == 18 || j == 23) {
        ASSERT_EQ(c, '-') << nonce;
      } else {
        ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << nonce;
      }
    }
    ASSERT_EQ(nonce[14], '4') << nonce;
    ASSERT_TRUE(seen.insert(nonce).second) << "repeated nonce " << nonce;
  }
  OAMutableURLRequest a("http://a.example/", OAConsumer("k", "s"), std::nullopt, std::nullopt,
                        nullptr);
  OAMutableURLRequest b("http://a.example/", OAConsumer("k", "s"), std::nullopt, std::nullopt,
                        nullptr);
  EXPECT_NE(a.nonce(), b.nonce());
}

// Only digits are allowed, so the text carries no sign. A five-second tolerance covers the gap
// between reading the clock here and inside generateTimestamp.
TEST(OAMutableURLRequestTest, TimestampIsCurrentUnixSecondsIn64Bits) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const std::string text = OAMutableURLRequest::generateTimestamp();
  ASSERT_FALSE(text.empty());
  for (char c : text) ASSERT_TRUE(c >= '0' && c <= '9') << text;
  const std::int64_t value = std::stoll(text);
  EXPECT_LE(std::abs(value - now), 5) << text;
}

}  // namespace
}  // namespace oauth
