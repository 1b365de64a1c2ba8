// Small helpers for tests that run a real server program (nginx, squid, dante) as a
// child process on 127.0.0.1.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// The full path of a program from the usual system folders, or empty.
std::string findProgram(const std::string& name);

// A loopback port that was free a moment ago; the caller retries when it is taken by the
// time the server binds it. 0 when none could be found.
int pickFreePort();

// True when something accepts connections on 127.0.0.1:port.
bool portAccepts(int port);

// Starts argv[0] with stdin from /dev/null and stdout and stderr appended to `log`.
// The child's pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& log);

}  // namespace testsupport
