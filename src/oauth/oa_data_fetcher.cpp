/*
 * Turns a signed OAMutableURLRequest into a platform URL request, sends it synchronously within
 * the fetcher's limits, and hands the outcome to one callback. makeURLRequest copies the request
 * as prepare() left it. untrustedReplyError turns an https request answered over plain http into
 * an error. fetchDataWithRequest ties the two together and moves all per-fetch state into locals
 * before any callback runs.
 */
#include "oauth/oa_data_fetcher.h"

#include <utility>

#include "platform/net/url.h"
#include "platform/net/url_connection.h"

namespace oauth {

namespace detail {

platform::URLRequest makeURLRequest(const OAMutableURLRequest& request) {
  // Only ReloadIgnoringLocalCacheData carries over; every other policy becomes the protocol
  // default.
  const auto cachePolicy =
      request.cachePolicy() == OAMutableURLRequest::CachePolicy::ReloadIgnoringLocalCacheData
          ? platform::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData
          : platform::URLRequest::CachePolicy::UseProtocolCachePolicy;
  platform::URLRequest out(request.URL(), cachePolicy, request.timeoutInterval());
  out.setHTTPMethod(request.HTTPMethod());
  for (const auto& [name, value] : request.allHTTPHeaderFields()) out.addValue(value, name);
  out.setHTTPBody(request.HTTPBody());
  return out;
}

std::optional<platform::Error> untrustedReplyError(const OAMutableURLRequest& request,
                                                   const platform::URLResponse* response) {
  // Without a response there is nothing to judge; the transport error is reported by the caller.
  if (!response) return std::nullopt;
  const auto asked = platform::URL::parse(request.URL());
  const auto answered = platform::URL::parse(response->url());
  if (!asked || asked->scheme() != "https" || (answered && answered->scheme() == "https"))
    return std::nullopt;
  platform::Error error{
      std::string(platform::kURLErrorDomain), platform::kURLErrorSecureConnectionFailed, {}};
  error.userInfo["NSLocalizedDescription"] =
      std::string("The reply came over plain http after an https request and is not trusted.");
  return error;
}

}  // namespace detail

void OADataFetcher::fetchDataWithRequest(OAMutableURLRequest& request,
                                         OADidFinishCallback didFinish, OADidFailCallback didFail) {
  request_ = &request;
  didFinishSelector_ = std::move(didFinish);
  didFailSelector_ = std::move(didFail);
  response_.reset();
  error_.reset();

  // Signs anew with the current method, URL and body, replacing any Authorization header from an
  // earlier prepare().
  request.prepare();
  std::unique_ptr<platform::URLResponse> response;
  platform::Error error;
  std::optional<std::chrono::milliseconds> deadline;
  // An absent deadline stays absent; a present one is converted to milliseconds for the send call.
  if (limits_.deadline)
    deadline = std::chrono::duration_cast<std::chrono::milliseconds>(*limits_.deadline);
  responseData_ = platform::URLConnection::sendSynchronousRequest(
      detail::makeURLRequest(request), &response, &error, limits_.maxBodyBytes, deadline);
  response_ = std::move(response);
  // A missing body means the exchange failed, and its error is kept. A body that did arrive may
  // still be refused as untrusted, which keeps the response but sets the error.
  if (!responseData_) {
    error_ = std::move(error);
  } else if (auto untrusted = detail::untrustedReplyError(request, response_.get())) {
    error_ = std::move(untrusted);
  }

  // Moved out first: a callback may drop this fetcher, and must not pull its own state away.
  auto finish = std::move(didFinishSelector_);
  auto fail = std::move(didFailSelector_);
  const auto data = std::move(responseData_);
  const auto responseHeld = std::move(response_);
  const auto errorHeld = std::move(error_);
  request_ = nullptr;

  // Finish needs a response, a body and no error, so an untrusted reply goes to fail together with
  // its response.
  if (responseHeld && data && !errorHeld) {
    const OAServiceTicket ticket(request, responseHeld,
                                 OAServiceTicket::statusCountsAsSuccess(responseHeld.get()));
    if (finish) finish(ticket, *data);
  } else {
    const OAServiceTicket ticket(request, responseHeld, false);
    if (fail) fail(ticket, errorHeld ? &*errorHeld : nullptr);
  }
}

}  // namespace oauth
