// EntryViewController: the story page that a feed list pushes for one entry of its feed.
//
// The page built from the app's HTML template, its sharing and its paging arrive with a
// later change. For now the screen shows the entry's title in a label, so that a dump of
// the window tells which story was opened, and it keeps what its opener handed it.
//
// Ownership: the page shares the feed with the list that opened it and shares the list's
// change-page control; it reads the feed under the feed's mutex().
// Thread safety: main thread only.
#pragma once

#include <memory>

#include "core/feed/feed.h"
#include "platform/ui/label.h"
#include "platform/ui/segmented_control.h"
#include "screens/master_controller.h"

namespace screens {

class EntryViewController : public MasterController {
 public:
  // initWithFeed:storyIndex:showMediaPlayer:
  EntryViewController(std::shared_ptr<core::Feed> feed, int storyIndex, bool showMediaPlayer);
  std::string_view className() const override { return "EntryViewController"; }

  void viewDidLoad() override;

  const std::shared_ptr<core::Feed>& feed() const { return feed_; }
  int storyIndex() const { return storyIndex_; }
  // Whether the page starts with its media area shown.
  bool showPlayer() const { return showPlayer_; }
  const std::shared_ptr<platform::SegmentedControl>& changePageButton() const {
    return changePageButton_;
  }
  void setChangePageButton(std::shared_ptr<platform::SegmentedControl> button) {
    changePageButton_ = std::move(button);
  }
  // The label with the entry's title; null before the view is loaded.
  platform::Label* titleLabel() const { return titleLabel_; }

 private:
  std::shared_ptr<core::Feed> feed_;
  int storyIndex_;
  bool showPlayer_;
  std::shared_ptr<platform::SegmentedControl> changePageButton_;
  platform::Label* titleLabel_ = nullptr;  // owned by the view
};

}  // namespace screens
