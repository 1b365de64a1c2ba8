// The Facebook dialogs in the real web view against the loopback peer: login through the
// peer's page and the signed session exchange, the stream dialog's posted form, the
// result URLs, load errors, the close button, rotation and links leaving the page.
#include "social/fb_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/base/app_home.h"
#include "platform/base/settings.h"
#include "platform/base/user_defaults.h"
#include "platform/net/cookie_storage.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/application.h"
#include "platform/ui/button.h"
#include "social/fb_login_dialog.h"
#include "social/fb_session.h"
#include "social/fb_stream_dialog.h"
#include "support/facebook_peer.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace social {
namespace {

using testsupport::waitFor;

// Records each dialog callback as a string in call order, with failures carrying the error code.
// openExternally is returned as given and is empty by default, so links open unless a test sets it
// to false.
struct RecordingDialogDelegate : FBDialogDelegate {
  void dialogDidSucceed(FBDialog&) override { calls.push_back("succeed"); }
  void dialogDidCancel(FBDialog&) override { calls.push_back("cancel"); }
  void dialogDidFailWithError(FBDialog&, const platform::Error& e) override {
    calls.push_back("fail " + std::to_string(e.code));
  }
  std::optional<bool> dialogShouldOpenURLInExternalBrowser(FBDialog&, const std::string&) override {
    return openExternally;
  }
  std::optional<bool> openExternally;
  std::vector<std::string> calls;
};

// Records logins with their uid, for example "login 1234567890123", and failed logins as "not
// login".
struct RecordingSessionDelegate : FBSessionDelegate {
  void sessionDidLogin(FBSession&, std::uint64_t uid) override {
    calls.push_back("login " + std::to_string(uid));
  }
  void sessionDidNotLogin(FBSession&) override { calls.push_back("not login"); }
  std::vector<std::string> calls;
};

// authToken should return the auth_token value wherever it appears in the query. It should return
// an empty string when the key is present but blank, and nothing when the key is absent.
TEST(FBLoginDialogTokenTest, ReadsTheTokenFromTheSuccessURL) {
  struct Case {
    const char* url;
    std::optional<std::string> token;
  } cases[] = {
      {"fbclient://success?auth_token=abc", "abc"},
      {"fbclient://success?x=1&auth_token=abc&y=2", "abc"},
      {"fbclient://success?x=1", std::nullopt},
      {"fbclient://success", std::nullopt},
      {"fbclient://success?auth_token=", ""},
  };
  // The URL is streamed into each failure message so the failing case is named.
  for (const auto& c : cases) EXPECT_EQ(FBLoginDialog::authToken(c.url), c.token) << c.url;
}

class FBDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The real web view needs an X display; without one the test fails here.
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the web view needs an X display (Xvfb)";
    platform::RunLoop::main();
    // Each test gets its own temporary home and freshly reset user defaults.
    ASSERT_TRUE(platform::AppHome::setRoot(home.path()));
    platform::UserDefaults::resetStandardForTesting();
    std::string whyNot;
    // The peer serves the web pages and the REST endpoint. The expires value given here is what
    // the login test later reads back as the session's expiration date.
    peer = testsupport::FacebookPeer::start(
        {.apiSecret = "app-secret", .sessionSecret = "sess-secret", .expires = "1893456123"},
        &whyNot);
    ASSERT_NE(peer, nullptr) << whyNot;
    // SSL_CERT_FILE points at the peer's CA file so TLS connections to the loopback peer verify.
    trust.emplace("SSL_CERT_FILE", peer->caFile().string());
    // These scoped settings point the session and the dialogs at the peer. The cookie domain has
    // no leading dot, so the test cookie is host-only.
    api.emplace(kFacebookAPIHostSetting, peer->apiHost());
    web.emplace(kFacebookWebURLSetting, peer->webURL());
    cookieDomain.emplace(kFacebookCookieDomainSetting, "127.0.0.1");
    // This session has an application secret, so its getSession request carries no
    // generate_session_secret field.
    session = FBSession::sessionForApplication("the-key", "app-secret", &sessionDelegate);
    // The window becomes key, so show() puts dialogs into its content view rather than the
    // windowless list.
    window.makeKeyAndVisible();
  }

  // Shows the dialog and waits for its page.
  template <typename T>
  T* show(std::unique_ptr<T> dialog, const std::string& title) {
    // The delegate is set before showing, so no callback is missed.
    dialog->setDelegate(&delegate);
    T* shown = FBDialog::show(std::move(dialog));
    EXPECT_NE(shown, nullptr);
    alive = shown->weakHandle();
    // The title is copied from document.title after a load finishes, so a matching title means the
    // page is up.
    EXPECT_TRUE(waitFor([&] { return shown->title() == title; })) << shown->title();
    return shown;
  }
  // A dialog counts as dismissed only once it is destroyed, on a run loop turn after cleanUp.
  [[nodiscard]] bool waitForDismissal() {
    return waitFor([&] { return !alive.isAlive(); });
  }
  // Clicks the page element with this id by script. The id is pasted into the script unescaped, so
  // it must be a plain identifier.
  void click(FBDialog& dialog, const std::string& id) {
    dialog.webView().stringByEvaluatingJavaScriptFromString("document.getElementById('" + id +
                                                            "').click()");
  }

  testsupport::TempDir home;
  std::unique_ptr<testsupport::FacebookPeer> peer;
  std::optional<testsupport::EnvVar> trust;
  std::optional<platform::ScopedSetting> api, web, cookieDomain;
  RecordingSessionDelegate sessionDelegate;
  std::shared_ptr<FBSession> session;
  RecordingDialogDelegate delegate;
  // Members are destroyed in reverse order, so the window and the dialogs it owns go before the
  // delegates and the session they point to.
  platform::Window window;
  platform::WeakHandle alive;
};

// The login runs in two requests: the login page with the dialog's parameters, then getSession
// with the token the peer redirected with.
TEST_F(FBDialogTest, LoginThroughThePageExchangesTheTokenForASession) {
  auto* dialog = show(std::make_unique<FBLoginDialog>(session), "Log in");
  EXPECT_EQ(dialog->superview(), &window.contentView());
  EXPECT_FALSE(dialog->spinner().isAnimating());
  // The pages' test cookie is in the shared store.
  auto cookies = platform::sharedHTTPCookieStorage().cookies();
  EXPECT_TRUE(std::any_of(cookies.begin(), cookies.end(),
                          [](auto& c) { return c.name == "test_cookie" && c.value == "1"; }));

  click(*dialog, "login");
  // The page's redirect to the success URL dismisses the dialog; the session then holds the peer's
  // key, secret, uid and expiry.
  ASSERT_TRUE(waitForDismissal());
  EXPECT_EQ(delegate.calls, std::vector<std::string>{"succeed"});
  EXPECT_EQ(sessionDelegate.calls, std::vector<std::string>{"login 1234567890123"});
  EXPECT_TRUE(session->isConnected());
  EXPECT_EQ(session->uid(), 1234567890123u);
  EXPECT_EQ(session->sessionKey(), "session-key");
  EXPECT_EQ(session->sessionSecret(), "sess-secret");
  ASSERT_TRUE(session->expirationDate());
  EXPECT_EQ(session->expirationDate()->timeIntervalSince1970(), 1893456123.0);

  auto received = peer->requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].path(), "/login.php");
  EXPECT_EQ(*received[0].field("fbclient"), "1");
  EXPECT_EQ(*received[0].field("connect_display"), "touch");
  EXPECT_EQ(*received[0].field("api_key"), "the-key");
  EXPECT_EQ(*received[0].field("next"), "fbclient://success");
  EXPECT_EQ(received[1].path(), "/restserver.php");
  EXPECT_EQ(received[1].sig, "ok");
  EXPECT_EQ(*received[1].field("method"), "facebook.auth.getSession");
  EXPECT_EQ(*received[1].field("auth_token"), "abc");
  EXPECT_EQ(received[1].field("generate_session_secret"), nullptr);
}

// Through a proxy there is no application secret, and the peer's /nosession reply carries no
// session.
TEST_F(FBDialogTest, AProxyReplyWithoutASessionEndsTheLoginWithAnError) {
  session = FBSession::sessionForApplicationWithProxy("the-key", peer->webURL() + "/nosession",
                                                      &sessionDelegate);
  auto* dialog = show(std::make_unique<FBLoginDialog>(session), "Log in");
  click(*dialog, "login");
  ASSERT_TRUE(waitForDismissal());
  // -1011 is the code the delegate receives here; the session delegate hears "not login".
  EXPECT_EQ(delegate.calls, std::vector<std::string>{"fail -1011"});
  EXPECT_FALSE(session->isConnected());
  EXPECT_EQ(sessionDelegate.calls, std::vector<std::string>{"not login"});
  auto received = peer->requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].path(), "/nosession");
  EXPECT_EQ(*received[1].field("auth_token"), "abc");
  // Without an application secret the session asks for a session secret.
  EXPECT_EQ(*received[1].field("generate_session_secret"), "1");
}

TEST_F(FBDialogTest, ClosingTheLoginDialogTellsTheSessionThatNoLoginHappened) {
  auto* dialog = show(std::make_unique<FBLoginDialog>(session), "Log in");
  // Fires the button's touch-up action, which reaches cancel and then dismissWithSuccess(false,
  // true).
  dialog->closeButton().sendActionsForControlEvents(platform::kControlEventTouchUpInside);
  ASSERT_TRUE(waitForDismissal());
  EXPECT_EQ(delegate.calls, std::vector<std::string>{"cancel"});
  EXPECT_EQ(sessionDelegate.calls, std::vector<std::string>{"not login"});
}

// The stream dialog is loaded by POST through the built form, so the peer sees one request whose
// fields match what was set.
TEST_F(FBDialogTest, TheStreamDialogPostsItsSetFieldsAndOnlyThose) {
  session->begin(7, "session-key", "sess-secret", std::nullopt);
  auto stream = std::make_unique<FBStreamDialog>(session);
  stream->setAttachment("{\"name\":\"A story\"}");
  // Ampersand, angle brackets, quotes and a non-ASCII letter check that entity encoding
  // round-trips through the posted form.
  stream->setMessageInForm("Hello & <you> \"there\" é");
  auto* dialog = show(std::move(stream), "Publish");

  auto received = peer->requests();
  ASSERT_EQ(received.size(), 1u);
  const auto& post = received[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.path(), "/connect/prompt_feed.php");
  EXPECT_EQ(*post.field("display"), "touch");
  EXPECT_EQ(*post.field("api_key"), "the-key");
  EXPECT_EQ(*post.field("session_key"), "session-key");
  EXPECT_EQ(*post.field("preview"), "1");
  EXPECT_EQ(*post.field("callback"), "fbclient:success");
  EXPECT_EQ(*post.field("cancel"), "fbclient:cancel");
  EXPECT_EQ(*post.field("attachment"), "{\"name\":\"A story\"}");
  EXPECT_EQ(*post.field("message"), "Hello & <you> \"there\" é");
  // Fields that were never set must not be sent, not even as empty values.
  for (const char* unset : {"action_links", "target_id", "user_message_prompt"}) {
    EXPECT_EQ(post.field(unset), nullptr) << unset;
  }

  // An fbclient URL that is not one of the dialog's results changes nothing. The next
  // click waits for its decision: the engine drops a navigation still awaiting its
  // decision when the page starts a newer one.
  const std::size_t refused = dialog->webView().navigationsRefused();
  click(*dialog, "other");
  ASSERT_TRUE(waitFor([&] { return dialog->webView().navigationsRefused() > refused; }));
  EXPECT_TRUE(delegate.calls.empty());
  // The page's skip link leads to the cancel URL.
  click(*dialog, "skip");
  ASSERT_TRUE(waitForDismissal());
  EXPECT_EQ(delegate.calls, std::vector<std::string>{"cancel"});
}

TEST_F(FBDialogTest, PublishingEndsWithSuccess) {
  // An empty session secret still lets the stream dialog load and publish.
  session->begin(7, "session-key", "", std::nullopt);
  auto* dialog = show(std::make_unique<FBStreamDialog>(session), "Publish");
  click(*dialog, "publish");
  ASSERT_TRUE(waitForDismissal());
  EXPECT_EQ(delegate.calls, std::vector<std::string>{"succeed"});
}

TEST_F(FBDialogTest, ThePermissionPageAsksForThePermissionAndEndsOnItsResult) {
  session->begin(7, "session-key", "sess-secret", std::nullopt);
  struct Case {
    const char* link;
    const char* result;
  } cases[] = {{"allow", "succeed"}, {"deny", "cancel"}};
  // Each case shows a new dialog with the delegate's record cleared; allow ends in success and
  // deny in cancel.
  for (const auto& c : cases) {
    delegate.calls.clear();
    auto permission = std::make_unique<FBPermissionDialog>(session);
    permission->setPermission("publish_stream");
    auto* dialog = show(std::move(permission), "Permission");
    click(*dialog, c.link);
    ASSERT_TRUE(waitForDismissal()) << c.link;
    EXPECT_EQ(delegate.calls, std::vector<std::string>{c.result}) << c.link;
  }
  // One request per dialog, and both carry the same fields, so the first is checked.
  auto received = peer->requests();
  ASSERT_EQ(received.size(), 2u);
  const auto& r = received[0];
  EXPECT_EQ(r.path(), "/connect/prompt_permission.php");
  EXPECT_EQ(*r.field("display"), "touch");
  EXPECT_EQ(*r.field("api_key"), "the-key");
  EXPECT_EQ(*r.field("session_key"), "session-key");
  EXPECT_EQ(*r.field("ext_perm"), "publish_stream");
  EXPECT_EQ(*r.field("next"), "fbclient:success");
  EXPECT_EQ(*r.field("cancel"), "fbclient:cancel");
}

// Granting offline_access leads to the login page inside the same dialog, with no delegate call
// until the login ends.
TEST_F(FBDialogTest, OfflineAccessLogsInWithinTheSameDialog) {
  auto permission = std::make_unique<FBPermissionDialog>(session);
  permission->setPermission("offline_access");
  auto* dialog = show(std::move(permission), "Permission");
  click(*dialog, "allow");
  ASSERT_TRUE(waitFor([&] { return dialog->title() == "Log in"; })) << dialog->title();
  EXPECT_TRUE(delegate.calls.empty());
  click(*dialog, "login");
  ASSERT_TRUE(waitForDismissal());
  EXPECT_EQ(delegate.calls, std::vector<std::string>{"succeed"});
  EXPECT_EQ(sessionDelegate.calls, std::vector<std::string>{"login 1234567890123"});
  // Three requests: the permission page, the login page and the getSession call.
  auto received = peer->requests();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[1].path(), "/login.php");
  EXPECT_EQ(*received[2].field("method"), "facebook.auth.getSession");
}

TEST_F(FBDialogTest, AnInterruptedFrameLoadIsIgnoredAndOtherLoadErrorsEndTheDialog) {
  auto* dialog = show(std::make_unique<FBStreamDialog>(session), "Publish");
  // The test calls the dialog's web view callbacks directly through the web view's delegate.
  platform::WebViewDelegate* webDelegate = dialog->webView().delegate();
  ASSERT_NE(webDelegate, nullptr);
  webDelegate->didFailLoadWithError(dialog->webView(),
                                    {std::string(platform::kWebViewErrorDomain),
                                     platform::kWebViewErrorFrameLoadInterruptedByPolicyChange,
                                     {}});
  // An interrupted frame load reports nothing and keeps the dialog.
  EXPECT_TRUE(delegate.calls.empty());
  webDelegate->didFailLoadWithError(
      dialog->webView(), {std::string(platform::kURLErrorDomain), platform::kURLErrorTimedOut, {}});
  ASSERT_TRUE(waitForDismissal());
  EXPECT_EQ(delegate.calls, std::vector<std::string>{"fail -1001"});
}

TEST_F(FBDialogTest, ATappedLinkLeavingThePageOpensOutsideUnlessTheDelegateSaysNo) {
  auto* dialog = show(std::make_unique<FBStreamDialog>(session), "Publish");
  platform::WebViewDelegate* webDelegate = dialog->webView().delegate();
  const auto before = platform::Application::sharedApplication().openedURLs().size();
  platform::URLRequest elsewhere("https://example.com/page");
  // With no answer from the delegate the URL opens outside; with false it does not. Either way the
  // web view refuses, so only one URL is added.
  EXPECT_FALSE(webDelegate->shouldStartLoadWithRequest(
      dialog->webView(), elsewhere, platform::WebViewNavigationType::LinkClicked));
  delegate.openExternally = false;
  EXPECT_FALSE(webDelegate->shouldStartLoadWithRequest(
      dialog->webView(), elsewhere, platform::WebViewNavigationType::LinkClicked));
  const auto& opened = platform::Application::sharedApplication().openedURLs();
  ASSERT_EQ(opened.size(), before + 1);
  EXPECT_EQ(opened.back(), "https://example.com/page");
  // Other schemes are refused whatever the navigation.
  EXPECT_FALSE(webDelegate->shouldStartLoadWithRequest(dialog->webView(),
                                                       platform::URLRequest("file:///etc/passwd"),
                                                       platform::WebViewNavigationType::Other));
  // A peer URL navigated by something other than a tap loads in place.
  EXPECT_TRUE(webDelegate->shouldStartLoadWithRequest(
      dialog->webView(), platform::URLRequest(peer->webURL() + "/next"),
      platform::WebViewNavigationType::Other));
  // A dismissal without animation lets the test end without waiting for the fade.
  dialog->dismissWithSuccess(false, false);
  ASSERT_TRUE(waitForDismissal());
}

TEST_F(FBDialogTest, RotatingWhileTheKeyboardIsShownDoesNotReLayTheDialog) {
  auto* dialog = show(std::make_unique<FBStreamDialog>(session), "Publish");
  const platform::Rect frame = dialog->frame();
  auto& center = platform::NotificationCenter::defaultCenter();
  // Posting the keyboard notification sets showingKeyboard_ synchronously through the observer
  // added in showDialog.
  center.postNotification(kKeyboardWillShowNotification);
  EXPECT_TRUE(dialog->showingKeyboard());
  // Clearing first means only animations started by the rotation below are counted, not the
  // bounce.
  platform::View::clearAnimations();
  center.postNotification(
      kDeviceOrientationDidChangeNotification, nullptr,
      platform::Value(platform::Dictionary{{"orientation", platform::Value(3)}}));
  EXPECT_TRUE(platform::View::animations().empty());
  // While the keyboard shows, the rotation starts no animation and leaves the frame unchanged.
  EXPECT_EQ(dialog->frame(), frame);
  center.postNotification(kKeyboardWillHideNotification);
  center.postNotification(
      kDeviceOrientationDidChangeNotification, nullptr,
      platform::Value(platform::Dictionary{{"orientation", platform::Value(3)}}));
  // Once the keyboard is hidden, the same rotation starts exactly one animation.
  EXPECT_EQ(platform::View::animations().size(), 1u);
  dialog->dismissWithSuccess(false, false);
  ASSERT_TRUE(waitForDismissal());
}

}  // namespace
}  // namespace social
