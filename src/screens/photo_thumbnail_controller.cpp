/*
 * Runs the album grid screen. It keeps one feed, starts it from the archived copy and merges each
 * parsed download into it, then lays one button per entry on a scroll view. Missing thumbnails are
 * fetched at most once per entry and written back into the feed and its archive. Appearing loads
 * the feed once and lays the grid out; layout runs again on rotation and after each parse. The
 * callbacks find their way through the shared feed, read under its mutex, and through the parallel
 * imageButtons_ and buttonKeys_ vectors, which always grow together and share indexes. A pull
 * released at or past the threshold starts another parse, and endLoading puts the header back when
 * that parse ends or fails.
 */
#include "screens/photo_thumbnail_controller.h"

#include <mutex>
#include <span>

#include "core/feed/feed_archiver.h"
#include "core/network_check.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_controller.h"
#include "screens/navigation_bar_background.h"

namespace screens {

namespace {

// Only the one portrait value counts as portrait. Every other value gets six columns and a hidden
// navigation bar.
bool portraitLayout(int orientation) {
  return orientation == platform::kInterfaceOrientationPortrait;
}

// What the grid needs of one entry, copied under the feed's lock.
struct Cell {
  std::string key;
  std::optional<platform::Data> thumbnailImage;
  std::optional<std::string> thumbnail;
};

}  // namespace

PhotoThumbnailController::PhotoThumbnailController(std::string photoFeedURLString,
                                                   std::string title)
    : photoFeedURLString_(std::move(photoFeedURLString)),
      feedKey_(title),
      photosScrollView_(std::make_unique<platform::ScrollView>()) {
  // The title is moved only here, after feedKey_ took its copy in the initializer list. It names
  // both the screen and the archive the feed is read from and written to.
  setTitle(std::move(title));
}

PhotoThumbnailController::~PhotoThumbnailController() {
  // displayThumbnails made this screen the scroll view's delegate, so the link is cut before the
  // screen's members are destroyed.
  photosScrollView_->setDelegate(nullptr);
}

void PhotoThumbnailController::viewDidLoad() {
  MasterController::viewDidLoad();
  // This fixed frame only lasts until the first layout, which replaces it with the view's bounds.
  photosScrollView_->setFrame(platform::Rect(0, 0, 320, 420));
  // The negative y puts the header above the content's top, so it is seen only while the grid is
  // pulled down.
  refreshHeaderView_ = std::make_unique<RefreshTableHeaderView>(platform::Rect(0, -30, 320, 30));
  photosScrollView_->addSubview(*refreshHeaderView_);
  view()->addSubview(*photosScrollView_);
}

void PhotoThumbnailController::viewWillAppear(bool animated) {
  MasterController::viewWillAppear(animated);
  TESSIVANE_DLOG("view will appear");
  // feedIsLoaded_ stays true once set, so appearing starts a parse only the first time. Later
  // parses come from pulls.
  if (!feedIsLoaded_) loadFeed();
  if (auto* nav = navigationController()) applyConfiguredHeader(*nav, headerImage());
  view()->setBackgroundColor(platform::Color::blackColor());
  displayThumbnails();
}

void PhotoThumbnailController::viewWillDisappear(bool animated) {
  MasterController::viewWillDisappear(animated);
  // Every operation on the shared download queue is cancelled, not only this screen's thumbnail
  // downloads.
  core::URLDownload::downloadQueue().cancelAllOperations();
  // The thumbnails cut short are asked for again when the grid is next laid out.
  for (const auto& [key, download] : thumbnailDownloads_) thumbnailRequested_.erase(key);
  thumbnailDownloads_.clear();
}

void PhotoThumbnailController::willAnimateRotationToInterfaceOrientation(int orientation,
                                                                         double duration) {
  MasterController::willAnimateRotationToInterfaceOrientation(orientation, duration);
  displayThumbnails();
}

void PhotoThumbnailController::didReceiveMemoryWarning() {
  MasterController::didReceiveMemoryWarning();
  TESSIVANE_DLOG("memory warning in the photo grid");
}

// ---- loading ----

void PhotoThumbnailController::loadFeed() {
  // The archive is read only while no feed exists. Later loads merge into this same object, which
  // the viewer shares, and an empty feed stands in when nothing was stored.
  if (!photoFeed_) {
    core::FeedArchiver archiver;
    photoFeed_ = archiver.unarchiveWithTitle(feedKey_);
    if (!photoFeed_) photoFeed_ = std::make_shared<core::Feed>();
  }
  // A parse still under way is abandoned: only the newest one reports.
  parser_ = std::make_unique<core::FeedParser>(photoFeedURLString_, this);
  parser_->parse();
  feedIsLoaded_ = true;
}

void PhotoThumbnailController::feedParserStartedCallback(core::FeedParser&) {
  isLoading_ = true;
}

void PhotoThumbnailController::feedParserDoneCallback(std::unique_ptr<core::Feed> feed) {
  isLoading_ = false;
  // The new entries are merged into the existing object rather than replacing it, so the viewer's
  // shared pointer sees them. A null feed leaves the stored grid as it was.
  if (photoFeed_ && feed) photoFeed_->mergeFeed(std::move(*feed));
  endLoading();
  displayThumbnails();
}

void PhotoThumbnailController::feedParserDidEndWithError() {
  // The stored grid stays; the header goes back to rest so that a pull can try again.
  TESSIVANE_DLOG("photo feed ended with error");
  isLoading_ = false;
  endLoading();
}

void PhotoThumbnailController::endLoading() {
  RefreshTableHeaderView* header = refreshHeaderView_.get();
  platform::ScrollView* scroll = photosScrollView_.get();
  // The flipped arrow is turned back at once, before the inset animation starts.
  if (header && header->isFlipped()) header->flipImageAnimated(false);
  // Raw pointers are captured because both views are members of this screen. The inset is reset
  // even when there is no header.
  platform::View::animate("endLoading", 0.3, [header, scroll] {
    scroll->setContentInset({0, 0, 0, 0});
    if (!header) return;
    header->setStatus(RefreshTableHeaderView::kStatusPullToRefresh);
    header->animateActivityView(false);
  });
}

// ---- grid ----

void PhotoThumbnailController::displayThumbnails() {
  if (!isViewLoaded()) return;
  const bool portrait = portraitLayout(interfaceOrientation());
  // The bar's hidden state equals `portrait` exactly when it is wrong. For example, portrait with
  // the bar hidden shows it, and landscape with it shown hides it.
  if (auto* nav = navigationController(); nav && nav->isNavigationBarHidden() == portrait)
    nav->setNavigationBarHidden(!portrait);

  std::vector<Cell> cells;
  if (photoFeed_) {
    // Only plain copies are taken while the lock is held. Button and download work runs after it
    // is released, and updateThumbnailImage takes the same lock.
    std::lock_guard lock(photoFeed_->mutex());
    cells.reserve(photoFeed_->entries.size());
    for (const core::Entry& entry : photoFeed_->entries)
      cells.push_back({thumbnailKey(entry), entry.thumbnailImage, entry.thumbnail});
  }
  const int columns = portrait ? kPortraitColumns : kLandscapeColumns;
  const int count = static_cast<int>(cells.size());
  // Rounds up, so partial rows count. For example, 5 entries in 4 columns give (5 + 3) / 4 = 2
  // rows.
  const int rows = (count + columns - 1) / columns;

  platform::ScrollView& scroll = *photosScrollView_;
  // Flexible width and height: the grid fills the screen's room, which its container
  // gives it. (The 420 points it is made with would reach under the tab bar, where its
  // last row could never be scrolled into sight.)
  scroll.setFrame(view()->bounds());
  // For example, 24 entries in portrait give 6 rows, and max(6 * 86, 440) = 516. Five entries give
  // 2 rows, and max(172, 440) = 440.
  scroll.setContentSize({320, std::max(static_cast<float>(rows) * kRowHeight, kMinimumContentHeight)});
  scroll.setBackgroundColor(platform::Color::blackColor());
  scroll.setShowsVerticalScrollIndicator(false);
  scroll.setDelegate(this);
  scroll.setAutoresizingMask(platform::kAutoresizingFlexibleWidth |
                             platform::kAutoresizingFlexibleHeight);
  TESSIVANE_DLOG("max_rows " + std::to_string(rows));

  for (int index = 0; index < count; ++index) {
    const int row = index / columns;
    const int column = index % columns;
    // For example, index 23 in 4 columns is row 5, column 3, so the cell sits at x = 3 * 78 + 8 =
    // 242 and y = 5 * 78 + 8 = 398.
    const platform::Rect frame(static_cast<float>(column) * kCellStep + kCellInset,
                               static_cast<float>(row) * kCellStep + kCellInset, kCellSize,
                               kCellSize);
    const Cell& cell = cells[static_cast<std::size_t>(index)];
    const auto slot = static_cast<std::size_t>(index);
    // Buttons are reused by position and never recreated, so a button's tag, set from its index,
    // stays that index.
    if (slot < imageButtons_.size()) {
      imageButtons_[slot]->setFrame(frame);
      // A merge put another entry here: the button shows that one now.
      if (buttonKeys_[slot] != cell.key) {
        imageButtons_[slot]->setImage(thumbnailFor(cell.thumbnailImage));
        buttonKeys_[slot] = cell.key;
      }
    } else {
      auto button = std::make_unique<platform::Button>(frame);
      // myButtonAction reads this tag as the entry's index in the feed.
      button->setTag(index);
      button->setBackgroundColor(platform::Color::clearColor());
      // The button belongs to this screen's scroll view, so the screen outlives it.
      button->addTarget(
          [this](platform::Control& sender) {
            myButtonAction(static_cast<platform::Button&>(sender));
          },
          platform::kControlEventTouchUpInside);
      button->setImage(thumbnailFor(cell.thumbnailImage));
      imageButtons_.push_back(scroll.addSubview(std::move(button)));
      buttonKeys_.push_back(cell.key);
    }
    // A download starts only for an entry that has no stored picture, has a thumbnail URL and has
    // not been asked for yet.
    if (!cell.thumbnailImage && cell.thumbnail && !thumbnailRequested_.contains(cell.key))
      requestThumbnail(cell.key, *cell.thumbnail);
  }
}

std::string PhotoThumbnailController::thumbnailKey(const core::Entry& entry) {
  // The two prefixes keep a guid and a URL with the same text from naming the same entry.
  return entry.guid ? "guid:" + *entry.guid : "url:" + entry.thumbnail.value_or("");
}

std::shared_ptr<const platform::Image> PhotoThumbnailController::thumbnailFor(
    const std::optional<platform::Data>& thumbnailImage) {
  std::shared_ptr<const platform::Image> image;
  if (thumbnailImage) image = platform::Image::imageWithData(*thumbnailImage);
  // The blank picture is used both when there is no data and when the data does not decode.
  return image ? image : platform::Image::imageNamed(kBlankImageName);
}

void PhotoThumbnailController::requestThumbnail(const std::string& key, const std::string& url) {
  // The key is marked before the download exists, so layouts before the reply arrives ask nothing
  // more. A reply that is not a picture leaves the key marked, because viewWillDisappear only
  // clears keys whose download was still running.
  thumbnailRequested_.insert(key);
  // The sender handle expires with this screen, so `this` is alive in the callback.
  thumbnailDownloads_[key] = std::make_unique<core::URLDownload>(
      url, weak_.handle(),
      [this](const std::string& data, core::URLDownload& download, const platform::Value& tag) {
        updateThumbnailImage(data, download, tag);
      },
      platform::Value(key));
}

void PhotoThumbnailController::updateThumbnailImage(const std::string& imageData,
                                                    core::URLDownload&,
                                                    const platform::Value& tag) {
  const std::string key = tag.stringValue();
  // Held until we return: it is the download that calls us.
  const std::unique_ptr<core::URLDownload> download = core::takeDownload(thumbnailDownloads_, key);

  std::shared_ptr<const platform::Image> image =
      platform::Image::imageWithData(platform::bytesOf(imageData));
  if (!image || !image->bitmap()) return;  // not an image: the blank picture stays
  // The picture is re-encoded so that the stored feed always holds PNG, whatever format arrived,
  // such as JPEG.
  std::optional<platform::Data> png = platform::encodePNG(*image->bitmap());
  if (!png || !photoFeed_) return;
  std::optional<std::size_t> index;
  {
    std::lock_guard lock(photoFeed_->mutex());
    // The entry may have moved since the download started, or left the feed.
    for (std::size_t i = 0; i < photoFeed_->entries.size() && !index; ++i)
      if (thumbnailKey(photoFeed_->entries[i]) == key) index = i;
    if (!index) return;
    photoFeed_->entries[*index].thumbnailImage = std::move(*png);
  }
  TESSIVANE_DLOG("index for image is " + std::to_string(*index));
  // The button at that index is updated only if it still shows this entry. Otherwise the picture
  // reaches it on the next layout from the stored data.
  if (*index < imageButtons_.size() && buttonKeys_[*index] == key)
    imageButtons_[*index]->setImage(std::move(image));
  TESSIVANE_DLOG("archiving feed with title in thumbnail controller " + feedKey_);
  core::FeedArchiver archiver;
  // The whole feed is archived again after each thumbnail that is stored.
  archiver.archiveWithFeed(photoFeed_, feedKey_);
}

void PhotoThumbnailController::myButtonAction(platform::Button& button) {
  // One viewer is made on the first tap and reused after that. It shares photoFeed_, so it sees
  // later merges.
  if (!photoDetailVC_) photoDetailVC_ = std::make_shared<PhotoDetailViewController>(photoFeed_);
  photoDetailVC_->setSelectedIndex(button.tag());
  if (auto* nav = navigationController()) nav->pushViewController(photoDetailVC_, true);
}

// ---- pull to refresh ----

void PhotoThumbnailController::scrollViewDidScroll(platform::ScrollView& scrollView) {
  // The header follows the pull from the offset, the threshold and whether a parse is running.
  if (refreshHeaderView_)
    refreshHeaderView_->followPull(scrollView.contentOffset().y, kRefreshThreshold, isLoading_,
                                   true);
}

void PhotoThumbnailController::scrollViewDidEndDragging(platform::ScrollView& scrollView, bool) {
  // For example, a release at -64 returns here, while -65 or below goes on to refresh.
  if (scrollView.contentOffset().y > kRefreshThreshold) return;
  if (!core::NetworkCheck::hasInternet() || isLoading_) return;
  // loadFeed replaces parser_, so the header's end is reported through feedParserDoneCallback or
  // feedParserDidEndWithError.
  loadFeed();
  if (refreshHeaderView_) refreshHeaderView_->animateActivityView(true);
  platform::ScrollView* scroll = &scrollView;
  platform::View::animate("keepRefreshHeaderInView", 0.2,
                          [scroll] { scroll->setContentInset({60, 0, 0, 0}); });
}

}  // namespace screens
