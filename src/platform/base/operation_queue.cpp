#include "platform/base/operation_queue.h"

#include <algorithm>
#include <cstdint>
#include <thread>
#include <utility>

namespace platform {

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
}

Operation::QueuePriority Operation::queuePriority() const {
  return priority_.load(std::memory_order_relaxed);
}

void Operation::setExecuting() {
  std::lock_guard lock(mutex_);
  executing_ = true;
}

void Operation::finish() {
  std::function<void()> onFinished;
  {
    std::lock_guard lock(mutex_);
    executing_ = false;
    finished_ = true;
    onFinished = std::exchange(onFinished_, nullptr);
  }
  // Signalled after unlocking, so a woken waiter does not run straight into the lock.
  // Whoever calls finish() keeps the operation alive through the call (the queue's own
  // reference goes only in onFinished).
  finished_cv_.notify_all();
  if (onFinished) onFinished();
}

void Operation::setFinishedHook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  onFinished_ = std::move(hook);
}

// ---------------------------------------------------------------------------------------
// OperationQueue

struct OperationQueue::State : std::enable_shared_from_this<OperationQueue::State> {
  struct Waiting {
    std::shared_ptr<Operation> operation;
  };

  std::mutex mutex;
  std::condition_variable workAvailable;  // workers wait here
  std::condition_variable drained;        // waitUntilAllOperationsAreFinished waits here
  int maxCount = kDefaultMaxConcurrentOperationCount;
  std::vector<Waiting> waiting;  // in order of addition
  std::vector<std::shared_ptr<Operation>> running;
  std::vector<std::thread> workers;
  std::size_t busyWorkers = 0;  // workers inside an operation's start()
  bool shuttingDown = false;

  // The operation a worker of this thread is starting, and the queue whose waiting
  // operations this thread is starting after a finish: a finish inside those calls
  // leaves the next start to the loop already on this thread's stack.
  static thread_local const Operation* tStarting;
  static thread_local const State* tHandingOff;

  // REQUIRES: mutex held (all below).
  std::size_t width() const {
    if (maxCount >= 0) return std::size_t(maxCount);
    return std::max(2u, std::thread::hardware_concurrency());
  }
  bool canStartOne() const { return !waiting.empty() && running.size() < width(); }
  std::size_t startable() const {
    if (running.size() >= width()) return 0;
    return std::min(waiting.size(), width() - running.size());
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

  // The waiting operation to start first: highest priority now (a waiting operation's
  // priority may have been raised since it was added); among equals, first added.
  std::vector<Waiting>::iterator nextWaiting() {
    auto best = waiting.begin();
    if (best == waiting.end()) return best;
    int bestPriority = int(best->operation->queuePriority());
    for (auto it = std::next(best); it != waiting.end(); ++it) {
      const int priority = int(it->operation->queuePriority());
      // Waiting operations are kept in order of addition: only a higher one wins.
      if (priority > bestPriority) {
        best = it;
        bestPriority = priority;
      }
    }
    return best;
  }

  // Moves the next waiting operation to the running ones. Its finish() will free the
  // slot (operationDone).
  std::shared_ptr<Operation> takeNext() {
    auto best = nextWaiting();
    std::shared_ptr<Operation> operation = std::move(best->operation);
    waiting.erase(best);
    running.push_back(operation);
    std::weak_ptr<State> queue = weak_from_this();
    const Operation* finished = operation.get();
    operation->setFinishedHook([queue, finished] {
      if (auto self = queue.lock()) self->operationDone(finished);
    });
    return operation;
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
    running.erase(it);
    // A worker goes on to the next operation itself; so does a hand-off already running
    // on this thread.
    if (tStarting != operation && tHandingOff != this) startWaitingOperations(lock);
    bool empty = waiting.empty() && running.empty();
    lock.unlock();
    if (empty) drained.notify_all();
  }

  // REQUIRES: `lock` holds mutex; it holds it again on return.
  void startWaitingOperations(std::unique_lock<std::mutex>& lock) {
    while (canStartOne()) {
      if (!nextWaiting()->operation->isConcurrent()) return wakeWorkers();
      std::shared_ptr<Operation> operation = takeNext();
      lock.unlock();
      const State* outer = std::exchange(tHandingOff, this);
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

thread_local const Operation* OperationQueue::State::tStarting = nullptr;
thread_local const OperationQueue::State* OperationQueue::State::tHandingOff = nullptr;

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
  std::lock_guard lock(state_->mutex);
  if (state_->shuttingDown || operation->isFinished()) return;
  state_->waiting.push_back(State::Waiting{std::move(operation)});
  // With every slot taken, the finish that frees one starts it: no worker to wake now.
  if (!state_->canStartOne()) return;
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
  std::vector<std::shared_ptr<Operation>> out(state_->running);
  for (const auto& w : state_->waiting) out.push_back(w.operation);
  return out;
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  std::unique_lock lock(state_->mutex);
  state_->drained.wait(lock, [&] { return state_->waiting.empty() && state_->running.empty(); });
}

}  // namespace platform
