// What the OAuth fetchers' tests record of a fetch: the callbacks that came, the ticket's
// verdict and status, and the body or the error.
//
// Header-only: only test programs that link the http library include it.
#pragma once

#include <optional>
#include <string>

#include "oauth/oa_data_fetcher.h"
#include "platform/base/error.h"

namespace testsupport {

struct OAuthFetchOutcome {
  int finishCalls = 0;
  int failCalls = 0;
  bool didSucceed = false;
  bool hadResponse = false;
  int status = 0;
  const oauth::OAMutableURLRequest* request = nullptr;  // the ticket's, while it lives
  std::string data;
  std::optional<platform::Error> error;

  int calls() const { return finishCalls + failCalls; }
  oauth::OADidFinishCallback finish() {
    return [this](const oauth::OAServiceTicket& ticket, const std::string& body) {
      ++finishCalls;
      record(ticket);
      data = body;
    };
  }
  oauth::OADidFailCallback fail() {
    return [this](const oauth::OAServiceTicket& ticket, const platform::Error* e) {
      ++failCalls;
      record(ticket);
      if (e) error = *e;
    };
  }
  void record(const oauth::OAServiceTicket& ticket) {
    didSucceed = ticket.didSucceed();
    hadResponse = ticket.response() != nullptr;
    const auto* http = ticket.response() ? ticket.response()->asHTTP() : nullptr;
    status = http ? http->statusCode() : 0;
    request = &ticket.request();
  }
};

}  // namespace testsupport
