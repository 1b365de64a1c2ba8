#include "support/run_loop_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/run_loop.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;
using platform::RunLoop;
using platform::Timer;

TEST(RunPostedWorkTest, RunsWhatWasHandedToTheMainLoopWhereAZeroWaitRunsNothing) {
  RunLoop& main = RunLoop::main();
  std::vector<std::string> ran;
  main.post([&] { ran.push_back("posted"); });
  std::thread([&] {
    platform::performOnMainThread([&] { ran.push_back("performed"); },
                                  platform::WaitUntilDone::No);
  }).join();
  bool fired = false;
  auto due = Timer::scheduled(0ms, Timer::Repeats::No, [&] { fired = true; });

  EXPECT_FALSE(waitFor([] { return false; }, 0ms));
  EXPECT_TRUE(ran.empty());
  EXPECT_FALSE(fired);

  ASSERT_TRUE(runPostedWork());
  EXPECT_EQ(ran, (std::vector<std::string>{"posted", "performed"}));
  EXPECT_TRUE(fired);
}

// A worker's loop is in a turn that has looked at its timers (it is running one) when
// another timer comes due and runPostedWork starts: that timer fires in the worker's next
// turn, which a single marker would not wait for, as it runs in the turn under way.
TEST(RunPostedWorkTest, WaitsForATurnOfAnotherThreadsLoopBegunAfterTheCall) {
  platform::VirtualClock clock;  // before the worker, which reads it
  std::promise<RunLoop*> workerLoop;
  std::thread worker([&] {
    workerLoop.set_value(&RunLoop::current());
    RunLoop::current().run();
  });
  RunLoop& loop = *workerLoop.get_future().get();

  std::atomic<bool> lateFired{false};
  auto late = Timer::scheduled(loop, platform::kDefaultRunLoopMode, 100ms, Timer::Repeats::No,
                               [&] { lateFired = true; });
  std::atomic<bool> blocking{false};
  std::promise<void> release;
  auto blocker = Timer::scheduled(loop, platform::kDefaultRunLoopMode, 0ms, Timer::Repeats::No,
                                  [&, released = release.get_future().share()] {
                                    blocking = true;
                                    released.wait();
                                  });
  ASSERT_TRUE(waitFor([&] { return blocking.load(); }));
  clock.advance(100ms);
  // Lets the worker's turn go on once runPostedWork has posted its first marker.
  RunLoop::main().post([&] { release.set_value(); });

  ASSERT_TRUE(runPostedWork(loop));
  EXPECT_TRUE(lateFired.load());

  late.reset();
  blocker.reset();
  loop.stop();
  worker.join();
}

}  // namespace
}  // namespace testsupport
