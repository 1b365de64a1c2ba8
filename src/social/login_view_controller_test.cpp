/*
 * Tests the login screen against a local HTTP test server from RequestFixture, and against nginx
 * for https redirects. Each test gets a new controller as the window's root, reset user defaults
 * and no shown alerts. submit() types both fields, taps Return and waits for the overlay to go.
 * Every outcome removes the overlay, so the checks that follow see a finished attempt.
 * GateDelegate records each success callback, so an empty list means the gate stayed shut.
 */
#include "social/login_view_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/user_defaults.h"
#include "platform/ui/application.h"
#include "platform/ui/view_dump.h"
#include "social/keychain_item_wrapper.h"
#include "support/host_names.h"
#include "support/nginx_server.h"
#include "support/request_fixture.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace social {
namespace {

using testsupport::replyWith;

struct GateDelegate : LoginViewControllerDelegate {
  void loginViewController(LoginViewController&, bool didAuthenticate) override {
    calls.push_back(didAuthenticate);
  }
  // One entry per callback. The screen only ever passes true, so the count is what the tests
  // check.
  std::vector<bool> calls;
};

class LoginViewControllerTest : public testsupport::RequestFixture {
 protected:
  void SetUp() override {
    RequestFixture::SetUp();
    platform::UserDefaults::resetStandardForTesting();
    platform::AlertView::clearShownAlerts();
    login = std::make_shared<LoginViewController>();
    login->setLoginURL(server.url("/login"));
    login->setDelegate(&delegate);
    window.setRootViewController(login.get());
    window.makeKeyAndVisible();
  }
  // The window's root is detached before the controller is destroyed, because the window holds
  // only a raw pointer to it.
  void TearDown() override {
    window.setRootViewController(nullptr);
    login.reset();
    platform::AlertView::clearShownAlerts();
    RequestFixture::TearDown();
  }

  // Types both fields and taps Go on the keyboard, then waits for the reply to land.
  void submit(const std::string& user, const std::string& password) {
    login->usernameField()->setText(user);
    login->passwordField()->setText(password);
    ASSERT_TRUE(login->passwordField()->becomeFirstResponder());
    ASSERT_TRUE(platform::Keyboard::shared().tapReturnKey());
    // Both requestFinished and requestFailed remove the overlay, and a refused URL removes it
    // synchronously, so this wait ends every kind of attempt.
    ASSERT_TRUE(testsupport::waitFor([&] { return login->loginInProgressView() == nullptr; }));
  }

  // Reads through a new wrapper, so the result comes from the keychain. It is "" when no item
  // exists.
  std::string storedKey() {
    return KeychainItemWrapper(std::string(kEncryptionKeychainIdentifier), std::nullopt)
        .objectForKey(platform::kSecValueData)
        .stringValue();
  }

  platform::Window window;
  std::shared_ptr<LoginViewController> login;
  GateDelegate delegate;
};

TEST_F(LoginViewControllerTest, TheFormShowsBothFieldsWithTheKeyboardOnTheUserName) {
  const std::string dump = platform::dumpWindow(window);
  EXPECT_NE(dump.find("TextField {10, 110, 300, 40} \"placeholder: Username\""), std::string::npos)
      << dump;
  EXPECT_NE(dump.find("TextField {10, 160, 300, 40} \"placeholder: Password\""), std::string::npos);
  // The dump lists the keyboard settings of the field that has the keyboard, which confirms the
  // user name field took it in viewWillAppear.
  EXPECT_NE(dump.find("Keyboard type 7 return 1 for TextField"), std::string::npos);
  EXPECT_TRUE(login->usernameField()->isFirstResponder());
  EXPECT_TRUE(login->passwordField()->isSecureTextEntry());
}

TEST_F(LoginViewControllerTest, TheReplyDecidesWhetherTheGateOpens) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    bool passes;
  };
  // Only a status below 400 with a JSON object whose authenticated is true or non-zero passes.
  // "array" is valid JSON but not an object, so it fails.
  const Case cases[] = {
      {"true", 200, R"({"authenticated": true})", true},
      {"one", 200, R"({"authenticated": 1})", true},
      {"zero", 200, R"({"authenticated": 0})", false},
      {"false", 200, R"({"authenticated": false})", false},
      {"null", 200, R"({"authenticated": null})", false},
      {"missing", 200, R"({"encryption_key": "a2V5"})", false},
      {"not JSON", 200, "<html>welcome</html>", false},
      {"array", 200, R"([true])", false},
      {"server error", 500, R"({"authenticated": true})", false},
  };
  for (const Case& c : cases) {
    delegate.calls.clear();
    platform::AlertView::clearShownAlerts();
    // One reply is queued per case, and each submit uses it.
    server.enqueue(replyWith(c.status, {{"Content-Type", "application/json"}}, c.body));
    submit("ann@example.org", "pw");
    EXPECT_EQ(delegate.calls, c.passes ? std::vector<bool>{true} : std::vector<bool>{}) << c.name;
    const auto alerts = platform::AlertView::shownAlerts();
    if (c.passes) {
      EXPECT_TRUE(alerts.empty()) << c.name;
    } else {
      ASSERT_EQ(alerts.size(), 1u) << c.name;
      EXPECT_EQ(alerts[0]->title(), "Login Failed");
      EXPECT_EQ(alerts[0]->message(), "Invalid username/password combination.");
      // The form keeps its texts for another try.
      EXPECT_EQ(login->usernameField()->text(), "ann@example.org") << c.name;
      EXPECT_EQ(login->passwordField()->text(), "pw") << c.name;
    }
  }
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/login");
  // The fields are sent in the order they were added, with "@" URL-encoded as %40.
  EXPECT_EQ(requests[0].body, "username=ann%40example.org&password=pw");
}

// The login server reached by its address and by its name; a name that resolves nowhere
// fails as no connection does.
TEST_F(LoginViewControllerTest, ReachesTheServerByNameAndByNumber) {
  for (const auto& c : testsupport::hostNameCases()) {
    delegate.calls.clear();
    platform::AlertView::clearShownAlerts();
    // Nothing is queued for a name that does not resolve, because no request reaches the server.
    if (c.resolves) server.enqueue(replyWith(200, {}, R"({"authenticated": true})"));
    login->setLoginURL(testsupport::withHost(server.url("/login"), c.host));
    submit("ann", "pw");
    EXPECT_EQ(delegate.calls, c.resolves ? std::vector<bool>{true} : std::vector<bool>{})
        << c.host;
    EXPECT_EQ(platform::AlertView::shownAlerts().size(), c.resolves ? 0u : 1u) << c.host;
  }
  // Asserts that exactly two of the host cases reached the server.
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(LoginViewControllerTest, NoConnectionFailsAndOKGivesTheKeyboardBack) {
  login->setLoginURL("http://127.0.0.1:1/login");
  // Nothing answers at this address, so this covers requestFailed rather than a bad reply.
  submit("ann", "pw");
  ASSERT_EQ(platform::AlertView::shownAlerts().size(), 1u);
  EXPECT_TRUE(delegate.calls.empty());
  // textFieldShouldReturn resigned the field, so no keyboard shows behind the alert.
  EXPECT_FALSE(platform::Keyboard::shared().isVisible());
  ASSERT_TRUE(login->loginFailedAlertView()->tapButtonAtIndex(0));
  EXPECT_TRUE(login->usernameField()->isFirstResponder());
}

TEST_F(LoginViewControllerTest, ReturnInTheUserNameFieldSubmitsAtOnce) {
  server.enqueue(replyWith(200, {}, R"({"authenticated": true})"));
  login->usernameField()->setText("ann");
  // viewWillAppear gave the keyboard to the user name field, so Return there submits with the
  // password still empty.
  ASSERT_TRUE(platform::Keyboard::shared().tapReturnKey());  // the user name field has it
  EXPECT_FALSE(platform::Keyboard::shared().isVisible());
  ASSERT_NE(login->loginInProgressView(), nullptr);
  // The frame is checked before the reply lands, while the overlay is still up.
  EXPECT_EQ(login->loginInProgressView()->frame(), platform::Rect(85, 80, 150, 150));
  EXPECT_EQ(login->loginInProgressView()->labelView()->text(), "Loggin in. . .");
  ASSERT_TRUE(testsupport::waitFor([&] { return !delegate.calls.empty(); }));
  EXPECT_EQ(server.requests().at(0).body, "username=ann&password=");
}

// The second login's reset replaces the first key. The third reply's null key sets the flag false.
// The log capture covers both debug and plain log lines and must contain neither key.
TEST_F(LoginViewControllerTest, EachLoginRewritesTheKeyAndTheFlagAndNeverLogsTheKey) {
  platform::ScopedLogCapture capture;
  server.enqueue(replyWith(200, {}, R"({"authenticated": true, "encryption_key": "Zmlyc3Q="})"));
  submit("ann", "pw");
  EXPECT_EQ(storedKey(), "Zmlyc3Q=");
  EXPECT_TRUE(platform::UserDefaults::standard().boolForKey(kEncryptionKeySetDefault));

  server.enqueue(replyWith(200, {}, R"({"authenticated": true, "encryption_key": "c2Vjb25k"})"));
  submit("ann", "pw");
  EXPECT_EQ(storedKey(), "c2Vjb25k");

  server.enqueue(replyWith(200, {}, R"({"authenticated": true, "encryption_key": null})"));
  submit("ann", "pw");
  EXPECT_FALSE(platform::UserDefaults::standard().boolForKey(kEncryptionKeySetDefault));
  EXPECT_EQ(delegate.calls.size(), 3u);
  EXPECT_FALSE(capture.contains("Zmlyc3Q="));
  EXPECT_FALSE(capture.contains("c2Vjb25k"));
}

TEST_F(LoginViewControllerTest, PlainHTTPWarnsOnceOrIsRefusedWhenHTTPSIsRequired) {
  platform::ScopedLogCapture capture;
  server.enqueue(replyWith(200, {}, R"({"authenticated": false})"));
  server.enqueue(replyWith(200, {}, R"({"authenticated": false})"));
  // Both requests reach the server and fail authentication, but the static flag lets only the
  // first one log the warning.
  submit("ann", "pw");
  submit("ann", "pw");
  const auto lines = capture.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("in the clear") != l.npos; }),
            1);
  EXPECT_EQ(server.requestCount(), 2u);

  platform::AlertView::clearShownAlerts();
  platform::Settings::shared().set(std::string(kLoginRequiresHTTPSSetting.key),
                                   platform::Value(true));
  submit("ann", "pw");
  // Removed right after the submit, so later steps and tests use the default.
  platform::Settings::shared().remove(kLoginRequiresHTTPSSetting.key);
  // With the setting on, the plain-http URL is refused before any request, so the count stays at 2
  // and one alert shows.
  EXPECT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(platform::AlertView::shownAlerts().size(), 1u);
}

// An https login whose server redirects to plain http: the gate's https start holds for
// every hop. With a 302 the plain-http server's reply would open the gate; with a 307
// (login_requires_https on) the password would be posted there in the clear. Neither
// reaches the plain-http server, the gate stays shut and no key is stored.
TEST_F(LoginViewControllerTest, AnHttpsLoginRedirectedToPlainHttpNeitherSendsNorOpens) {
  std::string whyNot;
  testsupport::NginxOptions options;
  const std::string plain = "http://127.0.0.1:" + std::to_string(server.port());
  options.redirects = {{"/found", 302, plain + "/login"}, {"/temporary", 307, plain + "/login"}};
  auto nginx = testsupport::NginxServer::start(options, &whyNot);
  ASSERT_TRUE(nginx) << whyNot;
  // Makes the https client trust nginx's test CA while this guard lives, so the first hop succeeds
  // and only the redirect can fail it.
  testsupport::EnvVar trust("SSL_CERT_FILE", nginx->caFile().string());
  const std::string https = "https://127.0.0.1:" + std::to_string(nginx->httpsPort());
  const std::string opens = R"({"authenticated": true, "encryption_key": "a2V5"})";
  struct Case {
    const char* path;
    bool requireHTTPS;
  };
  for (const Case& c : {Case{"/found", false}, Case{"/temporary", true}}) {
    SCOPED_TRACE(c.path);
    platform::AlertView::clearShownAlerts();
    if (c.requireHTTPS) {
      platform::Settings::shared().set(std::string(kLoginRequiresHTTPSSetting.key),
                                       platform::Value(true));
    }
    // Queued so a request that wrongly followed the redirect would get an opening reply. A request
    // count of 0 shows none did.
    server.enqueue(replyWith(200, {{"Content-Type", "application/json"}}, opens));
    login->setLoginURL(https + c.path);
    submit("ann", "pw");
    platform::Settings::shared().remove(kLoginRequiresHTTPSSetting.key);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_TRUE(delegate.calls.empty());
    ASSERT_EQ(platform::AlertView::shownAlerts().size(), 1u);
    EXPECT_EQ(platform::AlertView::shownAlerts()[0]->title(), "Login Failed");
    EXPECT_EQ(storedKey(), "");
    EXPECT_FALSE(platform::UserDefaults::standard().boolForKey(kEncryptionKeySetDefault));
  }
  // The https hops themselves were made: the redirects came from nginx.
  ASSERT_TRUE(nginx->awaitAccessLogLines(2));
}

// A server that trickles its reply (each byte resets the idle time-out) cannot hold the
// gate: at the deadline the overlay goes and the login fails once, by name and by number.
TEST_F(LoginViewControllerTest, ATricklingServerFailsTheLoginAtTheDeadline) {
  // The deadline drops to 1.5 s for this test only, so the test runs quickly.
  platform::ScopedSetting deadline(kLoginDeadlineSetting, platform::Value(1.5));
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    delegate.calls.clear();
    platform::AlertView::clearShownAlerts();
    // The padding makes the body far too long to finish before the deadline, so only the total
    // time-out can end the attempt.
    server.enqueue(testsupport::HttpTestReply::trickle(
        R"({"authenticated": true})" + std::string(100000, ' '),
        testsupport::HttpTestReply::Framing::ContentLength, std::chrono::milliseconds(40)));
    login->setLoginURL("http://" + std::string(host) + ":" + std::to_string(server.port()) +
                       "/login");
    const std::size_t trickledBefore = server.trickledBytes();
    submit("ann@example.org", "pw");
    // The growing byte count shows data kept arriving, so the failure came from the total deadline
    // and not an idle time-out.
    EXPECT_GT(server.trickledBytes(), trickledBefore);  // the server was sending all along
    EXPECT_TRUE(delegate.calls.empty());
    const auto alerts = platform::AlertView::shownAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "Login Failed");
  }
}

}  // namespace
}  // namespace social
