/*
 * Exercises the memory pressure monitor in four ways. It fires an eventfd source that the test
 * writes to, and checks the parsing of cgroup memory.events counts on fixed texts. It checks that
 * the setting switches the machine's monitor off, and it arms the real kernel source when this
 * machine offers one. The first test steps a VirtualClock past the warning interval so that it
 * need not wait.
 */
#include "platform/base/memory_pressure.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/base/base_settings.h"
#include "platform/base/settings.h"
#include "support/run_loop_wait.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// A source the test fires by writing to an eventfd.
MemoryPressureMonitor::Source eventSource(int fd) {
  // An eventfd becomes readable whenever its count is nonzero. The read takes the whole count back
  // to zero, so each firing is acknowledged once. On an empty nonblocking eventfd the read fails,
  // and that readiness does not count as pressure.
  return {fd, FdEvents::Readable,
          [](int ready) {
            std::uint64_t count = 0;
            return ::read(ready, &count, sizeof count) == sizeof count;
          },
          "test trigger"};
}

// Adds one to the eventfd's count, which makes it readable on the monitor's loop.
void fire(int fd) {
  const std::uint64_t one = 1;
  ASSERT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
}

TEST(MemoryPressureMonitorTest, WarnsWhenItsSourceFiresAtMostOncePerInterval) {
  RunLoop::setMainThread();
  VirtualClock clock;
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(fd, 0);
  int warnings = 0;
  MemoryPressureMonitor monitor(eventSource(fd), [&] { ++warnings; });
  // One turn of the loop before any firing: the source is not ready, so no warning may come.
  RunLoop::main().runOnce(0ms);
  EXPECT_EQ(warnings, 0);

  fire(fd);
  ASSERT_TRUE(testsupport::waitFor([&] { return warnings == 1; }));
  fire(fd);  // pressure that goes on within the window: one warning is enough
  ASSERT_TRUE(testsupport::runPostedWork());  // the source is readable at once
  EXPECT_EQ(warnings, 1);
  // A whole interval on the virtual clock puts the next firing outside the window, so it warns
  // again.
  clock.advance(MemoryPressureMonitor::kMinWarningInterval);
  fire(fd);
  ASSERT_TRUE(testsupport::waitFor([&] { return warnings == 2; }));
}

TEST(MemoryPressureMonitorTest, CountsTheThrottlingAndLimitEventsOfACgroup) {
  struct Case {
    const char* text;
    long long count;
  } const cases[] = {
      {"low 3\nhigh 2\nmax 1\noom 1\noom_kill 7\n", 4},
      {"low 9\nhigh 0\nmax 0\noom 0\noom_kill 0\noom_group_kill 0\n", 0},
      {"high 12", 12},
      {"high x\nmax -4\n\n", 0},
      {"", 0},
  };
  // In the first case only high, max and oom add up, 2 + 1 + 1 = 4; low and oom_kill are left out.
  // Malformed or negative counts and the empty text are expected to give zero.
  for (const Case& c : cases)
    EXPECT_EQ(detail::memoryEventsPressureCount(c.text), c.count) << c.text;
}

TEST(MemoryPressureMonitorTest, TheSettingTurnsTheMachinesPressureOff) {
  RunLoop::setMainThread();
  ScopedSetting off(kMemoryPressureSetting, Value(false));
  EXPECT_FALSE(MemoryPressureMonitor::startForSettings([] {}));
}

// The real kernel interface: the trigger is armed and watched. (Its firing needs real
// memory pressure, which a test cannot make on demand.)
TEST(MemoryPressureMonitorTest, ArmsThePressureTriggerOfThisMachine) {
  RunLoop::setMainThread();
  Error error;
  auto source = MemoryPressureMonitor::systemSource(&error);
  // A machine with neither PSI nor cgroup v2 offers no source, so the test is skipped rather than
  // failed.
  if (!source) GTEST_SKIP() << error.localizedDescription();
  EXPECT_EQ(source->events, FdEvents::Priority);
  const std::string description = source->description;
  // The three endings match the cgroup's memory.pressure, /proc/pressure/memory and the cgroup's
  // memory.events.
  EXPECT_TRUE(description.ends_with("memory.pressure") || description.ends_with("/memory") ||
              description.ends_with("memory.events"))
      << description;
  MemoryPressureMonitor monitor(std::move(*source), [] {});
  EXPECT_EQ(monitor.description(), description);
  // One loop turn with the watch in place. No warning is checked, because real pressure cannot be
  // made on demand.
  RunLoop::main().runOnce(0ms);
}

}  // namespace
}  // namespace platform
