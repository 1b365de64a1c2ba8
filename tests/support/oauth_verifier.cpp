#include "support/oauth_verifier.h"

#include <string>
#include <vector>

#include "support/peer_process.h"

namespace testsupport {

bool oauthlibAccepts(const OAuthSignedRequest& request) {
  const std::vector<std::string> args = {
      "/usr/bin/python3",     std::string(TESSIVANE_TESTS_DIR) + "/support/oauth_verify.py",
      request.method,         request.url,
      request.authorization,  request.body,
      request.consumerSecret, request.tokenSecret};
  // Its output stays the test's own: on a rejection it explains why.
  return runProgram(args) == 0;
}

}  // namespace testsupport
