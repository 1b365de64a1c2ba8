/*
 * Writes the ciphertext into a temporary folder, has the openssl command decrypt it into a second
 * file there, and returns that file's text, or adds a test failure carrying openssl's own
 * messages.
 */
#include "support/openssl_decrypt.h"

#include <gtest/gtest.h>

#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace testsupport {

std::string opensslDecrypt(std::string_view cipher, const std::string& hexKey,
                           std::string_view hexIV) {
  TempDir dir;
  const auto in = dir.path() / "cipher", out = dir.path() / "plain", log = dir.path() / "log";
  writeFile(in, std::string(cipher));
  // openssl's standard output and error are appended to `log`, which supplies the failure message
  // below when openssl exits with a nonzero status.
  int status =
      runProgram({"/usr/bin/openssl", "enc", "-d", "-aes-128-cbc", "-K", hexKey, "-iv",
                  std::string(hexIV), "-in", in.string(), "-out", out.string()},
                 log);
  if (status != 0) {
    ADD_FAILURE() << "openssl: " << readTextFile(log);
    return {};
  }
  return readTextFile(out);
}

}  // namespace testsupport
