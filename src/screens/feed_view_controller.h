// FeedViewController: the base of the screens that show one feed.
//
// It owns the screen's stored Feed: read from its archive each time the screen appears,
// refreshed from the network (by itself the first time, later by pull-to-refresh),
// merged with the fresh copy and archived again. While a refresh runs, a progress bar at
// the bottom shows the download and then the parse; the bar is scaled by what this tab's
// last refresh stored in the user defaults ("feedTotalKey_%d": the bytes received;
// "numStoriesKey_%d": the stories after the merge; %d is the tab index). It also creates
// the ad slot when the app has an ad network configured.
//
// The base draws no list: it manages a scroll view (internalScrollView) that carries the
// pull-to-refresh header; FeedTableViewController puts its table view there and forwards
// the table's scroll reports to scrollViewDidScroll / scrollViewDidEndDragging.
//
// Ownership: the screen owns its feed parser, progress bar, refresh header and ad slot;
// the bar and the header are shown inside views it does not own (they take themselves
// out when destroyed). The feed is shared with the archive writer and read or written
// only under its mutex(). The parser's callbacks, the delayed steps and the animations'
// completions never reach a destroyed screen: the parser is destroyed with the screen
// (which abandons its download) and the delayed steps hold a weak handle.
// Thread safety: main thread only; every callback arrives on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/feed/entry.h"
#include "core/feed/feed.h"
#include "core/feed/feed_parser.h"
#include "platform/base/run_loop.h"
#include "platform/ui/scroll_view.h"
#include "screens/ads_view_controller.h"
#include "screens/master_controller.h"
#include "screens/progress_bar_view.h"
#include "screens/refresh_table_header_view.h"

namespace screens {

class FeedViewController : public MasterController,
                           public core::FeedParserDelegate,
                           public AdsViewControllerDelegate {
 public:
  // User-default keys, filled with the tab index.
  static constexpr std::string_view kFeedTotalKeyFormat = "feedTotalKey_%d";
  static constexpr std::string_view kNumStoriesKeyFormat = "numStoriesKey_%d";
  // Content offset y at which a pull starts a refresh.
  static constexpr float kRefreshThreshold = -65;
  // Bytes a download is assumed to have when neither the server nor an earlier refresh
  // of this tab tells.
  static constexpr float kDefaultFeedLength = 75000;
  // Stories a parse is assumed to have when no earlier refresh of this tab tells.
  static constexpr int kDefaultNumStories = 20;

  static std::string feedTotalKey(int tabBarIndex);
  static std::string numStoriesKey(int tabBarIndex);

  // initWithFeed:title: -- the feed's URL and the module's title (also the screen title,
  // the archive key and, with blanks as "_", the ad slot's identifier).
  FeedViewController(std::string url, std::string title);
  ~FeedViewController() override;
  std::string_view className() const override { return "FeedViewController"; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewDidUnload() override;

  // Lays the screen out for its orientation (3 and 4 landscape): the view's frame, the
  // navigation bar, and the ad slot, header and progress bar around the scroll view. The
  // subclass sizes the scroll view first.
  virtual void resize();
  // Starts a refresh when the Internet is reachable. A screen whose feed URL depends on
  // more than the module (the geo list's position) replaces it and calls it back.
  virtual void refreshEntries();

  // ---- FeedParserDelegate ----
  void feedParserStartedCallback(core::FeedParser& parser) override;
  void feedParserLoadingCallback(core::FeedParser& parser) override;
  void feedParserProcessingCallback(core::FeedParser& parser) override;
  void feedParserIncrementProcessingProgress() override;
  void feedParserDoneCallback(std::unique_ptr<core::Feed> feed) override;
  void feedParserDidEndWithError() override;

  // Steps of a refresh.
  void startProcessing();
  void hideProgressBar();
  void resetRefreshHeader();

  // Pull-to-refresh: the scroll view's reports (the subclass forwards its table's).
  void scrollViewDidScroll(platform::ScrollView& scrollView);
  void scrollViewDidEndDragging(platform::ScrollView& scrollView, bool willDecelerate);

  // ---- AdsViewControllerDelegate ----
  void adRequestSucceeded() override;
  void adRequestFailed() override;
  void adWasTapped() override;
  void adWillOpenApp() override;

  // ---- properties ----
  const std::shared_ptr<core::Feed>& feed() const { return feed_; }
  void setFeed(std::shared_ptr<core::Feed> feed) { feed_ = std::move(feed); }
  const std::string& rssFeedUrl() const { return rssFeedUrl_; }
  void setRssFeedUrl(std::string url) { rssFeedUrl_ = std::move(url); }
  // Documents/feed_archives/<title as given>: for reference only (the data source keeps
  // it); the feed itself is read and written through FeedArchiver, which keeps every
  // name inside the archive folder.
  const std::string& archivePath() const { return archivePath_; }
  void setArchivePath(std::string path) { archivePath_ = std::move(path); }
  int tabBarIndex() const { return tabBarIndex_; }
  void setTabBarIndex(int index) { tabBarIndex_ = index; }
  AdsViewController* adManager() const { return adManager_.get(); }
  void setAdManager(std::unique_ptr<AdsViewController> adManager);
  // The scroll view that carries the refresh header: a plain one at creation, the table
  // view in the feed list. Null when the view it was set to has been destroyed.
  platform::ScrollView* internalScrollView() const;
  void setInternalScrollView(platform::ScrollView* scrollView);

  const std::string& feedKey() const { return feedKey_; }
  const std::string& cleanTitle() const { return cleanTitle_; }
  bool beforeAdLoaded() const { return beforeAdLoaded_; }
  bool reloading() const { return reloading_; }
  bool checkForRefresh() const { return checkForRefresh_; }
  bool didOnloadRefresh() const { return didOnloadRefresh_; }
  // True while a large stored feed is read in the background (see viewWillAppear); the
  // screen shows no stories meanwhile, and a refresh that ends waits to be merged.
  bool loadingStoredFeed() const { return loadingStoredFeed_; }
  // Stored feeds up to this size are read at once as the screen appears; larger ones in
  // the background, so that neither the screen nor the launch (for the first tab) waits
  // for them.
  static constexpr std::uintmax_t kArchiveReadAtOnceBytes = 64 * 1024;
  int numStories() const { return numStories_; }
  ProgressBarView* progressBarView() const { return progressBarView_.get(); }
  RefreshTableHeaderView* refreshHeaderView() const { return refreshHeaderView_.get(); }
  // The parser of the refresh under way (or of the last one); null before the first.
  core::FeedParser* feedParser() const { return parser_.get(); }

  // The number of entries of the feed, and a copy of entry `row` (nothing when the row
  // is out of range or there is no feed), each read under the feed's lock.
  std::size_t entryCount() const;
  std::optional<core::Entry> entryAt(int row) const;

 protected:
  // Whether the screen makes an ad slot (AdsViewController::isConfigured).
  static bool adsConfigured();
  // The stored feed has been read after the screen appeared (in the background, when it
  // was large): subclasses show it.
  virtual void storedFeedDidLoad() {}
  void setBeforeAdLoaded(bool before) { beforeAdLoaded_ = before; }
  platform::WeakHandle screenHandle() const { return weak_.handle(); }

 private:
  void setProgress(float progress);
  float progress() const;
  // Reads the stored feed (see kArchiveReadAtOnceBytes).
  void readStoredFeed();
  void storedFeedDidArrive(std::uint64_t generation, std::shared_ptr<core::Feed> stored);

  std::string rssFeedUrl_;
  std::string archivePath_;
  std::string cleanTitle_;
  std::string feedKey_;
  bool beforeAdLoaded_ = false;
  bool reloading_ = false;
  bool checkForRefresh_ = false;
  bool didOnloadRefresh_ = false;
  std::unique_ptr<RefreshTableHeaderView> refreshHeaderView_;
  std::unique_ptr<ProgressBarView> progressBarView_;
  std::unique_ptr<platform::ScrollView> plainScrollView_;
  platform::ScrollView* internalScrollView_ = nullptr;
  platform::WeakHandle internalScrollViewHandle_;
  int tabBarIndex_ = 0;
  int numStories_ = 0;
  std::shared_ptr<core::Feed> feed_;
  std::unique_ptr<AdsViewController> adManager_;
  std::unique_ptr<core::FeedParser> parser_;
  bool loadingStoredFeed_ = false;
  std::uint64_t storedFeedGeneration_ = 0;  // the latest background read
  // A refresh that ended while the stored feed was being read, to merge once it is there.
  bool freshFeedWaiting_ = false;
  std::unique_ptr<core::Feed> freshFeed_;
  platform::WeakFactory weak_;  // last: handles expire before the members above die
};

}  // namespace screens
