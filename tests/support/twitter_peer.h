// A Twitter service for the tests of the OAuth PIN login and the signed client:
// tests/support/twitter_peer.py, run by /usr/bin/python3 on 127.0.0.1. It serves the
// request-token, authorize and access-token endpoints and the REST calls, and checks every
// OAuth HMAC-SHA1 signature with oauthlib (python3-oauthlib): a wrong signature, token or
// verifier gets 401, so it fails the test.
//
// Ownership: the peer owns its TempDir and the Python child; the destructor stops it.
// Thread safety: use from one thread (the test's).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/peer_process.h"

namespace testsupport {

struct TwitterPeerOptions {
  std::string consumerKey = "pW7xNq2LrT4vZk9HbM3cYs";
  std::string consumerSecret = "test consumer secret/+=";
  std::string pin = "4512307";
  std::string pinElement = "oauth-pin";  // or "oauth_pin"
  std::string screenName = "ana";        // empty: none in the access-token reply
};

struct TwitterPeerRequest {
  std::string method;
  std::string target;
  int status = 0;
  std::string verdict;  // "signed-ok", "signed-bad" or "unsigned"
  std::string oauthToken;
  std::string oauthVerifier;
  std::string body;
};

class TwitterPeer {
 public:
  [[nodiscard]] static std::unique_ptr<TwitterPeer> start(const TwitterPeerOptions& options,
                                                          std::string* whyNot);
  int port() const { return peer_.port(); }
  // "http://127.0.0.1:<port>"
  std::string baseURL() const;
  // The requests answered so far, in order. The peer logs a request after answering it:
  // a test that has its answer waits with awaitRequests first.
  std::vector<TwitterPeerRequest> requests() const;
  [[nodiscard]] bool awaitRequests(std::size_t count) const { return awaitLogLines(log_, count); }

 private:
  TwitterPeer() = default;
  PeerProcess peer_;
  std::filesystem::path log_;
};

}  // namespace testsupport
