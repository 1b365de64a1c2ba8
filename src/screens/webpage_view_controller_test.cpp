// The in-app browser and the pop-out panel with real pages from a loopback server: the
// layout table, the toolbar while pages load, history, the action sheet, and the panel's
// frames.
#include "screens/webpage_view_controller.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/global_variables.h"
#include "platform/base/app_home.h"
#include "platform/base/bundle.h"
#include "platform/base/run_loop.h"
#include "platform/base/user_defaults.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_controller.h"
#include "screens/screens_test_support.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace screens {
namespace {

using platform::Rect;
using testsupport::waitFor;

// Builds an HTML reply whose title element carries `title`. Title and body go in as written,
// without escaping, so tests can put links and element ids in the body.
testsupport::HttpTestReply page(const std::string& title, const std::string& body = "") {
  testsupport::HttpTestReply reply;
  reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  reply.body = "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
  return reply;
}

// The title doubles as the guid, so entries built with different titles stay distinct.
core::Entry storyEntry(const std::string& title) {
  core::Entry e;
  e.title = title;
  e.guid = title;
  return e;
}

// Each test gets a started loopback server. Pages queued with enqueue are handed out in the order
// the browser requests them.
class WebpageViewControllerTest : public test_support::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    ASSERT_TRUE(server_.start());
  }

  // The navigation controller is dropped first, so the browser leaves the screen before the shared
  // panel is destroyed and before the server stops under any page still loading.
  void TearDown() override {
    nav_.reset();
    WebSliderViewController::destroySharedForTesting();
    server_.stop();
    ScreenTest::TearDown();
  }

  // The browser opened from a story page on screen, showing `url`.
  WebpageViewController& show(const std::string& url, std::vector<core::Entry> entries = {}) {
    // An empty list gets one "Story" entry, because setStoryIndex(0) below needs an entry at index
    // 0.
    auto feed = std::make_shared<core::Feed>();
    if (entries.empty()) entries.push_back(storyEntry("Story"));
    feed->entries.assign(entries.begin(), entries.end());
    // The stack gets a root and is made to appear before the browser is pushed, so the push
    // happens on a stack already on screen, as it would from a story page.
    nav_ = std::make_shared<platform::NavigationController>(
        std::make_shared<platform::ViewController>());
    (void)nav_->view();
    nav_->viewWillAppear(false);
    nav_->viewDidAppear(false);
    // This is the application's shared browser, so tests that need a fresh one replace
    // app_.browser before calling show.
    WebpageViewController& browser = *app_.browser;
    browser.setFeed(feed);
    browser.setStoryIndex(0);
    browser.setEntryURL(url);
    browser.setParentController("desc");
    nav_->pushViewController(app_.browser, false);
    // Once this returns, loadedURL already holds the address, before any reply has arrived.
    browser.showWebPageView();
    return browser;
  }

  // A page counts as shown only when its title is set, loading has stopped and the toolbar holds
  // toolBarItemCount items again, which means the reload item is back after the load.
  [[nodiscard]] static bool waitForTitle(WebpageViewController& browser, const std::string& title) {
    return waitFor([&] {
      return browser.webpageView()->title() == title && !browser.webpageView()->isLoading() &&
             browser.toolbar()->items().size() == browser.toolBarItemCount();
    });
  }

  testsupport::HttpTestServer server_;
  std::shared_ptr<platform::NavigationController> nav_;
};

TEST_F(WebpageViewControllerTest, LayoutFollowsOrientationAndOpener) {
  // Each case sets an orientation and an opener. An empty frame means resize must leave the marker
  // frame set before it untouched.
  struct Case {
    int orientation;
    const char* parent;
    std::optional<Rect> web;
    std::optional<Rect> toolbar;
    Rect indicator;
  };
  const int left = platform::kInterfaceOrientationLandscapeLeft;
  const int right = platform::kInterfaceOrientationLandscapeRight;
  const int up = platform::kInterfaceOrientationPortrait;
  const int down = platform::kInterfaceOrientationPortraitUpsideDown;
  // In landscape with "desc", the web view starts below 32 and 32+236+32 = 300. In portrait,
  // 44+372+44 = 460. "root" drops the top offset, so the toolbar sits right under the web view.
  // The indicator is at x 448 in landscape and 287 in portrait, whatever the opener.
  const Case cases[] = {
      {left, "desc", Rect(0, 32, 480, 236), Rect(0, 268, 480, 32), Rect(448, 5, 25, 25)},
      {right, "root", Rect(0, 0, 480, 236), Rect(0, 236, 480, 32), Rect(448, 5, 25, 25)},
      {up, "desc", Rect(0, 44, 320, 372), Rect(0, 416, 320, 44), Rect(287, 10, 25, 25)},
      {down, "root", Rect(0, 0, 320, 372), Rect(0, 372, 320, 44), Rect(287, 10, 25, 25)},
      {left, "other", std::nullopt, std::nullopt, Rect(448, 5, 25, 25)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.orientation) + " " + c.parent);
    auto browser = std::make_shared<WebpageViewController>();
    browser->setParentController(c.parent);
    (void)browser->view();
    // These marker frames stay exactly as set for an opener that resize does not lay out, which
    // the "other" case checks.
    browser->webpageView()->setFrame(Rect(1, 1, 1, 1));
    browser->toolbar()->setFrame(Rect(2, 2, 2, 2));
    browser->viewWillAppear(false);
    // The orientation is set before resize, so the layout uses it.
    browser->rotateToInterfaceOrientation(c.orientation);
    browser->resize();
    EXPECT_EQ(browser->webpageView()->frame(), c.web.value_or(Rect(1, 1, 1, 1)));
    EXPECT_EQ(browser->toolbar()->frame(), c.toolbar.value_or(Rect(2, 2, 2, 2)));
    ASSERT_NE(browser->progressView(), nullptr);
    EXPECT_EQ(browser->progressView()->frame(), c.indicator);
  }
}

TEST_F(WebpageViewControllerTest, ToolbarLosesItsReloadItemWhileAPageLoads) {
  auto gate = std::make_shared<testsupport::Gate>();
  testsupport::HttpTestReply slow = page("Slow");
  // The gate holds the reply before its headers, so the page stays loading until gate->open().
  slow.holdBeforeHead = gate;
  server_.enqueue(slow);
  WebpageViewController& browser = show(server_.url("/slow"));
  EXPECT_EQ(browser.loadedURL(), server_.url("/slow"));
  // Seven items is the full toolbar; while loading, the reload item is taken off, leaving six.
  EXPECT_EQ(browser.toolBarItemCount(), 7u);
  ASSERT_TRUE(waitFor([&] { return browser.toolbar()->items().size() == 6u; }));
  EXPECT_TRUE(browser.progressView()->isAnimating());
  EXPECT_FALSE(browser.backButton()->isEnabled());
  // A second start while loading takes nothing further away.
  browser.webViewDidStartLoad(*browser.webpageView());
  EXPECT_EQ(browser.toolbar()->items().size(), 6u);
  // With the reload item gone, the last item is the flexible space that precedes it.
  EXPECT_EQ(browser.toolbar()->items().back()->systemItem(),
            platform::BarButtonItem::SystemItem::FlexibleSpace);

  gate->open();
  ASSERT_TRUE(waitForTitle(browser, "Slow"));
  // Once loading ends, the reload item is restored at the end of the toolbar.
  EXPECT_EQ(browser.toolbar()->items().back().get(), browser.reloadButton());
  EXPECT_FALSE(browser.progressView()->isAnimating());
}

TEST_F(WebpageViewControllerTest, AFailedLoadBringsTheReloadItemBack) {
  // Nothing listens on loopback port 1, so the load fails quickly, and the failure path must also
  // restore the full toolbar.
  WebpageViewController& browser = show("http://127.0.0.1:1/refused");
  ASSERT_TRUE(waitFor([&] {
    return !browser.webpageView()->isLoading() &&
           browser.toolbar()->items().size() == browser.toolBarItemCount();
  }));
  EXPECT_EQ(browser.toolbar()->items().back().get(), browser.reloadButton());
}

TEST_F(WebpageViewControllerTest, BackAndForwardThroughThreePages) {
  server_.enqueue(page("One", "<a id='next' href='/two'>two</a>"));
  server_.enqueue(page("Two", "<a id='next' href='/three'>three</a>"));
  server_.enqueue(page("Three"));
  WebpageViewController& browser = show(server_.url("/one"));
  ASSERT_TRUE(waitForTitle(browser, "One"));
  EXPECT_FALSE(browser.backButton()->isEnabled());
  // Each click follows the page's "next" link, so history grows to One, Two, Three and the back
  // button becomes enabled.
  for (const char* title : {"Two", "Three"}) {
    browser.webpageView()->stringByEvaluatingJavaScriptFromString(
        "document.getElementById('next').click()");
    ASSERT_TRUE(waitForTitle(browser, title));
  }
  EXPECT_TRUE(browser.backButton()->isEnabled());
  EXPECT_FALSE(browser.forwardButton()->isEnabled());

  // The engine may take pages it has seen from its cache: the address tells where it is.
  auto at = [&](const std::string& path) {
    return waitFor([&] {
      return browser.webpageView()->request()->url() == server_.url(path) &&
             !browser.webpageView()->isLoading() &&
             browser.toolbar()->items().size() == browser.toolBarItemCount();
    });
  };
  ASSERT_TRUE(browser.backButton()->tap());
  ASSERT_TRUE(at("/two"));
  // The forward state is polled rather than read once, because it can change after the address
  // does.
  EXPECT_TRUE(waitFor([&] { return browser.forwardButton()->isEnabled(); }));
  EXPECT_TRUE(browser.backButton()->isEnabled());
  ASSERT_TRUE(browser.forwardButton()->tap());
  ASSERT_TRUE(at("/three"));
  EXPECT_TRUE(waitFor([&] { return !browser.forwardButton()->isEnabled(); }));
}

TEST_F(WebpageViewControllerTest, OnlyWebAddressesAreLoaded) {
  auto& app = platform::Application::sharedApplication();
  // The count is taken first so that only addresses opened by this test are counted.
  const std::size_t opened = app.openedURLs().size();
  WebpageViewController& browser = show("file:///etc/passwd");
  // A file: address is refused before loading: nothing is recorded as loaded and the web view has
  // no request.
  EXPECT_EQ(browser.loadedURL(), "");
  EXPECT_FALSE(browser.webpageView()->request());
  ASSERT_EQ(browser.toolbar()->items()[4]->title(), "Safari");
  ASSERT_TRUE(browser.toolbar()->items()[4]->tap());  // the system refuses it as well
  EXPECT_EQ(app.openedURLs().size(), opened);
}

TEST_F(WebpageViewControllerTest, ActionSheetFollowsTheShareFlags) {
  struct Case {
    const char* name;
    std::string topLevel;
    bool saved;
    std::vector<std::string> titles;
  };
  // kAllShareFlags switches every share option on inside the configuration dictionary.
  const std::string all =
      std::string("<key>configuration</key><dict>") + test_support::kAllShareFlags + "</dict>";
  // With all flags off only Cancel remains. With all on, the entry's saved state chooses between
  // Add and Remove for the favorites row.
  const Case cases[] = {
      {"all off", "<key>configuration</key><dict/>", false, {"Cancel"}},
      {"all on",
       all,
       false,
       {"Share on Twitter", "Share on Facebook", "Send in Email", "Add to Favorites", "Cancel"}},
      {"saved",
       all,
       true,
       {"Share on Twitter", "Share on Facebook", "Send in Email", "Remove from Favorites",
        "Cancel"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeConfiguration(c.topLevel);
    // Each case gets a fresh browser, so its action item and sheet are built from that case's
    // configuration.
    app_.browser = std::make_shared<WebpageViewController>();
    core::Entry e = storyEntry("Saved?");
    e.isSaved = c.saved;
    WebpageViewController& browser = show(server_.url("/s"), {e});
    auto action = browser.navigationItem().rightBarButtonItem();
    ASSERT_NE(action, nullptr);
    // Cleared so that shownSheets holds only the sheet this tap opens.
    platform::ActionSheet::clearShownSheets();
    ASSERT_TRUE(action->tap());
    ASSERT_EQ(platform::ActionSheet::shownSheets().size(), 1u);
    EXPECT_EQ(platform::ActionSheet::shownSheets()[0]->buttonTitles(), c.titles);
  }
  // A top-level hide_weblink_button removes the action item altogether.
  writeConfiguration("<key>hide_weblink_button</key><true/>");
  app_.browser = std::make_shared<WebpageViewController>();
  EXPECT_EQ(show(server_.url("/h")).navigationItem().rightBarButtonItem(), nullptr);
}

TEST_F(WebpageViewControllerTest, ShareAndMailScreensKeepThePageAndLeavingBlanksIt) {
  // With only Twitter and e-mail sharing on, those two come first in the sheet, so indices 0 and 1
  // select them.
  writeConfiguration(
      "<key>configuration</key><dict><key>share_twitter</key><true/><key>share_email</key>"
      "<true/></dict>");
  server_.enqueue(page("Kept"));
  core::Entry e = storyEntry("Story title");
  WebpageViewController& browser = show(server_.url("/kept"), {e});
  ASSERT_TRUE(waitForTitle(browser, "Kept"));

  for (int button : {0, 1}) {  // Twitter, then e-mail
    browser.actionButtonTapped();
    ASSERT_TRUE(platform::ActionSheet::shownSheets().back()->tapButtonAtIndex(button));
    // toModalView stays true while the share or mail screen is up. That flag keeps the page from
    // being blanked while the browser is covered.
    EXPECT_TRUE(browser.toModalView());
    ASSERT_NE(browser.modalViewController(), nullptr);
    // The mail screen is closed through its own result, which must also clear the modal. The other
    // screen is dismissed directly.
    if (auto* mail = dynamic_cast<platform::MailComposeViewController*>(
            browser.modalViewController().get())) {
      EXPECT_EQ(mail->subject(), "Story title");
      mail->finishWithResult(platform::MailComposeResult::Cancelled);
    } else {
      browser.dismissModalViewControllerAnimated(false);
    }
    EXPECT_EQ(browser.modalViewController(), nullptr);
    // The page survives both modal screens.
    EXPECT_EQ(browser.webpageView()->request()->url(), server_.url("/kept"));
  }
  // Only the Twitter share reaches shares_; the mail screen adds no request.
  ASSERT_EQ(shares_.requests.size(), 1u);
  EXPECT_EQ(shares_.requests[0].title, "Story title");
  EXPECT_EQ(shares_.requests[0].url, server_.url("/kept"));

  EXPECT_FALSE(browser.toModalView());  // back on screen: leaving now blanks the page
  (void)nav_->popViewControllerAnimated(false);
  // Leaving drops the progress indicator. Blanking happens later, hence the wait below.
  EXPECT_EQ(browser.progressView(), nullptr);
  EXPECT_TRUE(waitFor([&] { return browser.webpageView()->request()->url() == "about:blank"; }));
}

TEST_F(WebpageViewControllerTest, AlertButtonsOpenTheSystemBrowserOrLeave) {
  WebpageViewController& browser = show(server_.url("/a"));
  // The browser is the alert's delegate: index 0 is the "Safari" button and index 1 is "Back".
  auto alert = platform::AlertView::create("", "", &browser, "Safari", {"Back"});
  auto& app = platform::Application::sharedApplication();
  std::size_t opened = app.openedURLs().size();
  browser.clickedButtonAtIndex(*alert, 0);
  ASSERT_EQ(app.openedURLs().size(), opened + 1);
  // Button 0 hands the page's own address to the system.
  EXPECT_EQ(app.openedURLs().back(), server_.url("/a"));
  browser.clickedButtonAtIndex(*alert, 1);
  // Button 1 takes the browser off the top of the stack.
  EXPECT_NE(nav_->topViewController(), &browser);
}

// ---- pop-out panel ----

TEST_F(WebpageViewControllerTest, PanelSlidesUpLoadsAndSlidesDown) {
  server_.enqueue(page("Ad one"));
  server_.enqueue(page("Ad two"));
  platform::View host(Rect(0, 0, 320, 480));
  // Cleared so that animations().back() is the pop-out's.
  platform::View::clearAnimations();
  WebSliderViewController& panel =
      WebSliderViewController::popOut(platform::URLRequest(server_.url("/1")), host);
  EXPECT_EQ(WebSliderViewController::shared(), &panel);
  EXPECT_EQ(panel.view()->superview(), &host);
  // In the 320x480 host the panel sits 20 down. Inside it, the web view takes 416 and the toolbar
  // the next 44, so 416+44 = 460.
  EXPECT_EQ(panel.view()->frame(), Rect(0, 20, 320, 480));
  EXPECT_EQ(platform::View::animations().back().duration, 1.0);
  EXPECT_EQ(panel.webpageView()->frame(), Rect(0, 0, 320, 416));
  EXPECT_EQ(panel.toolbar()->frame(), Rect(0, 416, 320, 44));
  EXPECT_EQ(panel.toolbar()->items().size(), 7u);
  // Item 4, which the browser uses for the system-browser button, is Close in the panel.
  EXPECT_EQ(panel.toolbar()->items()[4]->title(), "Close");
  ASSERT_TRUE(waitFor([&] { return panel.webpageView()->title() == "Ad one"; }));

  // A second pop-out while up loads into the same panel.
  WebSliderViewController& again =
      WebSliderViewController::popOut(platform::URLRequest(server_.url("/2")), host);
  EXPECT_EQ(&again, &panel);
  ASSERT_TRUE(waitFor([&] { return panel.webpageView()->title() == "Ad two"; }));
  // The second page loads into the same history, so back becomes enabled.
  EXPECT_TRUE(waitFor([&] { return panel.backButton()->isEnabled(); }));

  ASSERT_TRUE(panel.toolbar()->items()[4]->tap());
  // Close slides the panel to y 485, just past the bottom of the 480-high host.
  EXPECT_EQ(panel.view()->frame(), Rect(0, 485, 320, 480));
  EXPECT_EQ(panel.view()->superview(), &host);  // stays, below the screen
  // A second later the panel is blanked.
  EXPECT_TRUE(waitFor([&] { return panel.webpageView()->request()->url() == "about:blank"; }));
}

}  // namespace
}  // namespace screens
