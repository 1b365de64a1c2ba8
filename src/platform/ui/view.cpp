/*
 * Implements View. Frame and bounds share a size and are tied to center() through the anchor
 * point. Views form a tree whose children are either owned or borrowed, and the tree is laid out
 * and drawn top down. Points are converted between views through each view's 4 x 4 transform,
 * which hit-testing uses. Touches are forwarded up the superview chain. Any change that needs the
 * display pass sets one process-wide flag, which takeDisplayPassRequest reads and clears. View
 * animations apply their changes at once and append to a process-wide log. Layer animations are
 * kept per view and are finished by a timer tied to animationTimers_.
 */
#include "platform/ui/view.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>

namespace platform {
namespace {

// A single log shared by every view. Only clearAnimations empties it.
std::vector<AnimationRecord>& animationLog() {
  static std::vector<AnimationRecord> log;
  return log;
}

// Set whenever a view may need the display pass; views may be made on other threads.
std::atomic<bool> gDisplayPassRequested{false};

// Completions given without a target live as long as the process.
const WeakHandle& processHandle() {
  // The shared_ptr is allocated and never deleted, so the handle made from it keeps its owner for
  // the life of the process.
  static auto* token = new std::shared_ptr<char>(std::make_shared<char>(0));
  static WeakHandle handle(*token);
  return handle;
}

}  // namespace

// The bounds start at (0, 0) with the frame's size: frame {10, 20, 30, 40} gives bounds {0, 0, 30,
// 40}. A new view starts marked for layout and display, so the pass is asked for.
View::View(Rect frame) : frame_(frame), bounds_(0, 0, frame.size.width, frame.size.height) {
  requestDisplayPass();
}

void View::requestDisplayPass() {
  gDisplayPassRequested.store(true, std::memory_order_relaxed);
}

bool View::takeDisplayPassRequest() {
  // exchange reads and clears in one step, so a request made between a separate read and clear
  // cannot be lost.
  return gDisplayPassRequested.exchange(false, std::memory_order_relaxed);
}

View::~View() {
  // Children first: owned ones are destroyed, the others only detached.
  auto children = std::move(subviews_);
  // A moved-from vector is valid but unspecified; clear() makes it empty for sure.
  subviews_.clear();
  for (View* child : children) {
    child->superview_ = nullptr;
    if (child->ownedByParent_) {
      child->ownedByParent_ = false;
      delete child;
    }
  }
  // A view owned elsewhere leaves its parent when it goes.
  if (superview_) superview_->detachChild(*this);
}

void View::setFrame(Rect frame) {
  // The bounds take the new size but keep their own origin.
  frame_ = frame;
  bounds_.size = frame.size;
  setNeedsLayout();
}

void View::setBounds(Rect bounds) {
  // The centre is kept. With frame {0, 0, 100, 100} and a middle anchor, the centre is (50, 50);
  // new bounds of 50 x 50 move the frame origin to (25, 25).
  Point c = center();
  bounds_ = bounds;
  frame_.size = bounds.size;
  setCenter(c);
  setNeedsLayout();
}

void View::setHidden(bool hidden) {
  hidden_ = hidden;
  // A view drawn while hidden waits for the pass until it shows.
  if (!hidden) requestDisplayPass();
}

void View::setNeedsLayout() {
  needsLayout_ = true;
  requestDisplayPass();
}

void View::setNeedsDisplay() {
  needsDisplay_ = true;
  requestDisplayPass();
}

Point View::center() const {
  // The anchor point is a fraction of the size: frame {10, 20, 100, 40} with anchor (0.5, 0.5)
  // gives (60, 40).
  return {frame_.origin.x + anchorPoint_.x * frame_.size.width,
          frame_.origin.y + anchorPoint_.y * frame_.size.height};
}

void View::setCenter(Point c) {
  frame_.origin = {c.x - anchorPoint_.x * frame_.size.width,
                   c.y - anchorPoint_.y * frame_.size.height};
}

void View::setAnchorPoint(Point anchorPoint) {
  // The centre is held fixed, so the frame moves instead: frame {0, 0, 100, 100} with the anchor
  // moved to (0, 0) keeps (50, 50) and gets origin (50, 50).
  const Point position = center();
  anchorPoint_ = anchorPoint;
  setCenter(position);
}

void View::setAlpha(float alpha) {
  alpha_ = std::clamp(alpha, 0.0f, 1.0f);
}

void View::adopt(std::unique_ptr<View> view, std::size_t index) {
  // From here on the tree owns the view through a plain pointer. It is freed by this view's
  // destructor or handed back by removeFromSuperview.
  View* raw = view.release();
  if (raw->superview_) raw->superview_->detachChild(*raw);
  raw->superview_ = this;
  raw->ownedByParent_ = true;
  // An index past the end appends, which puts the view on top.
  index = std::min(index, subviews_.size());
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), raw);
  requestDisplayPass();  // it may have been marked outside every window
}

void View::addSubview(View& view) {
  // Adding a view that is already a child only moves it to the front.
  if (view.superview_ == this) {
    bringSubviewToFront(view);
    return;
  }
  if (view.superview_) view.superview_->detachChild(view);
  view.superview_ = this;
  view.ownedByParent_ = false;
  subviews_.push_back(&view);
  requestDisplayPass();  // it may have been marked outside every window
}

View* View::insertSubview(std::unique_ptr<View> view, std::size_t index) {
  View* raw = view.get();
  // A null view adds nothing and gives null.
  if (raw) adopt(std::move(view), index);
  return raw;
}

void View::detachChild(View& child) {
  auto it = std::find(subviews_.begin(), subviews_.end(), &child);
  // A view that is not in the list is tolerated; its superview_ is cleared either way.
  if (it != subviews_.end()) subviews_.erase(it);
  child.superview_ = nullptr;
}

std::unique_ptr<View> View::removeFromSuperview() {
  if (!superview_) return nullptr;
  // Ownership is read before detaching, then handed back by wrapping this view. A borrowed view
  // stays alive with its owner, and the caller gets null.
  bool owned = ownedByParent_;
  superview_->detachChild(*this);
  ownedByParent_ = false;
  return owned ? std::unique_ptr<View>(this) : nullptr;
}

void View::bringSubviewToFront(View& view) {
  auto it = std::find(subviews_.begin(), subviews_.end(), &view);
  if (it == subviews_.end()) return;
  subviews_.erase(it);
  // The end of the list is the front: renderAt draws in list order, and hitTest searches from the
  // end.
  subviews_.push_back(&view);
}

void View::sendSubviewToBack(View& view) {
  auto it = std::find(subviews_.begin(), subviews_.end(), &view);
  if (it == subviews_.end()) return;
  subviews_.erase(it);
  subviews_.insert(subviews_.begin(), &view);
}

View* View::viewWithTag(int tag) {
  // Depth first, checking this view before any child, so a match higher in the tree wins.
  if (tag_ == tag) return this;
  for (View* child : subviews_)
    if (View* found = child->viewWithTag(tag)) return found;
  return nullptr;
}

bool View::isDescendantOf(const View& view) const {
  // The walk starts at this view, so a view counts as a descendant of itself.
  for (const View* v = this; v; v = v->superview_)
    if (v == &view) return true;
  return false;
}

void View::layoutIfNeeded() {
  if (needsLayout_) {
    // The mark is cleared before layoutSubviews, so a layout that marks this view again keeps that
    // mark for the next pass.
    needsLayout_ = false;
    layoutSubviews();
  }
  // By index: a layout may add or take out views of this list as it goes.
  for (std::size_t i = 0; i < subviews_.size(); ++i) subviews_[i]->layoutIfNeeded();
}

void View::layoutAndDisplayIfNeeded() {
  layoutIfNeeded();
  displayTreeIfNeeded();
}

void View::displayTreeIfNeeded() {
  // A hidden view skips its whole subtree; the marks stay until setHidden(false) asks for the
  // pass.
  if (hidden_) return;
  (void)displayIfNeeded();
  for (std::size_t i = 0; i < subviews_.size(); ++i) subviews_[i]->displayTreeIfNeeded();
}

bool View::displayIfNeeded() {
  if (!needsDisplay_) return false;
  needsDisplay_ = false;
  // Each redraw starts from an empty context the size of the bounds and replaces the previous
  // drawing.
  lastDrawing_ = GraphicsContext(bounds_.size);
  drawRect(lastDrawing_, bounds_);
  ++drawCount_;
  return true;
}

void View::renderInContext(GraphicsContext& context) {
  renderAt(context, {0, 0});
}

void View::renderAt(GraphicsContext& context, Point origin) {
  // A view at zero alpha or below leaves out its subtree as well.
  if (hidden_ || alpha_ <= 0) return;
  (void)displayIfNeeded();
  context.drawRecording(lastDrawing_.commands(), origin);
  for (View* child : subviews_) {
    // A child whose frame origin is (20, 30), inside a parent whose bounds origin is (0, 10), is
    // drawn at origin + (20, 20).
    child->renderAt(context, {origin.x + child->frame_.minX() - bounds_.minX(),
                              origin.y + child->frame_.minY() - bounds_.minY()});
  }
}

void View::drawRect(GraphicsContext& context, Rect rect) {
  // With no colour set, the view draws nothing.
  if (backgroundColor_) context.fillRect(rect, *backgroundColor_);
}

Point View::pointFromSuperview(Point p) const {
  // The anchor point in the view's own size: bounds 100 x 40 with a middle anchor give (50, 20).
  const Point anchorAt{anchorPoint_.x * bounds_.size.width, anchorPoint_.y * bounds_.size.height};
  const Point position = center();
  // Example without a transform: center (60, 40), anchorAt (50, 20) and bounds origin (0, 0) map
  // the superview point (60, 40) to (50, 20), and the frame origin (10, 20) to (0, 0).
  if (transform3D_.isIdentity())
    return {p.x - position.x + anchorAt.x + bounds_.origin.x,
            p.y - position.y + anchorAt.y + bounds_.origin.y};
  // The view's plane (z = 0) is drawn where the transform's homography puts it: the row
  // (x, y, 1) times H, with H made of the rows m11 m12 m14, m21 m22 m24, m41 m42 m44.
  // Undoing it is multiplying by H's inverse (its adjugate; the scale drops out).
  const Transform3D& m = transform3D_;
  const double h[3][3] = {{m.m11, m.m12, m.m14}, {m.m21, m.m22, m.m24}, {m.m41, m.m42, m.m44}};
  const double adj[3][3] = {
      {h[1][1] * h[2][2] - h[1][2] * h[2][1], h[0][2] * h[2][1] - h[0][1] * h[2][2],
       h[0][1] * h[1][2] - h[0][2] * h[1][1]},
      {h[1][2] * h[2][0] - h[1][0] * h[2][2], h[0][0] * h[2][2] - h[0][2] * h[2][0],
       h[0][2] * h[1][0] - h[0][0] * h[1][2]},
      {h[1][0] * h[2][1] - h[1][1] * h[2][0], h[0][1] * h[2][0] - h[0][0] * h[2][1],
       h[0][0] * h[1][1] - h[0][1] * h[1][0]}};
  // The determinant is expanded along H's first row; adjugate[j][0] is the cofactor of h[0][j].
  const double det = h[0][0] * adj[0][0] + h[0][1] * adj[1][0] + h[0][2] * adj[2][0];
  const double dx = double(p.x) - position.x, dy = double(p.y) - position.y;
  // The point relative to the centre, as a row times the adjugate, gives the plane point in
  // homogeneous form, scaled by det.
  double u = dx * adj[0][0] + dy * adj[1][0] + adj[2][0];
  double v = dx * adj[0][1] + dy * adj[1][1] + adj[2][1];
  double w = dx * adj[0][2] + dy * adj[1][2] + adj[2][2];
  // The adjugate carries the determinant's sign; the plane's own points have w > 0.
  if (det < 0) {
    u = -u;
    v = -v;
    w = -w;
  }
  // !(w > 0) also rejects a NaN w.
  if (det == 0 || !std::isfinite(det) || !(w > 0)) {
    // A view flattened to a line, or a point its plane does not reach, covers nothing.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    return {nan, nan};
  }
  // Dividing by w gives the point relative to the anchor, which is then moved back into bounds
  // coordinates.
  return {float(u / w) + anchorAt.x + bounds_.origin.x, float(v / w) + anchorAt.y + bounds_.origin.y};
}

Point View::convertPointFromWindow(Point p) const {
  if (superview_) {
    // The recursion converts from the window down through each ancestor first. The parent's
    // subviews offset is then added, the same step hitTest takes before asking a child.
    p = superview_->convertPointFromWindow(p);
    const Point offset = superview_->subviewsOffset();
    p = {p.x + offset.x, p.y + offset.y};
  }
  return pointFromSuperview(p);
}

Point View::pointToSuperview(Point p) const {
  const Point anchorAt{anchorPoint_.x * bounds_.size.width, anchorPoint_.y * bounds_.size.height};
  const Point position = center();
  // The point relative to the anchor, which is the point the transform turns about.
  const double qx = double(p.x) - anchorAt.x - bounds_.origin.x;
  const double qy = double(p.y) - anchorAt.y - bounds_.origin.y;
  if (transform3D_.isIdentity()) return {float(qx + position.x), float(qy + position.y)};
  // The row (x, y, 1) times the homography of pointFromSuperview.
  const Transform3D& m = transform3D_;
  const double x = qx * m.m11 + qy * m.m21 + m.m41;
  const double y = qx * m.m12 + qy * m.m22 + m.m42;
  const double w = qx * m.m14 + qy * m.m24 + m.m44;
  // A point with w not above zero has no place in the superview's plane, so NaN is returned.
  if (!(w > 0)) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    return {nan, nan};
  }
  return {float(x / w + position.x), float(y / w + position.y)};
}

Point View::convertPointToWindow(Point p) const {
  p = pointToSuperview(p);
  if (!superview_) return p;
  const Point offset = superview_->subviewsOffset();
  // Subtracting the offset undoes the step that convertPointFromWindow adds, before going up a
  // level.
  return superview_->convertPointToWindow({p.x - offset.x, p.y - offset.y});
}

View* View::hitTest(Point p) {
  // A rejected view ends the search here, so its subviews are never tried, even where they reach
  // outside its bounds.
  if (hidden_ || alpha_ < 0.01f || !userInteractionEnabled_ || !pointInside(p)) return nullptr;
  const Point offset = subviewsOffset();
  const Point inner{p.x + offset.x, p.y + offset.y};
  // From front to back; the first child that takes the point wins.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    if (View* hit = (*it)->hitTest((*it)->pointFromSuperview(inner))) return hit;
  }
  return this;
}

void View::touchesBegan(const std::vector<Touch>& touches, const TouchEvent& event) {
  // The top of the chain has no next responder, so the touches end there.
  if (View* next = nextResponder()) next->touchesBegan(touches, event);
}

void View::touchesMoved(const std::vector<Touch>& touches, const TouchEvent& event) {
  if (View* next = nextResponder()) next->touchesMoved(touches, event);
}

void View::touchesEnded(const std::vector<Touch>& touches, const TouchEvent& event) {
  if (View* next = nextResponder()) next->touchesEnded(touches, event);
}

void View::touchesCancelled(const std::vector<Touch>& touches, const TouchEvent& event) {
  if (View* next = nextResponder()) next->touchesCancelled(touches, event);
}

void View::animate(std::string name, double duration, const std::function<void()>& changes,
                   std::function<void()> completion, std::optional<WeakHandle> completionTarget) {
  animate(std::move(name), duration, ViewTransition{}, changes, std::move(completion),
          std::move(completionTarget));
}

void View::animate(std::string name, double duration, const ViewTransition& transition,
                   const std::function<void()>& changes, std::function<void()> completion,
                   std::optional<WeakHandle> completionTarget) {
  // A transition kind given without a view is recorded as no transition.
  const bool withTransition =
      transition.kind != ViewAnimationTransition::None && transition.view != nullptr;
  AnimationRecord animation;
  animation.name = std::move(name);
  animation.duration = duration;
  if (withTransition) {
    animation.transition = transition.kind;
    animation.transitionView = transition.view;
    animation.transitionCache = transition.cache;
  }
  recordAnimation(std::move(animation), changes, std::move(completion),
                  std::move(completionTarget));
}

void View::animate(std::string name, double duration, const ViewAnimationOptions& options,
                   const std::function<void()>& changes, std::function<void()> completion,
                   std::optional<WeakHandle> completionTarget) {
  AnimationRecord animation;
  animation.name = std::move(name);
  animation.duration = duration;
  // This form records no transition; those fields keep their defaults.
  animation.curve = options.curve;
  animation.beginFromCurrentState = options.beginFromCurrentState;
  recordAnimation(std::move(animation), changes, std::move(completion),
                  std::move(completionTarget));
}

void View::recordAnimation(AnimationRecord animation, const std::function<void()>& changes,
                           std::function<void()> completion,
                           std::optional<WeakHandle> completionTarget) {
  // The duration is read before the record is moved into the log.
  const double duration = animation.duration;
  animationLog().push_back(std::move(animation));
  // The changes run before any completion is scheduled, so they are already applied when the
  // completion runs.
  if (changes) changes();
  if (!completion) return;
  // Seconds are converted to the run loop's Duration; duration_cast truncates toward zero.
  auto delay = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(duration));
  // Without a target, the process handle is used, so the completion always runs.
  const WeakHandle& target = completionTarget ? *completionTarget : processHandle();
  performAfterDelay(target, delay, std::move(completion));
}

void View::addAnimation(const Animation& animation, std::string key) {
  std::shared_ptr<const Animation> copy = animation.clone();
  // An unfinished animation under the same key is taken off first, and its delegate is told it
  // stopped early.
  if (!key.empty()) removeAnimationForKey(key);
  Transaction::noteAnimationAdded(key);
  // One that ends beyond any clock's reach (a year and more) is as good as endless: it
  // runs until it is taken off.
  constexpr double kNeverSeconds = 365.0 * 24 * 3600;
  const double seconds = copy->activeDuration();
  // Written as !(<) so that infinite and NaN durations also get no timer; they stay until taken
  // off.
  if (!(seconds < kNeverSeconds)) {
    layerAnimations_.push_back({std::move(key), std::move(copy)});
    return;
  }
  const auto delay =
      std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
  // The timer's handle dies with the view; an animation gone by then finishes nothing.
  performAfterDelay(animationTimers_.handle(), delay,
                    [this, weak = std::weak_ptr<const Animation>(copy)] {
                      // A copy that was taken off and freed fails to lock, so nothing runs. One
                      // still alive elsewhere is not on the view, so finishAnimation finds
                      // nothing.
                      if (auto alive = weak.lock()) finishAnimation(alive.get());
                    });
  layerAnimations_.push_back({std::move(key), std::move(copy)});
}

void View::finishAnimation(const Animation* animation) {
  auto it = std::find_if(layerAnimations_.begin(), layerAnimations_.end(),
                         [&](const LayerAnimation& a) { return a.animation.get() == animation; });
  if (it == layerAnimations_.end()) return;  // taken off before: its delegate heard then
  // Held so the animation outlives the erase below until the delegate has been told.
  std::shared_ptr<const Animation> done = it->animation;
  if (done->isRemovedOnCompletion())
    layerAnimations_.erase(it);
  else
    it->finished = true;
  // Last: the delegate may destroy this view.
  Animation::notifyDidStop(std::move(done), true, Animation::When::Now);
}

const Animation* View::animationForKey(std::string_view key) const {
  // An empty key never matches, so animations added without a key cannot be looked up.
  if (key.empty()) return nullptr;
  for (const LayerAnimation& a : layerAnimations_)
    if (a.key == key) return a.animation.get();
  return nullptr;
}

void View::removeAnimationForKey(std::string_view key) {
  if (key.empty()) return;
  auto it = std::find_if(layerAnimations_.begin(), layerAnimations_.end(),
                         [&](const LayerAnimation& a) { return a.key == key; });
  if (it == layerAnimations_.end()) return;
  // The entry is moved out and erased before notifying, so the delegate sees the list without it.
  LayerAnimation taken = std::move(*it);
  layerAnimations_.erase(it);
  // Finished animations were reported when they ended; only early stops are reported here.
  if (!taken.finished)
    Animation::notifyDidStop(std::move(taken.animation), false, Animation::When::Later);
}

void View::removeAllAnimations() {
  // The list is moved out first, so every delegate sees the view with no animations.
  auto taken = std::move(layerAnimations_);
  layerAnimations_.clear();
  for (LayerAnimation& a : taken)
    if (!a.finished)
      Animation::notifyDidStop(std::move(a.animation), false, Animation::When::Later);
}

std::vector<std::string> View::animationKeys() const {
  std::vector<std::string> keys;
  keys.reserve(layerAnimations_.size());
  // Oldest first. addAnimation removes any earlier animation with the same key, so non-empty keys
  // appear once; "" may repeat.
  for (const LayerAnimation& a : layerAnimations_) keys.push_back(a.key);
  return keys;
}

const std::vector<AnimationRecord>& View::animations() {
  return animationLog();
}

void View::clearAnimations() {
  // Clears the log for every view, not just one.
  animationLog().clear();
}

}  // namespace platform
