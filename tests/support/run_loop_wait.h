// Run-loop waits for tests: spin the current thread's loop until a condition holds,
// instead of sleeping, and a "reaper" timer that fails a test whose loop hangs.
//
// Thread safety: use on the thread whose loop the test spins (normally the main thread).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/base/run_loop.h"

namespace testsupport {

// Generous: a limit for a hung test, never an expectation about speed. A web view's first
// page starts the engine's processes, which on two busy cores under the sanitizers has
// taken more than twenty seconds.
inline constexpr std::chrono::seconds kWaitTimeout{60};

// Runs the current thread's loop until pred() holds; false when kWaitTimeout passed first.
[[nodiscard]] inline bool waitFor(const std::function<bool()>& pred,
                                  platform::Duration timeout = kWaitTimeout,
                                  std::string_view mode = platform::kDefaultRunLoopMode) {
  return platform::RunLoop::current().runUntil(pred, timeout, mode);
}

// Runs, on the current thread's loop, everything that is ready now, and what that work
// makes ready in its turn (e.g. objects released for a later turn), without waiting.
inline void runReadyWork() {
  while (platform::RunLoop::current().runOnce(platform::Duration::zero())) {
  }
}

// Waits until `loop` (the main loop unless given; it may be another thread's) has run
// every task posted to it before this call, fired every timer of it that was due by then
// and handled every descriptor that was ready: for a test that checks what work handed
// to a loop did, or did not do, without a fixed wait. (A zero wait, waitFor(pred, 0ms),
// runs no turn at all.) The current thread's loop runs while it waits, but for another
// thread's quick loop it may get no turn: to run what that loop's work handed the main
// loop, call runPostedWork() for the main loop next.
//
// How: a marker posted now runs after the tasks queued before it. A turn handles ready
// descriptors and fires due timers before it runs its tasks, but another thread's loop
// may be in a turn that looked at them before this call; so a second marker, posted once
// the first has run, comes after a whole turn that began after this call.
//
// Not covered: what that work posts or schedules in its turn (call this again for each
// step of such a chain, or wait for its outcome); work that a thread still busy hands
// over later (wait for the thread first, e.g. for an operation queue's count to reach
// zero); tasks, timers and descriptors registered in a mode that does not run in the
// default mode (post() and performOnMainThread() use ones that do).
// Returns false when the loop did not get there within kWaitTimeout (hung, or blocked
// on this thread).
[[nodiscard]] inline bool runPostedWork(platform::RunLoop& loop = platform::RunLoop::main()) {
  for (int marker = 0; marker < 2; ++marker) {
    // Shared: after a timeout the marker may still run, when this frame is gone. A
    // marker on another thread's loop is seen at waitFor's next look, within milliseconds.
    auto reached = std::make_shared<std::atomic<bool>>(false);
    loop.post([reached] { reached->store(true); });
    if (!waitFor([&] { return reached->load(); })) return false;
  }
  return true;
}

// Moves `clock` on by `by` and runs, on the current thread's loop, everything that
// became due: a test on virtual time steps through it without waiting.
inline void advanceAndRunDue(platform::VirtualClock& clock, platform::Duration by) {
  clock.advance(by);
  runReadyWork();
}

// Moves `clock` on by `by` in steps of `step`, running what became due after each: what
// one due item schedules in its turn runs at its own time within the span, as it would
// on a clock that moves on its own.
inline void advanceInSteps(platform::VirtualClock& clock, platform::Duration by,
                           platform::Duration step = std::chrono::milliseconds(50)) {
  for (; by >= step; by -= step) advanceAndRunDue(clock, step);
  if (by > platform::Duration::zero()) advanceAndRunDue(clock, by);
}

// Moves `clock` on one `step` at a time until pred() holds or `limit` has passed, and
// after each step waits until the main loop has run what became due and what that posted
// (runPostedWork): events that arrive in real time meanwhile (a page's progress) are seen
// between steps. Returns the time moved on.
inline platform::Duration advanceUntil(platform::VirtualClock& clock,
                                       const std::function<bool()>& pred,
                                       platform::Duration limit,
                                       platform::Duration step = std::chrono::seconds(1)) {
  platform::Duration passed{};
  while (!pred() && passed < limit) {
    clock.advance(step);
    passed += step;
    if (!runPostedWork()) break;
  }
  return passed;
}

// A single-shot timer on the current loop that fails the test and stops the loop when
// it fires. It reads the real clock only when no VirtualClock is installed; under a
// virtual clock rely on waitFor's real-time limit instead.
[[nodiscard]] inline std::unique_ptr<platform::Timer> armReaper(
    platform::Duration after = kWaitTimeout) {
  return platform::Timer::scheduled(after, platform::Timer::Repeats::No, [] {
    ADD_FAILURE() << "run loop did not finish in time (reaper fired)";
    platform::RunLoop::current().stop();
  });
}

}  // namespace testsupport
