// platform::TabBarItem: the title, image, tag and badge a screen shows in the tab bar.
//
// A value owned by its view controller. Thread safety: main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/image.h"

namespace platform {

class TabBarItem {
 public:
  TabBarItem() = default;
  TabBarItem(std::string title, std::shared_ptr<const Image> image, int tag)
      : title_(std::move(title)), image_(std::move(image)), tag_(tag) {}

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
  std::string title_;
  std::shared_ptr<const Image> image_;
  int tag_ = 0;
  std::string badgeValue_;
  bool enabled_ = true;
};

}  // namespace platform
