/* Preloaded into a program under test (LD_PRELOAD), this starts a thread from an ELF
 * constructor, before the program's main runs, as some libraries do (the web engine's
 * memory scavenger in its optimised builds). The thread keeps the signal mask it was born
 * with, so the kernel may hand it a process-wide signal that main blocks for itself: the
 * program must cope with a termination signal arriving on a thread it did not start.
 *
 * The thread only waits; it never touches the program's state. */
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

static void* waitForever(void* unused) {
  (void)unused;
  for (;;) pause();
  return NULL;
}

__attribute__((constructor)) static void startEarlyThread(void) {
  /* The new thread takes every signal, whatever mask the program was started with. */
  sigset_t none, saved;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, &saved);
  pthread_t thread;
  if (pthread_create(&thread, NULL, waitForever, NULL) == 0) pthread_detach(thread);
  pthread_sigmask(SIG_SETMASK, &saved, NULL);
}
