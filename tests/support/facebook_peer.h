// A loopback stand-in for the Facebook REST server (https, checking every call's MD5
// signature) and its web pages (http): tests/support/facebook_peer.py run by Debian's
// /usr/bin/python3 on a certificate of a throw-away test CA. See the script for what it
// answers.
//
// Ownership: the peer owns its TempDir and the Python child; the destructor stops it.
// Thread safety: use from one thread (the test's).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/peer_process.h"

namespace testsupport {

struct FacebookPeerOptions {
  std::string apiSecret = "app-secret";
  std::string sessionSecret;  // empty: calls are signed with the application secret
  std::string expires = "0";  // the session's "expires" in the getSession reply
};

struct FacebookPeerRequest {
  double arrival = 0;  // monotonic seconds
  std::string method;  // "GET", "POST"
  std::string target;  // path and query
  std::string sig;     // "ok", "bad" or "none" (not a REST call)
  std::vector<std::pair<std::string, std::string>> fields;  // query, then form fields

  // The first field of that name; nullptr when there is none.
  const std::string* field(const std::string& name) const;
  std::string path() const { return target.substr(0, target.find('?')); }
};

class FacebookPeer {
 public:
  [[nodiscard]] static std::unique_ptr<FacebookPeer> start(const FacebookPeerOptions& options,
                                                           std::string* whyNot);
  // "127.0.0.1:<https port>": the API host setting.
  std::string apiHost() const { return "127.0.0.1:" + std::to_string(peer_.port(0)); }
  // "http://127.0.0.1:<http port>": the web URL setting.
  std::string webURL() const { return "http://127.0.0.1:" + std::to_string(peer_.port(1)); }
  const std::filesystem::path& caFile() const { return caFile_; }

  // The requests answered so far, in order.
  std::vector<FacebookPeerRequest> requests() const;

 private:
  FacebookPeer() = default;
  PeerProcess peer_;
  std::filesystem::path caFile_;
  std::filesystem::path log_;
};

}  // namespace testsupport
