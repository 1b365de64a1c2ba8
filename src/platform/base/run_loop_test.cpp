#include "platform/base/run_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/date.h"
#include "platform/base/log.h"
#include "support/run_loop_wait.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testsupport::waitFor;

constexpr std::string_view kPrivateMode = "HTTPRequestRunLoopMode";

// Runs body on a fresh thread, so that it gets a fresh loop of its own.
template <typename F>
void onFreshThread(F body) {
  std::thread thread(body);
  thread.join();
}

// Empties the main loop of what earlier tests may have left in the default mode.
void drainMainLoop() {
  while (RunLoop::main().runOnce(0ms)) {
  }
}

// ---------------------------------------------------------------------------------------
// RunLoop

TEST(RunLoopTest, PostedTasksRunInOrderOnTheLoopThread) {
  onFreshThread([] {
    RunLoop& loop = RunLoop::current();
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) loop.post([&order, i] { order.push_back(i); });
    EXPECT_TRUE(loop.runOnce(0ms));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  });
}

TEST(RunLoopTest, TaskPostedFromATaskRunsOnTheNextTurn) {
  onFreshThread([] {
    RunLoop& loop = RunLoop::current();
    int second = 0;
    loop.post([&] { loop.post([&] { ++second; }); });
    loop.runOnce(0ms);
    EXPECT_EQ(second, 0);
    loop.runOnce(0ms);
    EXPECT_EQ(second, 1);
  });
}

TEST(RunLoopTest, EachThreadHasItsOwnLoopAndMainIsTheMainThreads) {
  RunLoop& main = RunLoop::main();
  EXPECT_EQ(&main, &RunLoop::current());
  EXPECT_TRUE(RunLoop::isMainThread());
  onFreshThread([&] {
    EXPECT_NE(&RunLoop::current(), &main);
    EXPECT_EQ(&RunLoop::main(), &main);
    EXPECT_FALSE(RunLoop::isMainThread());
    EXPECT_FALSE(main.isCurrent());
  });
}

TEST(RunLoopTest, RunEndsWhenStoppedFromAnotherThread) {
  onFreshThread([] {
    RunLoop& loop = RunLoop::current();
    auto reaper = testsupport::armReaper();
    std::thread stopper([&] { loop.stop(); });
    loop.run();
    stopper.join();
  });
}

TEST(RunLoopTest, RunUntilReportsAPredicateThatNeverHolds) {
  onFreshThread([] { EXPECT_FALSE(RunLoop::current().runUntil([] { return false; }, 1ms)); });
}

struct ModeCase {
  std::string_view itemMode;
  std::string_view runMode;
  bool privateIsCommon;
  bool runs;
};

TEST(RunLoopTest, ModesRunOnlyWhatIsRegisteredInThem) {
  static const ModeCase cases[] = {
      {kDefaultRunLoopMode, kDefaultRunLoopMode, false, true},
      {kDefaultRunLoopMode, kPrivateMode, false, false},
      {kPrivateMode, kPrivateMode, false, true},
      {kPrivateMode, kDefaultRunLoopMode, false, false},
      {kRunLoopCommonModes, kDefaultRunLoopMode, false, true},
      {kRunLoopCommonModes, kPrivateMode, false, false},
      {kRunLoopCommonModes, kPrivateMode, true, true},
  };
  for (const auto& c : cases) {
    onFreshThread([&] {
      RunLoop& loop = RunLoop::current();
      if (c.privateIsCommon) loop.addCommonMode(kPrivateMode);
      bool ran = false;
      loop.post([&] { ran = true; }, c.itemMode);
      loop.runOnce(0ms, c.runMode);
      EXPECT_EQ(ran, c.runs) << c.itemMode << " in " << c.runMode << " common "
                             << c.privateIsCommon;
    });
  }
}

TEST(RunLoopTest, DefaultModeTaskWaitsOutAPrivateModeRunAndRunsLater) {
  onFreshThread([] {
    RunLoop& loop = RunLoop::current();
    std::vector<std::string> order;
    loop.post([&] { order.push_back("default"); });
    loop.post([&] { order.push_back("private"); }, kPrivateMode);
    ASSERT_TRUE(loop.runUntil([&] { return order.size() == 1; }, 5s, kPrivateMode));
    loop.runOnce(0ms, kPrivateMode);
    EXPECT_EQ(order, (std::vector<std::string>{"private"}));
    loop.runOnce(0ms);
    EXPECT_EQ(order, (std::vector<std::string>{"private", "default"}));
  });
}

TEST(RunLoopTest, TaskForAGoneTargetIsDropped) {
  onFreshThread([] {
    RunLoop& loop = RunLoop::current();
    auto target = std::make_shared<int>(0);
    WeakFactory factory;
    int ran = 0;
    loop.post(WeakHandle(target), [&] { ++ran; });
    loop.post(factory.handle(), [&] { ++ran; });
    target.reset();
    factory.invalidateHandles();
    loop.post(factory.handle(), [&] { ran += 10; });  // a fresh handle still works
    loop.runOnce(0ms);
    EXPECT_EQ(ran, 10);
  });
}

TEST(RunLoopTest, ReleasedLaterLivesUntilTheNextTurn) {
  onFreshThread([] {
    RunLoop& loop = RunLoop::current();
    auto object = std::make_shared<int>(7);
    std::weak_ptr<int> watched = object;
    loop.releaseLater(std::move(object));
    EXPECT_FALSE(watched.expired());
    loop.runOnce(0ms);
    EXPECT_TRUE(watched.expired());
  });
}

TEST(RunLoopTest, FdWatchReportsReadabilityHangUpAndStopsWhenReset) {
  onFreshThread([] {
    RunLoop& loop = RunLoop::current();
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    std::string received;
    FdEvents last = FdEvents::None;
    int calls = 0;
    FdWatch watch = loop.watchFd(fds[0], FdEvents::Readable, [&](FdEvents ready) {
      ++calls;
      last = ready;
      char buf[64];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n > 0) received.append(buf, size_t(n));
    });
    ASSERT_TRUE(watch.isActive());

    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    loop.runOnce(0ms, kPrivateMode);  // registered in the default mode only
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(loop.runUntil([&] { return received == "abc"; }, 5s));
    EXPECT_TRUE(any(last & FdEvents::Readable));

    close(fds[1]);
    ASSERT_TRUE(loop.runUntil([&] { return any(last & FdEvents::Error); }, 5s));

    watch.reset();
    EXPECT_FALSE(watch.isActive());
    int before = calls;
    loop.runOnce(0ms);
    EXPECT_EQ(calls, before);
    close(fds[0]);
  });
}

// The end of a turn is where a toolkit settles what the turn changed: after the outermost
// turns of the common modes only, for as long as the target lives, and without calling
// itself again from the turns it runs.
TEST(RunLoopTest, AfterEachTurnRunsAtTheEndOfOutermostCommonModeTurns) {
  onFreshThread([] {
    RunLoop& loop = RunLoop::current();
    std::vector<std::string> order;
    WeakFactory factory;
    loop.afterEachTurn(factory.handle(), [&] {
      order.push_back("end");
      // A turn run from here is a nested one: it does not end with this callback again.
      loop.post([&] { order.push_back("posted at the end"); });
      (void)loop.runOnce(0ms);
    });

    loop.post([&] {
      order.push_back("outer");
      loop.post([&] { order.push_back("inner"); });
      (void)loop.runOnce(0ms);  // nested: no end of turn here
    });
    (void)loop.runOnce(0ms);
    EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner", "end", "posted at the end"}));

    order.clear();
    (void)loop.runOnce(0ms, kPrivateMode);  // a private mode's turn is not the toolkit's
    EXPECT_TRUE(order.empty());
    loop.addCommonMode(kPrivateMode);
    (void)loop.runOnce(0ms, kPrivateMode);
    EXPECT_EQ(order, (std::vector<std::string>{"end", "posted at the end"}));

    order.clear();
    factory.invalidateHandles();
    (void)loop.runOnce(0ms);
    EXPECT_TRUE(order.empty());
  });
}

// An object that outlives its thread's loop (as a static outlives the main thread's loop
// at exit) closes its watch in the loop's teardown; one gone before the loop is skipped.
TEST(RunLoopTest, TeardownLetsAnObjectOutlivingTheLoopCloseItsWatch) {
  struct Holder {
    FdWatch watch;
    int teardowns = 0;
    WeakFactory weak;  // last member
  };
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  Holder survivor;
  int goneTeardowns = 0;
  onFreshThread([&] {
    RunLoop& loop = RunLoop::current();
    survivor.watch = loop.watchFd(fds[0], FdEvents::Readable, [](FdEvents) {});
    loop.atTeardown(survivor.weak.handle(), [&] {
      ++survivor.teardowns;
      survivor.watch.reset();
    });
    auto gone = std::make_unique<Holder>();
    loop.atTeardown(gone->weak.handle(), [&] { ++goneTeardowns; });
    gone.reset();
  });
  EXPECT_EQ(survivor.teardowns, 1);
  EXPECT_EQ(goneTeardowns, 0);
  EXPECT_FALSE(survivor.watch.isActive());
  close(fds[0]);
  close(fds[1]);
}

// What is registered on a loop may outlive it (an object of a worker thread kept after
// the thread ends): the watch, the event source's registration and the timer are then
// inactive, and using or destroying them touches nothing of the loop.
TEST(RunLoopTest, WatchRegistrationAndTimerOutlivingTheirLoopAreInert) {
  struct Source : ExternalEventSource {
    Duration prepare(std::vector<PollFd>&) override { return Duration::max(); }
    bool dispatch(std::vector<PollFd>&) override { return false; }
  };
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  Source source;
  FdWatch watch;
  EventSourceRegistration registration;
  std::unique_ptr<Timer> timer;
  onFreshThread([&] {
    RunLoop& loop = RunLoop::current();
    watch = loop.watchFd(fds[0], FdEvents::Readable, [](FdEvents) {});
    registration = loop.addEventSource(source);
    timer = Timer::scheduled(1h, Timer::Repeats::Yes, [] {});
    EXPECT_TRUE(watch.isActive());
    EXPECT_TRUE(registration.isActive());
  });
  EXPECT_FALSE(watch.isActive());
  EXPECT_FALSE(registration.isActive());
  EXPECT_FALSE(timer->isValid());
  watch.setEvents(FdEvents::Writable);
  watch.reassign(FdEvents::Readable, [](FdEvents) {});
  FdWatch moved = std::move(watch);
  moved.reset();
  registration.reset();
  timer.reset();
  close(fds[0]);
  close(fds[1]);
}

// At exit the main thread's loop ends with the thread, before the statics are destroyed.
// A static that holds a watch and a timer on it and, as it goes, closes them, posts, asks
// for the main thread and schedules again, does so safely: the loop has ended, and takes
// nothing.
struct OutlivesTheMainLoop {
  int fds[2] = {-1, -1};
  FdWatch watch;
  std::unique_ptr<Timer> timer;
  ~OutlivesTheMainLoop() {
    watch.reset();
    timer.reset();
    RunLoop& main = RunLoop::main();
    main.post([] { std::abort(); });
    performOnMainThread([] { std::abort(); }, WaitUntilDone::No);
    auto later =
        Timer::scheduled(main, kDefaultRunLoopMode, 0s, Timer::Repeats::No, [] { std::abort(); });
    if (later->isValid()) std::_Exit(3);
    FdWatch again = main.watchFd(fds[0], FdEvents::Readable, [](FdEvents) {});
    if (again.isActive()) std::_Exit(4);
    if (main.runOnce(0ms)) std::_Exit(5);
    close(fds[0]);
    close(fds[1]);
  }
};

// Run in a fresh process, which ends with exit().
TEST(RunLoopTest, StaticOutlivingTheMainLoopAtExitTouchesNothingOfIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ScopedLogCapture quiet;  // "no main run loop" as the static goes
        RunLoop::setMainThread();
        static OutlivesTheMainLoop holder;
        if (pipe2(holder.fds, O_CLOEXEC | O_NONBLOCK) != 0) std::_Exit(2);
        holder.watch = RunLoop::main().watchFd(holder.fds[0], FdEvents::Readable, [](FdEvents) {});
        holder.timer = Timer::scheduled(1h, Timer::Repeats::No, [] {});
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(RunLoopTest, FdWatchReportsPriorityDataOnlyWhenAskedFor) {
  onFreshThread([] {
    RunLoop& loop = RunLoop::current();
    // A connected loopback pair: urgent (out-of-band) TCP data is what POLLPRI reports.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    int sender = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(sender, reinterpret_cast<sockaddr*>(&address), length), 0);
    int receiver = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    ASSERT_GE(receiver, 0);

    FdEvents last = FdEvents::None;
    FdWatch watch = loop.watchFd(receiver, FdEvents::Priority, [&](FdEvents ready) {
      last = ready;
      char urgent;
      (void)recv(receiver, &urgent, 1, MSG_OOB);
    });
    ASSERT_EQ(send(sender, "x", 1, 0), 1);  // ordinary data: not asked for
    loop.runOnce(50ms);
    EXPECT_EQ(last, FdEvents::None);
    ASSERT_EQ(send(sender, "!", 1, MSG_OOB), 1);
    ASSERT_TRUE(loop.runUntil([&] { return any(last & FdEvents::Priority); }, 5s));
    EXPECT_FALSE(any(last & FdEvents::Readable));
    watch.reset();
    close(receiver);
    close(sender);
    close(listener);
  });
}

TEST(RunLoopTest, SecondWatchOfTheSameFdIsRefused) {
  onFreshThread([] {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    FdWatch first = RunLoop::current().watchFd(fds[0], FdEvents::Readable, [](FdEvents) {});
    FdWatch second = RunLoop::current().watchFd(fds[0], FdEvents::Readable, [](FdEvents) {});
    EXPECT_TRUE(first.isActive());
    EXPECT_FALSE(second.isActive());
    first.reset();
    close(fds[0]);
    close(fds[1]);
  });
}

TEST(RunLoopTest, ReassignedWatchRunsItsNewCallbackInItsNewMode) {
  onFreshThread([] {
    RunLoop& loop = RunLoop::current();
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    std::vector<std::string> calls;
    auto takeOneByte = [&] {
      char byte;
      ASSERT_EQ(read(fds[0], &byte, 1), 1);
    };
    FdWatch watch;
    watch = loop.watchFd(fds[0], FdEvents::Readable, [&](FdEvents) {
      calls.push_back("first");
      // Handed on from inside its own callback: this callback still runs to its end.
      watch.reassign(
          FdEvents::Readable,
          [&](FdEvents) {
            calls.push_back("second");
            takeOneByte();
          },
          kPrivateMode);
      calls.push_back("first, after handing on");
      takeOneByte();
    });
    ASSERT_EQ(write(fds[1], "ab", 2), 2);
    loop.runOnce(0ms);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "first, after handing on"}));
    loop.runOnce(0ms);  // the watch now belongs to the private mode
    EXPECT_EQ(calls.size(), 2u);
    loop.runOnce(0ms, kPrivateMode);
    EXPECT_EQ(calls.back(), "second");
    EXPECT_EQ(calls.size(), 3u);
    watch.reset();
    close(fds[0]);
    close(fds[1]);
  });
}

// ---------------------------------------------------------------------------------------
// Wake-ups from other threads

// A loop on a thread of its own that waits with a time-out far beyond the test's limits,
// so that only a wake-up ends a wait.
class SleepingLoop {
 public:
  SleepingLoop() {
    std::promise<RunLoop*> ready;
    auto future = ready.get_future();
    thread_ = std::thread([this, &ready] {
      tid_ = gettid();
      ready.set_value(&RunLoop::current());
      while (!done_.load()) RunLoop::current().runOnce(24h);
    });
    loop_ = future.get();
  }
  ~SleepingLoop() {
    done_ = true;
    loop_->wakeUp();  // always writes, whatever the loop is doing
    thread_.join();
  }
  RunLoop& loop() { return *loop_; }

  // Waits until the loop's thread sleeps in the kernel (its wait for events); false if
  // it does not within the test's limit.
  [[nodiscard]] bool waitUntilAsleep() const {
    auto deadline = std::chrono::steady_clock::now() + testsupport::kWaitTimeout;
    std::string path = "/proc/self/task/" + std::to_string(tid_) + "/stat";
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(path);
      std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto close = stat.rfind(')');
      if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S')
        return true;
      std::this_thread::yield();
    }
    return false;
  }

 private:
  std::thread thread_;
  RunLoop* loop_ = nullptr;
  pid_t tid_ = 0;
  std::atomic<bool> done_{false};
};

// Counts what ran on the sleeping loop, for the test thread to wait on.
struct Tally {
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;
  void add() {
    std::lock_guard lock(mutex);
    ++count;
    cv.notify_all();
  }
  [[nodiscard]] bool waitFor(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, testsupport::kWaitTimeout, [&] { return count >= n; });
  }
  int current() {
    std::lock_guard lock(mutex);
    return count;
  }
};

// A sleeping loop and the tally of what ran on it; each test starts once it sleeps.
class SleepingLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sleeper.waitUntilAsleep()); }
  SleepingLoop sleeper;
  Tally tally;
};

TEST_F(SleepingLoopTest, PostsFromAnotherThreadWakeTheLoopWhileItSleeps) {
  for (int round = 1; round <= 3; ++round) {
    ASSERT_TRUE(sleeper.waitUntilAsleep()) << round;
    // A burst: the first post wakes the loop, the others come along without a write.
    for (int i = 0; i < 3; ++i) sleeper.loop().post([&] { tally.add(); });
    ASSERT_TRUE(tally.waitFor(3 * round)) << "a post did not wake the loop, round " << round;
  }
}

TEST_F(SleepingLoopTest, TimerScheduledFromAnotherThreadWakesTheLoopWhileItSleeps) {
  auto timer = Timer::scheduled(sleeper.loop(), kDefaultRunLoopMode, 0ms, Timer::Repeats::No,
                                [&] { tally.add(); });
  EXPECT_TRUE(tally.waitFor(1)) << "the new timer did not wake the loop";
  timer->invalidate();
}

TEST_F(SleepingLoopTest, BatchedPostsWakeTheTargetOnceThePosterIsIdle) {
  onFreshThread([&] {
    RunLoop& own = RunLoop::current();
    own.post([&] {
      for (int i = 0; i < 3; ++i)
        sleeper.loop().post([&] { tally.add(); }, kDefaultRunLoopMode, WakeUp::Batched);
    });
    // The turn that runs the task, then idle turns: the wake-up goes out before waiting.
    EXPECT_TRUE(own.runUntil([&] { return tally.current() == 3; }, testsupport::kWaitTimeout));
  });
  EXPECT_TRUE(tally.waitFor(3)) << "the batched wake-up never went out";
}

TEST_F(SleepingLoopTest, BatchedPostWakesTheTargetWhileThePosterStaysBusy) {
  onFreshThread([&] {
    RunLoop& own = RunLoop::current();
    own.post(
        [&] { sleeper.loop().post([&] { tally.add(); }, kDefaultRunLoopMode, WakeUp::Batched); });
    // A loop that never waits: always another task ready.
    auto deadline = std::chrono::steady_clock::now() + testsupport::kWaitTimeout;
    bool woke = false;
    while (!woke && std::chrono::steady_clock::now() < deadline) {
      own.post([] {});
      own.runOnce(0ms);
      woke = tally.current() == 1;
    }
    EXPECT_TRUE(woke) << "a busy poster held its batched wake-up";
  });
}

// A loop about to wait first looks whether one of its fds is ready, and keeps its batched
// wake-ups while it is: they still go out while its fds keep it busy.
TEST_F(SleepingLoopTest, BatchedPostWakesTheTargetWhileThePostersFdsKeepItBusy) {
  onFreshThread([&] {
    RunLoop& own = RunLoop::current();
    int fd = eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);  // readable until read: never is
    ASSERT_GE(fd, 0);
    int turns = 0;
    FdWatch watch = own.watchFd(fd, FdEvents::Readable, [&](FdEvents) { ++turns; });
    own.post(
        [&] { sleeper.loop().post([&] { tally.add(); }, kDefaultRunLoopMode, WakeUp::Batched); });
    auto deadline = std::chrono::steady_clock::now() + testsupport::kWaitTimeout;
    bool woke = false;
    while (!woke && std::chrono::steady_clock::now() < deadline) {
      own.runOnce(24h);  // never sleeps: the fd is always ready
      woke = tally.current() == 1;
    }
    EXPECT_TRUE(woke) << "a poster kept busy by its fds held its batched wake-up";
    EXPECT_GT(turns, 0);
    watch = FdWatch();
    close(fd);
  });
}

TEST_F(SleepingLoopTest, BatchedWakeLeavesOtherPostersWakingTheTarget) {
  std::mutex gateMutex;
  std::condition_variable gate;
  bool batchedPosted = false;
  bool release = false;
  std::thread poster([&] {
    RunLoop& own = RunLoop::current();
    own.post([&] {
      sleeper.loop().post([&] { tally.add(); }, kDefaultRunLoopMode, WakeUp::Batched);
      // Held inside its turn: this loop sends nothing until released.
      std::unique_lock lock(gateMutex);
      batchedPosted = true;
      gate.notify_all();
      gate.wait(lock, [&] { return release; });
    });
    own.runOnce(0ms);
  });
  {
    std::unique_lock lock(gateMutex);
    gate.wait(lock, [&] { return batchedPosted; });
  }
  sleeper.loop().post([&] { tally.add(); });
  EXPECT_TRUE(tally.waitFor(2)) << "a plain post did not wake the target, or the batched task "
                                   "did not run with it";
  {
    std::lock_guard lock(gateMutex);
    release = true;
    gate.notify_all();
  }
  poster.join();
}

// ---------------------------------------------------------------------------------------
// Perform on main

TEST(RunLoopTest, PerformOnMainFromAWorkerWithoutWaitingKeepsOrder) {
  RunLoop& main = RunLoop::main();
  drainMainLoop();
  std::vector<int> order;  // touched on the main thread only
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      performOnMainThread(
          [&order, i] {
            EXPECT_TRUE(RunLoop::isMainThread());
            order.push_back(i);
          },
          WaitUntilDone::No);
    }
  });
  worker.join();
  ASSERT_TRUE(main.runUntil([&] { return order.size() == 3; }, testsupport::kWaitTimeout));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(RunLoopTest, PerformOnMainFromAWorkerWaitsUntilDone) {
  RunLoop& main = RunLoop::main();
  bool ran = false;
  bool sawRan = false;
  std::atomic<bool> workerDone{false};
  std::thread worker([&] {
    performOnMainThread([&] { ran = true; }, WaitUntilDone::Yes);
    sawRan = ran;  // ordered by the wait
    workerDone = true;
  });
  ASSERT_TRUE(main.runUntil([&] { return workerDone.load(); }, testsupport::kWaitTimeout));
  worker.join();
  EXPECT_TRUE(sawRan);
}

TEST(RunLoopTest, PerformOnMainFromTheMainThreadWithWaitingRunsAtOnce) {
  RunLoop::main();
  bool ran = false;
  performOnMainThread([&] { ran = true; }, WaitUntilDone::Yes);
  EXPECT_TRUE(ran);
}

TEST(RunLoopTest, WaitingPerformForAGoneTargetReleasesTheWorker) {
  RunLoop& main = RunLoop::main();
  auto target = std::make_shared<int>(0);
  WeakHandle handle(target);
  target.reset();  // gone before the worker asks
  bool ran = false;
  std::atomic<bool> workerDone{false};
  std::thread worker([&] {
    performOnMainThread(
        handle, [&] { ran = true; }, WaitUntilDone::Yes);
    workerDone = true;
  });
  ASSERT_TRUE(main.runUntil([&] { return workerDone.load(); }, testsupport::kWaitTimeout));
  worker.join();
  EXPECT_FALSE(ran);
}

// Threads that hand work to the main thread while it ends (a background load finishing
// at exit): every round makes a new main loop, lets the posters reach it, then ends its
// thread, destroying the loop under their posts. A post must land before the loop goes
// (and be dropped with it, releasing a waiter) or find no loop; any other outcome is a
// use of freed memory, which AddressSanitizer ends the process for. Run in a fresh
// process: it leaves no main loop behind.
TEST(RunLoopTest, PerformOnMainWhileTheMainLoopIsDestroyedIsDroppedSafely) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ScopedLogCapture quiet;  // "no main run loop" between rounds
        std::atomic<bool> posting{false};
        std::atomic<bool> done{false};
        std::atomic<int> ran{0};
        std::vector<std::thread> posters;
        for (int i = 0; i < 4; ++i) {
          const WaitUntilDone wait = i == 0 ? WaitUntilDone::Yes : WaitUntilDone::No;
          posters.emplace_back([&, wait] {
            while (!done.load()) {
              if (!posting.load()) {
                std::this_thread::yield();
                continue;
              }
              performOnMainThread([&] { ++ran; }, wait);
            }
          });
        }
        bool allRan = true;
        for (int round = 0; round < 300; ++round) {
          std::thread mainThread([&] {
            RunLoop::setMainThread();
            const int before = ran.load();
            posting = true;
            allRan = allRan && RunLoop::current().runUntil(
                                   [&] { return ran.load() >= before + 20; }, testsupport::kWaitTimeout);
          });
          mainThread.join();  // the loop is destroyed as its thread ends, posts still coming
          posting = false;
        }
        done = true;
        for (auto& poster : posters) poster.join();
        std::exit(allRan ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------------------
// Clock and timers

TEST(ClockTest, VirtualClockMovesOnlyWhenAdvanced) {
  EXPECT_FALSE(Clock::isVirtual());
  {
    VirtualClock clock;
    EXPECT_TRUE(Clock::isVirtual());
    TimePoint start = Clock::now();
    EXPECT_EQ(Clock::now(), start);
    clock.advance(90s);
    EXPECT_EQ(Clock::now(), start + 90s);
  }
  EXPECT_FALSE(Clock::isVirtual());
}

TEST(ClockTest, DateFollowsTheVirtualClockFromItsCreation) {
  auto realNow = [] {
    return Date::fromSystemTime(std::chrono::system_clock::now()).timeIntervalSinceReferenceDate;
  };
  double before = realNow();
  {
    VirtualClock clock;
    const double start = Date::now().timeIntervalSinceReferenceDate;
    // Created now: the date starts at the real date of the clock's creation.
    EXPECT_GE(start, before);
    EXPECT_LE(start, realNow());
    // and moves only with the clock, by exactly what it advanced.
    EXPECT_EQ(Date::now().timeIntervalSinceReferenceDate, start);
    clock.advance(90s);
    clock.advance(250ms);
    EXPECT_DOUBLE_EQ(Date::now().timeIntervalSinceReferenceDate, start + 90.25);
    EXPECT_DOUBLE_EQ(Date::fromTimeIntervalSince1970(
                         std::chrono::duration<double>(Clock::wallNow().time_since_epoch()).count())
                         .timeIntervalSinceReferenceDate,
                     start + 90.25);
  }
  // Without a virtual clock the date is the system's again.
  before = realNow();
  double after = Date::now().timeIntervalSinceReferenceDate;
  EXPECT_GE(after, before);
  EXPECT_LE(after, realNow());
}

TEST(ClockTest, DatesAStepApartDifferByExactlyTheStep) {
  VirtualClock clock;
  // Every residue of the start time modulo a few hundred nanoseconds, so that no start
  // rounds differently from its step's end.
  for (int offset = 0; offset < 512; ++offset) {
    for (const Duration step : {Duration(7500ms), Duration(250ms), Duration(5s), Duration(1ns)}) {
      const double start = Date::now().timeIntervalSinceReferenceDate;
      clock.advance(step);
      const double end = Date::now().timeIntervalSinceReferenceDate;
      clock.advance(-step);
      if (step >= 1ms) {
        ASSERT_EQ(end - start, std::chrono::duration<double>(step).count())
            << "offset " << offset << " ns, step " << step.count() << " ns";
      } else {
        ASSERT_GE(end, start) << "offset " << offset << " ns";
      }
    }
    clock.advance(1ns);
  }
}

TEST(ClockTest, RunUntilDateEndsWhenAnotherThreadAdvancesTheClock) {
  onFreshThread([] {
    VirtualClock clock;
    TimePoint deadline = Clock::now() + 10s;
    std::thread advancer([&] { clock.advance(10s); });
    RunLoop::current().runUntilDate(deadline);
    advancer.join();
    EXPECT_GE(Clock::now(), deadline);
  });
}

// A source with one pipe: what another event loop would hand over. It records every
// prepare and dispatch so that tests can check they come in pairs.
class PipeSource : public ExternalEventSource {
 public:
  PipeSource() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    readFd = fds[0];
    writeFd = fds[1];
  }
  ~PipeSource() override {
    close(readFd);
    close(writeFd);
  }
  Duration prepare(std::vector<PollFd>& fds) override {
    ++prepared;
    fds.push_back({readFd, FdEvents::Readable, FdEvents::None});
    return wait;
  }
  bool dispatch(std::vector<PollFd>& fds) override {
    ++dispatched;
    EXPECT_EQ(prepared, dispatched) << "prepare and dispatch come in pairs";
    if (fds.size() != 1 || !any(fds[0].ready & FdEvents::Readable)) return false;
    char byte;
    while (read(readFd, &byte, 1) == 1) ++bytes;
    if (onReadable) onReadable();
    return true;
  }
  void poke() { ASSERT_EQ(write(writeFd, "x", 1), 1); }

  int readFd = -1;
  int writeFd = -1;
  Duration wait = Duration::max();
  int prepared = 0;
  int dispatched = 0;
  int bytes = 0;
  std::function<void()> onReadable;
};

TEST(ExternalEventSourceTest, ReadyFdsReachTheSourceWhileTimersRun) {
  PipeSource source;
  auto registration = RunLoop::current().addEventSource(source);
  int ticks = 0;
  auto timer = Timer::scheduled(1ms, Timer::Repeats::Yes, [&] {
    if (++ticks == 3) source.poke();
  });
  ASSERT_TRUE(waitFor([&] { return source.bytes == 1; }));
  EXPECT_GE(ticks, 3);
  EXPECT_EQ(source.prepared, source.dispatched);
}

TEST(ExternalEventSourceTest, SourceTimeoutEndsTheWaitAndZeroMeansReadyNow) {
  PipeSource source;
  auto registration = RunLoop::current().addEventSource(source);
  source.wait = Duration::zero();
  // Nothing else is due: a loop that waited for its own work would sleep for the hour.
  EXPECT_TRUE(RunLoop::current().runOnce(1h) || source.dispatched == 1);
  EXPECT_EQ(source.dispatched, 1);
  source.wait = 1ms;
  RunLoop::current().runOnce(1h);
  EXPECT_EQ(source.dispatched, 2);
}

TEST(ExternalEventSourceTest, NestedTurnsInsideDispatchAndRemoval) {
  PipeSource source;
  auto registration = RunLoop::current().addEventSource(source);
  bool nestedRan = false;
  source.onReadable = [&] {
    source.onReadable = nullptr;
    RunLoop::current().post([&] { nestedRan = true; });
    ASSERT_TRUE(waitFor([&] { return nestedRan; }));
  };
  source.poke();
  ASSERT_TRUE(waitFor([&] { return nestedRan; }));
  EXPECT_EQ(source.prepared, source.dispatched);

  registration.reset();
  int before = source.dispatched;
  source.poke();
  RunLoop::current().runOnce(1ms);
  EXPECT_EQ(source.dispatched, before);
  EXPECT_EQ(source.bytes, 1);
}

TEST(ExternalEventSourceTest, PrivateModeRunLeavesTheSourceAlone) {
  PipeSource source;
  auto registration = RunLoop::current().addEventSource(source);
  source.poke();
  RunLoop::current().runOnce(1ms, kPrivateMode);
  EXPECT_EQ(source.prepared, 0);
  ASSERT_TRUE(waitFor([&] { return source.bytes == 1; }));
}

// Delays read from a server may be anything a double holds.
TEST(ClockTest, DurationsFromSecondsStayInRange) {
  constexpr auto kCentury = std::chrono::seconds(100LL * 365 * 24 * 60 * 60);
  const struct {
    double seconds;
    Duration expected;
  } cases[] = {
      {1.5, 1500ms},
      {0, Duration::zero()},
      {-2, -2s},
      {std::nan(""), Duration::zero()},
      {1e10, kCentury},
      {1e300, kCentury},
      {std::numeric_limits<double>::infinity(), kCentury},
      {-std::numeric_limits<double>::infinity(), -kCentury},
  };
  for (const auto& c : cases) EXPECT_EQ(durationFromSeconds(c.seconds), c.expected) << c.seconds;
}

TEST(TimerTest, ATimerForAnAbsurdDelayWaitsInsteadOfFiring) {
  onFreshThread([] {
    VirtualClock clock;
    RunLoop& loop = RunLoop::current();
    int fired = 0;
    auto timer = Timer::scheduled(durationFromSeconds(1e300), Timer::Repeats::No, [&] { ++fired; });
    clock.advance(std::chrono::hours(24 * 365));
    loop.runOnce(0ms);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(timer->isValid());
  });
}

TEST(TimerTest, OneShotFiresOnceWhenDue) {
  onFreshThread([] {
    VirtualClock clock;
    RunLoop& loop = RunLoop::current();
    int fired = 0;
    auto timer = Timer::scheduled(5s, Timer::Repeats::No, [&] { ++fired; });
    loop.runOnce(0ms);
    clock.advance(4s);
    loop.runOnce(0ms);
    EXPECT_EQ(fired, 0);
    clock.advance(1s);
    ASSERT_TRUE(loop.runUntil([&] { return fired == 1; }, 5s));
    EXPECT_FALSE(timer->isValid());
    clock.advance(10s);
    loop.runOnce(0ms);
    EXPECT_EQ(fired, 1);
  });
}

TEST(TimerTest, RepeatingTimerKeepsItsScheduleAndSkipsMissedDates) {
  onFreshThread([] {
    VirtualClock clock;
    RunLoop& loop = RunLoop::current();
    TimePoint start = Clock::now();
    int fired = 0;
    auto timer = Timer::scheduled(10s, Timer::Repeats::Yes, [&] { ++fired; });
    clock.advance(25s);  // dates 10 s and 20 s are due: one call, then on to 30 s
    loop.runOnce(0ms);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(timer->fireDate(), start + 30s);
    clock.advance(5s);
    loop.runOnce(0ms);
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(timer->fireDate(), start + 40s);
    EXPECT_TRUE(timer->isValid());
  });
}

TEST(TimerTest, InvalidatedOrDestroyedTimerNeverFires) {
  onFreshThread([] {
    VirtualClock clock;
    RunLoop& loop = RunLoop::current();
    int fired = 0;
    auto invalidated = Timer::scheduled(1s, Timer::Repeats::Yes, [&] { ++fired; });
    struct Owner {
      std::unique_ptr<Timer> timer;
    };
    auto owner = std::make_unique<Owner>();
    owner->timer = Timer::scheduled(1s, Timer::Repeats::No, [&] { ++fired; });
    invalidated->invalidate();
    owner.reset();
    clock.advance(5s);
    loop.runOnce(0ms);
    EXPECT_EQ(fired, 0);
    EXPECT_FALSE(invalidated->isValid());
  });
}

TEST(TimerTest, TimerThatDestroysItselfWhileFiringIsSafe) {
  onFreshThread([] {
    VirtualClock clock;
    std::unique_ptr<Timer> timer;
    int fired = 0;
    timer = Timer::scheduled(1s, Timer::Repeats::Yes, [&] {
      ++fired;
      timer.reset();
    });
    clock.advance(3s);
    RunLoop::current().runOnce(0ms);
    clock.advance(3s);
    RunLoop::current().runOnce(0ms);
    EXPECT_EQ(fired, 1);
  });
}

TEST(TimerTest, TimerInTheDefaultModeWaitsOutAPrivateModeRun) {
  onFreshThread([] {
    VirtualClock clock;
    RunLoop& loop = RunLoop::current();
    int fired = 0;
    auto timer = Timer::scheduled(1s, Timer::Repeats::No, [&] { ++fired; });
    clock.advance(2s);
    loop.runOnce(0ms, kPrivateMode);
    EXPECT_EQ(fired, 0);
    loop.runOnce(0ms);
    EXPECT_EQ(fired, 1);
  });
}

TEST(TimerTest, WorkerSchedulesAndInvalidatesTimersOnTheMainLoop) {
  RunLoop& main = RunLoop::main();
  VirtualClock clock;
  std::atomic<int> fired{0};
  std::unique_ptr<Timer> kept;
  std::unique_ptr<Timer> dropped;
  std::thread worker([&] {
    kept = Timer::scheduled(main, kRunLoopCommonModes, 20s, Timer::Repeats::No, [&] {
      EXPECT_TRUE(RunLoop::isMainThread());
      ++fired;
    });
    dropped =
        Timer::scheduled(main, kDefaultRunLoopMode, 20s, Timer::Repeats::No, [&] { fired += 100; });
    dropped->invalidate();
  });
  worker.join();
  clock.advance(20s);
  ASSERT_TRUE(main.runUntil([&] { return fired.load() >= 1; }, testsupport::kWaitTimeout));
  main.runOnce(0ms);
  EXPECT_EQ(fired.load(), 1);
}

TEST(TimerTest, ReaperStopsARunThatWouldHang) {
  onFreshThread([] {
    // A short reaper that is expected to fire: its failure is the point, so capture it.
    bool fired = false;
    auto reaper = Timer::scheduled(1ms, Timer::Repeats::No, [&] {
      fired = true;
      RunLoop::current().stop();
    });
    RunLoop::current().run();
    EXPECT_TRUE(fired);
  });
}

// ---------------------------------------------------------------------------------------
// Delayed calls

TEST(TimerTest, DelayedCallsRunWhenDueAndCancelOnlyTheirTarget) {
  onFreshThread([] {
    VirtualClock clock;
    RunLoop& loop = RunLoop::current();
    WeakFactory a;
    WeakFactory b;
    std::vector<std::string> calls;
    performAfterDelay(a.handle(), 2s, [&] { calls.push_back("a1"); });
    performAfterDelay(b.handle(), 2s, [&] { calls.push_back("b"); });
    performAfterDelay(a.handle(), 3s, [&] { calls.push_back("a2"); });
    cancelPreviousPerformRequests(a.handle());
    performAfterDelay(a.handle(), 1s, [&] { calls.push_back("a3"); });
    clock.advance(5s);
    loop.runOnce(0ms);
    EXPECT_EQ(calls, (std::vector<std::string>{"a3", "b"}));
  });
}

TEST(TimerTest, DelayedCallForADestroyedObjectIsDropped) {
  onFreshThread([] {
    VirtualClock clock;
    struct Screen {
      int* hits = nullptr;
      void later() {
        performAfterDelay(weak.handle(), 1s, [this] { ++*hits; });  // dropped once gone
      }
      WeakFactory weak;  // last member
    };
    int hits = 0;
    auto kept = std::make_unique<Screen>();
    auto gone = std::make_unique<Screen>();
    kept->hits = gone->hits = &hits;
    kept->later();
    gone->later();
    gone.reset();
    clock.advance(1s);
    RunLoop::current().runOnce(0ms);
    EXPECT_EQ(hits, 1);
  });
}

}  // namespace
}  // namespace platform
