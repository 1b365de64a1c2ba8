// PhotoThumbnailController: the root screen of an "album" module. It downloads the
// module's feed, shows one 70 x 70 thumbnail button per entry in a black grid (4 columns
// in upright portrait, 6 otherwise) and opens the full-size viewer at the tapped photo.
// A pull on the grid past the threshold refreshes the feed, as in the feed lists.
//
// The feed is read from its archive the first time the screen loads; each download is
// merged into it. The thumbnail of an entry is fetched once and kept in the entry (as
// PNG), and the feed is archived again each time one arrives. A button's tag is the index
// of the entry it shows. A merge may put new entries in front, so a button follows the
// entry now at its index (its picture changes with it), and a thumbnail download names
// its entry by guid (by thumbnail URL when there is none): what arrives goes to that
// entry wherever it now stands, or nowhere when it has left the feed. Bytes that are not
// an image leave the blank picture.
//
// Ownership: the screen owns its feed (shared with the viewer and the archive writer,
// read and written under the feed's mutex), its scroll view (shown inside its view; it
// owns the buttons and the refresh header is shown in it), its feed parser, its
// thumbnail downloads and the viewer. The parser and the downloads never call back into
// a screen that is gone.
// Thread safety: main thread only.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/feed/feed.h"
#include "core/feed/feed_parser.h"
#include "core/url_download.h"
#include "platform/ui/button.h"
#include "platform/ui/scroll_view.h"
#include "screens/master_controller.h"
#include "screens/photo_detail_view_controller.h"
#include "screens/refresh_table_header_view.h"

namespace screens {

class PhotoThumbnailController : public MasterController,
                                 public core::FeedParserDelegate,
                                 public platform::ScrollViewDelegate {
 public:
  // The grid: cells of kCellSize every kCellStep points, kCellInset from the edges; the
  // content is kRowHeight per row high, and never less than kMinimumContentHeight.
  static constexpr float kCellSize = 70;
  static constexpr float kCellStep = 78;
  static constexpr float kCellInset = 8;
  static constexpr float kRowHeight = 86;
  static constexpr float kMinimumContentHeight = 440;
  static constexpr int kPortraitColumns = 4;
  static constexpr int kLandscapeColumns = 6;
  // Content offset y at which a pull starts a refresh.
  static constexpr float kRefreshThreshold = -65;
  static constexpr std::string_view kBlankImageName = "/blank_image_small.png";

  // initWithFeedURL:title: -- the module's feed URL and title (the feed's archive title).
  PhotoThumbnailController(std::string photoFeedURLString, std::string title);
  ~PhotoThumbnailController() override;
  std::string_view className() const override { return "PhotoThumbnailController"; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void willAnimateRotationToInterfaceOrientation(int orientation, double duration) override;
  void didReceiveMemoryWarning() override;

  // Reads the stored feed the first time, then starts a download of the module's feed.
  void loadFeed();
  // Lays the grid out for the orientation, adding buttons for new entries.
  void displayThumbnails();
  // The thumbnail arrived for the entry named by `tag` (see thumbnailKey).
  void updateThumbnailImage(const std::string& imageData, core::URLDownload& download,
                            const platform::Value& tag);
  // The tap on a thumbnail: the viewer at that photo.
  void myButtonAction(platform::Button& button);

  // ---- FeedParserDelegate ----
  void feedParserStartedCallback(core::FeedParser& parser) override;
  void feedParserDoneCallback(std::unique_ptr<core::Feed> feed) override;
  void feedParserDidEndWithError() override;

  // ---- pull to refresh ----
  void scrollViewDidScroll(platform::ScrollView& scrollView) override;
  void scrollViewDidEndDragging(platform::ScrollView& scrollView, bool willDecelerate) override;

  // ---- properties ----
  const std::string& photoFeedURLString() const { return photoFeedURLString_; }
  const std::string& feedKey() const { return feedKey_; }
  const std::shared_ptr<core::Feed>& photoFeed() const { return photoFeed_; }
  platform::ScrollView& photosScrollView() const { return *photosScrollView_; }
  RefreshTableHeaderView* refreshHeaderView() const { return refreshHeaderView_.get(); }
  const std::vector<platform::Button*>& imageButtons() const { return imageButtons_; }
  const std::shared_ptr<PhotoDetailViewController>& photoDetailVC() const {
    return photoDetailVC_;
  }
  bool feedIsLoaded() const { return feedIsLoaded_; }
  bool isLoading() const { return isLoading_; }
  // Thumbnail downloads under way, by entry key.
  const std::map<std::string, std::unique_ptr<core::URLDownload>>& thumbnailDownloads() const {
    return thumbnailDownloads_;
  }
  // What names an entry to its thumbnail download: its guid, else its thumbnail URL.
  static std::string thumbnailKey(const core::Entry& entry);

 private:
  // The header back at rest and the grid's top inset back to 0, after a load or a failure.
  void endLoading();
  void requestThumbnail(const std::string& key, const std::string& url);
  // The picture a button shows for an entry: its thumbnail, or the blank picture.
  static std::shared_ptr<const platform::Image> thumbnailFor(
      const std::optional<platform::Data>& thumbnailImage);

  std::string photoFeedURLString_;
  std::string feedKey_;
  std::shared_ptr<core::Feed> photoFeed_;
  std::unique_ptr<platform::ScrollView> photosScrollView_;
  std::unique_ptr<RefreshTableHeaderView> refreshHeaderView_;
  std::vector<platform::Button*> imageButtons_;  // owned by the scroll view
  std::vector<std::string> buttonKeys_;           // the entry each button shows
  std::shared_ptr<PhotoDetailViewController> photoDetailVC_;
  bool feedIsLoaded_ = false;
  bool isLoading_ = false;
  std::unique_ptr<core::FeedParser> parser_;
  std::map<std::string, std::unique_ptr<core::URLDownload>> thumbnailDownloads_;
  // Entries whose thumbnail was asked for (and not cancelled): asked once only.
  std::set<std::string> thumbnailRequested_;
  platform::WeakFactory weak_;  // last: handles expire before the members above die
};

}  // namespace screens
