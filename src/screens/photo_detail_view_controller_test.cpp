/*
 * Tests drive the photo viewer as a user would, pushing it onto a navigation controller inside a
 * screen fixture whose test HTTP server (`server_`) answers the full-size downloads from a queue
 * of replies. They check the order and priority of downloads, which pages hold pictures, how
 * full-size images are kept in the object archive, what happens when a write fails or a stored
 * copy cannot be read, and the captions, taps, layout and rebuilding of pages. `open` sets the
 * selected index before the push, because the push itself runs the viewer's appearance: the pages
 * are built and downloads queued by the time it returns. Helpers read the viewer back through its
 * public accessors and page tags.
 */
#include "screens/photo_detail_view_controller.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <set>
#include <string>
#include <vector>

#include "core/feed/feed_archiver.h"
#include "core/object_archiver.h"
#include "platform/base/atomic_file.h"
#include "platform/base/log.h"
#include "platform/ui/navigation_controller.h"
#include "support/screen_fixture.h"

namespace screens {
namespace {

using platform::Rect;
using platform::Value;
using testsupport::waitFor;

// Set on the navigation controller's tab bar item; the viewer takes it as `tabBarTitle()`, and the
// stored feed is looked up under it.
constexpr const char* kTabTitle = "Photos";

class PhotoDetailViewControllerTest : public testsupport::ScreenFixture {
 protected:
  // Loads the navigation controller's view and puts it in the shown state before any test pushes a
  // viewer onto it.
  void SetUp() override {
    ScreenFixture::SetUp();
    nav_ = std::make_shared<platform::NavigationController>(
        std::make_shared<platform::ViewController>());
    nav_->tabBarItem().setTitle(kTabTitle);
    (void)nav_->view();
    nav_->viewWillAppear(false);
    nav_->viewDidAppear(false);
  }

  // The navigation controller and the test's own reference to the viewer are both dropped before
  // the fixture's teardown.
  void TearDown() override {
    nav_.reset();
    viewer_.reset();
    ScreenFixture::TearDown();
  }

  // Photo i is served at /full<i>; `album` and `storeFullSize` both use it, so a stored copy sits
  // under the same URL as its entry.
  std::string fullURL(int i) const { return server_.url("/full" + std::to_string(i)); }

  // An album of `count` photos; those in `downloaded` are marked as fetched already.
  std::shared_ptr<core::Feed> album(int count, const std::set<int>& downloaded = {}) const {
    // Each entry gets guid p<i> and title "Photo i"; entries whose index is in `downloaded` start
    // marked as fetched, so the viewer reads them from the archive.
    auto feed = std::make_shared<core::Feed>();
    for (int i = 0; i < count; ++i) {
      core::Entry entry;
      entry.guid = "p" + std::to_string(i);
      entry.title = "Photo " + std::to_string(i);
      entry.mediaContentURL = fullURL(i);
      entry.mediaContentIsDownloaded = downloaded.contains(i);
      feed->entries.push_back(entry);
    }
    return feed;
  }

  // Keeps a full-size picture in the object archive, as an earlier download would have.
  void storeFullSize(int i, const std::string& bytes) const {
    // Raw bytes go in as a Data value at the archive path of that photo's URL. ASSERT_TRUE inside
    // a void helper only leaves the helper on failure.
    ASSERT_TRUE(core::ObjectArchiver::startBackgroundArchiveWrite(
        Value(platform::Data(bytes.begin(), bytes.end())), core::ObjectArchiver::archivePath(fullURL(i))));
  }

  // The selected index must be set before the push, since the appearance the push runs uses it to
  // order downloads and choose the pages that get pictures.
  PhotoDetailViewController& open(std::shared_ptr<core::Feed> feed, int selected) {
    viewer_ = std::make_shared<PhotoDetailViewController>(std::move(feed));
    viewer_->setSelectedIndex(selected);
    nav_->pushViewController(viewer_, false);
    return *viewer_;
  }

  // Targets come back in the order the server received the requests, which the tests compare
  // against the expected download order.
  std::vector<std::string> requestTargets() const {
    std::vector<std::string> targets;
    for (const auto& request : server_.requests()) targets.push_back(request.target);
    return targets;
  }

  // The pages that hold a picture now.
  std::set<int> pagesWithImages() const {
    // Pages are reported by tag, which equals the page's index among `photoImageViews()`.
    std::set<int> pages;
    for (PhotoDetailView* page : viewer_->photoImageViews())
      if (page->photoImageView().image()) pages.insert(page->tag());
    return pages;
  }

  // True once no page has a background read of its photo under way.
  bool noReadsPending() const {
    for (PhotoDetailView* page : viewer_->photoImageViews())
      if (page->isReadingImage()) return false;
    return true;
  }

  // Swipes to page `index` and lets the scroll come to rest there.
  void swipeTo(int index) {
    // An offset of index times the scroll view's width lands exactly on that page: page 7 in
    // portrait is x = 7 * 330 = 2310. `endDecelerating` then tells the viewer the scroll came to
    // rest.
    platform::ScrollView& scroll = viewer_->scrollView();
    scroll.setContentOffset({static_cast<float>(index) * scroll.bounds().width(), 0});
    scroll.endDecelerating();
  }

  std::shared_ptr<platform::NavigationController> nav_;
  std::shared_ptr<PhotoDetailViewController> viewer_;
};

// Ten photos, 3 and 5 already fetched, so eight replies are enough; with page 9 shown, the order
// is 9 and then it wraps to 0, 1, 2, 4, 6, 7, 8.
TEST_F(PhotoDetailViewControllerTest, DownloadsStartAtTheShownPhotoWrapAroundAndSkipFetchedOnes) {
  for (int i = 0; i < 8; ++i) {
    testsupport::HttpTestReply reply;
    reply.body = testsupport::pngBytes(10, 10);
    server_.enqueue(reply);
  }
  std::shared_ptr<core::Feed> feed = album(10, {3, 5});
  PhotoDetailViewController& viewer = open(feed, 9);
  std::set<int> queued;
  for (const auto& [index, download] : viewer.urlDownloads()) queued.insert(index);
  EXPECT_EQ(queued, (std::set<int>{0, 1, 2, 4, 6, 7, 8, 9}));

  // A download leaves `urlDownloads()` when its image arrives, so an empty map means all eight
  // were answered.
  ASSERT_TRUE(waitFor([&] { return viewer.urlDownloads().empty(); }));
  std::vector<std::string> expected;
  for (int i : {9, 0, 1, 2, 4, 6, 7, 8}) expected.push_back("/full" + std::to_string(i));
  EXPECT_EQ(requestTargets(), expected);

  // Every photo is now marked in the stored feed, which is archived under the tab's title.
  EXPECT_EQ(viewer.tabBarTitle(), kTabTitle);
  // Waits for the background archive writes to end before the stored feed is read back.
  platform::Thread::joinAll();
  core::FeedArchiver archiver;
  std::shared_ptr<core::Feed> stored = archiver.unarchiveWithTitle(kTabTitle);
  ASSERT_NE(stored, nullptr);
  for (const core::Entry& entry : stored->entries)
    EXPECT_TRUE(entry.mediaContentIsDownloaded) << *entry.guid;

  // Fetched photos are not fetched again on the next appearance.
  (void)nav_->popViewControllerAnimated(false);
  // Pushing the same viewer again runs its appearance once more; with every entry now marked,
  // nothing is queued.
  nav_->pushViewController(viewer_, false);
  EXPECT_TRUE(viewer.urlDownloads().empty());
}

// The first reply is held before its head, so downloads 1, 2 and 3 wait in the queue while the
// page changes.
TEST_F(PhotoDetailViewControllerTest, ThePageInViewGoesToTheHeadOfTheDownloadQueue) {
  auto gate = std::make_shared<testsupport::Gate>();
  for (int i = 0; i < 4; ++i) {
    testsupport::HttpTestReply reply;
    reply.body = testsupport::pngBytes(10, 10);
    if (i == 0) reply.holdBeforeHead = gate;
    server_.enqueue(reply);
  }
  PhotoDetailViewController& viewer = open(album(4), 0);
  ASSERT_TRUE(waitFor([&] { return gate->hasWaiter(); }));
  // A swipe towards page 2 while 1, 2 and 3 wait behind the first.
  viewer.scrollView().setContentOffset({2 * 330 - 100, 0});
  // An offset of 2 * 330 - 100 = 560 is about 1.7 pages, nearest to page 2, so its download goes
  // to very high priority while page 3 stays normal; the server then sees /full2 before /full1.
  EXPECT_EQ(viewer.urlDownloads().at(2)->operation()->queuePriority(),
            platform::Operation::QueuePriority::VeryHigh);
  EXPECT_EQ(viewer.urlDownloads().at(3)->operation()->queuePriority(),
            platform::Operation::QueuePriority::Normal);
  gate->open();
  ASSERT_TRUE(waitFor([&] { return viewer.urlDownloads().empty(); }));
  EXPECT_EQ(requestTargets(), (std::vector<std::string>{"/full0", "/full2", "/full1", "/full3"}));
}

// Every photo is marked fetched and stored except 8; stored widths are 30 + i, so a shown size of
// 35 x 20 proves page 5 shows its own copy.
TEST_F(PhotoDetailViewControllerTest, OnlyTheShownPageAndItsNeighboursHoldPictures) {
  std::set<int> all;
  for (int i = 0; i < 10; ++i) all.insert(i);
  for (int i = 0; i < 10; ++i)
    if (i != 8) storeFullSize(i, testsupport::pngBytes(30 + i, 20));
  PhotoDetailViewController& viewer = open(album(10, all), 5);
  // Waits until the reads are over and three pages hold pictures: page 5 and its two neighbours.
  ASSERT_TRUE(waitFor([&] { return noReadsPending() && pagesWithImages().size() == 3; }));
  EXPECT_EQ(pagesWithImages(), (std::set<int>{4, 5, 6}));
  EXPECT_EQ(viewer.photoImageViews()[5]->photoImageView().image()->size(), (platform::Size{35, 20}));
  EXPECT_TRUE(viewer.photoImageViews()[5]->imageStatusLabel().isHidden());
  EXPECT_TRUE(viewer.urlDownloads().empty());

  // At rest on page 7, pages 4 and 5 lose their pictures, page 6 keeps its own and page 7 gets
  // one; page 8 has nothing stored, so its read leaves it without a picture and it shows the
  // status text with its spinner stopped.
  swipeTo(7);
  EXPECT_EQ(viewer.selectedIndex(), 7);
  ASSERT_TRUE(waitFor([&] { return noReadsPending(); }));
  EXPECT_EQ(pagesWithImages(), (std::set<int>{6, 7}));
  // Nothing is stored for page 8: it says so.
  EXPECT_EQ(viewer.photoImageViews()[8]->imageStatusLabel().text(),
            PhotoDetailViewController::kNoImageText);
  EXPECT_FALSE(viewer.photoImageViews()[8]->activityView().isAnimating());
}

// Each case scales by the smaller of 960/width and 640/height when the picture is larger: 1200 x
// 800 takes 0.8, giving 960 x 640; 700 x 700 takes 640/700, giving 640 x 640; 2000 x 500 takes
// 0.48, giving 960 x 240. Pictures that fit, including exactly 960 x 640, are kept byte for byte;
// a body that is not a picture is neither stored nor marked.
TEST_F(PhotoDetailViewControllerTest, LargePicturesAreKeptScaledDownAsJPEGAndOthersAsTheyCame) {
  struct Case {
    const char* name;
    std::string body;
    bool stored;
    bool unchanged;
    platform::Size keptSize;
  };
  const Case cases[] = {
      {"1200 x 800 JPEG", testsupport::jpegBytes(1200, 800), true, false, {960, 640}},
      {"900 x 600 PNG", testsupport::pngBytes(900, 600), true, true, {900, 600}},
      {"960 x 640 exactly", testsupport::pngBytes(960, 640), true, true, {960, 640}},
      {"700 x 700 square", testsupport::pngBytes(700, 700), true, false, {640, 640}},
      {"2000 x 500 panorama", testsupport::jpegBytes(2000, 500), true, false, {960, 240}},
      {"not a picture", "<html>nothing</html>", false, false, {}},
  };
  // Each case uses its own URL, so no copy stored by an earlier case is read back.
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::HttpTestReply reply;
    reply.body = c.body;
    server_.enqueue(reply);
    // One photo per case, at its own address.
    auto feed = std::make_shared<core::Feed>();
    core::Entry entry;
    entry.guid = "p";
    entry.mediaContentURL = server_.url("/case" + std::to_string(serial++));
    feed->entries.push_back(entry);
    PhotoDetailViewController& viewer = open(feed, 0);
    ASSERT_TRUE(waitFor([&] { return viewer.urlDownloads().empty() && noReadsPending(); }));
    platform::Thread::joinAll();

    // The kept copy is read back by the photo's URL, the name the viewer stores it under.
    std::optional<Value> kept = core::ObjectUnarchiver::getObjectWithName(*entry.mediaContentURL);
    {
      // The feed is locked while it is read, because `setDownloaded` may mark it from any thread.
      std::lock_guard lock(feed->mutex());
      EXPECT_EQ(feed->entries[0].mediaContentIsDownloaded, c.stored);
    }
    if (!c.stored) {
      EXPECT_FALSE(kept);
      EXPECT_EQ(viewer.photoImageViews()[0]->photoImageView().image(), nullptr);
    } else {
      ASSERT_TRUE(kept && kept->asData());
      const platform::Data& bytes = *kept->asData();
      if (c.unchanged) {
        EXPECT_EQ(testsupport::asString(bytes), c.body);
      } else {
        EXPECT_TRUE(platform::decodeJPEG(bytes).has_value()) << "kept as JPEG";
      }
      auto decoded = platform::decode(bytes);
      ASSERT_TRUE(decoded);
      EXPECT_EQ(decoded->width, c.keptSize.width);
      EXPECT_EQ(decoded->height, c.keptSize.height);
      // The page shows what was kept.
      auto shown = viewer.photoImageViews()[0]->photoImageView().image();
      ASSERT_NE(shown, nullptr);
      EXPECT_EQ(shown->size(), c.keptSize);
    }
    (void)nav_->popViewControllerAnimated(false);
  }
}

// Regression: a photo whose write failed (a full disk) was marked downloaded and archived
// so, and never shown or fetched again.
TEST_F(PhotoDetailViewControllerTest, APhotoWhoseWriteFailedIsNotCountedAsStoredAndIsFetchedAgain) {
  // Two replies: one for the attempt whose write fails, one for the fetch on the next appearance.
  for (int i = 0; i < 2; ++i) {
    testsupport::HttpTestReply reply;
    reply.body = testsupport::pngBytes(12, 10);
    server_.enqueue(reply);
  }
  // A disk with no room (a file size limit stands in for it): every object write fails.
  // (A file in the place of the folder of archived objects is moved aside now.)
  struct rlimit room {};
  // The current limit and SIGXFSZ handler are saved to be put back later; with SIGXFSZ ignored, a
  // write past the limit returns an error instead of ending the process.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &room), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit none = room;
  none.rlim_cur = 1;
  // A soft limit of one byte makes every object write fail.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  std::shared_ptr<core::Feed> feed = album(1);
  const std::string url = fullURL(0);
  // Log capture starts before `open`, so the failure message logged during the write is caught.
  platform::ScopedLogCapture log;
  PhotoDetailViewController& viewer = open(feed, 0);
  // Waits until the download is answered once and its write has ended, so the marks checked below
  // are final.
  ASSERT_TRUE(waitFor([&] {
    return viewer.urlDownloads().empty() && server_.requestCount() == 1 && !viewer.isStoring(url);
  }));
  platform::Thread::joinAll();
  EXPECT_TRUE(log.contains("Write Object Failed."));
  {
    std::lock_guard lock(feed->mutex());
    EXPECT_FALSE(feed->entries[0].mediaContentIsDownloaded);
  }
  // The page's own copy of the entry is not marked either, so the next appearance queues the
  // download again.
  EXPECT_FALSE(viewer.photoImageViews()[0]->entry().mediaContentIsDownloaded);
  // No archive says otherwise.
  EXPECT_FALSE(core::FeedArchiver().unarchiveWithTitle(kTabTitle));

  // With room again, the next appearance fetches it and keeps it.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &room), 0);
  // Room and the old signal handler come back before the viewer is pushed again, so the second
  // write can succeed.
  std::signal(SIGXFSZ, previous);
  (void)nav_->popViewControllerAnimated(false);
  nav_->pushViewController(viewer_, false);
  // Exactly one download is queued, for the photo whose write failed.
  ASSERT_EQ(viewer.urlDownloads().size(), 1u);
  ASSERT_TRUE(waitFor([&] {
    return viewer.urlDownloads().empty() && !viewer.isStoring(url) &&
           viewer.photoImageViews()[0]->entry().mediaContentIsDownloaded;
  }));
  platform::Thread::joinAll();
  // Two requests in all: the failed store and the fetch that replaced it.
  EXPECT_EQ(server_.requestCount(), 2u);
  std::optional<Value> kept = core::ObjectUnarchiver::getObjectWithName(url);
  ASSERT_TRUE(kept && kept->asData());
  EXPECT_EQ(testsupport::asString(*kept->asData()), testsupport::pngBytes(12, 10));
  std::shared_ptr<core::Feed> stored = core::FeedArchiver().unarchiveWithTitle(kTabTitle);
  ASSERT_NE(stored, nullptr);
  EXPECT_TRUE(stored->entries.at(0).mediaContentIsDownloaded);
}

// Regression: a stored photo that no longer read as a picture was kept for ever, the photo
// never shown nor fetched again. Now it is fetched again, and the new copy takes its place.
TEST_F(PhotoDetailViewControllerTest, AStoredPhotoThatCannotBeReadIsFetchedAgainAndReplaced) {
  namespace fs = std::filesystem;
  // A file outside the archive; the link case points at it, and the last check proves it was never
  // written through the link.
  const fs::path outside = home_.path() / "outside";
  testsupport::writeFile(outside, "not ours");
  struct Case {
    const char* name;
    void (*make)(const fs::path& place, const fs::path& outside);
  };
  const Case cases[] = {
      {"missing", [](const fs::path&, const fs::path&) {}},
      {"garbage", [](const fs::path& p, const fs::path&) { testsupport::writeFile(p, "junk"); }},
      {"empty file", [](const fs::path& p, const fs::path&) { testsupport::writeFile(p, ""); }},
      {"archive of no picture",
       [](const fs::path& p, const fs::path&) {
         ASSERT_TRUE(core::ObjectArchiver::startBackgroundArchiveWrite(Value("text"), p));
       }},
      {"100 MB file",
       [](const fs::path& p, const fs::path&) {
         testsupport::writeFile(p, "");
         // Sets the length to 100 MB (100 << 20 bytes) without writing that much data.
         fs::resize_file(p, std::uintmax_t{100} << 20);  // sparse: no 100 MB written
       }},
      {"folder", [](const fs::path& p, const fs::path&) { fs::create_directories(p / "x"); }},
      {"link", [](const fs::path& p, const fs::path& o) { fs::create_symlink(o, p); }},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::HttpTestReply reply;
    reply.body = testsupport::pngBytes(14, 9);
    server_.enqueue(reply);
    // One stored photo per case, at its own address.
    auto feed = std::make_shared<core::Feed>();
    core::Entry entry;
    entry.guid = "p";
    entry.mediaContentURL = server_.url("/stored" + std::to_string(serial++));
    entry.mediaContentIsDownloaded = true;
    feed->entries.push_back(entry);
    const std::string url = *entry.mediaContentURL;
    // Each case puts its object at the path the viewer reads for that URL; the parent folder is
    // made first so the case can write there.
    const fs::path place = core::ObjectArchiver::archivePath(url);
    fs::create_directories(place.parent_path());
    c.make(place, outside);
    // The count before the viewer opens, so each case expects exactly one more request.
    const std::size_t requests = server_.requestCount();

    PhotoDetailViewController& viewer = open(feed, 0);
    PhotoDetailView& page = *viewer.photoImageViews()[0];
    ASSERT_TRUE(waitFor([&] {
      return page.photoImageView().image() && viewer.urlDownloads().empty() &&
             !viewer.isStoring(url) && noReadsPending();
    }));
    platform::Thread::joinAll();
    EXPECT_EQ(server_.requestCount(), requests + 1);
    // A 14 x 9 picture can only be the fetched reply, not anything stored beforehand.
    EXPECT_EQ(page.photoImageView().image()->size(), (platform::Size{14, 9}));
    EXPECT_TRUE(page.imageStatusLabel().isHidden());
    std::optional<Value> kept = core::ObjectUnarchiver::getObjectWithName(url);
    ASSERT_TRUE(kept && kept->asData());
    EXPECT_EQ(testsupport::asString(*kept->asData()), testsupport::pngBytes(14, 9));
    // `symlink_status` does not follow links, so this checks that the path itself is now a plain
    // file, not the link or folder the case left there.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(place)));
    {
      std::lock_guard lock(feed->mutex());
      EXPECT_TRUE(feed->entries[0].mediaContentIsDownloaded);
    }
    (void)nav_->popViewControllerAnimated(false);
  }
  EXPECT_EQ(platform::readWholeFile(outside), "not ours");
}

TEST_F(PhotoDetailViewControllerTest, ATapHidesEveryCaptionAndTheBarAndASecondShowsThem) {
  PhotoDetailViewController& viewer = open(album(3, {0, 1, 2}), 1);
  const std::vector<PhotoDetailView*> pages = viewer.photoImageViews();
  ASSERT_EQ(pages.size(), 3u);
  // Pages are as high as the view under the bar (416); the caption takes the lowest quarter.
  const Rect shown = pages[1]->captionView().frame();
  // The page is 416 high, its caption a quarter of that: 104 high at y = 416 - 104 = 312, and 320
  // wide, the page's width without the 10-point gap.
  EXPECT_EQ(shown, Rect(0, 312, 320, 104));
  // Clears the recorded animations so the first one recorded afterwards belongs to the tap.
  platform::View::clearAnimations();

  // One tap on page 1 hides the captions of all three pages, moving each to y = 416, just below
  // the page, and hides the bar.
  pages[1]->button().sendActionsForControlEvents(platform::kControlEventTouchUpInside);
  for (PhotoDetailView* page : pages) {
    EXPECT_FALSE(page->isCaptionVisible()) << page->tag();
    EXPECT_EQ(page->captionView().frame(), Rect(0, 416, 320, 104)) << page->tag();
  }
  EXPECT_TRUE(viewer.isNavigationBarHidden());
  ASSERT_FALSE(platform::View::animations().empty());
  EXPECT_EQ(platform::View::animations().front().name, "hideCaptionView");
  EXPECT_EQ(platform::View::animations().front().duration, 1.0);

  // A tap on a different page shows everything again, since the state is shared across all pages.
  pages[2]->button().sendActionsForControlEvents(platform::kControlEventTouchUpInside);
  for (PhotoDetailView* page : pages) {
    EXPECT_TRUE(page->isCaptionVisible()) << page->tag();
    EXPECT_EQ(page->captionView().frame(), shown) << page->tag();
  }
  EXPECT_FALSE(viewer.isNavigationBarHidden());
}

TEST_F(PhotoDetailViewControllerTest, PagesLieTenPointsApartForTheViewsWidth) {
  PhotoDetailViewController& viewer = open(album(4, {0, 1, 2, 3}), 2);
  // Upright portrait: 330 a page, as high as the view under the bar.
  EXPECT_EQ(viewer.scrollView().contentOffset().x, 660);
  // Each page takes 330 points of the scroll: page 3 starts at 3 * 330 = 990 and is 320 wide; four
  // pages give 1320, and page 2 selected gives an offset of 660.
  EXPECT_EQ(viewer.photoImageViews()[3]->frame(), Rect(990, 0, 320, 416));
  EXPECT_EQ(viewer.scrollView().contentSize(), (platform::Size{1320, 416}));
  EXPECT_TRUE(viewer.scrollView().isPagingEnabled());
  EXPECT_TRUE(viewer.hidesBottomBarWhenPushed());
  EXPECT_TRUE(nav_->navigationBar().isTranslucent());
  EXPECT_FLOAT_EQ(nav_->navigationBar().alpha(), 0.75f);

  ASSERT_TRUE(viewer.rotateToInterfaceOrientation(platform::kInterfaceOrientationLandscapeLeft));
  // In landscape a page steps 490 (480 plus the 10-point gap): page 2 stays selected at 980, page
  // 3 starts at 1470, and four pages span 1960.
  EXPECT_EQ(viewer.scrollView().frame(), Rect(0, 0, 490, 300));
  EXPECT_EQ(viewer.scrollView().contentOffset().x, 980);
  EXPECT_EQ(viewer.photoImageViews()[3]->frame(), Rect(1470, 0, 480, 300));
  EXPECT_EQ(viewer.scrollView().contentSize(), (platform::Size{1960, 300}));
  // The caption takes the lower quarter of the page.
  EXPECT_EQ(viewer.photoImageViews()[3]->captionView().frame(), Rect(0, 225, 320, 75));
  // The caption is a quarter of the 300-point page height, 75 high at y = 225, and keeps the 320
  // width it was given.
  EXPECT_EQ(viewer.photoImageViews()[3]->photoImageView().frame(), Rect(0, 0, 480, 300));

  // The page under an offset: the nearer one.
  struct Case {
    float x;
    int page;
  };
  // The nearer page wins and a half page goes to the next: 244 / 490 is just under half, page 0;
  // 245 / 490 is exactly half, page 1.
  for (Case c : {Case{0, 0}, Case{244, 0}, Case{245, 1}, Case{490, 1}, Case{980, 2}}) {
    EXPECT_EQ(PhotoDetailViewController::pageIndexForOffset(c.x, 490), c.page) << c.x;
  }

  (void)nav_->popViewControllerAnimated(false);
  // Popping the viewer gives the bar back its opaque look and full alpha.
  EXPECT_FALSE(nav_->navigationBar().isTranslucent());
  EXPECT_FLOAT_EQ(nav_->navigationBar().alpha(), 1.0f);
}

TEST_F(PhotoDetailViewControllerTest, CaptionsShowTheTitleAndTheDescriptionWithoutTags) {
  auto feed = album(1, {0});
  feed->entries[0].mediaSummary = "<p>Boats <b>at</b>\ndusk &amp; dawn</p>";
  PhotoDetailViewController& viewer = open(feed, 0);
  CaptionView& caption = viewer.photoImageViews()[0]->captionView();
  EXPECT_EQ(caption.titleLabel().text(), "Photo 0");
  // The summary loses its tags, its newline becomes a space and the entity becomes its character.
  EXPECT_EQ(caption.descriptionLabel().text(), "Boats at dusk & dawn");
  EXPECT_EQ(caption.titleLabel().font(), platform::Font::boldSystemFont(16));
  EXPECT_EQ(caption.descriptionLabel().numberOfLines(), 5);
  // The text sits 5 points above the bottom, the title 5 points above the text.
  const Rect text = caption.descriptionLabel().frame();
  // The text ends 5 points above the caption's bottom and the title ends 5 points above the text.
  EXPECT_FLOAT_EQ(text.minY() + text.height(), caption.bounds().height() - 5);
  EXPECT_FLOAT_EQ(caption.titleLabel().frame().maxY(), text.minY() - 5);
}

TEST_F(PhotoDetailViewControllerTest, PagesFollowTheFeedWhenItChangedBetweenAppearances) {
  std::shared_ptr<core::Feed> feed = album(2, {0, 1});
  PhotoDetailViewController& viewer = open(feed, 1);
  ASSERT_EQ(viewer.photoImageViews().size(), 2u);
  (void)nav_->popViewControllerAnimated(false);

  // A refresh of the grid merged two new photos in front.
  {
    // The feed is shared with the grid, so the merge is made under its mutex.
    std::lock_guard lock(feed->mutex());
    std::shared_ptr<core::Feed> more = album(4, {0, 1, 2, 3});
    feed->entries.insert(feed->entries.begin(), more->entries.begin() + 2, more->entries.end());
  }
  viewer.setSelectedIndex(9);  // past the pages: held to the last one
  nav_->pushViewController(viewer_, false);
  ASSERT_EQ(viewer.photoImageViews().size(), 4u);
  // The index is held to the last of the four rebuilt pages, and page tags follow the new order:
  // the merged photos come first.
  EXPECT_EQ(viewer.selectedIndex(), 3);
  std::vector<std::string> titles;
  for (PhotoDetailView* page : viewer.photoImageViews()) titles.push_back(*page->entry().title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Photo 2", "Photo 3", "Photo 0", "Photo 1"}));
  EXPECT_EQ(viewer.photoImageViews()[3]->tag(), 3);
}

}  // namespace
}  // namespace screens
