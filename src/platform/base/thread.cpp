#include "platform/base/thread.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/base/run_loop.h"

namespace platform {

namespace {

struct Entry {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

// Trivially destructible: readable by detached threads all through the exit.
std::atomic<bool> gExiting{false};

// The process's detached threads. Joined at static destruction, so that a write that
// is still running when main() returns is finished, not cut off.
struct Registry {
  std::mutex mutex;
  std::list<Entry> threads;

  ~Registry() {
    gExiting.store(true);
    joinAll();
  }

  void joinAll() {
    for (;;) {
      std::list<Entry> batch;
      {
        std::lock_guard lock(mutex);
        batch.swap(threads);
      }
      if (batch.empty()) return;
      for (auto& entry : batch) entry.thread.join();
    }
  }

  // Joins threads that have finished their work (the join returns at once).
  void reapFinished() {
    std::list<Entry> finished;
    {
      std::lock_guard lock(mutex);
      for (auto it = threads.begin(); it != threads.end();) {
        auto next = std::next(it);
        if (it->done->load()) finished.splice(finished.end(), threads, it);
        it = next;
      }
    }
    for (auto& entry : finished) entry.thread.join();
  }
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

void Thread::detach(std::function<void()> fn) {
  Registry& r = registry();
  r.reapFinished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(r.mutex);
  r.threads.push_back(Entry{std::thread([fn = std::move(fn), done] {
                              fn();
                              done->store(true);
                            }),
                            done});
}

void Thread::joinAll() {
  registry().joinAll();
}

bool Thread::isExiting() {
  return gExiting.load();
}

bool Thread::isMainThread() {
  return RunLoop::isMainThread();
}

void Thread::dropRealTimePriorityRight() {
  (void)::prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);  // not regained by a child's exec
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return;
  const unsigned bit = 1u << (CAP_SYS_NICE % 32);
  for (auto* set : {&data[CAP_SYS_NICE / 32].effective, &data[CAP_SYS_NICE / 32].permitted,
                    &data[CAP_SYS_NICE / 32].inheritable})
    *set &= ~bit;
  (void)::syscall(SYS_capset, &header, data);
}

}  // namespace platform
