// The signed request the OAuth fetchers' tests send, and the oauthlib check of what the
// server received. Header-only, for test programs.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "oauth/oa_mutable_url_request.h"
#include "platform/net/url_connection.h"
#include "support/http_test_server.h"
#include "support/oauth_verifier.h"

namespace oauth::testing {

inline constexpr char kConsumerSecret[] = "kd94hf93k423kf44";
inline constexpr char kTokenSecret[] = "pfkkdhi9sl3r4s00";

inline OAMutableURLRequest makeRequest(std::string url) {
  return OAMutableURLRequest(std::move(url), OAConsumer("dpf43f3p2l4k3l03", kConsumerSecret),
                             OAToken(std::string("nnch734d00sl2jdk"), std::string(kTokenSecret)),
                             std::nullopt, nullptr);
}

// Replies only a fetcher's limits end, and the code each fails with: a trickle (a byte
// every 40 ms, each resetting the idle time-out) and bodies far past 64 KB, announced or not.
struct LimitCase {
  const char* name;
  testsupport::HttpTestReply reply;
  long code;
};
inline std::vector<LimitCase> limitCases() {
  using Reply = testsupport::HttpTestReply;
  return {
      {"trickle", Reply::trickle(std::string(100000, 't'), Reply::Framing::Chunked,
                                 std::chrono::milliseconds(40)),
       platform::kURLErrorTimedOut},
      {"huge with length", Reply::huge(std::size_t{64} << 20, Reply::Framing::ContentLength),
       platform::kURLErrorDataLengthExceedsMaximum},
      {"huge chunked", Reply::huge(std::size_t{64} << 20, Reply::Framing::Chunked),
       platform::kURLErrorDataLengthExceedsMaximum},
  };
}
// The limits the tests set: a deadline of 1.5 seconds, at most 64 KB.
inline const platform::URLLoadLimits kTestLimits{std::chrono::milliseconds(1500), 64 * 1024};

// A fetch begun over https whose reply came over plain http: one failure, as a secure
// connection that failed, with none of the reply's body; the plain server got one request,
// without the signed Authorization header.
template <class Outcome>
void expectPlainReplyRefused(const Outcome& outcome, const testsupport::HttpTestServer& plain) {
  EXPECT_EQ(outcome.finishCalls, 0);
  EXPECT_EQ(outcome.failCalls, 1);
  EXPECT_FALSE(outcome.didSucceed);
  EXPECT_TRUE(outcome.hadResponse);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, platform::kURLErrorSecureConnectionFailed);
  EXPECT_EQ(outcome.data, "");
  ASSERT_EQ(plain.requestCount(), 1u);
  EXPECT_EQ(plain.requests()[0].header("Authorization"), "");
}

// Runs the oauthlib verifier on what the server received; true when it accepts.
inline bool oauthlibAccepts(const std::string& method, const std::string& url,
                            const std::string& authorization, const std::string& body) {
  return testsupport::oauthlibAccepts(
      {method, url, authorization, body, kConsumerSecret, kTokenSecret});
}

}  // namespace oauth::testing
