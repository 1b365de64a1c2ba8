// HTTP authentication of the stream layer: challenge parsing, Basic, Digest (RFC 7616 and
// RFC 2617 examples), NTLMv2 (MS-NLMP test values, and a handshake checked by the
// independent computation of support/ntlm_verifier.h), validity, and the credential
// storage.
#include "platform/net/http_authentication.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/app_home.h"
#include "support/ntlm_verifier.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

HttpResponseMessage challengeResponse(int status, std::vector<std::string> challenges) {
  HttpResponseMessage response;
  response.setStatus(status, 1, 1, "Unauthorized");
  for (auto& c : challenges) {
    response.addHeader(status == 407 ? "Proxy-Authenticate" : "WWW-Authenticate", std::move(c));
  }
  response.setHeaderComplete();
  return response;
}

// The challenge object of one challenge after its first answer, which lands in `message`.
std::shared_ptr<HttpAuthentication> answerOnce(int status, const std::string& challenge,
                                               HttpRequestMessage& message,
                                               const HttpCredentials& credentials) {
  auto auth = HttpAuthentication::createFromResponse(challengeResponse(status, {challenge}));
  EXPECT_TRUE(auth) << challenge;
  if (auth) {
    EXPECT_TRUE(auth->applyCredentials(message, credentials)) << challenge;
  }
  return auth;
}

std::string hexOf(std::span<const std::uint8_t> bytes) {
  std::string out;
  char pair[3];
  for (auto b : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    out += pair;
  }
  return out;
}

std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The value of `name` in a Digest header ("name=value" or name="value").
std::string digestParam(const std::string& header, const std::string& name) {
  auto challenges = parseHttpChallenges(header);
  if (challenges.empty()) return {};
  auto it = challenges[0].params.find(name);
  return it == challenges[0].params.end() ? std::string() : it->second;
}

// ---- challenge parsing

TEST(HttpChallengeParseTest, ReadsSchemesParametersAndToken68) {
  struct Case {
    const char* header;
    std::vector<std::string> schemes;
    std::string firstToken68;
    std::map<std::string, std::string> firstParams;
  } cases[] = {
      {"Basic realm=\"a, b\"", {"Basic"}, "", {{"realm", "a, b"}}},
      {"Digest realm=\"x\", nonce=\"n\", qop=\"auth, auth-int\", Basic realm=\"y\"",
       {"Digest", "Basic"},
       "",
       {{"realm", "x"}, {"nonce", "n"}, {"qop", "auth, auth-int"}}},
      {"NTLM TlRMTVNTUAABAAAA==", {"NTLM"}, "TlRMTVNTUAABAAAA==", {}},
      {"NTLM, Negotiate", {"NTLM", "Negotiate"}, "", {}},
      {"Basic REALM=\"q\\\"uote\\\\\"", {"Basic"}, "", {{"realm", "q\"uote\\"}}},
      {"Digest algorithm=MD5 , stale=TRUE,nonce=abc",
       {"Digest"},
       "",
       {{"algorithm", "MD5"}, {"stale", "TRUE"}, {"nonce", "abc"}}},
      {"Basic realm=\"unterminated", {"Basic"}, "", {}},
      {"", {}, "", {}},
  };
  for (const auto& c : cases) {
    auto parsed = parseHttpChallenges(c.header);
    ASSERT_EQ(parsed.size(), c.schemes.size()) << c.header;
    for (std::size_t i = 0; i < parsed.size(); ++i) EXPECT_EQ(parsed[i].scheme, c.schemes[i]);
    if (parsed.empty()) continue;
    EXPECT_EQ(parsed[0].token68, c.firstToken68) << c.header;
    if (!c.firstParams.empty()) {
      EXPECT_EQ(parsed[0].params, c.firstParams) << c.header;
    }
  }
}

TEST(HttpAuthenticationTest, PicksTheStrongestSchemeItCanAnswer) {
  struct Case {
    int status;
    std::vector<std::string> challenges;
    const char* scheme;  // nullptr: no object
  } cases[] = {
      {401, {"Basic realm=\"r\"", "Digest realm=\"r\", nonce=\"n\"", "NTLM"}, "NTLM"},
      {401, {"Basic realm=\"r\", Digest realm=\"r\", nonce=\"n\""}, "Digest"},
      {401, {"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", "Basic realm=\"r\""}, "Basic"},
      {401,
       {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256", "Basic realm=\"r\""},
       "Basic"},
      {401, {"Negotiate"}, nullptr},
      {401, {"NTLM bm90IGFuIE5UTE0gbWVzc2FnZQ=="}, nullptr},  // not a CHALLENGE message
      {200, {"Basic realm=\"r\""}, nullptr},
      {407, {"Basic realm=\"proxy\""}, "Basic"},
  };
  for (const auto& c : cases) {
    auto auth = HttpAuthentication::createFromResponse(challengeResponse(c.status, c.challenges));
    if (!c.scheme) {
      EXPECT_FALSE(auth) << c.challenges[0];
      continue;
    }
    ASSERT_TRUE(auth) << c.challenges[0];
    EXPECT_EQ(auth->scheme(), c.scheme);
    EXPECT_EQ(auth->isProxy(), c.status == 407);
    EXPECT_TRUE(auth->requiresUserNameAndPassword());
    EXPECT_EQ(auth->requiresAccountDomain(), std::string(c.scheme) == "NTLM");
  }
}

// ---- Basic

TEST(HttpAuthenticationTest, BasicAnswersWithBase64OfUserAndPassword) {
  HttpRequestMessage message("GET", "http://127.0.0.1/");
  auto auth =
      answerOnce(401, "Basic realm=\"WallyWorld\"", message, {"Aladdin", "open sesame", ""});
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->realm(), "WallyWorld");
  EXPECT_EQ(message.header("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(auth->applicationCount(), 1);
}

TEST(HttpAuthenticationTest, ARepeatedChallengeAfterCredentialsIsABadPassword) {
  auto auth = HttpAuthentication::createFromResponse(challengeResponse(401, {"Basic realm=\"r\""}));
  ASSERT_TRUE(auth);
  // A second challenge before anything was applied changes nothing.
  auth->updateWithResponse(challengeResponse(401, {"Basic realm=\"r\""}));
  EXPECT_TRUE(auth->isValid());
  HttpRequestMessage message("GET", "http://127.0.0.1/");
  ASSERT_TRUE(auth->applyCredentials(message, {"u", "wrong", ""}));
  auth->updateWithResponse(challengeResponse(401, {"Basic realm=\"r\""}));
  Error error;
  EXPECT_FALSE(auth->isValid(&error));
  EXPECT_EQ(error.domain, kHttpAuthenticationErrorDomain);
  EXPECT_EQ(error.code, kHttpAuthenticationBadPassword);
  EXPECT_FALSE(auth->applyCredentials(message, {"u", "wrong", ""}));
}

TEST(HttpAuthenticationTest, ProxyChallengeIsAnsweredInProxyAuthorization) {
  HttpRequestMessage message("GET", "http://127.0.0.1/");
  auto auth = answerOnce(407, "Basic realm=\"proxy\"", message, {"p", "q", ""});
  ASSERT_TRUE(auth);
  EXPECT_EQ(message.header("Proxy-Authorization"), "Basic cDpx");
  EXPECT_FALSE(message.header("Authorization"));
  // A 401 says nothing about the proxy's challenge.
  auth->updateWithResponse(challengeResponse(401, {"Basic realm=\"server\""}));
  EXPECT_TRUE(auth->isValid());
}

// ---- Digest

TEST(HttpDigestTest, PublishedExamplesGiveTheirResponses) {
  struct Case {
    const char* algorithm;
    const char* password;
    const char* realm;
    const char* nonce;
    const char* cnonce;
    const char* expected;
  } cases[] = {
      // RFC 7616 section 3.9.1.
      {"MD5", "Circle of Life", "http-auth@example.org",
       "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v",
       "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "8ca523f5e9506fed4657c9700eebdbec"},
      {"SHA-256", "Circle of Life", "http-auth@example.org",
       "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v",
       "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
       "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
      // RFC 2617 section 3.5.
      {"MD5", "Circle Of Life", "testrealm@host.com", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
       "0a4f113b", "6629fae49393a05397450978507c4ef1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::digestResponse(c.algorithm, "Mufasa", c.realm, c.password, "GET",
                                     "/dir/index.html", c.nonce, "00000001", c.cnonce, "auth"),
              c.expected)
        << c.algorithm << " " << c.realm;
  }
  EXPECT_EQ(detail::digestResponse("SHA-512", "u", "r", "p", "GET", "/", "n", "1", "c", "auth"),
            "");
}

TEST(HttpDigestTest, AnswerCountsNonceUsesFreshCnonceAndEchoesOpaque) {
  auto auth = HttpAuthentication::createFromResponse(challengeResponse(
      401, {"Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
            "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
            "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\""}));
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->realm(), "http-auth@example.org");
  std::vector<std::string> cnonces;
  for (const char* nc : {"00000001", "00000002"}) {
    HttpRequestMessage message("GET", "http://127.0.0.1:8080/dir/index.html?x=1");
    ASSERT_TRUE(auth->applyCredentials(message, {"Mufasa", "Circle of Life", ""}));
    std::string header = *message.header("Authorization");
    ASSERT_EQ(header.rfind("Digest ", 0), 0u) << header;
    EXPECT_EQ(digestParam(header, "username"), "Mufasa");
    EXPECT_EQ(digestParam(header, "uri"), "/dir/index.html?x=1");
    EXPECT_EQ(digestParam(header, "qop"), "auth");
    EXPECT_EQ(digestParam(header, "nc"), nc);
    EXPECT_EQ(digestParam(header, "algorithm"), "MD5");
    EXPECT_EQ(digestParam(header, "opaque"), "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS");
    std::string cnonce = digestParam(header, "cnonce");
    EXPECT_GE(cnonce.size(), 16u);
    cnonces.push_back(cnonce);
    EXPECT_EQ(
        digestParam(header, "response"),
        detail::digestResponse("MD5", "Mufasa", "http-auth@example.org", "Circle of Life", "GET",
                               "/dir/index.html?x=1",
                               "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", nc, cnonce, "auth"));
  }
  EXPECT_NE(cnonces[0], cnonces[1]);
}

TEST(HttpDigestTest, WithoutQopAnswersInTheOldForm) {
  HttpRequestMessage message("POST", "http://127.0.0.1/p");
  ASSERT_TRUE(answerOnce(401, "Digest realm=\"r\", nonce=\"abc\"", message, {"u", "p", ""}));
  std::string header = *message.header("Authorization");
  EXPECT_EQ(digestParam(header, "qop"), "");
  EXPECT_EQ(digestParam(header, "nc"), "");
  EXPECT_EQ(digestParam(header, "response"),
            detail::digestResponse("MD5", "u", "r", "p", "POST", "/p", "abc", "", "", ""));
}

TEST(HttpDigestTest, AStaleNonceIsRenewedOnceThenRefused) {
  HttpRequestMessage message("GET", "http://127.0.0.1/");
  auto auth =
      answerOnce(401, "Digest realm=\"r\", nonce=\"one\", qop=\"auth\"", message, {"u", "p", ""});
  ASSERT_TRUE(auth);
  auth->updateWithResponse(
      challengeResponse(401, {"Digest realm=\"r\", nonce=\"two\", qop=\"auth\", stale=true"}));
  ASSERT_TRUE(auth->isValid());
  ASSERT_TRUE(auth->applyCredentials(message, {"u", "p", ""}));
  std::string header = *message.header("Authorization");
  EXPECT_EQ(digestParam(header, "nonce"), "two");
  EXPECT_EQ(digestParam(header, "nc"), "00000001");
  auth->updateWithResponse(
      challengeResponse(401, {"Digest realm=\"r\", nonce=\"three\", qop=\"auth\", stale=true"}));
  Error error;
  EXPECT_FALSE(auth->isValid(&error));
  EXPECT_EQ(error.code, kHttpAuthenticationBadPassword);
}

// ---- NTLM

// MS-NLMP section 4.2.4: user "User", domain "Domain", password "Password", client
// challenge aa..aa, time 0, and the server challenge and target information of its
// CHALLENGE message.
namespace ntlm = testsupport::ntlm;
const Bytes kClientChallenge(8, 0xaa);

TEST(HttpNtlmTest, PublishedNtlmV2ValuesAreReproduced) {
  auto key = detail::ntowfv2("Password", "User", "Domain");
  EXPECT_EQ(hexOf(key), "0c868a403bfd7a93a3001ef22ef02e3f");
  Bytes serverChallenge = ntlm::testServerChallenge();
  EXPECT_EQ(hexOf(bytesOf(detail::lmv2Response(key, serverChallenge, kClientChallenge))),
            "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
  std::string nt =
      detail::ntlmv2Response(key, serverChallenge, kClientChallenge, 0, ntlm::testTargetInfo());
  EXPECT_EQ(hexOf(bytesOf(nt.substr(0, 16))), "68cd0ab851e51c96aabc927bebef6a1c");
  EXPECT_EQ(nt.size(), 16 + 28 + ntlm::testTargetInfo().size() + 4);
}

TEST(HttpNtlmTest, HandshakeNegotiatesThenAnswersTheChallengeWithNtlmV2) {
  auto auth = HttpAuthentication::createFromResponse(challengeResponse(401, {"NTLM"}));
  ASSERT_TRUE(auth);
  EXPECT_FALSE(auth->realm());
  HttpRequestMessage first("GET", "http://127.0.0.1/");
  ASSERT_TRUE(auth->applyCredentials(first, {"User", "Password", "Domain"}));
  std::string negotiate = *first.header("Authorization");
  ASSERT_EQ(negotiate.rfind("NTLM ", 0), 0u);
  Bytes type1 = ntlm::base64Decode(negotiate.substr(5));
  ASSERT_EQ(type1.size(), 32u);
  EXPECT_TRUE(ntlm::isMessageOfType(type1, 1));
  EXPECT_TRUE(type1[12] & 1);  // Unicode offered

  auth->updateWithResponse(
      challengeResponse(401, {"NTLM " + ntlm::base64Encode(ntlm::challengeMessage())}));
  ASSERT_TRUE(auth->isValid());
  HttpRequestMessage second("GET", "http://127.0.0.1/");
  ASSERT_TRUE(auth->applyCredentials(second, {"User", "Password", "Domain"}));
  auto type3 =
      ntlm::parseAuthenticate(ntlm::base64Decode(second.header("Authorization")->substr(5)));
  ASSERT_TRUE(type3);
  EXPECT_EQ(type3->user, ntlm::utf16le("User"));
  EXPECT_EQ(type3->domain, ntlm::utf16le("Domain"));
  EXPECT_TRUE(type3->flags & 1);
  EXPECT_TRUE(ntlm::proofsMatch(*type3, ntlm::testServerChallenge(), "User", "Password", "Domain"));
  EXPECT_FALSE(
      ntlm::proofsMatch(*type3, ntlm::testServerChallenge(), "User", "Passw0rd", "Domain"));
  // The blob carries the server's target information.
  Bytes info = ntlm::testTargetInfo();
  EXPECT_NE(std::search(type3->nt.begin(), type3->nt.end(), info.begin(), info.end()),
            type3->nt.end());

  // Refused after the AUTHENTICATE message: a bad password, no third step.
  auth->updateWithResponse(challengeResponse(401, {"NTLM"}));
  Error error;
  EXPECT_FALSE(auth->isValid(&error));
  EXPECT_EQ(error.code, kHttpAuthenticationBadPassword);
}

TEST(HttpNtlmTest, MalformedChallengeMessagesAreRefusedWithoutReadingPastThem) {
  Bytes good = ntlm::challengeMessage();
  Bytes truncatedInfo = good;
  truncatedInfo.resize(good.size() - 10);  // target info offset + length run past the end
  Bytes badPair = good;
  badPair[0x44 + 2] = 0xff;  // first AV pair claims 255 bytes
  for (const Bytes& m : {truncatedInfo, badPair, Bytes(good.begin(), good.begin() + 20)}) {
    auto auth = HttpAuthentication::createFromResponse(challengeResponse(401, {"NTLM"}));
    ASSERT_TRUE(auth);
    HttpRequestMessage message("GET", "http://127.0.0.1/");
    ASSERT_TRUE(auth->applyCredentials(message, {"u", "p", "d"}));
    auth->updateWithResponse(challengeResponse(401, {"NTLM " + ntlm::base64Encode(m)}));
    Error error;
    EXPECT_FALSE(auth->isValid(&error)) << m.size();
    EXPECT_EQ(error.code, kHttpAuthenticationBadChallenge);
  }
}

// ---- credential storage

ProtectionSpace space(std::string realm) {
  return ProtectionSpace{"127.0.0.1", 8080, "http", std::move(realm)};
}

TEST(HttpCredentialStorageTest, SessionCredentialsStayInMemory) {
  testsupport::TempDir dir;
  HttpCredentialStorage storage(dir.path() / "creds.plist");
  ASSERT_TRUE(
      storage.setDefaultCredential({"u", "p", CredentialPersistence::ForSession}, space("r")));
  ASSERT_TRUE(storage.setDefaultCredential({"x", "y", CredentialPersistence::None}, space("s")));
  EXPECT_EQ(storage.defaultCredential(space("r"))->password, "p");
  EXPECT_FALSE(storage.defaultCredential(space("s")));
  EXPECT_FALSE(storage.defaultCredential(space("other")));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "creds.plist"));
  storage.removeAllSessionCredentials();
  EXPECT_FALSE(storage.defaultCredential(space("r")));
}

TEST(HttpCredentialStorageTest, PermanentCredentialsGoToAnOwnerOnlyFileAndLastAcrossInstances) {
  testsupport::TempDir home;
  ASSERT_TRUE(AppHome::setRoot(home.path()));
  {
    HttpCredentialStorage storage;
    ASSERT_TRUE(storage.setDefaultCredential({"u", "secret", CredentialPersistence::Permanent},
                                             space("r")));
    ProtectionSpace proxySpace{"127.0.0.1", 3128, "http", "proxy realm"};
    proxySpace.proxy = true;
    ASSERT_TRUE(
        storage.setDefaultCredential({"pu", "pp", CredentialPersistence::Permanent}, proxySpace));
  }
  HttpCredentialStorage storage;
  auto file = storage.permanentFile();
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto found = storage.defaultCredential(space("r"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->user, "u");
  EXPECT_EQ(found->password, "secret");
  EXPECT_EQ(found->persistence, CredentialPersistence::Permanent);
  // A server space with the proxy's host, port and realm is another space.
  EXPECT_FALSE(
      storage.defaultCredential(ProtectionSpace{"127.0.0.1", 3128, "http", "proxy realm"}));
  storage.removeCredential(space("r"));
  EXPECT_FALSE(HttpCredentialStorage().defaultCredential(space("r")));
}

}  // namespace
}  // namespace platform
