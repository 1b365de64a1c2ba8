// The ways a test reaches a loopback server: by address, by the name the machine resolves
// to it, and by a name that resolves nowhere (RFC 6761 keeps ".invalid" unused), with
// whether a load should reach the server.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct HostNameCase {
  std::string host;
  bool resolves;
};

inline const std::vector<HostNameCase>& hostNameCases() {
  static const std::vector<HostNameCase> cases = {
      {"127.0.0.1", true}, {"localhost", true}, {"no-such-host.invalid", false}};
  return cases;
}

// `url` with its loopback address "127.0.0.1" written as `host` instead ("localhost"): the
// same server, reached by name.
inline std::string withHost(std::string url, const std::string& host) {
  constexpr std::string_view kLoopback = "127.0.0.1";
  if (std::size_t at = url.find(kLoopback); at != std::string::npos) {
    url.replace(at, kLoopback.size(), host);
  }
  return url;
}

}  // namespace testsupport
