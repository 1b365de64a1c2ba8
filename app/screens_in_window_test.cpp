// Every content screen inside the app's window, as the launch builds it (a tab bar of
// navigation controllers), seen the way a person sees it: through the window's dump after
// the run loop has turned, with no layout called by the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/tally/tally_api.h"
#include "core/global_variables.h"
#include "core/url_download.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/base/user_defaults.h"
#include "platform/ui/application.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view_dump.h"
#include "platform/ui/web_view.h"
#include "screens/entry_map_view_controller.h"
#include "screens/entry_view_controller.h"
#include "screens/feed_table_view_controller.h"
#include "screens/geo_feed_table_view_controller.h"
#include "screens/photo_detail_view_controller.h"
#include "screens/photo_thumbnail_controller.h"
#include "screens/webpage_view_controller.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"
#include "launch_test_support.h"
#include "tessivane_app_delegate.h"

namespace app {
namespace {

using platform::Rect;
using platform::Value;

// ---- the window's dump, read back ----

// One view of the dump, with where it lies in the window.
struct DumpedView {
  int depth = 0;
  std::string className;
  std::string line;
  Rect frame;
  Rect inWindow;
  bool shown = true;         // neither it nor a view around it is hidden
  bool insideScroller = false;  // inside a view that scrolls or clips its content
  int parent = -1;
};

std::vector<DumpedView> readDump(const std::string& dump) {
  std::vector<DumpedView> views;
  std::vector<int> open{-1};  // the last view at each depth (none at the window's)
  std::istringstream lines(dump);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos || indent == 0) continue;  // "Window"
    const std::string rest = line.substr(indent);
    const std::size_t brace = rest.find(" {");
    if (brace == std::string::npos || rest.rfind("row ", 0) == 0) continue;
    DumpedView v;
    v.depth = static_cast<int>(indent / 2);
    v.className = rest.substr(0, brace);
    v.line = rest;
    float x = 0, y = 0, w = 0, h = 0;
    if (std::sscanf(rest.c_str() + brace + 1, "{%f, %f, %f, %f}", &x, &y, &w, &h) != 4) continue;
    v.frame = Rect(x, y, w, h);
    const auto depth = static_cast<std::size_t>(v.depth);
    open.resize(depth + 1, -1);
    v.parent = open[depth - 1];
    const bool hidden = rest.find("} hidden") != std::string::npos;
    v.inWindow = v.frame;
    if (v.parent >= 0) {
      const DumpedView& p = views[static_cast<std::size_t>(v.parent)];
      v.inWindow = Rect(p.inWindow.minX() + x, p.inWindow.minY() + y, w, h);
      v.shown = p.shown;
      v.insideScroller = p.insideScroller || p.className == "ScrollView" ||
                         p.className == "TableView" || p.className == "MapView";
    }
    v.shown = v.shown && !hidden;
    open[depth] = static_cast<int>(views.size());
    views.push_back(v);
  }
  return views;
}

bool overlap(Rect a, Rect b) {
  return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

// The shown views of the dump of this class whose line holds `text`.
std::vector<const DumpedView*> find(const std::vector<DumpedView>& views,
                                    const std::string& className, const std::string& text = "") {
  std::vector<const DumpedView*> found;
  for (const DumpedView& v : views)
    if (v.shown && v.className == className && v.line.find(text) != std::string::npos)
      found.push_back(&v);
  return found;
}

// The frame of the only shown view of this class (in its parent) whose line holds `text`.
Rect frameOf(const std::vector<DumpedView>& views, const std::string& className,
             const std::string& text = "") {
  const auto found = find(views, className, text);
  EXPECT_EQ(found.size(), 1u) << className << " \"" << text << "\"";
  return found.empty() ? Rect() : found.front()->frame;
}

// ---- the app ----

constexpr const char* kStoryPage =
    "<html><head><title>The story's own page</title></head><body>story</body></html>";

std::string newsFeed(const testsupport::HttpTestServer& server) {
  std::string items;
  for (const char* title : {"Lighthouse reopens", "Ferry timetable"})
    items += std::string("<item><title>") + title + "</title><guid>" + title +
             "</guid><link>" + server.url("/story") + "</link><description>About " + title +
             "</description></item>";
  return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>News</title>" + items +
         "</channel></rss>";
}

constexpr const char* kPhotosFeed =
    "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:media=\"http://search.yahoo.com/mrss/\">"
    "<channel><title>Photos</title>"
    "<item><title>The quay</title><guid>quay</guid>"
    "<media:content url=\"http://127.0.0.1:1/quay.jpg\" type=\"image/jpeg\"/></item>"
    "<item><title>The pier</title><guid>pier</guid>"
    "<media:content url=\"http://127.0.0.1:1/pier.jpg\" type=\"image/jpeg\"/></item>"
    "</channel></rss>";

constexpr const char* kPlacesFeed =
    "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:georss=\"http://www.georss.org/georss\">"
    "<channel><title>Places</title>"
    "<item><title>North quay</title><guid>q</guid><georss:point>54.321 -2.745</georss:point></item>"
    "<item><title>Lighthouse</title><guid>l</guid><georss:point>54.318 -2.752</georss:point></item>"
    "</channel></rss>";

std::string module(const std::string& name, const std::string& type, const std::string& url,
                   const std::string& settings = "") {
  return "<dict><key>fields</key><dict><key>name</key><string>" + name +
         "</string><key>type</key><string>" + type + "</string><key>url</key><string>" + url +
         "</string></dict>" + settings + "</dict>";
}

class ScreensInWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the story page's web view needs a display";
    ASSERT_TRUE(startFreshLaunch(home_.path() / "home", bundle_.path()));
    ASSERT_TRUE(server_.start());
    // The first list's feed is held until the test has looked at its refresh.
    server_.route("GET", "/news.rss", [this] {
      testsupport::HttpTestReply reply;
      reply.body = newsFeed(server_);
      reply.holdBeforeHead = newsGate_;
      return reply;
    }());
    testsupport::HttpTestReply photos;
    photos.body = kPhotosFeed;
    server_.route("GET", "/photos.rss", photos);
    testsupport::HttpTestReply places;
    places.body = kPlacesFeed;
    server_.route("GET", "/places.georss", places);
    testsupport::HttpTestReply page;
    page.headers = {{"Content-Type", "text/html"}};
    page.body = kStoryPage;
    server_.route("GET", "/story", page);
    // The audio is held too: while it loads, its overlay shows.
    testsupport::HttpTestReply audio;
    audio.holdBeforeHead = audioGate_;
    server_.route("GET", "/tide.mp3", audio);

    testsupport::writeFile(bundle_.path() / "Info.plist",
                           "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                           "<key>CFBundleName</key><string>Harbour</string></dict></plist>");
    std::filesystem::copy_file(std::string(TESSIVANE_DEMO_BUNDLE) + "/entry_view_header.html",
                               bundle_.path() / "entry_view_header.html");
    const std::string email =
        "<key>settings</key><dict><key>fields</key><dict><key>method</key><string>email"
        "</string><key>server</key><string>127.0.0.1</string></dict></dict>";
    testsupport::writeFile(
        bundle_.path() / "global.plist",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
        "<key>configuration</key><dict><key>share_email</key><true/></dict>"
        "<key>modules</key><array>" +
            module("News", "rss", server_.url("/news.rss")) +
            module("Photos", "album", server_.url("/photos.rss")) +
            module("Places", "georss", server_.url("/places.georss")) +
            module("Write", "message", "harbour@example.com", email) +
            module("Ning", "ning", "harbour",
                   "<key>settings</key><dict><key>fields</key><dict><key>key</key><string>k"
                   "</string><key>secret</key><string>s</string></dict></dict>") +
            "</array></dict></plist>");

    tessivaneAppDelegate::initialize();
    auto& application = platform::Application::sharedApplication();
    application.setDelegate(&app_);
    app_.applicationDidFinishLaunching(application);
    ASSERT_NE(app_.tabBarController(), nullptr);
  }

  void TearDown() override {
    newsGate_->open();
    audioGate_->open();
    EXPECT_TRUE(testsupport::waitFor([] { return ads::tally::TallyAPI::launchUploadsIdle(); },
                                     testsupport::kWaitTimeout, "ScreensInWindowUploadMode"));
    ads::tally::TallyAPI::resetForTesting();
    ads::mediora::MedioraAnalyticsManager::resetForTesting();
    platform::Application::sharedApplication().setDelegate(nullptr);
    core::GlobalVariables::resetForTesting();
    platform::UserDefaults::resetStandardForTesting();
  }

  platform::TabBarController& tabs() { return *app_.tabBarController(); }
  platform::NavigationController& navigation() {
    return *dynamic_cast<platform::NavigationController*>(tabs().selectedViewController());
  }
  template <typename T>
  T* top() {
    return dynamic_cast<T*>(navigation().topViewController());
  }
  // Selects tab `index` back at its root.
  void select(int index) {
    tabs().setSelectedIndex(index);
    (void)navigation().popToRootViewControllerAnimated(false);
  }
  // A turn of the run loop, at whose end the display pass runs.
  std::vector<DumpedView> dump() {
    (void)platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));
    dumpText_ = platform::dumpWindow(app_.window());
    return readDump(dumpText_);
  }
  bool pageLoaded(const platform::WebView* web, const std::string& title) {
    return web && !web->isLoading() && web->title() == title;
  }

  testsupport::TempDir home_;
  testsupport::TempDir bundle_;
  testsupport::HttpTestServer server_;
  std::shared_ptr<testsupport::Gate> newsGate_ = std::make_shared<testsupport::Gate>();
  std::shared_ptr<testsupport::Gate> audioGate_ = std::make_shared<testsupport::Gate>();
  platform::ScopedSetting online_{"reachability", Value("wifi")};
  platform::ScopedSetting position_{"location", Value("54.32,-2.748")};
  platform::ScopedSetting movie_{"movie_duration", Value(600)};
  tessivaneAppDelegate app_;
  std::string dumpText_;
};

// Each screen in turn, from the tab bar: bar, content and toolbar do not overlap, nothing
// lies outside the window, and the tab bar is hidden exactly while a screen that asks for
// it is pushed (the story page, the browser, the viewer, the map).
TEST_F(ScreensInWindowTest, EveryScreenLiesInsideTheWindowUnderItsBars) {
  const Rect window(0, 0, 320, 480);
  auto list = [&] { return dynamic_cast<screens::FeedTableViewController*>(
                        navigation().viewControllers().front().get()); };
  newsGate_->open();
  ASSERT_TRUE(testsupport::waitFor([&] { return list() && list()->entryCount() == 2 &&
                                                !list()->reloading(); }));

  struct Case {
    const char* name;
    std::function<void()> open;
    const char* content;  // the class of the screen's main view ("" for the screen's own)
    bool tabBarHidden;
  };
  const Case cases[] = {
      {"feed list", [&] { select(0); }, "TableView", false},
      {"story page",
       [&] {
         select(0);
         ASSERT_TRUE(list()->tableView()->tapAccessoryButtonForRowWithIndexPath({0, 0}));
         auto* page = top<screens::EntryViewController>();
         ASSERT_NE(page, nullptr);
         ASSERT_TRUE(testsupport::waitFor(
             [&] { return pageLoaded(page->webView(), "Lighthouse reopens"); }));
       },
       "WebView", true},
      {"browser from the story page",
       [&] {
         select(0);
         ASSERT_TRUE(list()->tableView()->tapAccessoryButtonForRowWithIndexPath({0, 0}));
         auto* page = top<screens::EntryViewController>();
         ASSERT_NE(page, nullptr);
         page->webLinkPressed();
         ASSERT_NE(top<screens::WebpageViewController>(), nullptr);
         ASSERT_TRUE(testsupport::waitFor([&] {
           return pageLoaded(app_.webpageController()->webpageView(), "The story's own page");
         }));
       },
       "WebView", true},
      {"browser from the list",
       [&] {
         select(0);
         list()->gotoWebpageView(server_.url("/story"));
         ASSERT_NE(top<screens::WebpageViewController>(), nullptr);
         ASSERT_TRUE(testsupport::waitFor([&] {
           return pageLoaded(app_.webpageController()->webpageView(), "The story's own page");
         }));
       },
       "WebView", true},
      {"album",
       [&] {
         select(1);
         auto* grid = top<screens::PhotoThumbnailController>();
         ASSERT_NE(grid, nullptr);
         ASSERT_TRUE(testsupport::waitFor([&] { return grid->imageButtons().size() == 2; }));
       },
       "ScrollView", false},
      {"viewer",
       [&] {
         select(1);
         auto* grid = top<screens::PhotoThumbnailController>();
         ASSERT_TRUE(grid && !grid->imageButtons().empty());
         grid->imageButtons().front()->sendActionsForControlEvents(
             platform::kControlEventTouchUpInside);
         ASSERT_NE(top<screens::PhotoDetailViewController>(), nullptr);
       },
       "ScrollView", true},
      {"geo list",
       [&] {
         select(2);
         auto* geo = top<screens::GeoFeedTableViewController>();
         ASSERT_NE(geo, nullptr);
         ASSERT_TRUE(testsupport::waitFor([&] { return geo->entryCount() == 2; }));
       },
       "TableView", false},
      {"map",
       [&] {
         select(2);
         auto* geo = top<screens::GeoFeedTableViewController>();
         ASSERT_TRUE(geo && geo->navigationItem().rightBarButtonItem());
         geo->navigationItem().rightBarButtonItem()->tap();
         ASSERT_NE(top<screens::EntryMapViewController>(), nullptr);
       },
       "MapView", true},
      {"message screen", [&] { select(3); }, "", false},
      {"Ning screen", [&] { select(4); }, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.open();
    if (::testing::Test::HasFatalFailure()) return;
    const auto views = dump();
    SCOPED_TRACE(dumpText_);

    const auto tabBars = find(views, "TabBar");
    ASSERT_NE(dumpText_.find("TabBar"), std::string::npos);
    EXPECT_EQ(tabBars.empty(), c.tabBarHidden);

    // The screen's view is the one beside the navigation bar in the selected tab.
    const auto bars = find(views, "NavigationBar");
    ASSERT_EQ(bars.size(), 1u);
    const DumpedView* screen = nullptr;
    for (const DumpedView& v : views)
      if (v.parent == bars.front()->parent && &v != bars.front()) screen = &v;
    ASSERT_NE(screen, nullptr);
    const DumpedView* content = screen;
    if (*c.content) {
      content = nullptr;
      for (const DumpedView& v : views)
        if (v.parent == screen - views.data() && v.className == c.content && v.shown) {
          content = &v;
          break;
        }
      ASSERT_NE(content, nullptr) << c.content;
    }
    std::vector<const DumpedView*> parts{bars.front(), content};
    for (const DumpedView* t : tabBars) parts.push_back(t);
    for (const DumpedView* t : find(views, "Toolbar"))
      if (views[static_cast<std::size_t>(t->parent)].className != "ProgressBarView")
        parts.push_back(t);
    for (std::size_t i = 0; i < parts.size(); ++i)
      for (std::size_t j = i + 1; j < parts.size(); ++j)
        EXPECT_FALSE(overlap(parts[i]->inWindow, parts[j]->inWindow))
            << parts[i]->line << " and " << parts[j]->line;

    for (const DumpedView& v : views) {
      if (!v.shown || v.insideScroller) continue;
      Rect allowed = window;
      // The viewer's paging view reaches past the right edge by the gap between pages.
      if (v.className == "ScrollView" && std::string(c.name) == "viewer")
        allowed = Rect(0, 0, 330, 480);
      EXPECT_TRUE(v.inWindow.minX() >= allowed.minX() && v.inWindow.minY() >= allowed.minY() &&
                  v.inWindow.maxX() <= allowed.maxX() && v.inWindow.maxY() <= allowed.maxY())
          << v.line;
    }
    // A toolbar rests on the window's bottom edge.
    for (const DumpedView* t : find(views, "Toolbar")) {
      if (views[static_cast<std::size_t>(t->parent)].className != "ProgressBarView") {
        EXPECT_EQ(t->inWindow.maxY(), window.maxY()) << t->line;
      }
    }
  }
}

// What the feed list shows while it refreshes, as the run loop laid it out: the bar at
// the bottom with its text and progress, the header above the rows, each part where the
// drawing puts it; then the audio overlay, laid out once it has its size.
TEST_F(ScreensInWindowTest, RefreshBarHeaderAndLoadingOverlayHaveTheirFrames) {
  ASSERT_TRUE(testsupport::waitFor([&] { return newsGate_->hasWaiter(); }));
  auto views = dump();
  SCOPED_TRACE(dumpText_);

  const float h = 367;  // the list's height between the bars
  EXPECT_EQ(frameOf(views, "ProgressBarView"), Rect(0, h - 49, 320, 49));
  EXPECT_EQ(frameOf(views, "Label", "Downloading..."), Rect(75, 49.0f / 2 - 20, 170, 20));
  EXPECT_EQ(frameOf(views, "ProgressView"), Rect(50, 49.0f / 2 + 5, 220, 20));
  EXPECT_EQ(frameOf(views, "Toolbar"), Rect(0, 0, 320, 49));

  EXPECT_EQ(frameOf(views, "RefreshTableHeaderView"), Rect(0, -h, 320, h));
  EXPECT_EQ(frameOf(views, "Label", "Last Updated"), Rect(0, h - 40, 320, 20));
  EXPECT_EQ(frameOf(views, "Label", "Loading..."), Rect(0, h - 58, 320, 20));
  EXPECT_EQ(frameOf(views, "ActivityIndicatorView", "animating"), Rect(25, h - 38, 20, 20));
  // The arrow and the place line lie where the drawing put them, not where they were made.
  for (const DumpedView* v : find(views, "ImageView")) {
    if (views[static_cast<std::size_t>(v->parent)].className == "RefreshTableHeaderView") {
      EXPECT_EQ(v->frame, Rect(25, h - 65, 30, 55));
    }
  }

  newsGate_->open();
  auto* list = dynamic_cast<screens::FeedTableViewController*>(navigation().topViewController());
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(testsupport::waitFor([&] { return !list->reloading(); }));
  core::Link audio;
  audio.href = server_.url("/tide.mp3");
  audio.type = "audio/mpeg";
  list->playAudioWithLink(audio);
  views = dump();
  SCOPED_TRACE(dumpText_);
  // In the middle of the list's view, its parts laid out for its size (whether the player
  // has already reported its load state, which hides it, is the player's business).
  EXPECT_NE(dumpText_.find("CustomActivityView {85, 108.5, 150, 150}"), std::string::npos);
  EXPECT_NE(dumpText_.find("Label {10, 10, 130, 30} \"Loading Audio...\""), std::string::npos);
  EXPECT_NE(dumpText_.find("ActivityIndicatorView {65, 65, 25, 25} \"animating\""),
            std::string::npos);
}

}  // namespace
}  // namespace app
