/*
 * Runs operations on worker threads that the queue starts only when needed and joins only in its
 * destructor. Each Operation keeps its cancelled, executing, finished and priority state under its
 * own mutex and wakes waiters when it finishes. The queue keeps its waiting and running lists in a
 * shared State under one mutex. Workers take the highest-priority waiting operation, start it
 * outside the lock, and for a concurrent operation hold the slot until it reports finished.
 * width() caps how many operations run at once.
 */
#include "platform/operation_queue.h"

#include <algorithm>
#include <cstdint>
#include <thread>

namespace platform {

// ---------------------------------------------------------------------------------------
// Operation

void Operation::start() {
  {
    std::lock_guard lock(mutex_);
    // A second start, or a start after finishing, does nothing, so this path runs main at most
    // once.
    if (executing_ || finished_) return;
    // A cancelled operation is marked finished without running main, so anything waiting on it
    // still wakes.
    if (cancelled_) {
      finished_ = true;
      finished_cv_.notify_all();
      return;
    }
    executing_ = true;
  }
  main();
  finish();
}

// Only sets the flag. An operation already in main stops early only if it checks isCancelled,
// while one that has not started skips main when start is reached.
void Operation::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
}

bool Operation::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool Operation::isExecuting() const {
  std::lock_guard lock(mutex_);
  return executing_;
}

bool Operation::isFinished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void Operation::waitUntilFinished() {
  std::unique_lock lock(mutex_);
  // The predicate form returns at once if the operation has already finished and ignores spurious
  // wakeups.
  finished_cv_.wait(lock, [&] { return finished_; });
}

void Operation::setQueuePriority(QueuePriority priority) {
  std::lock_guard lock(mutex_);
  priority_ = priority;
}

Operation::QueuePriority Operation::queuePriority() const {
  std::lock_guard lock(mutex_);
  return priority_;
}

void Operation::setExecuting() {
  std::lock_guard lock(mutex_);
  executing_ = true;
}

void Operation::finish() {
  std::lock_guard lock(mutex_);
  executing_ = false;
  finished_ = true;
  finished_cv_.notify_all();
}

// ---------------------------------------------------------------------------------------
// OperationQueue

struct OperationQueue::State {
  // sequence orders operations of equal priority by the order they were added.
  struct Waiting {
    std::shared_ptr<Operation> operation;
    int priority;
    std::uint64_t sequence;
  };

  std::mutex mutex;
  std::condition_variable workAvailable;  // workers wait here
  std::condition_variable drained;        // waitUntilAllOperationsAreFinished waits here
  int maxCount = kDefaultMaxConcurrentOperationCount;
  std::vector<Waiting> waiting;
  std::vector<std::shared_ptr<Operation>> running;
  std::vector<std::thread> workers;
  std::uint64_t nextSequence = 0;
  bool shuttingDown = false;

  // REQUIRES: mutex held.
  std::size_t width() const {
    // A non-negative count is used as given, so zero lets no operation start. A negative count
    // means the hardware thread count, but never fewer than 2.
    if (maxCount >= 0) return std::size_t(maxCount);
    return std::max(2u, std::thread::hardware_concurrency());
  }
  bool canStartOne() const { return !waiting.empty() && running.size() < width(); }

  // Starts workers until every waiting operation that may run has one.
  // REQUIRES: mutex held.
  void addWorkersIfNeeded() {
    // New threads start only while idle workers (workers minus running) are fewer than the waiting
    // operations. For example, 3 workers with 1 running and 2 waiting have 2 idle, so no thread is
    // added.
    while (workers.size() < width() && workers.size() - running.size() < waiting.size()) {
      // Raw `this`: the queue's destructor joins every worker before State is destroyed.
      workers.emplace_back([this] { workerLoop(); });
    }
  }

  void workerLoop() {
    std::unique_lock lock(mutex);
    for (;;) {
      // Shutdown wins even when work is still waiting.
      workAvailable.wait(lock, [&] { return shuttingDown || canStartOne(); });
      if (shuttingDown) return;
      // Highest priority first; among equals, first added first.
      auto best =
          std::min_element(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) {
            // Because the comparison puts higher priority first, min_element picks the highest
            // priority. For example, priorities 4, 8, 8 with sequences 0, 1, 2 pick the one with
            // sequence 1.
            if (a.priority != b.priority) return a.priority > b.priority;
            return a.sequence < b.sequence;
          });
      std::shared_ptr<Operation> operation = std::move(best->operation);
      waiting.erase(best);
      running.push_back(operation);
      // The lock is released before start so other workers and queue calls can proceed while the
      // operation runs.
      lock.unlock();

      operation->start();
      // A concurrent operation keeps its slot until it says it has finished.
      if (operation->isConcurrent()) operation->waitUntilFinished();

      lock.lock();
      // This worker pushed the operation onto running, so find locates it.
      running.erase(std::find(running.begin(), running.end(), operation));
      lock.unlock();
      operation.reset();  // release outside the lock: its destructor may be heavy
      lock.lock();
      // drained wakes waitUntilAllOperationsAreFinished. canStartOne is checked again because this
      // worker's slot has just freed.
      if (waiting.empty() && running.empty()) drained.notify_all();
      if (canStartOne()) workAvailable.notify_one();
    }
  }
};

OperationQueue::OperationQueue() : state_(std::make_shared<State>()) {}

OperationQueue::~OperationQueue() {
  // Cancelling first lets waiting operations finish without running main, and the wait covers the
  // running ones. Only after that are workers told to stop and joined.
  cancelAllOperations();
  waitUntilAllOperationsAreFinished();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(state_->mutex);
    state_->shuttingDown = true;
    // The workers are taken out under the lock but joined after it is released, because a worker
    // needs the mutex to see shuttingDown and return.
    workers.swap(state_->workers);
  }
  state_->workAvailable.notify_all();
  for (auto& worker : workers) worker.join();
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
  std::lock_guard lock(state_->mutex);
  // A negative count is replaced by the default. Workers may be added if the limit grew, and all
  // workers are woken to recheck.
  state_->maxCount = count < 0 ? kDefaultMaxConcurrentOperationCount : count;
  state_->addWorkersIfNeeded();
  state_->workAvailable.notify_all();
}

int OperationQueue::maxConcurrentOperationCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->maxCount;
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
  if (!operation) return;
  std::lock_guard lock(state_->mutex);
  // An operation added during shutdown, or one already finished, is dropped without notice.
  if (state_->shuttingDown || operation->isFinished()) return;
  // Priority is read once here, so calling setQueuePriority after adding does not change the order
  // in the waiting list.
  int priority = int(operation->queuePriority());
  state_->waiting.push_back(State::Waiting{std::move(operation), priority, state_->nextSequence++});
  state_->addWorkersIfNeeded();
  state_->workAvailable.notify_one();
}

void OperationQueue::addOperation(std::function<void()> fn) {
  addOperation(std::make_shared<BlockOperation>(std::move(fn)));
}

void OperationQueue::cancelAllOperations() {
  std::lock_guard lock(state_->mutex);
  for (auto& w : state_->waiting) w.operation->cancel();
  for (auto& operation : state_->running) operation->cancel();
}

std::size_t OperationQueue::operationCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiting.size() + state_->running.size();
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
  std::lock_guard lock(state_->mutex);
  // Running operations come first, then waiting ones in the order they were added, which is not
  // necessarily the order they will start.
  std::vector<std::shared_ptr<Operation>> out(state_->running);
  for (const auto& w : state_->waiting) out.push_back(w.operation);
  return out;
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  std::unique_lock lock(state_->mutex);
  state_->drained.wait(lock, [&] { return state_->waiting.empty() && state_->running.empty(); });
}

}  // namespace platform
