// core::URLDownload: one GET of one URL whose bytes go back, on the main thread, to a
// callback that the requester chose, together with a tag that the requester chose.
// Thumbnails, full-size photos, the install ping's reply and small service replies come
// this way.
//
// Every download runs on the shared downloadQueue(), which runs one at a time (width 1),
// in order of addition, a higher queue priority first among the waiting ones. The
// download is added to the queue as soon as it is made, with the priority given to the
// constructor; raising its operation()'s priority while it waits moves it ahead (a screen
// does so for the image in view). Destroying a download logs "dealloc for urldownload".
//
// A download is made for 10 seconds at most, and its reply, kept in memory, holds at most
// platform::maxResponseBytes() (the bound of every reply kept in memory, 64 MB unless
// set): a reply that has not ended by then or grows past it, a connection failure or a
// URL that cannot be loaded delivers nothing: it is logged, and the failure handler, when
// one is set, is told.
// An HTTP error status is not a failure: its body is delivered like any other.
//
// Ownership: the requester owns the download (typically a unique_ptr) and may destroy it
// at any time, also from inside its callback. Destroying it, cancel(), or the end of the
// sender (the WeakHandle given to the constructor) means the callback is never called.
// The worker's connection state is shared between the download and its queued operation,
// so the worker never touches a destroyed download.
//
// Thread safety: make, cancel and destroy a download on the main thread; the callback
// runs there too. downloadQueue() and cancelDownloadsForSender() may be used from any
// thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/operation_queue.h"
#include "platform/base/run_loop.h"
#include "platform/base/value.h"

namespace core {

class URLDownload;

// The queued work of one download. cancel() stops its connection (when one is open) and
// then the operation itself.
class URLDownloadOperation : public platform::Operation {
 public:
  struct State;
  explicit URLDownloadOperation(std::shared_ptr<State> state);
  ~URLDownloadOperation() override;

  void main() override;
  // Stops the connection, if any, and cancels the operation. Any thread.
  void cancelDownload();

 private:
  // Tells the download, on the main thread, that nothing will be handed back.
  void reportFailure();

  std::shared_ptr<State> state_;
};

class URLDownload {
 public:
  // The requester's method: the received bytes, this download, and the tag.
  using Selector = std::function<void(const std::string& urlData, URLDownload& download,
                                      const platform::Value& tag)>;
  // Told, on the main thread, that the download ended without bytes to hand back (a
  // failed connection, a time-out, a URL that cannot be loaded); never after a cancel.
  using FailureHandler = std::function<void(URLDownload& download)>;

  static constexpr double kTimeoutSeconds = 10.0;

  // How the URL text is taken: characters not allowed in a URL are percent-escaped before
  // sending, or the text is sent as it is (a caller that escaped query values itself, so
  // that a "%" of its escapes is not escaped again).
  enum class Escaping { AddPercentEscapes, AlreadyEscaped };

  // Queues a GET of `url` (text, taken as `escaping` says). `sender` tells whether the
  // requester still exists: when it is gone by the time the bytes are in, nothing is
  // called.
  // REQUIRES: main thread.
  URLDownload(
      std::string url, platform::WeakHandle sender, Selector selector, platform::Value tag,
      platform::Operation::QueuePriority priority = platform::Operation::QueuePriority::Normal,
      Escaping escaping = Escaping::AddPercentEscapes);
  ~URLDownload();
  URLDownload(const URLDownload&) = delete;
  URLDownload& operator=(const URLDownload&) = delete;

  // The shared queue of all downloads (width 1), made on first use. The process's exit
  // cancels the downloads it still holds, running ones included: none reports anything.
  static platform::OperationQueue& downloadQueue();

  // Cancels every download whose sender is `sender`; none of them calls back.
  static void cancelDownloadsForSender(const platform::WeakHandle& sender);

  // The queued operation; empty once the bytes have been handed back.
  const std::shared_ptr<URLDownloadOperation>& operation() const { return operation_; }

  // Cancels the download: the callback is never called.
  void cancel();

  // Optional: lets a requester that owns its downloads release a failed one.
  void setFailureHandler(FailureHandler handler) { failureHandler_ = std::move(handler); }

  const std::string& urlData() const { return urlData_; }
  void setUrlData(std::string data) { urlData_ = std::move(data); }
  const platform::Value& objectIdentifier() const { return objectIdentifier_; }
  void setObjectIdentifier(platform::Value tag) { objectIdentifier_ = std::move(tag); }

 private:
  friend class URLDownloadOperation;
  void handBack(std::string data);
  void reportFailure();

  platform::WeakHandle requestedObject_;
  Selector notificationSelector_;
  FailureHandler failureHandler_;
  platform::Value objectIdentifier_;
  std::string urlData_;
  std::shared_ptr<URLDownloadOperation::State> state_;
  std::shared_ptr<URLDownloadOperation> operation_;
  platform::WeakFactory weak_;  // last: handles expire before the members above die
};

// Takes the download with `key` out of `downloads` and hands it back (null when there is
// none): a callback holds the download that is calling it until it returns, and lets it
// go then.
template <typename Key>
std::unique_ptr<URLDownload> takeDownload(std::map<Key, std::unique_ptr<URLDownload>>& downloads,
                                          const Key& key) {
  auto found = downloads.find(key);
  if (found == downloads.end()) return nullptr;
  std::unique_ptr<URLDownload> download = std::move(found->second);
  downloads.erase(found);
  return download;
}

}  // namespace core
