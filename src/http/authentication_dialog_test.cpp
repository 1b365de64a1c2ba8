// The authentication dialog with real requests against the scripted loopback server: one
// answer for every waiting request of a realm, the queue of dialogs, the screen's texts
// and fields, and what happens without a presenter.
#include "http/authentication_dialog.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

#include "http/http_request.h"
#include "platform/base/app_home.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/ui/application.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view_dump.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace http {
namespace {

using testsupport::HttpTestReply;
using testsupport::HttpTestServer;
using testsupport::waitFor;

// Builds a challenge reply. Status 407 puts the value in Proxy-Authenticate and any other status
// puts it in WWW-Authenticate; the reason stays "Unauthorized" either way.
HttpTestReply challenge(const std::string& value, int status = 401) {
  HttpTestReply reply;
  reply.status = status;
  reply.reason = "Unauthorized";
  reply.headers = {{status == 407 ? "Proxy-Authenticate" : "WWW-Authenticate", value}};
  return reply;
}

// Stands for the person at the screen: remembers each dialog that appeared and, when
// told to, types and presses a button as soon as one appears.
class TestPresenter : public AuthenticationDialogPresenter {
 public:
  // Holds each dialog through shared_from_this so tests can inspect it after it leaves the screen.
  // With answerAtOnce it logs in inside this callback, which the synchronous test needs because
  // its own thread is blocked in startSynchronous.
  void authenticationDialogDidAppear(AuthenticationDialog& dialog) override {
    dialogs.push_back(dialog.shared_from_this());
    if (answerAtOnce) login(dialog, "alice", "s3cret");
  }
  // Fills the fields without pressing anything. The domain field is set only when the dialog has
  // one, which in these tests is the NTLM case.
  static void type(AuthenticationDialog& dialog, const std::string& user,
                   const std::string& password, const std::string& domain = "") {
    dialog.usernameField()->setText(user);
    dialog.passwordField()->setText(password);
    if (dialog.domainField()) dialog.domainField()->setText(domain);
  }
  static void login(AuthenticationDialog& dialog, const std::string& user,
                    const std::string& password, const std::string& domain = "") {
    type(dialog, user, password, domain);
    // The right bar button acts as login and the left one, in cancel below, as cancel. A failing
    // ASSERT here returns only from this helper, but it still marks the test failed.
    ASSERT_TRUE(dialog.navigationItem().rightBarButtonItem()->tap());
  }
  static void cancel(AuthenticationDialog& dialog) {
    ASSERT_TRUE(dialog.navigationItem().leftBarButtonItem()->tap());
  }

  // Every dialog shown, in the order they appeared. The list keeps growing across the cases of one
  // test, so loops track their own count.
  std::vector<std::shared_ptr<AuthenticationDialog>> dialogs;
  bool answerAtOnce = false;
};

// Sends plain http requests through the scripted server as their proxy.
class ServerAsProxy {
 public:
  // Points the http_proxy setting at the loopback server's port for this object's lifetime, so
  // requests for other hosts are sent to the scripted server.
  explicit ServerAsProxy(const HttpTestServer& server)
      : proxy_("http_proxy", platform::Value("http://127.0.0.1:" + std::to_string(server.port()))) {
  }

 private:
  // The test programs keep 127.0.0.1 out of proxies; here it is the proxy.
  testsupport::EnvVar noProxy_{"no_proxy", std::nullopt};
  testsupport::EnvVar noProxyUpper_{"NO_PROXY", std::nullopt};
  // Declared after the two EnvVar members, so it is made after them and undone before them.
  platform::ScopedSetting proxy_;
};

// Each test gets a fresh app home, an empty session and a running server, and the presenter is
// installed for every test; one test removes it again.
class AuthenticationDialogTest : public ::testing::Test {
 protected:
  // The main run loop is made first. The home is then pointed at the temporary directory before
  // anything can write under it, and the session is cleared so nothing from an earlier test
  // carries over.
  void SetUp() override {
    platform::RunLoop::main();
    ASSERT_TRUE(platform::AppHome::setRoot(home.path()));
    HTTPRequest::clearSession();
    AuthenticationDialog::setPresenter(&presenter);
    ASSERT_TRUE(server.start());
  }
  // The shared dialog is dismissed while the presenter is still set. The session is cleared again
  // after the server stops.
  void TearDown() override {
    AuthenticationDialog::dismissSharedDialog();
    AuthenticationDialog::setPresenter(nullptr);
    server.stop();
    HTTPRequest::clearSession();
  }

  // Started asynchronously so the test thread stays free to run the loop inside waitFor while the
  // request meets its challenge.
  std::shared_ptr<HTTPRequest> startRequest(const std::string& path) {
    auto r = HTTPRequest::requestWithURL(*platform::URL::parse(server.url(path)));
    r->setShouldPresentAuthenticationDialog(true);
    r->startAsynchronous();
    return r;
  }
  // Two requests that meet these challenges: the first gets the dialog, the second waits.
  std::pair<std::shared_ptr<HTTPRequest>, std::shared_ptr<HTTPRequest>> startTwoWaitingRequests(
      const std::string& firstChallenge, const std::string& secondChallenge) {
    server.enqueue(challenge(firstChallenge));
    server.enqueue(challenge(secondChallenge));
    auto first = startRequest("/first");
    // The second request starts only once the first dialog is up, so it joins the waiting list
    // instead of getting a dialog.
    EXPECT_TRUE(waitFor([&] { return presenter.dialogs.size() == 1; }));
    auto second = startRequest("/second");
    EXPECT_TRUE(waitFor([] { return AuthenticationDialog::waitingRequests().size() == 1; }));
    return {first, second};
  }
  // Both conditions are required: a request counts as done only when it has completed and is no
  // longer running.
  static bool finished(const std::shared_ptr<HTTPRequest>& r) {
    return r->complete() && !r->inProgress();
  }

  // Declared first, so the temporary home is made before the server and presenter and removed
  // after them.
  testsupport::TempDir home;
  HttpTestServer server;
  TestPresenter presenter;
};

TEST_F(AuthenticationDialogTest, OneLoginServesEveryWaitingRequestForTheRealm) {
  // Both requests meet the same realm, so the single dialog covers both of them, as the count of
  // two below shows.
  auto [first, second] = startTwoWaitingRequests("Basic realm=\"vault\"", "Basic realm=\"vault\"");
  ASSERT_EQ(presenter.dialogs.size(), 1u);
  auto dialog = presenter.dialogs[0];
  EXPECT_EQ(dialog->request(), first);
  EXPECT_EQ(dialog->type(), AuthenticationDialog::ServerCredentials);
  EXPECT_EQ(dialog->requestsRequiringTheseCredentials().size(), 2u);

  // One login answers both requests, and each then carries the typed credentials.
  TestPresenter::login(*dialog, "alice", "s3cret");
  ASSERT_TRUE(waitFor([&] { return finished(first) && finished(second); }));
  for (const auto& r : {first, second}) {
    ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
    EXPECT_EQ(r->username(), "alice");
    EXPECT_EQ(r->password(), "s3cret");
  }
  EXPECT_TRUE(AuthenticationDialog::waitingRequests().empty());
  EXPECT_FALSE(AuthenticationDialog::sharedDialog());
  EXPECT_EQ(presenter.dialogs.size(), 1u);
  auto requests = server.requests();
  // The server sees two challenged attempts, then the two retries. The retries carry identical
  // Authorization values built from the typed credentials.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].header("Authorization"), "Basic YWxpY2U6czNjcmV0");
  EXPECT_EQ(requests[3].header("Authorization"), "Basic YWxpY2U6czNjcmV0");
}

TEST_F(AuthenticationDialogTest, ARequestForAnotherRealmGetsItsOwnDialogAfterwards) {
  // The realms differ, so the first dialog covers only its own request and the second request
  // keeps waiting.
  auto [first, second] = startTwoWaitingRequests("Basic realm=\"one\"", "Basic realm=\"two\"");
  ASSERT_EQ(presenter.dialogs.size(), 1u);
  ASSERT_EQ(presenter.dialogs[0]->requestsRequiringTheseCredentials().size(), 1u);

  TestPresenter::login(*presenter.dialogs[0], "alice", "s3cret");
  ASSERT_TRUE(waitFor([&] { return finished(first); }));
  EXPECT_FALSE(first->error());
  // Once the first dialog closes, the waiting request moves into a new shared dialog. This leaves
  // the waiting list empty while that request is still unfinished.
  ASSERT_EQ(presenter.dialogs.size(), 2u);
  EXPECT_EQ(presenter.dialogs[1]->request(), second);
  EXPECT_EQ(AuthenticationDialog::sharedDialog(), presenter.dialogs[1]);
  EXPECT_TRUE(AuthenticationDialog::waitingRequests().empty());
  EXPECT_FALSE(finished(second));

  // Cancelling ends the request with AuthenticationErrorType and leaves no shared dialog.
  TestPresenter::cancel(*presenter.dialogs[1]);
  ASSERT_TRUE(waitFor([&] { return finished(second); }));
  ASSERT_TRUE(second->error());
  EXPECT_EQ(second->error()->code, AuthenticationErrorType);
  EXPECT_FALSE(AuthenticationDialog::sharedDialog());
}

TEST_F(AuthenticationDialogTest, TheScreenShowsHostRealmFieldsAndWhetherThePasswordGoesInTheClear) {
  // Basic and Digest give one section, with the realm as its header. NTLM gives two sections, a
  // domain field and no realm, so its header is read as empty through value_or.
  struct Case {
    std::string challenge;
    int sections;
    std::string realm;
    std::string footer;
  } cases[] = {
      {"Basic realm=\"vault\"", 1, "vault", "Password will be sent in the clear."},
      {"Digest realm=\"vault\", nonce=\"n\", qop=\"auth\"", 1, "vault",
       "Password will be sent securely."},
      {"NTLM", 2, "", "Password will be sent securely."},
  };
  // Dialogs collect across cases, so the next one is found at this index.
  std::size_t shown = 0;
  for (const auto& c : cases) {
    server.enqueue(challenge(c.challenge));
    auto r = startRequest("/");
    ASSERT_TRUE(waitFor([&] { return presenter.dialogs.size() == shown + 1; })) << c.challenge;
    auto dialog = presenter.dialogs[shown++];
    ASSERT_EQ(dialog->tableView()->numberOfSections(), c.sections) << c.challenge;
    EXPECT_EQ(dialog->navigationBar()->title(), "127.0.0.1");
    EXPECT_EQ(dialog->prompt(), "Login to this secure server.");
    EXPECT_EQ(dialog->titleForHeaderInSection(*dialog->tableView(), 0).value_or(""), c.realm);
    EXPECT_EQ(dialog->titleForFooterInSection(c.sections - 1), c.footer) << c.challenge;
    EXPECT_EQ(dialog->usernameField()->placeholder(), "User");
    EXPECT_TRUE(dialog->usernameField()->isFirstResponder());
    EXPECT_TRUE(dialog->passwordField()->isSecureTextEntry());
    EXPECT_EQ(dialog->domainField() != nullptr, c.sections == 2);
    TestPresenter::type(*dialog, "alice", "pw");
    // The dump shows what is drawn. The typed password appears as two bullets, one for each letter
    // of "pw", and never as the letters themselves.
    std::string dump = platform::dumpViewTree(*dialog->view());
    for (const std::string& text :
         {std::string("NavigationBar"), std::string("\"127.0.0.1\""),
          std::string("\"Login to this secure server.\""), std::string("\"alice\""),
          std::string("\"\u2022\u2022\""), std::string("\"" + c.footer + "\"")}) {
      EXPECT_NE(dump.find(text), std::string::npos) << text << "\n" << dump;
    }
    EXPECT_EQ(dump.find("\"pw\""), std::string::npos) << dump;
    EXPECT_EQ(dump.find("placeholder: Domain") != std::string::npos, c.sections == 2) << dump;

    // Turned sideways, the prompt goes.
    ASSERT_TRUE(dialog->rotateToInterfaceOrientation(platform::kInterfaceOrientationLandscapeLeft));
    EXPECT_EQ(dialog->prompt(), "");
    EXPECT_EQ(dialog->navigationBar()->frame().height(), 44);
    // Each case cancels its dialog and waits for its request, so the next case starts with no
    // shared dialog.
    TestPresenter::cancel(*dialog);
    ASSERT_TRUE(waitFor([&] { return finished(r); }));
    EXPECT_EQ(r->error()->code, AuthenticationErrorType);
  }
}

// Showing the dialog turns on device-orientation notifications, and the test first checks that
// they were off before it.
TEST_F(AuthenticationDialogTest, TheKeyboardAndTheTurningDeviceReshapeTheDialog) {
  auto& app = platform::Application::sharedApplication();
  ASSERT_FALSE(app.isGeneratingDeviceOrientationNotifications());
  server.enqueue(challenge("Basic realm=\"vault\""));
  auto r = startRequest("/");
  ASSERT_TRUE(waitFor([&] { return presenter.dialogs.size() == 1; }));
  auto dialog = presenter.dialogs[0];
  EXPECT_TRUE(app.isGeneratingDeviceOrientationNotifications());

  // The user field took the keyboard: the table keeps its rows above it.
  EXPECT_TRUE(platform::Keyboard::shared().isVisible());
  EXPECT_EQ(dialog->tableView()->contentInset().bottom, platform::kKeyboardHeight);
  EXPECT_EQ(dialog->tableView()->scrollIndicatorInsets().bottom, platform::kKeyboardHeight);

  struct Turn {
    int orientation;
    float angle;  // of the view's transform, in radians
    platform::Rect frame;
  };
  // A quarter turn. The transform's a and b entries are the cosine and sine of the angle, for
  // example 0 and 1 for landscape left.
  const float kQuarter = static_cast<float>(M_PI / 2);
  const Turn turns[] = {
      {platform::kInterfaceOrientationLandscapeLeft, kQuarter, platform::Rect(0, 20, 460, 320)},
      {platform::kInterfaceOrientationLandscapeRight, -kQuarter, platform::Rect(0, 20, 460, 320)},
      {platform::kInterfaceOrientationPortraitUpsideDown, 2 * kQuarter,
       platform::Rect(0, 20, 320, 460)},
      {platform::kInterfaceOrientationPortrait, 0, platform::Rect(0, 20, 320, 460)},
  };
  // Animations are cleared before each turn, so exactly one 0.3-second animation is counted per
  // turn. The frame stays 20 points below the top: 460 by 320 on its side and 320 by 460 upright.
  for (const Turn& t : turns) {
    platform::View::clearAnimations();
    app.setStatusBarOrientation(t.orientation);
    app.setDeviceOrientation(t.orientation);
    const auto& transform = dialog->view()->transform();
    EXPECT_NEAR(transform.a, std::cos(t.angle), 1e-5) << t.orientation;
    EXPECT_NEAR(transform.b, std::sin(t.angle), 1e-5) << t.orientation;
    EXPECT_EQ(dialog->view()->frame(), t.frame) << t.orientation;
    ASSERT_EQ(platform::View::animations().size(), 1u);
    EXPECT_DOUBLE_EQ(platform::View::animations()[0].duration, 0.3);
  }
  app.setStatusBarOrientation(platform::kInterfaceOrientationPortrait);

  TestPresenter::cancel(*dialog);
  ASSERT_TRUE(waitFor([&] { return finished(r); }));
  // The test's own references are dropped so the dialog can be released; only then does the test
  // wait for the shared dialog to go away.
  dialog.reset();
  presenter.dialogs.clear();
  ASSERT_TRUE(waitFor([&] { return !AuthenticationDialog::sharedDialog(); }));
  // The dialog that turned them on turns them off again.
  EXPECT_FALSE(app.isGeneratingDeviceOrientationNotifications());
}

TEST_F(AuthenticationDialogTest, AnNtlmProxyDialogAsksForTheDomainAndSetsTheProxyDomain) {
  // Routes the request for origin.test through the loopback server. The first reply is the NTLM
  // proxy challenge and the second is the proxied page.
  ServerAsProxy proxy(server);
  server.enqueue(challenge("NTLM", 407));
  HttpTestReply through;
  through.body = "proxied";
  server.enqueue(through);
  auto r = HTTPRequest::requestWithURL(*platform::URL::parse("http://origin.test/page"));
  r->startAsynchronous();
  ASSERT_TRUE(waitFor([&] { return presenter.dialogs.size() == 1; }));
  auto dialog = presenter.dialogs[0];
  // A 407 challenge gives a proxy dialog, with the proxy prompt and a domain field.
  EXPECT_EQ(dialog->type(), AuthenticationDialog::ProxyCredentials);
  EXPECT_EQ(dialog->navigationBar()->title(), "127.0.0.1");
  EXPECT_EQ(dialog->prompt(), "Login to this secure proxy server.");
  ASSERT_TRUE(dialog->domainField());
  EXPECT_EQ(dialog->domainField()->placeholder(), "Domain");
  TestPresenter::login(*dialog, "proxyuser", "proxypass", "CORP");
  ASSERT_TRUE(waitFor([&] { return finished(r); }));
  ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
  EXPECT_EQ(r->proxyUsername(), "proxyuser");
  EXPECT_EQ(r->proxyDomain(), "CORP");
  EXPECT_FALSE(r->username());
  auto requests = server.requests();
  // The server sees the challenged attempt and one retry whose Proxy-Authorization begins with
  // "NTLM "; rfind at position 0 works as a starts-with check.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Proxy-Authorization").rfind("NTLM ", 0), 0u);
}

TEST_F(AuthenticationDialogTest, AProxyBasicDialogWarnsThatThePasswordGoesInTheClear) {
  // A proxy Basic challenge shows its realm as the header and the in-the-clear footer, as in the
  // server case.
  ServerAsProxy proxy(server);
  server.enqueue(challenge("Basic realm=\"proxy realm\"", 407));
  auto r = HTTPRequest::requestWithURL(*platform::URL::parse("http://origin.test/page"));
  r->startAsynchronous();
  ASSERT_TRUE(waitFor([&] { return presenter.dialogs.size() == 1; }));
  auto dialog = presenter.dialogs[0];
  EXPECT_EQ(dialog->titleForHeaderInSection(*dialog->tableView(), 0), "proxy realm");
  EXPECT_EQ(dialog->titleForFooterInSection(0), "Password will be sent in the clear.");
  TestPresenter::cancel(*dialog);
  ASSERT_TRUE(waitFor([&] { return finished(r); }));
  EXPECT_EQ(r->error()->code, AuthenticationErrorType);
}

TEST_F(AuthenticationDialogTest, WithoutAPresenterTheRequestFailsWithCode3) {
  // With no presenter the challenge fails the request with AuthenticationErrorType, and asking to
  // present a dialog for that request returns false.
  AuthenticationDialog::setPresenter(nullptr);
  server.enqueue(challenge("Basic realm=\"vault\""));
  auto r = startRequest("/");
  ASSERT_TRUE(waitFor([&] { return finished(r); }));
  ASSERT_TRUE(r->error());
  EXPECT_EQ(r->error()->code, AuthenticationErrorType);
  EXPECT_FALSE(AuthenticationDialog::sharedDialog());
  EXPECT_FALSE(AuthenticationDialog::presentAuthenticationDialogForRequest(r));
}

TEST_F(AuthenticationDialogTest, ASynchronousRequestIsAnsweredByAPresenterThatAnswersAtOnce) {
  // startSynchronous blocks this thread, so only a presenter that answers inside its callback lets
  // the request finish. The dialog is shown once and is gone afterwards.
  presenter.answerAtOnce = true;
  server.enqueue(challenge("Basic realm=\"vault\""));
  auto r = HTTPRequest::requestWithURL(*platform::URL::parse(server.url("/")));
  r->setShouldPresentAuthenticationDialog(true);
  auto reaper = testsupport::armReaper();
  r->startSynchronous();
  ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
  EXPECT_EQ(presenter.dialogs.size(), 1u);
  EXPECT_FALSE(AuthenticationDialog::sharedDialog());
}

}  // namespace
}  // namespace http
