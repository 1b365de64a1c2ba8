// Run-loop waits for tests: spin the current thread's loop until a condition holds,
// instead of sleeping, and a "reaper" timer that fails a test whose loop hangs.
//
// Thread safety: use on the thread whose loop the test spins (normally the main thread).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/base/run_loop.h"

namespace testsupport {

// Generous: a limit for a hung test, never an expectation about speed.
inline constexpr std::chrono::seconds kWaitTimeout{20};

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
