// The App Store redirect against a loopback server: chains that reach the store, chains
// that end at a page, and chains that are refused.
#include "ads/tally/tally_ad_app_store_connection_delegate.h"

#include <gtest/gtest.h>

#include "platform/base/run_loop.h"
#include "platform/ui/application.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"

namespace ads::tally {
namespace {

// Builds one 302 hop. The tests queue one reply per request they expect the server to receive, in
// the order the redirect follows them.
testsupport::HttpTestReply redirectTo(std::string location) {
  testsupport::HttpTestReply reply;
  reply.status = 302;
  reply.reason = "Found";
  reply.headers = {{"Location", std::move(location)}};
  return reply;
}

class TallyAdAppStoreRedirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test thread becomes the main thread before the server starts, so the main run loop
    // turned in these tests is this thread's loop.
    platform::RunLoop::setMainThread();
    ASSERT_TRUE(server_.start());
  }
  void TearDown() override {
    // Clears the redirect delegate's shared state before the server stops, so nothing from one
    // test carries into the next.
    TallyAdAppStoreConnectionDelegate::resetForTesting();
    server_.stop();
  }
  // Follows the redirect page; the URLs opened meanwhile.
  std::vector<std::string> follow() {
    auto& app = platform::Application::sharedApplication();
    // The opened-URL list belongs to the shared application and keeps entries from earlier calls,
    // so only the entries after this count belong to this redirect.
    const std::size_t before = app.openedURLs().size();
    // The indicator is switched on first, so the check after waiting shows that a finished
    // redirect turns it off.
    app.setNetworkActivityIndicatorVisible(true);
    auto redirect =
        TallyAdAppStoreConnectionDelegate::openReferralURL(server_.url("/getIPhoneApp.do"));
    EXPECT_TRUE(redirect);
    // Waits until no redirect delegate is running, and fails the expectation if that never
    // happens.
    EXPECT_TRUE(testsupport::waitFor(
        [] { return TallyAdAppStoreConnectionDelegate::runningCount() == 0; }));
    EXPECT_FALSE(app.networkActivityIndicatorVisible());
    return {app.openedURLs().begin() + std::ptrdiff_t(before), app.openedURLs().end()};
  }

  testsupport::HttpTestServer server_;
};

TEST_F(TallyAdAppStoreRedirectTest, AChainOfThreeHopsEndsAtTheStore) {
  server_.enqueue(redirectTo("/hop1"));
  server_.enqueue(redirectTo("/hop2"));
  server_.enqueue(redirectTo("itms-apps://store.example/app/id42?mt=8"));
  // Three requests are made: the start page and the two hops. The store address comes back as a
  // Location header and is opened, never requested.
  EXPECT_EQ(follow(), std::vector<std::string>{"itms-apps://store.example/app/id42?mt=8"});
  EXPECT_EQ(server_.requestCount(), 3u);
}

TEST_F(TallyAdAppStoreRedirectTest, AChainEndingAtAPageOpensTheLastAddressThatRedirected) {
  server_.enqueue(redirectTo("/hop1"));
  server_.enqueue(redirectTo("/hop2"));
  server_.enqueue(testsupport::HttpTestReply{});  // 200
  // Traced: the start page redirects to /hop1, /hop1 redirects to /hop2, and /hop2 answers 200.
  // The last address that answered with a redirect is therefore /hop1.
  EXPECT_EQ(follow(), std::vector<std::string>{server_.url("/hop1")});
}

TEST_F(TallyAdAppStoreRedirectTest, RefusedChainsOpenNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> locations;
    std::size_t requests;
  };
  std::vector<Case> cases;
  // Eleven redirects to server paths with no page after them give eleven requests. Opening nothing
  // shows that a chain this long is abandoned.
  Case tooLong{"eleven hops", {}, 11};
  for (int i = 1; i <= 11; ++i) tooLong.locations.push_back("/hop" + std::to_string(i));
  cases.push_back(tooLong);
  // The second request answers with a file: address, which is neither requested nor opened.
  cases.push_back({"a file: hop", {"/hop1", "file:///etc/passwd"}, 2});
  cases.push_back({"another scheme", {"gap://x"}, 1});
  // With no locations, a single 200 page answers the start request, and a chain without any
  // redirect opens nothing.
  cases.push_back({"no redirect at all", {}, 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The server's request count accumulates across cases, so each case checks only its own
    // difference.
    const std::size_t before = server_.requestCount();
    for (const auto& location : c.locations) server_.enqueue(redirectTo(location));
    // A trailing 200 page is queued only when the case expects one request more than it has
    // redirects.
    if (c.locations.size() < c.requests) server_.enqueue(testsupport::HttpTestReply{});
    EXPECT_TRUE(follow().empty());
    EXPECT_EQ(server_.requestCount() - before, c.requests);
  }
}

TEST_F(TallyAdAppStoreRedirectTest, OnlyAWebAddressIsFollowedAndACancelledOneOpensNothing) {
  // Addresses that are not http are refused at once, and no delegate comes back for them.
  EXPECT_FALSE(TallyAdAppStoreConnectionDelegate::openReferralURL("file:///etc/passwd"));
  EXPECT_FALSE(TallyAdAppStoreConnectionDelegate::openReferralURL("itms-apps://store.example/1"));

  auto gate = std::make_shared<testsupport::Gate>();
  auto held = redirectTo("itms-apps://store.example/app/id1");
  // The gate holds this reply before its head is sent, which keeps the redirect running while the
  // test cancels it.
  held.holdBeforeHead = gate;
  server_.enqueue(held);
  auto& app = platform::Application::sharedApplication();
  const std::size_t before = app.openedURLs().size();
  auto redirect = TallyAdAppStoreConnectionDelegate::openReferralURL(server_.url("/slow"));
  ASSERT_TRUE(redirect);
  EXPECT_TRUE(redirect->isRunning());
  redirect->cancel();
  EXPECT_FALSE(redirect->isRunning());
  EXPECT_EQ(TallyAdAppStoreConnectionDelegate::runningCount(), 0u);
  gate->open();
  // Once the gate opens the server can answer. One turn of the main loop gives a cancelled
  // redirect its chance to open the store address, and the count must not change.
  platform::RunLoop::main().runOnce(std::chrono::milliseconds(50));
  EXPECT_EQ(app.openedURLs().size(), before);
}

}  // namespace
}  // namespace ads::tally
