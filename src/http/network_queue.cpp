#include "http/network_queue.h"

#include <algorithm>
#include <utility>

#include "platform/base/error.h"

namespace http {

namespace {

// Adds a signed step to an unsigned counter, stopping at 0: a step taken back after the
// counters were set to 0 (a cancelled request's upload) must not wrap around.
std::uint64_t addTo(std::atomic<std::uint64_t>& counter, std::int64_t amount) {
  std::uint64_t magnitude =
      amount < 0 ? std::uint64_t(-(amount + 1)) + 1 : std::uint64_t(amount);
  std::uint64_t old = counter.load();
  std::uint64_t next;
  do {
    next = amount < 0 ? old - std::min(old, magnitude) : old + magnitude;
  } while (!counter.compare_exchange_weak(old, next));
  return next;
}

void setBarToZero(HTTPRequest::ProgressTarget target) {
  HTTPRequest::updateProgressIndicator(std::move(target), 0, 1);
}

// HEAD requests first: the failure of one is reported as its main request's, which then
// has nothing more to report when it is cancelled in turn.
void cancelRequests(std::vector<std::shared_ptr<HTTPRequest>> requests) {
  std::stable_partition(requests.begin(), requests.end(),
                        [](const auto& r) { return r->mainRequest() != nullptr; });
  for (const auto& r : requests) r->cancel();
}

}  // namespace

std::unique_ptr<NetworkQueue> NetworkQueue::queue() {
  return std::make_unique<NetworkQueue>();
}

NetworkQueue::NetworkQueue() : operations_(std::make_unique<platform::OperationQueue>()) {
  operations_->setMaxConcurrentOperationCount(kMaxConcurrentRequests);
}

NetworkQueue::~NetworkQueue() {
  std::vector<std::shared_ptr<HTTPRequest>> requests;
  {
    std::lock_guard lock(lock_);
    destroying_ = true;
    held_.clear();
    for (const auto& t : requests_) {
      if (auto r = t.request.lock()) requests.push_back(std::move(r));
    }
  }
  // Every request that may still report to us forgets us first, also one that is over
  // while its last callbacks are still on their way to the main thread.
  for (const auto& r : requests) {
    if (r->queue() == this) r->setQueue(nullptr);
  }
  // Nothing is left to run for a queue that is gone; the requests' own delegates hear
  // of the cancel.
  cancelRequests(std::move(requests));
  // Waits for what still runs (cancelled, it ends at once) and joins the workers while
  // the other members live: a HEAD runner may still call enqueue.
  operations_.reset();
}

std::unique_ptr<NetworkQueue> NetworkQueue::copy() const {
  auto q = std::make_unique<NetworkQueue>();
  q->delegate_ = delegate_.load();
  {
    std::lock_guard lock(selectorsLock_);
    q->requestDidStartSelector_ = requestDidStartSelector_;
    q->requestDidFinishSelector_ = requestDidFinishSelector_;
    q->requestDidFailSelector_ = requestDidFailSelector_;
    q->queueDidFinishSelector_ = queueDidFinishSelector_;
    q->userInfo_ = userInfo_;
  }
  q->uploadProgressDelegate_ = uploadProgressDelegate_.load();
  q->downloadProgressDelegate_ = downloadProgressDelegate_.load();
  q->shouldCancelAllRequestsOnFailure_ = shouldCancelAllRequestsOnFailure_.load();
  q->showAccurateProgress_ = showAccurateProgress_.load();
  return q;
}

// ---------------------------------------------------------------------------------------
// Running

void NetworkQueue::go() {
  std::lock_guard lock(lock_);
  if (!suspended_ || destroying_) return;
  suspended_ = false;
  // Handed over one by one, a waiting operation could start before one of higher
  // priority arrives: hand them over highest first.
  std::stable_sort(held_.begin(), held_.end(), [](const auto& a, const auto& b) {
    return int(a->queuePriority()) > int(b->queuePriority());
  });
  for (auto& operation : held_) operations_->addOperation(std::move(operation));
  held_.clear();
}

void NetworkQueue::reset() {
  platform::WeakHandle alive = weakFactory_.handle();
  cancelAllOperations();
  if (!alive.isAlive()) return;  // a callback of a cancelled request destroyed the queue
  delegate_ = nullptr;
  uploadProgressDelegate_ = nullptr;
  downloadProgressDelegate_ = nullptr;
  {
    std::lock_guard lock(selectorsLock_);
    requestDidStartSelector_ = nullptr;
    requestDidReceiveResponseHeadersSelector_ = nullptr;
    requestDidFinishSelector_ = nullptr;
    requestDidFailSelector_ = nullptr;
    queueDidFinishSelector_ = nullptr;
  }
  std::lock_guard lock(lock_);
  suspended_ = true;
}

void NetworkQueue::cancelAllOperations() {
  bytesUploadedSoFar_ = 0;
  totalBytesToUpload_ = 0;
  bytesDownloadedSoFar_ = 0;
  totalBytesToDownload_ = 0;
  std::vector<std::shared_ptr<HTTPRequest>> requests;
  {
    std::lock_guard lock(lock_);
    for (const auto& t : requests_) {
      if (auto r = t.request.lock()) requests.push_back(std::move(r));
    }
  }
  // Callbacks of the cancelled requests may destroy the queue: nothing of it is touched
  // from here on.
  cancelRequests(std::move(requests));
}

bool NetworkQueue::isSuspended() const {
  std::lock_guard lock(lock_);
  return suspended_;
}

int NetworkQueue::maxConcurrentOperationCount() const {
  return operations_->maxConcurrentOperationCount();
}

void NetworkQueue::addOperation(std::shared_ptr<platform::Operation> operation) {
  auto request = std::dynamic_pointer_cast<HTTPRequest>(std::move(operation));
  if (!request) {
    throw platform::Exception("AttemptToAddInvalidRequest",
                              "Attempted to add an object that was not an HTTPRequest to an "
                              "NetworkQueue");
  }
  ++requestsCount_;
  track(request, true);
  // The queue hears the request from here on, so that a body that cannot be built is
  // counted as the failure it is and the queue still runs empty.
  request->setQueue(this);
  std::shared_ptr<HTTPRequest> head;
  if (showAccurateProgress_) {
    if (!request->buildAndMeasurePostBody()) return;  // it has failed and told us so
    if (request->requestMethod() == "GET" && isSuspended()) {
      head = request->HEADRequest();
      prepareHEADRequest(head);
      if (request->shouldResetDownloadProgress()) {
        setBarToZero([request] { return request->downloadProgressDelegate(); });
        request->setShouldResetDownloadProgress(false);
      }
    }
    addTo(totalBytesToUpload_, std::int64_t(request->postLength()));
  } else {
    addTo(totalBytesToDownload_, 1);
    addTo(totalBytesToUpload_, 1);
  }
  if (request->shouldResetUploadProgress()) {
    setBarToZero([request] { return request->uploadProgressDelegate(); });
    request->setShouldResetUploadProgress(false);
  }
  request->setShowAccurateProgress(showAccurateProgress_);
  if (head) {
    enqueue(runBefore(std::move(head), std::move(request)));
  } else {
    enqueue(std::move(request));
  }
}

void NetworkQueue::addHEADOperation(std::shared_ptr<platform::Operation> operation) {
  auto head = std::dynamic_pointer_cast<HTTPRequest>(std::move(operation));
  if (!head) return;
  prepareHEADRequest(head);
  enqueue(std::move(head));
}

void NetworkQueue::prepareHEADRequest(const std::shared_ptr<HTTPRequest>& head) {
  head->setRequestMethod("HEAD");
  head->setQueuePriority(kHEADRequestPriority);
  head->setShowAccurateProgress(true);
  head->setQueue(this);
  track(head, false);
}

void NetworkQueue::track(const std::shared_ptr<HTTPRequest>& request, bool counted) {
  std::lock_guard lock(lock_);
  std::erase_if(requests_, [](const Tracked& t) { return t.request.expired(); });
  requests_.push_back(Tracked{request, counted});
}

void NetworkQueue::enqueue(std::shared_ptr<platform::Operation> operation) {
  std::lock_guard lock(lock_);
  if (destroying_) return;  // a HEAD runner late in the destructor: everything is cancelled
  if (suspended_) {
    held_.push_back(std::move(operation));
  } else {
    operations_->addOperation(std::move(operation));
  }
}

std::shared_ptr<platform::Operation> NetworkQueue::runBefore(std::shared_ptr<HTTPRequest> head,
                                                             std::shared_ptr<HTTPRequest> request) {
  // The HEAD request runs in this operation's place among the four, as the queue would
  // run it; the request it serves is handed over only once it is over. Raw `this`: the
  // destructor joins the workers before any member it touches dies.
  auto runner = std::make_shared<platform::BlockOperation>([this, head, request] {
    head->start();
    head->waitUntilFinished();
    // The failure of the HEAD request was the request's own (and was reported as such):
    // it ends here, unsent, and reports nothing more.
    if (request->error()) {
      request->cancel();
      return;
    }
    enqueue(request);
  });
  runner->setQueuePriority(head->queuePriority());
  return runner;
}

// ---------------------------------------------------------------------------------------
// Receivers and callbacks

void NetworkQueue::setRequestDidStartSelector(RequestSelector fn) {
  std::lock_guard lock(selectorsLock_);
  requestDidStartSelector_ = std::move(fn);
}
void NetworkQueue::setRequestDidReceiveResponseHeadersSelector(RequestSelector fn) {
  std::lock_guard lock(selectorsLock_);
  requestDidReceiveResponseHeadersSelector_ = std::move(fn);
}
void NetworkQueue::setRequestDidFinishSelector(RequestSelector fn) {
  std::lock_guard lock(selectorsLock_);
  requestDidFinishSelector_ = std::move(fn);
}
void NetworkQueue::setRequestDidFailSelector(RequestSelector fn) {
  std::lock_guard lock(selectorsLock_);
  requestDidFailSelector_ = std::move(fn);
}
void NetworkQueue::setQueueDidFinishSelector(QueueSelector fn) {
  std::lock_guard lock(selectorsLock_);
  queueDidFinishSelector_ = std::move(fn);
}

// A copy: the callback may replace or clear its own field (reset) while it runs.
NetworkQueue::RequestSelector NetworkQueue::selector(const RequestSelector& field) const {
  std::lock_guard lock(selectorsLock_);
  return field;
}

platform::Value NetworkQueue::userInfo() const {
  std::lock_guard lock(selectorsLock_);
  return userInfo_;
}
void NetworkQueue::setUserInfo(platform::Value info) {
  std::lock_guard lock(selectorsLock_);
  userInfo_ = std::move(info);
}

void NetworkQueue::setUploadProgressDelegate(ProgressDelegate* delegate) {
  uploadProgressDelegate_ = delegate;
  if (delegate) setBarToZero(uploadTarget());
}

void NetworkQueue::setDownloadProgressDelegate(ProgressDelegate* delegate) {
  downloadProgressDelegate_ = delegate;
  if (delegate) setBarToZero(downloadTarget());
}

void NetworkQueue::resetProgressDelegate(ProgressDelegate* delegate) {
  if (delegate) setBarToZero([delegate] { return delegate; });
}

// The receiver is read when the report is delivered on the main thread, where the queue
// is destroyed; `this` is used only while the handle says the queue lives.
HTTPRequest::ProgressTarget NetworkQueue::uploadTarget() const {
  return [alive = weakFactory_.handle(), this]() -> ProgressDelegate* {
    return alive.isAlive() ? uploadProgressDelegate_.load() : nullptr;
  };
}

HTTPRequest::ProgressTarget NetworkQueue::downloadTarget() const {
  return [alive = weakFactory_.handle(), this]() -> ProgressDelegate* {
    return alive.isAlive() ? downloadProgressDelegate_.load() : nullptr;
  };
}

// ---------------------------------------------------------------------------------------
// What the requests report

void NetworkQueue::requestStarted(HTTPRequest& request) {
  if (auto fn = selector(requestDidStartSelector_)) fn(request);
}

void NetworkQueue::requestReceivedResponseHeaders(HTTPRequest& request) {
  if (auto fn = selector(requestDidReceiveResponseHeadersSelector_)) fn(request);
}

void NetworkQueue::requestFinished(HTTPRequest& request) {
  bool reachedZero = requestEnded(request);
  platform::WeakHandle alive = weakFactory_.handle();
  if (auto fn = selector(requestDidFinishSelector_)) fn(request);
  if (alive.isAlive()) reportQueueFinishedIfEmpty(reachedZero);
}

void NetworkQueue::requestFailed(HTTPRequest& request) {
  bool reachedZero = requestEnded(request);
  platform::WeakHandle alive = weakFactory_.handle();
  if (auto fn = selector(requestDidFailSelector_)) fn(request);
  if (!alive.isAlive()) return;  // the callback destroyed the queue
  if (reachedZero && requestsCount_ == 0) {
    // The queue-finished callback may destroy the queue too; nothing is left to cancel.
    reportQueueFinishedIfEmpty(reachedZero);
    return;
  }
  if (shouldCancelAllRequestsOnFailure_ && requestsCount_ > 0) cancelAllOperations();
}

bool NetworkQueue::requestEnded(const HTTPRequest& request) {
  {
    std::lock_guard lock(lock_);
    // Only a counted request, and only once: a request whose HEAD request fails after
    // it was itself cancelled reports its failure twice.
    auto it = std::find_if(requests_.begin(), requests_.end(), [&request](const Tracked& t) {
      return t.counted && t.request.lock().get() == &request;
    });
    if (it == requests_.end()) return false;
    it->counted = false;
  }
  return --requestsCount_ == 0;
}

// Once each time the last counted request is over, unless a callback has added another
// meanwhile.
void NetworkQueue::reportQueueFinishedIfEmpty(bool reachedZero) {
  if (!reachedZero || requestsCount_ != 0) return;
  QueueSelector fn;
  {
    std::lock_guard lock(selectorsLock_);
    fn = queueDidFinishSelector_;
  }
  if (fn) fn(*this);
}

bool NetworkQueue::answersAuthenticationNeededForRequest() const {
  HTTPRequestDelegate* delegate = delegate_.load();
  return delegate && delegate->answersAuthenticationNeededForRequest();
}

void NetworkQueue::authenticationNeededForRequest(HTTPRequest& request) {
  HTTPRequestDelegate* delegate = delegate_.load();
  if (delegate && delegate->answersAuthenticationNeededForRequest()) {
    delegate->authenticationNeededForRequest(request);
  } else {
    request.cancelAuthentication();  // the delegate went meanwhile: nobody will answer
  }
}

bool NetworkQueue::answersProxyAuthenticationNeededForRequest() const {
  HTTPRequestDelegate* delegate = delegate_.load();
  return delegate && delegate->answersProxyAuthenticationNeededForRequest();
}

void NetworkQueue::proxyAuthenticationNeededForRequest(HTTPRequest& request) {
  HTTPRequestDelegate* delegate = delegate_.load();
  if (delegate && delegate->answersProxyAuthenticationNeededForRequest()) {
    delegate->proxyAuthenticationNeededForRequest(request);
  } else {
    request.cancelAuthentication();
  }
}

void NetworkQueue::didSendBytes(HTTPRequest&, std::int64_t bytes) {
  std::uint64_t soFar = addTo(bytesUploadedSoFar_, bytes);
  if (uploadProgressDelegate_.load()) {
    HTTPRequest::updateProgressIndicator(uploadTarget(), soFar, totalBytesToUpload_.load());
  }
}

void NetworkQueue::didReceiveBytes(HTTPRequest&, std::int64_t bytes) {
  std::uint64_t soFar = addTo(bytesDownloadedSoFar_, bytes);
  if (downloadProgressDelegate_.load()) {
    HTTPRequest::updateProgressIndicator(downloadTarget(), soFar, totalBytesToDownload_.load());
  }
}

void NetworkQueue::incrementUploadSizeBy(HTTPRequest&, std::int64_t size) {
  addTo(totalBytesToUpload_, size);
}

void NetworkQueue::incrementDownloadSizeBy(HTTPRequest&, std::int64_t size) {
  addTo(totalBytesToDownload_, size);
}

}  // namespace http
