/*
 * Bridges a GLib main context into the run loop. prepare asks the context for its fds and timeout
 * and appends them to the loop's list. After the loop has polled, dispatch copies the results back
 * by index, lets the context check them and runs its ready sources.
 */
#include "platform/ui/glib_event_source.h"

#include <algorithm>
#include <chrono>

namespace platform {

GLibEventSource::GLibEventSource(GMainContext* context)
    : context_(g_main_context_ref(context)), pollFds_(8) {
  g_main_context_acquire(context_);
}

GLibEventSource::~GLibEventSource() {
  g_main_context_release(context_);
  g_main_context_unref(context_);
}

Duration GLibEventSource::prepare(std::vector<PollFd>& fds) {
  const bool ready = g_main_context_prepare(context_, &priority_);
  gint timeoutMs = -1;
  // The query runs into all the room there is. When the context needs more fds, it returns the
  // larger count, the buffer grows to it and the query runs again.
  pollFds_.resize(pollFds_.capacity());
  gint count;
  while ((count = g_main_context_query(context_, priority_, &timeoutMs, pollFds_.data(),
                                       gint(pollFds_.size()))) > gint(pollFds_.size())) {
    pollFds_.resize(std::size_t(count));
  }
  pollFds_.resize(std::size_t(count));
  for (const GPollFD& p : pollFds_) {
    FdEvents events = FdEvents::None;
    if (p.events & (G_IO_IN | G_IO_PRI)) events = events | FdEvents::Readable;
    if (p.events & G_IO_OUT) events = events | FdEvents::Writable;
    fds.push_back({p.fd, events, FdEvents::None});
  }
  // Ready sources mean no wait; a negative timeout means no limit; otherwise, for example, 250
  // becomes 250 ms.
  if (ready || timeoutMs == 0) return Duration::zero();
  if (timeoutMs < 0) return Duration::max();
  return std::chrono::milliseconds(timeoutMs);
}

bool GLibEventSource::dispatch(std::vector<PollFd>& fds) {
  // fds[i] is paired with pollFds_[i] by position.
  const std::size_t n = std::min(fds.size(), pollFds_.size());
  for (std::size_t i = 0; i < n; ++i) {
    gushort revents = 0;
    if (any(fds[i].ready & FdEvents::Readable)) revents |= G_IO_IN;
    if (any(fds[i].ready & FdEvents::Writable)) revents |= G_IO_OUT;
    if (any(fds[i].ready & FdEvents::Error)) revents |= G_IO_ERR | G_IO_HUP;
    // Results are kept only for the conditions the context asked for, plus error and hang-up.
    pollFds_[i].revents = gushort(revents & (pollFds_[i].events | G_IO_ERR | G_IO_HUP));
  }
  if (!g_main_context_check(context_, priority_, pollFds_.data(), gint(n))) return false;
  g_main_context_dispatch(context_);
  return true;
}

}  // namespace platform
