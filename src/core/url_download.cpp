#include "core/url_download.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "platform/net/url_connection.h"

namespace core {

namespace {

// Query strings carry device ids and signatures (the install ping), so logs show a URL
// without its query.
std::string urlForLog(std::string_view url) {
  const std::size_t query = url.find('?');
  if (query == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, query)) + "?...";
}

struct Registry {
  std::mutex mutex;
  std::vector<std::weak_ptr<URLDownloadOperation::State>> states;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

// What the download and its operation share. The worker thread owns `data` and `done`;
// `cancelled` is read and written by any thread; `download` is dereferenced only on the
// main thread while the handle says it exists.
struct URLDownloadOperation::State : platform::URLConnectionDelegate {
  std::string url;
  platform::WeakHandle sender;
  platform::WeakHandle downloadHandle;
  URLDownload* download = nullptr;
  std::atomic<bool> cancelled{false};
  std::string data;
  bool done = false;
  bool delivered = false;

  void didReceiveResponse(platform::URLConnection&, const platform::URLResponse&) override {}
  void didReceiveData(platform::URLConnection&, std::string_view bytes) override {
    data.append(bytes);
  }
  void didFinishLoading(platform::URLConnection&) override {
    done = true;
    delivered = true;
    std::string bytes = std::move(data);
    data.clear();
    // The worker waits for the hand-back, so a callback never overlaps the next download.
    platform::performOnMainThread(
        downloadHandle,
        [this, bytes = std::move(bytes)]() mutable {
          // `this` is alive: the waiting worker's operation holds the state.
          if (cancelled.load() || !sender.isAlive()) return;
          download->handBack(std::move(bytes));
        },
        platform::WaitUntilDone::Yes);
  }
  void didFailWithError(platform::URLConnection&, const platform::Error& error) override {
    done = true;
    data.clear();
    platform::log("Connection failed! Error - " + error.localizedDescription() + " " +
                  urlForLog(url));
  }
};

URLDownloadOperation::URLDownloadOperation(std::shared_ptr<State> state)
    : state_(std::move(state)) {}
URLDownloadOperation::~URLDownloadOperation() = default;

void URLDownloadOperation::main() {
  if (state_->cancelled.load()) return;
  platform::log("URLDownload URL: " + urlForLog(state_->url));
  platform::URLRequest request(state_->url,
                               platform::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData,
                               URLDownload::kTimeoutSeconds);
  auto connection = std::make_unique<platform::URLConnection>(std::move(request), state_.get());
  platform::URLLoadLimits limits;
  limits.maxBodyBytes = platform::maxResponseBytes();
  connection->setLimits(limits);
  state_->data.clear();
  connection->start();
  const auto limit = std::chrono::duration_cast<platform::Duration>(
      std::chrono::duration<double>(URLDownload::kTimeoutSeconds));
  (void)platform::RunLoop::current().runUntil(
      [this] { return state_->done || state_->cancelled.load(); }, limit);
  // A download still running now is given up: nothing is delivered. A cancelled one has
  // nobody to tell, so this thread does not wait on the main thread for it (at exit that
  // thread turns no loop any more).
  connection->cancel();
  if (!state_->delivered && !state_->cancelled.load()) reportFailure();
}

void URLDownloadOperation::reportFailure() {
  State* state = state_.get();
  platform::performOnMainThread(
      state->downloadHandle,
      [state] {
        // `state` is alive: the waiting worker's operation holds it.
        if (state->cancelled.load() || !state->sender.isAlive()) return;
        state->download->reportFailure();
      },
      platform::WaitUntilDone::Yes);
}

void URLDownloadOperation::cancelDownload() {
  state_->cancelled.store(true);
  cancel();
}

URLDownload::URLDownload(std::string url, platform::WeakHandle sender, Selector selector,
                         platform::Value tag, platform::Operation::QueuePriority priority,
                         Escaping escaping)
    : requestedObject_(sender),
      notificationSelector_(std::move(selector)),
      objectIdentifier_(std::move(tag)),
      state_(std::make_shared<URLDownloadOperation::State>()) {
  state_->url = escaping == Escaping::AddPercentEscapes ? platform::addingPercentEscapes(url)
                                                        : std::move(url);
  state_->sender = std::move(sender);
  state_->downloadHandle = weak_.handle();
  state_->download = this;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.states, [](const auto& w) { return w.expired(); });
    r.states.push_back(state_);
  }
  operation_ = std::make_shared<URLDownloadOperation>(state_);
  operation_->setQueuePriority(priority);
  downloadQueue().addOperation(operation_);
}

URLDownload::~URLDownload() {
  cancel();
  platform::log("dealloc for urldownload");
}

platform::OperationQueue& URLDownload::downloadQueue() {
  // One download at a time. A running download does not look at its queue's cancelled
  // mark: at exit it is cancelled through its own path, which its run notices at once.
  static platform::ProcessWideQueue queue(1, [](platform::Operation& operation) {
    if (auto* download = dynamic_cast<URLDownloadOperation*>(&operation)) {
      download->cancelDownload();
    }
  });
  return queue.queue();
}

void URLDownload::cancelDownloadsForSender(const platform::WeakHandle& sender) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const auto& weak : r.states) {
    if (auto state = weak.lock(); state && state->sender.sameTarget(sender)) {
      state->cancelled.store(true);
    }
  }
}

void URLDownload::cancel() {
  state_->cancelled.store(true);
  if (operation_) operation_->cancelDownload();
}

void URLDownload::reportFailure() {
  operation_.reset();
  // A copy: the handler may destroy this download.
  FailureHandler handler = failureHandler_;
  if (handler) handler(*this);
}

void URLDownload::handBack(std::string data) {
  operation_.reset();
  urlData_ = std::move(data);
  // Copies: the callback may destroy this download.
  Selector selector = notificationSelector_;
  const platform::Value tag = objectIdentifier_;
  const std::string bytes = urlData_;
  if (selector) selector(bytes, *this, tag);
}

}  // namespace core
