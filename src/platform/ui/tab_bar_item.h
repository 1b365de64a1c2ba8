// platform::TabBarItem: the title, image, tag and badge a screen shows in the tab bar.
// A system item (search, favourites, ...) brings the platform's own title.
//
// A value owned by its view controller. Thread safety: main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/image.h"

namespace platform {

class TabBarItem {
 public:
  // The system items, as the platform numbers them.
  enum class SystemItem {
    None = -1,
    More = 0,
    Favorites = 1,
    Featured = 2,
    TopRated = 3,
    Recents = 4,
    Contacts = 5,
    History = 6,
    Bookmarks = 7,
    Search = 8,
    Downloads = 9,
    MostRecent = 10,
    MostViewed = 11
  };

  TabBarItem() = default;
  TabBarItem(std::string title, std::shared_ptr<const Image> image, int tag)
      : title_(std::move(title)), image_(std::move(image)), tag_(tag) {}
  // initWithTabBarSystemItem:tag:
  TabBarItem(SystemItem item, int tag);

  SystemItem systemItem() const { return systemItem_; }

  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }
  const std::shared_ptr<const Image>& image() const { return image_; }
  void setImage(std::shared_ptr<const Image> i) { image_ = std::move(i); }
  int tag() const { return tag_; }
  void setTag(int t) { tag_ = t; }
  const std::string& badgeValue() const { return badgeValue_; }
  void setBadgeValue(std::string b) { badgeValue_ = std::move(b); }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool v) { enabled_ = v; }

 private:
  SystemItem systemItem_ = SystemItem::None;
  std::string title_;
  std::shared_ptr<const Image> image_;
  int tag_ = 0;
  std::string badgeValue_;
  bool enabled_ = true;
};

}  // namespace platform
