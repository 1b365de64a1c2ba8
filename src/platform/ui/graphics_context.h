// platform::GraphicsContext: a recording drawing context. Views draw into one in
// drawRect(); the code that builds pictures (an image context) draws into one and takes
// the result as an Image. Nothing is rasterised: each call appends a DrawCommand, so
// tests read back exactly what was drawn.
//
// Ownership: the context owns its command list; images drawn in it are shared.
// Thread safety: one context per thread at a time; main thread for views.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/color.h"
#include "platform/ui/ui_geometry.h"

namespace platform {

class Image;

struct DrawCommand {
  enum class Kind { FillRect, ClearRect, StrokeLine, DrawText, DrawImage };
  Kind kind = Kind::FillRect;
  Rect rect;              // FillRect, ClearRect, DrawImage, DrawText (the box drawn in)
  Point from, to;         // StrokeLine
  float lineWidth = 0;    // StrokeLine
  Color color;            // FillRect, StrokeLine, DrawText
  std::string text;       // DrawText; DrawImage: the image's name
  float fontSize = 0;     // DrawText
  int lineBreakMode = 0;  // DrawText
};

class GraphicsContext {
 public:
  explicit GraphicsContext(Size size = {}) : size_(size) {}

  Size size() const { return size_; }
  void fillRect(Rect rect, Color color);
  void clearRect(Rect rect);
  void strokeLine(Point from, Point to, float lineWidth, Color color);
  void drawText(const std::string& text, Rect rect, float fontSize, Color color,
                int lineBreakMode = 0);
  // Nothing is recorded for a null image.
  void drawImage(const std::shared_ptr<const Image>& image, Rect rect);

  const std::vector<DrawCommand>& commands() const { return commands_; }
  // The picture drawn so far, as an image of the context's size.
  [[nodiscard]] std::shared_ptr<const Image> makeImage(std::string name = "drawn") const;

 private:
  Size size_;
  std::vector<DrawCommand> commands_;
};

}  // namespace platform
