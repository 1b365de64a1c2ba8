// AdLoomSearchBar: the search field of an AdLoom search page: a platform search bar next
// to the advertiser's icon.
//
// With an icon, the bar starts after the icon's tile (where a banner draws its icon) and
// fills the rest of the width; behind both lies the tile picture: the bar's own left edge
// stretched across the whole width, so the icon seems to sit inside the bar, with the
// icon drawn bevelled over it. Without an icon the bar fills the frame. The bar is tinted
// black, does not correct or capitalise what is typed, and shows its Cancel button.
//
// The text, placeholder, delegate and keyboard calls are the platform bar's.
//
// Ownership: the platform bar and the tile are subviews of this view; the delegate is not
// owned (its owner clears it). Thread safety: main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/search_bar.h"
#include "platform/ui/view.h"

namespace ads::adloom {

class AdLoomSearchBar : public platform::View {
 public:
  // initWithFrame:tileImage: (`tileImage` may be null).
  AdLoomSearchBar(platform::Rect frame, std::shared_ptr<const platform::Image> tileImage);
  ~AdLoomSearchBar() override;

  std::string_view className() const override { return "AdLoomSearchBar"; }

  // The picture behind a search bar with an icon: the bar's leftmost column (one point
  // wide, its full height) stretched across `frame`, and `image` drawn bevelled at its
  // tile place. An image view of that picture with `frame`.
  [[nodiscard]] static std::unique_ptr<platform::ImageView> tileImageViewWithFrame(
      platform::Rect frame, const std::shared_ptr<const platform::Image>& image,
      platform::SearchBar& searchBar);

  platform::SearchBar& searchBar() { return *searchBar_; }
  const platform::SearchBar& searchBar() const { return *searchBar_; }
  // The tile behind the bar; null without an icon.
  platform::ImageView* tileView() const { return tileView_; }

  bool becomeFirstResponder() { return searchBar_->becomeFirstResponder(); }
  bool resignFirstResponder() { return searchBar_->resignFirstResponder(); }
  bool canBecomeFirstResponder() const { return true; }
  const std::string& placeholder() const { return searchBar_->placeholder(); }
  void setPlaceholder(std::string placeholder) {
    searchBar_->setPlaceholder(std::move(placeholder));
  }
  const std::string& text() const { return searchBar_->text(); }
  void setText(std::string text) { searchBar_->setText(std::move(text)); }
  platform::SearchBarDelegate* delegate() const { return searchBar_->delegate(); }
  void setDelegate(platform::SearchBarDelegate* delegate) { searchBar_->setDelegate(delegate); }
  // Shows or hides Cancel with the platform's animation.
  void setShowsCancelButton(bool shows) { searchBar_->setShowsCancelButton(shows, true); }

 private:
  platform::ImageView* tileView_ = nullptr;   // owned as a subview
  platform::SearchBar* searchBar_ = nullptr;  // owned as a subview
};

}  // namespace ads::adloom
