// The web-app tour: what `tessivane --once --dump` shows of the app's web-app tabs.
//
// After the feed tour, every tab whose root is a web app is selected in turn. The tour
// waits until the page has loaded and, when its script declares window.tourReady, until
// that is true (a page that talks to the app through its commands does so after loading:
// it declares the mark false up front and sets it once its last answer is in), then
// reports the text the page shows, also when the wait ran out. Each line is printed with its
// control characters escaped and, when longer than kWebAppTourLineBytes, cut with its size.
//
// Thread safety: main thread only; it runs the main run loop while it waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace platform {
class TabBarController;
class WebView;
}

namespace app {

// The most bytes of one line of a page's text that the dump prints.
inline constexpr std::size_t kWebAppTourLineBytes = 4096;

struct WebAppTourTab {
  int tabIndex = 0;   // position in the tab bar, from 0 (shown counted from 1)
  std::string title;  // the tab's title
  std::string url;    // the page shown
  bool cameToRest = false;
  std::string text;  // what the page shows
};

// Leaves the first tab selected again; stops early when `interrupted` holds.
std::vector<WebAppTourTab> tourWebAppTabs(platform::TabBarController& tabs,
                                          std::chrono::milliseconds perTab,
                                          const std::function<bool()>& interrupted = {});

std::string formatWebAppTour(const std::vector<WebAppTourTab>& tour);

// The page's answer to `script`, waited for on the app's run loop, which goes on
// meanwhile: a busy machine may take the page longer than an evaluation that holds the
// loop may wait. "" when the page gave none.
std::string pageAnswer(platform::WebView& view, const std::string& script);

}  // namespace app
