#include "platform/base/memory_pressure.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>

#include "platform/base/base_settings.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCgroupRoot = "/sys/fs/cgroup";
constexpr std::string_view kSystemPressure = "/proc/pressure/memory";
// memory.events is a few short lines.
constexpr std::size_t kMaxEventsBytes = 4096;

// The process's cgroup v2 folder, when the unified hierarchy is mounted where it should be.
std::optional<fs::path> cgroupFolder() {
  std::error_code ec;
  if (!fs::exists(fs::path(kCgroupRoot) / "cgroup.controllers", ec)) return std::nullopt;
  std::ifstream in("/proc/self/cgroup");
  for (std::string line; std::getline(in, line);) {
    // The unified hierarchy's line is "0::/path".
    if (!line.starts_with("0::/")) continue;
    fs::path relative = fs::path(line.substr(4)).lexically_normal();
    if (relative.is_absolute() || (!relative.empty() && *relative.begin() == "..")) break;
    return fs::path(kCgroupRoot) / relative;
  }
  return std::nullopt;
}

Error sourceError(std::string description) {
  return Error{"MemoryPressureMonitor", 1, {{"NSLocalizedDescription", std::move(description)}}};
}

// A PSI file with our trigger armed; none when the file is missing or refuses it.
std::optional<MemoryPressureMonitor::Source> pressureTrigger(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // The kernel reads the last byte written as the text's end: the terminator goes too.
  const std::string trigger(MemoryPressureMonitor::kPressureTrigger);
  if (::write(fd, trigger.c_str(), trigger.size() + 1) !=
      static_cast<ssize_t>(trigger.size() + 1)) {
    ::close(fd);
    return std::nullopt;
  }
  // The kernel clears the trigger's event as it reports it: nothing to acknowledge.
  return MemoryPressureMonitor::Source{fd, FdEvents::Priority, nullptr, path.string()};
}

std::optional<std::string> readFromStart(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return std::nullopt;
  std::string text(kMaxEventsBytes, '\0');
  std::size_t used = 0;
  while (used < text.size()) {
    ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  text.resize(used);
  return text;
}

// The cgroup's memory.events; reading it again is what acknowledges a change.
std::optional<MemoryPressureMonitor::Source> memoryEvents(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text = readFromStart(fd);
  if (!text) {
    ::close(fd);
    return std::nullopt;
  }
  auto seen = std::make_shared<long long>(detail::memoryEventsPressureCount(*text));
  auto acknowledge = [seen](int events) {
    std::optional<std::string> now = readFromStart(events);
    if (!now) return false;
    const long long count = detail::memoryEventsPressureCount(*now);
    const bool rose = count > *seen;
    *seen = count;
    return rose;
  };
  // A change shows as POLLPRI, and as POLLERR with it.
  return MemoryPressureMonitor::Source{fd, FdEvents::Priority, std::move(acknowledge),
                                       path.string()};
}

}  // namespace

namespace detail {

long long memoryEventsPressureCount(std::string_view text) {
  long long total = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, space);
    if (key != "high" && key != "max" && key != "oom") continue;
    long long value = 0;
    const std::string_view digits = line.substr(space + 1);
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc() && value > 0) total += value;
  }
  return total;
}

}  // namespace detail

std::optional<MemoryPressureMonitor::Source> MemoryPressureMonitor::systemSource(Error* error) {
  const std::optional<fs::path> cgroup = cgroupFolder();
  if (cgroup) {
    if (auto source = pressureTrigger(*cgroup / "memory.pressure")) return source;
  }
  if (auto source = pressureTrigger(fs::path(kSystemPressure))) return source;
  if (cgroup) {
    if (auto source = memoryEvents(*cgroup / "memory.events")) return source;
  }
  fail(error, sourceError("This machine offers no memory pressure information (" +
                          std::string(kSystemPressure) + " or a cgroup v2 memory controller)."));
  return std::nullopt;
}

std::unique_ptr<MemoryPressureMonitor> MemoryPressureMonitor::startForSettings(
    std::function<void()> onPressure) {
  if (!Settings::shared().get(kMemoryPressureSetting)) return nullptr;
  Error error;
  std::optional<Source> source = systemSource(&error);
  if (!source) {
    log("memory warnings: none will come: " + error.localizedDescription());
    return nullptr;
  }
  return std::make_unique<MemoryPressureMonitor>(std::move(*source), std::move(onPressure));
}

MemoryPressureMonitor::MemoryPressureMonitor(Source source, std::function<void()> onPressure)
    : source_(std::move(source)), onPressure_(std::move(onPressure)) {
  // The watch is a member: it ends before the rest of the monitor does.
  watch_ = RunLoop::current().watchFd(source_.fd, source_.events,
                                      [this](FdEvents ready) { onReady(ready); });
}

MemoryPressureMonitor::~MemoryPressureMonitor() {
  watch_.reset();
  if (source_.fd >= 0) ::close(source_.fd);
}

void MemoryPressureMonitor::onReady(FdEvents ready) {
  if (ready == FdEvents::Error) {
    // The source broke (a trigger the kernel dropped): it would report this for ever.
    log("memory warnings: " + source_.description + " stopped working");
    watch_.reset();
    return;
  }
  if (source_.acknowledge && !source_.acknowledge(source_.fd)) return;
  const TimePoint now = Clock::now();
  if (lastWarning_ && now - *lastWarning_ < kMinWarningInterval) return;
  lastWarning_ = now;
  onPressure_();
}

}  // namespace platform
