/*
 * Builds paths as lists of elements and records every drawing call as a DrawCommand stamped with
 * the current transform. The state calls change state_ and also record a marker, so a reader sees
 * where a clip, antialiasing or save begins. drawRecording splices another context's commands in,
 * shifted by an offset.
 */
#include "platform/ui/graphics_context.h"

#include <algorithm>

#include "platform/ui/image.h"

namespace platform {

// For Rect{0, 0, 100, 40} and radius 8, the path starts at (0, 20) and rounds the corner (0, 0)
// towards (50, 0). It then rounds (100, 0), (100, 40) and (0, 40), each towards the middle of the
// next side, and closes at (0, 20).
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

void Path::lineTo(Point point) {
  elements_.push_back({PathElement::Kind::LineTo, point, {}, 0});
}

void Path::addArc(Point center, float radius, float startAngle, float endAngle, bool clockwise) {
  elements_.push_back(
      {PathElement::Kind::Arc, center, {}, radius, startAngle, endAngle, clockwise});
}

void Path::addArcToPoint(Point corner, Point end, float radius) {
  elements_.push_back({PathElement::Kind::ArcToPoint, corner, end, radius});
}

void Path::close() {
  elements_.push_back({PathElement::Kind::Close, {}, {}, 0});
}

void Path::addEllipseInRect(Rect rect) {
  elements_.push_back({PathElement::Kind::Ellipse, rect.origin, {rect.maxX(), rect.maxY()}, 0});
}

void GraphicsContext::fillStrokePath(const Path& path, Color fill, Color stroke, float lineWidth) {
  DrawCommand& c = record(DrawCommand::Kind::FillStrokePath);
  c.color = fill;
  c.strokeColor = stroke;
  c.lineWidth = lineWidth;
  c.path = path.elements();
}

void GraphicsContext::strokePath(const Path& path, float lineWidth, Color color) {
  DrawCommand& c = record(DrawCommand::Kind::StrokePath);
  c.path = path.elements();
  c.lineWidth = lineWidth;
  c.color = color;
}

void GraphicsContext::drawLinearGradient(const Gradient& gradient, Point start, Point end,
                                         unsigned options) {
  DrawCommand& c = record(DrawCommand::Kind::LinearGradient);
  c.gradient = gradient;
  c.from = start;
  c.to = end;
  c.gradientOptions = options;
}

// The returned reference holds only until the next append to commands_, so callers fill it in
// before recording anything else.
DrawCommand& GraphicsContext::record(DrawCommand::Kind kind) {
  DrawCommand& c = commands_.emplace_back();
  c.kind = kind;
  c.transform = state_.ctm;
  return c;
}

void GraphicsContext::concatCTM(const AffineTransform& transform) {
  // Example: with a shift already current, concatCTM(turn) makes later drawing turned first and
  // shifted after.
  state_.ctm = transform.concat(state_.ctm);
}

void GraphicsContext::saveGState() {
  // The whole state, clips included, is copied, so a clip made after the save is undone by the
  // restore.
  savedStates_.push_back(state_);
  record(DrawCommand::Kind::SaveState);
}

void GraphicsContext::restoreGState() {
  // An unmatched restore also records nothing, so saves and restores in the list stay paired.
  if (savedStates_.empty()) return;
  state_ = std::move(savedStates_.back());
  savedStates_.pop_back();
  record(DrawCommand::Kind::RestoreState);
}

void GraphicsContext::clipToPath(const Path& path) {
  state_.clips.push_back(path.elements());
  DrawCommand& c = record(DrawCommand::Kind::ClipToPath);
  c.path = path.elements();
}

void GraphicsContext::setShouldAntialias(bool antialias) {
  state_.antialias = antialias;
  DrawCommand& c = record(DrawCommand::Kind::SetAntialias);
  c.antialias = antialias;
}

void GraphicsContext::fillRect(Rect rect, Color color) {
  DrawCommand& c = record(DrawCommand::Kind::FillRect);
  c.rect = rect;
  c.color = color;
}

void GraphicsContext::clearRect(Rect rect) {
  DrawCommand& c = record(DrawCommand::Kind::ClearRect);
  c.rect = rect;
  c.color = Color::clearColor();
}

void GraphicsContext::strokeLine(Point from, Point to, float lineWidth, Color color) {
  DrawCommand& c = record(DrawCommand::Kind::StrokeLine);
  c.from = from;
  c.to = to;
  c.lineWidth = lineWidth;
  c.color = color;
}

void GraphicsContext::drawText(const std::string& text, Rect rect, float fontSize, Color color,
                               int lineBreakMode) {
  drawText(text, rect, Font::systemFont(fontSize), color, lineBreakMode);
}

void GraphicsContext::drawText(const std::string& text, Rect rect, const Font& font, Color color,
                               int lineBreakMode) {
  DrawCommand& c = record(DrawCommand::Kind::DrawText);
  c.rect = rect;
  c.text = text;
  c.fontSize = font.size;
  c.fontName = font.name;
  c.color = color;
  c.lineBreakMode = lineBreakMode;
}

void GraphicsContext::drawImage(const std::shared_ptr<const Image>& image, Rect rect) {
  if (!image) return;
  // With no source given, the source is the whole image, from (0, 0) to its size.
  drawImage(image, Rect({0, 0}, image->size()), rect);
}

void GraphicsContext::drawImage(const std::shared_ptr<const Image>& image, Rect source,
                                Rect rect) {
  if (!image) return;
  DrawCommand& c = record(DrawCommand::Kind::DrawImage);
  c.rect = rect;
  c.text = image->name();
  c.image = image;
  c.sourceRect = source;
}

std::shared_ptr<const Image> GraphicsContext::makeImage(std::string name) const {
  // The image gets the commands recorded so far and the context's size, not the extent of what was
  // drawn.
  return std::make_shared<const Image>(std::move(name), size_, commands_);
}

void GraphicsContext::drawRecording(const std::vector<DrawCommand>& drawing, Point offset) {
  auto move = [offset](Point& p) {
    p.x += offset.x;
    p.y += offset.y;
  };
  auto movePath = [&](std::vector<PathElement>& path) {
    for (PathElement& e : path) {
      switch (e.kind) {
        // ArcToPoint and Ellipse carry a second point, end, and fall through to move point as
        // well; an Arc moves only its centre and keeps its radius and angles.
        case PathElement::Kind::ArcToPoint:
        case PathElement::Kind::Ellipse:
          move(e.end);
          [[fallthrough]];
        case PathElement::Kind::MoveTo:
        case PathElement::Kind::LineTo:
        case PathElement::Kind::Arc:
          move(e.point);
          break;
        case PathElement::Kind::Close:
          break;
      }
    }
  };
  // This scan decides whether the splice needs a surrounding save and restore. These are recorded
  // directly rather than through saveGState, so state_ and savedStates_ stay as they were. A clip
  // in the drawing is recorded but never added to clipPaths().
  const bool changesState = std::any_of(drawing.begin(), drawing.end(), [](const DrawCommand& c) {
    return c.kind == DrawCommand::Kind::ClipToPath || c.kind == DrawCommand::Kind::SetAntialias ||
           c.kind == DrawCommand::Kind::SaveState || c.kind == DrawCommand::Kind::RestoreState;
  });
  // The recorded state changes stay a picture: this context's own state is not changed.
  if (changesState) record(DrawCommand::Kind::SaveState);
  // Each command is taken as a copy, so the source drawing is left unchanged.
  for (DrawCommand c : drawing) {
    if (!c.transform.isIdentity() || !state_.ctm.isIdentity()) {
      // The order is the command's own transform, then the offset, then this context's. Example:
      // offset (10, 5) under a non-identity ctm leaves a rect at (0, 0) and puts translation(10,
      // 5) into its transform.
      c.transform =
          c.transform.concat(AffineTransform::translation(offset.x, offset.y)).concat(state_.ctm);
      commands_.push_back(std::move(c));
      continue;
    }
    // Only the fields a kind uses move, so that equal drawings stay equal.
    switch (c.kind) {
      case DrawCommand::Kind::FillRect:
      case DrawCommand::Kind::ClearRect:
      case DrawCommand::Kind::DrawText:
      case DrawCommand::Kind::DrawImage:
        // Without any transform, the coordinates themselves move: offset (10, 5) puts a FillRect
        // at (0, 0) at (10, 5).
        move(c.rect.origin);
        break;
      case DrawCommand::Kind::StrokeLine:
      case DrawCommand::Kind::LinearGradient:
        move(c.from);
        move(c.to);
        break;
      case DrawCommand::Kind::FillStrokePath:
      case DrawCommand::Kind::StrokePath:
      case DrawCommand::Kind::ClipToPath:
        movePath(c.path);
        break;
      case DrawCommand::Kind::SaveState:
      case DrawCommand::Kind::RestoreState:
      case DrawCommand::Kind::SetAntialias:
        break;
    }
    commands_.push_back(std::move(c));
  }
  if (changesState) record(DrawCommand::Kind::RestoreState);
}

}  // namespace platform
