// platform::WebViewGestureRule: what a person's tap lets one web view's page do. One tap,
// one way out: a tap lends its gesture to at most one navigation that leaves the page (to
// another app, a browser, a counted click-through, a click address), and only to one
// that starts within kTapLends of the tap; the first that takes it uses it up.
//
// The engine cannot be taken at its word: it flags as a gesture's whatever the page
// starts while handling a person's input, and also whatever it starts while running the
// app's own script, or later from what it set going then (its timers, its fetches, its
// promises). So the rule is fed, in the order the page's web process did them, with the
// person's input the page saw and with the start and the end of each of the app's
// scripts (its end: once what the script set going at once, such as a change of the
// page's location, has run). Once the app's script has run in the page after a tap, the
// page's later navigations may be its answer, and the tap lends nothing more; while one
// has not ended, no tap lends anything (a tap that came meanwhile is no cause of what the
// script set going). A page cannot hold a tap for later either: a navigation that starts
// more than kTapLends after the tap is not lent it.
//
// One kind of navigation needs none of that order: the engine names the mouse button of a
// navigation only when a person's click itself started it (the following of the link or
// the press of the button clicked), never for a script's click(), an event the page makes
// or dispatches again, or a navigation its handlers start. Such a navigation is lent the
// tap even when the app's script ran in the page between the press and the click, as it
// does many times a second for a page that keeps calling the app.
//
// Why a second: a page that answers a click navigates within milliseconds, also on a busy
// machine (both the input and the navigation are timed as they come from the page's own
// process); the engine itself lends a click to the timers a page sets for a second.
//
// Thread safety: main thread only (the web view's).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/base/run_loop.h"

namespace platform {

class WebViewGestureRule {
 public:
  // How long after a person's last input of a tap a navigation may start and be lent it.
  static constexpr auto kTapLends = std::chrono::seconds(1);

  // One tap: 0 is none.
  using Tap = std::uint64_t;

  enum class Input {
    Starts,     // a press, a touch, a key: a new tap
    Continues,  // the release or the click of the tap under way
  };
  // A person's input reached the page.
  void personInput(Input input);
  // The app's own script starts running in the page: whatever the page does from now
  // on is no person's until the next tap, and until the script has ended.
  void appScript();
  // The app's script that started first of those not ended yet has ended.
  void appScriptEnded();
  // The page's document was replaced, or its process ended: what the app's scripts set
  // going there is gone, and their ends will not come.
  void forgetAppScripts() { runningScripts_ = 0; }

  // A navigation starts now, with or without the engine's gesture flag, and started by a
  // person's click itself or not (the engine names its mouse button): the tap it may be
  // lent, or none. It is lent only when taken (take), for the navigation that leaves.
  Tap tapFor(bool engineFlagsGesture, bool startedByClick = false) const;
  // Whether `tap` can still be lent: it is one and nothing took it yet.
  bool canLend(Tap tap) const { return tap != kNone && tap > used_; }
  // Lends `tap` to a navigation that leaves the page, using it up (and every tap before
  // it); false when it cannot be lent.
  bool take(Tap tap);

 private:
  static constexpr Tap kNone = 0;

  Tap tap_ = kNone;           // the last tap
  TimePoint lastInput_{};     // ... its last input
  bool answered_ = false;     // ... the app's script has run in the page since
  std::size_t runningScripts_ = 0;  // the app's scripts started and not ended
  Tap used_ = kNone;          // taps up to this one are used up
};

}  // namespace platform
