// Run loops, the clock, timers, delayed calls and perform-on-main.
//
// Every thread has at most one RunLoop (RunLoop::current(), made on first use and
// destroyed when the thread exits); the main thread's loop is RunLoop::main(). A loop runs
// posted tasks (in the order they were posted), timers and file-descriptor callbacks on
// its own thread. It is built on epoll with an eventfd for wake-ups.
//
// Modes: every task, timer and fd watch is registered in one mode. A run in mode M runs
// what is registered in M, plus what is registered in kRunLoopCommonModes when M is one
// of the loop's common modes (the default mode, plus any added with addCommonMode). A
// private mode such as a synchronous request's runs only what is registered in it; the
// rest waits for a later run in its own mode.
//
// Time: timers and delayed calls read Clock::now(), which is the steady clock unless a
// test installs a VirtualClock. The `timeout` of runOnce/runUntil is always real time: it
// is a safety limit, not an event.
//
// Ownership: a Timer is owned by whoever scheduled it (unique_ptr); destroying it cancels
// it. A delayed call or posted task that targets an object holds a WeakHandle to it and
// is dropped when the object is gone. An FdWatch is an RAII registration.
//
// End: a thread's loop ends with the thread. The main thread's loop ends at exit before
// the statics are destroyed, and stays behind ended: a static that still holds a timer,
// a watch or a connection on it is destroyed safely, and what it posts or schedules
// then is dropped. A watch or timer that outlives another thread's loop is as safe; a
// plain RunLoop* to that loop is not.
//
// Thread safety: post(), stop(), wakeUp(), scheduling a timer on any loop, Timer::
// invalidate() and performOnMainThread() may be called from any thread. Running a loop,
// watchFd() and FdWatch are for the loop's own thread. A thread that posts to another
// thread's loop must know that loop outlives the call (the main loop and long-lived
// worker loops do).
//
// Wake-ups: a post or a new timer writes to the loop's eventfd only when the loop is
// waiting (or has decided to wait) for work, and only the first one does until the loop
// wakes; a post from the loop's own thread never does, since the loop looks at its queue
// before it waits. stop() and wakeUp() always write. A post with WakeUp::Batched made
// from inside a turn of the poster's own loop leaves the wake-up to that loop, which
// sends it before it next waits (or after kMaxBatchedWakeDelay of staying busy: with
// tasks to run, or with fds found ready when it looks before waiting), so a loop that
// hands many results to a sleeping one in a row wakes it once; the task may run
// earlier, when anything else wakes the target.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

// A delay given in seconds (as the platform's APIs take them) as a Duration. Delays also
// come from servers: a NaN counts as none and anything beyond a century as a century, so
// the conversion, and adding the result to the clock's time, stays in range.
inline Duration durationFromSeconds(double seconds) {
  constexpr double kCentury = 100.0 * 365 * 24 * 60 * 60;
  if (std::isnan(seconds)) return Duration::zero();
  seconds = std::clamp(seconds, -kCentury, kCentury);
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

inline constexpr std::string_view kDefaultRunLoopMode = "kCFRunLoopDefaultMode";
inline constexpr std::string_view kRunLoopCommonModes = "kCFRunLoopCommonModes";

// ---------------------------------------------------------------------------------------
// Clock

class VirtualClock;

// The one clock that timers and delayed calls read.
// Thread safety: now() may be called from any thread.
class Clock {
 public:
  static TimePoint now();
  static bool isVirtual();
  // The time of day (what Date::now() reads): the system clock, or while a VirtualClock
  // is installed, the system time at the clock's creation plus its advances.
  static std::chrono::system_clock::time_point wallNow();

 private:
  friend class VirtualClock;
  static void setVirtual(VirtualClock* clock);
};

// A test clock: while one exists, Clock::now() returns its time, which starts at the
// real time of its creation and moves only through advance(); the time of day
// (Clock::wallNow(), Date::now()) moves with it. Advancing wakes every run loop, so due
// timers fire on the loop's next turn.
// REQUIRES: at most one at a time; created and destroyed while no other thread reads
// the clock in a way that matters to the test.
class VirtualClock {
 public:
  VirtualClock();
  ~VirtualClock();
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  TimePoint now() const;
  std::chrono::system_clock::time_point wallNow() const;
  void advance(Duration by);

 private:
  friend class Clock;
  struct State;
  std::unique_ptr<State> state_;
};

// ---------------------------------------------------------------------------------------
// Weak targets

// A handle that tells whether its target still exists, and identifies the target for
// cancelPreviousPerformRequests. Made from a WeakFactory or from any std::weak_ptr.
// Checked on the thread that runs the task: the target must be destroyed on that thread
// (the usual case: a main-thread object and main-thread callbacks).
class WeakHandle {
 public:
  WeakHandle() = default;
  template <typename T>
  WeakHandle(const std::weak_ptr<T>& target) : ptr_(target) {}  // NOLINT: implicit on purpose
  template <typename T>
  WeakHandle(const std::shared_ptr<T>& target) : ptr_(target) {}  // NOLINT: implicit on purpose

  bool isAlive() const { return !ptr_.expired(); }
  // True when both handles were made for the same target (also after it is gone).
  bool sameTarget(const WeakHandle& other) const {
    return !ptr_.owner_before(other.ptr_) && !other.ptr_.owner_before(ptr_);
  }

 private:
  std::weak_ptr<const void> ptr_;
};

// Gives weak handles to an object that is not itself held by a shared_ptr. Declare it
// as the object's last member, so that its handles expire before the other members die.
class WeakFactory {
 public:
  WeakFactory() : token_(std::make_shared<char>(0)) {}
  WeakFactory(const WeakFactory&) = delete;
  WeakFactory& operator=(const WeakFactory&) = delete;

  WeakHandle handle() const { return WeakHandle(std::weak_ptr<char>(token_)); }
  // Expires every handle given so far; later handles are fresh.
  void invalidateHandles() { token_ = std::make_shared<char>(0); }

 private:
  std::shared_ptr<char> token_;
};

// ---------------------------------------------------------------------------------------
// File-descriptor watches

// Priority: the kernel's "urgent" readiness (POLLPRI), which files such as the pressure
// stall triggers and cgroup event files use to say that something happened.
enum class FdEvents : std::uint32_t {
  None = 0,
  Readable = 1,
  Writable = 2,
  Error = 4,
  Priority = 8
};
constexpr FdEvents operator|(FdEvents a, FdEvents b) {
  return FdEvents(std::uint32_t(a) | std::uint32_t(b));
}
constexpr FdEvents operator&(FdEvents a, FdEvents b) {
  return FdEvents(std::uint32_t(a) & std::uint32_t(b));
}
constexpr bool any(FdEvents e) {
  return e != FdEvents::None;
}

class RunLoop;
namespace detail {
struct LoopAccess;  // the loop's own helpers (timers, delayed calls), in run_loop.cpp
}

// When a post wakes a sleeping target loop (see "Wake-ups" above). Batched suits results
// a busy loop hands on in numbers; it delays them by at most the rest of the poster's
// busy spell (kMaxBatchedWakeDelay, or the task running at the time). REQUIRES for
// Batched: the posting thread keeps turning its loop, which waits when idle (a loop that
// runs for the thread's life, such as a network thread's); from any other thread it is
// the same as Now.
enum class WakeUp { Now, Batched };
// The longest a batched wake-up waits while its loop keeps busy without waiting.
inline constexpr std::chrono::milliseconds kMaxBatchedWakeDelay{1};

// Registration of a file descriptor with a loop. Destroying or reset()ting it removes
// the registration (the fd itself stays open: its owner closes it, after the watch).
// A watch that outlives its loop (held by a static, destroyed at exit) is inactive and
// does nothing.
// REQUIRES: used and destroyed on the loop's thread.
class FdWatch {
 public:
  FdWatch() = default;
  FdWatch(FdWatch&& other) noexcept;
  FdWatch& operator=(FdWatch&& other) noexcept;
  ~FdWatch();

  bool isActive() const { return loop_ != nullptr && !loopLife_.expired(); }
  // Changes the events waited for; None pauses the watch without removing it.
  void setEvents(FdEvents events);
  // Hands the registration to another callback, events and mode. The fd stays in the
  // loop's wait set as it is when the events armed for it do not change, so passing a
  // descriptor from one user to the next (a kept-alive connection between requests)
  // costs no system call. May be called from inside the watch's own callback, which
  // then finishes running as it was.
  void reassign(FdEvents events, std::function<void(FdEvents)> callback,
                std::string_view mode = kDefaultRunLoopMode);
  void reset();

 private:
  friend class RunLoop;
  FdWatch(RunLoop* loop, std::weak_ptr<const void> loopLife, std::uint64_t id)
      : loop_(loop), loopLife_(std::move(loopLife)), id_(id) {}
  // The loop, when it still exists.
  RunLoop* liveLoop() const { return loopLife_.expired() ? nullptr : loop_; }
  RunLoop* loop_ = nullptr;
  std::weak_ptr<const void> loopLife_;  // expires when the loop ends
  std::uint64_t id_ = 0;
};

// ---------------------------------------------------------------------------------------
// External event sources

// External event sources: another event loop's work (a toolkit's main context) driven
// from this loop, so that both make progress in one thread. Every turn in the source's
// mode first asks prepare() which fds to wait on and how long the loop may sleep for the
// source's sake, waits together with its own work, then hands the fds' ready events to
// dispatch(), before the loop's own fd callbacks, timers and tasks. prepare() and
// dispatch() always come in pairs with nothing of the loop's own in between; a nested
// turn run from inside dispatch() prepares and dispatches the source again, so a source
// must allow that (a toolkit context does).
class ExternalEventSource {
 public:
  struct PollFd {
    int fd = -1;
    FdEvents events = FdEvents::None;  // Readable, Writable
    FdEvents ready = FdEvents::None;   // filled in before dispatch()
  };

  virtual ~ExternalEventSource() = default;
  // Appends the fds to wait on to `fds` (given empty) and returns the longest the loop may
  // wait: zero when the source has work now, Duration::max() for no limit.
  virtual Duration prepare(std::vector<PollFd>& fds) = 0;
  // Called after every prepare(), with the same fds and their ready events. Returns
  // whether anything ran.
  virtual bool dispatch(std::vector<PollFd>& fds) = 0;
};

// Registration of an ExternalEventSource with a loop; destroying or reset()ting it
// removes the source (which must outlive the registration). One that outlives its loop
// is inactive and does nothing.
// REQUIRES: used and destroyed on the loop's thread.
class EventSourceRegistration {
 public:
  EventSourceRegistration() = default;
  EventSourceRegistration(EventSourceRegistration&& other) noexcept;
  EventSourceRegistration& operator=(EventSourceRegistration&& other) noexcept;
  ~EventSourceRegistration();

  bool isActive() const { return loop_ != nullptr && !loopLife_.expired(); }
  void reset();

 private:
  friend class RunLoop;
  EventSourceRegistration(RunLoop* loop, std::weak_ptr<const void> loopLife, std::uint64_t id)
      : loop_(loop), loopLife_(std::move(loopLife)), id_(id) {}
  RunLoop* loop_ = nullptr;
  std::weak_ptr<const void> loopLife_;  // expires when the loop ends
  std::uint64_t id_ = 0;
};

// ---------------------------------------------------------------------------------------
// Run loop

class RunLoop {
 public:
  using Task = std::function<void()>;

  // The main thread's loop. The main thread is the one that called setMainThread(), or
  // else the first thread to call main().
  static RunLoop& main();
  static void setMainThread();
  static bool isMainThread();
  // This thread's loop, made on first use.
  static RunLoop& current();

  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // True when called on this loop's thread.
  bool isCurrent() const;

  // Queues fn to run on this loop in `mode`. Any thread.
  void post(Task fn, std::string_view mode = kDefaultRunLoopMode, WakeUp wake = WakeUp::Now);
  // As post(), but the task is dropped when `target` is gone by the time it would run.
  void post(WeakHandle target, Task fn, std::string_view mode = kDefaultRunLoopMode,
            WakeUp wake = WakeUp::Now);
  // Holds `object` until a later turn of this loop: what is let go of inside one of its own
  // callbacks is destroyed once that callback is over. Any thread.
  template <typename T>
  void releaseLater(std::shared_ptr<T> object) {
    post([kept = std::move(object)] {});
  }

  // Runs fn first thing when this loop ends, while its watches and timers still work,
  // unless `target` is gone by then. An object that may outlive the loop (a static of the
  // main thread, whose loop ends before the statics at exit) may close what it has on the
  // loop here; it need not: once the loop has ended, what is left on it does nothing.
  // REQUIRES: called on this loop's thread.
  void atTeardown(WeakHandle target, Task fn);

  // Runs fn at the end of every outermost turn of this loop in one of its common modes (a
  // turn run from inside a callback does not count, nor one in a private mode), for as long
  // as `target` lives: what a turn changed is settled there before the loop waits again, as
  // the toolkit lays out and draws its windows. fn may run turns itself; those do not call
  // it again.
  // REQUIRES: called on this loop's thread.
  void afterEachTurn(WeakHandle target, Task fn);

  // Makes `mode` one of the modes in which kRunLoopCommonModes items run. Any thread.
  void addCommonMode(std::string_view mode);

  // Watches fd for `events`; callback gets the events that are ready (Error for errors
  // and hang-ups). One watch per fd per loop.
  // REQUIRES: called on this loop's thread.
  [[nodiscard]] FdWatch watchFd(int fd, FdEvents events, std::function<void(FdEvents)> callback,
                                std::string_view mode = kDefaultRunLoopMode);

  // Drives `source` from this loop's turns in `mode` (see ExternalEventSource).
  // REQUIRES: called on this loop's thread.
  [[nodiscard]] EventSourceRegistration addEventSource(ExternalEventSource& source,
                                                       std::string_view mode = kRunLoopCommonModes);

  // Runs until stop() (the innermost run() ends first).
  // REQUIRES (all run functions): called on this loop's thread.
  void run(std::string_view mode = kDefaultRunLoopMode);
  // Waits up to `timeout` (real time) for work, handles what is ready; returns whether
  // anything ran.
  bool runOnce(Duration timeout, std::string_view mode = kDefaultRunLoopMode);
  // Runs until pred() holds or `timeout` (real time) passes; returns pred()'s final value.
  // pred() is looked at after every turn and at least every few milliseconds, so another
  // thread may change what it reads without waking the loop.
  [[nodiscard]] bool runUntil(const std::function<bool()>& pred, Duration timeout,
                              std::string_view mode = kDefaultRunLoopMode);
  // Runs until Clock::now() reaches `deadline` (virtual time when a VirtualClock is in
  // place) or stop() is called.
  void runUntilDate(TimePoint deadline, std::string_view mode = kDefaultRunLoopMode);

  // Ends the innermost run() or runUntilDate() of this loop. Any thread.
  void stop();
  // Makes a waiting run turn return. Any thread.
  void wakeUp();

  // Pass-key for the loop's internal helpers.
  class Key {
    friend class RunLoop;
    friend struct detail::LoopAccess;
    Key() = default;
  };
  struct State;
  State& state(Key) { return *state_; }

 private:
  friend class FdWatch;
  friend class EventSourceRegistration;
  friend struct detail::LoopAccess;
  RunLoop();
  // Ends the loop (what the destructor does; at most once): runs the teardowns, drops
  // pending work, and from then on takes no posts, timers or watches.
  void end();
  void removeEventSource(std::uint64_t id);
  void removeWatch(std::uint64_t id);
  void setWatchEvents(std::uint64_t id, FdEvents events);
  void reassignWatch(std::uint64_t id, FdEvents events, std::function<void(FdEvents)> callback,
                     std::string_view mode);
  bool runTurn(TimePoint realDeadline, std::string_view mode);
  bool runTurnInside(TimePoint realDeadline, std::string_view mode);
  void runTurnEnds(std::string_view mode);

  std::unique_ptr<State> state_;
};

// ---------------------------------------------------------------------------------------
// Timers

// A timer on a run loop. The object is the timer's owner: destroying it invalidates it,
// so a timer that is a member dies with its object. A repeating timer keeps its schedule
// (fire dates are start + n * interval; dates missed while the loop was busy are
// skipped). Firing happens only through the loop.
// Thread safety: invalidate() and isValid() from any thread; once invalidate() has
// returned the callback does not start again (a call already running on the loop's
// thread finishes).
class Timer {
 public:
  enum class Repeats { No, Yes };
  using Callback = std::function<void()>;

  // On the current thread's loop, in the default mode.
  [[nodiscard]] static std::unique_ptr<Timer> scheduled(Duration interval, Repeats repeats,
                                                        Callback fn);
  // On `loop` (any thread may schedule on any live loop) in `mode`.
  [[nodiscard]] static std::unique_ptr<Timer> scheduled(RunLoop& loop, std::string_view mode,
                                                        Duration interval, Repeats repeats,
                                                        Callback fn);

  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void invalidate();
  bool isValid() const;
  Duration interval() const;
  TimePoint fireDate() const;

  struct State;
  explicit Timer(std::shared_ptr<State> state, RunLoop::Key) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// ---------------------------------------------------------------------------------------
// Delayed calls and perform-on-main

// Runs fn on the current thread's loop (default mode) after `delay`, unless `target` is
// gone by then or the request is cancelled.
void performAfterDelay(const WeakHandle& target, Duration delay, std::function<void()> fn);
// Cancels every delayed call for `target` pending on the current thread's loop.
void cancelPreviousPerformRequests(const WeakHandle& target);

enum class WaitUntilDone { No, Yes };

// Runs fn on the main loop (common modes). From the main thread with WaitUntilDone::Yes
// it runs at once. Waiting from another thread blocks until the main loop has run fn.
// When there is no main loop (not yet made, or already destroyed at exit) fn is dropped
// and a waiter is released; so is fn posted while the main loop is being destroyed, as
// its thread ends: other threads may call this up to the very end. `wake` as for RunLoop::post (a waiting call wakes Now).
void performOnMainThread(std::function<void()> fn, WaitUntilDone wait, WakeUp wake = WakeUp::Now);
// As above; fn is dropped (and a waiter released) when `target` is gone.
void performOnMainThread(const WeakHandle& target, std::function<void()> fn, WaitUntilDone wait,
                         WakeUp wake = WakeUp::Now);

}  // namespace platform
