#include "platform/ui/graphics_context.h"

#include "platform/ui/image.h"

namespace platform {

Path Path::roundedRect(Rect r, float radius) {
  const float minX = r.origin.x, midX = minX + r.size.width / 2, maxX = minX + r.size.width;
  const float minY = r.origin.y, midY = minY + r.size.height / 2, maxY = minY + r.size.height;
  Path path;
  path.moveTo({minX, midY});
  path.addArcToPoint({minX, minY}, {midX, minY}, radius);
  path.addArcToPoint({maxX, minY}, {maxX, midY}, radius);
  path.addArcToPoint({maxX, maxY}, {midX, maxY}, radius);
  path.addArcToPoint({minX, maxY}, {minX, midY}, radius);
  path.close();
  return path;
}

void Path::moveTo(Point point) {
  elements_.push_back({PathElement::Kind::MoveTo, point, {}, 0});
}

void Path::addArcToPoint(Point corner, Point end, float radius) {
  elements_.push_back({PathElement::Kind::ArcToPoint, corner, end, radius});
}

void Path::close() {
  elements_.push_back({PathElement::Kind::Close, {}, {}, 0});
}

void GraphicsContext::fillStrokePath(const Path& path, Color fill, Color stroke, float lineWidth) {
  DrawCommand c;
  c.kind = DrawCommand::Kind::FillStrokePath;
  c.color = fill;
  c.strokeColor = stroke;
  c.lineWidth = lineWidth;
  c.path = path.elements();
  commands_.push_back(std::move(c));
}

void GraphicsContext::fillRect(Rect rect, Color color) {
  DrawCommand c;
  c.kind = DrawCommand::Kind::FillRect;
  c.rect = rect;
  c.color = color;
  commands_.push_back(std::move(c));
}

void GraphicsContext::clearRect(Rect rect) {
  DrawCommand c;
  c.kind = DrawCommand::Kind::ClearRect;
  c.rect = rect;
  c.color = Color::clearColor();
  commands_.push_back(std::move(c));
}

void GraphicsContext::strokeLine(Point from, Point to, float lineWidth, Color color) {
  DrawCommand c;
  c.kind = DrawCommand::Kind::StrokeLine;
  c.from = from;
  c.to = to;
  c.lineWidth = lineWidth;
  c.color = color;
  commands_.push_back(std::move(c));
}

void GraphicsContext::drawText(const std::string& text, Rect rect, float fontSize, Color color,
                               int lineBreakMode) {
  DrawCommand c;
  c.kind = DrawCommand::Kind::DrawText;
  c.rect = rect;
  c.text = text;
  c.fontSize = fontSize;
  c.color = color;
  c.lineBreakMode = lineBreakMode;
  commands_.push_back(std::move(c));
}

void GraphicsContext::drawImage(const std::shared_ptr<const Image>& image, Rect rect) {
  if (!image) return;
  drawImage(image, Rect({0, 0}, image->size()), rect);
}

void GraphicsContext::drawImage(const std::shared_ptr<const Image>& image, Rect source,
                                Rect rect) {
  if (!image) return;
  DrawCommand c;
  c.kind = DrawCommand::Kind::DrawImage;
  c.rect = rect;
  c.text = image->name();
  c.image = image;
  c.sourceRect = source;
  commands_.push_back(std::move(c));
}

std::shared_ptr<const Image> GraphicsContext::makeImage(std::string name) const {
  return std::make_shared<const Image>(std::move(name), size_, commands_);
}

void GraphicsContext::drawRecording(const std::vector<DrawCommand>& drawing, Point offset) {
  auto move = [offset](Point& p) {
    p.x += offset.x;
    p.y += offset.y;
  };
  for (DrawCommand c : drawing) {
    // Only the fields a kind uses move, so that equal drawings stay equal.
    switch (c.kind) {
      case DrawCommand::Kind::FillRect:
      case DrawCommand::Kind::ClearRect:
      case DrawCommand::Kind::DrawText:
      case DrawCommand::Kind::DrawImage:
        move(c.rect.origin);
        break;
      case DrawCommand::Kind::StrokeLine:
        move(c.from);
        move(c.to);
        break;
      case DrawCommand::Kind::FillStrokePath:
        for (PathElement& e : c.path) {
          switch (e.kind) {
            case PathElement::Kind::ArcToPoint:
              move(e.end);
              [[fallthrough]];
            case PathElement::Kind::MoveTo:
              move(e.point);
              break;
            case PathElement::Kind::Close:
              break;
          }
        }
        break;
    }
    commands_.push_back(std::move(c));
  }
}

}  // namespace platform
