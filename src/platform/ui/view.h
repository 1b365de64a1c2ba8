// platform::View: a rectangle on screen in the headless UI. It keeps the state a person
// would see (frame, alpha, hidden, colour, transform, subviews and tags) and records its
// drawing; nothing is rendered.
//
// Ownership: a view owns the subviews added with addSubview(std::unique_ptr); a child
// keeps a plain pointer to its parent. A view owned elsewhere (a view controller's view)
// may be shown inside another with addSubview(View&): the parent does not own it, and
// the child takes itself out of its parent when it is destroyed. Destroying a parent
// destroys the children it owns and detaches the others.
//
// Touches: the window hit-tests where a finger goes down (hitTest: the front-most visible
// view that takes touches) and hands the finger's touches to that view for the rest of
// its sequence. touchesBegan/Moved/Ended/Cancelled pass them on to the next responder
// (the superview) unless a view overrides them.
//
// Animations (animate()) apply their changes at once and record their name, duration
// and view transition (curl or flip, with the view it applies to); the completion runs
// on the run loop after the duration (virtual clock in tests), and is dropped when its
// target is gone.
//
// Layer animations (addAnimation()) run on the view for their active duration and then
// finish, as animation.h describes; they die with the view, telling no one.
//
// Thread safety: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/run_loop.h"
#include "platform/ui/animation.h"
#include "platform/ui/color.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/touch.h"
#include "platform/ui/ui_geometry.h"

namespace platform {

// Autoresizing mask bits, as the platform numbers them.
enum AutoresizingMask : unsigned {
  kAutoresizingNone = 0,
  kAutoresizingFlexibleLeftMargin = 1,
  kAutoresizingFlexibleWidth = 2,
  kAutoresizingFlexibleRightMargin = 4,
  kAutoresizingFlexibleTopMargin = 8,
  kAutoresizingFlexibleHeight = 16,
  kAutoresizingFlexibleBottomMargin = 32,
};

enum class ContentMode {
  ScaleToFill = 0,
  ScaleAspectFit = 1,
  ScaleAspectFill = 2,
  Redraw = 3,
  Center = 4
};

class View;

// The platform's view transitions, numbered as it numbers them.
enum class ViewAnimationTransition {
  None = 0,
  FlipFromLeft = 1,
  FlipFromRight = 2,
  CurlUp = 3,
  CurlDown = 4,
};

// A view transition of an animation: the view whose content flips or curls over, and
// whether its picture is cached for the duration.
struct ViewTransition {
  ViewAnimationTransition kind = ViewAnimationTransition::None;
  View* view = nullptr;
  bool cache = false;
};

// How a view animation runs: its pace (the platform's default eases in and out), and
// whether it starts from what is on screen now, taking over from an animation of the
// same properties still running, rather than from the values they were set to.
struct ViewAnimationOptions {
  TimingFunction curve = TimingFunction::EaseInEaseOut;
  bool beginFromCurrentState = false;
};

// One recorded animation.
struct AnimationRecord {
  std::string name;
  double duration = 0;  // seconds
  ViewAnimationTransition transition = ViewAnimationTransition::None;
  // The view the transition applies to (null without one). For comparison only: it may
  // be gone by the time the record is read.
  const View* transitionView = nullptr;
  bool transitionCache = false;
  TimingFunction curve = TimingFunction::EaseInEaseOut;
  bool beginFromCurrentState = false;
};

class View {
 public:
  explicit View(Rect frame = {});
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // The class name shown in dumps.
  virtual std::string_view className() const { return "View"; }
  // The text or image name a dump shows for this view ("" when none).
  virtual std::string dumpText() const { return {}; }

  // ---- geometry ----
  Rect frame() const { return frame_; }
  // Moves and resizes the view; the bounds keep their origin and take the new size. A view
  // that must see its new size first (to check it) overrides these and calls the base.
  virtual void setFrame(Rect frame);
  Rect bounds() const { return bounds_; }
  // Resizes the view around its centre.
  virtual void setBounds(Rect bounds);
  // Where the anchor point lies in the superview (the layer's position): the middle of
  // the frame unless the anchor point was moved.
  Point center() const;
  void setCenter(Point center);
  // The point of the view that its transform turns about and that center() places, in
  // fractions of its size: (0.5, 0.5), the middle, by default; (0, 0) the top left.
  // Moving it keeps center() where it is, so the frame moves, as the platform's layers do.
  Point anchorPoint() const { return anchorPoint_; }
  void setAnchorPoint(Point anchorPoint);
  // The view's transform in the plane. Setting it replaces the layer's 4 x 4 transform;
  // reading it gives that transform's part in the plane.
  AffineTransform transform() const { return transform3D_.affineTransform(); }
  void setTransform(const AffineTransform& t) { transform3D_ = Transform3D::fromAffine(t); }
  // The layer's 4 x 4 transform. Touches find the view where the transform puts its
  // plane, perspective included.
  const Transform3D& transform3D() const { return transform3D_; }
  void setTransform3D(const Transform3D& t) { transform3D_ = t; }

  // ---- appearance ----
  float alpha() const { return alpha_; }
  void setAlpha(float alpha);
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<Color> c) { backgroundColor_ = c; }
  unsigned autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
  ContentMode contentMode() const { return contentMode_; }
  void setContentMode(ContentMode m) { contentMode_ = m; }
  bool clipsToBounds() const { return clipsToBounds_; }
  void setClipsToBounds(bool v) { clipsToBounds_ = v; }
  bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
  void setUserInteractionEnabled(bool v) { userInteractionEnabled_ = v; }
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool v) { opaque_ = v; }
  // The layer's corner radius.
  float cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(float r) { cornerRadius_ = r; }

  // ---- hierarchy ----
  View* superview() const { return superview_; }
  const std::vector<View*>& subviews() const { return subviews_; }
  // Adds `view` on top, owned by this view; returns it. A null view adds nothing.
  template <typename T>
  T* addSubview(std::unique_ptr<T> view) {
    T* raw = view.get();
    if (raw) adopt(std::unique_ptr<View>(std::move(view)), subviews_.size());
    return raw;
  }
  // Adds a view owned elsewhere on top (see the file comment). A view already inside
  // another parent is moved; a parent that owned it hands ownership back by destroying
  // nothing: REQUIRES that `view` is not owned by a parent.
  void addSubview(View& view);
  // Inserts an owned view at `index` (clamped) in the subview order.
  View* insertSubview(std::unique_ptr<View> view, std::size_t index);
  // Takes the view out of its parent. An owned child comes back to the caller (dropping
  // the result destroys it); a child owned elsewhere gives null.
  std::unique_ptr<View> removeFromSuperview();
  // Nothing happens when `view` is not a subview.
  void bringSubviewToFront(View& view);
  void sendSubviewToBack(View& view);
  // This view when its tag matches, else the first match among its descendants, depth
  // first in subview order; null when none.
  View* viewWithTag(int tag);
  bool isDescendantOf(const View& view) const;

  // ---- layout and drawing ----
  // The platform lays out and draws by itself, as the phone's run loop does: at the end of
  // each turn of the main run loop, the views inside a window (its content view's tree and
  // the modal screens up in it) that are marked as needing layout are laid out, and then,
  // in a window that is not hidden, those marked as needing display and not hidden are
  // drawn into their recording context (Window's display pass). A view is marked for layout when it is made, when
  // its frame or bounds are set and by setNeedsLayout(); for display when it is made and
  // by setNeedsDisplay(). A view outside every window waits until it is put in one, or
  // until its owner calls layoutIfNeeded() or displayIfNeeded() itself.
  //
  // Called by layoutIfNeeded(); override to place subviews.
  virtual void layoutSubviews() {}
  void setNeedsLayout();
  bool needsLayout() const { return needsLayout_; }
  // Lays out this view when it is marked, then each of its subviews (the same way, top
  // down).
  void layoutIfNeeded();
  void setNeedsDisplay();
  bool needsDisplay() const { return needsDisplay_; }
  // Runs drawRect() into a fresh recording context when a redraw was asked for, and
  // keeps that context as lastDrawing(). Returns whether it drew.
  bool displayIfNeeded();
  // What the display pass does to the tree under this view: layoutIfNeeded(), then
  // displayIfNeeded() for each view of the tree that is not hidden (nor inside a hidden
  // one).
  void layoutAndDisplayIfNeeded();
  // Whether any view was marked, made, resized, added or shown since the last call; clears
  // the mark. The display pass looks at the windows only when this holds.
  static bool takeDisplayPassRequest();
  const GraphicsContext& lastDrawing() const { return lastDrawing_; }
  int drawCount() const { return drawCount_; }
  // Draws the tree under this view into `context` as the screen shows it (a layer's
  // render into an image): each view's drawing (made first when a redraw is pending),
  // back to front, moved to where the view lies in this view's bounds. Hidden and fully
  // transparent views and their subviews are left out; transforms and clipping are not
  // applied.
  void renderInContext(GraphicsContext& context);

  // ---- touches ----
  // The view that takes a touch at `point` (this view's coordinates): the front-most of
  // this view's descendants that does, else this view. Null when the point lies outside
  // the bounds, or when this view is hidden, all but transparent (alpha below 0.01) or
  // does not take touches; the views inside it then take none either.
  virtual View* hitTest(Point point);
  // Whether `point` (this view's coordinates) lies inside the bounds.
  virtual bool pointInside(Point point) const { return bounds_.contains(point); }
  // A point in the window (the coordinates of the outermost superview's parent) in this
  // view's coordinates.
  [[nodiscard]] Point convertPointFromWindow(Point point) const;
  // A point in this view's coordinates in the window's (the way back of
  // convertPointFromWindow).
  [[nodiscard]] Point convertPointToWindow(Point point) const;
  // The view that hears the touches this one passes on.
  View* nextResponder() const { return superview_; }
  // This view's touches of one phase, within their whole event. The defaults pass them to
  // the next responder; at the top of the chain they end.
  virtual void touchesBegan(const std::vector<Touch>& touches, const TouchEvent& event);
  virtual void touchesMoved(const std::vector<Touch>& touches, const TouchEvent& event);
  virtual void touchesEnded(const std::vector<Touch>& touches, const TouchEvent& event);
  virtual void touchesCancelled(const std::vector<Touch>& touches, const TouchEvent& event);

  // ---- animations ----
  // Applies `changes` at once and records (name, duration). `completion` runs on the run
  // loop after `duration` seconds unless `completionTarget` is gone by then (without a
  // target it always runs: give one whenever the completion touches an object).
  static void animate(std::string name, double duration, const std::function<void()>& changes,
                      std::function<void()> completion = {},
                      std::optional<WeakHandle> completionTarget = std::nullopt);
  // The same with a view transition (curl or flip) on `transition.view`.
  static void animate(std::string name, double duration, const ViewTransition& transition,
                      const std::function<void()>& changes, std::function<void()> completion = {},
                      std::optional<WeakHandle> completionTarget = std::nullopt);
  // The same with a pace, or starting from the current state.
  static void animate(std::string name, double duration, const ViewAnimationOptions& options,
                      const std::function<void()>& changes, std::function<void()> completion = {},
                      std::optional<WeakHandle> completionTarget = std::nullopt);
  static const std::vector<AnimationRecord>& animations();
  static void clearAnimations();

  // ---- layer animations ----
  // Runs a copy of `animation` under `key`, taking off (unfinished) one already there
  // under the same key; an empty key adds one that no key finds.
  void addAnimation(const Animation& animation, std::string key);
  // The copy running (or kept after its end) under `key`; null when none.
  const Animation* animationForKey(std::string_view key) const;
  void removeAnimationForKey(std::string_view key);
  void removeAllAnimations();
  // The keys of the animations on the view, oldest first ("" for those added without).
  std::vector<std::string> animationKeys() const;

  // A handle that expires when this view is destroyed (for delayed calls that target it).
  WeakHandle weakHandle() const { return weakFactory_.handle(); }

 protected:
  virtual void drawRect(GraphicsContext& context, Rect rect);
  // How far the subviews' coordinates are moved against this view's bounds: a scroll view
  // shows its content at its content offset.
  virtual Point subviewsOffset() const { return {}; }

 private:
  // A point in the superview's coordinates (for a view without one, the window's) in
  // this view's: the transform turns the view about its anchor point.
  Point pointFromSuperview(Point point) const;
  // A point of this view in its superview's coordinates (before the superview's
  // subviews offset).
  Point pointToSuperview(Point point) const;
  void adopt(std::unique_ptr<View> view, std::size_t index);
  // Records `animation`, applies `changes` and schedules `completion` after its duration.
  static void recordAnimation(AnimationRecord animation, const std::function<void()>& changes,
                              std::function<void()> completion,
                              std::optional<WeakHandle> completionTarget);
  void renderAt(GraphicsContext& context, Point origin);
  void displayTreeIfNeeded();
  // Asks for the display pass to look at the windows (see takeDisplayPassRequest()).
  static void requestDisplayPass();
  void detachChild(View& child);
  void finishAnimation(const Animation* animation);

  // An animation on the view; `finished` once it ran to its end (then kept on the view).
  struct LayerAnimation {
    std::string key;
    std::shared_ptr<const Animation> animation;
    bool finished = false;
  };

  Rect frame_;
  Rect bounds_;
  Point anchorPoint_{0.5f, 0.5f};
  Transform3D transform3D_;
  float alpha_ = 1;
  bool hidden_ = false;
  int tag_ = 0;
  std::optional<Color> backgroundColor_;
  unsigned autoresizingMask_ = 0;
  ContentMode contentMode_ = ContentMode::ScaleToFill;
  bool clipsToBounds_ = false;
  bool userInteractionEnabled_ = true;
  bool opaque_ = true;
  float cornerRadius_ = 0;
  View* superview_ = nullptr;
  bool ownedByParent_ = false;
  std::vector<View*> subviews_;
  bool needsLayout_ = true;  // a new view is laid out once it is in a window
  bool needsDisplay_ = true;
  int drawCount_ = 0;
  GraphicsContext lastDrawing_;
  std::vector<LayerAnimation> layerAnimations_;
  // The animations' end timers, apart from weakHandle() so that cancelling the view's
  // delayed calls leaves them running.
  WeakFactory animationTimers_;
  WeakFactory weakFactory_;
};

}  // namespace platform
