// PhotoDetailViewController: the photos of an album feed full size, one page per entry,
// paged sideways over black, each page with a half-transparent caption (title and text).
//
// Full-size images are downloaded once (in order from the photo shown, so it comes
// first), scaled down to 960 x 640 when larger, kept in the object archive under their
// URL and read back from there, on a background thread, whenever a page comes near the
// screen: only the page shown and its two neighbours hold images. An entry whose image
// was stored (its write succeeded) is marked downloaded in the stored feed and not fetched
// again, unless what is stored under its URL no longer reads as a picture: then it is
// fetched again and the stored copy replaced. A tap on a page
// shows or hides every caption and the navigation bar.
//
// The viewer shares the album's Feed with the grid, whose refreshes merge into it. The
// pages are built from a copy of the entries; when the entries have changed by the time
// the viewer appears again, the pages are built anew. Downloads, pages and the selected
// index all count in that copy, so nothing indexes past the pages or the entries.
//
// Ownership: the viewer owns its scroll view (shown inside its view), which owns the
// pages; a page owns its image view, caption, spinner, status label and button. The
// viewer owns its downloads; they, the background reads and the archive writes never
// call back into a viewer or page that is gone. While a full-size image is being written
// to the archive, the viewer keeps its bytes and shows those instead of reading back a
// file still being written.
// Thread safety: main thread only; the background reads hand their results back there.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/feed/entry.h"
#include "core/feed/feed.h"
#include "core/url_download.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "screens/master_controller.h"

namespace screens {

class PhotoDetailViewController;

// The caption of a page: a bold title of up to two lines above a text of up to five, in
// white on half-transparent black.
class CaptionView : public platform::View {
 public:
  // initWithFrame:title:description:
  CaptionView(platform::Rect frame, std::string title, std::string description);
  std::string_view className() const override { return "CaptionView"; }

  // Measures the text into the lower 55% and the title into the 30% above it.
  void layoutSubviews() override;

  platform::Label& titleLabel() const { return *titleLabel_; }
  platform::Label& descriptionLabel() const { return *descriptionLabel_; }

 private:
  platform::Label* titleLabel_;
  platform::Label* descriptionLabel_;
};

// One page of the viewer: the photo (aspect fit), its caption, a spinner and a status
// line while the photo is missing, and a clear button over everything for the tap.
class PhotoDetailView : public platform::View {
 public:
  // CAPTION_VIEW_HEIGHT_POTRAIT: the caption's height at creation.
  static constexpr float kCaptionViewHeightPortrait = 125;
  static constexpr double kCaptionAnimationDuration = 1.0;

  // initWithFrame:entry:tag:delegate: -- the page of entry `tag`; `delegate` (not owned)
  // hears the taps. The entry's media summary loses its tags.
  PhotoDetailView(platform::Rect frame, core::Entry entry, int tag,
                  PhotoDetailViewController* delegate);
  std::string_view className() const override { return "PhotoDetailView"; }

  // Fills the page with the photo and the button; the caption takes the bottom quarter.
  void layoutSubviews() override;

  // Slide the caption up into the page or down out of it (1 s each); a caption already
  // in that state stays.
  void showCaptionView();
  void hideCaptionView();
  void toggleCaptionView();
  bool isCaptionVisible() const { return isCaptionVisible_; }

  const core::Entry& entry() const { return entry_; }
  core::Entry& entry() { return entry_; }
  CaptionView& captionView() const { return *captionView_; }
  platform::ImageView& photoImageView() const { return *photoImageView_; }
  platform::ActivityIndicatorView& activityView() const { return *activityView_; }
  platform::Label& imageStatusLabel() const { return *imageStatusLabel_; }
  platform::Button& button() const { return *button_; }

  // A background read of the photo is under way (one at a time per page).
  bool isReadingImage() const { return readingImage_; }
  void setReadingImage(bool reading) { readingImage_ = reading; }
  // The photo arrived while a read was under way: that read's answer is out of date.
  bool isReadStale() const { return readStale_; }
  void setReadStale(bool stale) { readStale_ = stale; }

 private:
  core::Entry entry_;
  PhotoDetailViewController* delegate_;
  platform::ImageView* photoImageView_;
  CaptionView* captionView_;
  platform::ActivityIndicatorView* activityView_;
  platform::Label* imageStatusLabel_;
  platform::Button* button_;
  bool isCaptionVisible_ = true;
  bool readingImage_ = false;
  bool readStale_ = false;
};

class PhotoDetailViewController : public MasterController, public platform::ScrollViewDelegate {
 public:
  static constexpr float kPortraitPageStep = 330;
  static constexpr float kLandscapePageStep = 490;
  // Larger full-size images are scaled down and kept as JPEG at this quality.
  static constexpr int kMaxImageWidth = 960;
  static constexpr int kMaxImageHeight = 640;
  static constexpr double kJPEGQuality = 0.75;
  static constexpr std::string_view kNoImageText = "No full-sized image currently available.";

  // initWithFeed: -- the album's feed, shared with the grid.
  explicit PhotoDetailViewController(std::shared_ptr<core::Feed> feed);
  ~PhotoDetailViewController() override;
  std::string_view className() const override { return "PhotoDetailViewController"; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void didRotateFromInterfaceOrientation(int fromOrientation) override;
  void didReceiveMemoryWarning() override;

  int selectedIndex() const { return selectedIndex_; }
  void setSelectedIndex(int index) { selectedIndex_ = index; }

  // The full-size image of page `tag` (a number) arrived.
  void updateFullResImage(const std::string& imageData, core::URLDownload& download,
                          const platform::Value& tag);
  // Reads the page's photo from the archive on a background thread; the page shows it,
  // or says that there is none, when the read is over.
  void createImageForPhotoView(PhotoDetailView& page);
  // Gives the selected page and its neighbours their photos and takes them from the rest.
  void presentImageViews();
  // Lays the pages out side by side for the view's size (pages 10 points apart).
  void layoutPhotos();
  // The tap on a page: every caption and the navigation bar show or hide.
  void imageButtonAction(platform::Button& button);

  // ---- ScrollViewDelegate ----
  void scrollViewDidScroll(platform::ScrollView& scrollView) override;
  void scrollViewDidEndDecelerating(platform::ScrollView& scrollView) override;

  // ---- properties ----
  const std::shared_ptr<core::Feed>& photoFeed() const { return photoFeed_; }
  platform::ScrollView& scrollView() const { return *scrollView_; }
  const std::vector<PhotoDetailView*>& photoImageViews() const { return photoImageViews_; }
  // Page index -> its full-size download, from its start to its arrival (cancelled ones
  // stay).
  const std::map<int, std::unique_ptr<core::URLDownload>>& urlDownloads() const {
    return urlDownloads_;
  }
  const std::string& tabBarTitle() const { return tabBarTitle_; }
  // The full-size image of `url` arrived and its write has not ended yet.
  bool isStoring(const std::string& url) const { return pendingWrites_.contains(url); }
  // The page under a horizontal offset, pages `width` apart.
  static int pageIndexForOffset(float x, float width);

 private:
  // Builds the pages anew when the feed's entries are no longer the ones they show.
  void syncPagesWithFeed();
  void buildPages(std::vector<core::Entry> entries);
  void startDownloads();
  // A background read ended: `image` is null when nothing is stored for the page.
  void imageRead(PhotoDetailView& page, std::shared_ptr<const platform::Image> image);
  // Queues the full-size download of page `index`.
  void startDownload(int index);
  // Marks every entry of `feed` with `url` as downloaded or not. Any thread.
  static void setDownloaded(const std::shared_ptr<core::Feed>& feed, const std::string& url,
                            bool downloaded);
  // Writes the full-size image of `url` on a thread of its own; once written, the photo is
  // marked downloaded in the stored feed and the feed archived.
  void storeFullSizeImage(const std::string& url, platform::Data bytes);
  // The write of `bytes` for `url` ended; `written` says whether the photo is stored.
  void fullSizeImageWritten(const std::string& url,
                            const std::shared_ptr<const platform::Data>& bytes, bool written);

  std::shared_ptr<core::Feed> photoFeed_;
  std::unique_ptr<platform::ScrollView> scrollView_;
  std::vector<PhotoDetailView*> photoImageViews_;  // owned by the scroll view
  std::map<int, std::unique_ptr<core::URLDownload>> urlDownloads_;
  int selectedIndex_ = 0;
  std::string tabBarTitle_;
  // Full-size images whose archive write has not ended yet, by URL.
  std::map<std::string, std::shared_ptr<const platform::Data>> pendingWrites_;
  platform::WeakFactory weak_;  // last: handles expire before the members above die
};

}  // namespace screens
