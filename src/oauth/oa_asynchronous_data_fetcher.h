// OAAsynchronousDataFetcher: signs an OAMutableURLRequest, loads it over an asynchronous
// URL connection and hands the outcome to one of two callbacks chosen by the caller.
//
// Outcome: the end of loading gives the finish callback a ticket (didSucceed: status
// below 400) and the body of the last response (after a redirect, only the final one's),
// also for a status of 400 or more. A transport failure or time-out gives the fail
// callback a ticket without success (with the response when one had arrived) and the
// connection's error; so does a reply that a redirect brought over plain http for an https
// request (see OADataFetcher). A load past its deadline or a body past its most bytes
// fails as OADataFetcher's does (limits, kDefaultFetchLimits unless set). After cancel(),
// or once the fetcher is destroyed, no callback runs.
//
// Ownership: the fetcher owns its request, the connection, the response and the body
// gathered so far; the caller owns the fetcher (unique_ptr) and keeps it until a callback
// ran or it cancels. A callback may destroy the fetcher; the ticket's request belongs to
// the fetcher and is valid while the fetcher lives.
//
// Thread safety: use the fetcher on one thread; callbacks run on the run loop of the
// thread that called start(), never from inside start(), cancel() or the destructor.
#pragma once

#include <memory>
#include <string>

#include "oauth/oa_data_fetcher.h"
#include "oauth/oa_mutable_url_request.h"
#include "oauth/oa_service_ticket.h"
#include "platform/base/run_loop.h"
#include "platform/net/url_connection.h"
#include "platform/net/url_response.h"

namespace oauth {

class OAAsynchronousDataFetcher : private platform::URLConnectionDelegate {
 public:
  // initWithRequest:delegate:didFinishSelector:didFailSelector:  Not started.
  OAAsynchronousDataFetcher(OAMutableURLRequest request, OADidFinishCallback didFinish,
                            OADidFailCallback didFail);
  ~OAAsynchronousDataFetcher() override;
  OAAsynchronousDataFetcher(const OAAsynchronousDataFetcher&) = delete;
  OAAsynchronousDataFetcher& operator=(const OAAsynchronousDataFetcher&) = delete;

  // asynchronousFetcherWithRequest:delegate:didFinishSelector:didFailSelector:
  [[nodiscard]] static std::unique_ptr<OAAsynchronousDataFetcher> asynchronousFetcherWithRequest(
      OAMutableURLRequest request, OADidFinishCallback didFinish, OADidFailCallback didFail);

  // Prepares (signs) the request and starts loading on the current thread's run loop.
  // A connection still running from an earlier start() is cancelled first, so only the
  // latest load reports.
  void start();
  // Stops the load, if any; no callback follows. Safe at any time, also from a callback.
  void cancel();

  const OAMutableURLRequest& request() const { return request_; }
  // The request is the caller's to change before start() (method, parameters, body).
  OAMutableURLRequest& request() { return request_; }

  // The deadline and the most reply bytes of the next start().
  const platform::URLLoadLimits& limits() const { return limits_; }
  void setLimits(const platform::URLLoadLimits& limits) { limits_ = limits; }

 private:
  void didReceiveResponse(platform::URLConnection& connection,
                          const platform::URLResponse& response) override;
  void didReceiveData(platform::URLConnection& connection, std::string_view data) override;
  void didFinishLoading(platform::URLConnection& connection) override;
  void didFailWithError(platform::URLConnection& connection, const platform::Error& error) override;

  OAMutableURLRequest request_;
  platform::URLLoadLimits limits_ = kDefaultFetchLimits;
  std::shared_ptr<const platform::URLResponse> response_;
  std::string responseData_;
  OADidFinishCallback didFinishSelector_;
  OADidFailCallback didFailSelector_;
  // Declared after what its callbacks read, so it is destroyed (and silenced) first.
  std::unique_ptr<platform::URLConnection> connection_;
};

}  // namespace oauth
