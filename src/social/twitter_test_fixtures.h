// Recorded Twitter replies (testdata/) for the tests of the reply parsers and the client,
// and a parser delegate that records what it is told.
#pragma once

#include <cstdint>
#include <string>

#include "social/zu_twitter_parser_delegate.h"
#include "support/peer_process.h"

namespace social::testing {

inline std::string twitterFixture(const std::string& name) {
  return testsupport::readTextFile(std::string(SOCIAL_TESTDATA_DIR) + "/" + name);
}

// Counts the outcomes and keeps the last one, with the identifier and type it came with.
struct ParserRecorder : ZuTwitterParserDelegate {
  void parsingSucceeded(const std::string& identifier, std::int32_t responseType,
                        const platform::Array& objects) override {
    ++successes;
    this->identifier = identifier;
    this->responseType = responseType;
    parsed = objects;
  }
  void parsingFailed(const std::string& identifier, std::int32_t responseType,
                     const platform::Error& e) override {
    ++failures;
    this->identifier = identifier;
    this->responseType = responseType;
    error = e;
  }
  int successes = 0;
  int failures = 0;
  std::string identifier;
  std::int32_t responseType = -1;
  platform::Array parsed;
  platform::Error error;
};

}  // namespace social::testing
