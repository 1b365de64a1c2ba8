#include "support/oauth_verifier.h"

#include <spawn.h>
#include <sys/wait.h>

#include <vector>

extern char** environ;

namespace testsupport {

bool oauthlibAccepts(const OAuthSignedRequest& request) {
  std::vector<std::string> args = {
      "/usr/bin/python3",     std::string(TESSIVANE_TESTS_DIR) + "/support/oauth_verify.py",
      request.method,         request.url,
      request.authorization,  request.body,
      request.consumerSecret, request.tokenSecret};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testsupport
