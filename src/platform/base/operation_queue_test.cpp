#include "platform/base/operation_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/run_loop_wait.h"
#include "platform/base/run_loop.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// A gate that operations wait at until the test opens it, one permit at a time, plus a
// count of arrivals the test can wait for. The waits have a generous limit so that a
// broken queue fails the test instead of hanging it.
class Gate {
 public:
  // False when no permit came within the limit.
  bool arriveAndWait() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    cv_.notify_all();
    if (!cv_.wait_for(lock, testsupport::kWaitTimeout, [&] { return permits_ > 0; })) {
      return false;
    }
    --permits_;
    return true;
  }
  void release(int n = 1) {
    std::lock_guard lock(mutex_);
    permits_ += n;
    cv_.notify_all();
  }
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
  int permits_ = 0;
};

// Operations added in this order while the queue is full, and the order they must start in.
struct PriorityCase {
  const char* name;
  Operation::QueuePriority priority;
};
const PriorityCase kPriorityCases[] = {
    {"low", Operation::QueuePriority::Low},    {"normal1", Operation::QueuePriority::Normal},
    {"high1", Operation::QueuePriority::High}, {"veryLow", Operation::QueuePriority::VeryLow},
    {"high2", Operation::QueuePriority::High}, {"normal2", Operation::QueuePriority::Normal},
};
const std::vector<std::string> kPriorityOrder = {"high1",   "high2", "normal1",
                                                 "normal2", "low",   "veryLow"};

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
      while (now > seen && !highest.compare_exchange_weak(seen, now)) {
      }
      gate.arriveAndWait();
      --running;
    });
  }
  // Let operations through one at a time; each release lets exactly one more start.
  for (int started = kWidth; started <= kOperations; ++started) {
    ASSERT_TRUE(gate.waitForArrivals(started)) << started;
    EXPECT_EQ(gate.arrived(), started);
    gate.release();
  }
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
  ASSERT_TRUE(gate.waitForArrivals(1));
  for (const auto& c : kPriorityCases) {
    auto op = std::make_shared<BlockOperation>([&, name = c.name] {
      std::lock_guard lock(mutex);
      order.push_back(name);
    });
    op->setQueuePriority(c.priority);
    queue.addOperation(op);
  }
  gate.release();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(order, kPriorityOrder);
}

TEST(OperationQueueTest, RaisingAWaitingOperationsPriorityMovesItAhead) {
  OperationQueue queue;
  queue.setMaxConcurrentOperationCount(1);
  Gate gate;
  std::mutex mutex;
  std::vector<std::string> order;
  auto record = [&](std::string name) {
    return std::make_shared<BlockOperation>([&, name] {
      std::lock_guard lock(mutex);
      order.push_back(name);
    });
  };
  queue.addOperation([&] { gate.arriveAndWait(); });  // A runs
  ASSERT_TRUE(gate.waitForArrivals(1));
  auto b = record("B");
  auto c = record("C");
  queue.addOperation(b);
  queue.addOperation(c);
  c->setQueuePriority(Operation::QueuePriority::High);  // raised while waiting
  gate.release();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(order, (std::vector<std::string>{"C", "B"}));
}

// Each case: operations added in order with a priority each, then some priorities changed
// while all of them wait. They must start by priority, in order of addition among equals.
struct MoveCase {
  const char* name;
  std::vector<int> added;                      // priority of each operation, in order
  std::vector<std::pair<int, int>> changes;    // (operation index, new priority)
};

TEST(OperationQueueTest, ChangedPrioritiesKeepTheOrderOfAddition) {
  const MoveCase cases[] = {
      {"raised", {0, 0, 0}, {{2, 4}}},
      {"lowered", {0, 0, 0}, {{0, -4}}},
      {"raised and back", {0, 0, 0}, {{1, 4}, {1, 0}}},
      {"to and fro twice", {0, 0, 0, 0}, {{1, 4}, {1, 0}, {1, 4}, {2, 4}, {1, 0}}},
      {"joins older ones", {4, 0, 4, 0}, {{3, 4}}},
      {"unnamed priority", {0, 4, 0}, {{2, 2}, {0, 2}}},
      {"same again", {0, 0}, {{1, 0}}},
  };
  for (const auto& c : cases) {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    Gate gate;
    std::mutex mutex;
    std::vector<int> order;
    queue.addOperation([&] { gate.arriveAndWait(); });
    ASSERT_TRUE(gate.waitForArrivals(1)) << c.name;
    std::vector<std::shared_ptr<Operation>> ops;
    for (std::size_t i = 0; i < c.added.size(); ++i) {
      ops.push_back(std::make_shared<BlockOperation>([&, i] {
        std::lock_guard lock(mutex);
        order.push_back(int(i));
      }));
      ops.back()->setQueuePriority(Operation::QueuePriority(c.added[i]));
      queue.addOperation(ops.back());
    }
    std::vector<int> priority = c.added;
    for (auto [index, to] : c.changes) {
      ops[std::size_t(index)]->setQueuePriority(Operation::QueuePriority(to));
      priority[std::size_t(index)] = to;
    }
    // operations() lists the running one, then the waiting ones in order of addition.
    auto listed = queue.operations();
    ASSERT_EQ(listed.size(), ops.size() + 1) << c.name;
    for (std::size_t i = 0; i < ops.size(); ++i) EXPECT_EQ(listed[i + 1], ops[i]) << c.name;

    std::vector<int> expected(c.added.size());
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = int(i);
    std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
      return priority[std::size_t(a)] > priority[std::size_t(b)];
    });
    gate.release();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(order, expected) << c.name;
  }
}

// Many waiting operations of mixed priorities, a quarter of them changed while waiting,
// drain in exactly the order of (priority, addition).
TEST(OperationQueueTest, ManyWaitingOperationsDrainByPriorityThenAddition) {
  constexpr int kOperations = 3000;
  const Operation::QueuePriority priorities[] = {
      Operation::QueuePriority::VeryLow, Operation::QueuePriority::Low,
      Operation::QueuePriority::Normal, Operation::QueuePriority::High,
      Operation::QueuePriority::VeryHigh};
  OperationQueue queue;
  queue.setMaxConcurrentOperationCount(1);
  Gate gate;
  std::vector<int> order;  // written by one operation at a time (width 1)
  queue.addOperation([&] { gate.arriveAndWait(); });
  ASSERT_TRUE(gate.waitForArrivals(1));
  std::vector<std::shared_ptr<Operation>> ops;
  std::vector<int> priority;
  std::uint32_t x = 12345;
  auto next = [&] {
    x = x * 1103515245u + 12345u;
    return (x >> 16) % 5;
  };
  for (int i = 0; i < kOperations; ++i) {
    ops.push_back(std::make_shared<BlockOperation>([&order, i] { order.push_back(i); }));
    auto p = priorities[next()];
    ops.back()->setQueuePriority(p);
    priority.push_back(int(p));
    queue.addOperation(ops.back());
  }
  for (int i = 0; i < kOperations; i += 4) {
    auto p = priorities[next()];
    ops[std::size_t(i)]->setQueuePriority(p);
    priority[std::size_t(i)] = int(p);
  }
  std::vector<int> expected(kOperations);
  for (int i = 0; i < kOperations; ++i) expected[std::size_t(i)] = i;
  std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
    return priority[std::size_t(a)] > priority[std::size_t(b)];
  });
  EXPECT_EQ(queue.operationCount(), std::size_t(kOperations) + 1);
  gate.release();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(order, expected);
}

TEST(OperationQueueTest, AnOperationAddedTwiceRunsOnce) {
  std::atomic<int> runs{0};
  auto op = std::make_shared<BlockOperation>([&] { ++runs; });
  OperationQueue other;
  {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    Gate gate;
    queue.addOperation([&] { gate.arriveAndWait(); });
    ASSERT_TRUE(gate.waitForArrivals(1));
    queue.addOperation(op);
    queue.addOperation(op);
    other.addOperation(op);
    EXPECT_EQ(queue.operationCount(), 2u);
    EXPECT_EQ(other.operationCount(), 0u);
    gate.release();
    queue.waitUntilAllOperationsAreFinished();
  }
  other.addOperation(op);  // finished: refused as before
  other.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(op->isFinished());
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
  EXPECT_EQ(queue.operationCount(), 4u);
  queue.cancelAllOperations();
  EXPECT_TRUE(first->isCancelled());  // a running operation sees the flag, and may stop
  gate.release();
  queue.waitUntilAllOperationsAreFinished();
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
      EXPECT_TRUE(own.runUntil([&] { return echoed; }, testsupport::kWaitTimeout));
      performOnMainThread([&] { ++delivered; }, WaitUntilDone::Yes);
      ++done;
    });
  }
  ASSERT_TRUE(main.runUntil([&] { return done.load() == 2; }, testsupport::kWaitTimeout));
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(delivered, 2);
}

// An operation that finishes later, from another thread, as an asynchronous request does.
class LaterOperation : public Operation {
 public:
  explicit LaterOperation(Gate& gate) : gate_(gate) {}
  bool isConcurrent() const override { return true; }
  void start() override {
    setExecuting();
    std::thread([this] {
      gate_.arriveAndWait();
      finish();
    }).detach();
  }

 private:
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
  EXPECT_FALSE(nextRan.load());
  EXPECT_TRUE(later->isExecuting());
  gate.release();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(nextRan.load());
  EXPECT_TRUE(later->isFinished());
}

// A concurrent operation that records when and where it starts, and finishes when told
// (or at once, like a request that was cancelled while it waited).
class RecordingOperation : public Operation {
 public:
  struct Log {
    std::mutex mutex;
    std::vector<std::string> started;
    std::vector<std::thread::id> threads;
    int running = 0;
    int mostRunning = 0;
  };
  RecordingOperation(Log& log, std::string name, bool finishesAtOnce)
      : log_(log), name_(std::move(name)), finishesAtOnce_(finishesAtOnce) {}
  bool isConcurrent() const override { return true; }
  void start() override {
    if (isCancelled()) {
      finish();
      return;
    }
    setExecuting();
    {
      std::lock_guard lock(log_.mutex);
      log_.started.push_back(name_);
      log_.threads.push_back(std::this_thread::get_id());
      log_.mostRunning = std::max(log_.mostRunning, ++log_.running);
    }
    if (finishesAtOnce_) finishNow();
  }
  void finishNow() {
    {
      std::lock_guard lock(log_.mutex);
      --log_.running;
    }
    finish();
  }

 private:
  Log& log_;
  std::string name_;
  bool finishesAtOnce_;
};

// A concurrent operation (a request) added while a slot is free starts before addOperation
// returns, on the adding thread: no worker stands between it and its own thread. Once the
// slots are taken, the next waits for a finish, which starts it on the finishing thread.
TEST(OperationQueueTest, AConcurrentOperationWithAFreeSlotStartsOnTheAddingThread) {
  OperationQueue queue;
  queue.setMaxConcurrentOperationCount(2);
  RecordingOperation::Log log;
  auto make = [&](const char* name) {
    return std::make_shared<RecordingOperation>(log, name, false);
  };
  auto started = [&] {
    std::lock_guard lock(log.mutex);
    return log.started;
  };
  auto a = make("a");
  auto b = make("b");
  auto c = make("c");
  queue.addOperation(a);
  EXPECT_EQ(started(), (std::vector<std::string>{"a"}));
  queue.addOperation(b);
  queue.addOperation(c);
  EXPECT_EQ(started(), (std::vector<std::string>{"a", "b"}));
  std::thread finisher([&] { a->finishNow(); });
  finisher.join();
  EXPECT_EQ(started(), (std::vector<std::string>{"a", "b", "c"}));
  {
    std::lock_guard lock(log.mutex);
    ASSERT_EQ(log.threads.size(), 3u);
    EXPECT_EQ(log.threads[0], std::this_thread::get_id());
    EXPECT_EQ(log.threads[1], std::this_thread::get_id());
    EXPECT_NE(log.threads[2], std::this_thread::get_id());
  }
  b->finishNow();
  c->finishNow();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(log.mostRunning, 2);
}

// A queue of width 1 whose slot a concurrent operation holds until the test finishes it.
class HeldQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queue.setMaxConcurrentOperationCount(1);
    queue.addOperation(first);
    ASSERT_TRUE(testsupport::waitFor([&] { return first->isExecuting(); }));
  }
  void TearDown() override {
    if (!first->isFinished()) first->finishNow();  // a failed test must not hang the queue
  }
  RecordingOperation::Log log;
  std::shared_ptr<RecordingOperation> first =
      std::make_shared<RecordingOperation>(log, "first", false);
  OperationQueue queue;  // last: its destructor waits for the operations above
};

TEST_F(HeldQueueTest, FinishStartsTheNextConcurrentOperationsOnItsThreadInPriorityOrder) {
  for (const auto& c : kPriorityCases) {
    auto op = std::make_shared<RecordingOperation>(log, c.name, true);
    op->setQueuePriority(c.priority);
    queue.addOperation(op);
  }
  std::thread::id finisher;
  std::thread([&] {
    finisher = std::this_thread::get_id();
    // Every waiting operation has started (and finished) before finish() returns.
    first->finishNow();
    EXPECT_EQ(queue.operationCount(), 0u);
  }).join();
  queue.waitUntilAllOperationsAreFinished();
  std::lock_guard lock(log.mutex);
  std::vector<std::string> expected{"first"};
  expected.insert(expected.end(), kPriorityOrder.begin(), kPriorityOrder.end());
  EXPECT_EQ(log.started, expected);
  EXPECT_EQ(log.mostRunning, 1);
  for (std::size_t i = 1; i < log.threads.size(); ++i) {
    EXPECT_EQ(log.threads[i], finisher) << log.started[i] << " started on another thread";
  }
}

TEST(OperationQueueTest, FinishHandsSlotsOnWithoutExceedingTheWidth) {
  constexpr int kWidth = 2;
  constexpr int kOperations = 9;
  OperationQueue queue;
  queue.setMaxConcurrentOperationCount(kWidth);
  RecordingOperation::Log log;
  std::vector<std::shared_ptr<RecordingOperation>> ops;
  for (int i = 0; i < kOperations; ++i) {
    ops.push_back(std::make_shared<RecordingOperation>(log, std::to_string(i), false));
    queue.addOperation(ops.back());
  }
  auto started = [&] {
    std::lock_guard lock(log.mutex);
    return log.started.size();
  };
  ASSERT_TRUE(testsupport::waitFor([&] { return started() == std::size_t(kWidth); }));
  // Finishing one from this thread starts the next one here, before finish() returns.
  for (int i = 0; i < kOperations; ++i) {
    ops[std::size_t(i)]->finishNow();
    EXPECT_EQ(started(), std::size_t(std::min(kOperations, kWidth + i + 1))) << i;
  }
  queue.waitUntilAllOperationsAreFinished();
  std::lock_guard lock(log.mutex);
  EXPECT_EQ(log.mostRunning, kWidth);
  // The first two went to workers, which may have recorded them in either order.
  for (int i = kWidth; i < kOperations; ++i) {
    EXPECT_EQ(log.started[std::size_t(i)], std::to_string(i));
  }
}

TEST_F(HeldQueueTest, PlainOperationAfterAConcurrentOneStillRunsOnAWorker) {
  std::atomic<bool> ranOnFinisher{false};
  std::atomic<bool> ran{false};
  std::thread::id finisher;
  queue.addOperation([&] {
    ranOnFinisher = std::this_thread::get_id() == finisher;
    ran = true;
  });
  std::thread([&] {
    finisher = std::this_thread::get_id();
    first->finishNow();
  }).join();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(ran.load());
  EXPECT_FALSE(ranOnFinisher.load());
}

TEST_F(HeldQueueTest, ManyCancelledWaitingOperationsDrainThroughOneFinish) {
  std::vector<std::shared_ptr<Operation>> waiting;
  for (int i = 0; i < 2000; ++i) {
    waiting.push_back(std::make_shared<RecordingOperation>(log, "late", false));
    queue.addOperation(waiting.back());
  }
  queue.cancelAllOperations();
  first->finishNow();  // each cancelled one finishes inside its start(): no deeper stack
  queue.waitUntilAllOperationsAreFinished();
  for (const auto& op : waiting) EXPECT_TRUE(op->isFinished());
  std::lock_guard lock(log.mutex);
  EXPECT_EQ(log.started, std::vector<std::string>{"first"});
}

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

// Runs until its gate opens (or the test's time limit), whatever its queue's mark says.
class GatedOperation : public Operation {
 public:
  void main() override { timedOut_ = !gate.arriveAndWait(); }
  bool timedOut() const { return timedOut_.load(); }

  Gate gate;

 private:
  std::atomic<bool> timedOut_{false};
};

TEST(ProcessWideQueueTest, DestructorEndsEveryOperationThroughItsOwnPath) {
  auto running = std::make_shared<GatedOperation>();
  auto waiting = std::make_shared<GatedOperation>();
  std::vector<Operation*> ended;
  {
    ProcessWideQueue holder(1, [&](Operation& operation) {
      ended.push_back(&operation);
      EXPECT_TRUE(operation.isCancelled());  // marked first, as any queue's destructor does
      static_cast<GatedOperation&>(operation).gate.release();
    });
    EXPECT_EQ(holder.queue().maxConcurrentOperationCount(), 1);
    holder.queue().addOperation(running);
    ASSERT_TRUE(running->gate.waitForArrivals(1));
    holder.queue().addOperation(waiting);
  }
  EXPECT_TRUE(running->isFinished());
  EXPECT_FALSE(running->timedOut());  // ended through its gate, not by the test's limit
  EXPECT_TRUE(waiting->isFinished());
  EXPECT_EQ(waiting->gate.arrived(), 0);  // never started
  EXPECT_EQ(ended, (std::vector<Operation*>{running.get(), waiting.get()}));
}

}  // namespace
}  // namespace platform
