/*
 * Drives a FeedTableViewController as the root of a navigation controller, against a local HTTP
 * test server and archives kept in the fixture's temporary home. Most tests store an archive first
 * and then call show(), which brings the list up offline so it shows that archive without
 * refreshing by itself. Each test then drives taps, scrolls, ad callbacks or parser callbacks
 * directly, and waits on the run loop for downloads and background reads. The checks cover row
 * count, layout per orientation and banner, where a tapped row leads, nested-list archives,
 * thumbnail sizing and guid matching, refresh results and background archive reads.
 */
#include "screens/feed_table_view_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "core/feed/feed_archiver.h"
#include "core/global_variables.h"
#include "core/network_check.h"
#include "platform/base/app_home.h"
#include "platform/base/base_settings.h"
#include "platform/base/bundle.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/base/thread.h"
#include "platform/base/user_defaults.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/navigation_controller.h"
#include "screens/ads_view_controller.h"
#include "screens/content_app_delegate.h"
#include "screens/custom_ad_network.h"
#include "screens/custom_ad_view.h"
#include "screens/entry_view_controller.h"
#include "screens/quarendale_movie_player_view_controller.h"
#include "screens/screens_test_support.h"
#include "screens/variety_table_cell.h"
#include "screens/webpage_view_controller.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace screens {
namespace {

namespace fs = std::filesystem;
using platform::IndexPath;
using platform::ScopedSetting;
using platform::Value;
using testsupport::waitFor;

// Title of every list shown here; it also gives the archive key, so "Local News" is stored as
// "Local_News" (see the pull-down and custom-ad tests).
constexpr const char* kTitle = "Local News";

// The guid doubles as the title, so headline(row) can be checked against the guid the entry was
// built with; without a link the entry has no links at all.
core::Entry listEntry(const std::string& guid, std::optional<core::Link> link = std::nullopt) {
  core::Entry e;
  e.guid = guid;
  e.title = guid;
  if (link) e.links.push_back(*link);
  return e;
}

// Only href and type are set; the other two Link fields stay empty.
core::Link listLink(const std::string& href, std::optional<std::string> type = std::nullopt) {
  return core::Link(href, std::nullopt, std::move(type), std::nullopt);
}

std::string png(int width, int height) {
  return testsupport::pngBytes(width, height);
}

class FeedTableViewControllerTest : public testsupport::ScreenFixture {
 protected:
  // Installs the fake app delegate, which supplies the in-app browser that video-page rows open;
  // one test removes it again to see such rows do nothing.
  void SetUp() override {
    ScreenFixture::SetUp();
    platform::Application::sharedApplication().setDelegate(&app_);
  }

  void TearDown() override {
    platform::Application::sharedApplication().setDelegate(nullptr);
    // The navigation controller holds the list as its root, so it is dropped first; both go before
    // ScreenFixture::TearDown takes down the fixture's home and server.
    nav_.reset();
    list_.reset();
    ScreenFixture::TearDown();
  }

  // Stores `entries` as the archive of `title`, as an earlier refresh would have.
  static void storeArchive(std::vector<core::Entry> entries, const std::string& title = kTitle) {
    // The entries are copied into a shared feed because the archive write runs in the background;
    // tests that read an archive back call Thread::joinAll first.
    auto feed = std::make_shared<core::Feed>();
    feed->entries.assign(entries.begin(), entries.end());
    // An ASSERT in a helper returns only from the helper: a failed write is reported, but the
    // calling test goes on.
    ASSERT_TRUE(core::FeedArchiver::startBackgroundArchiveWrite(
        feed, *core::FeedArchiver::archivePath(title)));
  }

  // The list as the root of a navigation controller on screen. It appears offline, so it
  // shows its archive without refreshing by itself; the connection comes back after.
  FeedTableViewController& show(const std::string& url = "http://127.0.0.1:1/feed") {
    // Each call builds a fresh list and navigation controller, replacing any from an earlier call
    // or loop iteration.
    list_ = std::make_shared<FeedTableViewController>(url, kTitle);
    nav_ = std::make_shared<platform::NavigationController>(list_);
    {
      // The reachability setting is "none" only inside this block, so the list loads and appears
      // offline; once the block ends, later taps and pulls see a connection.
      ScopedSetting offline("reachability", Value("none"));
      (void)nav_->view();
      nav_->viewWillAppear(false);
      nav_->viewDidAppear(false);
    }
    return *list_;
  }

  // Valid only after show(): tableView() is null before the view loads.
  platform::TableView& table() const { return *list_->tableView(); }
  platform::ViewController* top() const { return nav_->topViewController(); }
  // A missing or foreign cell gives "<no cell>", so a wrong row fails the comparison instead of
  // dereferencing null.
  std::string headline(int row) const {
    auto* cell = dynamic_cast<VarietyTableCell*>(table().cellForRowAtIndexPath({0, row}));
    return cell ? cell->headlineLabel().text() : "<no cell>";
  }

  // Entry "a" with a thumbnail whose reply waits at the returned gate, stored before `rest`.
  std::shared_ptr<testsupport::Gate> storeWithHeldThumbnail(std::vector<core::Entry> rest = {}) {
    // The server keeps this reply back before its headers until the gate opens, so the thumbnail
    // download stays under way; gate->hasWaiter() tells when the request has reached the server.
    auto gate = std::make_shared<testsupport::Gate>();
    testsupport::HttpTestReply reply;
    reply.body = png(40, 40);
    reply.holdBeforeHead = gate;
    server_.enqueue(reply);
    core::Entry a = listEntry("a");
    a.thumbnail = server_.url("/a.png");
    // Inserted at the front, so "a" is row 0 and the only entry with a thumbnail.
    rest.insert(rest.begin(), a);
    storeArchive(std::move(rest));
    return gate;
  }

  // A small real file in the temporary home, returned as a file URL, so audio links play from disk
  // even when the list is offline.
  std::string audioFile() {
    fs::path path = home_.path() / "clip.mp3";
    std::ofstream(path) << "audio";
    return "file://" + path.string();
  }

  test_support::FakeAppDelegate app_;
  std::shared_ptr<FeedTableViewController> list_;
  std::shared_ptr<platform::NavigationController> nav_;
};

// Shown offline from a stored archive of three entries; no row has been tapped yet.
TEST_F(FeedTableViewControllerTest, ShowsOneRowPerStoredEntry) {
  storeArchive({listEntry("First"), listEntry("Second"), listEntry("Third")});
  FeedTableViewController& list = show();
  EXPECT_EQ(table().numberOfRowsInSection(0), 3);
  // kRowHeight.
  EXPECT_EQ(table().rowHeight(), 95);
  EXPECT_EQ(headline(0), "First");
  EXPECT_EQ(headline(2), "Third");
  EXPECT_EQ(list.dataSource()->archivePath(), list.archivePath());
  EXPECT_EQ(list.refreshHeaderView()->superview(), &table());
  // currentRow stays -1 until a row is selected.
  EXPECT_EQ(list.currentRow(), -1);
  EXPECT_FALSE(list.dataSource()->canEditRowAtIndexPath(table(), {0, 0}));
  EXPECT_EQ(list.titleForDeleteConfirmationButtonForRowAtIndexPath(table(), {0, 0}), "Remove");
  ASSERT_NE(list.changePageButton(), nullptr);
  EXPECT_EQ(list.changePageButton()->numberOfSegments(), 2);
  EXPECT_TRUE(list.changePageButton()->isMomentary());
  // The change-page control has two momentary segments at a fixed frame, whatever the feed holds.
  EXPECT_EQ(list.changePageButton()->frame(), platform::Rect(110, 7, 100, 30));
}

// A custom ad configuration gives the list an ad slot, so the banner room can be switched on and
// off per case by setting the slot's adLoaded flag.
TEST_F(FeedTableViewControllerTest, LayoutFollowsOrientationAndTheBanner) {
  writeConfiguration(
      "<key>configuration</key><dict><key>ad_type</key><string>custom</string>"
      "<key>ad_tag</key><string>t</string></dict>");
  FeedTableViewController& list = show();
  struct Case {
    const char* name;
    int orientation;
    bool adLoaded;
    std::optional<platform::Rect> view;  // nothing: the room below the navigation bar
    float height;  // of the table
  };
  // Orientations 1 is upright and 3 and 4 are sideways; a banner takes its 49 points from the
  // table, e.g. 367 - 49 = 318 upright, with the banner placed at y = 318.
  const Case cases[] = {
      {"portrait", 1, false, std::nullopt, 367},
      {"landscape", 3, false, platform::Rect(0, 0, 480, 206), 251},
      {"portrait with a banner", 1, true, std::nullopt, 318},
      {"landscape with a banner", 4, true, platform::Rect(0, 0, 480, 206), 251},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(list.adManager(), nullptr);
    list.adManager()->setAdLoaded(c.adLoaded);
    ASSERT_TRUE(list.rotateToInterfaceOrientation(c.orientation));
    list.resize();  // the view's width is the rotated one now
    const float w = list.view()->frame().width();
    // Upright, the view's own frame is its navigation controller's room below the bar.
    EXPECT_EQ(list.view()->frame(), c.view.value_or(nav_->contentFrame()));
    EXPECT_EQ(table().frame(), platform::Rect(0, 0, w, c.height));
    // The media strip is the table's bottom 18 points: upright without a banner it sits at y = 367
    // - 18 = 349.
    EXPECT_EQ(list.mediaPlayerView()->frame(), platform::Rect(0, c.height - 18, w, 18));
    EXPECT_EQ(list.progressBarView()->frame(), platform::Rect(0, c.height - 49, w, 49));
    // The refresh header is the table's own height and sits just above it, ending at y = 0, so it
    // shows only when the table is pulled down.
    EXPECT_EQ(list.refreshHeaderView()->frame(), platform::Rect(0, -c.height, w, c.height));
    EXPECT_EQ(list.adManager()->view()->frame(), platform::Rect(0, c.height, w, 49));
    // The navigation bar is hidden exactly in the sideways orientations.
    EXPECT_EQ(nav_->isNavigationBarHidden(), c.orientation >= 3);
  }
}

// Until an ad arrives the banner is not in the view and the table keeps the full 367 points.
TEST_F(FeedTableViewControllerTest, ArrivingAdMakesRoomForTheBanner) {
  writeConfiguration(
      "<key>configuration</key><dict><key>ad_type</key><string>custom</string>"
      "<key>ad_tag</key><string>t</string></dict>");
  FeedTableViewController& list = show();
  ASSERT_NE(list.adManager(), nullptr);
  EXPECT_EQ(list.adManager()->view()->superview(), nullptr);
  list.adManager()->setAdLoaded(true);
  // With the slot reporting a loaded ad, the callback adds the banner to the list's view and
  // shrinks the table to 318.
  list.adReceivedCallback();
  EXPECT_FALSE(list.beforeAdLoaded());
  EXPECT_EQ(list.adManager()->view()->superview(), list.view());
  EXPECT_EQ(table().frame().height(), 318);
}

// What a tap on a row opened.
enum class Opened { MediaInPlace, VideoScreen, Browser, NestedList, StoryPage, Nothing };

TEST_F(FeedTableViewControllerTest, TappedRowsGoWhereTheirEntryLeads) {
  // One audio file serves every case that plays media.
  const std::string audio = audioFile();
  struct Case {
    const char* name;
    core::Entry entry;
    bool internet;
    Opened opened;
  };
  const Case cases[] = {
      {"audio plays in the strip", listEntry("a", listLink(audio, "audio/mpeg")), true,
       Opened::MediaInPlace},
      {"video plays full screen", listEntry("v", listLink("http://127.0.0.1:1/v.mp4", "video/mp4")), true,
       Opened::VideoScreen},
      {"media plays even offline", listEntry("a", listLink(audio, "audio/mpeg")), false,
       Opened::MediaInPlace},
      {"video page opens in the browser", listEntry("y", listLink("http://www.youtube.com/watch?v=42")),
       true, Opened::Browser},
      {"rss link opens a nested list", listEntry("r", listLink("http://127.0.0.1:1/r", "application/rss+xml")),
       true, Opened::NestedList},
      {"rdf link opens a nested list", listEntry("d", listLink("http://127.0.0.1:1/d", "application/rdf+xml")),
       true, Opened::NestedList},
      {"atom type with parameters opens a nested list",
       listEntry("t", listLink("http://127.0.0.1:1/t", "application/atom+xml; charset=utf-8")), true,
       Opened::NestedList},
      {"html link opens the story page", listEntry("h", listLink("http://site/h", "text/html")), true,
       Opened::StoryPage},
      {"no links opens the story page", listEntry("n"), true, Opened::StoryPage},
      {"video page offline does nothing", listEntry("y", listLink("http://www.youtube.com/watch?v=42")),
       false, Opened::Nothing},
      {"nested feed offline does nothing",
       listEntry("r", listLink("http://127.0.0.1:1/r", "application/rss+xml")), false, Opened::Nothing},
      {"another site's watch page is a story", listEntry("o", listLink("http://vimeo.test/watch?v=1")),
       true, Opened::StoryPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Row 0 is a plain entry, so the tapped entry is row 1 and currentRow and storyIndex must both
    // come out as 1, not 0.
    storeArchive({listEntry("first"), c.entry});
    FeedTableViewController& list = show();
    app_.browser = std::make_shared<WebpageViewController>();
    std::optional<ScopedSetting> offline;
    // The optional keeps the list offline from here to the end of the iteration, covering the tap
    // and its result.
    if (!c.internet) offline.emplace("reachability", Value("none"));

    ASSERT_TRUE(table().tapRowAtIndexPath({0, 1}));
    EXPECT_EQ(list.currentRow(), 1);
    // The tap leaves no row selected.
    EXPECT_EQ(table().indexPathForSelectedRow(), std::nullopt);

    // Checked in this order: a player in place, a modal video screen, the browser, then another
    // feed list, then a story page. The list itself is a FeedTableViewController, so it is
    // excluded from the nested-list check.
    Opened opened = Opened::Nothing;
    if (list.moviePlayer()) {
      opened = Opened::MediaInPlace;
    } else if (dynamic_cast<QuarendaleMoviePlayerViewController*>(
                   list.modalViewController().get())) {
      opened = Opened::VideoScreen;
    } else if (top() == app_.browser.get()) {
      opened = Opened::Browser;
    } else if (top() != &list && dynamic_cast<FeedTableViewController*>(top())) {
      opened = Opened::NestedList;
    } else if (dynamic_cast<EntryViewController*>(top())) {
      opened = Opened::StoryPage;
    }
    EXPECT_EQ(opened, c.opened);

    switch (opened) {
      case Opened::MediaInPlace:
        EXPECT_FALSE(list.mediaPlayerView()->isHidden());
        EXPECT_EQ(top(), &list);
        // Playing in place reloads the row with the no-animation value.
        EXPECT_EQ(table().lastRowAnimation(), FeedTableViewController::kRowAnimationNone);
        break;
      case Opened::Browser:
        EXPECT_EQ(app_.browser->loadedURL(), "http://www.youtube.com/watch?v=42");
        // The browser is told it was opened from the root list, with the story's index and the
        // list's own feed.
        EXPECT_EQ(app_.browser->parentController(), "root");
        EXPECT_EQ(app_.browser->storyIndex(), 1);
        EXPECT_EQ(app_.browser->feed(), list.feed());
        break;
      case Opened::NestedList: {
        auto* nested = dynamic_cast<FeedTableViewController*>(top());
        // The nested list fetches the link's href, is keyed by the entry's title, sits at tab 0
        // and shows no title of its own.
        EXPECT_EQ(nested->rssFeedUrl(), *c.entry.links.front().href);
        EXPECT_EQ(nested->feedKey(), *c.entry.title);
        EXPECT_EQ(nested->tabBarIndex(), 0);
        EXPECT_EQ(nested->title(), "");
        break;
      }
      case Opened::StoryPage: {
        auto* page = dynamic_cast<EntryViewController*>(top());
        EXPECT_EQ(page->storyIndex(), 1);
        EXPECT_EQ(page->feed(), list.feed());
        // The story page starts with its player hidden and shares the list's change-page control.
        EXPECT_FALSE(page->showPlayer());
        EXPECT_EQ(page->changePageButton(), list.changePageButton());
        ASSERT_TRUE(page->entry());
        EXPECT_EQ(page->entry()->title, c.entry.title);
        break;
      }
      default:
        EXPECT_EQ(top(), &list);
        break;
    }
    // Dropped so the next case starts with a new list over its own archive.
    nav_.reset();
    list_.reset();
  }
}

// The watch domain comes from a setting: with "video.test" set, only links under
// "video.test/watch" open the browser, and the default site's watch link becomes an ordinary
// story.
TEST_F(FeedTableViewControllerTest, WatchPageDomainIsASetting) {
  ScopedSetting domain(platform::kYoutubeWatchDomainSetting, Value("video.test"));
  EXPECT_EQ(FeedTableViewController::youtubeWatchAddress(), "video.test/watch");
  storeArchive({listEntry("w", listLink("http://video.test/watch?v=7")),
                listEntry("y", listLink("http://www.youtube.com/watch?v=42"))});
  show();
  ASSERT_TRUE(table().tapRowAtIndexPath({0, 0}));
  EXPECT_EQ(top(), app_.browser.get());
  EXPECT_EQ(app_.browser->loadedURL(), "http://video.test/watch?v=7");
  (void)nav_->popViewControllerAnimated(false);
  ASSERT_TRUE(table().tapRowAtIndexPath({0, 1}));
  EXPECT_NE(dynamic_cast<EntryViewController*>(top()), nullptr);
}

// With display_details_title set, the browser takes the entry's title; otherwise its title stays
// empty. The navigation bar stays visible in both cases.
TEST_F(FeedTableViewControllerTest, BrowserTitleIsTheEntryTitleWhenConfigured) {
  for (bool display : {false, true}) {
    writeConfiguration(std::string("<key>display_details_title</key>") +
                       (display ? "<true/>" : "<false/>"));
    storeArchive({listEntry("Watch this", listLink("http://youtube.com/watch?v=1"))});
    show();
    app_.browser = std::make_shared<WebpageViewController>();
    ASSERT_TRUE(table().tapRowAtIndexPath({0, 0}));
    ASSERT_EQ(top(), app_.browser.get());
    EXPECT_EQ(app_.browser->title(), display ? "Watch this" : "") << display;
    EXPECT_FALSE(nav_->isNavigationBarHidden());
  }
}

// With no application delegate there is no browser to open, so the tap leaves the list on top.
TEST_F(FeedTableViewControllerTest, WithoutAnAppDelegateAVideoPageRowDoesNothing) {
  platform::Application::sharedApplication().setDelegate(nullptr);
  storeArchive({listEntry("y", listLink("http://www.youtube.com/watch?v=42"))});
  FeedTableViewController& list = show();
  ASSERT_TRUE(table().tapRowAtIndexPath({0, 0}));
  EXPECT_EQ(top(), &list);
}

// The first tap starts the audio in the strip; the disclosure button of another row then opens
// that row's story page with its player shown, and moves currentRow to it.
TEST_F(FeedTableViewControllerTest, DisclosureOfAMediaRowOpensTheStoryPageWithItsPlayerShown) {
  storeArchive({listEntry("a", listLink(audioFile(), "audio/mpeg")), listEntry("b")});
  FeedTableViewController& list = show();
  ASSERT_TRUE(table().tapRowAtIndexPath({0, 0}));
  ASSERT_FALSE(list.mediaPlayerView()->isHidden());

  ASSERT_TRUE(table().tapAccessoryButtonForRowWithIndexPath({0, 1}));
  auto* page = dynamic_cast<EntryViewController*>(top());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->storyIndex(), 1);
  EXPECT_EQ(list.currentRow(), 1);
  EXPECT_TRUE(page->showPlayer());
}

// No row exists, so the selection is called directly; it still records row 0 but opens nothing.
TEST_F(FeedTableViewControllerTest, TapOnAnEmptyFeedOpensNothing) {
  FeedTableViewController& list = show();
  list.didSelectRowAtIndexPath(table(), {0, 0});
  EXPECT_EQ(top(), &list);
  EXPECT_EQ(list.currentRow(), 0);
}

// A nested list's archive key comes from the tapped entry's title, e.g. "Local Sports" becomes
// "Local_Sports" in the archive folder. For titles with "..", or starting with "/", only the
// outside paths are checked.
TEST_F(FeedTableViewControllerTest, NestedListsArchiveUnderTheirOwnKeyInsideTheArchiveFolder) {
  struct Case {
    const char* title;
    std::optional<fs::path> archive;  // relative to Documents/feed_archives
  };
  const Case cases[] = {
      {"Local Sports", fs::path("Local_Sports")},
      {"../../escaped", std::nullopt},
      {"/etc/owned", std::nullopt},
  };
  const fs::path archives = core::FeedArchiver::archiveDirectory();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    core::Entry nestedEntry = listEntry("n", listLink("http://127.0.0.1:1/n", "application/rss+xml"));
    nestedEntry.title = c.title;
    storeArchive({nestedEntry});
    show();
    ASSERT_TRUE(table().tapRowAtIndexPath({0, 0}));
    auto* nested = dynamic_cast<FeedTableViewController*>(top());
    ASSERT_NE(nested, nullptr);
    ASSERT_NE(nested, list_.get());

    // The nested list refreshes like any list; its merge is archived under its own key.
    nested->feedParserDoneCallback(std::make_unique<core::Feed>());
    platform::Thread::joinAll();
    if (c.archive) {
      EXPECT_TRUE(fs::exists(archives / *c.archive));
    }
    // The tab's own archive is untouched, and nothing was written outside the folder.
    core::FeedArchiver archiver;
    auto tab = archiver.unarchiveWithTitle(kTitle);
    ASSERT_NE(tab, nullptr);
    // The tab's archive still holds its single stored entry "n", so the nested write went under a
    // different key.
    ASSERT_EQ(tab->entries.size(), 1u);
    EXPECT_EQ(tab->entries[0].guid, "n");
    EXPECT_FALSE(fs::exists(home_.path() / "escaped"));
    EXPECT_FALSE(fs::exists(home_.path() / "home" / "escaped"));
    EXPECT_FALSE(fs::exists(fs::path("/etc/owned")));
  }
}

// Upright the thumbnail is scaled to fit a 75 point box, and for the "twitterSearch" type a 48
// point box, keeping its shape. For example, 300 x 150 scales by 75 / 300 = 0.25 to 75 x 37.5,
// stored as 75 x 38, and 30 x 60 scales by 48 / 60 = 0.8 to 24 x 48. The two 25 point cases are
// dropped.
TEST_F(FeedTableViewControllerTest, ThumbnailsFitTheirBoxOrAreDroppedAndNotAskedAgain) {
  struct Case {
    const char* name;
    std::optional<std::string> type;
    int width, height;
    std::optional<platform::Size> stored;
  };
  const Case cases[] = {
      {"small image enlarged", std::nullopt, 30, 30, platform::Size{75, 75}},
      {"wide image reduced", std::nullopt, 300, 150, platform::Size{75, 38}},
      {"twitter search box", "twitterSearch", 96, 96, platform::Size{48, 48}},
      {"twitter search tall", "twitterSearch", 30, 60, platform::Size{24, 48}},
      {"25 x 25 dropped", std::nullopt, 25, 25, std::nullopt},
      {"too narrow dropped", std::nullopt, 25, 200, std::nullopt},
  };
  auto& application = platform::Application::sharedApplication();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::HttpTestReply reply;
    reply.headers = {{"Content-Type", "image/png"}};
    reply.body = png(c.width, c.height);
    server_.enqueue(reply);
    // Counts requests from here, so each case can check that exactly one more was made.
    const std::size_t before = server_.requestCount();

    core::Entry e = listEntry("g");
    e.thumbnail = server_.url("/thumb.png");
    e.type = c.type;
    storeArchive({e});
    FeedTableViewController& list = show();
    // The guid is recorded as soon as the cell asks for the thumbnail, before the reply arrives.
    EXPECT_TRUE(list.dataSource()->imagesDidDownload().contains("g"));
    EXPECT_TRUE(application.networkActivityIndicatorVisible());
    // The activity indicator is on while the download runs; its going off marks the end of the
    // download.
    ASSERT_TRUE(waitFor([&] { return !application.networkActivityIndicatorVisible(); }));
    EXPECT_EQ(server_.requestCount(), before + 1);

    std::optional<core::Entry> shown = list.entryAt(0);
    ASSERT_TRUE(shown);
    // A dropped image leaves the entry without one, and its guid stays recorded, so reloading the
    // table starts no new download and the indicator stays off.
    if (!c.stored) {
      EXPECT_FALSE(shown->thumbnailImage);
      // Still recorded: the next display asks for nothing.
      EXPECT_TRUE(list.dataSource()->imagesDidDownload().contains("g"));
      table().reloadData();
      EXPECT_FALSE(application.networkActivityIndicatorVisible());
      continue;
    }
    ASSERT_TRUE(shown->thumbnailImage);
    auto image = platform::decodePNG(*shown->thumbnailImage);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.stored->width);
    EXPECT_EQ(image->height, c.stored->height);
    // A stored image removes the guid from the map.
    EXPECT_FALSE(list.dataSource()->imagesDidDownload().contains("g"));
    EXPECT_NE(table().cellForRowAtIndexPath({0, 0}), nullptr);

    // Kept in the list's own archive.
    platform::Thread::joinAll();
    core::FeedArchiver archiver;
    auto archived = archiver.unarchiveWithTitle(kTitle);
    ASSERT_NE(archived, nullptr);
    ASSERT_EQ(archived->entries.size(), 1u);
    EXPECT_EQ(archived->entries[0].thumbnailImage, shown->thumbnailImage);
  }
}

// The thumbnail of "a" is held at the server while a refresh reorders the entries.
TEST_F(FeedTableViewControllerTest, ThumbnailFindsItsEntryByGuidAfterAMergeMovedIt) {
  auto gate = storeWithHeldThumbnail({listEntry("b")});
  FeedTableViewController& list = show();
  ASSERT_TRUE(waitFor([&] { return gate->hasWaiter(); }));

  // A refresh puts a new story first while the thumbnail is on its way.
  auto fresh = std::make_unique<core::Feed>();
  // The copy of row 0 keeps "a" with its thumbnail address; putting "new" first moves it to row 1.
  fresh->entries = {listEntry("new"), *list.entryAt(0), listEntry("b")};
  list.feedParserDoneCallback(std::move(fresh));
  ASSERT_EQ(list.entryAt(1)->guid, "a");

  gate->open();
  // The image lands on the entry with guid "a" at its new row, and on neither neighbour.
  ASSERT_TRUE(waitFor([&] { return list.entryAt(1)->thumbnailImage.has_value(); }));
  EXPECT_FALSE(list.entryAt(0)->thumbnailImage);
  EXPECT_FALSE(list.entryAt(2)->thumbnailImage);
}

// The thumbnail of "a" is requested, then the screen disappears before its reply is let through.
TEST_F(FeedTableViewControllerTest, DisappearingForgetsThumbnailsNotYetStored) {
  auto gate = storeWithHeldThumbnail();
  FeedTableViewController& list = show();
  ASSERT_TRUE(list.dataSource()->imagesDidDownload().contains("a"));
  ASSERT_TRUE(waitFor([&] { return gate->hasWaiter(); }));

  nav_->viewWillDisappear(false);
  nav_->viewDidDisappear(false);
  // Disappearing clears the map, dropping the pending download with it.
  EXPECT_TRUE(list.dataSource()->imagesDidDownload().empty());
  gate->open();
  // The download queue is empty again after the reply is released.
  EXPECT_TRUE(waitFor([] { return core::URLDownload::downloadQueue().operationCount() == 0; }));
  // The image of the dropped request is not stored.
  (void)platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));
  EXPECT_FALSE(list.entryAt(0)->thumbnailImage);
}

// Three items with guids s1 to s3, in this order; only the first has a description.
constexpr const char* kFixtureRSS =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<rss version=\"2.0\"><channel><title>Local</title><link>http://127.0.0.1/</link>"
    "<item><title>Harbour reopens</title><link>http://127.0.0.1/1</link><guid>s1</guid>"
    "<description>Boats are back.</description></item>"
    "<item><title>Market day</title><link>http://127.0.0.1/2</link><guid>s2</guid></item>"
    "<item><title>Storm warning</title><link>http://127.0.0.1/3</link><guid>s3</guid></item>"
    "</channel></rss>";

// Tab index 2 makes the refresh record its counts under keys ending in "_2".
TEST_F(FeedTableViewControllerTest, PullDownLoadsTheFeedShowsItsRowsAndArchivesIt) {
  testsupport::HttpTestReply reply;
  reply.headers = {{"Content-Type", "application/rss+xml"}};
  reply.body = kFixtureRSS;
  server_.enqueue(reply);
  FeedTableViewController& list = show(server_.url("/local.rss"));
  list.setTabBarIndex(2);
  ASSERT_EQ(table().numberOfRowsInSection(0), 0);

  // A pull of 65 points released without deceleration starts a refresh right away.
  table().setContentOffset({0, -65});
  table().endDragging(false);
  ASSERT_TRUE(list.reloading());
  ASSERT_TRUE(waitFor([&] { return list.didOnloadRefresh(); }));
  EXPECT_FALSE(list.reloading());

  EXPECT_EQ(table().numberOfRowsInSection(0), 3);
  EXPECT_EQ(headline(0), "Harbour reopens");
  EXPECT_EQ(headline(1), "Market day");
  EXPECT_EQ(headline(2), "Storm warning");
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(server_.requests()[0].target, "/local.rss");
  auto& defaults = platform::UserDefaults::standard();
  // The story count is stored as text, and the feed total as the reply body's byte count in the
  // six-decimal form std::to_string gives a floating value.
  EXPECT_EQ(defaults.stringForKey("numStoriesKey_2"), "3");
  EXPECT_EQ(defaults.stringForKey("feedTotalKey_2"),
            std::to_string(std::string(kFixtureRSS).size()) + ".000000");

  platform::Thread::joinAll();
  // The archive file sits in Documents/feed_archives under the key made from kTitle.
  const fs::path archive = platform::AppHome::documents() / "feed_archives" / "Local_News";
  ASSERT_TRUE(fs::exists(archive));
  core::FeedArchiver archiver;
  auto stored = archiver.unarchiveWithTitle(kTitle);
  ASSERT_NE(stored, nullptr);
  ASSERT_EQ(stored->entries.size(), 3u);
  EXPECT_EQ(stored->entries[0].title, "Harbour reopens");
}

// The server answers the pull with a 500 error.
TEST_F(FeedTableViewControllerTest, FailedRefreshKeepsTheStoredRows) {
  testsupport::HttpTestReply reply;
  reply.status = 500;
  reply.reason = "Internal Server Error";
  reply.body = "oops";
  server_.enqueue(reply);
  storeArchive({listEntry("kept one"), listEntry("kept two")});
  FeedTableViewController& list = show(server_.url("/broken.rss"));

  // A pull of 80 points, released, starts the refresh.
  table().setContentOffset({0, -80});
  table().endDragging(false);
  ASSERT_TRUE(list.reloading());
  ASSERT_TRUE(waitFor([&] { return !list.reloading(); }));
  // A failed refresh ends reloading without counting as a done refresh, keeps both stored rows,
  // hides the progress bar and sets the refresh header back to its pull state.
  EXPECT_FALSE(list.didOnloadRefresh());
  EXPECT_EQ(table().numberOfRowsInSection(0), 2);
  EXPECT_EQ(headline(0), "kept one");
  EXPECT_TRUE(list.progressBarView()->isHidden());
  EXPECT_EQ(list.refreshHeaderView()->currentStatus(),
            RefreshTableHeaderView::kStatusPullToRefresh);
}

// The whole road: the list appears online, its slot loads the bundle's custom ad, and the
// list makes room for the banner once the page is in; a later report changes nothing.
TEST_F(FeedTableViewControllerTest, CustomAdFromTheBundleGetsItsRoomOnceItsPageHasLoaded) {
  // The custom ad is a web page, which needs a display to render.
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the custom ad's web view needs a display";
  writeConfiguration(
      "<key>configuration</key><dict><key>ad_type</key><string>custom</string>"
      "<key>ad_tag</key><string>t</string></dict>");
  // The slot's page is read from the bundle; its document title "banner" is checked once the page
  // has loaded.
  testsupport::writeFile(bundle_.path() / "custom_ad_tag.html",
                         "<html><head><title>banner</title></head><body>ad</body></html>");
  testsupport::HttpTestReply reply;
  reply.headers = {{"Content-Type", "application/rss+xml"}};
  reply.body = kFixtureRSS;
  server_.enqueue(reply);
  list_ = std::make_shared<FeedTableViewController>(server_.url("/local.rss"), kTitle);
  nav_ = std::make_shared<platform::NavigationController>(list_);
  (void)nav_->view();
  nav_->viewWillAppear(false);
  nav_->viewDidAppear(false);
  AdsViewController* slot = list_->adManager();
  ASSERT_NE(slot, nullptr);
  // The slot is named by the list's archive key.
  EXPECT_EQ(slot->identifier(), "Local_News");
  auto* customAd = dynamic_cast<CustomAdSlotNetwork*>(slot->network());
  ASSERT_NE(customAd, nullptr);
  ASSERT_NE(customAd->customAdView(), nullptr);
  // Before the page loads, the banner is not in the view and the table keeps its full 367 points.
  EXPECT_EQ(slot->view()->superview(), nullptr);
  EXPECT_EQ(table().frame().height(), 367);

  ASSERT_TRUE(waitFor([&] { return slot->view()->superview() == list_->view(); }));
  EXPECT_TRUE(slot->adLoaded());
  EXPECT_EQ(table().frame().height(), 318);
  // Once the page is in, the banner is placed below the 318 point table, 49 points high and as
  // wide as the view.
  EXPECT_EQ(slot->view()->frame(), platform::Rect(0, 318, 320, 49));
  EXPECT_EQ(customAd->customAdView()->stringByEvaluatingJavaScriptFromString("document.title"),
            "banner");

  const std::size_t shown = list_->view()->subviews().size();
  // A second received report adds no subview and changes no frame.
  customAd->customAdReceivedCallback();
  EXPECT_EQ(list_->view()->subviews().size(), shown);
  EXPECT_EQ(slot->view()->superview(), list_->view());
  EXPECT_EQ(table().frame().height(), 318);
  // Waits for the list's own refresh to finish before the screen goes away.
  ASSERT_TRUE(waitFor([&] { return list_->didOnloadRefresh(); }));

  // Leaving the screen takes the slot and its banner away.
  nav_->viewWillDisappear(false);
  nav_->viewDidDisappear(false);
  // Leaving the screen drops the slot and removes exactly one subview, the banner.
  EXPECT_EQ(list_->adManager(), nullptr);
  EXPECT_EQ(list_->view()->subviews().size(), shown - 1);
}

// A large stored feed is read in the background: the screen appears without waiting for
// it, shows its stories once they are there, and a refresh that ends meanwhile is merged
// into them rather than into the empty list, so the archive written after it keeps them.
TEST_F(FeedTableViewControllerTest, ALargeStoredFeedIsReadInTheBackgroundAndARefreshWaitsForIt) {
  std::vector<core::Entry> stored;
  // 400 entries with long summaries push the archive past kArchiveReadAtOnceBytes, checked below,
  // so it is read in the background.
  for (int i = 0; i < 400; ++i) {
    core::Entry e = listEntry("stored-" + std::to_string(i));
    e.summary = std::to_string(i) + std::string(300, 'x');  // each its own text
    stored.push_back(std::move(e));
  }
  storeArchive(stored);
  ASSERT_GT(std::filesystem::file_size(*core::FeedArchiver::archivePath(kTitle)),
            FeedViewController::kArchiveReadAtOnceBytes);

  FeedTableViewController& list = show();
  // The screen is up while the stored feed is still being read, and it shows no rows yet.
  ASSERT_TRUE(list.loadingStoredFeed());
  EXPECT_EQ(list.entryCount(), 0u);
  // The refresh ends first; its feed waits for the stored one.
  auto fresh = std::make_unique<core::Feed>();
  fresh->entries.push_back(listEntry("fresh"));
  list.feedParserDoneCallback(std::move(fresh));
  // The refreshed feed is held back until the stored one is in, so the count stays 0.
  EXPECT_EQ(list.entryCount(), 0u);

  ASSERT_TRUE(waitFor([&] { return !list.loadingStoredFeed(); }));
  // The fresh story first, then the stored ones, up to the merge's hundred.
  ASSERT_EQ(list.entryCount(), 100u);
  EXPECT_EQ(list.entryAt(0)->guid, "fresh");
  EXPECT_EQ(list.entryAt(1)->guid, "stored-0");
  // Rows are visible once the background read has ended.
  EXPECT_FALSE(table().indexPathsForVisibleRows().empty());
  platform::Thread::joinAll();
  core::FeedArchiver archiver;
  auto archived = archiver.unarchiveWithTitle(kTitle);
  ASSERT_NE(archived, nullptr);
  // The archive written after that merge holds the same 100 entries.
  EXPECT_EQ(archived->entries.size(), 100u);

  // A small stored feed is read at once, as before.
  storeArchive({listEntry("a"), listEntry("b")});
  // A two-entry archive stays under the size limit and is shown as soon as the list appears.
  FeedTableViewController& small = show();
  EXPECT_FALSE(small.loadingStoredFeed());
  EXPECT_EQ(small.entryCount(), 2u);
}

}  // namespace
}  // namespace screens
