// The longest the main run loop was kept from its timers: a timer due every few
// milliseconds notes the time between its firings while the meter lives. A test holds it
// as a property (nothing holds the loop past a limit), never as a speed goal.
//
// Thread safety: main thread only.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/base/run_loop.h"

namespace testsupport {

class LoopGapMeter {
 public:
  LoopGapMeter()
      : last_(std::chrono::steady_clock::now()),
        tick_(platform::Timer::scheduled(std::chrono::milliseconds(10),
                                         platform::Timer::Repeats::Yes, [this] { note(); })) {}

  // The longest time between two firings (or since the start) so far.
  std::chrono::milliseconds longest() const { return longest_; }
  int ticks() const { return ticks_; }

 private:
  // Real time: what a person waiting on the app sees.
  void note() {
    const auto now = std::chrono::steady_clock::now();
    longest_ = std::max(longest_, std::chrono::duration_cast<std::chrono::milliseconds>(now - last_));
    last_ = now;
    ++ticks_;
  }

  std::chrono::steady_clock::time_point last_;
  std::chrono::milliseconds longest_{0};
  int ticks_ = 0;
  std::unique_ptr<platform::Timer> tick_;  // last: stops before the fields above go
};

}  // namespace testsupport
