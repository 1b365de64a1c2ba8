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

// A path as drawn: straight moves and the platform's arc-to-point segments (an arc of
// `radius` tangent to the lines current point -> corner and corner -> end).
struct PathElement {
  enum class Kind { MoveTo, ArcToPoint, Close };
  Kind kind = Kind::MoveTo;
  Point point;       // MoveTo: the point; ArcToPoint: the corner
  Point end;         // ArcToPoint
  float radius = 0;  // ArcToPoint

  friend bool operator==(const PathElement&, const PathElement&) = default;
};

class Path {
 public:
  // The outline of `rect` with corners of `radius`: from the left middle, clockwise through
  // the four corners, closed.
  static Path roundedRect(Rect rect, float radius);

  void moveTo(Point point);
  void addArcToPoint(Point corner, Point end, float radius);
  void close();
  const std::vector<PathElement>& elements() const { return elements_; }

 private:
  std::vector<PathElement> elements_;
};

struct DrawCommand {
  enum class Kind { FillRect, ClearRect, StrokeLine, DrawText, DrawImage, FillStrokePath };
  Kind kind = Kind::FillRect;
  Rect rect;              // FillRect, ClearRect, DrawImage, DrawText (the box drawn in)
  Point from, to;         // StrokeLine
  float lineWidth = 0;    // StrokeLine, FillStrokePath
  Color color;            // FillRect, StrokeLine, DrawText; FillStrokePath: the fill
  Color strokeColor;      // FillStrokePath
  std::vector<PathElement> path;  // FillStrokePath
  std::string text;       // DrawText; DrawImage: the image's name
  std::shared_ptr<const Image> image;  // DrawImage
  Rect sourceRect;        // DrawImage: the part of the image drawn, in the image's points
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
  // Fills `path`, then strokes its outline.
  void fillStrokePath(const Path& path, Color fill, Color stroke, float lineWidth);
  // Nothing is recorded for a null image.
  void drawImage(const std::shared_ptr<const Image>& image, Rect rect);
  // Draws the part `source` of the image (in its points) stretched over `rect`.
  void drawImage(const std::shared_ptr<const Image>& image, Rect source, Rect rect);
  // Draws what another context recorded, moved by `offset` (a view's drawing placed where
  // the view lies in its window).
  void drawRecording(const std::vector<DrawCommand>& drawing, Point offset);

  const std::vector<DrawCommand>& commands() const { return commands_; }
  // The picture drawn so far, as an image of the context's size.
  [[nodiscard]] std::shared_ptr<const Image> makeImage(std::string name = "drawn") const;

 private:
  Size size_;
  std::vector<DrawCommand> commands_;
};

}  // namespace platform
