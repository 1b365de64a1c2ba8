// Owned background threads for work that the app starts and does not wait for (archive
// writes, uploads), and the right to real-time priority that the app's threads give up.
//
// Thread::detach runs fn on a new thread that the process still owns: the thread is kept
// in a registry that Thread::joinAll() joins, and that is joined again at static
// destruction, so a write in progress is never cut off at exit. Finished threads are
// reaped as new ones start.
//
// At exit, isExiting() turns true before the threads are joined: work that need not
// finish (a download) ends when it sees it, so that the exit does not wait for it; a
// write goes on to its end.
//
// Thread safety: all functions may be called from any thread. A detached function must
// not wait on the main thread (performOnMainThread with WaitUntilDone::Yes) if the main
// thread may be in joinAll().
#pragma once

#include <functional>

namespace platform {

class Thread {
 public:
  static void detach(std::function<void()> fn);
  // Joins every detached thread, including ones started while joining.
  // REQUIRES: not called from a detached thread.
  static void joinAll();
  // True once the process has begun to exit and is about to join the detached threads.
  static bool isExiting();
  static bool isMainThread();

  // Gives up the right to raise a thread to a real-time priority (CAP_SYS_NICE): for the
  // calling thread, the threads it starts from then on and the programs they run. Nothing
  // in the app needs it, and a thread of the web engine's that waits by yielding the
  // processor while it runs at such a priority keeps the app's own threads off it. The
  // right belongs to each thread: a program gives it up first thing, before it starts a
  // thread, so that none of its threads keeps it.
  static void dropRealTimePriorityRight();
};

}  // namespace platform
