/*
 * Keeps one map per attribute (title, image, background image, title colour, title shadow colour),
 * keyed by control-state bits. Each query tries the exact state, then the normal state, then a
 * default: an empty string, null, white, or no shadow colour.
 */
#include "platform/ui/button.h"

namespace platform {
namespace {

// Only an exact key matches: for state 5 (highlighted and selected), an entry stored under 1 is
// skipped and the normal entry, if any, is used.
template <typename Map>
auto lookup(const Map& map, unsigned state, typename Map::mapped_type fallback) {
  if (auto it = map.find(state); it != map.end()) return it->second;
  if (auto it = map.find(kControlStateNormal); it != map.end()) return it->second;
  return fallback;
}

}  // namespace

void Button::setTitle(std::string title, unsigned state) {
  titles_[state] = std::move(title);
}
std::string Button::titleForState(unsigned state) const {
  return lookup(titles_, state, std::string());
}
void Button::setImage(std::shared_ptr<const Image> image, unsigned state) {
  images_[state] = std::move(image);
}
std::shared_ptr<const Image> Button::imageForState(unsigned state) const {
  return lookup(images_, state, nullptr);
}
void Button::setBackgroundImage(std::shared_ptr<const Image> image, unsigned state) {
  backgroundImages_[state] = std::move(image);
}
std::shared_ptr<const Image> Button::backgroundImageForState(unsigned state) const {
  return lookup(backgroundImages_, state, nullptr);
}
void Button::setTitleColor(Color color, unsigned state) {
  titleColors_[state] = color;
}
Color Button::titleColorForState(unsigned state) const {
  return lookup(titleColors_, state, Color::whiteColor());
}

void Button::setTitleShadowColor(Color color, unsigned state) {
  titleShadowColors_[state] = color;
}
std::optional<Color> Button::titleShadowColorForState(unsigned state) const {
  if (auto it = titleShadowColors_.find(state); it != titleShadowColors_.end()) return it->second;
  if (auto it = titleShadowColors_.find(kControlStateNormal); it != titleShadowColors_.end())
    return it->second;
  return std::nullopt;
}

// An empty title set for the current state is found before the normal one, so the image's name is
// shown instead.
std::string Button::dumpText() const {
  std::string title = currentTitle();
  if (!title.empty()) return title;
  auto image = currentImage();
  return image ? image->name() : std::string();
}

}  // namespace platform
