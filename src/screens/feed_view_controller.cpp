/*
 * Runs the feed screen's life cycle. Each appearance reads the archived feed again: at once when
 * it is small, on a detached thread when it is large. The first appearance with Internet starts a
 * refresh, and pull-to-refresh can repeat it later. A refresh replaces the parser, whose callbacks
 * move the bottom progress bar through download and then processing, and end by merging the fresh
 * feed into the stored one, archiving it and hiding the bar. A generation counter and the
 * freshFeedWaiting_ flag order a refresh that ends during a background read after that read.
 */
#include "screens/feed_view_controller.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/feed/feed_archiver.h"
#include "core/global_variables.h"
#include "core/network_check.h"
#include "core/url_download.h"
#include "platform/base/app_home.h"
#include "platform/ui/application.h"
#include "platform/base/log.h"
#include "platform/ui/navigation_controller.h"
#include "platform/base/string_utils.h"
#include "platform/base/thread.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/base/user_defaults.h"
#include "screens/content_app_delegate.h"
#include "screens/navigation_bar_background.h"
#include "screens/network_activity.h"
#include "screens/shared_feed.h"

namespace screens {

namespace {

using namespace std::chrono_literals;

// Keeps the format up to "%d" and appends the index, so "feedTotalKey_%d" with 2 gives
// "feedTotalKey_2". A format without "%d" gets the index appended to the whole string, because
// find returns npos.
std::string withTabIndex(std::string_view format, int index) {
  std::string key(format.substr(0, format.find("%d")));
  return key + std::to_string(index);
}

}  // namespace

std::string FeedViewController::feedTotalKey(int tabBarIndex) {
  return withTabIndex(kFeedTotalKeyFormat, tabBarIndex);
}

std::string FeedViewController::numStoriesKey(int tabBarIndex) {
  return withTabIndex(kNumStoriesKeyFormat, tabBarIndex);
}

// The initializers copy title before the body moves it into setTitle. cleanTitle_ then turns
// blanks into underscores, so "Top News" becomes "Top_News".
FeedViewController::FeedViewController(std::string url, std::string title)
    : rssFeedUrl_(std::move(url)),
      archivePath_((platform::AppHome::documents() / "feed_archives" / title).string()),
      cleanTitle_(title),
      feedKey_(title),
      progressBarView_(std::make_unique<ProgressBarView>()),
      plainScrollView_(std::make_unique<platform::ScrollView>()) {
  std::replace(cleanTitle_.begin(), cleanTitle_.end(), ' ', '_');
  setTitle(std::move(title));
  setInternalScrollView(plainScrollView_.get());
}

FeedViewController::~FeedViewController() {
  // Delayed steps hold the weak handle; none may start once the members below go.
  platform::cancelPreviousPerformRequests(weak_.handle());
}

// ---- life cycle ----

void FeedViewController::viewDidLoad() {
  MasterController::viewDidLoad();
  if (auto* nav = navigationController()) {
    const float y = ContentAppDelegate::navigationBarY();
    const platform::Rect bounds = nav->navigationBar().bounds();
    nav->setNavigationBarFrameOnScreen(platform::Rect(0, y, bounds.width(), bounds.height()));
  }
  // Keeps the ad view off the screen in resize until adRequestSucceeded clears this flag.
  beforeAdLoaded_ = true;

  const platform::Rect bounds = view()->frame();
  // The header sits one full view height above the content, so it is seen only when the user pulls
  // down past the top.
  refreshHeaderView_ = std::make_unique<RefreshTableHeaderView>(
      platform::Rect(0, -bounds.height(), bounds.width(), bounds.height()));
  refreshHeaderView_->setBackgroundColor(
      platform::Color::fromRGBA(226.0f / 255, 231.0f / 255, 237.0f / 255, 0.5f));
  view()->addSubview(*progressBarView_);
  if (auto* scroll = internalScrollView()) scroll->addSubview(*refreshHeaderView_);
}

void FeedViewController::viewWillAppear(bool animated) {
  MasterController::viewWillAppear(animated);
  if (auto* nav = navigationController()) {
    applyConfiguredHeader(*nav, headerImage());
    nav->navigationBar().setTranslucent(false);
  }
  if (auto* tabs = tabBarController()) tabs->tabBar().setHidden(false);

  // The archive is the truth between appearances: it is read again every time.
  readStoredFeed();

  resize();

  // Only the first refresh is automatic; didOnloadRefresh_ becomes true only after a merge
  // succeeds, so a failed or empty first refresh is tried again on the next appearance.
  if (!didOnloadRefresh_ && core::NetworkCheck::hasInternet()) {
    reloading_ = true;
    if (refreshHeaderView_) refreshHeaderView_->animateActivityView(true);
    if (auto* scroll = internalScrollView()) {
      // Scrolls to the pull threshold (-65) and reserves 60 points at the top, so the spinning
      // header stays visible as if the user had pulled; resetRefreshHeader removes the inset.
      scroll->setContentOffset({0, kRefreshThreshold});
      scroll->setContentInset({60, 0, 0, 0});
    }
    checkForRefresh_ = false;
    refreshEntries();
  }
}

void FeedViewController::viewDidAppear(bool animated) {
  MasterController::viewDidAppear(animated);
  // A new ad slot is made on every appearance; setAdManager takes the previous slot's view off the
  // screen first.
  if (adsConfigured()) setAdManager(std::make_unique<AdsViewController>(cleanTitle_, this));
}

void FeedViewController::viewWillDisappear(bool animated) {
  MasterController::viewWillDisappear(animated);
  // Cancels every operation on URLDownload's download queue once the screen starts to leave.
  core::URLDownload::downloadQueue().cancelAllOperations();
}

void FeedViewController::viewDidDisappear(bool animated) {
  MasterController::viewDidDisappear(animated);
  if (auto* tabs = tabBarController())
    removeBackgroundWithTag(tabs->moreNavigationController().navigationBar(),
                            kNavigationBarBackgroundTag);
  if (adsConfigured()) setAdManager(nullptr);
}

void FeedViewController::viewDidUnload() {
  MasterController::viewDidUnload();
  // Drops the stored feed; readStoredFeed loads it again on the next appearance.
  feed_.reset();
}

bool FeedViewController::adsConfigured() {
  return AdsViewController::isConfigured();
}

// ---- layout ----

void FeedViewController::resize() {
  const bool landscape = platform::isLandscapeOrientation(interfaceOrientation());
  // The bar first: showing or hiding it lays the top screen out again.
  if (auto* nav = navigationController(); nav && nav->isNavigationBarHidden() != landscape)
    nav->setNavigationBarHidden(landscape);
  // Upright, the view's own frame (the phone's {0, 0, 320, 366} below the bars) is the
  // room its navigation controller gives it. Containers do not turn here, so in landscape
  // the screen takes the phone's {0, 0, 480, 206} itself, as it does without a container.
  auto* nav = navigationController();
  if (nav && !landscape)
    nav->layoutTopView();
  else
    view()->setFrame(landscape ? platform::Rect(0, 0, 480, 206) : platform::Rect(0, 0, 320, 366));

  // The ad view joins the screen only after an ad has loaded.
  if (!beforeAdLoaded_ && adManager_) view()->addSubview(*adManager_->view());
  platform::ScrollView* scroll = internalScrollView();
  const float h = scroll ? scroll->frame().height() : 0;
  const float w = scroll ? scroll->frame().width() : 0;
  // The ad slot sits just below the scroll view, and the progress bar covers the scroll view's
  // bottom 49 points. With a scroll frame of 320 by 366, the ad is at y 366 and the bar at y 317.
  if (adManager_) adManager_->view()->setFrame(platform::Rect(0, h, w, 49));
  if (refreshHeaderView_) {
    refreshHeaderView_->setFrame(platform::Rect(0, -h, view()->frame().width(), h));
    refreshHeaderView_->setNeedsDisplay();
  }
  progressBarView_->setFrame(platform::Rect(0, h - 49, w, 49));
  progressBarView_->setDeviceOrientation(interfaceOrientation());
  progressBarView_->setNeedsDisplay();
}

// ---- refresh ----

void FeedViewController::refreshEntries() {
  if (!core::NetworkCheck::hasInternet()) return;
  checkForRefresh_ = false;
  // Clears feedStarted so that the new parser's first loading report sets the bar's scale again.
  progressBarView_->setFeedStarted(false);
  // A parse still under way is abandoned: only the newest one reports.
  parser_ = std::make_unique<core::FeedParser>(rssFeedUrl_, this);
  parser_->parse();
  setProgress(0);
  progressBarView_->setAlpha(1.0f);
  progressBarView_->setHidden(false);
  progressBarView_->dataLabel()->setText("Downloading...");
  setNetworkActivityIndicator(true);
}

void FeedViewController::feedParserStartedCallback(core::FeedParser&) {
  TESSIVANE_DLOG("started feed parsing");
}

void FeedViewController::feedParserLoadingCallback(core::FeedParser& parser) {
  if (!progressBarView_->feedStarted()) {
    // The first report of this download only settles the length the bar is scaled to.
    progressBarView_->setFeedStarted(true);
    // A total of -1 means the length is unknown. The bytes stored by this tab's last refresh are
    // used instead, or 75000 when that value is missing, zero, negative or NaN (the negated test
    // catches NaN).
    if (parser.feedTotal() == -1) {
      platform::UserDefaults& defaults = platform::UserDefaults::standard();
      float total = defaults.objectForKey(feedTotalKey(tabBarIndex_)).floatValue();
      if (!(total > 0)) total = kDefaultFeedLength;
      parser.setFeedTotal(total);
      parser.setKnownFeedLength(false);
    } else {
      parser.setKnownFeedLength(true);
    }
    return;
  }
  // An empty body announced as such (length 0) has nothing to scale by.
  if (!(parser.feedTotal() > 0)) return;
  const float ratio = parser.feedDone() / parser.feedTotal();
  // With a guessed length the bar stops at 0.95. For example, 60000 bytes of an assumed 75000
  // shows 0.8, while 90000 would be 1.2 and is held at 0.95.
  setProgress(parser.knownFeedLength() ? ratio : std::min(ratio, 0.95f));
}

void FeedViewController::feedParserProcessingCallback(core::FeedParser& parser) {
  // Stores the bytes actually received, so that the next refresh of this tab whose length is
  // unknown scales by them.
  platform::UserDefaults::standard().setObject(
      feedTotalKey(tabBarIndex_), platform::Value(platform::formatDouble(parser.feedDone(), "%f")));
  setProgress(1.0f);
  // The bar stays full for a second before processing starts. The weak handle keeps the step from
  // running on a destroyed screen.
  platform::performAfterDelay(weak_.handle(), 1s, [this] { startProcessing(); });
}

void FeedViewController::startProcessing() {
  setProgress(0);
  progressBarView_->dataLabel()->setText("Processing...");
  // The story count saved by the last merge of this tab scales the processing increments.
  numStories_ =
      platform::UserDefaults::standard().objectForKey(numStoriesKey(tabBarIndex_)).intValue();
}

void FeedViewController::feedParserIncrementProcessingProgress() {
  // Guards the division as well: a missing or zero stored count falls back to 20 stories, giving
  // steps of 0.05.
  if (numStories_ == 0) numStories_ = kDefaultNumStories;
  const float step = 1.0f / static_cast<float>(numStories_);
  const float p = progress();
  // Increments stop one step short of full: only the end of the parse shows 1.0.
  if (p < 1.0f - step) setProgress(p + step);
}

void FeedViewController::readStoredFeed() {
  feed_.reset();
  // Each read gets a new number, so a background read started by an earlier appearance is
  // recognised as stale when it reports.
  const std::uint64_t generation = ++storedFeedGeneration_;
  std::error_code error;
  const std::optional<std::filesystem::path> path = core::FeedArchiver::archivePath(feedKey_);
  const std::uintmax_t size = path ? std::filesystem::file_size(*path, error) : 0;
  // A missing archive, a size that cannot be read, or a size up to 64 KiB is read on this thread.
  // A failed read leaves an empty feed rather than null.
  if (!path || error || size <= kArchiveReadAtOnceBytes) {
    loadingStoredFeed_ = false;
    core::FeedArchiver archiver;
    feed_ = archiver.unarchiveWithTitle(feedKey_);
    if (!feed_) feed_ = std::make_shared<core::Feed>();
    return;
  }
  // Large archives: the screen shows an empty feed at once while the real one is read off the main
  // thread.
  feed_ = std::make_shared<core::Feed>();
  loadingStoredFeed_ = true;
  // The thread captures a copy of the key rather than reading members, and touches the screen only
  // through the hand-off below.
  platform::Thread::detach([this, key = feedKey_, generation, target = weak_.handle()] {
    core::FeedArchiver archiver;
    std::shared_ptr<core::Feed> stored = archiver.unarchiveWithTitle(key);
    // `this` is reached on the main thread only, and only while the handle says it lives.
    platform::performOnMainThread(
        target,
        [this, generation, stored = std::move(stored)]() mutable {
          storedFeedDidArrive(generation, std::move(stored));
        },
        platform::WaitUntilDone::No);
  });
}

void FeedViewController::storedFeedDidArrive(std::uint64_t generation,
                                             std::shared_ptr<core::Feed> stored) {
  // A stale read is dropped, and loadingStoredFeed_ stays as the newer read set it.
  if (generation != storedFeedGeneration_) return;  // a later appearance reads again
  loadingStoredFeed_ = false;
  feed_ = stored ? std::move(stored) : std::make_shared<core::Feed>();
  storedFeedDidLoad();
  // exchange clears the flag before the call, and loadingStoredFeed_ is already false, so the
  // waiting fresh feed is merged now instead of being queued again.
  if (std::exchange(freshFeedWaiting_, false)) feedParserDoneCallback(std::move(freshFeed_));
}

void FeedViewController::feedParserDoneCallback(std::unique_ptr<core::Feed> fresh) {
  // While the stored feed is still being read, a second refresh that ends replaces any fresh feed
  // already waiting.
  if (loadingStoredFeed_) {
    // Merged into the stored stories once they are there, never into the empty stand-in:
    // the archive written after the merge must keep them.
    freshFeed_ = std::move(fresh);
    freshFeedWaiting_ = true;
    return;
  }
  // When either feed is missing, nothing is merged or archived and only the bar and header are
  // reset.
  if (feed_ && fresh) {
    setNetworkActivityIndicator(false);
    feed_->mergeFeed(std::move(*fresh));
    const std::size_t count = entryCount();
    TESSIVANE_DLOG(feedKey_ + " feed entries after merge " + std::to_string(count));
    core::FeedArchiver archiver;
    archiver.archiveWithFeed(feed_, feedKey_);
    setProgress(1.0f);
    progressBarView_->setFeedStarted(false);
    didOnloadRefresh_ = true;
    // The count after the merge scales the processing steps of the next refresh of this tab.
    platform::UserDefaults::standard().setObject(numStoriesKey(tabBarIndex_),
                                                 platform::Value(std::to_string(count)));
  }
  hideProgressBar();
}

void FeedViewController::feedParserDidEndWithError() {
  // The stored feed stays as it was; the user sees the header and bar go back to rest.
  resetRefreshHeader();
  hideProgressBar();
  TESSIVANE_DLOG("parser ended with error");
}

void FeedViewController::hideProgressBar() {
  // Clears reloading_ so a new pull can start a refresh, and sets checkForRefresh_ so the header
  // follows pulls again.
  reloading_ = false;
  checkForRefresh_ = true;
  ProgressBarView* bar = progressBarView_.get();
  platform::View::animate("hideProgressBar", 1.0, [bar] { bar->setAlpha(0); });
  bar->setHidden(true);
  resetRefreshHeader();
}

void FeedViewController::resetRefreshHeader() {
  RefreshTableHeaderView* header = refreshHeaderView_.get();
  if (!header) return;
  // Back to the resting arrow; a header whose arrow is already at rest stays so.
  if (header->isFlipped()) header->flipImageAnimated(false);
  platform::ScrollView* scroll = internalScrollView();
  platform::View::animate("resetRefreshHeader", 0.3, [header, scroll] {
    // Removes the 60-point inset that a refresh reserved for the header.
    if (scroll) scroll->setContentInset({0, 0, 0, 0});
    header->setStatus(RefreshTableHeaderView::kStatusPullToRefresh);
    header->animateActivityView(false);
  });
  // A header showing no network keeps that status text instead of a new date.
  if (header->currentStatus() != RefreshTableHeaderView::kStatusNoNetwork)
    header->setCurrentDate();
}

// ---- pull-to-refresh ----

void FeedViewController::scrollViewDidScroll(platform::ScrollView& scrollView) {
  // The header's look follows the pull depth against the threshold; the two flags tell it whether
  // a refresh runs or pulls are being watched.
  if (RefreshTableHeaderView* header = refreshHeaderView_.get())
    header->followPull(scrollView.contentOffset().y, kRefreshThreshold, reloading_,
                       checkForRefresh_);
}

void FeedViewController::scrollViewDidEndDragging(platform::ScrollView& scrollView, bool) {
  // Offsets are negative when pulled down, so a release at -80 passes on to a refresh, while one
  // at -40 does nothing.
  if (scrollView.contentOffset().y > kRefreshThreshold) return;
  if (core::NetworkCheck::hasInternet()) {
    // A release during a running refresh would otherwise replace the parser and abandon its
    // download.
    if (reloading_) return;
    reloading_ = true;
    refreshEntries();
    if (refreshHeaderView_) refreshHeaderView_->animateActivityView(true);
    platform::ScrollView* scroll = &scrollView;
    platform::View::animate("keepRefreshHeaderInView", 0.2,
                            [scroll] { scroll->setContentInset({60, 0, 0, 0}); });
  } else {
    // Without Internet, the header returns to rest after a second; the weak handle keeps this from
    // running after the screen is gone.
    platform::performAfterDelay(weak_.handle(), 1s, [this] { resetRefreshHeader(); });
  }
}

// ---- ad slot ----

void FeedViewController::adRequestSucceeded() {
  TESSIVANE_DLOG("Marquee ad request succeeded");
  // The next resize puts the ad view on the screen.
  beforeAdLoaded_ = false;
}

void FeedViewController::adRequestFailed() {
  TESSIVANE_DLOG("Marquee ad request failed");
}

void FeedViewController::adWasTapped() {
  TESSIVANE_DLOG("marquee ad was tapped");
}

void FeedViewController::adWillOpenApp() {
  TESSIVANE_DLOG("marquee will open app");
}

// ---- properties ----

void FeedViewController::setAdManager(std::unique_ptr<AdsViewController> adManager) {
  // The old slot's view leaves the screen with it.
  if (adManager_ && adManager_->isViewLoaded()) (void)adManager_->view()->removeFromSuperview();
  // The old slot is destroyed here, after its view has left the screen.
  adManager_ = std::move(adManager);
}

platform::ScrollView* FeedViewController::internalScrollView() const {
  // A destroyed table view is never reached: once its handle expires, callers get null and skip
  // their work.
  return internalScrollViewHandle_.isAlive() ? internalScrollView_ : nullptr;
}

void FeedViewController::setInternalScrollView(platform::ScrollView* scrollView) {
  internalScrollView_ = scrollView;
  // A null scroll view also clears the handle, so internalScrollView returns null.
  internalScrollViewHandle_ = scrollView ? scrollView->weakHandle() : platform::WeakHandle();
}

std::size_t FeedViewController::entryCount() const {
  // feed_ may be null after viewDidUnload; the helper handles that case.
  return feedEntryCount(feed_);
}

std::optional<core::Entry> FeedViewController::entryAt(int row) const {
  return feedEntryAt(feed_, row);
}

void FeedViewController::setProgress(float progress) {
  // The progress view holds the bar's only progress value; the processing increments read it back
  // through progress().
  progressBarView_->progressView()->setProgress(progress);
}

float FeedViewController::progress() const {
  return progressBarView_->progressView()->progress();
}

}  // namespace screens
