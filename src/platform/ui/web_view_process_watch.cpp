#include "platform/ui/web_view_process_watch.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace platform::webview {

std::map<int, long> webProcessTicks() {
  std::map<int, long> ticks;
  const long self = long(::getpid());
  DIR* proc = ::opendir("/proc");
  if (!proc) return ticks;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string_view name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    // Appended, not concatenated: GCC 12 warns wrongly of an overlapping copy there.
    std::string path = "/proc/";
    path.append(name).append("/stat");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[1024];
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0) continue;
    // "pid (comm) state ppid ..."; utime and stime are the 14th and 15th fields.
    const std::string_view line(buffer, std::size_t(got));
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos ||
        close + 2 > line.size())
      continue;
    if (!line.substr(open + 1, close - open - 1).starts_with("WebKitWebProces")) continue;
    std::istringstream rest{std::string(line.substr(close + 2))};
    std::string state;
    long ppid = 0, skip = 0, utime = 0, stime = 0;
    rest >> state >> ppid;
    if (ppid != self) continue;
    for (int i = 0; i < 9; ++i) rest >> skip;
    if (rest >> utime >> stime) ticks[std::atoi(entry->d_name)] = utime + stime;
  }
  ::closedir(proc);
  return ticks;
}

std::chrono::milliseconds busiestWorkSince(const std::map<int, long>& before) {
  static const long perSecond = ::sysconf(_SC_CLK_TCK);
  if (perSecond <= 0) return std::chrono::milliseconds(0);
  const long startup = perSecond * kStartupWork.count();
  long most = 0;
  for (const auto& [pid, ticks] : webProcessTicks()) {
    auto it = before.find(pid);
    if (it == before.end()) continue;
    most = std::max(most, ticks - std::max(it->second, startup));
  }
  return std::chrono::milliseconds(most * 1000 / perSecond);
}

}  // namespace platform::webview
