/*
 * These tests run WebViewGestureRule through sequences of taps, releases, app script starts and
 * ends, and advances of a VirtualClock, then check whether a navigation starting afterwards is
 * lent a tap it can still take. Each table-driven case builds a fresh rule and clock, replays its
 * events, checks a flagged navigation against the expected answer, and checks that an unflagged
 * one is never lent. Click-started navigations ignore the app's scripts but still obey the time
 * limit and earlier use. Taking a tap uses it up until the next press.
 */
#include "platform/ui/web_view_gesture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/run_loop.h"

namespace platform {
namespace {

using Input = WebViewGestureRule::Input;
using std::chrono::milliseconds;

// What the page did, in order, and whether a flagged navigation that starts after it is
// lent a tap that can still be taken.
struct GestureCase {
  std::string name;
  // Replays what the page did. It may advance the clock. lent is the expected canLend of the tap a
  // flagged navigation gets afterwards.
  std::function<void(WebViewGestureRule&, VirtualClock&)> before;
  bool lent;
};

TEST(WebViewGestureRuleTest, LendsATapOnlyToANavigationSoonAfterItAndBeforeTheAppsScript) {
  const std::vector<GestureCase> cases = {
      {"no tap", [](WebViewGestureRule&, VirtualClock&) {}, false},
      {"a tap", [](WebViewGestureRule& r, VirtualClock&) { r.personInput(Input::Starts); }, true},
      {"a release alone", [](WebViewGestureRule& r, VirtualClock&) { r.personInput(Input::Continues); },
       true},
      {"a tap, at its limit",
       [](WebViewGestureRule& r, VirtualClock& c) {
         r.personInput(Input::Starts);
         // Exactly kTapLends has passed. tapFor refuses only a gap greater than kTapLends, so the
         // tap still lends.
         c.advance(WebViewGestureRule::kTapLends);
       },
       true},
      {"a tap, past its limit",
       [](WebViewGestureRule& r, VirtualClock& c) {
         r.personInput(Input::Starts);
         c.advance(WebViewGestureRule::kTapLends + milliseconds(1));
       },
       false},
      {"a long press released lately",
       [](WebViewGestureRule& r, VirtualClock& c) {
         r.personInput(Input::Starts);
         // The release at 1.5 s moves lastInput_ without starting a new tap, so 500 ms later the
         // gap is only 500 ms.
         c.advance(milliseconds(1500));
         r.personInput(Input::Continues);
         c.advance(milliseconds(500));
       },
       true},
      {"a tap, then the app's script",
       [](WebViewGestureRule& r, VirtualClock&) {
         r.personInput(Input::Starts);
         r.appScript();
       },
       false},
      {"a tap, the app's script, the tap's release",
       [](WebViewGestureRule& r, VirtualClock&) {
         r.personInput(Input::Starts);
         r.appScript();
         // A release does not clear answered_. Only Starts, or a first input when no tap exists,
         // begins a new tap.
         r.personInput(Input::Continues);
       },
       false},
      {"the app's script ended, then a tap",
       [](WebViewGestureRule& r, VirtualClock&) {
         r.appScript();
         r.appScriptEnded();
         // The script has ended, so runningScripts_ is 0, and the new tap clears answered_.
         r.personInput(Input::Starts);
       },
       true},
      {"a tap while the app's script has not ended",
       [](WebViewGestureRule& r, VirtualClock&) {
         r.appScript();
         // runningScripts_ is still 1, so a navigation not started by a click is refused even
         // though the tap cleared answered_.
         r.personInput(Input::Starts);
       },
       false},
      {"a tap, then the end of the app's script begun before it",
       [](WebViewGestureRule& r, VirtualClock&) {
         r.appScript();
         r.appScript();
         r.personInput(Input::Starts);
         r.appScriptEnded();
         // The tap came after both starts, so answered_ stays false, and both ends bring the count
         // back to 0.
         r.appScriptEnded();
       },
       true},
      {"a tap after a new document, the app's script begun before it",
       [](WebViewGestureRule& r, VirtualClock&) {
         r.appScript();
         // The count is zeroed, so the script's end never has to come.
         r.forgetAppScripts();
         r.personInput(Input::Starts);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    WebViewGestureRule rule;
    c.before(rule, clock);
    // tapFor returns a number; only canLend tells whether it can still be taken.
    const WebViewGestureRule::Tap tap = rule.tapFor(true);
    EXPECT_EQ(rule.canLend(tap), c.lent);
    // Without the flag tapFor returns kNone, which canLend always refuses.
    EXPECT_FALSE(rule.canLend(rule.tapFor(false))) << "without the engine's flag";
  }
}

// A navigation the person's click itself started is lent the tap whatever the app's
// scripts did meanwhile, but still only soon after it, once, and with the engine's flag.
TEST(WebViewGestureRuleTest, LendsATapToTheNavigationItsClickStartedWhateverTheAppRan) {
  const std::vector<GestureCase> cases = {
      {"no tap", [](WebViewGestureRule&, VirtualClock&) {}, false},
      {"a tap, the app's script, the tap's release",
       [](WebViewGestureRule& r, VirtualClock&) {
         r.personInput(Input::Starts);
         r.appScript();
         r.personInput(Input::Continues);
       },
       true},
      {"a tap while the app's script has not ended",
       [](WebViewGestureRule& r, VirtualClock&) {
         r.appScript();
         r.personInput(Input::Starts);
       },
       true},
      {"a tap, past its limit",
       [](WebViewGestureRule& r, VirtualClock& c) {
         r.personInput(Input::Starts);
         r.appScript();
         // A click-started navigation is still refused once kTapLends has passed since the last
         // input.
         c.advance(WebViewGestureRule::kTapLends + milliseconds(1));
       },
       false},
      {"a tap already taken",
       [](WebViewGestureRule& r, VirtualClock&) {
         r.personInput(Input::Starts);
         // After the take, used_ equals tap_, so tapFor finds nothing to lend.
         EXPECT_TRUE(r.take(r.tapFor(true)));
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    WebViewGestureRule rule;
    c.before(rule, clock);
    EXPECT_EQ(rule.canLend(rule.tapFor(true, true)), c.lent);
    EXPECT_FALSE(rule.canLend(rule.tapFor(false, true))) << "without the engine's flag";
  }
}

TEST(WebViewGestureRuleTest, TheFirstNavigationThatTakesATapUsesItUp) {
  VirtualClock clock;
  WebViewGestureRule rule;
  rule.personInput(Input::Starts);
  // Two navigations start while the tap lends: each may be lent it, one takes it.
  const WebViewGestureRule::Tap first = rule.tapFor(true);
  // Both calls return tap 1, so first and second are the same number.
  const WebViewGestureRule::Tap second = rule.tapFor(true);
  EXPECT_TRUE(rule.canLend(second));
  EXPECT_TRUE(rule.take(second));
  // take set used_ to 1, so tap 1 and every earlier tap are refused.
  EXPECT_FALSE(rule.canLend(first));
  EXPECT_FALSE(rule.take(first));
  EXPECT_FALSE(rule.take(second));
  EXPECT_FALSE(rule.canLend(rule.tapFor(true)));
  // The tap's release does not give it back; the next tap lends again, once.
  rule.personInput(Input::Continues);
  // A release with a tap under way does not raise tap_, so tapFor returns kNone.
  EXPECT_FALSE(rule.take(rule.tapFor(true)));
  rule.personInput(Input::Starts);
  // The new press makes tap_ 2, which is above used_.
  const WebViewGestureRule::Tap next = rule.tapFor(true);
  EXPECT_TRUE(rule.take(next));
  EXPECT_FALSE(rule.take(next));
  // Nothing to take: no tap, and a navigation without one.
  EXPECT_FALSE(rule.take(WebViewGestureRule::Tap{}));
}

}  // namespace
}  // namespace platform
