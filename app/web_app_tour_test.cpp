#include "web_app_tour.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "platform/base/app_home.h"
#include "platform/base/bundle.h"
#include "platform/base/run_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/image_view.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"
#include "webapp/quarendale_web_app_delegate.h"
#include "webapp/web_app_view_controller.h"

namespace app {
namespace {

// The demo's Notes page goes through its steps one command at a time after it has loaded:
// the tour waits for the page's own end mark and shows every step.
TEST(WebAppTourTest, ShowsEveryStepOfTheDemosNotesPage) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the web app's web view needs a display";
  platform::RunLoop::setMainThread();
  testsupport::TempDir home;
  ASSERT_TRUE(platform::AppHome::setRoot(home.path() / "home"));
  platform::Bundle::setMain(TESSIVANE_DEMO_BUNDLE);
  {
    webapp::QuarendaleWebAppDelegate notes;
    notes.setModuleName("Notes");
    notes.applicationDidFinishLaunching(platform::Application::sharedApplication());
    platform::TabBarController tabs;
    tabs.setViewControllers({std::make_shared<platform::NavigationController>(notes.viewController())});
    const auto tour = tourWebAppTabs(tabs, std::chrono::seconds(20));
    ASSERT_EQ(tour.size(), 1u);
    EXPECT_TRUE(tour[0].cameToRest);
    const std::string& text = tour[0].text;
    std::size_t at = 0;
    for (const char* step : {"bridge version", "wrote ", "note exists: yes",
                             "read back: Ferry to Skelmore", "note deleted: yes",
                             "note still there: no", "logged to the app", "done"}) {
      at = text.find(step, at);
      EXPECT_NE(at, std::string::npos) << step << " in\n" << text;
      if (at == std::string::npos) break;
    }
  }
  platform::Bundle::setMain(home.path() / "none");
}

// Regression: a NUL in a page's text ended the dump's output there, and the web-app tabs
// after it were missing. The text is printed whole, its control characters as visible
// escapes, and the next tab follows.
TEST(WebAppTourTest, PageTextHoldingANulIsShownWholeWithTheTabsAfterIt) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the web app's web view needs a display";
  platform::RunLoop::setMainThread();
  testsupport::TempDir dir;
  ASSERT_TRUE(platform::AppHome::setRoot(dir.path() / "home"));
  testsupport::writeFile(dir.path() / "bundle/webapp_www/Nul/index.html",
                         "<body><p id='p'></p><script>document.getElementById('p').textContent"
                         " = 'before\\u0000after\\u0007bell';</script></body>");
  testsupport::writeFile(dir.path() / "bundle/webapp_www/Next/index.html",
                         "<body><p>the next tab</p></body>");
  platform::Bundle::setMain(dir.path() / "bundle");
  {
    webapp::QuarendaleWebAppDelegate nul;
    nul.setModuleName("Nul");
    nul.applicationDidFinishLaunching(platform::Application::sharedApplication());
    webapp::QuarendaleWebAppDelegate next;
    next.setModuleName("Next");
    next.applicationDidFinishLaunching(platform::Application::sharedApplication());
    // Both pages loaded first: the tour's wait for each is not meant to cover the engine's
    // start on a busy machine.
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return nul.imageView()->isHidden() && next.imageView()->isHidden(); }));
    platform::TabBarController tabs;
    tabs.setViewControllers({std::make_shared<platform::NavigationController>(nul.viewController()),
                             std::make_shared<platform::NavigationController>(next.viewController())});
    const auto tour = tourWebAppTabs(tabs, std::chrono::seconds(20));
    ASSERT_EQ(tour.size(), 2u);
    EXPECT_EQ(tour[0].text, std::string("before\0after\abell", 17));
    const std::string out = formatWebAppTour(tour);
    EXPECT_EQ(out.find('\0'), std::string::npos);
    EXPECT_NE(out.find("  | before\\u0000after\\u0007bell\n"), std::string::npos) << out;
    EXPECT_NE(out.find("web app tab 2"), std::string::npos) << out;
    EXPECT_NE(out.find("  | the next tab\n"), std::string::npos) << out;
  }
  platform::Bundle::setMain(dir.path() / "none");
}

// Regression: the dump lost a page's text after half a surrogate pair, printed C1 controls
// raw, and printed no text at all for a page holding a line of two megabytes. Each odd text
// is shown, the text after it too, and a line too long to read is cut with its size said.
TEST(WebAppTourTest, OddTextIsShownEscapedAndTheTextAfterItToo) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the web app's web view needs a display";
  platform::RunLoop::setMainThread();
  testsupport::TempDir dir;
  ASSERT_TRUE(platform::AppHome::setRoot(dir.path() / "home"));
  testsupport::writeFile(dir.path() / "bundle/webapp_www/Odd/index.html",
                         "<body><script>['half \\uD800 pair', 'csi \\u009B31m nel \\u0085 end',"
                         " 'x'.repeat(2 << 20), 'the end'].forEach(function (text) {"
                         " var p = document.createElement('p'); p.textContent = text;"
                         " document.body.appendChild(p); });</script></body>");
  platform::Bundle::setMain(dir.path() / "bundle");
  {
    webapp::QuarendaleWebAppDelegate odd;
    odd.setModuleName("Odd");
    odd.applicationDidFinishLaunching(platform::Application::sharedApplication());
    ASSERT_TRUE(testsupport::waitFor([&] { return odd.imageView()->isHidden(); }));
    platform::TabBarController tabs;
    tabs.setViewControllers(
        {std::make_shared<platform::NavigationController>(odd.viewController())});
    const std::string out = formatWebAppTour(tourWebAppTabs(tabs, std::chrono::seconds(20)));
    const std::string shown[] = {
        "  | half \xEF\xBF\xBD pair\n",
        "  | csi \\u009b31m nel \\u0085 end\n",
        "  | " + std::string(kWebAppTourLineBytes, 'x') + "... (2097152 bytes)\n",
        "  | the end\n",
    };
    std::size_t at = 0;
    for (const std::string& line : shown) {
      at = out.find(line, at);
      ASSERT_NE(at, std::string::npos) << line.substr(0, 60) << "\nin:\n" << out.substr(0, 400);
    }
  }
  platform::Bundle::setMain(dir.path() / "none");
}

// Regression: the sixth tab was shown as "web app tab 5", while the feed tour counts its
// tabs from 1.
TEST(WebAppTourTest, TabsAreCountedFromOneAsTheFeedTourCountsThem) {
  WebAppTourTab notes;
  notes.tabIndex = 5;
  notes.title = "Notes";
  notes.url = "<bundle>/webapp_www/Notes/index.html";
  notes.cameToRest = true;
  notes.text = "Notes\n\nBuy rope";
  WebAppTourTab first;
  first.title = "Slow";
  EXPECT_EQ(formatWebAppTour({notes, first}),
            "web app tab 6 \"Notes\"\n"
            "  page: <bundle>/webapp_www/Notes/index.html\n"
            "  | Notes\n"
            "  | Buy rope\n"
            "web app tab 1 \"Slow\" (did not come to rest)\n"
            "  page: \n");
}

}  // namespace
}  // namespace app
