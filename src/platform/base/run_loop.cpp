#include "platform/base/run_loop.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/log.h"

namespace platform {

// ---------------------------------------------------------------------------------------
// Clock

namespace {

std::atomic<VirtualClock*> gVirtualClock{nullptr};

// Every live loop, so that advancing the virtual clock can wake them. Never destroyed:
// loops of threads that outlive static destruction still unregister safely.
struct LoopRegistry {
  std::mutex mutex;
  std::set<RunLoop*> loops;
};
LoopRegistry& loopRegistry() {
  static auto* registry = new LoopRegistry;
  return *registry;
}

void wakeAllLoops() {
  auto& registry = loopRegistry();
  std::lock_guard lock(registry.mutex);
  for (RunLoop* loop : registry.loops) loop->wakeUp();
}

}  // namespace

struct VirtualClock::State {
  mutable std::mutex mutex;
  TimePoint now;
  TimePoint created;
  std::chrono::system_clock::time_point createdWall;
};

TimePoint Clock::now() {
  if (VirtualClock* clock = gVirtualClock.load(std::memory_order_acquire)) return clock->now();
  return std::chrono::steady_clock::now();
}

std::chrono::system_clock::time_point Clock::wallNow() {
  if (VirtualClock* clock = gVirtualClock.load(std::memory_order_acquire)) return clock->wallNow();
  return std::chrono::system_clock::now();
}

bool Clock::isVirtual() {
  return gVirtualClock.load(std::memory_order_acquire) != nullptr;
}

void Clock::setVirtual(VirtualClock* clock) {
  gVirtualClock.store(clock, std::memory_order_release);
  wakeAllLoops();
}

VirtualClock::VirtualClock() : state_(std::make_unique<State>()) {
  state_->now = state_->created = std::chrono::steady_clock::now();
  state_->createdWall = std::chrono::system_clock::now();
  Clock::setVirtual(this);
}

VirtualClock::~VirtualClock() {
  Clock::setVirtual(nullptr);
}

TimePoint VirtualClock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

std::chrono::system_clock::time_point VirtualClock::wallNow() const {
  std::lock_guard lock(state_->mutex);
  return state_->createdWall + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                   state_->now - state_->created);
}

void VirtualClock::advance(Duration by) {
  {
    std::lock_guard lock(state_->mutex);
    state_->now += by;
  }
  wakeAllLoops();
}

// ---------------------------------------------------------------------------------------
// Internal state

struct Timer::State {
  std::mutex mutex;
  bool valid = true;
  TimePoint fireDate;
  Duration interval{};
  bool repeats = false;
  std::string mode;
  Callback fn;
  // Delayed calls: dropped when the target is gone; found by cancelPreviousPerformRequests.
  bool isPerformRequest = false;
  std::optional<WeakHandle> target;
};

namespace {

// The mode of a posted task. The two modes nearly every task uses are kept as views of
// their constants, so a post allocates nothing for its mode.
class TaskMode {
 public:
  explicit TaskMode(std::string_view mode) {
    if (mode == kDefaultRunLoopMode) {
      constant_ = kDefaultRunLoopMode;
    } else if (mode == kRunLoopCommonModes) {
      constant_ = kRunLoopCommonModes;
    } else {
      owned_ = std::string(mode);
    }
  }
  std::string_view view() const { return constant_.empty() ? std::string_view(owned_) : constant_; }

 private:
  std::string_view constant_;
  std::string owned_;
};

struct PostedTask {
  RunLoop::Task fn;
  TaskMode mode;
  std::optional<WeakHandle> target;
};

struct Watch {
  int fd = -1;
  FdEvents events = FdEvents::None;
  std::function<void(FdEvents)> callback;
  std::string mode;
  bool registered = false;
  std::uint32_t armed = 0;
  // Callbacks replaced (reassign) while one of them runs: kept until it has returned.
  int dispatching = 0;
  std::vector<std::function<void(FdEvents)>> retired;
};

struct EventSource {
  ExternalEventSource* source = nullptr;
  std::string mode;
  bool removed = false;
};

// A source prepared for this turn, with the fds it asked for.
struct PreparedSource {
  std::shared_ptr<EventSource> entry;
  std::vector<ExternalEventSource::PollFd> fds;
};

short toPoll(FdEvents events) {
  short out = 0;
  if (any(events & FdEvents::Readable)) out |= POLLIN;
  if (any(events & FdEvents::Writable)) out |= POLLOUT;
  return out;
}

FdEvents fromPoll(short revents) {
  FdEvents ready = FdEvents::None;
  if (revents & (POLLIN | POLLPRI)) ready = ready | FdEvents::Readable;
  if (revents & POLLOUT) ready = ready | FdEvents::Writable;
  if (revents & (POLLERR | POLLHUP | POLLNVAL)) ready = ready | FdEvents::Error;
  return ready;
}

std::uint32_t toEpoll(FdEvents events) {
  std::uint32_t out = 0;
  if (any(events & FdEvents::Readable)) out |= EPOLLIN;
  if (any(events & FdEvents::Writable)) out |= EPOLLOUT;
  if (any(events & FdEvents::Priority)) out |= EPOLLPRI;
  return out;
}

// Ends the process on a broken invariant of the loop itself (no fd, no epoll).
[[noreturn]] void fatal(const char* what) {
  log(std::string("RunLoop: ") + what + " failed, errno " + std::to_string(errno));
  std::abort();
}

std::atomic<RunLoop*> gMainLoop{nullptr};
std::atomic<bool> gMainLoopGone{false};
std::mutex gMainMutex;
// This thread's loop. The pointer is plain (it stays readable while the thread's other
// thread-locals are destroyed, and through the statics' destruction at exit); the holder
// below owns the loop and ends it with the thread.
thread_local RunLoop* tCurrentLoop = nullptr;
// The main thread's loop once its thread has ended it: kept, inert, for the statics that
// are destroyed after it (a shared instance holding a connection): what they still do
// with the loop, or with a watch or timer on it, does nothing. Never destroyed, nor are
// the ended main loops before it (a process that makes main threads in turn, as tests
// do, may still hold pointers to them).
std::atomic<RunLoop*> gEndedMainLoop{nullptr};
void keepEndedMainLoop(std::unique_ptr<RunLoop> loop) {
  static auto* kept = new std::vector<std::unique_ptr<RunLoop>>;
  std::lock_guard lock(gMainMutex);
  kept->push_back(std::move(loop));
}
// Turns of this thread's loop in progress (more than one when a turn runs a nested one).
thread_local int tTurnDepth = 0;

}  // namespace

struct RunLoop::State {
  std::thread::id owner = std::this_thread::get_id();
  int epollFd = -1;
  std::atomic<int> wakeFd{-1};  // -1 once the loop has ended
  std::atomic<bool> stopRequested{false};
  // Expires when the loop ends: watches and registrations made on it then let go of
  // nothing, so one that outlives the loop is destroyed safely.
  std::shared_ptr<char> life = std::make_shared<char>(0);

  std::mutex mutex;  // guards the members below, up to the owner-only section
  std::vector<PostedTask> tasks;
  std::vector<std::shared_ptr<Timer::State>> timers;
  std::set<std::string, std::less<>> commonModes{std::string(kDefaultRunLoopMode)};
  std::uint64_t commonModesVersion = 0;  // bumped by addCommonMode
  // The owner is in (or on its way into) a wait that nothing already queued would cut
  // short: the next post or timer must write to wakeFd. Set by the owner when it decides
  // to wait, cleared by the first thread that wakes it, so a burst of posts from other
  // threads costs one write, and posts from the loop's own thread cost none.
  bool sleeping = false;
  // The loop has ended: posts and timers are dropped as they come.
  bool ended = false;

  // Owner thread only.
  std::map<std::uint64_t, std::shared_ptr<Watch>> watches;
  std::uint64_t nextWatchId = 1;
  std::map<std::uint64_t, std::shared_ptr<EventSource>> sources;
  std::uint64_t nextSourceId = 1;
  std::vector<std::pair<WeakHandle, RunLoop::Task>> teardowns;
  // What runs after each outermost turn in a common mode (afterEachTurn).
  std::vector<std::pair<WeakHandle, RunLoop::Task>> turnEnds;
  // Loops this one's thread posted to with WakeUp::Batched while they slept, to wake
  // when this loop is about to wait; since when the first has waited.
  std::vector<RunLoop*> batchedWakes;
  std::chrono::steady_clock::time_point oldestBatchedWake;
  // The epoll set matches the watches as armed for `armedMode` and `armedVersion` unless
  // a watch changed since: only then does a turn go through them again.
  bool watchesDirty = true;
  std::string armedMode;
  std::uint64_t armedVersion = 0;

  // REQUIRES: mutex held.
  bool runsIn(std::string_view itemMode, std::string_view mode) const {
    if (itemMode == mode) return true;
    return itemMode == kRunLoopCommonModes && commonModes.find(mode) != commonModes.end();
  }

  // Whether the owner must be woken for new work; clears the mark.
  // REQUIRES: mutex held.
  bool takeSleeping() { return std::exchange(sleeping, false); }

  // Adds a timer and wakes the owner when it waits with a time-out taken before it.
  void addTimer(std::shared_ptr<Timer::State> timer) {
    bool wake;
    {
      std::lock_guard lock(mutex);
      if (ended) {
        std::lock_guard timerLock(timer->mutex);
        timer->valid = false;
        return;  // the timer's callback goes with its owner
      }
      timers.push_back(std::move(timer));
      wake = takeSleeping();
    }
    if (wake) signalWake();
  }

  void signalWake() const {
    const int fd = wakeFd.load();
    if (fd < 0) return;  // ended: nothing to wake
    std::uint64_t one = 1;
    // EAGAIN means the counter is already non-zero: the loop will wake anyway.
    [[maybe_unused]] auto n = write(fd, &one, sizeof one);
  }

  static State& stateOf(RunLoop& loop);

  // Wakes the loops whose wake-ups were batched, those still alive and still asleep
  // (a loop that woke meanwhile has seen the tasks). REQUIRES: owner thread.
  void sendBatchedWakes() {
    if (batchedWakes.empty()) return;
    auto targets = std::exchange(batchedWakes, {});
    auto& registry = loopRegistry();
    std::lock_guard registryLock(registry.mutex);
    for (RunLoop* target : targets) {
      if (registry.loops.count(target) == 0) continue;  // destroyed meanwhile
      State& t = stateOf(*target);
      bool wake;
      {
        std::lock_guard lock(t.mutex);
        wake = t.takeSleeping();
      }
      if (wake) t.signalWake();
    }
  }
};

struct detail::LoopAccess {
  static RunLoop::State& state(RunLoop& loop) { return loop.state(RunLoop::Key{}); }
  static RunLoop::Key key() { return RunLoop::Key{}; }
  static void end(RunLoop& loop) { loop.end(); }
};

RunLoop::State& RunLoop::State::stateOf(RunLoop& loop) {
  return detail::LoopAccess::state(loop);
}

namespace {

// Queues a task on `loop` and sees that the loop wakes for it. Batched only from inside a
// turn of the poster's own loop, which sends the wake-up before it waits; the target's
// mark stays, so that other posters still wake it at once.
void enqueue(RunLoop& loop, PostedTask task, WakeUp wake) {
  RunLoop::State& s = detail::LoopAccess::state(loop);
  RunLoop* poster = wake == WakeUp::Batched && tTurnDepth > 0 ? tCurrentLoop : nullptr;
  if (poster == &loop) poster = nullptr;  // a loop looks at its own queue before waiting
  bool signal;
  {
    std::unique_lock lock(s.mutex);
    if (s.ended) {
      lock.unlock();
      return;  // dropped here, outside the lock (a waiting perform is released)
    }
    s.tasks.push_back(std::move(task));
    signal = poster ? false : s.takeSleeping();
    if (poster && !s.sleeping) poster = nullptr;  // awake: it will see the task
  }
  if (signal) s.signalWake();
  if (!poster) return;
  RunLoop::State& own = detail::LoopAccess::state(*poster);
  if (own.batchedWakes.empty()) own.oldestBatchedWake = std::chrono::steady_clock::now();
  if (std::find(own.batchedWakes.begin(), own.batchedWakes.end(), &loop) ==
      own.batchedWakes.end()) {
    own.batchedWakes.push_back(&loop);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// RunLoop

RunLoop::RunLoop() : state_(std::make_unique<State>()) {
  state_->epollFd = epoll_create1(EPOLL_CLOEXEC);
  if (state_->epollFd < 0) fatal("epoll_create1");
  state_->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state_->wakeFd < 0) fatal("eventfd");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = 0;  // watch ids start at 1
  if (epoll_ctl(state_->epollFd, EPOLL_CTL_ADD, state_->wakeFd, &ev) != 0) fatal("epoll_ctl");
  auto& registry = loopRegistry();
  std::lock_guard lock(registry.mutex);
  registry.loops.insert(this);
}

RunLoop::~RunLoop() {
  end();
}

void RunLoop::end() {
  if (state_->life == nullptr) return;  // already ended
  // A teardown may register another (an object it closes may hold one of its own).
  while (!state_->teardowns.empty()) {
    auto teardowns = std::exchange(state_->teardowns, {});
    for (auto& [target, fn] : teardowns) {
      if (target.isAlive()) fn();
    }
  }
  {
    auto& registry = loopRegistry();
    std::lock_guard lock(registry.mutex);
    registry.loops.erase(this);
  }
  {
    std::lock_guard lock(gMainMutex);
    if (gMainLoop.load() == this) {
      gMainLoop.store(nullptr);
      gMainLoopGone.store(true);
    }
  }
  // From here on the loop takes nothing new: what the pending work's captures post or
  // schedule as they are destroyed is dropped, and watches still held elsewhere are inert.
  state_->life.reset();
  // Drop pending work outside the lock: dropping a waiting perform releases its waiter.
  std::vector<PostedTask> tasks;
  std::vector<std::shared_ptr<Timer::State>> timers;
  {
    std::lock_guard lock(state_->mutex);
    state_->ended = true;
    tasks.swap(state_->tasks);
    timers.swap(state_->timers);
  }
  tasks.clear();
  for (auto& timer : timers) {
    std::lock_guard timerLock(timer->mutex);
    timer->valid = false;  // it will never fire; its owner still holds (and ends) it
  }
  timers.clear();
  state_->watches.clear();
  state_->sources.clear();
  state_->teardowns.clear();
  state_->turnEnds.clear();
  state_->sendBatchedWakes();
  close(state_->wakeFd.exchange(-1));
  close(std::exchange(state_->epollFd, -1));
}

namespace {

// Owns this thread's loop and ends it when the thread ends. The main thread's loop is
// ended but kept (see gEndedMainLoop): it ends at exit, before the statics that may hold
// a connection or a timer on it are destroyed.
struct ThreadLoopHolder {
  std::unique_ptr<RunLoop> loop;
  ~ThreadLoopHolder() {
    if (!loop) return;
    bool isMain;
    {
      std::lock_guard lock(gMainMutex);
      isMain = gMainLoop.load() == loop.get();
    }
    if (isMain) {
      gEndedMainLoop.store(loop.get());  // before main() could find no loop at all
      detail::LoopAccess::end(*loop);
      keepEndedMainLoop(std::move(loop));
      return;  // tCurrentLoop keeps pointing at the ended loop
    }
    loop.reset();
    tCurrentLoop = nullptr;
  }
};
thread_local ThreadLoopHolder tLoopHolder;

}  // namespace

RunLoop& RunLoop::current() {
  if (!tCurrentLoop) {
    tLoopHolder.loop.reset(new RunLoop());
    tCurrentLoop = tLoopHolder.loop.get();
  }
  return *tCurrentLoop;
}

void RunLoop::setMainThread() {
  RunLoop& loop = current();
  std::lock_guard lock(gMainMutex);
  gMainLoop.store(&loop);
}

RunLoop& RunLoop::main() {
  if (RunLoop* loop = gMainLoop.load()) return *loop;
  if (RunLoop* ended = gEndedMainLoop.load()) return *ended;  // at exit: takes nothing
  if (gMainLoopGone.load()) {
    log("RunLoop: the main run loop is used after it was destroyed");
    std::abort();
  }
  RunLoop& loop = current();
  std::lock_guard lock(gMainMutex);
  if (!gMainLoop.load()) gMainLoop.store(&loop);
  return *gMainLoop.load();
}

bool RunLoop::isMainThread() {
  // Compared, not asked: another thread's main loop may be going away meanwhile.
  RunLoop* loop = gMainLoop.load();
  return loop && loop == tCurrentLoop;
}

bool RunLoop::isCurrent() const {
  return state_->owner == std::this_thread::get_id();
}

void RunLoop::post(Task fn, std::string_view mode, WakeUp wake) {
  enqueue(*this, PostedTask{std::move(fn), TaskMode(mode), std::nullopt}, wake);
}

void RunLoop::post(WeakHandle target, Task fn, std::string_view mode, WakeUp wake) {
  enqueue(*this, PostedTask{std::move(fn), TaskMode(mode), std::move(target)}, wake);
}

void RunLoop::atTeardown(WeakHandle target, Task fn) {
  assert(isCurrent());
  if (state_->life == nullptr) return;  // ended: there is nothing left to close
  auto& teardowns = state_->teardowns;
  std::erase_if(teardowns, [](const auto& entry) { return !entry.first.isAlive(); });
  teardowns.emplace_back(std::move(target), std::move(fn));
}

void RunLoop::afterEachTurn(WeakHandle target, Task fn) {
  assert(isCurrent());
  if (state_->life == nullptr) return;  // ended: no turn runs any more
  auto& turnEnds = state_->turnEnds;
  std::erase_if(turnEnds, [](const auto& entry) { return !entry.first.isAlive(); });
  turnEnds.emplace_back(std::move(target), std::move(fn));
}

void RunLoop::addCommonMode(std::string_view mode) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->commonModes.emplace(mode).second) ++state_->commonModesVersion;
  }
  wakeUp();
}

void RunLoop::wakeUp() {
  state_->signalWake();
}

void RunLoop::stop() {
  state_->stopRequested.store(true);
  wakeUp();
}

FdWatch RunLoop::watchFd(int fd, FdEvents events, std::function<void(FdEvents)> callback,
                         std::string_view mode) {
  assert(isCurrent());
  if (state_->life == nullptr) return FdWatch();  // ended
  for (const auto& [id, watch] : state_->watches) {
    if (watch->fd == fd) {
      log("RunLoop: fd " + std::to_string(fd) + " is already watched");
      return FdWatch();
    }
  }
  auto watch = std::make_shared<Watch>();
  watch->fd = fd;
  watch->events = events;
  watch->callback = std::move(callback);
  watch->mode = std::string(mode);
  std::uint64_t id = state_->nextWatchId++;
  state_->watches.emplace(id, std::move(watch));
  state_->watchesDirty = true;
  return FdWatch(this, state_->life, id);
}

EventSourceRegistration RunLoop::addEventSource(ExternalEventSource& source,
                                                std::string_view mode) {
  assert(isCurrent());
  if (state_->life == nullptr) return EventSourceRegistration();  // ended
  auto entry = std::make_shared<EventSource>();
  entry->source = &source;
  entry->mode = std::string(mode);
  std::uint64_t id = state_->nextSourceId++;
  state_->sources.emplace(id, std::move(entry));
  return EventSourceRegistration(this, state_->life, id);
}

void RunLoop::removeEventSource(std::uint64_t id) {
  assert(isCurrent());
  auto it = state_->sources.find(id);
  if (it == state_->sources.end()) return;
  it->second->removed = true;  // a turn that prepared it skips its dispatch
  state_->sources.erase(it);
}

void RunLoop::removeWatch(std::uint64_t id) {
  assert(isCurrent());
  auto it = state_->watches.find(id);
  if (it == state_->watches.end()) return;
  // The owner may already have closed the fd; the kernel then dropped it itself.
  if (it->second->registered) epoll_ctl(state_->epollFd, EPOLL_CTL_DEL, it->second->fd, nullptr);
  state_->watches.erase(it);
}

void RunLoop::setWatchEvents(std::uint64_t id, FdEvents events) {
  assert(isCurrent());
  auto it = state_->watches.find(id);
  if (it == state_->watches.end() || it->second->events == events) return;
  it->second->events = events;
  state_->watchesDirty = true;
}

void RunLoop::reassignWatch(std::uint64_t id, FdEvents events,
                            std::function<void(FdEvents)> callback, std::string_view mode) {
  assert(isCurrent());
  auto it = state_->watches.find(id);
  if (it == state_->watches.end()) return;
  Watch& watch = *it->second;
  // The callback being replaced may be the one running now: it stays alive until then.
  if (watch.dispatching > 0) watch.retired.push_back(std::move(watch.callback));
  watch.callback = std::move(callback);
  if (watch.events != events || watch.mode != mode) {
    watch.events = events;
    watch.mode = std::string(mode);
    state_->watchesDirty = true;
  }
}

bool RunLoop::runTurn(TimePoint realDeadline, std::string_view mode) {
  assert(isCurrent());
  if (state_->life == nullptr) return false;  // ended: nothing runs on it any more
  ++tTurnDepth;
  bool didWork = runTurnInside(realDeadline, mode);
  --tTurnDepth;
  if (tTurnDepth == 0 && state_->life && !state_->turnEnds.empty()) runTurnEnds(mode);
  return didWork;
}

void RunLoop::runTurnEnds(std::string_view mode) {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    if (!s.runsIn(kRunLoopCommonModes, mode)) return;
  }
  // Counted as a turn of its own: turns that fn runs are nested ones and do not call it.
  ++tTurnDepth;
  // A copy: fn may add an entry, or end the loop.
  const auto turnEnds = s.turnEnds;
  for (const auto& [target, fn] : turnEnds)
    if (target.isAlive()) fn();
  --tTurnDepth;
}

bool RunLoop::runTurnInside(TimePoint realDeadline, std::string_view mode) {
  State& s = *state_;

  // Arm the watches of this mode and disarm the others. A disarmed fd leaves the epoll
  // set entirely, since epoll reports hang-ups even for an empty event mask. Nothing to
  // do when no watch changed and the mode is the one armed last time.
  {
    std::lock_guard lock(s.mutex);
    bool upToDate =
        !s.watchesDirty && s.armedMode == mode && s.armedVersion == s.commonModesVersion;
    if (!upToDate) {
      bool allArmed = true;
      for (auto& [id, watch] : s.watches) {
        std::uint32_t want = s.runsIn(watch->mode, mode) ? toEpoll(watch->events) : 0;
        if (want == 0) {
          if (watch->registered) epoll_ctl(s.epollFd, EPOLL_CTL_DEL, watch->fd, nullptr);
          watch->registered = false;
          watch->armed = 0;
          continue;
        }
        if (watch->registered && watch->armed == want) continue;
        epoll_event ev{};
        ev.events = want;
        ev.data.u64 = id;
        int op = watch->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        if (epoll_ctl(s.epollFd, op, watch->fd, &ev) == 0) {
          watch->registered = true;
          watch->armed = want;
        } else {
          allArmed = false;  // tried again next turn
          log("RunLoop: cannot watch fd " + std::to_string(watch->fd) + ", errno " +
              std::to_string(errno));
        }
      }
      s.watchesDirty = !allArmed;
      s.armedMode = std::string(mode);
      s.armedVersion = s.commonModesVersion;
    }
  }

  // The external sources of this mode say what they wait for, and for how long.
  std::vector<PreparedSource> prepared;
  Duration sourceWait = Duration::max();
  if (!s.sources.empty()) {
    std::vector<std::shared_ptr<EventSource>> entries;
    {
      std::lock_guard lock(s.mutex);
      for (const auto& [id, entry] : s.sources) {
        if (s.runsIn(entry->mode, mode)) entries.push_back(entry);
      }
    }
    for (auto& entry : entries) {
      if (entry->removed) continue;
      PreparedSource& p = prepared.emplace_back(PreparedSource{std::move(entry), {}});
      sourceWait = std::min(sourceWait, p.entry->source->prepare(p.fds));
    }
  }

  // How long to wait: not at all when something can run now; else until the next timer
  // (real clock only: a virtual clock wakes the loops when it moves), the deadline or
  // what an external source allows.
  int timeoutMs = -1;
  {
    std::lock_guard lock(s.mutex);
    const TimePoint now = Clock::now();
    bool ready = std::any_of(s.tasks.begin(), s.tasks.end(),
                             [&](const PostedTask& t) { return s.runsIn(t.mode.view(), mode); });
    TimePoint wake = realDeadline;
    if (sourceWait <= Duration::zero()) {
      ready = true;
    } else if (sourceWait != Duration::max()) {
      auto realNow = std::chrono::steady_clock::now();
      if (sourceWait < TimePoint::max() - realNow) wake = std::min(wake, realNow + sourceWait);
    }
    for (const auto& timer : s.timers) {
      std::lock_guard timerLock(timer->mutex);
      if (!timer->valid || !s.runsIn(timer->mode, mode)) continue;
      if (timer->fireDate <= now) ready = true;
      if (!Clock::isVirtual()) wake = std::min(wake, timer->fireDate);
    }
    if (ready) {
      timeoutMs = 0;
    } else if (wake != TimePoint::max()) {
      auto left = wake - std::chrono::steady_clock::now();
      if (left <= Duration::zero()) {
        timeoutMs = 0;
      } else {
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        timeoutMs = int(std::min<decltype(ms)>(ms, INT_MAX));
      }
    }
    // Decided under the lock that posts take: a post after this point sees the mark and
    // wakes the wait; one before it made `ready` true.
    s.sleeping = timeoutMs != 0;
  }
  // Batched wake-ups go out before this loop waits, or once they have waited too long
  // for a loop that keeps busy. A loop with only its own fds to wait on first looks
  // whether one is ready: then it is still busy, and the wake-ups can wait.
  bool wakesPending = !s.batchedWakes.empty();
  if (wakesPending &&
      (std::chrono::steady_clock::now() - s.oldestBatchedWake >= kMaxBatchedWakeDelay ||
       (timeoutMs != 0 && !prepared.empty()))) {
    s.sendBatchedWakes();
    wakesPending = false;
  }

  epoll_event events[32];
  int n = 0;
  bool didWork = false;
  // Awake again: what is posted from here on (by this turn's own callbacks too) is seen
  // before the next wait, so it needs no write to the wake fd.
  auto markAwake = [&s] {
    std::lock_guard lock(s.mutex);
    s.sleeping = false;
  };
  if (prepared.empty()) {
    if (wakesPending && timeoutMs != 0) {
      n = epoll_wait(s.epollFd, events, 32, 0);
      if (n <= 0) s.sendBatchedWakes();
    }
    if (n <= 0) n = epoll_wait(s.epollFd, events, 32, timeoutMs);
    if (timeoutMs != 0) markAwake();
  } else {
    // The sources' fds change from turn to turn (and may be closed and their numbers
    // reused in between), so they are polled as given, beside the loop's own epoll set.
    std::vector<pollfd> polled{{s.epollFd, POLLIN, 0}};
    for (const auto& p : prepared) {
      for (const auto& fd : p.fds) polled.push_back({fd.fd, toPoll(fd.events), 0});
    }
    int ready = poll(polled.data(), polled.size(), timeoutMs);
    if (ready > 0 && polled[0].revents != 0) n = epoll_wait(s.epollFd, events, 32, 0);
    if (timeoutMs != 0) markAwake();
    std::size_t next = 1;
    for (auto& p : prepared) {
      for (auto& fd : p.fds) {
        fd.ready = ready > 0 ? fromPoll(polled[next].revents) : FdEvents::None;
        ++next;
      }
    }
    for (auto& p : prepared) {
      if (!p.entry->removed && p.entry->source->dispatch(p.fds)) didWork = true;
    }
  }
  if (n < 0) n = 0;  // EINTR: treat as a turn with no fd events

  for (int i = 0; i < n; ++i) {
    // epoll_event is packed: its data field may sit misaligned, so the key is copied out
    // rather than bound to a reference (as map::find would).
    const std::uint64_t key = events[i].data.u64;
    if (key == 0) {
      std::uint64_t count;
      [[maybe_unused]] auto r = read(s.wakeFd, &count, sizeof count);
      continue;
    }
    auto it = s.watches.find(key);
    if (it == s.watches.end()) continue;  // removed by an earlier callback of this turn
    std::shared_ptr<Watch> watch = it->second;
    if (!watch->registered) continue;
    FdEvents ready = FdEvents::None;
    if (events[i].events & EPOLLIN) ready = ready | FdEvents::Readable;
    if (events[i].events & EPOLLOUT) ready = ready | FdEvents::Writable;
    if (events[i].events & EPOLLPRI) ready = ready | FdEvents::Priority;
    if (events[i].events & (EPOLLERR | EPOLLHUP)) ready = ready | FdEvents::Error;
    didWork = true;
    ++watch->dispatching;
    watch->callback(ready);
    if (--watch->dispatching == 0) watch->retired.clear();
  }

  // Timers due now, earliest first. Invalid ones are pruned here.
  std::vector<std::shared_ptr<Timer::State>> due;
  std::vector<std::shared_ptr<Timer::State>> pruned;
  {
    std::lock_guard lock(s.mutex);
    const TimePoint now = Clock::now();
    std::size_t kept = 0;  // the valid timers move up, in place
    for (auto& timer : s.timers) {
      std::lock_guard timerLock(timer->mutex);  // the state stays where it is: safe to move
      if (!timer->valid) {
        pruned.push_back(std::move(timer));
        continue;
      }
      if (s.runsIn(timer->mode, mode) && timer->fireDate <= now) due.push_back(timer);
      if (&s.timers[kept] != &timer) s.timers[kept] = std::move(timer);
      ++kept;
    }
    s.timers.resize(kept);
  }
  std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
    return a->fireDate < b->fireDate;  // stable read: only this thread moves fire dates
  });
  pruned.clear();
  for (auto& timer : due) {
    Timer::Callback fn;
    {
      std::lock_guard timerLock(timer->mutex);
      if (!timer->valid) continue;  // invalidated by an earlier callback of this turn
      if (timer->target && !timer->target->isAlive()) {
        timer->valid = false;  // receiver gone: drop the call
        fn = std::move(timer->fn);
        timer->fn = nullptr;
        continue;
      }
      if (timer->repeats) {
        const TimePoint now = Clock::now();
        timer->fireDate += timer->interval;
        if (timer->fireDate <= now) {
          auto behind = (now - timer->fireDate) / timer->interval + 1;
          timer->fireDate += behind * timer->interval;
        }
        fn = timer->fn;
      } else {
        timer->valid = false;
        fn = std::move(timer->fn);
        timer->fn = nullptr;
      }
    }
    didWork = true;
    if (fn) fn();
  }

  // Posted tasks of this mode that were queued before this point; later ones wait for
  // the next turn, so a task that posts itself again cannot starve the loop.
  std::vector<PostedTask> batch;
  {
    std::lock_guard lock(s.mutex);
    if (std::all_of(s.tasks.begin(), s.tasks.end(),
                    [&](const PostedTask& t) { return s.runsIn(t.mode.view(), mode); })) {
      batch.swap(s.tasks);
    } else {
      std::vector<PostedTask> rest;
      for (auto& task : s.tasks) {
        if (s.runsIn(task.mode.view(), mode))
          batch.push_back(std::move(task));
        else
          rest.push_back(std::move(task));
      }
      s.tasks.swap(rest);
    }
  }
  for (auto& task : batch) {
    if (!task.target || task.target->isAlive()) {
      didWork = true;
      task.fn();
    }
    task.fn = nullptr;  // releases what the task held (and a perform waiter) right away
  }
  return didWork;
}

namespace {
TimePoint realDeadlineAfter(Duration timeout) {
  auto now = std::chrono::steady_clock::now();
  if (timeout >= TimePoint::max() - now) return TimePoint::max();
  return now + timeout;
}
}  // namespace

void RunLoop::run(std::string_view mode) {
  assert(isCurrent());
  while (state_->life && !state_->stopRequested.exchange(false)) runTurn(TimePoint::max(), mode);
}

bool RunLoop::runOnce(Duration timeout, std::string_view mode) {
  return runTurn(realDeadlineAfter(timeout), mode);
}

bool RunLoop::runUntil(const std::function<bool()>& pred, Duration timeout, std::string_view mode) {
  // The predicate may be changed by another thread that does not wake this loop, so
  // it is looked at again after a short wait even when nothing ran.
  constexpr Duration kRecheck = std::chrono::milliseconds(5);
  const TimePoint deadline = realDeadlineAfter(timeout);
  while (!pred()) {
    if (state_->life == nullptr) return false;  // ended: nothing will change
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return pred();
    runTurn(std::min(deadline, now + kRecheck), mode);
  }
  return true;
}

void RunLoop::runUntilDate(TimePoint deadline, std::string_view mode) {
  while (state_->life && !state_->stopRequested.exchange(false)) {
    if (Clock::now() >= deadline) return;
    runTurn(Clock::isVirtual() ? TimePoint::max() : deadline, mode);
  }
}

// ---------------------------------------------------------------------------------------
// FdWatch

FdWatch::FdWatch(FdWatch&& other) noexcept
    : loop_(std::exchange(other.loop_, nullptr)),
      loopLife_(std::move(other.loopLife_)),
      id_(other.id_) {}

FdWatch& FdWatch::operator=(FdWatch&& other) noexcept {
  if (this != &other) {
    reset();
    loop_ = std::exchange(other.loop_, nullptr);
    loopLife_ = std::move(other.loopLife_);
    id_ = other.id_;
  }
  return *this;
}

FdWatch::~FdWatch() {
  reset();
}

void FdWatch::setEvents(FdEvents events) {
  if (RunLoop* loop = liveLoop()) loop->setWatchEvents(id_, events);
}

void FdWatch::reassign(FdEvents events, std::function<void(FdEvents)> callback,
                       std::string_view mode) {
  if (RunLoop* loop = liveLoop()) loop->reassignWatch(id_, events, std::move(callback), mode);
}

void FdWatch::reset() {
  RunLoop* loop = liveLoop();
  loop_ = nullptr;
  loopLife_.reset();
  if (loop) loop->removeWatch(id_);
}

// ---------------------------------------------------------------------------------------
// EventSourceRegistration

EventSourceRegistration::EventSourceRegistration(EventSourceRegistration&& other) noexcept
    : loop_(std::exchange(other.loop_, nullptr)),
      loopLife_(std::move(other.loopLife_)),
      id_(other.id_) {}

EventSourceRegistration& EventSourceRegistration::operator=(
    EventSourceRegistration&& other) noexcept {
  if (this != &other) {
    reset();
    loop_ = std::exchange(other.loop_, nullptr);
    loopLife_ = std::move(other.loopLife_);
    id_ = other.id_;
  }
  return *this;
}

EventSourceRegistration::~EventSourceRegistration() {
  reset();
}

void EventSourceRegistration::reset() {
  RunLoop* loop = loopLife_.expired() ? nullptr : loop_;
  loop_ = nullptr;
  loopLife_.reset();
  if (loop) loop->removeEventSource(id_);
}

// ---------------------------------------------------------------------------------------
// Timer

namespace {
// A zero or negative interval would make a repeating timer spin; the platform used
// 0.1 ms instead.
Duration sanitizedInterval(Duration interval) {
  constexpr Duration kMinimum = std::chrono::microseconds(100);
  return interval <= Duration::zero() ? kMinimum : interval;
}
}  // namespace

std::unique_ptr<Timer> Timer::scheduled(Duration interval, Repeats repeats, Callback fn) {
  return scheduled(RunLoop::current(), kDefaultRunLoopMode, interval, repeats, std::move(fn));
}

std::unique_ptr<Timer> Timer::scheduled(RunLoop& loop, std::string_view mode, Duration interval,
                                        Repeats repeats, Callback fn) {
  auto state = std::make_shared<State>();
  state->interval = sanitizedInterval(interval);
  state->fireDate = Clock::now() + (interval < Duration::zero() ? Duration::zero() : interval);
  state->repeats = repeats == Repeats::Yes;
  state->mode = std::string(mode);
  state->fn = std::move(fn);
  detail::LoopAccess::state(loop).addTimer(state);
  return std::make_unique<Timer>(std::move(state), detail::LoopAccess::key());
}

Timer::~Timer() {
  invalidate();
}

void Timer::invalidate() {
  Callback fn;  // destroyed after the lock is released
  std::lock_guard lock(state_->mutex);
  state_->valid = false;
  fn = std::move(state_->fn);
  state_->fn = nullptr;
}

bool Timer::isValid() const {
  std::lock_guard lock(state_->mutex);
  return state_->valid;
}

Duration Timer::interval() const {
  std::lock_guard lock(state_->mutex);
  return state_->interval;
}

TimePoint Timer::fireDate() const {
  std::lock_guard lock(state_->mutex);
  return state_->fireDate;
}

// ---------------------------------------------------------------------------------------
// Delayed calls and perform-on-main

void performAfterDelay(const WeakHandle& target, Duration delay, std::function<void()> fn) {
  RunLoop& loop = RunLoop::current();
  auto state = std::make_shared<Timer::State>();
  state->interval = sanitizedInterval(delay);
  state->fireDate = Clock::now() + (delay < Duration::zero() ? Duration::zero() : delay);
  state->mode = std::string(kDefaultRunLoopMode);
  state->fn = std::move(fn);
  state->isPerformRequest = true;
  state->target = target;
  detail::LoopAccess::state(loop).addTimer(std::move(state));
}

void cancelPreviousPerformRequests(const WeakHandle& target) {
  RunLoop::State& s = detail::LoopAccess::state(RunLoop::current());
  std::vector<Timer::Callback> dropped;  // destroyed after the locks are released
  std::lock_guard lock(s.mutex);
  for (auto& timer : s.timers) {
    std::lock_guard timerLock(timer->mutex);
    if (timer->isPerformRequest && timer->target && timer->target->sameTarget(target)) {
      timer->valid = false;
      dropped.push_back(std::move(timer->fn));
      timer->fn = nullptr;
    }
  }
}

namespace {

// Releases a thread waiting for a perform when the task has run or was dropped.
struct PerformWaiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return done; });
  }
};
struct PerformRelease {
  std::shared_ptr<PerformWaiter> waiter;
  ~PerformRelease() {
    std::lock_guard lock(waiter->mutex);
    waiter->done = true;
    waiter->cv.notify_all();
  }
};

void performOnMain(std::optional<WeakHandle> target, std::function<void()> fn, WaitUntilDone wait,
                   WakeUp wake) {
  if (wait == WaitUntilDone::Yes && RunLoop::isMainThread()) {
    if (!target || target->isAlive()) fn();
    return;
  }
  std::shared_ptr<PerformWaiter> waiter;
  if (wait == WaitUntilDone::Yes) {
    waiter = std::make_shared<PerformWaiter>();
    auto release = std::make_shared<PerformRelease>();
    release->waiter = waiter;
    fn = [inner = std::move(fn), release = std::move(release)] { inner(); };
    wake = WakeUp::Now;  // the waiting thread cannot send a batched one
  }
  {
    // Posted under the lock the main loop's destructor takes to let go of its place: the
    // loop either gets the task before it goes (and drops it, releasing a waiter) or is
    // already gone. The main thread's loop ends with its thread, which other threads
    // (a background load finishing at exit) cannot see coming.
    std::unique_lock lock(gMainMutex);
    RunLoop* main = gMainLoop.load();
    if (!main) {
      lock.unlock();
      log("RunLoop: no main run loop; a call for the main thread is dropped");
      return;  // a waiter is released as fn goes
    }
    if (target)
      main->post(std::move(*target), std::move(fn), kRunLoopCommonModes, wake);
    else
      main->post(std::move(fn), kRunLoopCommonModes, wake);
  }
  if (waiter) waiter->wait();
}

}  // namespace

void performOnMainThread(std::function<void()> fn, WaitUntilDone wait, WakeUp wake) {
  performOnMain(std::nullopt, std::move(fn), wait, wake);
}

void performOnMainThread(const WeakHandle& target, std::function<void()> fn, WaitUntilDone wait,
                         WakeUp wake) {
  performOnMain(target, std::move(fn), wait, wake);
}

}  // namespace platform
