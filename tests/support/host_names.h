// The ways a test reaches a loopback server: by address, by the name the machine resolves
// to it, and by a name that resolves nowhere (RFC 6761 keeps ".invalid" unused), with
// whether a load should reach the server.
#pragma once

#include <string>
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

}  // namespace testsupport
