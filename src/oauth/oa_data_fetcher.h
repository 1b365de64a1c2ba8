// OADataFetcher: signs an OAMutableURLRequest, sends it synchronously and hands the
// outcome to one of two callbacks chosen by the caller.
//
// Outcome: when a response and its body came back, the finish callback gets a ticket
// (didSucceed: status below 400) and the body, also for a status of 400 or more, so the
// caller can read the server's complaint. When the exchange failed (transport error,
// time-out, bad URL) the fail callback gets a ticket without success (and with no
// response when none arrived) and the URL loading error. A request made for https holds
// to https on every hop: a reply that a redirect brought over plain http is not trusted
// (tokens, user data) and goes to the fail callback with the response and the error
// NSURLErrorDomain kURLErrorSecureConnectionFailed.
//
// Ownership: the fetcher keeps a pointer to the request only during fetchDataWithRequest;
// the caller owns the request. The callbacks are copied in and dropped when the fetch
// returns. One fetcher is meant for one fetch.
//
// Limits: a fetch ends at its deadline (the fail callback gets NSURLErrorDomain
// kURLErrorTimedOut, however the server trickles its reply) and refuses a reply body
// longer than its most bytes (kURLErrorDataLengthExceedsMaximum), so a server can neither
// hold the caller nor fill its memory. Both fetchers default to kDefaultFetchLimits: a
// token reply or a signed call's answer is a few kilobytes, back within seconds.
//
// Thread safety: fetchDataWithRequest blocks the calling thread for the whole exchange
// (up to the deadline), running that thread's loop in a private mode; both callbacks run
// on that thread before it returns.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "oauth/oa_mutable_url_request.h"
#include "oauth/oa_service_ticket.h"
#include "platform/base/error.h"
#include "platform/net/url_connection.h"
#include "platform/net/url_request.h"
#include "platform/net/url_response.h"

namespace oauth {

// The finish callback: the ticket and the reply body.
using OADidFinishCallback =
    std::function<void(const OAServiceTicket& ticket, const std::string& data)>;
// The fail callback: the ticket and the error (nullptr when there is none to give).
using OADidFailCallback =
    std::function<void(const OAServiceTicket& ticket, const platform::Error* error)>;

inline const platform::URLLoadLimits kDefaultFetchLimits{std::chrono::seconds(30),
                                                         std::size_t{1} << 20};

namespace detail {
// The signed request as URL loading takes it: URL, method, headers, body, cache policy
// and time-out as they stand. REQUIRES: the request was prepared.
[[nodiscard]] platform::URLRequest makeURLRequest(const OAMutableURLRequest& request);
// The error of a reply that is not trusted: one that came over plain http (a redirect
// down from https) for a request whose URL is https. Nothing for any other reply.
[[nodiscard]] std::optional<platform::Error> untrustedReplyError(
    const OAMutableURLRequest& request, const platform::URLResponse* response);
}  // namespace detail

class OADataFetcher {
 public:
  OADataFetcher() = default;
  OADataFetcher(const OADataFetcher&) = delete;
  OADataFetcher& operator=(const OADataFetcher&) = delete;

  // fetchDataWithRequest:delegate:didFinishSelector:didFailSelector:  Prepares (signs)
  // the request with its current method, URL and body, sends it and calls exactly one of
  // the callbacks (an empty one is skipped) before returning.
  void fetchDataWithRequest(OAMutableURLRequest& request, OADidFinishCallback didFinish,
                            OADidFailCallback didFail);

  // The deadline and the most reply bytes of the next fetches (see the opening).
  const platform::URLLoadLimits& limits() const { return limits_; }
  void setLimits(const platform::URLLoadLimits& limits) { limits_ = limits; }

 private:
  platform::URLLoadLimits limits_ = kDefaultFetchLimits;
  OAMutableURLRequest* request_ = nullptr;
  std::shared_ptr<const platform::URLResponse> response_;
  std::optional<platform::Error> error_;
  std::optional<std::string> responseData_;
  OADidFinishCallback didFinishSelector_;
  OADidFailCallback didFailSelector_;
};

}  // namespace oauth
