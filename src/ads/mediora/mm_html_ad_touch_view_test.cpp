/*
 * Tests the touch overlay against a target that records what it hears. A table of one-touch cases
 * fixes which phases and tap counts get through. A second test checks that touches reach only a
 * live target and never climb to the overlay's parent.
 */
#include "ads/mediora/mm_html_ad_touch_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ads::mediora {
namespace {

using platform::Touch;
using platform::TouchEvent;

// A target that writes down each phase it hears, with the tap count of its first touch.
struct Target : platform::View {
  // Each entry is the phase name and the first touch's tap count, or -1 for an empty list, so a
  // whole sequence can be compared at once.
  std::vector<std::string> heard;
  void note(const char* phase, const std::vector<Touch>& touches) {
    heard.push_back(std::string(phase) + " " +
                    std::to_string(touches.empty() ? -1 : touches.front().tapCount));
  }
  void touchesBegan(const std::vector<Touch>& t, const TouchEvent&) override { note("began", t); }
  void touchesMoved(const std::vector<Touch>& t, const TouchEvent&) override { note("moved", t); }
  void touchesEnded(const std::vector<Touch>& t, const TouchEvent&) override { note("ended", t); }
  void touchesCancelled(const std::vector<Touch>& t, const TouchEvent&) override {
    note("cancelled", t);
  }
};

// Only the phase and tap count are set; every other field keeps Touch's defaults.
Touch touch(Touch::Phase phase, int tapCount) {
  Touch t;
  t.phase = phase;
  t.tapCount = tapCount;
  return t;
}

TEST(MMHTMLAdTouchViewTest, PassesTouchesOnButALoneFingerOfALaterTap) {
  using Phase = Touch::Phase;
  struct Case {
    const char* name;
    Phase phase;
    int tapCount;
    int fingers;  // in the whole event
    std::vector<std::string> heard;
  } cases[] = {
      {"a single tap begins", Phase::Began, 1, 1, {"began 1"}},
      {"a double tap's second finger alone", Phase::Began, 2, 1, {}},
      {"a tap count of none, alone", Phase::Began, 0, 1, {}},
      {"a later tap with another finger down", Phase::Began, 2, 2, {"began 2"}},
      {"a double tap moves", Phase::Moved, 2, 1, {"moved 2"}},
      {"a double tap ends", Phase::Ended, 2, 1, {"ended 2"}},
      {"a double tap is cancelled", Phase::Cancelled, 2, 1, {"cancelled 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Target target;
    MMHTMLAdTouchView view(platform::Rect(0, 0, 300, 75));
    view.setTargetForTouches(&target);
    EXPECT_EQ(view.targetForTouches(), &target);
    const std::vector<Touch> touches{touch(c.phase, c.tapCount)};
    TouchEvent event;
    // The list of changed touches always holds one touch. The event holds c.fingers copies of it,
    // and that count decides whether a later tap is alone. With two fingers, "began 2" gets
    // through.
    for (int i = 0; i < c.fingers; ++i) event.touches.push_back(touch(c.phase, c.tapCount));
    switch (c.phase) {
      case Phase::Began: view.touchesBegan(touches, event); break;
      case Phase::Moved: view.touchesMoved(touches, event); break;
      case Phase::Ended: view.touchesEnded(touches, event); break;
      // Phase::Cancelled is the only table value that reaches this default.
      default: view.touchesCancelled(touches, event); break;
    }
    EXPECT_EQ(target.heard, c.heard);
  }
}

// The touches go to the target alone, not up the view's own chain, and nowhere once the
// target is gone.
TEST(MMHTMLAdTouchViewTest, HandsTouchesOnlyToALiveTarget) {
  Target parent;
  auto owned = std::make_unique<MMHTMLAdTouchView>(platform::Rect(0, 0, 300, 75));
  MMHTMLAdTouchView* view = owned.get();
  // The parent owns the overlay and records any touch it hears. If touches bubbled up the view
  // chain, its empty log at the end would show them.
  parent.addSubview(std::move(owned));
  const std::vector<Touch> touches{touch(Touch::Phase::Began, 1)};
  const TouchEvent event{touches};

  // With no target set, this call must go nowhere, and the parent must not hear it either.
  view->touchesBegan(touches, event);  // no target yet
  {
    // The target is destroyed when this block ends. That must leave targetForTouches null, as
    // checked right after.
    Target target;
    view->setTargetForTouches(&target);
    view->touchesEnded(touches, event);
    EXPECT_EQ(target.heard, std::vector<std::string>{"ended 1"});
  }
  EXPECT_EQ(view->targetForTouches(), nullptr);
  // With the target gone, neither of these calls may reach the dead target or the parent.
  view->touchesBegan(touches, event);
  view->touchesCancelled(touches, event);
  EXPECT_TRUE(parent.heard.empty());
}

}  // namespace
}  // namespace ads::mediora
