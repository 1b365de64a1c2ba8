// NetworkQueue: a queue of HTTP requests that adds up their upload and download progress
// for one pair of progress indicators, passes each request's start, headers, finish and
// failure on to one delegate through callbacks the caller chooses, tells when it has run
// empty, and by default cancels the rest when one request fails.
//
// A queue starts suspended: requests added before go() wait until then, at most 4 run at
// once, and higher queue priority goes first. With showAccurateProgress on, every request
// is counted by its body length when it is added, and a GET added before go() is preceded
// by a HEAD request for the same URL that finds out its download size; the GET is only
// handed to the queue once that HEAD request is over (and not at all when it failed: that
// failure is reported as the GET's own). Without it, each request counts as one unit of
// upload and one of download.
//
// Ownership: the queue holds the requests it has not handed on yet; the platform queue
// holds them while they wait and run. The queue is each request's queue receiver (not
// owned by the request); destroying the queue first clears it on every request it ever
// took that still exists, so no callback, pending or later, reaches a queue that is gone,
// then cancels what is still waiting or running. The delegate, the progress receivers and
// the objects the callbacks capture are not owned: whoever sets them clears them (or
// resets the queue) before they die.
//
// Threads: requests report to the queue on the main thread, and the queue calls its
// callbacks and receivers there. Settings, addOperation, go, reset and cancelAllOperations
// may be called from any thread, though callbacks of requests cancelled from the main
// thread run before the call returns. The counters are atomic.
// REQUIRES: the queue is destroyed on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "http/http_request.h"
#include "http/progress_delegate.h"
#include "platform/base/operation_queue.h"
#include "platform/base/run_loop.h"
#include "platform/base/value.h"

namespace http {

class NetworkQueue : public HTTPRequestDelegate, public ProgressDelegate {
 public:
  using RequestSelector = HTTPRequest::Selector;
  using QueueSelector = std::function<void(NetworkQueue&)>;

  // The queue priority of the HEAD requests that find out download sizes, above every
  // named priority, so they run before the requests waiting for them.
  static constexpr platform::Operation::QueuePriority kHEADRequestPriority =
      platform::Operation::QueuePriority(10);
  static constexpr int kMaxConcurrentRequests = 4;

  // A new, suspended queue.
  [[nodiscard]] static std::unique_ptr<NetworkQueue> queue();
  NetworkQueue();
  ~NetworkQueue() override;
  NetworkQueue(const NetworkQueue&) = delete;
  NetworkQueue& operator=(const NetworkQueue&) = delete;

  // A new, suspended and empty queue with this one's delegate, start, finish, fail and
  // queue-finished callbacks, progress receivers, failure and progress settings and user
  // info (copyWithZone:; the response-headers callback stays behind).
  [[nodiscard]] std::unique_ptr<NetworkQueue> copy() const;

  // ---- running
  // Lets the queue run what it holds and what is added later.
  void go();
  // Cancels every request, forgets the delegate, the progress receivers and every
  // callback, and suspends the queue again.
  void reset();
  // Sets the four progress counters to 0, then cancels every waiting and running request
  // (HTTPRequest::cancel: each reports its failure with code 4).
  void cancelAllOperations();
  bool isSuspended() const;
  int maxConcurrentOperationCount() const;

  // Adds an HTTPRequest (see the top of the file for what is counted). Anything else
  // throws platform::Exception "AttemptToAddInvalidRequest".
  void addOperation(std::shared_ptr<platform::Operation> operation);
  // Adds an HTTPRequest as a HEAD request of high priority with accurate progress, not
  // counted among the queue's requests. Anything else is ignored.
  void addHEADOperation(std::shared_ptr<platform::Operation> operation);

  // ---- receivers and callbacks (not owned)
  HTTPRequestDelegate* delegate() const { return delegate_.load(); }
  void setDelegate(HTTPRequestDelegate* delegate) { delegate_.store(delegate); }
  // Each gets the request (or the queue) on the main thread when set.
  void setRequestDidStartSelector(RequestSelector fn);
  void setRequestDidReceiveResponseHeadersSelector(RequestSelector fn);
  void setRequestDidFinishSelector(RequestSelector fn);
  void setRequestDidFailSelector(RequestSelector fn);
  // Called when the last counted request has finished or failed.
  void setQueueDidFinishSelector(QueueSelector fn);

  // Progress receivers: their bar shows the bytes so far over the total of all requests.
  // Setting one sets its bar to 0.
  ProgressDelegate* uploadProgressDelegate() const { return uploadProgressDelegate_.load(); }
  void setUploadProgressDelegate(ProgressDelegate* delegate);
  ProgressDelegate* downloadProgressDelegate() const { return downloadProgressDelegate_.load(); }
  void setDownloadProgressDelegate(ProgressDelegate* delegate);
  // Sets the receiver's bar to 0 (on the main thread).
  // REQUIRES: `delegate` lives until that has happened.
  void resetProgressDelegate(ProgressDelegate* delegate);

  // ---- counters and settings
  std::uint64_t bytesUploadedSoFar() const { return bytesUploadedSoFar_.load(); }
  std::uint64_t totalBytesToUpload() const { return totalBytesToUpload_.load(); }
  std::uint64_t bytesDownloadedSoFar() const { return bytesDownloadedSoFar_.load(); }
  std::uint64_t totalBytesToDownload() const { return totalBytesToDownload_.load(); }
  // Requests added and not yet finished or failed.
  int requestsCount() const { return requestsCount_.load(); }
  // On by default.
  bool shouldCancelAllRequestsOnFailure() const { return shouldCancelAllRequestsOnFailure_; }
  void setShouldCancelAllRequestsOnFailure(bool on) { shouldCancelAllRequestsOnFailure_ = on; }
  // Off by default; read when a request is added.
  bool showAccurateProgress() const { return showAccurateProgress_; }
  void setShowAccurateProgress(bool on) { showAccurateProgress_ = on; }
  // The caller's own data, not looked at.
  platform::Value userInfo() const;
  void setUserInfo(platform::Value info);

  // ---- what the requests report (HTTPRequestDelegate, ProgressDelegate); main thread
  void requestStarted(HTTPRequest& request) override;
  void requestReceivedResponseHeaders(HTTPRequest& request) override;
  void requestFinished(HTTPRequest& request) override;
  void requestFailed(HTTPRequest& request) override;
  // The credentials questions are taken only when the delegate takes them.
  bool answersAuthenticationNeededForRequest() const override;
  void authenticationNeededForRequest(HTTPRequest& request) override;
  bool answersProxyAuthenticationNeededForRequest() const override;
  void proxyAuthenticationNeededForRequest(HTTPRequest& request) override;
  void didSendBytes(HTTPRequest& request, std::int64_t bytes) override;
  void didReceiveBytes(HTTPRequest& request, std::int64_t bytes) override;
  void incrementUploadSizeBy(HTTPRequest& request, std::int64_t size) override;
  void incrementDownloadSizeBy(HTTPRequest& request, std::int64_t size) override;

 private:
  // A request the queue set itself as the receiver of.
  struct Tracked {
    std::weak_ptr<HTTPRequest> request;
    bool counted = false;  // counted in requestsCount and not yet over
  };

  void prepareHEADRequest(const std::shared_ptr<HTTPRequest>& head);
  void track(const std::shared_ptr<HTTPRequest>& request, bool counted);
  // Hands an operation to the platform queue, or holds it while suspended.
  void enqueue(std::shared_ptr<platform::Operation> operation);
  // An operation that runs `head` and then enqueues `request`, which depends on it.
  std::shared_ptr<platform::Operation> runBefore(std::shared_ptr<HTTPRequest> head,
                                                 std::shared_ptr<HTTPRequest> request);
  // Counts the end of a request once; true when it was counted and the count hit 0.
  bool requestEnded(const HTTPRequest& request);
  void reportQueueFinishedIfEmpty(bool reachedZero);
  RequestSelector selector(const RequestSelector& field) const;
  HTTPRequest::ProgressTarget uploadTarget() const;
  HTTPRequest::ProgressTarget downloadTarget() const;

  std::atomic<HTTPRequestDelegate*> delegate_{nullptr};
  mutable std::mutex selectorsLock_;  // guards the five callbacks and userInfo_
  RequestSelector requestDidStartSelector_;
  RequestSelector requestDidReceiveResponseHeadersSelector_;
  RequestSelector requestDidFinishSelector_;
  RequestSelector requestDidFailSelector_;
  QueueSelector queueDidFinishSelector_;
  std::atomic<ProgressDelegate*> uploadProgressDelegate_{nullptr};
  std::atomic<std::uint64_t> bytesUploadedSoFar_{0};
  std::atomic<std::uint64_t> totalBytesToUpload_{0};
  std::atomic<ProgressDelegate*> downloadProgressDelegate_{nullptr};
  std::atomic<std::uint64_t> bytesDownloadedSoFar_{0};
  std::atomic<std::uint64_t> totalBytesToDownload_{0};
  std::atomic<bool> shouldCancelAllRequestsOnFailure_{true};
  std::atomic<int> requestsCount_{0};
  std::atomic<bool> showAccurateProgress_{false};
  platform::Value userInfo_;

  // Guards what follows; never held while a request, a callback or a receiver is called.
  mutable std::mutex lock_;
  bool suspended_ = true;
  bool destroying_ = false;
  std::vector<std::shared_ptr<platform::Operation>> held_;  // added while suspended
  std::vector<Tracked> requests_;
  std::unique_ptr<platform::OperationQueue> operations_;

  // Last: the progress targets check it before reading the receivers.
  platform::WeakFactory weakFactory_;
};

}  // namespace http
