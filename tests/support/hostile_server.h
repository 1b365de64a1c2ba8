// Driving a client against a trickling server on the virtual clock.
//
// A trickling server sends a byte now and then, so a client's idle time-out (re-armed by
// each byte) never fires in real life; only an overall deadline ends such a load. On a
// virtual clock, one jump past the idle time-out would fire it anyway and hide a missing
// deadline, so the clock moves in small steps, each after the server has sent more bytes.
//
// Thread safety: call on the thread whose loop the test spins (the main thread).
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/base/run_loop.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"

namespace testsupport {

// Moves `clock` on by `by`, one `step` at a time, each step once the server has put two
// more trickled bytes on the wire (the client's loop runs meanwhile and takes them in).
// Stops early, returning false, when `ended()` holds or the trickle stops (the client went
// away); true after the whole advance.
inline bool advanceWhileTrickling(platform::VirtualClock& clock, const HttpTestServer& server,
                                  platform::Duration by, const std::function<bool()>& ended,
                                  platform::Duration step = std::chrono::seconds(1)) {
  for (platform::Duration moved{}; moved < by; moved += step) {
    if (ended()) return false;
    const std::size_t sent = server.trickledBytes();
    // A trickle sends a byte every few tens of milliseconds: seconds without two means it
    // stopped. The wait is a limit, never an expectation about speed.
    if (!waitFor([&] { return ended() || server.trickledBytes() >= sent + 2; },
                 std::chrono::seconds(5))) {
      return false;
    }
    if (ended()) return false;
    clock.advance(std::min(step, by - moved));
  }
  return true;
}

// Takes a load against the server's `reply` past its `deadline` on the virtual clock:
// for a trickle, in `step`s to a second before it, where `beforeDeadline` runs (to check
// that nothing ended yet), then past it; for a silent server (held before its head) in
// one jump past it; a huge reply needs no time. Stops early once `ended()` holds.
inline void passDeadline(platform::VirtualClock& clock, const HttpTestServer& server,
                         const HttpTestReply& reply, platform::Duration deadline,
                         const std::function<bool()>& ended,
                         const std::function<void()>& beforeDeadline = {},
                         platform::Duration step = std::chrono::seconds(1)) {
  const platform::Duration second = std::chrono::seconds(1);
  if (reply.trickleInterval.count() > 0) {
    (void)advanceWhileTrickling(clock, server, deadline - second, ended, step);
    if (beforeDeadline) beforeDeadline();
    (void)advanceWhileTrickling(clock, server, 2 * second, ended);
  } else if (reply.holdBeforeHead) {
    clock.advance(deadline + second);
  }
}

// For a load that blocks the test's thread (a synchronous request, whose loop the test
// cannot spin): moves `clock` on by `by` from a thread of its own once `started()` holds,
// one `step` each time the server has put two more trickled bytes on the wire, or in one
// jump for a server that sends nothing (`trickles` false). It looks every millisecond (it
// waits for progress, there is no loop to wait on); destroying it stops and joins it.
class BackgroundClockPusher {
 public:
  BackgroundClockPusher(platform::VirtualClock& clock, const HttpTestServer& server,
                        std::function<bool()> started, bool trickles, platform::Duration by,
                        platform::Duration step = std::chrono::seconds(1))
      : thread_([&clock, &server, started = std::move(started), trickles, by,
                 step](std::stop_token stop) {
          const auto waitUntil = [&](const std::function<bool()>& ready) {
            while (!stop.stop_requested() && !ready()) {
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return !stop.stop_requested();
          };
          if (!waitUntil(started)) return;
          if (!trickles) return clock.advance(by);
          for (platform::Duration moved{}; moved < by; moved += step) {
            const std::size_t sent = server.trickledBytes();
            if (!waitUntil([&] { return server.trickledBytes() >= sent + 2; })) return;
            clock.advance(std::min(step, by - moved));
          }
        }) {}

 private:
  std::jthread thread_;  // joined first when this goes, before what it refers to
};

}  // namespace testsupport
