/*
 * Measures the processor time of this app's own web processes from /proc, taking only processes
 * whose command name begins "WebKitWebProces" and whose parent is this process. The process-wide
 * scan maps each such pid to its user plus system ticks, and the single-process form reads just
 * one. workSince compares current ticks against an earlier scan and returns the largest gain in
 * milliseconds. webProcessRunnable adds a main thread's running and waiting nanoseconds, but only
 * for a process that passes the same check.
 */
#include "platform/ui/web_view_process_watch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace platform::webview {

namespace {

// The processor time of process `pid` (its decimal id) when it is a web process of this
// app; -1 otherwise.
long ticksOf(const char* pid) {
  // Appended, not concatenated: GCC 12 warns wrongly of an overlapping copy there.
  std::string path = "/proc/";
  path.append(pid).append("/stat");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buffer[1024];
  const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (got <= 0) return -1;
  // "pid (comm) state ppid ..."; utime and stime are the 14th and 15th fields.
  const std::string_view line(buffer, std::size_t(got));
  const auto open = line.find('(');
  // Search backwards for ')' because the command name may itself contain parentheses.
  const auto close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos ||
      close + 2 > line.size())
    return -1;
  // The kernel cuts command names to 15 characters, so the prefix is compared against the cut
  // name.
  if (!line.substr(open + 1, close - open - 1).starts_with("WebKitWebProces")) return -1;
  std::istringstream rest{std::string(line.substr(close + 2))};
  std::string state;
  long ppid = 0, skip = 0, utime = 0, stime = 0;
  rest >> state >> ppid;
  if (ppid != long(::getpid())) return -1;
  // These skip fields 5 to 13, which leaves utime and stime next.
  for (int i = 0; i < 9; ++i) rest >> skip;
  if (!(rest >> utime >> stime)) return -1;
  return utime + stime;
}

long ticksPerSecond() {
  static const long perSecond = ::sysconf(_SC_CLK_TCK);
  return perSecond;
}

}  // namespace

std::map<int, long> webProcessTicks() {
  std::map<int, long> ticks;
  DIR* proc = ::opendir("/proc");
  if (!proc) return ticks;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string_view name = entry->d_name;
    // Only names made entirely of digits are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    if (const long used = ticksOf(entry->d_name); used >= 0) ticks[std::atoi(entry->d_name)] = used;
  }
  ::closedir(proc);
  return ticks;
}

long webProcessTicks(int process) {
  // A non-positive id gives -1 without reading anything.
  return process > 0 ? ticksOf(std::to_string(process).c_str()) : -1;
}

std::optional<std::chrono::nanoseconds> webProcessRunnable(int process) {
  if (webProcessTicks(process) < 0) return std::nullopt;
  // "time on a processor, time waiting for one, slices" in nanoseconds, of the main thread.
  const std::string path = "/proc/" + std::to_string(process) + "/schedstat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[128];
  const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  // The buffer is NUL-terminated for sscanf.
  buffer[got] = '\0';
  unsigned long long running = 0, waiting = 0;
  if (std::sscanf(buffer, "%llu %llu", &running, &waiting) != 2) return std::nullopt;
  // This sum grows whenever the thread wants a processor, whether or not it gets one.
  return std::chrono::nanoseconds(running + waiting);
}

std::chrono::milliseconds ticksToTime(long ticks) {
  const long perSecond = ticksPerSecond();
  if (perSecond <= 0) return std::chrono::milliseconds(0);
  // Multiplying before dividing keeps milliseconds: 250 ticks at 100 per second gives 2500 ms.
  return std::chrono::milliseconds(ticks * 1000 / perSecond);
}

std::chrono::milliseconds workSince(const std::map<int, long>& before, int process) {
  const long startup = ticksPerSecond() * kStartupWork.count();
  long most = 0;
  const auto count = [&](int pid, long ticks) {
    auto it = before.find(pid);
    // Pids missing from `before` are ignored. The baseline is raised to the startup allowance, so
    // with before 50, startup 100 and now 180, the gain is 80 ticks.
    if (it != before.end()) most = std::max(most, ticks - std::max(it->second, startup));
  };
  if (process > 0) {
    if (const long ticks = webProcessTicks(process); ticks >= 0) count(process, ticks);
  } else {
    for (const auto& [pid, ticks] : webProcessTicks()) count(pid, ticks);
  }
  return ticksToTime(most);
}

}  // namespace platform::webview
