// The operation queue with many operations waiting: the cost per operation of adding N
// and running them all, for N from 1,024 to 100,000, against the same cost at 1,024
// waiting (the floor: a queue that short costs the least per operation). Goal: constant
// cost per operation, i.e. at most 1.5x the floor at every size.
//
// Two shapes, both with four at once as the request queue runs them:
// - plain operations, each run by a worker thread;
// - concurrent operations that finish on another thread (a stand-in for the network
//   thread), so each finish starts the next one there, as requests do.
// Each size is timed against the floor in alternating pairs, and the median of the pairs'
// ratios is printed. Before timing, the run order is checked: by priority, then in the
// order of addition.
//
// Run by hand from a Release build; the figures depend on the machine's load.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "platform/base/operation_queue.h"

namespace {

using platform::Operation;
using platform::OperationQueue;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 4;
constexpr int kFloorSize = 1024;
constexpr double kGoal = 1.5;  // at most this many times the floor's cost per operation

// One thread that runs posted tasks in order: where the concurrent operations finish.
class Finisher {
 public:
  Finisher() : thread_([this] { run(); }) {}
  ~Finisher() {
    post(nullptr);
    thread_.join();
  }
  Finisher(const Finisher&) = delete;
  Finisher& operator=(const Finisher&) = delete;

  // A null task stops the thread.
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      if (!task) return;
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::thread thread_;
};

// Starts by handing itself to the finisher thread, which finishes it.
class HandedOn : public Operation {
 public:
  HandedOn(Finisher& finisher, std::atomic<int>& done) : finisher_(finisher), done_(done) {}
  bool isConcurrent() const override { return true; }
  void start() override {
    setExecuting();
    // The finisher runs the task before the queue (and this operation's owner) goes:
    // runBatch waits for every finish.
    finisher_.post([this] {
      ++done_;
      finish();
    });
  }

 private:
  Finisher& finisher_;
  std::atomic<int>& done_;
};

enum class Shape { Plain, Concurrent };

// Seconds to add `count` operations to a held queue and run them all, four at once.
double runBatch(Shape shape, int count, Finisher& finisher) {
  std::atomic<int> done{0};
  std::vector<std::shared_ptr<Operation>> ops;
  ops.reserve(std::size_t(count));
  for (int i = 0; i < count; ++i) {
    if (shape == Shape::Plain)
      ops.push_back(std::make_shared<platform::BlockOperation>([&done] { ++done; }));
    else
      ops.push_back(std::make_shared<HandedOn>(finisher, done));
  }
  OperationQueue queue;
  queue.setMaxConcurrentOperationCount(0);  // held: every operation waits
  auto start = Clock::now();
  for (auto& op : ops) queue.addOperation(op);
  queue.setMaxConcurrentOperationCount(kWidth);
  queue.waitUntilAllOperationsAreFinished();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (done.load() != count) std::abort();
  return seconds;
}

struct Row {
  Shape shape;
  int size;
  double micros = 0;       // per operation at this size (median)
  double floorMicros = 0;  // per operation at 1,024 (median of the same pairs)
  double ratio = 0;        // median of the pairs' ratios
};
std::vector<Row> rows;

// Each iteration is one pair: this size and the floor, in alternating order.
void BM_Queued(benchmark::State& state, Shape shape) {
  const int size = int(state.range(0));
  Finisher finisher;
  runBatch(shape, size, finisher);  // warm-up: threads made, memory touched
  benchsupport::Pairs pairs;  // microseconds per operation: this size, the floor
  int round = 0;
  for (auto _ : state) {
    benchsupport::runPair(
        round++, pairs, [&] { return runBatch(shape, size, finisher) / size * 1e6; },
        [&] { return runBatch(shape, kFloorSize, finisher) / kFloorSize * 1e6; });
  }
  Row row{shape, size, pairs.medianA(), pairs.medianB(), pairs.medianRatio()};
  state.counters["us_per_op"] = row.micros;
  state.counters["floor_us_per_op"] = row.floorMicros;
  state.counters["ratio"] = row.ratio;
  rows.push_back(row);
}

// The queue runs waiting operations by priority, then in the order they were added.
bool checkOrder() {
  OperationQueue queue;
  queue.setMaxConcurrentOperationCount(0);
  std::vector<int> order;
  std::vector<std::shared_ptr<Operation>> ops;
  const Operation::QueuePriority priorities[] = {Operation::QueuePriority::Low,
                                                 Operation::QueuePriority::Normal,
                                                 Operation::QueuePriority::High};
  for (int i = 0; i < 3000; ++i) {
    ops.push_back(std::make_shared<platform::BlockOperation>([&order, i] { order.push_back(i); }));
    ops.back()->setQueuePriority(priorities[i % 3]);
    queue.addOperation(ops.back());
  }
  queue.setMaxConcurrentOperationCount(1);  // one at a time: `order` needs no lock
  queue.waitUntilAllOperationsAreFinished();
  std::vector<int> expected;
  for (int p = 2; p >= 0; --p) {
    for (int i = p; i < 3000; i += 3) expected.push_back(i);
  }
  return order == expected;
}

}  // namespace

// The sizes and runs of both shapes.
void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(8192)->Arg(32000)->Arg(100000)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK_CAPTURE(BM_Queued, plain, Shape::Plain)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Queued, concurrent, Shape::Concurrent)->Apply(sizes);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!checkOrder()) {
    std::fprintf(stderr, "the queue did not run its operations by priority and addition\n");
    return 1;
  }
  std::printf("check: 3,000 waiting operations ran by priority, then in order of addition\n");
  std::printf("load average before: %s\n", benchsupport::loadAverage().c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("load average after: %s\n", benchsupport::loadAverage().c_str());

  std::printf("\ncost per operation with N waiting, four at once (medians of alternating pairs)\n");
  std::printf("%-11s %8s %12s %16s %8s  %s\n", "shape", "N", "us/op", "us/op at 1,024", "ratio",
              "goal: ratio <= 1.5");
  for (const Row& r : rows) {
    std::printf("%-11s %8d %12.2f %16.2f %8.2f  %s\n",
                r.shape == Shape::Plain ? "plain" : "concurrent", r.size, r.micros,
                r.floorMicros, r.ratio, benchsupport::verdict(r.ratio <= kGoal));
  }
  return 0;
}
