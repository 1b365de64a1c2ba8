// The signed request the OAuth fetchers' tests send, and the oauthlib check of what the
// server received. Header-only, for test programs.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "oauth/oa_mutable_url_request.h"
#include "support/oauth_verifier.h"

namespace oauth::testing {

inline constexpr char kConsumerSecret[] = "kd94hf93k423kf44";
inline constexpr char kTokenSecret[] = "pfkkdhi9sl3r4s00";

inline OAMutableURLRequest makeRequest(std::string url) {
  return OAMutableURLRequest(std::move(url), OAConsumer("dpf43f3p2l4k3l03", kConsumerSecret),
                             OAToken(std::string("nnch734d00sl2jdk"), std::string(kTokenSecret)),
                             std::nullopt, nullptr);
}

// Runs the oauthlib verifier on what the server received; true when it accepts.
inline bool oauthlibAccepts(const std::string& method, const std::string& url,
                            const std::string& authorization, const std::string& body) {
  return testsupport::oauthlibAccepts(
      {method, url, authorization, body, kConsumerSecret, kTokenSecret});
}

}  // namespace oauth::testing
