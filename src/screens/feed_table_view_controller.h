// FeedTableViewController: the feed list, the root screen of every feed module and of
// every nested feed that a story links to. It shows its feed (FeedViewController) as a
// table of VarietyTableCells, one row per entry, fetches each entry's thumbnail once, and
// decides what a tapped row does: play the entry's media in place, open a video page in
// the in-app browser, open a linked feed in a new list, or open the story page.
//
// FeedDataSource fills the table: it builds the cells and receives the thumbnails. A
// thumbnail download carries its entry's guid, and the arriving image is stored into
// the entry with that guid (under the feed's lock), wherever a merge has moved it since.
//
// Ownership: the screen owns its data source and its change-page control (shared with
// the story pages it opens); the table view and the media strip belong to the screen's
// view. The data source owns its thumbnail downloads; a download never calls back into a
// data source that is gone.
// Thread safety: main thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/url_download.h"
#include "platform/ui/segmented_control.h"
#include "platform/ui/table_view.h"
#include "screens/feed_view_controller.h"

namespace screens {

class FeedTableViewController;

class FeedDataSource : public platform::TableViewDataSource {
 public:
  static constexpr std::string_view kCellIdentifier = "MyIdentifier";

  // initWithFeedTableViewController: -- `screen` owns the data source.
  explicit FeedDataSource(FeedTableViewController& screen);
  ~FeedDataSource() override;
  FeedDataSource(const FeedDataSource&) = delete;
  FeedDataSource& operator=(const FeedDataSource&) = delete;

  int numberOfSectionsInTableView(platform::TableView& tableView) override;
  int numberOfRowsInSection(platform::TableView& tableView, int section) override;
  std::unique_ptr<platform::TableViewCell> cellForRowAtIndexPath(
      platform::TableView& tableView, platform::IndexPath indexPath) override;
  bool canEditRowAtIndexPath(platform::TableView& tableView,
                             platform::IndexPath indexPath) override;

  // The thumbnail callback of a download started by cellForRowAtIndexPath; `tag` is the
  // guid of the entry the thumbnail belongs to.
  void updateItemWithImageData(const std::string& imageData, core::URLDownload& download,
                               const platform::Value& tag);

  // guid -> "" for every thumbnail requested and not yet stored: no second request for an
  // entry while the first is under way (or after its image proved too small).
  const std::map<std::string, std::string>& imagesDidDownload() const {
    return imagesDidDownload_;
  }
  // Forgets every request (and drops the downloads still pending), so the thumbnails not
  // yet stored are requested again on the next display.
  void clearImagesDidDownload();

  const std::string& archivePath() const { return archivePath_; }
  void setArchivePath(std::string path) { archivePath_ = std::move(path); }

 private:
  FeedTableViewController& tableViewController_;
  std::map<std::string, std::string> imagesDidDownload_;
  std::map<std::string, std::unique_ptr<core::URLDownload>> downloads_;  // by guid
  std::string archivePath_;
  platform::WeakFactory weak_;  // last: downloads see it expire before the members die
};

class FeedTableViewController : public FeedViewController, public platform::TableViewDelegate {
 public:
  // The platform's "no animation" row animation.
  static constexpr int kRowAnimationNone = 5;
  static constexpr float kRowHeight = 95;
  static constexpr float kMediaStripHeight = 18;

  // initWithFeed:title:
  FeedTableViewController(std::string url, std::string title);
  ~FeedTableViewController() override;
  std::string_view className() const override { return "FeedTableViewController"; }

  void viewDidLoad() override;
  void viewWillDisappear(bool animated) override;
  void viewDidUnload() override;
  void didReceiveMemoryWarning() override;
  void willAnimateRotationToInterfaceOrientation(int orientation, double duration) override;

  // Sizes the table and the media strip, then lays out the rest (FeedViewController).
  void resize() override;

  // ---- row selection ----
  void didSelectRowAtIndexPath(platform::TableView& tableView,
                               platform::IndexPath indexPath) override;
  void accessoryButtonTappedForRowWithIndexPath(platform::TableView& tableView,
                                                platform::IndexPath indexPath) override;
  // The row's story: its video page, its nested feed or its story page.
  void pushDescriptionViewWithIndexPath(platform::IndexPath indexPath);
  void feedPressed();
  void webLinkPressed();
  // A new feed list for `url`, titled after the current entry, pushed on this stack.
  void gotoRootView(const std::string& url);
  // The app's in-app browser, showing `url`.
  void gotoWebpageView(const std::string& url);

  void tableViewDidEndEditingRowAtIndexPath(platform::TableView& tableView,
                                            platform::IndexPath indexPath);
  std::string titleForDeleteConfirmationButtonForRowAtIndexPath(platform::TableView& tableView,
                                                                platform::IndexPath indexPath);

  // ---- scrolling, parser and ad slot ----
  void scrollViewDidScroll(platform::ScrollView& scrollView) override;
  void scrollViewDidEndDragging(platform::ScrollView& scrollView, bool willDecelerate) override;
  void feedParserDoneCallback(std::unique_ptr<core::Feed> feed) override;
  // The stored stories, once read, fill the table.
  void storedFeedDidLoad() override;
  void adReceivedCallback() override;
  void adRequestSucceeded() override;
  void adRequestFailed() override;
  void adWasTapped() override;
  void adWillOpenApp() override;
  void reloadTableViewDataSource();

  // ---- properties ----
  // Null before the view is loaded (and after it is unloaded).
  platform::TableView* tableView() const;
  platform::View* mediaPlayerView() const;
  FeedDataSource* dataSource() const { return dataSource_.get(); }
  const std::shared_ptr<platform::SegmentedControl>& changePageButton() const {
    return changePageButton_;
  }
  int currentRow() const { return currentRow_; }

  // "<domain>/watch" for the configured video site.
  static std::string youtubeWatchAddress();

 private:
  platform::TableView* tableView_ = nullptr;  // owned by the view
  platform::WeakHandle tableViewHandle_;
  platform::View* mediaPlayerView_ = nullptr;  // owned by the view
  platform::WeakHandle mediaPlayerViewHandle_;
  std::shared_ptr<platform::SegmentedControl> changePageButton_;
  int currentRow_ = -1;
  bool youtubeAtRoot_ = false;
  bool feedAtRoot_ = false;
  std::unique_ptr<FeedDataSource> dataSource_;
};

}  // namespace screens
