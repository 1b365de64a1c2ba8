// platform::Image: a picture as the headless UI knows it: a name and a size.
//
// Images from files are read only as far as the PNG header (the size); nothing is
// decoded, since nothing is rendered. Images drawn through a GraphicsContext carry the
// drawing commands that made them, so tests can see what was drawn.
//
// Ownership: images are immutable and shared (std::shared_ptr<const Image>).
// Thread safety: an Image may be read from any thread; loading touches only the file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/graphics_context.h"
#include "platform/ui/ui_geometry.h"

namespace platform {

class Image {
 public:
  // "name.png" (or "dir/name.png", a leading "/" allowed) from the main bundle; null when
  // the file is missing or is not a PNG.
  static std::shared_ptr<const Image> imageNamed(std::string_view name);
  // A PNG file; null when it cannot be read or is not a PNG. The name is the file name.
  static std::shared_ptr<const Image> imageWithContentsOfFile(const std::filesystem::path& path);
  // An image drawn in a context (see GraphicsContext::makeImage).
  Image(std::string name, Size size, std::vector<DrawCommand> drawing = {})
      : name_(std::move(name)), size_(size), drawing_(std::move(drawing)) {}

  const std::string& name() const { return name_; }
  Size size() const { return size_; }
  const std::vector<DrawCommand>& drawing() const { return drawing_; }

 private:
  std::string name_;
  Size size_;
  std::vector<DrawCommand> drawing_;
};

}  // namespace platform
