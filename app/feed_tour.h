// The feed tour: what `tessivane --once --dump` shows of the app's main road.
//
// After the launch, every tab whose root is a feed list or a photo album is selected in
// turn, the way a person taps through the tab bar: the screen appears, reads its archive,
// refreshes from the network, merges and archives the new feed and fetches its
// thumbnails. The tour waits for each to come to rest (with the ad of its ad slot, when
// it shows one, settled), then reports what the screen shows (a
// list's visible rows, an album's photos) and where the feed was archived. In an album it
// also opens the first photo and shows the viewer once its pictures are in; in a geo feed
// list it presses "All" and shows the map of every entry.
//
// Thread safety: main thread only; it runs the main run loop while it waits.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class TabBarController;
}

namespace app {

struct FeedTourRow {
  std::string title;
  std::string date;
  bool thumbnail = false;
};

struct FeedTourTab {
  int tabIndex = 0;  // position in the tab bar
  bool album = false;  // a photo album: the rows are its photos
  std::string title;
  std::string url;
  bool cameToRest = false;  // the refresh and its thumbnails ended within the time allowed
  std::size_t entryCount = 0;
  std::vector<FeedTourRow> visibleRows;
  std::optional<std::filesystem::path> archive;  // the archive file, when one was written
  std::uintmax_t archiveSize = 0;
  // The view tree of the album's viewer at its first photo, or of a geo list's map.
  std::string screenDump;
};

// What the story tour saw: the story page's loaded HTML and the in-app browser opened on
// the story's link.
struct StoryTour {
  int tabIndex = 0;
  int row = 0;
  std::string storyTitle;  // the entry's title
  bool pageLoaded = false;
  std::string pageTitle;  // the title of the HTML loaded into the story page
  std::string pageWindowDump;  // the key window with the story page on top, once loaded
  bool browserOpened = false;
  bool browserLoaded = false;
  std::string browserAddress;  // the address the browser shows
  std::string browserTitle;
};

// Opens story `row` (from 0) of the first feed-list tab, as a tap on its row's disclosure
// button does, waits (at most `timeout` each) for the story page to load its HTML, notes
// the window as it shows the page, then presses "View in Browser" and waits for the
// in-app browser's page. Nothing when there is
// no feed list or no such story.
std::optional<StoryTour> tourStory(platform::TabBarController& tabs, int row,
                                   std::chrono::milliseconds timeout,
                                   const std::function<bool()>& interrupted = {});
std::string formatStoryTour(const std::optional<StoryTour>& tour);

// What the ad slot under the first feed list showed once its network had answered.
struct AdSlotTour {
  int tabIndex = 0;
  std::string listTitle;
  bool hasSlot = false;  // the configuration names an ad network with its tag
  bool answered = false;  // the network answered (an ad, or none) within the time allowed
  bool shown = false;     // an ad is on show
  std::string noAdReason;  // why there is no ad, when the network answered without one
  std::string slotDump;    // the view tree of the slot
};

// Shows the first feed list's tab and waits (at most `timeout`) until its ad slot has the
// outcome of its network's request; then reports the slot. Nothing without a feed list.
std::optional<AdSlotTour> tourAdSlot(platform::TabBarController& tabs,
                                     std::chrono::milliseconds timeout,
                                     const std::function<bool()>& interrupted = {});
std::string formatAdSlotTour(const std::optional<AdSlotTour>& tour);

// Selects each feed-list and album tab of `tabs`, waits (at most `perTab`) until its refresh and its
// thumbnail downloads are over and its archive is written, and reports what it showed.
// Leaves the first tab selected again, once a feed list there is at rest again (a custom ad
// page loaded). Stops early, with the tabs seen so far, as soon as
// `interrupted` (when given) holds: a termination request must not wait out the tour.
std::vector<FeedTourTab> tourFeedTabs(platform::TabBarController& tabs,
                                      std::chrono::milliseconds perTab,
                                      const std::function<bool()>& interrupted = {});

// The report as text for a person: one block per tab, then the archives. Paths are shown
// relative to `home`.
std::string formatFeedTour(const std::vector<FeedTourTab>& tour, const std::filesystem::path& home);

}  // namespace app
