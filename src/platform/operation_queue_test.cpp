/*
 * Tests OperationQueue's width limit, the priority order of waiting operations, cancellation, each
 * operation's own run loop reporting to main, concurrent operations that finish later, and the
 * destructor. Gate is the shared tool: operations block in arriveAndWait until the test hands out
 * permits, and the test calls waitForArrivals to learn how many operations have started. That lets
 * each test hold the queue in a known state before it checks counts and flags.
 */
#include "platform/operation_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/run_loop_wait.h"
#include "platform/run_loop.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// A gate that operations wait at until the test opens it, one permit at a time, plus a
// count of arrivals the test can wait for. The waits have a generous limit so that a
// broken queue fails the test instead of hanging it.
class Gate {
 public:
  // Counts the arrival and wakes any waitForArrivals caller before blocking. Each permit is taken
  // under the lock, so one release(n) lets exactly n waiters through.
  void arriveAndWait() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return permits_ > 0; });
    --permits_;
  }
  void release(int n = 1) {
    std::lock_guard lock(mutex_);
    permits_ += n;
    cv_.notify_all();
  }
  // Returns false if fewer than n have arrived within kWaitTimeout, so the ASSERT fails instead of
  // waiting forever.
  [[nodiscard]] bool waitForArrivals(int n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, testsupport::kWaitTimeout, [&] { return arrived_ >= n; });
  }
  int arrived() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int arrived_ = 0;
  // Permits may exceed the waiters: a permit released early lets a later arrival pass at once.
  int permits_ = 0;
};

// With width 2 and 7 operations, 2 start, and each single release frees one slot for exactly one
// more.
TEST(OperationQueueTest, NeverRunsMoreThanItsWidth) {
  constexpr int kWidth = 2;
  constexpr int kOperations = 7;
  OperationQueue queue;
  queue.setMaxConcurrentOperationCount(kWidth);
  Gate gate;
  std::atomic<int> running{0};
  std::atomic<int> highest{0};
  for (int i = 0; i < kOperations; ++i) {
    queue.addOperation([&] {
      int now = ++running;
      int seen = highest.load();
      // Raises highest to now only when now is larger; on failure compare_exchange_weak reloads
      // seen, so the loop ends once highest >= now.
      while (now > seen && !highest.compare_exchange_weak(seen, now)) {
      }
      gate.arriveAndWait();
      --running;
    });
  }
  // Let operations through one at a time; each release lets exactly one more start.
  for (int started = kWidth; started <= kOperations; ++started) {
    ASSERT_TRUE(gate.waitForArrivals(started)) << started;
    // Equality shows that no operation beyond the freed slots has started at this point.
    EXPECT_EQ(gate.arrived(), started);
    gate.release();
  }
  // The loop gives 6 permits for 7 arrivals, which leaves one operation blocked; release(kWidth)
  // lets it through with one permit to spare.
  gate.release(kWidth);
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(highest.load(), kWidth);
  EXPECT_EQ(queue.operationCount(), 0u);
}

TEST(OperationQueueTest, HigherPriorityRunsFirstAmongWaitingOnes) {
  OperationQueue queue;
  queue.setMaxConcurrentOperationCount(1);
  Gate gate;
  std::mutex mutex;
  std::vector<std::string> order;
  queue.addOperation([&] { gate.arriveAndWait(); });
  // The single slot is now taken, so all six operations below wait and are ordered only by
  // priority.
  ASSERT_TRUE(gate.waitForArrivals(1));
  struct Case {
    const char* name;
    Operation::QueuePriority priority;
  };
  static const Case cases[] = {
      {"low", Operation::QueuePriority::Low},    {"normal1", Operation::QueuePriority::Normal},
      {"high1", Operation::QueuePriority::High}, {"veryLow", Operation::QueuePriority::VeryLow},
      {"high2", Operation::QueuePriority::High}, {"normal2", Operation::QueuePriority::Normal},
  };
  for (const auto& c : cases) {
    auto op = std::make_shared<BlockOperation>([&, name = c.name] {
      std::lock_guard lock(mutex);
      order.push_back(name);
    });
    op->setQueuePriority(c.priority);
    queue.addOperation(op);
  }
  gate.release();
  queue.waitUntilAllOperationsAreFinished();
  // Equal priorities keep the order they were added in: high1 comes before high2, and normal1
  // before normal2.
  EXPECT_EQ(order,
            (std::vector<std::string>{"high1", "high2", "normal1", "normal2", "low", "veryLow"}));
}

TEST(OperationQueueTest, CancelAllFinishesWaitingOperationsWithoutRunningThem) {
  OperationQueue queue;
  queue.setMaxConcurrentOperationCount(1);
  Gate gate;
  auto first = std::make_shared<BlockOperation>([&] { gate.arriveAndWait(); });
  std::atomic<int> ran{0};
  std::vector<std::shared_ptr<Operation>> waiting;
  queue.addOperation(first);
  ASSERT_TRUE(gate.waitForArrivals(1));
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(std::make_shared<BlockOperation>([&] { ++ran; }));
    queue.addOperation(waiting.back());
  }
  // 4 is the running first operation plus the three waiting ones.
  EXPECT_EQ(queue.operationCount(), 4u);
  queue.cancelAllOperations();
  EXPECT_TRUE(first->isCancelled());  // a running operation sees the flag, and may stop
  gate.release();
  queue.waitUntilAllOperationsAreFinished();
  // The waiting operations are finished without their blocks ever running.
  EXPECT_EQ(ran.load(), 0);
  for (const auto& op : waiting) {
    EXPECT_TRUE(op->isCancelled());
    EXPECT_TRUE(op->isFinished());
    EXPECT_FALSE(op->isExecuting());
  }
  EXPECT_TRUE(first->isFinished());
  EXPECT_EQ(queue.operationCount(), 0u);
}

TEST(OperationQueueTest, OperationRunsItsOwnRunLoopAndReportsToMain) {
  RunLoop& main = RunLoop::main();
  OperationQueue queue;
  queue.setMaxConcurrentOperationCount(2);
  std::atomic<int> done{0};
  int delivered = 0;  // main thread only
  for (int i = 0; i < 2; ++i) {
    queue.addOperation([&] {
      RunLoop& own = RunLoop::current();
      EXPECT_NE(&own, &main);
      bool echoed = false;
      own.post([&] { echoed = true; });
      // The posted block runs only while the operation pumps its own loop, so echoed becomes true
      // only inside runUntil.
      EXPECT_TRUE(own.runUntil([&] { return echoed; }, testsupport::kWaitTimeout));
      // WaitUntilDone::Yes blocks this operation until main runs the block, which happens only
      // while main pumps its loop below.
      performOnMainThread([&] { ++delivered; }, WaitUntilDone::Yes);
      ++done;
    });
  }
  // Pumping main's loop is what delivers both performOnMainThread blocks and lets the operations
  // finish.
  ASSERT_TRUE(main.runUntil([&] { return done.load() == 2; }, testsupport::kWaitTimeout));
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(delivered, 2);
}

// An operation that finishes later, from another thread, as an asynchronous request does.
class LaterOperation : public Operation {
 public:
  explicit LaterOperation(Gate& gate) : gate_(gate) {}
  bool isConcurrent() const override { return true; }
  // Returns right after setExecuting; the operation stays executing, and keeps its queue slot,
  // until the detached thread calls finish() once the gate is released.
  void start() override {
    setExecuting();
    std::thread([this] {
      gate_.arriveAndWait();
      finish();
    }).detach();
  }

 private:
  // The detached thread uses this reference, so the gate must outlive finish(); the test waits for
  // all operations to finish before the gate goes out of scope.
  Gate& gate_;
};

TEST(OperationQueueTest, ConcurrentOperationHoldsItsSlotUntilItFinishes) {
  OperationQueue queue;
  queue.setMaxConcurrentOperationCount(1);
  Gate gate;
  auto later = std::make_shared<LaterOperation>(gate);
  std::atomic<bool> nextRan{false};
  queue.addOperation(later);
  queue.addOperation([&] { nextRan = true; });
  ASSERT_TRUE(gate.waitForArrivals(1));
  // later's start() has returned but finish() has not been called yet, so the single slot is still
  // held.
  EXPECT_FALSE(nextRan.load());
  EXPECT_TRUE(later->isExecuting());
  gate.release();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(nextRan.load());
  EXPECT_TRUE(later->isFinished());
}

// The queue is destroyed at the closing brace; the operations are kept outside it so their state
// can be checked afterwards.
TEST(OperationQueueTest, DestructorFinishesEveryOperation) {
  std::vector<std::shared_ptr<Operation>> ops;
  {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    for (int i = 0; i < 4; ++i) {
      ops.push_back(std::make_shared<BlockOperation>([] {}));
      queue.addOperation(ops.back());
    }
  }
  for (const auto& op : ops) EXPECT_TRUE(op->isFinished());
}

}  // namespace
}  // namespace platform
