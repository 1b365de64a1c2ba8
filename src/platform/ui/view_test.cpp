/*
 * Tests the view tree and what is drawn around it: views own or borrow their subviews, keep frame,
 * bounds, centre and anchor point in step, record what they draw into a GraphicsContext and replay
 * those recordings when a tree is rendered. A window's display pass runs at the end of a main-loop
 * turn and lays out and draws only what is marked and shown. Animations go into one static list
 * shared by every test, so each animation test clears it first. Completions and scroll ends are
 * driven by a VirtualClock moved through testsupport helpers, and scroll views report to a
 * delegate, with paging snapping the offset to the nearest page.
 */
#include "platform/ui/view.h"

#include <gtest/gtest.h>

#include "platform/ui/application.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "support/run_loop_wait.h"

namespace platform {
namespace {

// The subviews list runs back to front: sendSubviewToBack puts c at index 0, and
// bringSubviewToFront moves a to the end, giving {c, a, b} and then {c, b, a}.
TEST(ViewTest, ParentOwnsChildrenAndKeepsOrder) {
  View root(Rect(0, 0, 320, 480));
  View* a = root.addSubview(std::make_unique<View>());
  View* b = root.addSubview(std::make_unique<View>());
  View* c = root.addSubview(std::make_unique<View>());
  c->setTag(1234);
  root.sendSubviewToBack(*c);
  EXPECT_EQ(root.subviews(), (std::vector<View*>{c, a, b}));
  root.bringSubviewToFront(*a);
  EXPECT_EQ(root.subviews(), (std::vector<View*>{c, b, a}));
  EXPECT_EQ(root.viewWithTag(1234), c);
  EXPECT_EQ(b->superview(), &root);

  // An owned child comes back to the caller; dropping it destroys it.
  auto taken = b->removeFromSuperview();
  // For a child added by unique_ptr, removeFromSuperview hands that unique_ptr back; taken owns b
  // from here and destroys it when the test ends.
  EXPECT_EQ(taken.get(), b);
  EXPECT_EQ(b->superview(), nullptr);
  EXPECT_EQ(root.subviews(), (std::vector<View*>{c, a}));
}

// The search goes down through each subview before trying its next sibling, so deep, a grandchild
// under first, wins over second, a direct child with the same tag; a tag no view has gives
// nullptr.
TEST(ViewTest, ViewWithTagSearchesDepthFirst) {
  View root;
  View* first = root.addSubview(std::make_unique<View>());
  View* deep = first->addSubview(std::make_unique<View>());
  deep->setTag(7);
  View* second = root.addSubview(std::make_unique<View>());
  second->setTag(7);
  EXPECT_EQ(root.viewWithTag(7), deep);
  EXPECT_EQ(root.viewWithTag(8), nullptr);
}

TEST(ViewTest, ViewOwnedElsewhereLeavesItsParentWhenDestroyed) {
  View parent;
  {
    auto hosted = std::make_unique<View>();
    // The reference overload borrows: the unique_ptr still owns hosted and destroys it at the
    // closing brace, and that destruction has to take it out of parent's list, or parent would
    // keep a dangling pointer.
    parent.addSubview(*hosted);
    EXPECT_EQ(parent.subviews().size(), 1u);
    EXPECT_EQ(hosted->removeFromSuperview(), nullptr);  // not owned: nothing handed back
    parent.addSubview(*hosted);
  }
  EXPECT_TRUE(parent.subviews().empty());

  // And a parent destroyed first only detaches it.
  View survivor;
  {
    // shortLived only borrows survivor, so destroying shortLived first clears survivor's superview
    // rather than destroying survivor.
    View shortLived;
    shortLived.addSubview(survivor);
  }
  EXPECT_EQ(survivor.superview(), nullptr);
}

TEST(ViewTest, FrameBoundsAndCenterStayConsistent) {
  // Frame (10, 20, 100, 50) has its centre at (10 + 50, 20 + 25) = (60, 45); setCenter moves the
  // origin back by half the size to (-50, -25), and setBounds keeps the centre fixed while the
  // size changes, giving (-10, -5).
  View v(Rect(10, 20, 100, 50));
  EXPECT_EQ(v.center(), (Point{60, 45}));
  v.setCenter({0, 0});
  EXPECT_EQ(v.frame(), Rect(-50, -25, 100, 50));
  v.setBounds(Rect(0, 0, 20, 10));
  EXPECT_EQ(v.frame(), Rect(-10, -5, 20, 10));
  // The centre is where the anchor point lies: moving the anchor moves the frame.
  v.setAnchorPoint({0, 1});
  // Anchor (0, 1) is the bottom-left corner, so the centre stays at (0, 0) while the origin
  // becomes (0 - 0 × 20, 0 - 1 × 10) = (0, -10).
  EXPECT_EQ(v.center(), (Point{0, 0}));
  EXPECT_EQ(v.frame(), Rect(0, -10, 20, 10));
  v.setFrame(Rect(0, 0, 40, 40));
  // setFrame derives the centre through the anchor, (0 + 0 × 40, 0 + 1 × 40) = (0, 40); the next
  // setBounds keeps that point, so the origin is (0, 40 - 20) = (0, 20).
  EXPECT_EQ(v.center(), (Point{0, 40}));
  v.setBounds(Rect(0, 0, 20, 20));
  EXPECT_EQ(v.frame(), Rect(0, 20, 20, 20));
}

// A view that sees each new frame or bounds before taking it (a banner checks its size).
class SizeCheckingView : public View {
 public:
  using View::View;
  // Every rect passed to setFrame or setBounds, in call order.
  std::vector<Rect> seen;
  // Records the new frame and checks it differs from the current one, which holds only if this
  // override runs before View::setFrame stores it.
  void setFrame(Rect frame) override {
    seen.push_back(frame);
    EXPECT_NE(View::frame(), frame) << "seen before it is taken";
    View::setFrame(frame);
  }
  void setBounds(Rect bounds) override {
    seen.push_back(bounds);
    View::setBounds(bounds);
  }
};

// The calls go through a View&, so the overrides are reached only because setFrame and setBounds
// are virtual. Last check: the 320 × 50 frame has its centre at (160, 25), and the 300 × 48 bounds
// kept around it gives origin (160 - 150, 25 - 24) = (10, 1).
TEST(ViewTest, SubclassesSeeNewFramesAndBoundsThroughAnyViewReference) {
  SizeCheckingView checking(Rect(0, 0, 320, 48));
  View& view = checking;
  view.setFrame(Rect(0, 0, 320, 50));
  view.setBounds(Rect(0, 0, 300, 48));
  EXPECT_EQ(checking.seen, (std::vector<Rect>{Rect(0, 0, 320, 50), Rect(0, 0, 300, 48)}));
  EXPECT_EQ(view.frame(), Rect(10, 1, 300, 48));
}

class DrawingRecorderView : public View {
 public:
  using View::View;

 protected:
  // Strokes a one-point black line along the bottom of the rect it is given, the view's own
  // bounds, so a 320 × 44 view records a line to (320, 44).
  void drawRect(GraphicsContext& context, Rect rect) override {
    context.strokeLine({0, rect.height()}, {rect.width(), rect.height()}, 1, Color::blackColor());
  }
};

// A new view starts out needing display: the first displayIfNeeded draws and returns true, the
// second finds nothing marked, and setNeedsDisplay marks it again, so there are two draws in all.
TEST(ViewTest, DrawsOnlyWhenAskedAndRecordsCommands) {
  DrawingRecorderView v(Rect(0, 0, 320, 44));
  EXPECT_TRUE(v.displayIfNeeded());
  EXPECT_FALSE(v.displayIfNeeded());
  v.setNeedsDisplay();
  EXPECT_TRUE(v.displayIfNeeded());
  EXPECT_EQ(v.drawCount(), 2);
  ASSERT_EQ(v.lastDrawing().commands().size(), 1u);
  const auto& c = v.lastDrawing().commands()[0];
  EXPECT_EQ(c.kind, DrawCommand::Kind::StrokeLine);
  EXPECT_EQ(c.to, (Point{320, 44}));
}

class BadgeView : public View {
 public:
  using View::View;

 protected:
  // Fills and strokes a rounded rect of radius 4 over the rect given; the render test compares
  // that path, moved to where the badge lies.
  void drawRect(GraphicsContext& context, Rect rect) override {
    context.fillStrokePath(Path::roundedRect(rect, 4), Color::whiteColor(), Color::blackColor(), 1);
  }
};

// A window's picture: every visible view's drawing where the view lies on screen.
// A view that counts its layouts and, as some drawings do, places its child when it draws.
// (Its tests' windows are shown: a hidden window is laid out but not drawn.)
struct PassView : View {
  using View::View;
  // Counts calls to layoutSubviews, so the display-pass test can see which views were laid out and
  // how often.
  int layouts = 0;
  View* child = nullptr;
  void layoutSubviews() override { ++layouts; }
  // Sets child to half this view's width whenever this view draws, so a drawing changes layout
  // after the layout step has already run.
  void drawRect(GraphicsContext& context, Rect rect) override {
    View::drawRect(context, rect);
    if (child) child->setFrame(Rect(0, 0, bounds().width() / 2, 10));
  }
};

// The platform lays out and draws by itself at the end of a turn of the main loop, as the
// phone does: what a window holds is settled (a drawing that moves a child has that child
// laid out too), hidden views are drawn once they show, and views outside every window
// wait.
TEST(ViewTest, TheDisplayPassSettlesWhatAWindowShowsAfterEachTurn) {
  Window window;
  window.makeKeyAndVisible();
  auto shown = std::make_unique<PassView>(Rect(0, 0, 100, 50));
  auto* parent = shown.get();
  auto* child = parent->addSubview(std::make_unique<PassView>());
  parent->child = child;
  auto* hidden = parent->addSubview(std::make_unique<PassView>(Rect(0, 0, 10, 10)));
  hidden->setHidden(true);
  window.contentView().addSubview(std::move(shown));
  PassView outside(Rect(0, 0, 10, 10));

  (void)RunLoop::main().runOnce(std::chrono::milliseconds(0));
  // One turn lays parent out once and draws it. The drawing sets child to 100 / 2 = 50 wide, and
  // that moved child is laid out again in the same pass. hidden gets no draw, and outside belongs
  // to no window, so it is neither laid out nor drawn.
  EXPECT_EQ(parent->layouts, 1);
  EXPECT_EQ(parent->drawCount(), 1);
  EXPECT_EQ(child->frame(), Rect(0, 0, 50, 10));
  EXPECT_EQ(child->layouts, 2) << "laid out once made, again once its parent's drawing moved it";
  EXPECT_EQ(hidden->drawCount(), 0);
  EXPECT_EQ(outside.layouts, 0);
  EXPECT_EQ(outside.drawCount(), 0);

  // Nothing marked, nothing done; a new size and a request to redraw are done next turn.
  (void)RunLoop::main().runOnce(std::chrono::milliseconds(0));
  EXPECT_EQ(parent->layouts, 1);
  // These calls only mark the views; the layout and drawing they ask for happen when the next turn
  // ends.
  parent->setFrame(Rect(0, 0, 200, 50));
  parent->setNeedsDisplay();
  hidden->setHidden(false);
  EXPECT_EQ(parent->layouts, 1) << "not before the turn ends";
  (void)RunLoop::main().runOnce(std::chrono::milliseconds(0));
  // The new width 200 gives child 200 / 2 = 100, and hidden, now shown, gets its first draw.
  EXPECT_EQ(parent->layouts, 2);
  EXPECT_EQ(parent->drawCount(), 2);
  EXPECT_EQ(child->frame(), Rect(0, 0, 100, 10));
  EXPECT_EQ(hidden->drawCount(), 1);

  // A hidden window is laid out, not drawn.
  window.setHidden(true);
  parent->setFrame(Rect(0, 0, 100, 50));
  parent->setNeedsDisplay();
  (void)RunLoop::main().runOnce(std::chrono::milliseconds(0));
  // The pass of a hidden window still lays parent out for its new frame but skips drawing, so
  // drawCount stays at 2.
  EXPECT_EQ(parent->layouts, 3);
  EXPECT_EQ(parent->drawCount(), 2);
}

TEST(ViewTest, RendersTheVisibleTreeWhereEachViewLies) {
  // Only views that are shown and not fully transparent are drawn, each at its place in root's
  // space: root's white background, bar's line, the label's text and the badge. hidden with all
  // under it, and the label at alpha 0, add nothing, hence four commands.
  View root(Rect(0, 0, 320, 480));
  root.setBackgroundColor(Color::whiteColor());
  auto* bar = root.addSubview(std::make_unique<DrawingRecorderView>(Rect(10, 100, 100, 44)));
  auto* label = bar->addSubview(std::make_unique<Label>(Rect(5, 6, 50, 20)));
  label->setText("hi");
  bar->addSubview(std::make_unique<BadgeView>(Rect(60, 4, 20, 10)));
  auto* hidden = root.addSubview(std::make_unique<View>(Rect(0, 0, 10, 10)));
  hidden->setBackgroundColor(Color::redColor());
  hidden->setHidden(true);
  hidden->addSubview(std::make_unique<Label>(Rect(0, 0, 5, 5)))->setText("under hidden");
  auto* clear = root.addSubview(std::make_unique<Label>(Rect(0, 0, 10, 10)));
  clear->setText("transparent");
  clear->setAlpha(0);

  GraphicsContext context(root.bounds().size);
  root.renderInContext(context);
  const auto& c = context.commands();
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].kind, DrawCommand::Kind::FillRect);
  EXPECT_EQ(c[0].rect, Rect(0, 0, 320, 480));
  EXPECT_EQ(c[1].kind, DrawCommand::Kind::StrokeLine);
  // bar lies at (10, 100); its own line from (0, 44) to (100, 44) is moved by that origin to (10,
  // 144) and (110, 144).
  EXPECT_EQ(c[1].from, (Point{10, 144}));
  EXPECT_EQ(c[1].to, (Point{110, 144}));
  EXPECT_EQ(c[2].kind, DrawCommand::Kind::DrawText);
  EXPECT_EQ(c[2].text, "hi");
  // The label sits at (5, 6) inside bar, so it lands at (10 + 5, 100 + 6) = (15, 106); the badge
  // at (60, 4) lands at (70, 104) the same way.
  EXPECT_EQ(c[2].rect, Rect(15, 106, 50, 20));
  EXPECT_EQ(c[3].kind, DrawCommand::Kind::FillStrokePath);
  EXPECT_EQ(c[3].path, Path::roundedRect(Rect(70, 104, 20, 10), 4).elements());
  // The views' own drawings stay in their own space; a second render draws nothing anew.
  EXPECT_EQ(label->lastDrawing().commands()[0].rect, Rect(0, 0, 50, 20));
  // Rendering replays each view's last recording and draws a view anew only when it is marked, so
  // a second render gives the same four commands and no new draw.
  const int draws = bar->drawCount();
  GraphicsContext again(root.bounds().size);
  root.renderInContext(again);
  EXPECT_EQ(again.commands().size(), 4u);
  EXPECT_EQ(bar->drawCount(), draws);
}

// A strip of a drawn picture stretched across a frame: the image, the part taken and
// where it goes are recorded; moving a drawing moves where, never the part taken.
TEST(GraphicsContextTest, DrawsAPartOfAnImageStretchedOverARect) {
  GraphicsContext bar(Size{300, 44});
  bar.fillRect(Rect(0, 0, 300, 44), Color::blackColor());
  // The commands drawn so far become an image named "search bar", 300 × 44 like its context.
  const auto picture = bar.makeImage("search bar");
  GraphicsContext tile(Size{60, 44});
  tile.drawImage(picture, Rect(0, 0, 1, 44), Rect(0, 0, 60, 44));
  // With no source rect the whole image is taken, (0, 0, 300, 44) here.
  tile.drawImage(picture, Rect(5, 5, 10, 10));
  // A null image is skipped: three calls, two commands.
  tile.drawImage(nullptr, Rect(0, 0, 1, 1), Rect(0, 0, 1, 1));
  ASSERT_EQ(tile.commands().size(), 2u);
  const DrawCommand& strip = tile.commands()[0];
  EXPECT_EQ(strip.kind, DrawCommand::Kind::DrawImage);
  EXPECT_EQ(strip.image, picture);
  EXPECT_EQ(strip.text, "search bar");
  EXPECT_EQ(strip.sourceRect, Rect(0, 0, 1, 44));
  EXPECT_EQ(strip.rect, Rect(0, 0, 60, 44));
  EXPECT_EQ(tile.commands()[1].sourceRect, Rect(0, 0, 300, 44));  // the whole image

  GraphicsContext window(Size{320, 480});
  // drawRecording moves each replayed rect by the offset, (0, 0, 60, 44) becoming (10, 20, 60,
  // 44), while the source rect inside the image is kept as it was.
  window.drawRecording(tile.commands(), {10, 20});
  EXPECT_EQ(window.commands()[0].rect, Rect(10, 20, 60, 44));
  EXPECT_EQ(window.commands()[0].sourceRect, Rect(0, 0, 1, 44));
}

TEST(ImageTest, AStretchableImageIsTheSamePictureWithCaps) {
  auto plain = std::make_shared<const Image>("button", Bitmap::filled(21, 31, 0xFF0000FF));
  // stretchableImage returns an image with the same name, size and bitmap as plain, carrying the
  // caps; plain keeps zero caps, and a negative cap is stored as 0.
  auto stretchable = plain->stretchableImage(10, 15);
  EXPECT_EQ(stretchable->leftCapWidth(), 10);
  EXPECT_EQ(stretchable->topCapHeight(), 15);
  EXPECT_EQ(stretchable->name(), "button");
  EXPECT_EQ(stretchable->size(), plain->size());
  EXPECT_EQ(stretchable->bitmap(), plain->bitmap());
  EXPECT_EQ(plain->leftCapWidth(), 0);  // the original stays as it was
  EXPECT_EQ(plain->stretchableImage(-3, 0)->leftCapWidth(), 0);
}

// A view animation keeps its pace and whether it begins from what is on screen; the
// others ease in and out from their set values.
TEST(ViewTest, AnAnimationKeepsItsPaceAndWhereItBegins) {
  // The animation list is static and outlives each test, so it is cleared before anything is
  // recorded.
  View::clearAnimations();
  View view(Rect(0, 0, 10, 10));
  // animate runs the changes at once, so after both calls alpha holds the last value set, 0.35. A
  // plain animation records EaseInEaseOut and does not begin from the current state; one given
  // options keeps its curve and flag, and records no transition.
  View::animate("plain", 0.5, [&] { view.setAlpha(0.5f); });
  View::animate("fadePageControl", 1.0, ViewAnimationOptions{TimingFunction::EaseIn, true},
                [&] { view.setAlpha(0.35f); });
  EXPECT_FLOAT_EQ(view.alpha(), 0.35f);
  const auto& animations = View::animations();
  ASSERT_EQ(animations.size(), 2u);
  EXPECT_EQ(animations[0].curve, TimingFunction::EaseInEaseOut);
  EXPECT_FALSE(animations[0].beginFromCurrentState);
  EXPECT_EQ(animations[1].name, "fadePageControl");
  EXPECT_EQ(animations[1].duration, 1.0);
  EXPECT_EQ(animations[1].curve, TimingFunction::EaseIn);
  EXPECT_TRUE(animations[1].beginFromCurrentState);
  EXPECT_EQ(animations[1].transition, ViewAnimationTransition::None);
}

// A scroll the code animates moves at once and ends after the platform's scroll time;
// one that moves nothing, or is not animated, has no end to tell, and a view that goes
// first tells no one.
TEST(ScrollViewTest, AnAnimatedScrollEndsAfterItsTime) {
  using namespace std::chrono_literals;
  // advanceAndRunDue moves this clock forward and runs what has come due, so the 300 ms scroll end
  // can be checked to the millisecond.
  VirtualClock clock;
  // Logs each scroll with the offset's x, and each end of an animated scroll, in order.
  struct Recorder : ScrollViewDelegate {
    std::vector<std::string> events;
    void scrollViewDidScroll(ScrollView& s) override {
      events.push_back("scroll " + std::to_string(static_cast<int>(s.contentOffset().x)));
    }
    void scrollViewDidEndScrollingAnimation(ScrollView&) override { events.push_back("ended"); }
  } recorder;
  using Events = std::vector<std::string>;
  auto scroll = std::make_unique<ScrollView>(Rect(0, 0, 320, 48));
  scroll->setContentSize({960, 48});
  scroll->setDelegate(&recorder);
  // Though animated, the offset is set and reported at once; the end is reported at 299 + 1 = 300
  // ms and not before.
  scroll->setContentOffset({320, 0}, true);
  EXPECT_EQ(scroll->contentOffset().x, 320);
  testsupport::advanceAndRunDue(clock, 299ms);
  EXPECT_EQ(recorder.events, Events{"scroll 320"});
  testsupport::advanceAndRunDue(clock, 1ms);
  EXPECT_EQ(recorder.events, (Events{"scroll 320", "ended"}));

  // The offset is already 320, so this moves nothing and sets up no end; the unanimated move to
  // 640 reports a scroll but no end, even after a full second.
  scroll->setContentOffset({320, 0}, true);
  scroll->setContentOffset({640, 0}, false);
  testsupport::advanceAndRunDue(clock, 1s);
  EXPECT_EQ(recorder.events, (Events{"scroll 320", "ended", "scroll 640"}));

  scroll->setContentOffset({0, 0}, true);
  // The view is destroyed before its 300 ms are up, so its pending end reaches no delegate.
  scroll.reset();
  testsupport::advanceAndRunDue(clock, 1s);
  EXPECT_EQ(recorder.events, (Events{"scroll 320", "ended", "scroll 640", "scroll 0"}));
}

TEST(ViewTest, AnimationAppliesEndStateAndCompletesAfterDuration) {
  VirtualClock clock;
  auto reaper = testsupport::armReaper();
  View::clearAnimations();
  auto view = std::make_unique<View>(Rect(0, 0, 320, 44));
  bool done = false;
  // The change applies at once, while the completion waits the full 1.0 s; it is tied to the view
  // through the view's weak handle.
  View::animate(
      "hideNavigationBarView", 1.0, [&] { view->setAlpha(0); }, [&] { done = true; },
      view->weakHandle());
  EXPECT_EQ(view->alpha(), 0);  // at once
  ASSERT_EQ(View::animations().size(), 1u);
  EXPECT_EQ(View::animations()[0].name, "hideNavigationBarView");
  EXPECT_EQ(View::animations()[0].duration, 1.0);

  testsupport::advanceAndRunDue(clock, std::chrono::milliseconds(900));
  EXPECT_FALSE(done);
  // advance only moves the clock to the 1.0 s mark; waitFor then waits until the completion has
  // run.
  clock.advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(testsupport::waitFor([&] { return done; }));

  // A completion whose target is gone is dropped.
  bool late = false;
  View::animate(
      "fade", 0.3, {}, [&] { late = true; }, view->weakHandle());
  // Destroying the view before its 0.3 s have passed expires its weak handle, so the completion is
  // dropped rather than run.
  view.reset();
  testsupport::advanceAndRunDue(clock, std::chrono::seconds(1));
  EXPECT_FALSE(late);
}

TEST(ViewTest, AnimationRecordsItsViewTransition) {
  View::clearAnimations();
  View window(Rect(0, 0, 320, 480));
  View* page = window.addSubview(std::make_unique<View>(Rect(0, 0, 320, 50)));
  // Each case: the transition asked for, on which view, whether to cache, and what the record
  // should hold.
  const struct Case {
    ViewAnimationTransition kind;
    View* view;
    bool cache;
    ViewAnimationTransition recorded;
    const View* recordedView;
  } cases[] = {
      {ViewAnimationTransition::FlipFromRight, &window, true,
       ViewAnimationTransition::FlipFromRight, &window},
      {ViewAnimationTransition::CurlUp, page, false, ViewAnimationTransition::CurlUp, page},
      {ViewAnimationTransition::CurlDown, page, false, ViewAnimationTransition::CurlDown, page},
      {ViewAnimationTransition::FlipFromLeft, page, false, ViewAnimationTransition::FlipFromLeft,
       page},
      // A transition without a view, or none on a view, is no transition.
      {ViewAnimationTransition::CurlUp, nullptr, true, ViewAnimationTransition::None, nullptr},
      {ViewAnimationTransition::None, page, true, ViewAnimationTransition::None, nullptr},
  };
  // The changes block runs whatever the transition is; the cache flag is recorded only along with
  // a view, so the two cases that record no view record no cache.
  for (const Case& c : cases) {
    View::clearAnimations();
    bool changed = false;
    View::animate("ShowAdOverlayView", 0.5, ViewTransition{c.kind, c.view, c.cache},
                  [&] { changed = true; });
    EXPECT_TRUE(changed);
    ASSERT_EQ(View::animations().size(), 1u);
    const AnimationRecord& r = View::animations()[0];
    EXPECT_EQ(r.name, "ShowAdOverlayView");
    EXPECT_EQ(r.duration, 0.5);
    EXPECT_EQ(r.transition, c.recorded) << int(c.kind);
    EXPECT_EQ(r.transitionView, c.recordedView) << int(c.kind);
    EXPECT_EQ(r.transitionCache, c.cache && c.recordedView != nullptr) << int(c.kind);
  }
  // Plain animations record no transition.
  View::clearAnimations();
  View::animate("fade", 0.3, [&] { page->setAlpha(0); });
  EXPECT_EQ(View::animations().at(0).transition, ViewAnimationTransition::None);
  EXPECT_EQ(View::animations().at(0).transitionView, nullptr);
}

struct PagingDelegate : ScrollViewDelegate {
  std::vector<std::string> log;
  void scrollViewDidScroll(ScrollView& s) override {
    log.push_back("scroll " + std::to_string(static_cast<int>(s.contentOffset().x)));
  }
  void scrollViewDidEndDecelerating(ScrollView& s) override {
    log.push_back("rest on page " + std::to_string(s.currentPage()));
  }
};

TEST(ScrollViewTest, ItDeceleratesFromADragThatSaysSoUntilItComesToRest) {
  // Logs each callback along with whether the view is decelerating at that moment.
  struct Watcher : ScrollViewDelegate {
    std::vector<std::string> log;
    void scrollViewDidScroll(ScrollView& s) override {
      log.push_back(std::string("scroll") + (s.isDecelerating() ? " decelerating" : ""));
    }
    void scrollViewDidEndDragging(ScrollView& s, bool) override {
      log.push_back(std::string("drag ended") + (s.isDecelerating() ? " decelerating" : ""));
    }
    void scrollViewDidEndDecelerating(ScrollView& s) override {
      log.push_back(std::string("rest") + (s.isDecelerating() ? " decelerating" : ""));
    }
  } watcher;
  ScrollView scroll(Rect(0, 0, 100, 100));
  scroll.setPagingEnabled(true);
  scroll.setContentSize({300, 100});
  scroll.setDelegate(&watcher);
  scroll.setContentOffset({40, 0});
  // The drag ends without asking to decelerate, so only the drag's end is reported.
  scroll.endDragging(false);
  scroll.setContentOffset({140, 0});
  // isDecelerating is already true when scrollViewDidEndDragging runs, as the log's "drag ended
  // decelerating" shows.
  scroll.endDragging(true);
  scroll.setContentOffset({170, 0});
  // Pages here are 100 wide: 170 / 100 = 1.7 is nearest page 2, so the view first scrolls to 200
  // while still decelerating, then clears the flag and reports rest.
  scroll.endDecelerating();
  EXPECT_FALSE(scroll.isDecelerating());
  EXPECT_EQ(watcher.log,
            (std::vector<std::string>{"scroll", "drag ended", "scroll", "drag ended decelerating",
                                      "scroll decelerating", "scroll decelerating", "rest"}));
}

// Pages are the view's width, 330, across 990 of content: 160 / 330 ≈ 0.48 stays on page 0, 170 /
// 330 ≈ 0.52 goes to page 1 at 330, 700 goes to page 2 at 660, 2000 is held at the last page and
// -400 at the first. An offset already on a page, 0, gives no scroll.
TEST(ScrollViewTest, APagingViewComesToRestOnTheNearestPage) {
  struct Case {
    float offset;
    int page;
    std::vector<std::string> log;
  };
  // Three pages of 330.
  const Case cases[] = {
      {0, 0, {"rest on page 0"}},
      {160, 0, {"scroll 0", "rest on page 0"}},
      {170, 1, {"scroll 330", "rest on page 1"}},
      {700, 2, {"scroll 660", "rest on page 2"}},
      {2000, 2, {"scroll 660", "rest on page 2"}},
      {-400, 0, {"scroll 0", "rest on page 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    ScrollView scroll(Rect(0, 0, 330, 460));
    scroll.setPagingEnabled(true);
    scroll.setContentSize({990, 460});
    EXPECT_EQ(scroll.numberOfPages(), 3);
    scroll.setContentOffset({c.offset, 0});
    PagingDelegate delegate;
    // The delegate is set after the offset, so only the snap made by endDecelerating is logged.
    scroll.setDelegate(&delegate);
    scroll.endDecelerating();
    EXPECT_EQ(scroll.currentPage(), c.page);
    EXPECT_EQ(delegate.log, c.log);
  }
  // Without paging the offset stays where the movement left it.
  ScrollView free(Rect(0, 0, 330, 460));
  free.setContentSize({990, 460});
  free.setContentOffset({170, 0});
  free.endDecelerating();
  EXPECT_EQ(free.contentOffset().x, 170);
}

TEST(ImageViewTest, TheContentModePlacesTheImage) {
  auto image = std::make_shared<Image>("photo", Size{200, 100});
  struct Case {
    const char* name;
    ContentMode mode;
    Rect shown;
  };
  // A 200 x 100 image in a 100 x 100 view.
  const Case cases[] = {
      {"scale to fill", ContentMode::ScaleToFill, {0, 0, 100, 100}},
      {"aspect fit", ContentMode::ScaleAspectFit, {0, 25, 100, 50}},
      {"aspect fill", ContentMode::ScaleAspectFill, {-50, 0, 200, 100}},
      {"center", ContentMode::Center, {-50, 0, 200, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageView view(Rect(10, 10, 100, 100));
    view.setContentMode(c.mode);
    view.setImage(image);
    // Aspect fit scales by min(100 / 200, 100 / 100) = 0.5 to 100 × 50, centred at y = (100 - 50)
    // / 2 = 25; aspect fill scales by the larger ratio, 1, centred at x = (100 - 200) / 2 = -50;
    // center keeps the natural size, the same rect. The rect is in the view's own space, ignoring
    // its (10, 10) origin.
    EXPECT_EQ(view.imageRect(), c.shown);
    ASSERT_TRUE(view.displayIfNeeded());
    ASSERT_FALSE(view.lastDrawing().commands().empty());
    EXPECT_EQ(view.lastDrawing().commands().back().rect, c.shown);
  }
  ImageView empty(Rect(0, 0, 50, 40));
  empty.setContentMode(ContentMode::ScaleAspectFit);
  // With no image set, the rect is the view's whole bounds, even in aspect-fit mode.
  EXPECT_EQ(empty.imageRect(), Rect(0, 0, 50, 40));
}

}  // namespace
}  // namespace platform
