/*
 * Shows a feed's entries as a one-section table and sends row taps to media playback, a nested
 * feed list, a web page or an entry page. FeedDataSource reuses or builds VarietyTableCell rows,
 * colored from the plist configuration, and starts one thumbnail download per guid. When the bytes
 * arrive it decodes and scales the image, stores PNG data on the matching entry under the feed's
 * lock, archives the feed and redraws that row. FeedTableViewController creates the table, data
 * source and hidden media strip in viewDidLoad and reaches both views through weak handles, so its
 * accessors return null before then or after the views go.
 */
#include "screens/feed_table_view_controller.h"

#include <algorithm>
#include <mutex>
#include <span>

#include "core/feed/feed_archiver.h"
#include "core/global_variables.h"
#include "core/image_resizing.h"
#include "core/network_check.h"
#include "core/video_site.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "platform/ui/application.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_controller.h"
#include "screens/configured_color.h"
#include "screens/content_app_delegate.h"
#include "screens/entry_view_controller.h"
#include "screens/navigation_bar_background.h"
#include "screens/network_activity.h"
#include "screens/variety_table_cell.h"
#include "screens/webpage_view_controller.h"

namespace screens {

namespace {

// The row of the entry with `guid` in `feed`; nothing when no entry has it.
// REQUIRES: the feed's lock is held.
std::optional<std::size_t> rowOfGuid(const core::Feed& feed, const std::string& guid) {
  // Linear scan where the first match wins. With guids a, b, a, the guid "a" gives row 0.
  for (std::size_t row = 0; row < feed.entries.size(); ++row)
    if (feed.entries[row].guid == guid) return row;
  return std::nullopt;
}

// Substring test, so "application/rss+xml" and "application/atom+xml" match, while "text/xml" does
// not. The test is case sensitive.
bool linksToFeed(const std::string& type) {
  return type.find("application/rss") != std::string::npos ||
         type.find("application/rdf") != std::string::npos ||
         type.find("application/atom") != std::string::npos;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// FeedDataSource

FeedDataSource::FeedDataSource(FeedTableViewController& screen) : tableViewController_(screen) {}

FeedDataSource::~FeedDataSource() = default;

int FeedDataSource::numberOfSectionsInTableView(platform::TableView&) {
  return 1;
}

int FeedDataSource::numberOfRowsInSection(platform::TableView&, int) {
  // Row count comes straight from the controller; entryAt may still return nothing if the feed
  // changes before the table reloads.
  return static_cast<int>(tableViewController_.entryCount());
}

bool FeedDataSource::canEditRowAtIndexPath(platform::TableView&, platform::IndexPath) {
  return false;
}

std::unique_ptr<platform::TableViewCell> FeedDataSource::cellForRowAtIndexPath(
    platform::TableView& tableView, platform::IndexPath indexPath) {
  const std::string identifier(kCellIdentifier);
  std::unique_ptr<platform::TableViewCell> owned =
      tableView.dequeueReusableCellWithIdentifier(identifier);
  auto* cell = dynamic_cast<VarietyTableCell*>(owned.get());
  if (!cell) {
    std::optional<platform::Color> titleColor;
    std::optional<platform::Color> descColor;
    // Colors are read only when "configuration" is a dictionary; otherwise both stay empty when
    // the cell is built.
    const platform::Value plist = core::GlobalVariables::getPlist();
    const platform::Value& configuration = plist["configuration"];
    if (configuration.isDictionary()) {
      titleColor = configuredColor(configuration, "row_title_");
      descColor = configuredColor(configuration, "row_desc_");
    }
    auto fresh = std::make_unique<VarietyTableCell>(platform::TableViewCell::Style::Default,
                                                    titleColor, descColor, identifier);
    cell = fresh.get();
    owned = std::move(fresh);
  }

  std::optional<core::Entry> entry = tableViewController_.entryAt(indexPath.row);
  if (!entry) return owned;  // the feed changed under a table not yet reloaded

  // Entries without a guid get no thumbnail: the arriving image could not find them again.
  if (entry->thumbnail && !entry->thumbnailImage && entry->guid &&
      !imagesDidDownload_.contains(*entry->guid)) {
    const std::string guid = *entry->guid;
    // The sender handle expires with this data source, so `this` is alive in the callback.
    downloads_[guid] = std::make_unique<core::URLDownload>(
        *entry->thumbnail, weak_.handle(),
        [this](const std::string& data, core::URLDownload& download, const platform::Value& tag) {
          updateItemWithImageData(data, download, tag);
        },
        platform::Value(guid));
    imagesDidDownload_[guid] = "";
    setNetworkActivityIndicator(true);
  }
  cell->setupCellWithEntry(*entry, tableView.isEditing());
  return owned;
}

void FeedDataSource::updateItemWithImageData(const std::string& imageData, core::URLDownload&,
                                             const platform::Value& tag) {
  const std::string guid = tag.stringValue();
  // With no feed, row stays empty, so only the indicator and download cleanup below run.
  const std::shared_ptr<core::Feed> feed = tableViewController_.feed();
  std::optional<std::size_t> row;
  std::optional<std::string> type;
  if (feed) {
    std::lock_guard lock(feed->mutex());
    row = rowOfGuid(*feed, guid);
    // A missing type is passed to the scaler as an empty string.
    if (row) type = feed->entries[*row].type;
  }

  std::optional<platform::Data> png;
  if (row) {
    // Decoding and scaling run outside the lock. If either fails, the marker stays, so that row is
    // not fetched again until clearImagesDidDownload.
    if (std::optional<platform::Bitmap> image = platform::decode(platform::bytesOf(imageData))) {
      if (std::optional<platform::Bitmap> thumbnail =
              core::thumbnailImage(*image, type.value_or(""))) {
        imagesDidDownload_.erase(guid);
        png = platform::encodePNG(*thumbnail);
      }
    }
  }

  // A PNG exists only when a row was found, so feed is non-null here.
  if (png) {
    {
      // The entry is looked up again: the lock was let go while the image was scaled.
      std::lock_guard lock(feed->mutex());
      row = rowOfGuid(*feed, guid);
      if (row) feed->entries[*row].thumbnailImage = std::move(*png);
    }
    if (row) {
      // The whole feed is archived under feedKey after each stored thumbnail.
      core::FeedArchiver archiver;
      archiver.archiveWithFeed(feed, tableViewController_.feedKey());
      // Uses the row from the second lookup, so the redraw hits the entry's current position.
      if (platform::TableView* table = tableViewController_.tableView())
        table->reloadRowsAtIndexPaths({{0, static_cast<int>(*row)}},
                                      FeedTableViewController::kRowAnimationNone);
    }
  }
  setNetworkActivityIndicator(false);
  // Last: this destroys the download that is calling us, which it allows.
  downloads_.erase(guid);
}

void FeedDataSource::clearImagesDidDownload() {
  // Clearing downloads_ destroys pending downloads. Clearing the markers lets missing thumbnails
  // be requested again on the next redraw.
  imagesDidDownload_.clear();
  downloads_.clear();
}

// ---------------------------------------------------------------------------------------
// FeedTableViewController

FeedTableViewController::FeedTableViewController(std::string url, std::string title)
    : FeedViewController(std::move(url), std::move(title)) {}

FeedTableViewController::~FeedTableViewController() {
  // The table outlives this part of the screen (it belongs to the base's view).
  if (platform::TableView* table = tableView()) {
    table->setDataSource(nullptr);
    table->setTableDelegate(nullptr);
  }
}

std::string FeedTableViewController::youtubeWatchAddress() {
  return core::youtubeWatchDomain() + "/watch";
}

void FeedTableViewController::viewDidLoad() {
  auto table = std::make_unique<platform::TableView>();
  // The data source keeps a reference to this controller; it lives in dataSource_ until
  // viewDidUnload.
  dataSource_ = std::make_unique<FeedDataSource>(*this);
  dataSource_->setArchivePath(archivePath());
  table->setDataSource(dataSource_.get());
  table->setRowHeight(kRowHeight);
  table->setTableDelegate(this);
  // The returned pointer is stored raw; tableView() checks tableViewHandle_ before handing it out.
  tableView_ = view()->addSubview(std::move(table));
  tableViewHandle_ = tableView_->weakHandle();
  setInternalScrollView(tableView_);

  currentRow_ = -1;
  youtubeAtRoot_ = false;
  feedAtRoot_ = false;

  changePageButton_ = std::make_shared<platform::SegmentedControl>(std::vector<std::string>{"", ""});
  changePageButton_->setImage(platform::Image::imageNamed("up.png"), 0);
  changePageButton_->setImage(platform::Image::imageNamed("down.png"), 1);
  changePageButton_->setSegmentedControlStyle(platform::SegmentedControl::Style::Bar);
  changePageButton_->setMomentary(true);
  changePageButton_->setFrame(platform::Rect(110, 7, 100, 30));

  auto strip = std::make_unique<platform::View>();
  strip->setHidden(true);
  mediaPlayerView_ = view()->addSubview(std::move(strip));
  mediaPlayerViewHandle_ = mediaPlayerView_->weakHandle();
  setAudioView(mediaPlayerView_);

  // The base setup runs only after setInternalScrollView and setAudioView have their views.
  FeedViewController::viewDidLoad();
}

void FeedTableViewController::viewWillDisappear(bool animated) {
  // dataSource_ is null after viewDidUnload, hence the check.
  if (dataSource_) dataSource_->clearImagesDidDownload();
  FeedViewController::viewWillDisappear(animated);
}

void FeedTableViewController::viewDidUnload() {
  FeedViewController::viewDidUnload();
  // The table and the strip went with the view.
  dataSource_.reset();
}

void FeedTableViewController::didReceiveMemoryWarning() {
  FeedViewController::didReceiveMemoryWarning();
  TESSIVANE_DLOG("MEMORY WARNING IN TABLE VIEWCONTROLLER");
}

void FeedTableViewController::willAnimateRotationToInterfaceOrientation(int orientation,
                                                                        double duration) {
  FeedViewController::willAnimateRotationToInterfaceOrientation(orientation, duration);
  resize();
}

void FeedTableViewController::resize() {
  // Heights are 367 in portrait, 251 in landscape and 318 in portrait with a loaded ad. The strip
  // sits at the bottom edge, e.g. at y = 251 - kMediaStripHeight in landscape.
  float height = 367;
  if (platform::isLandscapeOrientation(interfaceOrientation())) {
    height = 251;
  } else if (adsConfigured() && adManager() && adManager()->adLoaded()) {
    height = 318;  // room for the banner
  }
  const float width = view()->frame().width();
  if (platform::View* strip = mediaPlayerView())
    strip->setFrame(platform::Rect(0, height - kMediaStripHeight, width, kMediaStripHeight));
  if (platform::TableView* table = tableView()) {
    table->setFrame(platform::Rect(0, 0, width, height));
    // Every resize also reloads all rows.
    table->reloadData();
  }
  FeedViewController::resize();
}

// ---- row selection ----

void FeedTableViewController::didSelectRowAtIndexPath(platform::TableView& tableView,
                                                      platform::IndexPath indexPath) {
  tableView.deselectRowAtIndexPath(indexPath, true);
  // currentRow_ is set even when the feed turns out to be empty.
  currentRow_ = indexPath.row;
  if (entryCount() == 0) {
    // The empty-feed case deselects again without animation and stops there.
    tableView.deselectRowAtIndexPath(indexPath, false);
    return;
  }
  std::optional<core::Entry> entry = entryAt(currentRow_);
  if (!entry) return;
  if (std::optional<core::Link> media = entry->getMediaLink()) {
    // Media plays in place; the story page is the disclosure button's business.
    if (media->isAudio())
      playAudioWithLink(*media);
    else
      playVideoWithLink(*media);
    tableView.reloadRowsAtIndexPaths({indexPath}, kRowAnimationNone);
  } else {
    pushDescriptionViewWithIndexPath(indexPath);
  }
}

void FeedTableViewController::accessoryButtonTappedForRowWithIndexPath(
    platform::TableView&, platform::IndexPath indexPath) {
  pushDescriptionViewWithIndexPath(indexPath);
}

void FeedTableViewController::pushDescriptionViewWithIndexPath(platform::IndexPath indexPath) {
  // The actions below work on the tapped row, also when its disclosure button was used.
  currentRow_ = indexPath.row;
  std::optional<core::Entry> entry = entryAt(indexPath.row);
  if (!entry) return;
  if (!entry->links.empty()) {
    const core::Link& link = entry->links.front();
    if (link.href && link.href->find(youtubeWatchAddress()) != std::string::npos) {
      youtubeAtRoot_ = true;
      webLinkPressed();
    } else if (link.type && linksToFeed(*link.type)) {
      feedAtRoot_ = true;
      feedPressed();
    }
  }
  if (!youtubeAtRoot_ && !feedAtRoot_) {
    TESSIVANE_DLOG("entries for feed controller " + feedKey());
    // The entry page gets the shared feed, the row and whether media is showing in the strip.
    auto page = std::make_shared<EntryViewController>(feed(), indexPath.row,
                                                      mediaPlayerView() &&
                                                          !mediaPlayerView()->isHidden());
    page->setChangePageButton(changePageButton_);
    if (auto* nav = navigationController()) nav->pushViewController(page, true);
  }
  // Flags are reset so the next tap starts clean.
  youtubeAtRoot_ = false;
  feedAtRoot_ = false;
}

void FeedTableViewController::webLinkPressed() {
  std::optional<core::Entry> entry = entryAt(currentRow_);
  // Does nothing offline, for a missing entry or for an entry with no links; a missing href
  // becomes an empty URL.
  if (!core::NetworkCheck::hasInternet() || !entry || entry->links.empty()) return;
  gotoWebpageView(entry->links.front().href.value_or(""));
}

void FeedTableViewController::feedPressed() {
  std::optional<core::Entry> entry = entryAt(currentRow_);
  if (!core::NetworkCheck::hasInternet() || !entry || entry->links.empty()) return;
  gotoRootView(entry->links.front().href.value_or(""));
}

void FeedTableViewController::gotoRootView(const std::string& url) {
  std::optional<core::Entry> entry = entryAt(currentRow_);
  std::string title = entry ? entry->title.value_or("") : "";
  std::replace(title.begin(), title.end(), ' ', '_');
  // The nested list archives under this title (FeedArchiver keeps it inside the archive
  // folder) and keeps tab index 0.
  auto nested = std::make_shared<FeedTableViewController>(url, title);
  nested->setTitle("");
  if (auto* nav = navigationController()) nav->pushViewController(nested, true);
}

void FeedTableViewController::gotoWebpageView(const std::string& url) {
  ContentAppDelegate* app = ContentAppDelegate::current();
  // The browser is one shared instance from the app delegate; without a delegate or browser
  // nothing happens.
  std::shared_ptr<WebpageViewController> browser = app ? app->webpageController() : nullptr;
  if (!browser) return;
  browser->setFeed(feed());
  browser->setStoryIndex(currentRow_);
  browser->setEntryURL(url);
  browser->setParentController("root");
  std::optional<core::Entry> entry = entryAt(currentRow_);
  // The entry title is shown only when the plist flag display_details_title is true.
  if (entry && entry->title &&
      core::GlobalVariables::getPlist()["display_details_title"].boolValue())
    browser->setTitle(*entry->title);
  if (auto* nav = navigationController()) {
    nav->setNavigationBarHidden(false);
    // The bar is shown and its tagged background removed before the push.
    removeBackgroundWithTag(nav->navigationBar(), kNavigationBarBackgroundTag);
    nav->pushViewController(browser, true);
  }
  // The page is shown after the push, also when no navigation controller was found.
  browser->showWebPageView();
}

void FeedTableViewController::tableViewDidEndEditingRowAtIndexPath(platform::TableView& tableView,
                                                                   platform::IndexPath indexPath) {
  tableView.deselectRowAtIndexPath(indexPath, true);
  // The whole table is reloaded after any row's editing ends.
  tableView.reloadData();
}

std::string FeedTableViewController::titleForDeleteConfirmationButtonForRowAtIndexPath(
    platform::TableView&, platform::IndexPath) {
  return "Remove";
}

// ---- scrolling, parser and ad slot ----

void FeedTableViewController::scrollViewDidScroll(platform::ScrollView& scrollView) {
  // Forwards only; the table adds nothing to scrolling.
  FeedViewController::scrollViewDidScroll(scrollView);
}

void FeedTableViewController::scrollViewDidEndDragging(platform::ScrollView& scrollView,
                                                       bool willDecelerate) {
  FeedViewController::scrollViewDidEndDragging(scrollView, willDecelerate);
}

void FeedTableViewController::feedParserDoneCallback(std::unique_ptr<core::Feed> feed) {
  // The base takes the parsed feed first; only then is the table reloaded.
  FeedViewController::feedParserDoneCallback(std::move(feed));
  if (platform::TableView* table = tableView()) table->reloadData();
}

void FeedTableViewController::storedFeedDidLoad() {
  if (platform::TableView* table = tableView()) table->reloadData();
}

void FeedTableViewController::adReceivedCallback() {
  // Resizing again picks height 318 in portrait once the ad manager reports a loaded ad.
  setBeforeAdLoaded(false);
  resize();
}

void FeedTableViewController::adRequestSucceeded() {
  platform::log("Marquee ad request succeeded");
  setBeforeAdLoaded(false);
  resize();
}

void FeedTableViewController::adRequestFailed() {
  // Failure only logs; the layout stays as it was.
  platform::log("Marquee ad request failed");
}

void FeedTableViewController::adWasTapped() {
  platform::log("marquee ad was tapped");
}

void FeedTableViewController::adWillOpenApp() {
  platform::log("marquee will open app");
}

void FeedTableViewController::reloadTableViewDataSource() {
  // Pull-to-reload forwards to refreshEntries.
  refreshEntries();
}

// ---- properties ----

platform::TableView* FeedTableViewController::tableView() const {
  // Returns null once the table is gone, so every caller checks before use.
  return tableViewHandle_.isAlive() ? tableView_ : nullptr;
}

platform::View* FeedTableViewController::mediaPlayerView() const {
  return mediaPlayerViewHandle_.isAlive() ? mediaPlayerView_ : nullptr;
}

}  // namespace screens
