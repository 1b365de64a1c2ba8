/*
 * Runs the Python Twitter peer through PeerProcess and reads back its request log. start fills a
 * Launch whose configure builds the script's command line from the first port, the log path and
 * the options. Its probe waits for a 204 answer. requests parses the log the script writes, one
 * line per answered request.
 */
#include "support/twitter_peer.h"

#include <sstream>

#include "support/hex.h"

namespace testsupport {

std::unique_ptr<TwitterPeer> TwitterPeer::start(const TwitterPeerOptions& options,
                                                std::string* whyNot) {
  std::unique_ptr<TwitterPeer> peer(new TwitterPeer());
  peer->log_ = peer->peer_.dir() / "requests.log";
  PeerProcess::Launch launch;
  launch.program = "python3";
  launch.package = "python3-oauthlib";
  launch.configure = [&, log = peer->log_](const std::filesystem::path&,
                                           const std::vector<int>& ports) {
    // An empty screen name is passed as "-", so every argument keeps its position.
    return std::vector<std::string>{
        std::string(TESSIVANE_TESTS_DIR) + "/support/twitter_peer.py",
        std::to_string(ports[0]),
        log.string(),
        options.consumerKey,
        options.consumerSecret,
        options.pin,
        options.pinElement,
        options.screenName.empty() ? "-" : options.screenName};
  };
  launch.probe = [](const std::vector<int>& ports, PeerDeadline deadline, std::string* why) {
    const std::string status = httpStatusLine(ports[0], kProbeTarget, deadline);
    // Any status line without " 204" counts as not ready; the line is kept in *why.
    if (status.find(" 204") != std::string::npos) return true;
    *why = "no answer to the probe: " + status;
    return false;
  };
  if (!peer->peer_.start(launch, whyNot)) return nullptr;
  return peer;
}

std::string TwitterPeer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::vector<TwitterPeerRequest> TwitterPeer::requests() const {
  std::vector<TwitterPeerRequest> out;
  for (const auto& line : readLogLines(log_)) {
    std::istringstream fields(line);
    std::string method, target, status, verdict, token, verifier, body;
    // A line holds seven space-separated fields. All but status and verdict are hex and are
    // decoded with unhex, so values with spaces fit. A missing field stays empty, and atoi gives
    // status 0.
    fields >> method >> target >> status >> verdict >> token >> verifier >> body;
    out.push_back({unhex(method), unhex(target), std::atoi(status.c_str()), verdict, unhex(token),
                   unhex(verifier), unhex(body)});
  }
  return out;
}

}  // namespace testsupport
