// Recorded Twitter replies (testdata/) for the tests of the reply parsers and the client.
#pragma once

#include <string>

#include "support/peer_process.h"

namespace social::testing {

inline std::string twitterFixture(const std::string& name) {
  return testsupport::readTextFile(std::string(SOCIAL_TESTDATA_DIR) + "/" + name);
}

}  // namespace social::testing
