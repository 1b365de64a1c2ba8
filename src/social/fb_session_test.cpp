// The Facebook session: saving and resuming, logout, the shared session and the pacing of
// requests against the loopback peer (on the virtual clock).
#include "social/fb_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/base/app_home.h"
#include "platform/base/settings.h"
#include "platform/base/user_defaults.h"
#include "platform/net/cookie_storage.h"
#include "social/fb_request.h"
#include "social/keychain_item_wrapper.h"
#include "support/facebook_peer.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace social {
namespace {

using testsupport::waitFor;

// Logs each delegate callback as a short string in the order it arrives, so a test can check a
// whole sequence such as {"will logout 7", "did logout"} with one vector comparison.
struct SessionRecorder : FBSessionDelegate {
  void sessionDidLogin(FBSession&, std::uint64_t uid) override {
    calls.push_back("login " + std::to_string(uid));
  }
  void sessionDidNotLogin(FBSession&) override { calls.push_back("not login"); }
  void sessionWillLogout(FBSession&, std::uint64_t uid) override {
    calls.push_back("will logout " + std::to_string(uid));
  }
  void sessionDidLogout(FBSession&) override { calls.push_back("did logout"); }
  std::vector<std::string> calls;
};

// Reads the stored secret through a new wrapper rather than through the session, so the check sees
// what the keychain holds; a wrapper that finds no item starts from blank fields, so a deleted
// secret reads as "".
std::string keychainSecret(std::string_view identifier) {
  return KeychainItemWrapper(std::string(identifier), std::nullopt)
      .objectForKey(platform::kSecValueData)
      .stringValue();
}

// A domain cookie (hostOnly false), so the logout test can tell a cookie under the login host's
// domain from one under an unrelated domain.
platform::HTTPCookie cookie(std::string name, std::string domain) {
  platform::HTTPCookie c;
  c.name = std::move(name);
  c.value = "1";
  c.domain = std::move(domain);
  c.hostOnly = false;
  return c;
}

class FBSessionTest : public ::testing::Test {
 protected:
  // Every test gets its own app home, freshly reset user defaults and an empty shared cookie jar,
  // so a session or cookie saved by one test cannot be seen by the next.
  void SetUp() override {
    platform::RunLoop::main();
    ASSERT_TRUE(platform::AppHome::setRoot(home.path()));
    platform::UserDefaults::resetStandardForTesting();
    platform::sharedHTTPCookieStorage().removeAllCookies();
  }
  void TearDown() override { platform::sharedHTTPCookieStorage().removeAllCookies(); }

  testsupport::TempDir home;
  SessionRecorder delegate;
};

// The shared session is held weakly: once `first`, its only owner, is reset, there is no shared
// session, and `second` does not take its place until setSession is called.
TEST_F(FBSessionTest, TheFirstSessionMadeIsSharedUntilItGoes) {
  ASSERT_EQ(FBSession::session(), nullptr);
  auto first = FBSession::sessionForApplication("key", "secret", &delegate);
  auto second = FBSession::sessionForApplication("key2", "secret2", nullptr);
  EXPECT_EQ(FBSession::session(), first);
  EXPECT_EQ(first->delegates(), std::vector<FBSessionDelegate*>{&delegate});
  EXPECT_TRUE(second->delegates().empty());
  first.reset();
  EXPECT_EQ(FBSession::session(), nullptr);
  FBSession::setSession(second);
  EXPECT_EQ(FBSession::session(), second);
}

// The expiry is saved with its half second, and the key and secret are saved only as keychain
// items.
TEST_F(FBSessionTest, BeginKeepsTheKeyAndSecretInTheKeychainNotInTheUserDefaults) {
  auto session = FBSession::sessionForApplication("key", "secret", &delegate);
  const auto expires = platform::Date::fromTimeIntervalSince1970(1893456000.5);
  session->begin(1234567890123ull, "the-session-key", "the-session-secret", expires);
  EXPECT_TRUE(session->isConnected());

  auto& defaults = platform::UserDefaults::standard();
  EXPECT_EQ(defaults.integerForKey(kFBUserIdKey), 1234567890123);
  const platform::Value saved = defaults.objectForKey(kFBSessionExpiresKey);
  ASSERT_NE(saved.asDate(), nullptr);
  EXPECT_EQ(saved.asDate()->timeIntervalSince1970(), 1893456000.5);
  EXPECT_EQ(keychainSecret(kSessionKeyKeychainIdentifier), "the-session-key");
  EXPECT_EQ(keychainSecret(kSessionSecretKeychainIdentifier), "the-session-secret");
  // The raw defaults file is searched so the check covers the bytes on disk and not only what the
  // defaults API returns; the non-empty assertion keeps the search from passing on an empty file.
  std::ifstream file(defaults.filePath(), std::ios::binary);
  std::string stored{std::istreambuf_iterator<char>(file), {}};
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.find("the-session-key"), std::string::npos);
  EXPECT_EQ(stored.find("the-session-secret"), std::string::npos);
}

// In each case one session saves a session and a second, new session resumes it. Uid 0 does not
// resume even without an expiry, and a past expiry refuses the resume without telling any
// delegate.
TEST_F(FBSessionTest, ResumeRestoresOnlyAnUnexpiredSavedSession) {
  const double now = platform::Date::now().timeIntervalSince1970();
  struct Case {
    const char* name;
    std::uint64_t uid;
    std::optional<double> expiresIn;  // seconds from now; none: no expiry saved
    bool resumes;
  } cases[] = {
      {"no expiry", 42, std::nullopt, true},
      {"expires later", 42, 3600, true},
      {"expired", 42, -1, false},
      {"no user", 0, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // Defaults are reset for each case so that an expiry saved by an earlier case cannot carry
    // over into a case that saves none.
    platform::UserDefaults::resetStandardForTesting();
    auto& defaults = platform::UserDefaults::standard();
    {
      // The writer is destroyed at the end of this block, before the reading session is made, so
      // the resume sees only what begin saved.
      auto writer = FBSession::create("key", "secret", "");
      std::optional<platform::Date> expires;
      if (c.expiresIn) expires = platform::Date::fromTimeIntervalSince1970(now + *c.expiresIn);
      writer->begin(c.uid, "saved-key", "saved-secret", expires);
    }
    SessionRecorder d;
    auto session = FBSession::sessionForApplication("key", "secret", &d);
    EXPECT_EQ(session->resume(), c.resumes) << c.name;
    EXPECT_EQ(session->isConnected(), c.resumes) << c.name;
    if (c.resumes) {
      EXPECT_EQ(session->uid(), 42u) << c.name;
      EXPECT_EQ(session->sessionKey(), "saved-key") << c.name;
      EXPECT_EQ(session->sessionSecret(), "saved-secret") << c.name;
      EXPECT_EQ(d.calls, std::vector<std::string>{"login 42"}) << c.name;
    } else {
      EXPECT_TRUE(d.calls.empty()) << c.name;
    }
    // An expired session stays saved.
    EXPECT_EQ(defaults.integerForKey(kFBUserIdKey), std::int64_t(c.uid)) << c.name;
  }
}

// This session never began, so it is not connected; logout still removes the saved uid, blanks the
// keychain key and deletes only the cookies under the login host's domain, and it tells no
// delegate.
TEST_F(FBSessionTest, LogoutWithoutSessionKeyClearsSavedKeysAndCookiesAndTellsNoDelegate) {
  platform::ScopedSetting web(kFacebookWebURLSetting, "https://www.facebook.com");
  FBSession::create("key", "secret", "")->begin(7, "k", "s", std::nullopt);
  auto& jar = platform::sharedHTTPCookieStorage();
  jar.setCookie(cookie("c_user", "facebook.com"));
  jar.setCookie(cookie("other", "example.com"));

  auto session = FBSession::sessionForApplication("key", "secret", &delegate);
  ASSERT_FALSE(session->isConnected());
  session->logout();
  EXPECT_TRUE(delegate.calls.empty());
  EXPECT_TRUE(platform::UserDefaults::standard().objectForKey(kFBUserIdKey).isNull());
  EXPECT_EQ(keychainSecret(kSessionKeyKeychainIdentifier), "");
  auto left = jar.cookies();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "other");
}

TEST_F(FBSessionTest, LogoutOfAConnectedSessionTellsTheDelegatesAndForgetsIt) {
  auto session = FBSession::sessionForApplication("key", "secret", &delegate);
  session->begin(7, "k", "s", std::nullopt);
  session->logout();
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"will logout 7", "did logout"}));
  EXPECT_FALSE(session->isConnected());
  EXPECT_EQ(session->uid(), 0u);
  EXPECT_EQ(session->sessionSecret(), "");
  // A new session cannot resume afterwards, which shows that logout removed the saved session and
  // not just the fields in memory.
  EXPECT_FALSE(FBSession::create("key", "secret", "")->resume());
}

// Only the first cancelLogin reaches the delegate; after begin the session is connected and
// cancelLogin stays silent.
TEST_F(FBSessionTest, CancelLoginTellsTheDelegatesOnlyWhenNotConnected) {
  auto session = FBSession::sessionForApplication("key", "secret", &delegate);
  session->cancelLogin();
  session->begin(7, "k", "s", std::nullopt);
  session->cancelLogin();
  EXPECT_EQ(delegate.calls, std::vector<std::string>{"not login"});
}

// Four calls within a moment: three start, the fourth two seconds after the first.
TEST_F(FBSessionTest, AFourthRequestWithinTwoSecondsWaitsForTheNextBurst) {
  // The loopback peer serves https with its own CA, so SSL_CERT_FILE makes that CA trusted and the
  // API host setting sends REST calls to the peer.
  std::string whyNot;
  auto peer = testsupport::FacebookPeer::start({}, &whyNot);
  ASSERT_NE(peer, nullptr) << whyNot;
  testsupport::EnvVar trust("SSL_CERT_FILE", peer->caFile().string());
  platform::ScopedSetting api(kFacebookAPIHostSetting, peer->apiHost());

  // On the virtual clock, the burst timer fires only when the test advances the clock.
  platform::VirtualClock clock;
  auto session = FBSession::sessionForApplication("key", "app-secret", nullptr);
  session->begin(7, "session-key", "", std::nullopt);
  std::vector<std::shared_ptr<FBRequest>> requests;
  for (int i = 0; i < 4; ++i) {
    requests.push_back(FBRequest::requestWithSession(session));
    requests.back()->call("facebook.fql.query",
                          {{"query", platform::Value("q" + std::to_string(i))}});
  }
  // The first three requests start inside call(); the fourth reaches the burst limit of three and
  // waits in the queue.
  EXPECT_TRUE(requests[2]->loading());
  EXPECT_FALSE(requests[3]->loading());
  EXPECT_EQ(session->queuedRequestCount(), 1u);
  ASSERT_TRUE(waitFor([&] { return peer->requests().size() == 3; }));

  // At 1990 ms the two-second burst is not over, so the queued request must still be waiting; the
  // next 10 ms reaches exactly 2000 ms and lets it start.
  testsupport::advanceAndRunDue(clock, std::chrono::milliseconds(1990));
  EXPECT_FALSE(requests[3]->loading());
  clock.advance(std::chrono::milliseconds(10));
  ASSERT_TRUE(waitFor([&] { return peer->requests().size() == 4; }));
  EXPECT_EQ(session->queuedRequestCount(), 0u);
  ASSERT_TRUE(waitFor([&] {
    return std::none_of(requests.begin(), requests.end(), [](auto& r) { return r->loading(); });
  }));
  // The delayed request still carries its own parameters (q3), and every request, the delayed one
  // too, passes the peer's signature check.
  auto received = peer->requests();
  EXPECT_EQ(*received[3].field("query"), "q3");
  for (const auto& r : received) EXPECT_EQ(r.sig, "ok");
}

}  // namespace
}  // namespace social
