/*
 * Drives the album grid on a navigation controller against a local test server and a stored
 * archive. Each test either stores an album through storeAlbum or enqueues feed and picture
 * replies, then calls show and waits in settle until the feed queue, the loading flag and the
 * thumbnail downloads are all idle. The tests check the grid's geometry for each orientation, the
 * reuse of buttons across rotation and merges, the pull threshold, the header's return to rest
 * after failure, which replies are kept as pictures, and the viewer a tap opens.
 */
#include "screens/photo_thumbnail_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/feed/feed_archiver.h"
#include "platform/ui/navigation_controller.h"
#include "support/screen_fixture.h"

namespace screens {
namespace {

using platform::Rect;
using platform::Value;
using testsupport::AlbumPhoto;
using testsupport::waitFor;

constexpr const char* kAlbumTitle = "Harbour Photos";

class PhotoThumbnailControllerTest : public testsupport::ScreenFixture {
 protected:
  void SetUp() override {
    ScreenFixture::SetUp();
    // The blank picture is 70 by 70, so a button still blank reports that size in buttonImageSize.
    testsupport::writeFile(bundle_.path() / "blank_image_small.png", testsupport::pngBytes(70, 70));
  }

  void TearDown() override {
    // The navigation controller, which holds the grid, is released before the fixture's own
    // pointer to the grid.
    nav_.reset();
    grid_.reset();
    ScreenFixture::TearDown();
  }

  // Stores `count` entries as the album's archive, each with a thumbnail picture already.
  static void storeAlbum(int count) {
    // Each entry has a guid and a picture already, so showing it starts no thumbnail download.
    auto feed = std::make_shared<core::Feed>();
    for (int i = 0; i < count; ++i) {
      core::Entry entry;
      entry.guid = "p" + std::to_string(i);
      const std::string png = testsupport::pngBytes(10, 10);
      entry.thumbnailImage = platform::Data(png.begin(), png.end());
      feed->entries.push_back(entry);
    }
    ASSERT_TRUE(core::FeedArchiver::startBackgroundArchiveWrite(
        feed, *core::FeedArchiver::archivePath(kAlbumTitle)));
  }

  // The grid as the root of a navigation controller on screen; it starts its download.
  PhotoThumbnailController& show(const std::string& url = "http://127.0.0.1:1/album") {
    // Nothing listens at the default URL, so its feed download fails and the grid shows only what
    // was stored.
    grid_ = std::make_shared<PhotoThumbnailController>(url, kAlbumTitle);
    nav_ = std::make_shared<platform::NavigationController>(grid_);
    (void)nav_->view();
    nav_->viewWillAppear(false);
    nav_->viewDidAppear(false);
    return *grid_;
  }

  // Waits until the download of the feed and of every thumbnail is over.
  void settle() {
    ASSERT_TRUE(waitFor([this] {
      return core::FeedParser::feedQueue().operationCount() == 0 && !grid_->isLoading() &&
             grid_->thumbnailDownloads().empty();
    }));
  }

  int requestsFor(const std::string& path) const {
    int n = 0;
    // Counts only requests whose target matches exactly, so thumbnail requests are not counted.
    for (const auto& request : server_.requests()) n += request.target == path;
    return n;
  }

  platform::Size buttonImageSize(int index) const {
    auto image = grid_->imageButtons()[static_cast<std::size_t>(index)]->currentImage();
    // Returns -1 by -1 when the button has no image at all, so it is never mistaken for the blank
    // picture.
    return image ? image->size() : platform::Size{-1, -1};
  }

  std::shared_ptr<PhotoThumbnailController> grid_;
  std::shared_ptr<platform::NavigationController> nav_;
};

TEST_F(PhotoThumbnailControllerTest, GridRowsAndContentHeightFollowEntriesAndOrientation) {
  struct Case {
    int entries;
    int orientation;
    int rows;
    float contentHeight;
    Rect lastCell;
  };
  // The expected values follow the layout arithmetic. Five entries in 4 columns give 2 rows, with
  // the last at row 1, column 0, at (8, 86). Six entries in 6 columns end at column 5, x = 398.
  // Twenty-four entries give 6 rows, a height of 516 and the last cell at (242, 398).
  const Case cases[] = {
      {0, 1, 0, 440, {}},
      {5, 1, 2, 440, {8, 86, 70, 70}},
      {6, 3, 1, 440, {398, 8, 70, 70}},
      {7, 4, 2, 440, {8, 86, 70, 70}},
      {24, 1, 6, 516, {242, 398, 70, 70}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries, orientation " +
                 std::to_string(c.orientation));
    // Each case overwrites the archive and builds a new grid, so no case sees another's entries.
    storeAlbum(c.entries);
    PhotoThumbnailController& grid = show();
    if (c.orientation != 1) {
      ASSERT_TRUE(grid.rotateToInterfaceOrientation(c.orientation));
    }
    settle();
    EXPECT_EQ(grid.photosScrollView().contentSize(), (platform::Size{320, c.contentHeight}));
    ASSERT_EQ(grid.imageButtons().size(), static_cast<std::size_t>(c.entries));
    if (c.entries > 0) {
      EXPECT_EQ(grid.imageButtons().back()->frame(), c.lastCell);
      EXPECT_EQ(grid.imageButtons().back()->tag(), c.entries - 1);
    }
    // The bar shows in upright portrait only.
    EXPECT_EQ(nav_->isNavigationBarHidden(), c.orientation != 1);
    EXPECT_EQ(grid.view()->backgroundColor(), platform::Color::blackColor());
    EXPECT_EQ(grid.refreshHeaderView()->frame(), Rect(0, -30, 320, 30));
    EXPECT_EQ(grid.refreshHeaderView()->superview(), &grid.photosScrollView());
  }
}

TEST_F(PhotoThumbnailControllerTest, RotationMovesTheSameButtonsWithoutDownloadingAgain) {
  std::vector<AlbumPhoto> photos;
  // The feed lists six photos whose thumbnails are served in order, thumbnail i being 20 + i wide,
  // so button 5 shows 25 by 20.
  for (int i = 0; i < 6; ++i) photos.push_back({"p" + std::to_string(i), server_.url("/t" + std::to_string(i)), ""});
  testsupport::HttpTestReply feed;
  feed.body = testsupport::albumFeed(photos);
  server_.enqueue(feed);
  for (int i = 0; i < 6; ++i) {
    testsupport::HttpTestReply thumbnail;
    thumbnail.body = testsupport::pngBytes(20 + i, 20);
    server_.enqueue(thumbnail);
  }
  PhotoThumbnailController& grid = show(server_.url("/album"));
  settle();
  ASSERT_EQ(grid.imageButtons().size(), 6u);
  EXPECT_EQ(buttonImageSize(5), (platform::Size{25, 20}));
  const std::size_t requests = server_.requestCount();
  // The 7 requests are one feed and six thumbnails.
  EXPECT_EQ(requests, 7u);
  const std::vector<platform::Button*> before = grid.imageButtons();

  ASSERT_TRUE(grid.rotateToInterfaceOrientation(platform::kInterfaceOrientationLandscapeLeft));
  EXPECT_EQ(grid.imageButtons(), before);
  // In 6 columns, index 4 sits at column 4, x = 4 * 78 + 8 = 320. Back in 4 columns it is row 1,
  // column 0.
  EXPECT_EQ(before[4]->frame(), Rect(320, 8, 70, 70));
  EXPECT_EQ(before[5]->frame(), Rect(398, 8, 70, 70));
  ASSERT_TRUE(grid.rotateToInterfaceOrientation(platform::kInterfaceOrientationPortrait));
  EXPECT_EQ(before[4]->frame(), Rect(8, 86, 70, 70));
  EXPECT_TRUE(grid.thumbnailDownloads().empty());
  // The pictures are already in the feed, so rotating fetches nothing.
  EXPECT_EQ(server_.requestCount(), requests);
}

TEST_F(PhotoThumbnailControllerTest, APullReleasedAtTheThresholdRefreshesAndOneShortOfItDoesNot) {
  struct Case {
    float release;
    bool refreshes;
  };
  // -65 is the threshold itself and refreshes, because only offsets above it return early. -64 is
  // one short of it and does not.
  const Case cases[] = {{-64, false}, {-65, true}, {-90, true}, {-10, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    testsupport::HttpTestReply feed;
    feed.body = testsupport::albumFeed({{"p", "", ""}});
    server_.enqueue(feed);
    PhotoThumbnailController& grid = show(server_.url("/album"));
    settle();
    const int before = requestsFor("/album");

    platform::ScrollView& scroll = grid.photosScrollView();
    scroll.setContentOffset({0, c.release});
    // The arrow flips only past the threshold, not at it.
    EXPECT_EQ(grid.refreshHeaderView()->isFlipped(), c.release < -65);
    // A second feed reply is queued only when a refresh will ask for it.
    if (c.refreshes) server_.enqueue(feed);
    scroll.endDragging(false);
    EXPECT_EQ(scroll.contentInset().top, c.refreshes ? 60 : 0);
    EXPECT_EQ(grid.refreshHeaderView()->activityView().isAnimating(), c.refreshes);
    settle();
    EXPECT_EQ(requestsFor("/album"), before + (c.refreshes ? 1 : 0));
    // Back at rest once the download is over.
    EXPECT_EQ(scroll.contentInset().top, 0);
    EXPECT_FALSE(grid.refreshHeaderView()->activityView().isAnimating());
    EXPECT_EQ(grid.refreshHeaderView()->currentStatus(), RefreshTableHeaderView::kStatusPullToRefresh);
    // Returns the offset to rest before the next case builds a new grid.
    scroll.setContentOffset({0, 0});
  }
}

TEST_F(PhotoThumbnailControllerTest, AFailedFeedPutsTheHeaderBackToRestSoThatAPullCanRetry) {
  storeAlbum(2);
  PhotoThumbnailController& grid = show();  // nothing listens there
  settle();
  platform::ScrollView& scroll = grid.photosScrollView();
  scroll.setContentOffset({0, -80});
  // The refresh download goes to the same silent URL and fails, which must still reset the header.
  scroll.endDragging(false);
  ASSERT_EQ(scroll.contentInset().top, 60);
  settle();
  EXPECT_FALSE(grid.isLoading());
  EXPECT_EQ(scroll.contentInset().top, 0);
  EXPECT_FALSE(grid.refreshHeaderView()->activityView().isAnimating());
  EXPECT_FALSE(grid.refreshHeaderView()->isFlipped());
  EXPECT_EQ(grid.refreshHeaderView()->currentStatus(), RefreshTableHeaderView::kStatusPullToRefresh);
  // The stored grid stays.
  EXPECT_EQ(grid.imageButtons().size(), 2u);
}

TEST_F(PhotoThumbnailControllerTest, RealJPEGAndPNGThumbnailsShowAndOnlyPicturesAreKept) {
  testsupport::HttpTestReply feed;
  feed.body = testsupport::albumFeed({{"jpeg", server_.url("/a.jpg"), ""},
                                      {"png", server_.url("/b.png"), ""},
                                      {"text", server_.url("/c.txt"), ""},
                                      {"missing", server_.url("/d.png"), ""}});
  server_.enqueue(feed);
  testsupport::HttpTestReply jpeg, png, text, missing;
  jpeg.body = testsupport::jpegBytes(40, 30);
  png.body = testsupport::pngBytes(30, 40);
  text.body = "<html>not a picture</html>";
  missing.status = 404;
  missing.reason = "Not Found";
  missing.body = "gone";
  // Replies are served in the order the thumbnails are requested: JPEG, PNG, text, then a 404.
  for (auto* reply : {&jpeg, &png, &text, &missing}) server_.enqueue(*reply);

  PhotoThumbnailController& grid = show(server_.url("/album"));
  settle();
  ASSERT_EQ(grid.imageButtons().size(), 4u);
  EXPECT_EQ(buttonImageSize(0), (platform::Size{40, 30}));
  EXPECT_EQ(buttonImageSize(1), (platform::Size{30, 40}));
  // Bytes that are no picture leave the blank one.
  for (int i : {2, 3}) {
    auto image = grid.imageButtons()[static_cast<std::size_t>(i)]->currentImage();
    ASSERT_NE(image, nullptr) << i;
    EXPECT_EQ(image->name(), "blank_image_small.png") << i;
  }

  // What arrived is kept in the stored feed, as PNG; the rest is not marked.
  platform::Thread::joinAll();
  core::FeedArchiver archiver;
  std::shared_ptr<core::Feed> stored = archiver.unarchiveWithTitle(kAlbumTitle);
  ASSERT_NE(stored, nullptr);
  ASSERT_EQ(stored->entries.size(), 4u);
  ASSERT_TRUE(stored->entries[0].thumbnailImage);
  auto decoded = platform::decodePNG(*stored->entries[0].thumbnailImage);
  ASSERT_TRUE(decoded);
  // The JPEG's width survives in the PNG stored for it, which shows it was re-encoded.
  EXPECT_EQ(decoded->width, 40);
  EXPECT_TRUE(stored->entries[1].thumbnailImage);
  EXPECT_FALSE(stored->entries[2].thumbnailImage);
  EXPECT_FALSE(stored->entries[3].thumbnailImage);

  // A picture for an entry that is not in the feed is dropped.
  core::URLDownload stray(server_.url("/stray"), {}, {}, Value(0));
  stray.cancel();
  // A key that names no entry and a non-string tag both find nothing, so the grid is left as it
  // was.
  grid.updateThumbnailImage(testsupport::pngBytes(5, 5), stray, Value("guid:gone"));
  grid.updateThumbnailImage(testsupport::pngBytes(5, 5), stray, Value(99));
  EXPECT_EQ(grid.imageButtons().size(), 4u);
  EXPECT_EQ(buttonImageSize(2), (platform::Size{70, 70}));
}

TEST_F(PhotoThumbnailControllerTest, AfterAMergePutsNewPhotosFirstEachButtonShowsItsOwnEntry) {
  // The stored album: a and b, with pictures already.
  auto stored = std::make_shared<core::Feed>();
  for (const char* guid : {"a", "b"}) {
    core::Entry entry;
    entry.guid = guid;
    entry.thumbnail = server_.url(std::string("/") + guid + ".png");
    const std::string png = testsupport::pngBytes(guid[0] == 'a' ? 11 : 12, 10);
    entry.thumbnailImage = platform::Data(png.begin(), png.end());
    stored->entries.push_back(entry);
  }
  ASSERT_TRUE(core::FeedArchiver::startBackgroundArchiveWrite(
      stored, *core::FeedArchiver::archivePath(kAlbumTitle)));
  // The download brings c in front of them; its thumbnail is held until the grid is laid out.
  auto gate = std::make_shared<testsupport::Gate>();
  testsupport::HttpTestReply feed, thumbnail;
  feed.body = testsupport::albumFeed({{"c", server_.url("/c.png"), ""},
                                      {"a", server_.url("/a.png"), ""},
                                      {"b", server_.url("/b.png"), ""}});
  thumbnail.body = testsupport::pngBytes(13, 10);
  // The gate holds c's reply, so the grid can be checked while c is still blank.
  thumbnail.holdBeforeHead = gate;
  server_.enqueue(feed);
  server_.enqueue(thumbnail);

  PhotoThumbnailController& grid = show(server_.url("/album"));
  // A waiter at the gate means the merged feed was laid out and c's thumbnail was requested.
  ASSERT_TRUE(waitFor([&] { return gate->hasWaiter(); }));
  ASSERT_EQ(grid.imageButtons().size(), 3u);
  // Button 0 shows c (blank until its picture comes), 1 shows a, 2 shows b.
  EXPECT_EQ(buttonImageSize(0), (platform::Size{70, 70}));
  EXPECT_EQ(buttonImageSize(1), (platform::Size{11, 10}));
  EXPECT_EQ(buttonImageSize(2), (platform::Size{12, 10}));
  gate->open();
  settle();
  // The held reply reaches button 0 because c is still at index 0 and that button still shows c.
  EXPECT_EQ(buttonImageSize(0), (platform::Size{13, 10}));
  // The feed is read under its mutex, as the screen reads it.
  std::lock_guard lock(grid.photoFeed()->mutex());
  EXPECT_EQ(*grid.photoFeed()->entries[0].guid, "c");
  EXPECT_TRUE(grid.photoFeed()->entries[0].thumbnailImage);
}

TEST_F(PhotoThumbnailControllerTest, ATapOpensOneViewerAtTheTappedPhoto) {
  storeAlbum(4);
  PhotoThumbnailController& grid = show();
  settle();
  grid.imageButtons()[2]->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
  auto* viewer = dynamic_cast<PhotoDetailViewController*>(nav_->topViewController());
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->selectedIndex(), 2);
  EXPECT_TRUE(viewer->hidesBottomBarWhenPushed());
  EXPECT_EQ(viewer->photoFeed(), grid.photoFeed());
  (void)nav_->popViewControllerAnimated(false);

  grid.imageButtons()[3]->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
  // The second tap reuses the same viewer object and only moves its selected index.
  EXPECT_EQ(nav_->topViewController(), viewer);
  EXPECT_EQ(viewer->selectedIndex(), 3);
}

}  // namespace
}  // namespace screens
