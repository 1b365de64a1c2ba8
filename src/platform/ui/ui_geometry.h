// Geometry of the headless UI: points, sizes, rectangles, edge insets and 2D affine
// transforms, in the platform's points (floats; a portrait screen is 320 x 480).
//
// Plain values; no ownership. Thread safety: values, usable anywhere.
#pragma once

#include <cmath>
#include <numbers>
#include <optional>

namespace platform {

struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  float width = 0;
  float height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  Point origin;
  Size size;

  Rect() = default;
  Rect(float x, float y, float width, float height) : origin{x, y}, size{width, height} {}
  Rect(Point o, Size s) : origin(o), size(s) {}

  float minX() const { return origin.x; }
  float minY() const { return origin.y; }
  float maxX() const { return origin.x + size.width; }
  float maxY() const { return origin.y + size.height; }
  float width() const { return size.width; }
  float height() const { return size.height; }
  Point center() const { return {origin.x + size.width / 2, origin.y + size.height / 2}; }
  bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
  bool contains(Point p) const {
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
  }
  // True when the two rectangles share some area.
  bool intersects(const Rect& o) const {
    return !isEmpty() && !o.isEmpty() && minX() < o.maxX() && o.minX() < maxX() &&
           minY() < o.maxY() && o.minY() < maxY();
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct EdgeInsets {
  float top = 0;
  float left = 0;
  float bottom = 0;
  float right = 0;
  friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

// Half a turn, in the radians that rotations take.
inline constexpr float kPi = std::numbers::pi_v<float>;

// x' = a x + c y + tx, y' = b x + d y + ty, as the platform's affine transform.
struct AffineTransform {
  float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static AffineTransform identity() { return {}; }
  static AffineTransform translation(float x, float y) { return {1, 0, 0, 1, x, y}; }
  static AffineTransform scale(float sx, float sy) { return {sx, 0, 0, sy, 0, 0}; }
  static AffineTransform rotation(float radians) {
    float cs = std::cos(radians), sn = std::sin(radians);
    return {cs, sn, -sn, cs, 0, 0};
  }
  bool isIdentity() const { return *this == AffineTransform{}; }
  // This transform followed by `then`.
  AffineTransform concat(const AffineTransform& then) const {
    return {a * then.a + b * then.c,
            a * then.b + b * then.d,
            c * then.a + d * then.c,
            c * then.b + d * then.d,
            tx * then.a + ty * then.c + then.tx,
            tx * then.b + ty * then.d + then.ty};
  }
  Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  // The transform that undoes this one; none when it flattens the plane (a zero scale).
  std::optional<AffineTransform> inverted() const {
    const float det = a * d - b * c;
    if (det == 0 || !std::isfinite(det)) return std::nullopt;
    return AffineTransform{
        d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
  }
  friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

// A 4 x 4 transform in the platform's row order (m11 to m44; the translation in m41 to m43),
// as a layer's 3D transform. Points are row vectors: p' = p M.
struct Transform3D {
  float m11 = 1, m12 = 0, m13 = 0, m14 = 0;
  float m21 = 0, m22 = 1, m23 = 0, m24 = 0;
  float m31 = 0, m32 = 0, m33 = 1, m34 = 0;
  float m41 = 0, m42 = 0, m43 = 0, m44 = 1;

  static Transform3D identity() { return {}; }
  // The same change of the plane: a, b, c, d scale and turn x and y; tx, ty move them.
  static Transform3D fromAffine(const AffineTransform& t) {
    Transform3D m;
    m.m11 = t.a;
    m.m12 = t.b;
    m.m21 = t.c;
    m.m22 = t.d;
    m.m41 = t.tx;
    m.m42 = t.ty;
    return m;
  }
  // The change it makes to the plane z = 0 as an affine transform (perspective and depth
  // left out).
  AffineTransform affineTransform() const { return {m11, m12, m21, m22, m41, m42}; }
  bool isIdentity() const { return *this == Transform3D{}; }
  friend bool operator==(const Transform3D&, const Transform3D&) = default;
};

}  // namespace platform
