// Operation queues: a pool of worker threads that runs operations, never more than the
// queue's width at once, higher queue priority first among the waiting ones (in order of
// addition among equals; priorities are read when the next one is picked, so raising a
// waiting operation's priority moves it ahead).
//
// Who starts an operation: a worker thread, except for a concurrent one. A concurrent
// operation added while a slot is free is started on the adding thread, before
// addOperation() returns; when a concurrent operation's finish() frees the slot, the next
// waiting operation, if it is concurrent too, is started on the thread that called
// finish(), before finish() returns. A plain one goes to a worker. A concurrent
// operation's start() only sets its work going (a request's work runs on its network
// thread), so no worker has to wake first and then wake the thread the work goes to; the
// finishing thread is usually that thread itself, so that hand-over wakes no thread at
// all. A concurrent operation holds a slot, not a worker, while it runs.
//
// The waiting operations are kept in one first-in-first-out list per priority, so adding,
// picking and finishing cost the same however many wait. An operation is in at most one
// queue, once: adding it again, to this queue or another, does nothing.
//
// Ownership: the queue shares each operation with whoever added it (shared_ptr) until
// the operation has finished. The queue owns its worker threads; its destructor cancels
// the operations still waiting, waits for the running ones and joins the workers.
//
// Each worker thread has a RunLoop of its own (RunLoop::current() inside main()), which
// an operation may run around its connection.
//
// Thread safety: every member of OperationQueue and Operation may be called from any
// thread. An operation must not wait for its own queue (waitUntilAllOperationsAreFinished
// from inside an operation of the same queue deadlocks).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class OperationQueue;
namespace detail {
struct OperationQueueState;
}

class Operation {
 public:
  enum class QueuePriority { VeryLow = -8, Low = -4, Normal = 0, High = 4, VeryHigh = 8 };

  Operation() = default;
  virtual ~Operation() = default;
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // The work. Called on a worker thread unless the operation was cancelled first.
  virtual void main() {}
  // A concurrent operation overrides start() to begin work that ends later, and calls
  // finish() when done; the queue counts it as running until then. Its start() may be
  // called on any thread (a worker, the thread that added it, or the thread that
  // finished the operation before it) and must not wait for other operations.
  virtual void start();
  virtual bool isConcurrent() const { return false; }

  void cancel();
  bool isCancelled() const;
  bool isExecuting() const;
  bool isFinished() const;
  void waitUntilFinished();

  // May change while the operation waits in a queue: the operation then moves to its new
  // priority's place, as if it had been added with it.
  void setQueuePriority(QueuePriority priority);
  QueuePriority queuePriority() const;

 protected:
  void setExecuting();
  // Marks the operation finished and wakes its waiters; for an operation a queue runs,
  // frees its slot and may start the next one on this thread before returning.
  // REQUIRES: the caller keeps the operation alive through the call and holds no lock
  // that the next operation's start() takes.
  void finish();

 private:
  friend class OperationQueue;
  friend struct detail::OperationQueueState;

  mutable std::mutex mutex_;
  std::condition_variable finished_cv_;
  bool cancelled_ = false;
  bool executing_ = false;
  bool finished_ = false;
  std::atomic<QueuePriority> priority_{QueuePriority::Normal};
  // The queue the operation was added to, until it finishes (guarded by mutex_): told
  // of a new priority, and of the finish that frees the operation's slot.
  std::weak_ptr<detail::OperationQueueState> queue_;
  bool queued_ = false;
  // Where the operation waits in its queue; guarded by that queue's mutex.
  bool waiting_ = false;
  int waitingPriority_ = 0;
  std::uint64_t waitingSequence_ = 0;
};

// An operation that runs a function.
class BlockOperation : public Operation {
 public:
  explicit BlockOperation(std::function<void()> fn) : fn_(std::move(fn)) {}
  void main() override {
    if (fn_) fn_();
  }

 private:
  std::function<void()> fn_;
};

class OperationQueue {
 public:
  // The platform's "let the system choose" width.
  static constexpr int kDefaultMaxConcurrentOperationCount = -1;

  OperationQueue();
  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  void setMaxConcurrentOperationCount(int count);
  int maxConcurrentOperationCount() const;

  // A concurrent operation may start before this returns: the caller holds no lock that
  // its start() takes.
  void addOperation(std::shared_ptr<Operation> operation);
  void addOperation(std::function<void()> fn);

  // Cancels every operation in the queue; waiting ones then finish without running.
  void cancelAllOperations();
  // Operations added and not yet finished (waiting and running).
  std::size_t operationCount() const;
  std::vector<std::shared_ptr<Operation>> operations() const;
  // REQUIRES: not called from one of this queue's operations.
  void waitUntilAllOperationsAreFinished();

 private:
  using State = detail::OperationQueueState;
  std::shared_ptr<State> state_;
};

// A queue kept for the process's life (a function-local static) whose operations do not
// end on the queue's cancelled mark alone: a running one goes on until its own cancel
// path tells it to stop. At exit the destructor marks every operation cancelled, as any
// queue's does, and then ends each through `endAtExit` (that own path) before the queue
// waits for the running ones, so the exit does not wait for their work. Whoever hears an
// operation's reports may be gone by then: the path must report nothing.
class ProcessWideQueue {
 public:
  ProcessWideQueue(int maxConcurrentOperationCount, std::function<void(Operation&)> endAtExit);
  ~ProcessWideQueue();
  ProcessWideQueue(const ProcessWideQueue&) = delete;
  ProcessWideQueue& operator=(const ProcessWideQueue&) = delete;

  OperationQueue& queue() { return queue_; }

 private:
  std::function<void(Operation&)> endAtExit_;
  OperationQueue queue_;
};

}  // namespace platform
