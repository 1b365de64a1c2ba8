/*
 * Makes a throw-away CA and a server certificate signed by it by running the openssl command three
 * times in `dir`. The names become the certificate's subjectAltName list, written to an extension
 * file that the signing step reads. The files land at fixed names, recorded in *made before any
 * step runs. Each step's output goes to one shared log, whose text is put into *whyNot when a step
 * fails.
 */
#include "support/test_certificates.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace testsupport {

bool makeTestCertificates(const std::filesystem::path& dir, const std::vector<std::string>& names,
                          TestCertificates* made, std::string* whyNot) {
  std::string openssl = findProgram("openssl");
  if (openssl.empty()) {
    *whyNot = "openssl is not installed: run scripts/setup.sh (it installs the openssl package)";
    return false;
  }
  const auto& d = dir;
  auto log = d / "openssl.log";
  std::string altNames;
  for (const auto& name : names) {
    in6_addr any;
    bool ip =
        inet_pton(AF_INET, name.c_str(), &any) == 1 || inet_pton(AF_INET6, name.c_str(), &any) == 1;
    altNames += (altNames.empty() ? "" : ",") + std::string(ip ? "IP:" : "DNS:") + name;
  }
  writeFile(d / "server.ext",
            "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
            "extendedKeyUsage=serverAuth\nsubjectAltName=" +
                altNames + "\n");
  made->caFile = d / "ca.pem";
  made->certificate = d / "server.pem";
  made->key = d / "server.key";
  const std::vector<std::vector<std::string>> steps = {
      {openssl,
       "req",
       "-x509",
       "-newkey",
       "ec",
       "-pkeyopt",
       "ec_paramgen_curve:prime256v1",
       "-nodes",
       "-keyout",
       (d / "ca.key").string(),
       "-out",
       made->caFile.string(),
       "-days",
       "2",
       "-subj",
       "/CN=tessivane test CA",
       "-addext",
       "basicConstraints=critical,CA:TRUE",
       "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"},
      {openssl, "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-keyout", (d / "server.key").string(), "-out", (d / "server.csr").string(),
       "-subj", "/CN=" + names.front()},
      {openssl, "x509", "-req", "-in", (d / "server.csr").string(), "-CA", made->caFile.string(),
       "-CAkey", (d / "ca.key").string(), "-CAcreateserial", "-out", (d / "server.pem").string(),
       "-days", "2", "-extfile", (d / "server.ext").string()},
  };
  // The order matters: signing needs the CA key and certificate from the first step and the CSR
  // from the second. The loop stops at the first failure.
  for (const auto& step : steps) {
    if (runProgram(step, log) != 0) {
      *whyNot = "openssl " + step[1] + " failed: " + readTextFile(log);
      return false;
    }
  }
  return true;
}

}  // namespace testsupport
