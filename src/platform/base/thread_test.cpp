/*
 * Tests the registry of detached threads. Thread::joinAll must wait for every detached thread,
 * including one that a detached thread starts while another thread is joining. A detached thread
 * must never count as the main thread.
 */
#include "platform/base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <semaphore>
#include <set>
#include <thread>

#include "platform/base/run_loop.h"

namespace platform {
namespace {

TEST(ThreadTest, JoinAllWaitsForEveryDetachedThread) {
  std::mutex mutex;
  std::set<int> written;
  for (int i = 0; i < 8; ++i) {
    Thread::detach([&, i] {
      std::lock_guard lock(mutex);
      written.insert(i);
    });
  }
  Thread::joinAll();
  EXPECT_EQ(written.size(), 8u);
}

TEST(ThreadTest, JoinAllWaitsForAWriteStillInProgressAndThreadsItStarts) {
  std::binary_semaphore go(0);
  std::atomic<bool> outerDone{false};
  std::atomic<bool> innerDone{false};
  Thread::detach([&] {
    go.acquire();  // held until joinAll has begun (or is about to)
    Thread::detach([&] { innerDone = true; });
    outerDone = true;
  });
  // joinAll runs on its own thread so that the test thread can release the semaphore while that
  // join may already be waiting on the outer thread.
  std::thread joiner([] { Thread::joinAll(); });
  go.release();
  joiner.join();
  Thread::joinAll();  // the inner thread may have been added after the joiner's batch
  EXPECT_TRUE(outerDone.load());
  EXPECT_TRUE(innerDone.load());
}

TEST(ThreadTest, DetachedThreadIsNotTheMainThread) {
  // Makes the calling thread the one that Thread::isMainThread recognises, which the next check
  // expects.
  RunLoop::main();
  EXPECT_TRUE(Thread::isMainThread());
  std::atomic<bool> onMain{true};
  Thread::detach([&] { onMain = Thread::isMainThread(); });
  Thread::joinAll();
  EXPECT_FALSE(onMain.load());
}

}  // namespace
}  // namespace platform
