// StreamFetch: one GET through platform::HttpReadStream in a test, reading the body as it
// arrives and recording every event, so a test can wait for the end and look at the
// outcome.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/http_message.h"
#include "platform/net/http_read_stream.h"
#include "platform/base/run_loop.h"
#include "support/run_loop_wait.h"

namespace testsupport {

struct StreamFetch {
  using Event = platform::HttpReadStream::Event;

  std::unique_ptr<platform::HttpReadStream> stream;
  std::vector<Event> events;
  std::string body;

  explicit StreamFetch(const std::string& url,
                       const std::function<void(platform::HttpReadStream&)>& configure = nullptr)
      : stream(platform::HttpReadStream::create(platform::HttpRequestMessage("GET", url))) {
    if (configure) configure(*stream);
    // The fetch owns the stream, which is destroyed first.
    stream->setClient([this](Event e) {
      events.push_back(e);
      if (e == Event::HasBytesAvailable) {
        std::uint8_t buf[4096];
        long n = stream->read(buf, sizeof buf);
        if (n > 0) body.append(reinterpret_cast<char*>(buf), std::size_t(n));
      }
    });
  }

  bool finished() const {
    return !events.empty() &&
           (events.back() == Event::EndEncountered || events.back() == Event::ErrorOccurred);
  }
  void run() {
    stream->scheduleInRunLoop(platform::RunLoop::current());
    ASSERT_TRUE(stream->open());
    ASSERT_TRUE(waitFor([this] { return finished(); }));
  }
  bool succeeded() const { return !events.empty() && events.back() == Event::EndEncountered; }
  long errorCode() const { return stream->error() ? stream->error()->code : 0; }
  std::string errorText() const {
    if (!stream->error()) return "no error";
    auto it = stream->error()->userInfo.find("NSLocalizedDescription");
    return std::to_string(stream->error()->code) + " " +
           (it != stream->error()->userInfo.end() ? it->second : "");
  }
  int status() const {
    return stream->responseHeader() ? stream->responseHeader()->statusCode() : 0;
  }
};

}  // namespace testsupport
