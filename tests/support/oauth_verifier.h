// Checks an OAuth 1.0 signature with an independent implementation: Python's oauthlib
// (Debian's python3-oauthlib), run as tests/support/oauth_verify.py under /usr/bin/python3.
#pragma once

#include <string>

namespace testsupport {

struct OAuthSignedRequest {
  std::string method;
  std::string url;
  std::string authorization;  // the Authorization header as sent
  std::string body;
  std::string consumerSecret;
  std::string tokenSecret;
};

// True when oauthlib accepts the request's signature.
bool oauthlibAccepts(const OAuthSignedRequest& request);

}  // namespace testsupport
