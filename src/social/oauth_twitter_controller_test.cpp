// The PIN login in the real web view against the Twitter peer, which checks every
// signature with oauthlib.
#include "social/oauth_twitter_controller.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/settings.h"
#include "support/host_names.h"
#include "support/refusing_port.h"
#include "support/run_loop_wait.h"
#include "support/twitter_peer.h"

namespace social {
namespace {

using testsupport::waitFor;

// Engine delegate that keeps the cached OAuth data in memory. stored starts empty, so a new engine
// is unauthorized unless a test fills it first.
struct Keeper : ZuTwitterOAuthEngineDelegate {
  std::optional<std::string> cachedTwitterOAuthDataForUsername(
      const std::optional<std::string>&) override {
    return stored;
  }
  // Written only when the access-token step succeeds; tests read stored to learn whether it did
  // and which verifier it carried.
  void storeCachedTwitterOAuthData(const std::string& data,
                                   const std::optional<std::string>&) override {
    stored = data;
  }
  std::optional<std::string> stored;
};

// Records each delegate callback as a string, in order, so one vector comparison checks both which
// outcome came and that exactly one did.
struct Outcomes : OAuthTwitterControllerDelegate {
  void OAuthTwitterControllerCanceled(OAuthTwitterController&) override {
    events.push_back("canceled");
  }
  void OAuthTwitterControllerFailed(OAuthTwitterController&) override {
    events.push_back("failed");
  }
  void OAuthTwitterControllerAuthenticated(OAuthTwitterController&,
                                           const std::optional<std::string>& username) override {
    events.push_back("authenticated:" + username.value_or("<none>"));
  }
  std::vector<std::string> events;
};

class OAuthTwitterControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fails at once when DISPLAY is unset, since the web view cannot run without an X display.
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the web view needs an X display";
  }
  void TearDown() override {
    // Clears the unowned delegate pointer, as the header asks, so a task still queued for the
    // controller cannot call into outcomes during teardown.
    if (controller) controller->setDelegate(nullptr);
  }

  void startPeer(testsupport::TwitterPeerOptions options = {}) {
    options_ = options;
    std::string why;
    // Starts the local peer; on failure, why holds the reason reported by the assertion.
    peer = testsupport::TwitterPeer::start(options, &why);
    ASSERT_TRUE(peer) << why;
    // The base URL setting is in force while the engine is made on the next line.
    platform::ScopedSetting base(kTwitterOAuthBaseURLSetting, peer->baseURL());
    engine = std::make_shared<ZuTwitterOAuthEngine>(&keeper);
    engine->setConsumerKey(options.consumerKey);
    engine->setConsumerSecret(options.consumerSecret);
    // API calls go to the peer's numeric address and port over plain HTTP.
    engine->setAPIDomain("127.0.0.1:" + std::to_string(peer->port()));
    engine->setUsesSecureConnection(false);
  }

  // Asks for the login screen and presents it, as the share screen does.
  void present() {
    bool tokenStepDone = false;
    // Runs the request-token step first and waits for its callback before asking for the screen.
    engine->requestRequestToken([&tokenStepDone] { tokenStepDone = true; });
    ASSERT_TRUE(waitFor([&] { return tokenStepDone; }));
    controller = OAuthTwitterController::controllerToEnterCredentials(engine, &outcomes);
    ASSERT_TRUE(controller);
    // Presenting modally gives dismissAfter a presenter; touching view() on the next line forces
    // loadView, so the bar and blocker exist.
    ASSERT_TRUE(root.presentModalViewController(controller, true));
    (void)controller->view();
  }
  // The authorize page is on screen (loaded, no PIN yet).
  [[nodiscard]] bool waitForAuthorizePage() {
    return waitFor([&] {
      // Alpha 1 is set only after a load that showed no PIN, so this means the authorize page
      // itself is visible.
      return controller->webView()->alpha() == 1 && !controller->webView()->isLoading();
    });
  }
  void click(const std::string& id) {
    // Runs the element's click synchronously in the page, which submits its form.
    controller->webView()->stringByEvaluatingJavaScriptFromString("document.getElementById('" +
                                                                  id + "').click()");
  }
  [[nodiscard]] bool waitForDismissal() {
    // Dismissal shows as the root having no modal controller any more.
    return waitFor([&] { return root.modalViewController() == nullptr; });
  }

  testsupport::TwitterPeerOptions options_;
  std::unique_ptr<testsupport::TwitterPeer> peer;
  Keeper keeper;
  std::shared_ptr<ZuTwitterOAuthEngine> engine;
  Outcomes outcomes;
  platform::ViewController root;
  std::shared_ptr<OAuthTwitterController> controller;
};

// Full success path: four requests reach the peer in order, both signed steps are accepted, and
// the PIN that was read is sent as oauth_verifier.
TEST_F(OAuthTwitterControllerTest, AllowReadsThePinAndLogsIn) {
  ASSERT_NO_FATAL_FAILURE(startPeer());
  ASSERT_NO_FATAL_FAILURE(present());
  EXPECT_EQ(controller->navigationBar()->title(), "Twitter Info");
  ASSERT_TRUE(waitForAuthorizePage());
  // Once the authorize page has loaded, the blocker has faded out.
  EXPECT_EQ(controller->blockerView()->alpha(), 0);
  click("allow");
  ASSERT_TRUE(waitFor([&] { return !outcomes.events.empty(); }));
  EXPECT_EQ(outcomes.events, std::vector<std::string>{"authenticated:ana"});
  EXPECT_EQ(engine->pin(), options_.pin);  // read around the blanks and line ends
  EXPECT_TRUE(engine->isAuthorized());
  ASSERT_TRUE(keeper.stored);
  EXPECT_NE(keeper.stored->find("&oauth_verifier=" + options_.pin), std::string::npos);
  ASSERT_TRUE(waitForDismissal());

  // Waits until the fourth request has been logged before reading the list.
  ASSERT_TRUE(peer->awaitRequests(4));
  const auto requests = peer->requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/oauth/request_token");
  EXPECT_EQ(requests[0].verdict, "signed-ok");
  // request-1 is the token the peer handed out at the request-token step.
  EXPECT_EQ(requests[1].target, "/oauth/authorize?oauth_token=request-1");
  EXPECT_EQ(requests[2].target, "/oauth/authorize");
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_EQ(requests[3].target, "/oauth/access_token");
  EXPECT_EQ(requests[3].verdict, "signed-ok");
  EXPECT_EQ(requests[3].status, 200);
  EXPECT_EQ(requests[3].oauthVerifier, options_.pin);
}

// Once the PIN is read the access-token step runs while the screen turns; its end is told
// to the delegate (with the user name, or none when the step failed) and the screen goes.
TEST_F(OAuthTwitterControllerTest, TheTokenStepEndsTheScreenWhetherItSucceedsOrFails) {
  // Each case names itself for SCOPED_TRACE, says whether the access-token URL answers, and gives
  // the single event expected.
  struct Case {
    const char* what;
    bool reachable;
    const char* told;
  };
  const Case cases[] = {{"the peer by name", true, "authenticated:ana"},
                        {"a refusing port", false, "authenticated:<none>"}};
  testsupport::RefusingPort refusing;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(startPeer());
    // The reachable case addresses the peer by the host name localhost; the other points at a port
    // that refuses connections.
    engine->setAccessTokenURL(c.reachable ? testsupport::withHost(peer->baseURL(), "localhost") +
                                                "/oauth/access_token"
                                          : refusing.url("/oauth/access_token"));
    // Reset for each case, because the same keeper and outcomes serve both iterations.
    outcomes.events.clear();
    keeper.stored.reset();
    ASSERT_NO_FATAL_FAILURE(present());
    ASSERT_TRUE(waitForAuthorizePage());
    click("allow");
    ASSERT_TRUE(waitFor([&] { return !outcomes.events.empty(); }));
    EXPECT_EQ(outcomes.events, std::vector<std::string>{c.told});
    // A refused exchange leaves the engine unauthorized and stores nothing, yet the screen still
    // ends.
    EXPECT_EQ(engine->isAuthorized(), c.reachable);
    EXPECT_EQ(keeper.stored.has_value(), c.reachable);
    ASSERT_TRUE(waitForDismissal());
    // Cleared at the end of each case, because the next case replaces controller.
    controller->setDelegate(nullptr);
  }
}

// The screen keeps the orientation it turns to (not the one it leaves) and re-centres its
// blocker in the turned view.
TEST_F(OAuthTwitterControllerTest, RotationKeepsTheNewOrientation) {
  ASSERT_NO_FATAL_FAILURE(startPeer());
  ASSERT_NO_FATAL_FAILURE(present());
  ASSERT_EQ(controller->orientation(), platform::kInterfaceOrientationPortrait);
  for (int turnedTo :
       {platform::kInterfaceOrientationLandscapeLeft, platform::kInterfaceOrientationPortrait}) {
    // Turns the screen, which runs the controller's rotation overrides.
    ASSERT_TRUE(controller->rotateToInterfaceOrientation(turnedTo));
    EXPECT_EQ(controller->orientation(), turnedTo);
    const platform::Rect bounds = controller->view()->bounds();
    // Both turns end with the blocker at the middle of the new bounds.
    EXPECT_EQ(controller->blockerView()->center().x, bounds.width() / 2) << turnedTo;
    EXPECT_EQ(controller->blockerView()->center().y, bounds.height() / 2) << turnedTo;
  }
}

TEST_F(OAuthTwitterControllerTest, PinIsReadFromTheFallbackElement) {
  testsupport::TwitterPeerOptions options;
  // The peer shows the PIN only under the fallback id, so success proves the second lookup in
  // readPin.
  options.pinElement = "oauth_pin";
  ASSERT_NO_FATAL_FAILURE(startPeer(options));
  ASSERT_NO_FATAL_FAILURE(present());
  ASSERT_TRUE(waitForAuthorizePage());
  click("allow");
  ASSERT_TRUE(waitFor([&] { return !outcomes.events.empty(); }));
  EXPECT_EQ(outcomes.events, std::vector<std::string>{"authenticated:ana"});
  EXPECT_EQ(engine->pin(), options.pin);
}

TEST_F(OAuthTwitterControllerTest, DenyNeverLoadsAndReportsFailure) {
  ASSERT_NO_FATAL_FAILURE(startPeer());
  ASSERT_NO_FATAL_FAILURE(present());
  ASSERT_TRUE(waitForAuthorizePage());
  // Clicking deny posts a form containing cancel=Deny, which shouldStartLoadWithRequest refuses.
  click("deny");
  ASSERT_TRUE(waitFor([&] { return !outcomes.events.empty(); }));
  EXPECT_EQ(outcomes.events, std::vector<std::string>{"failed"});
  ASSERT_TRUE(waitForDismissal());
  EXPECT_FALSE(engine->isAuthorized());
  // The denial never reached the service.
  ASSERT_TRUE(peer->awaitRequests(2));
  for (const auto& r : peer->requests()) {
    EXPECT_FALSE(r.method == "POST" && r.target == "/oauth/authorize") << r.body;
  }
}

TEST_F(OAuthTwitterControllerTest, FailedRequestTokenStepReportsFailureWithoutAPage) {
  ASSERT_NO_FATAL_FAILURE(startPeer());
  // A wrong consumer secret makes the peer reject the signed request-token call, so the engine has
  // no token for an authorize page.
  engine->setConsumerSecret("wrong");
  ASSERT_NO_FATAL_FAILURE(present());
  ASSERT_TRUE(waitFor([&] { return !outcomes.events.empty(); }));
  EXPECT_EQ(outcomes.events, std::vector<std::string>{"failed"});
  // The web view never got a request; the failure comes from the denied() the constructor posts.
  EXPECT_FALSE(controller->webView()->request());
  ASSERT_TRUE(waitForDismissal());
}

TEST_F(OAuthTwitterControllerTest, CancelReportsAndDismisses) {
  ASSERT_NO_FATAL_FAILURE(startPeer());
  ASSERT_NO_FATAL_FAILURE(present());
  ASSERT_TRUE(controller->navigationItem().leftBarButtonItem());
  // tap runs the Cancel handler synchronously, so the event is already recorded on the next line.
  controller->navigationItem().leftBarButtonItem()->tap();
  EXPECT_EQ(outcomes.events, std::vector<std::string>{"canceled"});
  ASSERT_TRUE(waitForDismissal());
}

TEST_F(OAuthTwitterControllerTest, AuthorizedEngineNeedsNoScreen) {
  // Cached data with a token and a secret makes the new engine authorized from the start.
  keeper.stored = "oauth_token=k&oauth_token_secret=s&screen_name=bo";
  auto authorized = std::make_shared<ZuTwitterOAuthEngine>(&keeper);
  // An authorized engine gets nullptr even though a delegate is given.
  EXPECT_FALSE(OAuthTwitterController::controllerToEnterCredentials(authorized, &outcomes));
}

}  // namespace
}  // namespace social
