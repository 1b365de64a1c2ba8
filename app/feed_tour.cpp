/*
 * Tours the app's tab bar on the main thread. For each tab whose navigation root is a feed list or
 * photo album, it selects the tab, turns the main run loop until the screen comes to rest, and
 * records what the screen shows in a FeedTourTab. The ad-slot and story tours reach the first feed
 * list through firstFeedList. The rest checks combine each screen's own state with the shared
 * queues of FeedParser::feedQueue and URLDownload::downloadQueue, and waitUntilAtRest checks them
 * again after a short extra turn. The format functions read only the recorded structs, so they
 * turn the results of a finished tour into indented text.
 */
#include "feed_tour.h"

#include <system_error>
#include <utility>

#include "core/feed/feed_archiver.h"
#include "core/url_download.h"
#include "platform/base/run_loop.h"
#include "platform/base/thread.h"
#include "platform/ui/application.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view_dump.h"
#include "screens/ads_view_controller.h"
#include "screens/entry_map_view_controller.h"
#include "screens/entry_view_controller.h"
#include "screens/feed_table_view_controller.h"
#include "screens/geo_feed_table_view_controller.h"
#include "screens/photo_thumbnail_controller.h"
#include "screens/webpage_view_controller.h"
#include "web_app_tour.h"

namespace app {
namespace {

// A tab's root is the first controller on its navigation stack. It is null when the tab is not a
// NavigationController or its stack is empty, so the callers' dynamic_casts fail and the tab is
// passed over.
platform::ViewController* rootOf(platform::ViewController* tab) {
  auto* navigation = dynamic_cast<platform::NavigationController*>(tab);
  if (!navigation || navigation->viewControllers().empty()) return nullptr;
  return navigation->viewControllers().front().get();
}

// The first tab whose root is a feed list, and that list (null when none).
std::pair<int, screens::FeedTableViewController*> firstFeedList(
    platform::TabBarController& tabs) {
  // Scans in tab-bar order, so the lowest-indexed feed list wins.
  const auto& controllers = tabs.viewControllers();
  for (std::size_t i = 0; i < controllers.size(); ++i) {
    if (auto* list =
            dynamic_cast<screens::FeedTableViewController*>(rootOf(controllers[i].get())))
      return {static_cast<int>(i), list};
  }
  // When no tab qualifies, the index is 0 and the list is null; callers test the list, never the
  // index.
  return {0, nullptr};
}

// Both queues are shared by the whole app, so this is false while any screen's parse or download
// is queued or running, not just the current one's.
bool downloadsIdle() {
  return core::FeedParser::feedQueue().operationCount() == 0 &&
         core::URLDownload::downloadQueue().operationCount() == 0;
}

// A list's ad slot is at rest once its network's ad has settled (a page loaded, an ad
// made or failed).
bool adAtRest(const screens::FeedTableViewController& list) {
  // A list without an ad manager counts as at rest, so a list with no ad network does not hold the
  // wait until its timeout.
  const screens::AdsViewController* slot = list.adManager();
  return !slot || slot->adAtRest();
}

// A list is at rest when no refresh runs, no thumbnail download is queued or running and
// its custom ad has loaded.
bool atRest(const screens::FeedTableViewController& list) {
  // Of the shared queues, only the download queue is checked here; the feed parse is covered by
  // reloading().
  return !list.reloading() && core::URLDownload::downloadQueue().operationCount() == 0 &&
         adAtRest(list);
}

bool atRest(const screens::PhotoThumbnailController& grid) {
  // The grid's own loading flag and its own thumbnail downloads must be done, and both app-wide
  // queues must be empty.
  return !grid.isLoading() && grid.thumbnailDownloads().empty() && downloadsIdle();
}

// Every page must have finished reading its image; a viewer with no pages passes the loop and is
// judged by its downloads and the queues alone.
bool atRest(const screens::PhotoDetailViewController& viewer) {
  for (const screens::PhotoDetailView* page : viewer.photoImageViews())
    if (page->isReadingImage()) return false;
  return viewer.urlDownloads().empty() && downloadsIdle();
}

// Waits until `rest` holds and still holds a moment later: a finished download hands its
// image to the main thread after it has left the queue, and a refresh that ends starts
// thumbnail downloads only when the screen lays out its new entries.
bool waitUntilAtRest(const std::function<bool()>& rest, std::chrono::milliseconds timeout,
                     const std::function<bool()>& interrupted) {
  using Clock = std::chrono::steady_clock;
  // All rounds share one deadline; the 100 ms settling turn can run slightly past it.
  const auto deadline = Clock::now() + timeout;
  auto& loop = platform::RunLoop::main();
  // Without an `interrupted` function, nothing stops the wait early.
  auto stop = [&] { return interrupted && interrupted(); };
  while (Clock::now() < deadline && !stop()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A false from runUntil means the deadline passed before `rest` held, so the wait fails.
    // Example: rest holds at 2 s, then the 100 ms turn starts thumbnail downloads, so rest is
    // false again at 2.1 s; the loop goes round with the time that is left.
    if (!loop.runUntil([&] { return rest() || stop(); }, left) || stop()) return false;
    (void)loop.runUntil(stop, std::chrono::milliseconds(100));
    if (rest()) return true;
  }
  return false;
}

// Every line of `text` with `prefix` in front.
std::string indented(const std::string& text, const std::string& prefix) {
  // Each line is prefixed and ends in a newline, and a trailing newline adds no empty line. For
  // example, "a\nb" with "  " gives "  a\n  b\n", "a\n" gives "  a\n", and an empty text gives "".
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    out += prefix + text.substr(start, end - start) + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// `report.archive` stays empty when no path is known for the title or the path is not a regular
// file.
void noteArchive(FeedTourTab& report, const std::string& title) {
  // Archive writes run on owned background threads; let them land before looking.
  platform::Thread::joinAll();
  if (auto path = core::FeedArchiver::archivePath(title)) {
    std::error_code error;
    if (std::filesystem::is_regular_file(*path, error)) {
      report.archive = *path;
      report.archiveSize = std::filesystem::file_size(*path, error);
    }
  }
}

// The geo list's map of every entry, as "All" shows it.
std::string mapOfAllEntries(screens::GeoFeedTableViewController& list) {
  // Taps the list's right bar button and dumps the pushed map, then pops back so the tab is left
  // showing its list. The result is empty when there is no navigation controller or no button.
  auto* navigation = list.navigationController();
  const auto& all = list.navigationItem().rightBarButtonItem();
  if (!navigation || !all) return {};
  all->tap();
  std::string dump;
  if (auto* map = dynamic_cast<screens::EntryMapViewController*>(navigation->topViewController()))
    dump = platform::dumpViewTree(*map->view());
  (void)navigation->popViewControllerAnimated(false);
  return dump;
}

// An album's rows are every entry of its photo feed, read under the feed's mutex, and have no
// date.
FeedTourTab visitAlbum(platform::TabBarController& tabs, int index,
                       screens::PhotoThumbnailController& grid, std::chrono::milliseconds perTab,
                       const std::function<bool()>& interrupted) {
  FeedTourTab report;
  report.tabIndex = index;
  report.album = true;
  report.title = grid.feedKey();
  report.url = grid.photoFeedURLString();

  // Selecting the tab brings its screen on, which starts its loading; the wait begins only after
  // that.
  tabs.setSelectedIndex(index);
  report.cameToRest = waitUntilAtRest([&] { return atRest(grid); }, perTab, interrupted);
  if (const auto& feed = grid.photoFeed()) {
    std::lock_guard lock(feed->mutex());
    report.entryCount = feed->entries.size();
    for (const core::Entry& entry : feed->entries)
      report.visibleRows.push_back(
          {entry.title.value_or(""), "", entry.thumbnailImage.has_value()});
  }
  // The first photo, full size.
  if (!grid.imageButtons().empty()) {
    // The viewer is reported only if the grid has one after the touch-up-inside on its first
    // button.
    grid.imageButtons().front()->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
    if (const auto& viewer = grid.photoDetailVC()) {
      // The two waits are ANDed: a viewer that does not come to rest marks the whole tab as not at
      // rest.
      report.cameToRest = waitUntilAtRest([&] { return atRest(*viewer); }, perTab, interrupted) &&
                          report.cameToRest;
      report.screenDump = platform::dumpViewTree(*viewer->view());
    }
    if (auto* navigation = grid.navigationController())
      (void)navigation->popViewControllerAnimated(false);
  }
  noteArchive(report, grid.feedKey());
  return report;
}

// A list's rows are only those on screen; rows for which entryAt returns nothing are skipped.
FeedTourTab visit(platform::TabBarController& tabs, int index,
                  screens::FeedTableViewController& list, std::chrono::milliseconds perTab,
                  const std::function<bool()>& interrupted) {
  FeedTourTab report;
  report.tabIndex = index;
  report.title = list.feedKey();
  report.url = list.rssFeedUrl();

  tabs.setSelectedIndex(index);
  report.cameToRest = waitUntilAtRest([&] { return atRest(list); }, perTab, interrupted);

  // The count covers every entry of the list, not only the visible rows.
  report.entryCount = list.entryCount();
  if (platform::TableView* table = list.tableView()) {
    for (const platform::IndexPath& path : table->indexPathsForVisibleRows()) {
      auto entry = list.entryAt(path.row);
      if (!entry) continue;
      report.visibleRows.push_back({entry->title.value_or(""), entry->updated.value_or(""),
                                    entry->thumbnailImage.has_value()});
    }
  }
  // Only geo lists get a screen dump: the map of every entry.
  if (auto* geo = dynamic_cast<screens::GeoFeedTableViewController*>(&list))
    report.screenDump = mapOfAllEntries(*geo);
  noteArchive(report, list.feedKey());
  return report;
}

}  // namespace

// Tabs of any other kind are skipped, so the reported tabIndex values can have gaps. `interrupted`
// is checked before each tab.
std::vector<FeedTourTab> tourFeedTabs(platform::TabBarController& tabs,
                                      std::chrono::milliseconds perTab,
                                      const std::function<bool()>& interrupted) {
  std::vector<FeedTourTab> tour;
  // The tab list is copied: selecting a tab never changes it, but the copy keeps the loop
  // independent of what the screens do while the run loop turns.
  const auto controllers = tabs.viewControllers();
  for (std::size_t i = 0; i < controllers.size() && !(interrupted && interrupted()); ++i) {
    platform::ViewController* root = rootOf(controllers[i].get());
    if (auto* list = dynamic_cast<screens::FeedTableViewController*>(root))
      tour.push_back(visit(tabs, static_cast<int>(i), *list, perTab, interrupted));
    else if (auto* grid = dynamic_cast<screens::PhotoThumbnailController*>(root))
      tour.push_back(visitAlbum(tabs, static_cast<int>(i), *grid, perTab, interrupted));
  }
  if (!controllers.empty()) {
    // The result of this last wait is not reported; it only gives the first list's ad time to
    // settle.
    tabs.setSelectedIndex(0);
    // Back on screen, the first list has a new ad slot: let its banner come in.
    if (auto* list = dynamic_cast<screens::FeedTableViewController*>(rootOf(controllers[0].get())))
      (void)waitUntilAtRest([&] { return atRest(*list); }, perTab, interrupted);
  }
  return tour;
}

// With no ad manager, the report stops at hasSlot false once the tab has been selected.
std::optional<AdSlotTour> tourAdSlot(platform::TabBarController& tabs,
                                     std::chrono::milliseconds timeout,
                                     const std::function<bool()>& interrupted) {
  const auto [index, list] = firstFeedList(tabs);
  if (!list) return std::nullopt;
  AdSlotTour tour;
  tour.tabIndex = index;
  tour.listTitle = list->feedKey();
  tabs.setSelectedIndex(tour.tabIndex);
  screens::AdsViewController* slot = list->adManager();
  if (!slot) return tour;
  tour.hasSlot = true;
  using Outcome = screens::AdsViewController::AdOutcome;
  auto stop = [&] { return interrupted && interrupted(); };
  (void)platform::RunLoop::main().runUntil(
      [&] { return stop() || slot->adOutcome() != Outcome::Pending; }, timeout);
  // These are read after the wait, so an interruption leaves answered false unless the network had
  // already answered.
  tour.answered = slot->adOutcome() != Outcome::Pending;
  tour.shown = slot->adOutcome() == Outcome::Shown;
  tour.noAdReason = slot->noAdReason();
  // The slot's view is dumped only if it is already loaded.
  if (slot->isViewLoaded()) tour.slotDump = platform::dumpViewTree(*slot->view());
  return tour;
}

// Tab numbers are printed from 1: tabIndex 0 prints as "tab 1".
std::string formatAdSlotTour(const std::optional<AdSlotTour>& tour) {
  if (!tour) return {};
  std::string out = "Ad slot under \"" + tour->listTitle + "\" (tab " +
                    std::to_string(tour->tabIndex + 1) + "):";
  if (!tour->hasSlot) return out + " none (no ad network configured)\n";
  out += "\n";
  if (!tour->answered)
    out += "  no ad: the network gave no answer in time\n";
  else if (!tour->shown)
    out += "  no ad: " + tour->noAdReason + "\n";
  out += indented(tour->slotDump, "  ");
  return out;
}

// `controllers` and firstFeedList both read the same tab list; selecting a tab does not change it.
std::optional<StoryTour> tourStory(platform::TabBarController& tabs, int row,
                                   std::chrono::milliseconds timeout,
                                   const std::function<bool()>& interrupted) {
  const auto controllers = tabs.viewControllers();
  if (const auto [i, list] = firstFeedList(tabs); list) {
    auto entry = list->entryAt(row);
    if (!entry || !list->tableView()) return std::nullopt;
    StoryTour tour;
    tour.tabIndex = i;
    tour.row = row;
    tour.storyTitle = entry->title.value_or("");
    tabs.setSelectedIndex(tour.tabIndex);
    // The static_cast relies on firstFeedList, which found the list through rootOf, and rootOf
    // succeeds only for a NavigationController.
    auto* navigation = static_cast<platform::NavigationController*>(controllers[i].get());
    // The tap goes to section 0, row `row`. If it fails, the tour returns with pageLoaded false.
    if (!list->tableView()->tapAccessoryButtonForRowWithIndexPath({0, row})) return tour;
    auto* page = dynamic_cast<screens::EntryViewController*>(navigation->topViewController());
    if (!page || !page->webView()) return tour;

    auto stop = [&] { return interrupted && interrupted(); };
    // Runs the main loop until `done` holds; false when the time ran out or the run ends.
    auto waitUntil = [&](const std::function<bool()>& done) {
      // True only when `done` held within this wait's own full timeout and no interruption came;
      // each wait gets a fresh timeout.
      return platform::RunLoop::main().runUntil([&] { return stop() || done(); }, timeout) &&
             !stop();
    };
    platform::WebView& pageView = *page->webView();
    // A page that finishes with an empty title never counts as loaded and uses up the whole
    // timeout.
    tour.pageLoaded = waitUntil([&] { return !pageView.isLoading() && !pageView.title().empty(); });
    tour.pageTitle = pageView.title();
    if (stop()) return tour;
    // One more turn: the window is laid out at its end.
    (void)platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));
    if (const platform::Window* window = platform::Application::sharedApplication().keyWindow())
      tour.pageWindowDump = platform::dumpWindow(*window);

    // If the pushed controller is not a WebpageViewController with a view, browserOpened stays
    // false.
    page->webLinkPressed();
    auto* browser = dynamic_cast<screens::WebpageViewController*>(navigation->topViewController());
    if (!browser || !browser->webpageView()) return tour;
    tour.browserOpened = true;
    platform::WebView& browserView = *browser->webpageView();
    // The browser's indicator spins from its appearance until its page has loaded (or
    // failed).
    tour.browserLoaded = waitUntil([&] {
      // A browser with no progress view keeps the wait going until the timeout.
      return browser->progressView() && !browser->progressView()->isAnimating() &&
             !browserView.isLoading();
    });
    // With no request, the address is empty.
    tour.browserAddress = browserView.request() ? browserView.request()->url() : "";
    // The title may reach the view just after the load: the page itself tells it.
    tour.browserTitle = pageAnswer(browserView, "document.title");
    return tour;
  }
  return std::nullopt;
}

// Story and tab numbers are printed from 1. The block ends after the window dump when the browser
// never opened.
std::string formatStoryTour(const std::optional<StoryTour>& tour) {
  if (!tour) return "Story: no such story in the first feed list.\n";
  std::string out = "Story " + std::to_string(tour->row + 1) + " of tab " +
                    std::to_string(tour->tabIndex + 1) + ": \"" + tour->storyTitle + "\"\n";
  out += "  story page HTML title: \"" + tour->pageTitle + "\"";
  out += tour->pageLoaded ? "\n" : " (still loading)\n";
  if (!tour->pageWindowDump.empty())
    out += "  the window with the story page:\n" + indented(tour->pageWindowDump, "    ");
  if (!tour->browserOpened) return out + "  in-app browser: not opened\n";
  out += "  in-app browser address: " + tour->browserAddress;
  if (!tour->browserLoaded) out += " (still loading)";
  if (!tour->browserTitle.empty()) out += "  (page title \"" + tour->browserTitle + "\")";
  return out + "\n";
}

// Makes two passes: first a block per tab with its rows and dump, then one archive line per tab.
// lexically_relative gives an empty path when an archive cannot be expressed relative to `home`.
std::string formatFeedTour(const std::vector<FeedTourTab>& tour,
                           const std::filesystem::path& home) {
  std::string out;
  if (tour.empty()) return "No feed lists among the tabs.\n";
  for (const FeedTourTab& tab : tour) {
    out += std::string(tab.album ? "Photo album" : "Feed list") + " \"" + tab.title + "\" (tab " +
           std::to_string(tab.tabIndex + 1) + ", " + tab.url +
           "): " + std::to_string(tab.entryCount) + (tab.album ? " photos" : " stories");
    // Marks a tab whose wait timed out or was interrupted; its rows may be incomplete.
    if (!tab.cameToRest) out += " (still loading when the tour moved on)";
    out += "\n";
    if (tab.visibleRows.empty()) out += "  (no rows shown)\n";
    for (const FeedTourRow& row : tab.visibleRows) {
      out += "  - " + row.title;
      if (!row.date.empty()) out += "  [" + row.date + "]";
      out += row.thumbnail ? "  thumbnail: yes\n" : "  thumbnail: no\n";
    }
    if (!tab.screenDump.empty()) {
      out += tab.album ? "  The first photo in the viewer:\n" : "  The map of every entry:\n";
      out += indented(tab.screenDump, "    ");
    }
  }
  out += "Feed archives:\n";
  for (const FeedTourTab& tab : tour) {
    if (!tab.archive) {
      out += "  \"" + tab.title + "\": none written\n";
      continue;
    }
    out += "  " + tab.archive->lexically_relative(home).string() + " (" +
           std::to_string(tab.archiveSize) + " bytes)\n";
  }
  return out;
}

}  // namespace app
