#include "support/facebook_peer.h"

#include <sstream>

#include "support/hex.h"
#include "support/test_certificates.h"

namespace testsupport {

const std::string* FacebookPeerRequest::field(const std::string& name) const {
  // A linear scan, so with duplicate names only the first one is ever returned.
  for (const auto& [n, v] : fields) {
    if (n == name) return &v;
  }
  return nullptr;
}

std::unique_ptr<FacebookPeer> FacebookPeer::start(const FacebookPeerOptions& options,
                                                  std::string* whyNot) {
  std::unique_ptr<FacebookPeer> peer(new FacebookPeer());
  const auto& dir = peer->peer_.dir();
  TestCertificates certificates;
  if (!makeTestCertificates(dir, {"127.0.0.1", "localhost"}, &certificates, whyNot)) {
    return nullptr;
  }
  peer->caFile_ = certificates.caFile;
  peer->log_ = dir / "requests.log";

  PeerProcess::Launch launch;
  launch.program = "python3";
  launch.package = "python3";
  launch.portCount = 2;
  // certificates and options are captured by reference and live only until start returns, while
  // the log path is copied into the lambda.
  launch.configure = [&, log = peer->log_](const std::filesystem::path&,
                                           const std::vector<int>& ports) {
    return std::vector<std::string>{std::string(TESSIVANE_TESTS_DIR) + "/support/facebook_peer.py",
                                    std::to_string(ports[0]),
                                    std::to_string(ports[1]),
                                    certificates.certificate.string(),
                                    certificates.key.string(),
                                    log.string(),
                                    options.apiSecret,
                                    options.sessionSecret.empty() ? "-" : options.sessionSecret,
                                    options.expires};
  };
  launch.probe = [](const std::vector<int>& ports, PeerDeadline deadline, std::string* why) {
    // The probe goes to ports[1], the plain-http port; any status other than 204 fails, and the
    // status line is quoted in the message.
    std::string status = httpStatusLine(ports[1], kProbeTarget, deadline);
    if (status.find(" 204 ") != std::string::npos) return true;
    *why = "no answer to the probe: " + status;
    return false;
  };
  if (!peer->peer_.start(launch, whyNot)) return nullptr;
  return peer;
}

std::vector<FacebookPeerRequest> FacebookPeer::requests() const {
  std::vector<FacebookPeerRequest> requests;
  // Each line holds, separated by spaces: arrival time, method, hex target, signature verdict,
  // then hex name=value pairs; unhex turns "-" into an empty string.
  for (const std::string& line : readLogLines(log_)) {
    std::istringstream words(line);
    FacebookPeerRequest request;
    std::string target;
    words >> request.arrival >> request.method >> target >> request.sig;
    request.target = unhex(target);
    std::string field;
    while (words >> field) {
      auto eq = field.find('=');
      // Each side of the '=' is decoded on its own: "6869=6f6b" gives the pair ("hi", "ok").
      request.fields.emplace_back(unhex(field.substr(0, eq)), unhex(field.substr(eq + 1)));
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

}  // namespace testsupport
