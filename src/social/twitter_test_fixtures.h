// Recorded Twitter replies (testdata/) for the tests of the reply parsers and the client.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace social::testing {

inline std::string twitterFixture(const std::string& name) {
  std::ifstream in(std::string(SOCIAL_TESTDATA_DIR) + "/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace social::testing
