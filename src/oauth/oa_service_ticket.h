// OAServiceTicket: what an OAuth fetch hands to its caller besides the reply bytes: the
// signed request that was sent, the response that came back (none when the exchange
// failed before one arrived) and whether the reply counts as a success (an HTTP status
// code below 400).
//
// Ownership: the ticket refers to the request without owning it; the request belongs to
// the fetch's caller (OADataFetcher) or to the fetcher (OAAsynchronousDataFetcher) and
// must outlive any use of the ticket. A ticket is handed to a callback for the length of
// that call; keep a copy of what is needed, not the ticket. The response is shared and
// immutable, so copying a ticket is cheap.
//
// Thread safety: a value; used on the thread of the fetch that made it.
#pragma once

#include <memory>
#include <utility>

#include "oauth/oa_mutable_url_request.h"
#include "platform/net/url_response.h"

namespace oauth {

class OAServiceTicket {
 public:
  // initWithRequest:response:didSucceed:
  OAServiceTicket(const OAMutableURLRequest& request,
                  std::shared_ptr<const platform::URLResponse> response, bool didSucceed)
      : request_(&request), response_(std::move(response)), didSucceed_(didSucceed) {}

  const OAMutableURLRequest& request() const { return *request_; }
  // The response received; nullptr when none arrived.
  const platform::URLResponse* response() const { return response_.get(); }
  bool didSucceed() const { return didSucceed_; }

  // The success rule of both fetchers: an HTTP response whose status code is below 400.
  // A response without a status code (none arrived, or not HTTP) is not a success.
  [[nodiscard]] static bool statusCountsAsSuccess(const platform::URLResponse* response) {
    const platform::HTTPURLResponse* http = response ? response->asHTTP() : nullptr;
    return http != nullptr && http->statusCode() < 400;
  }

 private:
  const OAMutableURLRequest* request_;
  std::shared_ptr<const platform::URLResponse> response_;
  bool didSucceed_;
};

}  // namespace oauth
