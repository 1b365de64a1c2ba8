// A fixture for tests of http::HTTPRequest and its subclasses against the in-process
// loopback server: a fresh app home per test and a running HttpTestServer, plus a
// delegate that counts the finish and fail callbacks.
//
// Header-only: only test programs that link the http library include it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "http/http_request.h"
#include "platform/base/app_home.h"
#include "platform/base/run_loop.h"
#include "platform/net/url.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace testsupport {

inline platform::URL urlOf(const std::string& text) {
  auto url = platform::URL::parse(text);
  EXPECT_TRUE(url) << text;
  return url.value_or(platform::URL());
}

// A scripted reply with this status, these headers and this body.
inline HttpTestReply replyWith(int status, std::vector<std::pair<std::string, std::string>> headers,
                               std::string body) {
  HttpTestReply reply;
  reply.status = status;
  reply.reason = status == 200 ? "OK" : "Status " + std::to_string(status);
  reply.headers = std::move(headers);
  reply.body = std::move(body);
  return reply;
}

class CountingDelegate : public http::HTTPRequestDelegate {
 public:
  void requestFinished(http::HTTPRequest&) override { ++finished; }
  void requestFailed(http::HTTPRequest&) override { ++failed; }
  int finished = 0;
  int failed = 0;
};

class RequestFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RunLoop::main();
    ASSERT_TRUE(platform::AppHome::setRoot(home.path()));
    ASSERT_TRUE(server.start());
  }
  void TearDown() override { server.stop(); }

  TempDir home;
  HttpTestServer server;
};

}  // namespace testsupport
