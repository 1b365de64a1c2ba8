#include "screens/entry_view_controller.h"

#include <mutex>

namespace screens {

EntryViewController::EntryViewController(std::shared_ptr<core::Feed> feed, int storyIndex,
                                         bool showMediaPlayer)
    : feed_(std::move(feed)), storyIndex_(storyIndex), showPlayer_(showMediaPlayer) {}

void EntryViewController::viewDidLoad() {
  MasterController::viewDidLoad();
  std::string title;
  if (feed_) {
    std::lock_guard lock(feed_->mutex());
    if (storyIndex_ >= 0 && static_cast<std::size_t>(storyIndex_) < feed_->entries.size())
      title = feed_->entries[static_cast<std::size_t>(storyIndex_)].title.value_or("");
  }
  auto label = std::make_unique<platform::Label>(platform::Rect(0, 0, view()->frame().width(), 44));
  label->setText(std::move(title));
  titleLabel_ = view()->addSubview(std::move(label));
}

}  // namespace screens
