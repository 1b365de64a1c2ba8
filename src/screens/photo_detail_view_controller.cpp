/*
 * A paged photo viewer. The controller builds one page per feed entry inside a paging scroll view.
 * Each page holds an aspect-fit image, a caption, an activity indicator, a status label and a
 * transparent button that covers the page. Decoded images are kept only for the page shown and its
 * two neighbours, and they are read on a detached thread, either from bytes still being written or
 * from the archive. Missing full-size photos are downloaded starting from the page shown, and a
 * photo counts as downloaded only after its background write succeeds. Pages are built in
 * viewDidLoad, synced and laid out in viewWillAppear, and read in viewDidAppear and after each
 * settled scroll.
 */
#include "screens/photo_detail_view_controller.h"

#include <cmath>
#include <mutex>
#include <span>

#include "core/feed/abstract_parser.h"
#include "core/feed/feed_archiver.h"
#include "core/image_resizing.h"
#include "core/object_archiver.h"
#include "core/regex.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "platform/base/thread.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_controller.h"
#include "screens/navigation_bar_background.h"
#include "screens/shared_feed.h"

namespace screens {

namespace {

// Lets a view stretch in both width and height with its superview. Most views here use it.
constexpr unsigned kFlexibleSize =
    platform::kAutoresizingFlexibleWidth | platform::kAutoresizingFlexibleHeight;

// Any orientation other than upright portrait takes the landscape page step.
bool isUprightPortrait(int orientation) {
  return orientation == platform::kInterfaceOrientationPortrait;
}

// Whether two lists hold the same photos in the same order.
bool samePhotos(const std::vector<core::Entry>& entries,
                const std::vector<PhotoDetailView*>& pages) {
  // A change in count means entries were added or removed, so the pages must be rebuilt.
  if (entries.size() != pages.size()) return false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A page matches only if both guid and media URL are equal, so a new URL under the same guid
    // also forces a rebuild.
    const core::Entry& shown = pages[i]->entry();
    if (entries[i].guid != shown.guid || entries[i].mediaContentURL != shown.mediaContentURL)
      return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// CaptionView

CaptionView::CaptionView(platform::Rect frame, std::string title, std::string description)
    : View(frame) {
  // Half-transparent black, so the white text stays readable over any photo.
  setBackgroundColor(platform::Color::fromRGBA(0, 0, 0, 0.5f));
  // Builds a white label on a clear background, adds it as a subview and returns what addSubview
  // gives back, which is kept in the members.
  auto label = [this](std::string text, platform::Font font, int lines) {
    auto made = std::make_unique<platform::Label>();
    made->setText(std::move(text));
    made->setTextColor(platform::Color::whiteColor());
    made->setBackgroundColor(platform::Color::clearColor());
    made->setFont(std::move(font));
    made->setNumberOfLines(lines);
    return addSubview(std::move(made));
  };
  titleLabel_ = label(std::move(title), platform::Font::boldSystemFont(16), 2);
  // Only the title stretches by mask. The description is placed by layoutSubviews alone.
  titleLabel_->setAutoresizingMask(kFlexibleSize);
  descriptionLabel_ = label(std::move(description), platform::Font::systemFont(13), 5);
  // Laid out once here, so both labels have frames before the first layout pass.
  layoutSubviews();
}

// Stacks the labels upward from the bottom edge with 5-point gaps. For height 100, a description
// measured at 40 (cap 55) sits at y 55, and a title measured at 20 (cap 30) sits at y 30.
void CaptionView::layoutSubviews() {
  // The labels start at x 5, so taking 5 from the width keeps their right edge at the bounds.
  const float width = bounds().width() - 5;
  const float height = bounds().height();
  // Each text as measured in its font, cut to the height it may take.
  auto fitted = [width](const platform::Label& label, float maxHeight) {
    platform::Size size = platform::measureText(label.text(), label.font().size, width,
                                                label.numberOfLines());
    size.height = std::min(size.height, maxHeight);
    return size;
  };
  const platform::Size description = fitted(*descriptionLabel_, height * 0.55f);
  const float descriptionY = height - description.height - 5;
  descriptionLabel_->setFrame(platform::Rect({5, descriptionY}, description));
  const platform::Size title = fitted(*titleLabel_, height * 0.3f);
  titleLabel_->setFrame(platform::Rect({5, descriptionY - title.height - 5}, title));
}

// ---------------------------------------------------------------------------------------
// PhotoDetailView

PhotoDetailView::PhotoDetailView(platform::Rect frame, core::Entry entry, int tag,
                                 PhotoDetailViewController* delegate)
    : View(frame), entry_(std::move(entry)), delegate_(delegate) {
  // The tag is the page's index in the viewer. The button carries the same tag, so taps and image
  // reads can find their page.
  setTag(tag);
  const float width = frame.width();
  const float height = frame.height();

  auto image = std::make_unique<platform::ImageView>(platform::Rect(0, 0, width, height));
  image->setUserInteractionEnabled(true);
  image->setAutoresizingMask(kFlexibleSize);
  image->setContentMode(platform::ContentMode::ScaleAspectFit);
  photoImageView_ = addSubview(std::move(image));

  // Markup is removed before the text is simplified. For example, "<b>Hi</b>" becomes "Hi".
  if (entry_.mediaSummary) {
    entry_.mediaSummary = core::plainStoryText(
        core::stringByReplacingOccurrencesOfRegex(*entry_.mediaSummary, "<[^>]*>", ""));
  }
  // Starts at the bottom edge with the portrait height. layoutSubviews later resizes it to a
  // quarter of the page.
  auto caption = std::make_unique<CaptionView>(
      platform::Rect(0, height - kCaptionViewHeightPortrait, 320, kCaptionViewHeightPortrait),
      entry_.title.value_or(""), entry_.mediaSummary.value_or(""));
  caption->setAutoresizingMask(platform::kAutoresizingFlexibleWidth);
  captionView_ = addSubview(std::move(caption));

  // The indicator and status label sit at fixed points near the centre of a 320 x 460 page.
  activityView_ = addSubview(std::make_unique<platform::ActivityIndicatorView>());
  activityView_->setFrame(platform::Rect(140, 220, 20, 20));

  auto status = std::make_unique<platform::Label>(platform::Rect(10, 215, 300, 50));
  status->setBackgroundColor(platform::Color::clearColor());
  status->setAutoresizingMask(kFlexibleSize);
  status->setTextColor(platform::Color::whiteColor());
  imageStatusLabel_ = addSubview(std::move(status));

  // Added last, so it lies above the image and caption and takes every tap on the page.
  auto button = std::make_unique<platform::Button>(platform::Rect(0, 0, width, height));
  button->setBackgroundColor(platform::Color::clearColor());
  button->setTag(tag);
  // The delegate owns this page (through its scroll view), so it outlives the button.
  button->addTarget(
      [this](platform::Control& sender) {
        // The cast holds because this target is registered only on a Button.
        if (delegate_) delegate_->imageButtonAction(static_cast<platform::Button&>(sender));
      },
      platform::kControlEventTouchUpInside);
  button_ = addSubview(std::move(button));
}

// The caption keeps its x and width and takes a quarter of the page height, rounded up. For a
// 460-point page, that is 115 points at y 345.
void PhotoDetailView::layoutSubviews() {
  const platform::Rect page = bounds();
  photoImageView_->setFrame(page);
  button_->setFrame(page);
  const float height = std::ceil(page.height() * 0.25f);
  const platform::Rect caption = captionView_->frame();
  captionView_->setFrame(
      platform::Rect(caption.minX(), page.height() - height, caption.width(), height));
  captionView_->layoutSubviews();
}

void PhotoDetailView::showCaptionView() {
  // The flag guard stops repeated calls from moving the caption twice.
  if (isCaptionVisible_) return;
  CaptionView* caption = captionView_;
  // Read outside the animation block and captured by value.
  const float pageHeight = bounds().height();
  platform::View::animate("showCaptionView", kCaptionAnimationDuration, [caption, pageHeight] {
    const platform::Size size = caption->frame().size;
    caption->setFrame(platform::Rect({0, pageHeight - size.height}, size));
  });
  // The flag flips at once, not when the animation ends, so a toggle during the animation reverses
  // it.
  isCaptionVisible_ = true;
}

void PhotoDetailView::hideCaptionView() {
  if (!isCaptionVisible_) return;
  CaptionView* caption = captionView_;
  platform::View::animate("hideCaptionView", kCaptionAnimationDuration, [caption] {
    const platform::Rect frame = caption->frame();
    // Moves the caption down by its own height, so its top edge meets the page's lower edge.
    caption->setFrame(platform::Rect({0, frame.minY() + frame.height()}, frame.size));
  });
  isCaptionVisible_ = false;
}

void PhotoDetailView::toggleCaptionView() {
  if (isCaptionVisible_)
    hideCaptionView();
  else
    showCaptionView();
}

// ---------------------------------------------------------------------------------------
// PhotoDetailViewController

PhotoDetailViewController::PhotoDetailViewController(std::shared_ptr<core::Feed> feed)
    : photoFeed_(std::move(feed)), scrollView_(std::make_unique<platform::ScrollView>()) {
  TESSIVANE_DLOG("the photo details view was initialized and feed entries has " +
                 std::to_string(feedEntryCount(photoFeed_)) + " count");
  // The bottom bar stays hidden while this viewer is pushed.
  setHidesBottomBarWhenPushed(true);
}

PhotoDetailViewController::~PhotoDetailViewController() {
  // Detaches the controller, so no scroll callback reaches it during destruction.
  scrollView_->setDelegate(nullptr);
}

// Returns the nearest page. With width 330: x 0 or 164 gives 0, x 165 gives 1, and x 500 gives 2.
// A zero or negative width returns 0 instead of dividing.
int PhotoDetailViewController::pageIndexForOffset(float x, float width) {
  if (width <= 0) return 0;
  return static_cast<int>(std::floor((x - width / 2) / width)) + 1;
}

void PhotoDetailViewController::viewDidLoad() {
  MasterController::viewDidLoad();
  platform::View& root = *view();
  root.setAutoresizingMask(kFlexibleSize);
  root.setBackgroundColor(platform::Color::blackColor());

  // The 330 width is a 320-point page plus a 10-point gap. layoutPhotos later replaces it with the
  // view width plus 10.
  scrollView_->setFrame(platform::Rect(0, 0, 330, 460));
  scrollView_->setBackgroundColor(platform::Color::blackColor());
  scrollView_->setAutoresizingMask(kFlexibleSize);
  // Paging stops on multiples of the scroll view's width, which is why that width includes the
  // gap.
  scrollView_->setPagingEnabled(true);
  // Sends scrolling to scrollViewDidScroll and scrollViewDidEndDecelerating below.
  scrollView_->setDelegate(this);
  root.addSubview(*scrollView_);

  // Built once from a snapshot of the feed. viewWillAppear syncs the pages with it again.
  buildPages(feedEntries(photoFeed_));
}

void PhotoDetailViewController::buildPages(std::vector<core::Entry> entries) {
  for (PhotoDetailView* page : photoImageViews_) (void)page->removeFromSuperview();
  // The vector holds non-owning pointers, so it is emptied together with the old pages.
  photoImageViews_.clear();
  // Downloads count in pages: the old ones belong to pages that are gone.
  urlDownloads_.clear();

  const float step = isUprightPortrait(interfaceOrientation()) ? kPortraitPageStep
                                                               : kLandscapePageStep;
  float x = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Each page takes its entry by move, with its index as tag and this controller as delegate.
    auto page = std::make_unique<PhotoDetailView>(platform::Rect(x, 0, 320, 460),
                                                  std::move(entries[i]), static_cast<int>(i),
                                                  this);
    page->setAutoresizingMask(kFlexibleSize);
    // The scroll view owns the page. The vector keeps its pointer at the page's index.
    photoImageViews_.push_back(scrollView_->addSubview(std::move(page)));
    x += step;
  }
  // The content width is count times step, since x has advanced once per page.
  scrollView_->setContentSize({x, 460});
}

// If the fresh snapshot holds the same photos, the pages and their downloads are kept. Otherwise
// buildPages replaces them and drops every download.
void PhotoDetailViewController::syncPagesWithFeed() {
  std::vector<core::Entry> entries = feedEntries(photoFeed_);
  if (samePhotos(entries, photoImageViews_)) {
    // Same photos: the pages only learn which of them have arrived since.
    for (std::size_t i = 0; i < entries.size(); ++i)
      photoImageViews_[i]->entry().mediaContentIsDownloaded = entries[i].mediaContentIsDownloaded;
    return;
  }
  buildPages(std::move(entries));
}

void PhotoDetailViewController::viewWillAppear(bool animated) {
  MasterController::viewWillAppear(animated);
  syncPagesWithFeed();
  const int count = static_cast<int>(photoImageViews_.size());
  // Clamped after the sync, because the page count may have changed. A selection of 7 with five
  // pages becomes 4, and an empty feed gives 0.
  selectedIndex_ = count == 0 ? 0 : std::clamp(selectedIndex_, 0, count - 1);

  if (auto* nav = navigationController()) {
    nav->setNavigationBarHidden(false);
    platform::NavigationBar& bar = nav->navigationBar();
    // Removes the tagged bar background and makes the bar 75% opaque and translucent, so the photo
    // shows beneath it. viewWillDisappear restores the alpha and opacity.
    removeBackgroundWithTag(bar, kNavigationBarBackgroundTag);
    bar.setTranslucent(true);
    bar.setAlpha(0.75f);
  }
  layoutPhotos();

  // Kept for the feed archive that storeFullSizeImage writes.
  if (auto* parent = parentViewController()) tabBarTitle_ = parent->tabBarItem().title();
  TESSIVANE_DLOG("going to select with index: " + std::to_string(selectedIndex_));
  // Started after the sync and clamp, so the download order begins at a valid page.
  startDownloads();

  const float step = isUprightPortrait(interfaceOrientation()) ? kPortraitPageStep
                                                               : kLandscapePageStep;
  // Places the shown page using the orientation's step constant.
  scrollView_->setContentOffset({static_cast<float>(selectedIndex_) * step, 0});
  TESSIVANE_DLOG("completed view will appear");
}

void PhotoDetailViewController::startDownloads() {
  const int count = static_cast<int>(photoImageViews_.size());
  if (count == 0) return;
  // From the photo shown forward, round to the one before it: the download queue runs one
  // at a time in this order, so the photo on screen comes first.
  for (int step = 0; step < count; ++step) {
    // With five pages and selection 3, the order is 3, 4, 0, 1, 2.
    const int index = (selectedIndex_ + step) % count;
    const core::Entry& entry = photoImageViews_[static_cast<std::size_t>(index)]->entry();
    if (entry.mediaContentIsDownloaded || !entry.mediaContentURL) continue;
    // A photo whose write is still under way has arrived already.
    if (pendingWrites_.contains(*entry.mediaContentURL)) continue;
    // Replaces any earlier download object kept for this index.
    startDownload(index);
  }
}

void PhotoDetailViewController::startDownload(int index) {
  const core::Entry& entry = photoImageViews_[static_cast<std::size_t>(index)]->entry();
  if (!entry.mediaContentURL) return;
  // The sender handle expires with this viewer, so `this` is alive in the callback.
  urlDownloads_[index] = std::make_unique<core::URLDownload>(
      *entry.mediaContentURL, weak_.handle(),
      [this](const std::string& data, core::URLDownload& download, const platform::Value& tag) {
        updateFullResImage(data, download, tag);
      },
      platform::Value(static_cast<std::int64_t>(index)));
}

void PhotoDetailViewController::viewDidAppear(bool animated) {
  MasterController::viewDidAppear(animated);
  // Guarded because selectedIndex_ is 0 even when there are no pages.
  if (selectedIndex_ < static_cast<int>(photoImageViews_.size()))
    photoImageViews_[static_cast<std::size_t>(selectedIndex_)]->showCaptionView();
  // Starts reading images for the shown page and its neighbours.
  presentImageViews();
}

void PhotoDetailViewController::viewWillDisappear(bool animated) {
  MasterController::viewWillDisappear(animated);
  TESSIVANE_DLOG("cancelling all operations because view will dissapear");
  if (auto* nav = navigationController()) {
    platform::NavigationBar& bar = nav->navigationBar();
    bar.setAlpha(1.0f);
    bar.setTranslucent(false);
  }
  // Cancels everything on the shared download queue. The cancelled operations stay in
  // urlDownloads_, which imageRead checks before downloading again.
  core::URLDownload::downloadQueue().cancelAllOperations();
}

void PhotoDetailViewController::didRotateFromInterfaceOrientation(int fromOrientation) {
  MasterController::didRotateFromInterfaceOrientation(fromOrientation);
  // Page frames depend on the view width, so they are placed again after rotation.
  layoutPhotos();
}

void PhotoDetailViewController::didReceiveMemoryWarning() {
  MasterController::didReceiveMemoryWarning();
  TESSIVANE_DLOG("\n\n\n\n Photos VC - MEMORY WARNING !!!!\n\n\n");
}

void PhotoDetailViewController::layoutPhotos() {
  const platform::Rect bounds = view()->bounds();
  // Each page is as wide as the view and placed one width-plus-10 apart, leaving a 10-point gap.
  // With a 320-point view, pages sit at 0, 330 and 660, and three pages give a content width of
  // 990.
  const float width = bounds.width() + 10;
  scrollView_->setFrame(platform::Rect(0, 0, width, bounds.height()));
  scrollView_->setContentOffset({static_cast<float>(selectedIndex_) * width, 0});
  for (std::size_t i = 0; i < photoImageViews_.size(); ++i) {
    PhotoDetailView* page = photoImageViews_[i];
    page->setFrame(
        platform::Rect(static_cast<float>(i) * width, 0, bounds.width(), bounds.height()));
    // Runs each page's layoutSubviews now, so the caption follows the new size at once.
    page->layoutIfNeeded();
  }
  scrollView_->setContentSize(
      {static_cast<float>(photoImageViews_.size()) * width, bounds.height()});
}

// ---- paging ----

void PhotoDetailViewController::scrollViewDidScroll(platform::ScrollView& scrollView) {
  // Runs for every offset change. selectedIndex_ is not updated here, only when deceleration ends.
  const int index = pageIndexForOffset(scrollView.contentOffset().x, view()->bounds().width() + 10);
  if (index == selectedIndex_) return;
  TESSIVANE_DLOG("new selected index " + std::to_string(index));
  // The page coming into view goes to the head of the download queue.
  if (auto found = urlDownloads_.find(index); found != urlDownloads_.end()) {
    const auto& operation = found->second->operation();
    // Only a download still waiting in the queue can be promoted.
    if (operation && !operation->isFinished() && !operation->isExecuting() &&
        !operation->isCancelled()) {
      TESSIVANE_DLOG("seting high priority for download " + std::to_string(index));
      operation->setQueuePriority(platform::Operation::QueuePriority::VeryHigh);
    }
  }
  view()->bringSubviewToFront(*scrollView_);
}

void PhotoDetailViewController::scrollViewDidEndDecelerating(platform::ScrollView& scrollView) {
  const int count = static_cast<int>(photoImageViews_.size());
  const int index = pageIndexForOffset(scrollView.contentOffset().x, view()->bounds().width() + 10);
  // Clamped, because a bounce past either end can yield an index outside the pages. An empty
  // viewer selects 0.
  selectedIndex_ = count == 0 ? 0 : std::clamp(index, 0, count - 1);
  presentImageViews();
}

// ---- images ----

void PhotoDetailViewController::presentImageViews() {
  for (std::size_t i = 0; i < photoImageViews_.size(); ++i) {
    PhotoDetailView& page = *photoImageViews_[i];
    const int index = static_cast<int>(i);
    // Images outside the shown page and its neighbours are released to bound memory. With
    // selection 4, pages 3 to 5 keep theirs and page 2 is cleared.
    if (index < selectedIndex_ - 1 || index > selectedIndex_ + 1) {
      page.photoImageView().setImage(nullptr);
    } else if (!page.photoImageView().image() && !page.isReadingImage()) {
      page.activityView().startAnimating();
      createImageForPhotoView(page);
    }
  }
}

void PhotoDetailViewController::createImageForPhotoView(PhotoDetailView& page) {
  // Set before the thread starts, so presentImageViews does not start another read meanwhile.
  page.setReadingImage(true);
  // The URL is both the pending-write key and the archive name.
  const std::string url = page.entry().mediaContentURL.value_or("");
  std::shared_ptr<const platform::Data> pending;
  if (auto found = pendingWrites_.find(url); found != pendingWrites_.end())
    pending = found->second;
  const int tag = page.tag();
  platform::WeakHandle pageHandle = page.weakHandle();
  PhotoDetailView* target = &page;
  // Decoding happens off the main thread. The captured shared pointer keeps the pending bytes
  // alive even if the write ends and its entry is erased.
  platform::Thread::detach([this, url, pending, tag, pageHandle, target] {
    platform::debugLog(nullptr, __FILE__, __LINE__,
                       "doing work in the background for tag " + std::to_string(tag));
    std::shared_ptr<const platform::Image> image;
    if (pending) {
      image = platform::Image::imageWithData(*pending, url);
    } else if (auto stored = core::ObjectUnarchiver::getObjectWithName(url)) {
      // Only stored values that are data are decoded.
      if (const platform::Data* bytes = stored->asData())
        image = platform::Image::imageWithData(*bytes, url);
    }
    platform::debugLog(nullptr, __FILE__, __LINE__,
                       image ? "image exists!" : "image does not exist!");
    // The page's handle: the page (and so this viewer, which owns it) is still there.
    platform::performOnMainThread(
        pageHandle, [this, target, image] { imageRead(*target, image); },
        platform::WaitUntilDone::No);
  });
}

void PhotoDetailViewController::imageRead(PhotoDetailView& page,
                                          std::shared_ptr<const platform::Image> image) {
  // Cleared first, so a later call may read this page again.
  page.setReadingImage(false);
  page.activityView().stopAnimating();
  // The page may have left the three around the one shown while the read ran.
  if (page.tag() < selectedIndex_ - 1 || page.tag() > selectedIndex_ + 1) return;
  // The stale flag is set by updateFullResImage when new bytes arrive during a read.
  if (page.isReadStale()) {
    // The photo arrived after this read began: read what arrived.
    page.setReadStale(false);
    page.activityView().startAnimating();
    createImageForPhotoView(page);
    return;
  }
  if (image) {
    page.photoImageView().setImage(std::move(image));
    // The status label is hidden once a picture is shown.
    page.imageStatusLabel().setHidden(true);
    return;
  }
  page.imageStatusLabel().setText(std::string(kNoImageText));
  if (page.entry().mediaContentIsDownloaded && page.entry().mediaContentURL) {
    // Counted as stored, but nothing that reads as a picture is kept under its URL (lost,
    // damaged or replaced since): it counts as stored no more, and is fetched again, unless
    // a download of it is under way already. Its arrival replaces what is kept.
    const std::string url = *page.entry().mediaContentURL;
    TESSIVANE_DLOG("the stored full-size image of " + std::to_string(page.tag()) +
                   " cannot be read: fetching it again");
    page.entry().mediaContentIsDownloaded = false;
    // Both the page's entry and the shared feed are cleared, so later syncs and startDownloads
    // include the photo again.
    setDownloaded(photoFeed_, url, false);
    // A new download starts only if there is no download for this page, or its operation is
    // missing, cancelled or finished.
    auto running = urlDownloads_.find(page.tag());
    if (running == urlDownloads_.end() || !running->second->operation() ||
        running->second->operation()->isCancelled() || running->second->operation()->isFinished())
      startDownload(page.tag());
  }
}

void PhotoDetailViewController::updateFullResImage(const std::string& imageData,
                                                   core::URLDownload&,
                                                   const platform::Value& tag) {
  const int index = static_cast<int>(tag.integerValue());
  TESSIVANE_DLOG("updating full res image " + std::to_string(index));
  // Held until we return: it is the download that calls us.
  const std::unique_ptr<core::URLDownload> download = core::takeDownload(urlDownloads_, index);
  // Checked after taking the download, because the pages may have been rebuilt with fewer entries
  // since the download began.
  if (index < 0 || index >= static_cast<int>(photoImageViews_.size())) return;
  PhotoDetailView& page = *photoImageViews_[static_cast<std::size_t>(index)];
  // The URL is the storage key, so a page without one has nowhere to store the bytes.
  if (!page.entry().mediaContentURL) return;
  const std::string url = *page.entry().mediaContentURL;

  // Only bytes that are an image count: anything else leaves the photo to be fetched again.
  std::shared_ptr<const platform::Image> image =
      platform::Image::imageWithData(platform::bytesOf(imageData), url);
  if (!image || !image->bitmap()) {
    TESSIVANE_DLOG("the full-size image of " + std::to_string(index) + " is not an image");
    return;
  }
  // A read of the page under way missed these bytes: it reads again when it ends.
  page.setReadStale(page.isReadingImage());

  // By default the downloaded bytes are stored unchanged.
  platform::Data stored(imageData.begin(), imageData.end());
  const platform::Size size = image->size();
  if (size.height > kMaxImageHeight || size.width > kMaxImageWidth) {
    // Scaled to fit within the limits: filling them instead would make a tall or wide
    // picture larger than it came (2000 x 500 would become 2560 x 640).
    const platform::Bitmap scaled = core::resizedImageWithContentMode(
        *image->bitmap(), core::kImageContentModeScaleAspectFit,
        {static_cast<float>(kMaxImageWidth), static_cast<float>(kMaxImageHeight)},
        platform::InterpolationQuality::None);
    // If JPEG encoding fails, the original bytes are stored unscaled.
    if (auto jpeg = platform::jpegRepresentation(platform::Image(url, scaled), kJPEGQuality))
      stored = std::move(*jpeg);
  }
  storeFullSizeImage(url, std::move(stored));
  // The bytes are now in pendingWrites_, so a page in view without an image reads them at once.
  presentImageViews();
}

// A null feed is ignored. Every entry with the URL is updated under the feed's mutex, since both
// the writer thread and the main thread call this.
void PhotoDetailViewController::setDownloaded(const std::shared_ptr<core::Feed>& feed,
                                              const std::string& url, bool downloaded) {
  if (!feed) return;
  std::lock_guard lock(feed->mutex());
  for (core::Entry& entry : feed->entries)
    if (entry.mediaContentURL == url) entry.mediaContentIsDownloaded = downloaded;
}

void PhotoDetailViewController::storeFullSizeImage(const std::string& url, platform::Data bytes) {
  auto shared = std::make_shared<const platform::Data>(std::move(bytes));
  // Holds the newest bytes for the URL until their write reports back, so reads can use them
  // before the archive has them.
  pendingWrites_[url] = shared;
  const std::filesystem::path path = core::ObjectArchiver::archivePath(url);
  platform::WeakHandle handle = weak_.handle();
  // The photo counts as stored only once its write succeeded: only then is it marked in
  // the stored feed, and the feed archived. That happens on the writer's thread, so that it
  // holds whether or not the viewer is still there.
  platform::Thread::detach([this, url, shared, path, handle, feed = photoFeed_,
                            title = tabBarTitle_] {
    const bool written =
        core::ObjectArchiver::startBackgroundArchiveWrite(platform::Value(*shared), path);
    if (written) {
      setDownloaded(feed, url, true);
      core::FeedArchiver archiver;
      archiver.archiveWithFeed(feed, title);
    }
    // The handle drops this when the viewer is gone; a newer image of the URL stays.
    platform::performOnMainThread(
        handle, [this, url, shared, written] { fullSizeImageWritten(url, shared, written); },
        platform::WaitUntilDone::No);
  });
}

void PhotoDetailViewController::fullSizeImageWritten(
    const std::string& url, const std::shared_ptr<const platform::Data>& bytes, bool written) {
  // Erased only if the pending bytes are these ones. If downloads A and then B of one URL are both
  // pending, A finishing leaves B in place.
  if (auto found = pendingWrites_.find(url);
      found != pendingWrites_.end() && found->second == bytes)
    pendingWrites_.erase(found);
  if (!written) {
    // Not stored: the photo stays unfetched, and is fetched again the next time the viewer
    // appears.
    TESSIVANE_DLOG("the full-size image " + url + " was not stored");
    return;
  }
  // Matches setDownloaded: every page with this URL counts as downloaded.
  for (PhotoDetailView* page : photoImageViews_)
    if (page->entry().mediaContentURL == url) page->entry().mediaContentIsDownloaded = true;
}

void PhotoDetailViewController::imageButtonAction(platform::Button& button) {
  TESSIVANE_DLOG("hiding/showing header and captionview for index " + std::to_string(button.tag()));
  // Each page flips its own caption flag. The navigation bar is toggled after the captions.
  for (PhotoDetailView* page : photoImageViews_) page->toggleCaptionView();
  toggleNavigationBarView();
}

}  // namespace screens
