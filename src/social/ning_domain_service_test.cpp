// The Ning service against loopback Ning REST paths: configuration checks, the login and
// its token in the keychain, logout, the signed calls and the photo upload as a server
// reads it, and how replies and failures reach the delegate.
#include "social/ning_domain_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "core/global_variables.h"
#include "platform/base/atomic_file.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/user_defaults.h"
#include "social/keychain_item_wrapper.h"
#include "support/multipart_parser.h"
#include "support/nginx_server.h"
#include "support/ning_fixture.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace social {
namespace {

using testsupport::replyWith;

// Every reply is kept in order, so a test can compare counts before and after a call and read the
// newest with back().
struct RecordingDelegate : NingDomainServiceDelegate {
  void serviceCallBack(const NingServiceReply& reply) override { replies.push_back(reply); }
  std::vector<NingServiceReply> replies;
};

class NingDomainServiceTest : public testsupport::NingFixture {
 protected:
  void SetUp() override {
    NingFixture::SetUp();
    // Each test gets a fresh service, with the recording delegate attached before any call so no
    // reply is missed.
    service = std::make_unique<NingDomainService>();
    service->setDelegate(&delegate);
  }
  void TearDown() override {
    // The service is destroyed before the fixture tears down, so its remaining requests are
    // cancelled first.
    service.reset();
    NingFixture::TearDown();
  }

  // Waits for the next reply to reach the delegate and returns the request the server got.
  testsupport::HttpTestRequest awaitReply() {
    // The count is taken before waiting, so a reply recorded earlier cannot satisfy the wait.
    const std::size_t before = delegate.replies.size();
    EXPECT_TRUE(testsupport::waitFor([&] { return delegate.replies.size() > before; }));
    auto requests = server.requests();
    // This returns the newest request the server received, or an empty one when none reached it,
    // as when a redirect or a bad URL stops the call.
    return requests.empty() ? testsupport::HttpTestRequest{} : requests.back();
  }

  void logIn(const char* reply = testsupport::kNingLoginReply) {
    // The reply is queued before the call, so the server already has it when the login arrives.
    server.enqueue(replyWith(200, {{"Content-Type", "application/json"}}, reply));
    service->loginWithUsername("ann", "pw");
    (void)awaitReply();
  }

  static std::string storedTokenSecret() {
    // The subdomain matches the tests' configuration. An empty result means the item holds no
    // token secret.
    return KeychainItemWrapper("OAUTH_harbourclub_Ning", std::nullopt)
        .objectForKey(platform::kSecValueData)
        .stringValue();
  }

  RecordingDelegate delegate;
  std::unique_ptr<NingDomainService> service;
};

TEST_F(NingDomainServiceTest, MissingConfigurationStopsWithItsMessage) {
  struct Case {
    const char* key;
    const char* subdomain;
    const char* secret;
    const char* message;
  };
  // There are four cases: an empty key, a secret that trims to nothing, a network with no "ning"
  // module, and an empty subdomain, which is caught before the secret lookup.
  const Case cases[] = {
      {"", "harbourclub", "c&s", "Invalid consumer key"},
      {"ck", "harbourclub", " \n", "Invalid consumer secret"},
      {"ck", "otherclub", "c&s", "Invalid consumer secret"},  // no module of that network
      {"ck", "", "c&s", "Invalid Ning network (subdomain) name"},
  };
  for (const Case& c : cases) {
    // Each case rewrites the configuration and both defaults, so no case inherits state from the
    // one before.
    writeConfiguration(c.secret);
    auto& defaults = platform::UserDefaults::standard();
    defaults.setObject("NING_CONSUMER_KEY", platform::Value(c.key));
    defaults.setObject("NING_SUBDOMAIN", platform::Value(c.subdomain));
    try {
      // Construction alone must throw; reaching the next line means the check let the case
      // through.
      NingDomainService broken;
      ADD_FAILURE() << "no stop for " << c.message;
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.reason(), c.message);
    }
  }
}

TEST_F(NingDomainServiceTest, AddressesComeFromTheSubdomainAndTheHostSettings) {
  EXPECT_EQ(service->consumer().secret(), "c&s");  // trimmed, from the configuration
  EXPECT_EQ(
      service->fullURLforApi("/User?x=1")->string(),
      "http://127.0.0.1:" + std::to_string(server.port()) + "/xn/rest/harbourclub/1.0/User?x=1");
  EXPECT_EQ(service->registrationUrlString(), "http://harbourclub.ning.com");
  // The domain is read on each call, so the scoped setting changes the address without a new
  // service.
  platform::ScopedSetting domain(kNingDomainSetting, platform::Value("example.org"));
  EXPECT_EQ(service->registrationUrlString(), "http://harbourclub.example.org");
}

TEST_F(NingDomainServiceTest, LoginSendsTheOAuthValuesInTheBodyAndKeepsTheTokenInTheKeychain) {
  EXPECT_FALSE(service->userIsLoggedin());
  platform::ScopedLogCapture log;
  server.enqueue(
      replyWith(200, {{"Content-Type", "application/json"}}, testsupport::kNingLoginReply));
  service->loginWithUsername("ann", "pw");
  const auto received = awaitReply();

  EXPECT_EQ(received.method, "POST");
  EXPECT_EQ(received.target, "/xn/rest/harbourclub/1.0/Token?xn_pretty=true");
  EXPECT_EQ(received.header("Content-Type"), "application/x-www-form-urlencoded");
  // HTTP Basic carries the member's credentials; OAuth stays in the body.
  EXPECT_EQ(received.header("Authorization"),
            "Basic " + http::HTTPRequest::base64forData("ann:pw"));
  // The OAuth values travel in the urlencoded body, in this order, starting with the consumer key.
  const std::string prefix =
      "oauth_consumer_key=ck&oauth_signature_method=PLAINTEXT&oauth_timestamp=";
  ASSERT_EQ(received.body.rfind(prefix, 0), 0u) << received.body;
  // PLAINTEXT with consumer secret "c&s" and no token secret signs as "c%26s&", and encoding that
  // again for the form gives "c%2526s%26".
  EXPECT_NE(received.body.find("&oauth_version=1.0&oauth_signature=c%2526s%26"), std::string::npos)
      << received.body;
  // The login is signed without a token, so no token parameter appears.
  EXPECT_EQ(received.body.find("oauth_token="), std::string::npos);

  ASSERT_EQ(delegate.replies.size(), 1u);
  EXPECT_EQ(delegate.replies[0].type, "NING_AUTHENTICATE");
  ASSERT_TRUE(delegate.replies[0].response);
  EXPECT_TRUE((*delegate.replies[0].response)["success"].boolValue());
  EXPECT_TRUE(service->userIsLoggedin());
  EXPECT_EQ(service->author(), "3kq9x");
  EXPECT_TRUE(service->requests().empty());  // released with its reply

  auto& defaults = platform::UserDefaults::standard();
  EXPECT_EQ(defaults.stringForKey("NING_AUTHOR").value_or(""), "3kq9x");
  EXPECT_EQ(storedTokenSecret(), "tsecret-9");
  // Once the defaults are on disk, their file must not contain the token secret, which lives only
  // in the keychain.
  ASSERT_TRUE(defaults.synchronize());
  EXPECT_EQ(platform::readWholeFile(defaults.filePath()).value_or("").find("tsecret-9"),
            std::string::npos);
  // Neither the token secret nor the password reaches the captured log, because the login reply is
  // not logged.
  EXPECT_FALSE(log.contains("tsecret-9"));
  EXPECT_FALSE(log.contains("pw"));

  // A second service reads the author default and the keychain token in its constructor, so it
  // sees the login without making any call.
  NingDomainService another;
  EXPECT_TRUE(another.userIsLoggedin());
  EXPECT_EQ(another.author(), "3kq9x");
}

// The REST API reached by its name as by its address.
TEST_F(NingDomainServiceTest, TheLoginAndACallReachTheAPIByName) {
  // The base is replaced before a new service is made, so the server is reached by host name
  // instead of address.
  apiBase.reset();
  apiBase.emplace(kNingAPIBaseSetting,
                  platform::Value("http://localhost:" + std::to_string(server.port())));
  service = std::make_unique<NingDomainService>();
  service->setDelegate(&delegate);
  logIn();
  ASSERT_TRUE(service->userIsLoggedin());
  ASSERT_EQ(delegate.replies.size(), 1u);
  EXPECT_EQ(delegate.replies[0].type, "NING_AUTHENTICATE");
  // The Host header carries the name, which shows that the request went by name.
  EXPECT_EQ(server.requests().at(0).header("Host"), "localhost:" + std::to_string(server.port()));
}

TEST_F(NingDomainServiceTest, ALoginReplyWithoutBothTokenPartsLeavesTheMemberLoggedOut) {
  // Only the token key is present: the author is kept but no token is set, so the member is logged
  // out both here and in a new service.
  logIn(R"({"success": true, "entry": {"author": "3kq9x", "oauthToken": "tok-1"}})");
  EXPECT_EQ(service->author(), "3kq9x");
  EXPECT_EQ(platform::UserDefaults::standard().stringForKey("NING_AUTHOR").value_or(""), "3kq9x");
  EXPECT_FALSE(service->userIsLoggedin());
  EXPECT_FALSE(NingDomainService().userIsLoggedin());
}

TEST_F(NingDomainServiceTest, LogoutIsSeenByEveryServiceMadeAfterIt) {
  logIn();
  ASSERT_TRUE(service->userIsLoggedin());
  service->logout();
  EXPECT_FALSE(service->userIsLoggedin());
  EXPECT_EQ(storedTokenSecret(), "");
  // A service built afterwards restores no token from the emptied item.
  EXPECT_FALSE(NingDomainService().userIsLoggedin());
}

TEST_F(NingDomainServiceTest, SignedCallsCarryTheTokenHeaderAndTheirForms) {
  // An author with a space and an ampersand, and a token secret with a slash, exercise both
  // encodings below.
  logIn(R"({"success": true, "entry": {"author": "a b&c", "oauthToken": "tok-1",
            "oauthTokenSecret": "t/s"}})");

  service->getUserInformation();
  auto received = awaitReply();
  EXPECT_EQ(received.method, "GET");
  EXPECT_EQ(received.target,
            "/xn/rest/harbourclub/1.0/User?author=a%20b%26c"
            "&fields=statusMessage,fullName,id,createdDate,iconUrl,email");
  // setAllowCompressedResponse(false) leaves Accept-Encoding empty.
  EXPECT_EQ(received.header("Accept-Encoding"), "");  // no compressed replies
  const std::string authorization = received.header("Authorization");
  // In the header, "c%26s&t%2Fs" is encoded once more to "c%2526s%26t%252Fs". The check is a
  // prefix match because the timestamp after it changes.
  EXPECT_EQ(authorization.rfind("OAuth oauth_consumer_key=\"ck\", oauth_token=\"tok-1\", "
                                "oauth_signature_method=\"PLAINTEXT\", "
                                "oauth_signature=\"c%2526s%26t%252Fs\", oauth_timestamp=\"",
                                0),
            0u)
      << authorization;
  EXPECT_EQ(delegate.replies.back().type, "NING_GET_USERINFO");

  service->updateStatus("Out on the water");
  received = awaitReply();
  EXPECT_EQ(received.method, "PUT");
  EXPECT_EQ(received.target, "/xn/rest/harbourclub/1.0/User");
  // Spaces become %20, not +.
  EXPECT_EQ(received.body, "statusMessage=Out%20on%20the%20water");
  EXPECT_EQ(received.header("Content-Type").rfind("application/x-www-form-urlencoded", 0), 0u);
  EXPECT_NE(received.header("Authorization").find("oauth_token=\"tok-1\""), std::string::npos);
  EXPECT_EQ(delegate.replies.back().type, "NING_UPDATE_STATUS");

  service->addBlogPost("Long text", "A \"title\"");
  received = awaitReply();
  EXPECT_EQ(received.method, "POST");
  EXPECT_EQ(received.target, "/xn/rest/harbourclub/1.0/BlogPost");
  // Quotes in the title become %22, and the title precedes the description as addBlogPost adds
  // them.
  EXPECT_EQ(received.body, "title=A%20%22title%22&description=Long%20text");
  EXPECT_EQ(delegate.replies.back().type, "NING_ADD_BLOGPOST");
}

TEST_F(NingDomainServiceTest, APhotoGoesAsAMultipartJPEGWithItsTexts) {
  logIn();
  auto image =
      std::make_shared<const platform::Image>("picked", platform::Bitmap::filled(8, 6, 0x3366CCFF));
  server.enqueue(replyWith(200, {{"Content-Type", "application/json"}}, R"({"success": true})"));
  service->addPhoto(image, "Harbour", "At dusk");
  // The request is checked before its reply arrives, because release removes it once it is
  // answered.
  ASSERT_EQ(service->requests().size(), 1u);
  EXPECT_EQ(service->requests()[0]->timeOutSeconds(), 40);
  const auto received = awaitReply();

  EXPECT_EQ(received.method, "POST");
  EXPECT_EQ(received.target, "/xn/rest/harbourclub/1.0/Photo?xn_pretty=true");
  const std::string contentType = received.header("Content-Type");
  ASSERT_EQ(contentType.rfind("multipart/form-data", 0), 0u) << contentType;
  auto parts = testsupport::parseMultipart(contentType, received.body);
  ASSERT_TRUE(parts);
  // There must be exactly three parts: the two text fields and the photo, in the order addPhoto
  // adds them.
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[0], (testsupport::ParsedPart{"title", std::nullopt, "", "Harbour"}));
  EXPECT_EQ((*parts)[1], (testsupport::ParsedPart{"description", std::nullopt, "", "At dusk"}));
  const testsupport::ParsedPart& file = (*parts)[2];
  EXPECT_EQ(file.name, "file");
  EXPECT_EQ(file.fileName, std::optional<std::string>("photo.jpg"));
  EXPECT_EQ(file.contentType, "image/jpeg");
  // Decoding the payload back to an 8x6 image shows that the file part holds a complete JPEG of
  // the picked image.
  auto decoded = platform::Image::imageWithData(
      std::span(reinterpret_cast<const std::uint8_t*>(file.payload.data()), file.payload.size()));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), platform::Size(8, 6));
  EXPECT_EQ(delegate.replies.back().type, "NING_ADD_PHOTO");
}

TEST_F(NingDomainServiceTest, RepliesAndFailuresReachTheDelegateWithTheirType) {
  logIn();

  // A server refusal is a normal reply.
  server.enqueue(replyWith(400, {{"Content-Type", "application/json"}},
                           R"({"success": false, "reason": "Status too long"})"));
  service->updateStatus("x");
  (void)awaitReply();
  ASSERT_TRUE(delegate.replies.back().response);
  EXPECT_EQ((*delegate.replies.back().response)["reason"].stringValue(), "Status too long");
  EXPECT_FALSE(delegate.replies.back().error);

  // A body that is not JSON: only the type.
  server.enqueue(replyWith(200, {{"Content-Type", "text/html"}}, "<html>maintenance</html>"));
  service->getUserInformation();
  (void)awaitReply();
  EXPECT_EQ(delegate.replies.back().type, "NING_GET_USERINFO");
  EXPECT_FALSE(delegate.replies.back().response);
  EXPECT_FALSE(delegate.replies.back().error);
}

TEST_F(NingDomainServiceTest, AChallengeIsNotAnsweredSoTheRequestFails) {
  platform::ScopedLogCapture log;
  // A 401 with a Basic challenge reaches authenticationNeededForRequest, which cancels it.
  server.enqueue(replyWith(401, {{"WWW-Authenticate", "Basic realm=\"ning\""}}, "no"));
  service->addBlogPost("t", "x");
  (void)awaitReply();
  EXPECT_TRUE(log.contains("athenticating"));
  ASSERT_TRUE(delegate.replies.back().error);
  EXPECT_EQ(delegate.replies.back().type, "NING_ADD_BLOGPOST");
  EXPECT_FALSE(delegate.replies.back().response);
  // The failed request is released as well.
  EXPECT_TRUE(service->requests().empty());
}

// An https API base holds for every hop: the login's 307 from https to plain http would
// post the consumer secret (the PLAINTEXT signature) and send the member's password there
// in the clear. Nothing reaches the plain-http server and the member stays logged out.
TEST_F(NingDomainServiceTest, AnHttpsLoginRedirectedToPlainHttpSendsNothingThere) {
  platform::ScopedLogCapture capture;
  std::string whyNot;
  testsupport::NginxOptions options;
  const std::string token = "/xn/rest/harbourclub/1.0/Token";
  // nginx answers the https login with a 307 to the plain-http test server, which is the hop that
  // must be refused.
  options.redirects = {
      {token, 307,
       "http://127.0.0.1:" + std::to_string(server.port()) + token + "?xn_pretty=true"}};
  auto nginx = testsupport::NginxServer::start(options, &whyNot);
  ASSERT_TRUE(nginx) << whyNot;
  // This points the TLS client at nginx's certificate authority, so the https hop itself succeeds.
  testsupport::EnvVar trust("SSL_CERT_FILE", nginx->caFile().string());
  apiBase.reset();
  apiBase.emplace(kNingAPIBaseSetting,
                  platform::Value("https://127.0.0.1:" + std::to_string(nginx->httpsPort())));
  server.enqueue(
      replyWith(200, {{"Content-Type", "application/json"}}, testsupport::kNingLoginReply));
  service->loginWithUsername("ann", "pw");
  (void)awaitReply();
  // No request reached the plain-http server, so the redirect was refused before anything was sent
  // there.
  EXPECT_EQ(server.requestCount(), 0u);
  ASSERT_EQ(delegate.replies.size(), 1u);
  EXPECT_EQ(delegate.replies[0].type, "NING_AUTHENTICATE");
  EXPECT_TRUE(delegate.replies[0].error);
  EXPECT_FALSE(service->userIsLoggedin());
  EXPECT_EQ(storedTokenSecret(), "");
  // The https hop was made: the redirect came from nginx.
  ASSERT_TRUE(nginx->awaitAccessLogLines(1));
  EXPECT_NE(nginx->accessLogLines()[0].find("POST " + token), std::string::npos);
  // The warning is only for non-https bases, so it must not appear here.
  EXPECT_FALSE(capture.contains("in the clear")) << "an https base is not warned about";
}

// A plain-http API base sends the secrets readable: the first call says so, once, as the
// login gate does for a login URL that is not https.
TEST_F(NingDomainServiceTest, APlainHttpAPIBaseIsWarnedAboutOnce) {
  platform::ScopedLogCapture capture;
  logIn();
  server.enqueue(replyWith(200, {{"Content-Type", "application/json"}}, "{}"));
  service->updateStatus("x");
  (void)awaitReply();
  const auto lines = capture.lines();
  // Two calls are made, the login and the status update, yet only one warning line appears.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.find("ning: warning: the API base is not https") != l.npos &&
                                   l.find("in the clear") != l.npos;
                          }),
            1);
  // Both calls still reached the server, so the warning does not block a plain-http base.
  EXPECT_EQ(server.requestCount(), 2u) << "warned, not refused";
}

TEST_F(NingDomainServiceTest, AHostSettingThatMakesNoURLFailsOnALaterTurn) {
  // A base that does not parse into a URL makes makeRequest return null.
  platform::ScopedSetting broken(kNingAPIBaseSetting, platform::Value("not a url"));
  service->updateStatus("x");
  // The list is still empty right after the call: the error is posted for a later turn, not
  // delivered inside updateStatus.
  EXPECT_TRUE(delegate.replies.empty());
  ASSERT_TRUE(testsupport::waitFor([&] { return !delegate.replies.empty(); }));
  ASSERT_TRUE(delegate.replies[0].error);
  EXPECT_EQ(delegate.replies[0].error->code, http::UnableToCreateRequestErrorType);
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(NingDomainServiceTest, DestroyingTheServiceCancelsItsRequestsWithoutCallingBack) {
  logIn();
  // The gate holds the reply before its headers, keeping the request in flight while the service
  // is destroyed.
  auto gate = std::make_shared<testsupport::Gate>();
  auto held = replyWith(200, {}, R"({"success": true})");
  held.holdBeforeHead = gate;
  server.enqueue(held);
  service->getUserInformation();
  ASSERT_TRUE(testsupport::waitFor([&] { return gate->hasWaiter(); }));
  // This separate owner keeps the request alive after the service's list is gone.
  const std::shared_ptr<http::HTTPRequest> request = service->requests().at(0);
  const std::size_t before = delegate.replies.size();
  service.reset();
  gate->open();
  ASSERT_TRUE(testsupport::waitFor([&] { return request->complete(); }));
  // Whatever the request posted to the main loop runs now.
  ASSERT_TRUE(testsupport::runPostedWork());
  // No new reply arrives, because the destructor detached the delegate before cancelling.
  EXPECT_EQ(delegate.replies.size(), before);
  // The request ended as cancelled, not with the held reply.
  EXPECT_EQ(request->error()->code, http::RequestCancelledErrorType);
}

// A server that trickles its reply (each byte resets the idle time-out) cannot hold a
// call: at the deadline the delegate hears the time-out once, by name and by number.
TEST_F(NingDomainServiceTest, ATricklingServerFailsTheCallAtTheDeadline) {
  // The 1.5-second deadline is far shorter than the padded body needs when trickled at 40 ms
  // intervals.
  platform::ScopedSetting deadline(kNingDeadlineSetting, platform::Value(1.5));
  // The test runs once by address and once by host name, clearing the replies between runs.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    apiBase.reset();
    apiBase.emplace(kNingAPIBaseSetting, platform::Value("http://" + std::string(host) + ":" +
                                                         std::to_string(server.port())));
    delegate.replies.clear();
    server.enqueue(testsupport::HttpTestReply::trickle(
        std::string(testsupport::kNingLoginReply) + std::string(100000, ' '),
        testsupport::HttpTestReply::Framing::Chunked, std::chrono::milliseconds(40)));
    service->loginWithUsername("ann", "pw");
    (void)awaitReply();
    // Any further posted work is drained, so a second callback would show up in the count below.
    EXPECT_TRUE(testsupport::runPostedWork());
    ASSERT_EQ(delegate.replies.size(), 1u);
    EXPECT_EQ(delegate.replies[0].type, "NING_AUTHENTICATE");
    ASSERT_TRUE(delegate.replies[0].error);
    EXPECT_EQ(delegate.replies[0].error->code, http::RequestTimedOutErrorType);
    EXPECT_FALSE(service->userIsLoggedin());
    // Bytes did flow, so the failure came from the deadline and not from a silent server.
    EXPECT_GT(server.trickledBytes(), 0u);
  }
}

}  // namespace
}  // namespace social
