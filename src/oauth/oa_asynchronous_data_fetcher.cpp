#include "oauth/oa_asynchronous_data_fetcher.h"

#include <utility>

namespace oauth {

OAAsynchronousDataFetcher::OAAsynchronousDataFetcher(OAMutableURLRequest request,
                                                     OADidFinishCallback didFinish,
                                                     OADidFailCallback didFail)
    : request_(std::move(request)),
      didFinishSelector_(std::move(didFinish)),
      didFailSelector_(std::move(didFail)) {}

OAAsynchronousDataFetcher::~OAAsynchronousDataFetcher() = default;

std::unique_ptr<OAAsynchronousDataFetcher>
OAAsynchronousDataFetcher::asynchronousFetcherWithRequest(OAMutableURLRequest request,
                                                          OADidFinishCallback didFinish,
                                                          OADidFailCallback didFail) {
  return std::make_unique<OAAsynchronousDataFetcher>(std::move(request), std::move(didFinish),
                                                     std::move(didFail));
}

void OAAsynchronousDataFetcher::start() {
  request_.prepare();
  // A load left running would keep reporting into this fetcher's state alongside the new
  // one, so the earlier connection is cancelled rather than let go.
  connection_.reset();
  response_.reset();
  responseData_.clear();
  connection_ = std::make_unique<platform::URLConnection>(
      detail::makeURLRequest(request_), static_cast<platform::URLConnectionDelegate*>(this));
  connection_->setLimits(limits_);
  connection_->start();
}

void OAAsynchronousDataFetcher::cancel() {
  if (connection_) {
    connection_->cancel();
    connection_.reset();
  }
}

void OAAsynchronousDataFetcher::didReceiveResponse(platform::URLConnection&,
                                                   const platform::URLResponse& response) {
  response_ = response.clone();
  responseData_.clear();
}

void OAAsynchronousDataFetcher::didReceiveData(platform::URLConnection&, std::string_view data) {
  responseData_.append(data);
}

void OAAsynchronousDataFetcher::didFinishLoading(platform::URLConnection&) {
  // The connection is done; dropping it from its own callback is allowed. What the callback
  // gets is held here, so it stays valid even if the callback destroys this fetcher.
  connection_.reset();
  if (auto untrusted = detail::untrustedReplyError(request_, response_.get())) {
    auto fail = didFailSelector_;
    const auto response = response_;
    responseData_.clear();
    const OAServiceTicket ticket(request_, response, false);
    if (fail) fail(ticket, &*untrusted);
    return;
  }
  auto finish = didFinishSelector_;
  const auto response = response_;
  const std::string data = std::move(responseData_);
  responseData_.clear();
  const OAServiceTicket ticket(request_, response,
                               OAServiceTicket::statusCountsAsSuccess(response.get()));
  if (finish) finish(ticket, data);
}

void OAAsynchronousDataFetcher::didFailWithError(platform::URLConnection&,
                                                 const platform::Error& error) {
  const platform::Error errorHeld = error;  // copied first: the connection owns `error`
  connection_.reset();
  auto fail = didFailSelector_;
  const auto response = response_;
  responseData_.clear();
  const OAServiceTicket ticket(request_, response, false);
  if (fail) fail(ticket, &errorHeld);
}

}  // namespace oauth
