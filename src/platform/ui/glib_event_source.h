// The GLib main context driven from our run loop: an ExternalEventSource that runs the
// context's prepare / query / check / dispatch cycle in the loop's turns, so that a
// toolkit built on GLib (the web engine) and the app's own timers and connections make
// progress in the same thread.
//
// Private to the UI library; only the web engine uses it.
// Thread safety: the thread that made it, which becomes the context's owner.
#pragma once

#include <glib.h>

#include <vector>

#include "platform/base/run_loop.h"

namespace platform {

class GLibEventSource final : public ExternalEventSource {
 public:
  // Acquires `context` for this thread (and keeps it until destroyed).
  explicit GLibEventSource(GMainContext* context);
  ~GLibEventSource() override;
  GLibEventSource(const GLibEventSource&) = delete;
  GLibEventSource& operator=(const GLibEventSource&) = delete;

  Duration prepare(std::vector<PollFd>& fds) override;
  bool dispatch(std::vector<PollFd>& fds) override;

 private:
  GMainContext* context_;
  // The fds of the cycle in progress. A nested cycle (from inside dispatch) reuses them:
  // the outer one has read them by then.
  std::vector<GPollFD> pollFds_;
  gint priority_ = 0;
};

}  // namespace platform
