// A throw-away CA and a server certificate signed by it, made with the `openssl` command,
// for the real TLS peers of the tests (nginx, the SMTP server).
//
// Thread safety: plain function; each call writes only into its own folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct TestCertificates {
  std::filesystem::path caFile;       // the CA's certificate (PEM), for the client to trust
  std::filesystem::path certificate;  // the server's certificate (PEM)
  std::filesystem::path key;          // the server's private key (PEM)
};

// Writes the CA and a certificate for `names` (IP literals become IP entries, anything else
// DNS entries; the first is also the common name) into `dir`. False with *whyNot set when
// openssl is missing or fails.
[[nodiscard]] bool makeTestCertificates(const std::filesystem::path& dir,
                                        const std::vector<std::string>& names,
                                        TestCertificates* made, std::string* whyNot);

}  // namespace testsupport
