#include "platform/base/operation_queue.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <thread>
#include <utility>

namespace platform {

namespace detail {

struct OperationQueueState {
  // A waiting operation and the order it was added in. An entry whose operation moved to
  // another priority stays behind empty and is dropped when it reaches the front.
  struct Waiting {
    std::uint64_t sequence;
    std::shared_ptr<Operation> operation;
  };
  // The waiting operations of one priority, in order of addition.
  struct Level {
    int priority;
    std::deque<Waiting> waiting;
  };

  std::mutex mutex;
  std::condition_variable workAvailable;  // workers wait here
  std::condition_variable drained;        // waitUntilAllOperationsAreFinished waits here
  int maxCount = OperationQueue::kDefaultMaxConcurrentOperationCount;
  // Highest priority first. A level stays once made: there are only as many as the
  // distinct priorities ever used (five named ones).
  std::vector<Level> levels;
  std::size_t waitingCount = 0;
  std::uint64_t nextSequence = 0;
  std::vector<std::shared_ptr<Operation>> running;  // at most width() of them
  std::vector<std::thread> workers;
  std::size_t busyWorkers = 0;  // workers inside an operation's start()
  bool shuttingDown = false;

  // The operation a worker of this thread is starting, and the queue whose waiting
  // operations this thread is starting after a finish: a finish inside those calls
  // leaves the next start to the loop already on this thread's stack.
  static thread_local const Operation* tStarting;
  static thread_local const OperationQueueState* tHandingOff;

  // REQUIRES: mutex held (all below, except where said).
  std::size_t width() const {
    if (maxCount >= 0) return std::size_t(maxCount);
    return std::max(2u, std::thread::hardware_concurrency());
  }
  bool canStartOne() const { return waitingCount > 0 && running.size() < width(); }
  std::size_t startable() const {
    if (running.size() >= width()) return 0;
    return std::min(waitingCount, width() - running.size());
  }

  Level& level(int priority) {
    auto it = std::find_if(levels.begin(), levels.end(),
                           [&](const Level& l) { return l.priority <= priority; });
    if (it != levels.end() && it->priority == priority) return *it;
    return *levels.insert(it, Level{priority, {}});
  }

  // Files `operation` under its priority now, at the place its sequence number gives it.
  void enqueue(std::shared_ptr<Operation> operation, std::uint64_t sequence) {
    const int priority = int(operation->queuePriority());
    operation->waiting_ = true;
    operation->waitingPriority_ = priority;
    operation->waitingSequence_ = sequence;
    std::deque<Waiting>& list = level(priority).waiting;
    // Added now: the end. Moved from another priority: among the others by age.
    auto place = list.end();
    if (!list.empty() && list.back().sequence > sequence) {
      place = std::lower_bound(list.begin(), list.end(), sequence,
                               [](const Waiting& w, std::uint64_t s) { return w.sequence < s; });
    }
    list.insert(place, Waiting{sequence, std::move(operation)});
  }

  // The level of the waiting operation to start first (highest priority, first added
  // among equals), that operation in front; null when none waits.
  Level* nextLevel() {
    for (Level& l : levels) {
      while (!l.waiting.empty() && !l.waiting.front().operation) l.waiting.pop_front();
      if (!l.waiting.empty()) return &l;
    }
    return nullptr;
  }

  // A waiting operation's priority changed: it moves to its new level, keeping its place
  // by age there. REQUIRES: mutex not held.
  void priorityChanged(Operation& operation) {
    std::lock_guard lock(mutex);
    const int priority = int(operation.queuePriority());
    if (!operation.waiting_ || operation.waitingPriority_ == priority) return;
    std::deque<Waiting>& from = level(operation.waitingPriority_).waiting;
    auto it = std::lower_bound(from.begin(), from.end(), operation.waitingSequence_,
                               [](const Waiting& w, std::uint64_t s) { return w.sequence < s; });
    // Entries it left behind on earlier moves share its sequence number.
    while (it != from.end() && it->sequence == operation.waitingSequence_ &&
           it->operation.get() != &operation) {
      ++it;
    }
    if (it == from.end() || it->operation.get() != &operation) return;
    std::shared_ptr<Operation> moving = std::move(it->operation);  // leaves an empty entry
    enqueue(std::move(moving), operation.waitingSequence_);
  }

  // Moves the next waiting operation to the running ones. Its finish() will free the
  // slot (operationDone). REQUIRES: canStartOne().
  std::shared_ptr<Operation> takeNext() {
    Level* l = nextLevel();
    std::shared_ptr<Operation> operation = std::move(l->waiting.front().operation);
    l->waiting.pop_front();
    --waitingCount;
    operation->waiting_ = false;
    running.push_back(operation);
    return operation;
  }

  // Every waiting operation, in the order they were added.
  std::vector<std::shared_ptr<Operation>> waitingOperations() const {
    std::vector<const Waiting*> all;
    all.reserve(waitingCount);
    for (const Level& l : levels) {
      for (const Waiting& w : l.waiting) {
        if (w.operation) all.push_back(&w);
      }
    }
    std::sort(all.begin(), all.end(),
              [](const Waiting* a, const Waiting* b) { return a->sequence < b->sequence; });
    std::vector<std::shared_ptr<Operation>> out;
    out.reserve(all.size());
    for (const Waiting* w : all) out.push_back(w->operation);
    return out;
  }

  // Starts workers until every waiting operation that may start has an idle one. A
  // concurrent operation holds no worker while it runs, so the pool stays small.
  void addWorkersIfNeeded() {
    while (workers.size() < width() && workers.size() - busyWorkers < startable()) {
      // Raw `this`: the queue's destructor joins every worker before State is destroyed.
      workers.emplace_back([this] { workerLoop(); });
    }
  }

  void wakeWorkers() {
    addWorkersIfNeeded();
    for (std::size_t n = startable(); n > 0; --n) workAvailable.notify_one();
  }

  // A running operation has finished: its slot is free (once; later calls do nothing).
  // The next waiting operation starts right here when it is a concurrent one, whose
  // start() only sets its work going: the finishing thread (a request's network thread)
  // then needs no worker to wake and no worker to wake it in turn. Any other goes to a
  // worker. Priorities and order are those of takeNext either way.
  // REQUIRES: mutex not held. Called from any thread.
  void operationDone(const Operation* operation) {
    std::shared_ptr<Operation> released;  // destroyed after unlocking: may be heavy
    std::unique_lock lock(mutex);
    auto it = std::find_if(running.begin(), running.end(),
                           [&](const auto& r) { return r.get() == operation; });
    if (it == running.end()) return;
    released = std::move(*it);
    *it = std::move(running.back());
    running.pop_back();
    // A worker goes on to the next operation itself; so does a hand-off already running
    // on this thread.
    if (tStarting != operation && tHandingOff != this) startWaitingOperations(lock);
    bool empty = waitingCount == 0 && running.empty();
    lock.unlock();
    if (empty) drained.notify_all();
  }

  // REQUIRES: `lock` holds mutex; it holds it again on return.
  void startWaitingOperations(std::unique_lock<std::mutex>& lock) {
    while (canStartOne()) {
      if (!nextLevel()->waiting.front().operation->isConcurrent()) return wakeWorkers();
      std::shared_ptr<Operation> operation = takeNext();
      lock.unlock();
      const OperationQueueState* outer = std::exchange(tHandingOff, this);
      operation->start();
      tHandingOff = outer;
      // Finished already (cancelled while it waited): its slot is free again.
      if (operation->isFinished()) operationDone(operation.get());
      operation.reset();
      lock.lock();
    }
  }

  void workerLoop() {
    std::unique_lock lock(mutex);
    for (;;) {
      workAvailable.wait(lock, [&] { return shuttingDown || canStartOne(); });
      if (shuttingDown) return;
      std::shared_ptr<Operation> operation = takeNext();
      ++busyWorkers;
      lock.unlock();

      tStarting = operation.get();
      operation->start();
      tStarting = nullptr;
      // A plain operation is over when start() returns; a concurrent one keeps its slot
      // until its finish() (which may have come already) frees it.
      if (!operation->isConcurrent() || operation->isFinished()) operationDone(operation.get());
      operation.reset();  // release outside the lock: its destructor may be heavy

      lock.lock();
      --busyWorkers;
    }
  }
};

thread_local const Operation* OperationQueueState::tStarting = nullptr;
thread_local const OperationQueueState* OperationQueueState::tHandingOff = nullptr;

}  // namespace detail

// ---------------------------------------------------------------------------------------
// Operation

void Operation::start() {
  {
    std::lock_guard lock(mutex_);
    if (executing_ || finished_) return;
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
  finished_cv_.wait(lock, [&] { return finished_; });
}

void Operation::setQueuePriority(QueuePriority priority) {
  priority_.store(priority, std::memory_order_relaxed);
  std::shared_ptr<detail::OperationQueueState> queue;
  {
    std::lock_guard lock(mutex_);
    queue = queue_.lock();
  }
  if (queue) queue->priorityChanged(*this);
}

Operation::QueuePriority Operation::queuePriority() const {
  return priority_.load(std::memory_order_relaxed);
}

void Operation::setExecuting() {
  std::lock_guard lock(mutex_);
  executing_ = true;
}

void Operation::finish() {
  std::shared_ptr<detail::OperationQueueState> queue;
  {
    std::lock_guard lock(mutex_);
    executing_ = false;
    finished_ = true;
    queue = queue_.lock();
    queue_.reset();
  }
  // Signalled after unlocking, so a woken waiter does not run straight into the lock.
  // Whoever calls finish() keeps the operation alive through the call (the queue's own
  // reference goes in operationDone).
  finished_cv_.notify_all();
  if (queue) queue->operationDone(this);
}

// ---------------------------------------------------------------------------------------
// OperationQueue

OperationQueue::OperationQueue() : state_(std::make_shared<State>()) {}

OperationQueue::~OperationQueue() {
  cancelAllOperations();
  waitUntilAllOperationsAreFinished();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(state_->mutex);
    state_->shuttingDown = true;
    workers.swap(state_->workers);
  }
  state_->workAvailable.notify_all();
  for (auto& worker : workers) worker.join();
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
  std::lock_guard lock(state_->mutex);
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
  std::unique_lock lock(state_->mutex);
  if (state_->shuttingDown) return;
  {
    std::lock_guard opLock(operation->mutex_);
    if (operation->finished_ || operation->queued_) return;
    operation->queued_ = true;
    operation->queue_ = state_;
  }
  state_->enqueue(std::move(operation), state_->nextSequence++);
  ++state_->waitingCount;
  // With every slot taken, the finish that frees one starts it: no worker to wake now.
  // Added from inside a start this thread is handing out, it is that loop's next.
  if (!state_->canStartOne() || detail::OperationQueueState::tHandingOff == state_.get()) return;
  // A slot is free: a concurrent operation (a request) starts here and now, without a
  // worker to wake first and to wake its own thread in turn; any other goes to a worker.
  // Which starts first is chosen as always.
  state_->startWaitingOperations(lock);
}

void OperationQueue::addOperation(std::function<void()> fn) {
  addOperation(std::make_shared<BlockOperation>(std::move(fn)));
}

void OperationQueue::cancelAllOperations() {
  std::lock_guard lock(state_->mutex);
  for (auto& level : state_->levels) {
    for (auto& w : level.waiting) {
      if (w.operation) w.operation->cancel();
    }
  }
  for (auto& operation : state_->running) operation->cancel();
}

std::size_t OperationQueue::operationCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->waitingCount + state_->running.size();
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::shared_ptr<Operation>> out(state_->running);
  for (auto& operation : state_->waitingOperations()) out.push_back(std::move(operation));
  return out;
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  std::unique_lock lock(state_->mutex);
  state_->drained.wait(lock,
                       [&] { return state_->waitingCount == 0 && state_->running.empty(); });
}

// ---------------------------------------------------------------------------------------
// ProcessWideQueue

ProcessWideQueue::ProcessWideQueue(int maxConcurrentOperationCount,
                                   std::function<void(Operation&)> endAtExit)
    : endAtExit_(std::move(endAtExit)) {
  queue_.setMaxConcurrentOperationCount(maxConcurrentOperationCount);
}

ProcessWideQueue::~ProcessWideQueue() {
  queue_.cancelAllOperations();
  for (const auto& operation : queue_.operations()) endAtExit_(*operation);
}

}  // namespace platform
