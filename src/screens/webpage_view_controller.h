// WebpageViewController: the one in-app browser of the app, created by the application
// delegate at launch and pushed by the screens for an entry's link.
//
// Its web view, toolbar and sharing arrive with a later change. For now showWebPageView()
// records the URL the browser would load and shows it in a label, so tests and dumps see
// which page was opened.
//
// Ownership: the application delegate owns the browser (shared with the navigation stack
// it is pushed on); the feed is shared with the screen that set it.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <string>

#include "core/feed/feed.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"

namespace screens {

class WebpageViewController : public platform::ViewController {
 public:
  WebpageViewController() = default;
  std::string_view className() const override { return "WebpageViewController"; }

  void viewDidLoad() override;

  const std::shared_ptr<core::Feed>& feed() const { return feed_; }
  void setFeed(std::shared_ptr<core::Feed> feed) { feed_ = std::move(feed); }
  int storyIndex() const { return storyIndex_; }
  void setStoryIndex(int index) { storyIndex_ = index; }
  const std::string& entryURL() const { return entryURL_; }
  void setEntryURL(std::string url) { entryURL_ = std::move(url); }
  // Who opened the page: "root" (a feed list) or "desc" (the story page).
  const std::string& parentController() const { return parentController_; }
  void setParentController(std::string parent) { parentController_ = std::move(parent); }

  // Shows entryURL(): records it as the loaded URL and puts it in the label.
  void showWebPageView();
  // The URL of the last showWebPageView(); empty before the first.
  const std::string& loadedURL() const { return loadedURL_; }

 private:
  std::shared_ptr<core::Feed> feed_;
  int storyIndex_ = 0;
  std::string entryURL_;
  std::string parentController_;
  std::string loadedURL_;
  platform::Label* urlLabel_ = nullptr;  // owned by the view
};

}  // namespace screens
