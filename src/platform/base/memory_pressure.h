// platform::MemoryPressureMonitor: hears the machine run short of memory, the event the
// phone's platform handed the app as a memory warning.
//
// systemSource() picks the first source this machine offers:
//   1. the kernel's pressure stall information (PSI) of the process's cgroup
//      (<cgroup v2 folder>/memory.pressure), else of the whole machine
//      (/proc/pressure/memory), with the trigger kPressureTrigger: tasks stalled on
//      memory for 150 ms within a 2 s window (windows of whole 2 s are what a process
//      without privileges may ask for). The kernel reports a crossing as POLLPRI;
//   2. the cgroup's memory.events (cgroup v2), whose "high", "max" and "oom" counts go up
//      when the cgroup is throttled or hits its limit; the kernel reports a change of the
//      file as POLLPRI, and reading it again acknowledges the change.
// A Source can also be any descriptor a caller controls (an eventfd in tests).
//
// The monitor watches its source on the run loop of the thread that made it and calls
// onPressure there, at most once per kMinWarningInterval (the trigger's window), however
// often the source fires.
//
// Ownership: the monitor owns the source's descriptor and closes it when destroyed.
// Thread safety: a monitor is made, used and destroyed on its loop's thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/run_loop.h"

namespace platform {

class MemoryPressureMonitor {
 public:
  static constexpr std::string_view kPressureTrigger = "some 150000 2000000";
  static constexpr std::chrono::seconds kMinWarningInterval{2};

  struct Source {
    int fd = -1;  // owned by whoever holds the Source
    FdEvents events = FdEvents::Priority;
    // Called when the descriptor is ready: consumes what it must (the change of an events
    // file) and says whether the pressure rose. Null: every readiness counts.
    std::function<bool(int fd)> acknowledge;
    std::string description;  // for the log, e.g. "/proc/pressure/memory"
  };

  // The machine's source (see the file comment); none, with *error, when it offers none.
  [[nodiscard]] static std::optional<Source> systemSource(Error* error = nullptr);
  // A monitor of systemSource() on the current thread's loop, unless the setting kSetting
  // is false; null (logged) when there is no source.
  [[nodiscard]] static std::unique_ptr<MemoryPressureMonitor> startForSettings(
      std::function<void()> onPressure);

  MemoryPressureMonitor(Source source, std::function<void()> onPressure);
  ~MemoryPressureMonitor();
  MemoryPressureMonitor(const MemoryPressureMonitor&) = delete;
  MemoryPressureMonitor& operator=(const MemoryPressureMonitor&) = delete;

  const std::string& description() const { return source_.description; }

 private:
  void onReady(FdEvents ready);

  Source source_;
  std::function<void()> onPressure_;
  std::optional<TimePoint> lastWarning_;
  FdWatch watch_;
};

namespace detail {
// The sum of the "high", "max" and "oom" counts of a memory.events text.
long long memoryEventsPressureCount(std::string_view text);
}  // namespace detail

}  // namespace platform
