// platform::GraphicsContext: a recording drawing context. Views draw into one in
// drawRect(); the code that builds pictures (an image context) draws into one and takes
// the result as an Image. Nothing is rasterised: each call appends a DrawCommand, so
// tests read back exactly what was drawn.
//
// State: the clip, antialiasing and the current transform are the context's graphics
// state. saveGState() pushes it and restoreGState() brings it back (a restore without a
// save changes nothing); both are recorded too, so a reader sees which drawing a clip
// applies to. Every command keeps the transform it was drawn under: its coordinates are
// the drawing call's, and the transform puts them on the context.
//
// Ownership: the context owns its command list; images drawn in it are shared.
// Thread safety: one context per thread at a time; main thread for views.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/color.h"
#include "platform/ui/font.h"
#include "platform/ui/ui_geometry.h"

namespace platform {

class Image;

// A path as drawn: moves, straight lines, the platform's arc-to-point segments (an arc of
// `radius` tangent to the lines current point -> corner and corner -> end) and arcs
// around a centre (angles in radians, from the x axis towards the y axis; `clockwise` as
// the platform's add-arc takes it), and whole ellipses inscribed in a rectangle (a closed
// figure of its own).
struct PathElement {
  enum class Kind { MoveTo, ArcToPoint, Close, LineTo, Arc, Ellipse };
  Kind kind = Kind::MoveTo;
  // MoveTo, LineTo: the point; ArcToPoint: the corner; Arc: the centre; Ellipse: the top
  // left corner of its rectangle
  Point point;
  Point end;         // ArcToPoint; Ellipse: the bottom right corner of its rectangle
  float radius = 0;  // ArcToPoint, Arc
  float startAngle = 0;    // Arc
  float endAngle = 0;      // Arc
  bool clockwise = false;  // Arc

  friend bool operator==(const PathElement&, const PathElement&) = default;
};

class Path {
 public:
  // The outline of `rect` with corners of `radius`: from the left middle, clockwise through
  // the four corners, closed.
  static Path roundedRect(Rect rect, float radius);

  void moveTo(Point point);
  void lineTo(Point point);
  void addArcToPoint(Point corner, Point end, float radius);
  void addArc(Point center, float radius, float startAngle, float endAngle, bool clockwise);
  void close();
  // Adds the ellipse that fits in `rect` as a closed figure of its own.
  void addEllipseInRect(Rect rect);
  const std::vector<PathElement>& elements() const { return elements_; }

 private:
  std::vector<PathElement> elements_;
};

// Colours at locations along a line (0 its start, 1 its end), as the platform's gradient:
// `locations` holds one per colour, or nothing for colours spread evenly.
struct Gradient {
  std::vector<Color> colors;
  std::vector<float> locations;
  friend bool operator==(const Gradient&, const Gradient&) = default;
};

// Options of drawLinearGradient, as the platform numbers them: whether the first colour
// also fills before the start point and the last one after the end point.
enum GradientDrawingOptions : unsigned {
  kGradientDrawsBeforeStartLocation = 1u << 0,
  kGradientDrawsAfterEndLocation = 1u << 1,
};

struct DrawCommand {
  enum class Kind {
    FillRect,
    ClearRect,
    StrokeLine,
    DrawText,
    DrawImage,
    FillStrokePath,
    StrokePath,
    LinearGradient,
    ClipToPath,
    SaveState,
    RestoreState,
    SetAntialias
  };
  Kind kind = Kind::FillRect;
  Rect rect;              // FillRect, ClearRect, DrawImage, DrawText (the box drawn in)
  Point from, to;         // StrokeLine; LinearGradient: start and end points
  float lineWidth = 0;    // StrokeLine, FillStrokePath, StrokePath
  Color color;            // FillRect, StrokeLine, DrawText, StrokePath; FillStrokePath: the fill
  Color strokeColor;      // FillStrokePath
  std::vector<PathElement> path;  // FillStrokePath, StrokePath, ClipToPath
  Gradient gradient;              // LinearGradient
  unsigned gradientOptions = 0;   // LinearGradient: GradientDrawingOptions
  bool antialias = true;          // SetAntialias
  std::string text;       // DrawText; DrawImage: the image's name
  std::shared_ptr<const Image> image;  // DrawImage
  Rect sourceRect;        // DrawImage: the part of the image drawn, in the image's points
  float fontSize = 0;     // DrawText
  std::string fontName;   // DrawText
  int lineBreakMode = 0;  // DrawText
  // Every kind: the current transform when it was drawn (identity: none).
  AffineTransform transform;
};

class GraphicsContext {
 public:
  explicit GraphicsContext(Size size = {}) : size_(size) {}

  Size size() const { return size_; }
  void fillRect(Rect rect, Color color);
  void clearRect(Rect rect);
  void strokeLine(Point from, Point to, float lineWidth, Color color);
  // Draws `text` in the system font of `fontSize`.
  void drawText(const std::string& text, Rect rect, float fontSize, Color color,
                int lineBreakMode = 0);
  void drawText(const std::string& text, Rect rect, const Font& font, Color color,
                int lineBreakMode = 0);
  // Fills `path`, then strokes its outline.
  void fillStrokePath(const Path& path, Color fill, Color stroke, float lineWidth);
  // Strokes `path` (lines and arcs, not filled).
  void strokePath(const Path& path, float lineWidth, Color color);
  // Fills the clip with a gradient along start -> end; `options`: GradientDrawingOptions.
  void drawLinearGradient(const Gradient& gradient, Point start, Point end, unsigned options);

  // ---- state ----
  void saveGState();
  void restoreGState();
  // Narrows the clip to the inside of `path` (a rounded rectangle: Path::roundedRect).
  void clipToPath(const Path& path);
  // The paths the clip is narrowed to now (each one's inside, all at once); empty: none.
  const std::vector<std::vector<PathElement>>& clipPaths() const { return state_.clips; }
  void setShouldAntialias(bool antialias);
  bool shouldAntialias() const { return state_.antialias; }
  // Puts `transform` in front of the current transform, as the platform's concat does:
  // what is drawn next goes through `transform` first, then through the transform there
  // was (a turn then a shift: concat the shift, then the turn).
  void concatCTM(const AffineTransform& transform);
  const AffineTransform& ctm() const { return state_.ctm; }

  // Nothing is recorded for a null image.
  void drawImage(const std::shared_ptr<const Image>& image, Rect rect);
  // Draws the part `source` of the image (in its points) stretched over `rect`.
  void drawImage(const std::shared_ptr<const Image>& image, Rect source, Rect rect);
  // Draws what another context recorded, moved by `offset` (a view's drawing placed where
  // the view lies in its window), under this context's transform. A drawing that changes
  // the state is kept between a save and a restore, so its clip ends with it. A command
  // drawn under a transform keeps its coordinates; the move goes into its transform.
  void drawRecording(const std::vector<DrawCommand>& drawing, Point offset);

  const std::vector<DrawCommand>& commands() const { return commands_; }
  // The picture drawn so far, as an image of the context's size.
  [[nodiscard]] std::shared_ptr<const Image> makeImage(std::string name = "drawn") const;

 private:
  struct State {
    std::vector<std::vector<PathElement>> clips;
    bool antialias = true;
    AffineTransform ctm;
  };
  // Appends a command of `kind` and returns it to be filled in.
  DrawCommand& record(DrawCommand::Kind kind);

  Size size_;
  std::vector<DrawCommand> commands_;
  State state_;
  std::vector<State> savedStates_;
};

}  // namespace platform
