// FeedParser: one feed download and parse, reported to a delegate on the main thread.
//
// A feed screen makes a FeedParser for one refresh and calls parse(). The download runs as
// an operation on the shared feedQueue() (two at a time): it fetches the URL with the feed
// reader's User-Agent, runs the worker's run loop around the connection for at most the
// run-loop window, works out the body's text encoding (from the body, or the charset of the
// response when the body declares none, see platform::feedEncodingPlan), builds an XMLDocument and
// hands it to the Atom parser (root element "feed") or the RSS parser (anything else). The delegate
// hears, on the main thread and in this order: started, loading (response, then each
// chunk), processing, one increment per item, and done with the new Feed; a failed
// download ends with did-end-with-error instead of processing. Exactly one of done or
// error arrives per parse(); an HTTP status of 400 or more counts as a failure.
//
// A body larger than kMaxFeedBytes (announced or received) ends the download with the error
// callback and a log line at once: the document and the parse of a body cost several times
// its size, so an endless or enormous reply must not take the process's memory. The
// delegate's stored feed is not touched.
//
// A body the server sent compressed (Content-Encoding gzip or deflate, asked for or not) is
// inflated as it arrives, to at most the smaller of kMaxFeedBytes and the bound of every
// compressed body (platform::maxInflatedBytes); one that would pass it or does not inflate
// ends the same way, with the error callback and a log line. One whose compressed data a
// finished transfer cuts short is read as far as it inflated, with a log line, as a plain
// body cut short is read as far as it came. The relative addresses of the feed are read
// against the address that answered (after redirects).
//
// A transfer that is still open when the window ends is cancelled: when a response had
// arrived, what was received is parsed and delivered (as the idle timer does for a stalled
// transfer); otherwise the download ends with the error callback.
//
// Ownership: the screen owns the FeedParser. The delegate is not owned. Neither needs to
// outlive the download: destroying the FeedParser abandons its download (the connection is
// cancelled and nothing more is called), and a delegate that is destroyed first is simply
// not called any more (its liveness is checked on the main thread before every callback).
//
// Thread safety: construct, use and destroy a FeedParser on the main thread; the delegate
// is called there too. feedTotal()/feedDone() may be read from any thread.
#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/feed/feed.h"
#include "platform/base/operation_queue.h"
#include "platform/base/run_loop.h"
#include "platform/base/value.h"

namespace platform {
class URLConnection;
}

namespace core {

class FeedParser;

// What a feed screen hears from its FeedParser. Every callback runs on the main thread.
class FeedParserDelegate {
 public:
  FeedParserDelegate() = default;
  virtual ~FeedParserDelegate() = default;
  FeedParserDelegate(const FeedParserDelegate&) = delete;
  FeedParserDelegate& operator=(const FeedParserDelegate&) = delete;

  // parse() was called.
  virtual void feedParserStartedCallback(FeedParser& parser) { (void)parser; }
  // The response arrived, or another chunk of the body did (see feedTotal/feedDone).
  virtual void feedParserLoadingCallback(FeedParser& parser) { (void)parser; }
  // The download has ended and the body is being parsed.
  virtual void feedParserProcessingCallback(FeedParser& parser) { (void)parser; }
  // One more item has been parsed.
  virtual void feedParserIncrementProcessingProgress() {}
  // The new feed (never null; without entries when the body held none).
  virtual void feedParserDoneCallback(std::unique_ptr<Feed> feed) = 0;
  // The download failed; nothing follows.
  virtual void feedParserDidEndWithError() = 0;

  // Expires when this delegate is destroyed; checked on the main thread.
  platform::WeakHandle feedParserDelegateHandle() const { return delegateWeak_.handle(); }

 private:
  // A base-class member: it dies after the subclass's members, but the delegate is only
  // called and destroyed on the main thread, so no callback can start in between.
  platform::WeakFactory delegateWeak_;
};

class FeedParser {
 public:
  static constexpr std::string_view kUserAgent = "Brevora Native i-Phone App Feed Reader 1.0";
  static constexpr std::chrono::seconds kRequestTimeout{30};
  static constexpr std::chrono::seconds kRunLoopWindow{10};
  static constexpr std::chrono::seconds kIdleTimeout{20};
  // The largest feed body read. Real feeds run to a few megabytes even with hundreds of
  // long items (the parsers keep 100 of them); this is far above that.
  static constexpr std::size_t kMaxFeedBytes = std::size_t{32} << 20;

  // initWithURL:id: -- keeps the delegate and the normalised URL (see normalizeURL).
  FeedParser(std::string_view url, FeedParserDelegate* object);
  // initWithData: -- a parser that only holds the given body (no URL, no delegate).
  explicit FeedParser(platform::Data itemsData) : itemsData_(std::move(itemsData)) {}
  // Abandons a download still in flight: its connection is cancelled and no callback
  // follows.
  ~FeedParser();
  FeedParser(const FeedParser&) = delete;
  FeedParser& operator=(const FeedParser&) = delete;

  // The shared queue of every feed download: made on first use, two operations at a time.
  // The process's exit abandons the downloads it still holds, running ones included: no
  // delegate hears of them.
  static platform::OperationQueue& feedQueue();

  // Trims blanks and newlines, undoes percent escapes, trims again and escapes again, so
  // " http://a/b%20c" becomes "http://a/b%20c". Text whose escapes do not decode to
  // UTF-8 is escaped as it stands.
  static std::string normalizeURL(std::string_view url);

  // Starts the work and returns at once. REQUIRES: main thread; called at most once.
  void parse();

  // The body handed to the data constructor; a download keeps its body to itself.
  const platform::Data& itemsData() const { return itemsData_; }
  const std::string& feedURL() const { return feedURL_; }
  void setFeedURL(std::string url) { feedURL_ = std::move(url); }
  // For the caller's own use: the download makes its connection itself and never sets it.
  const std::shared_ptr<platform::URLConnection>& urlConnection() const { return urlConnection_; }
  void setUrlConnection(std::shared_ptr<platform::URLConnection> connection) {
    urlConnection_ = std::move(connection);
  }
  bool knownFeedLength() const { return knownFeedLength_; }
  void setKnownFeedLength(bool known) { knownFeedLength_ = known; }
  // Expected body length from the response; -1 when the server announced none.
  float feedTotal() const;
  void setFeedTotal(float total);
  // Bytes received so far.
  float feedDone() const;
  void setFeedDone(float done);

  // How long the worker's run loop waits for the connection, and how long a transfer may
  // stall before it is ended with what arrived. REQUIRES: before parse().
  void setRunLoopWindow(platform::Duration window) { runLoopWindow_ = window; }
  void setIdleTimeout(platform::Duration timeout) { idleTimeout_ = timeout; }

  class Download;  // the operation's state; internal

 private:
  platform::Data itemsData_;
  std::string feedURL_;
  std::shared_ptr<platform::URLConnection> urlConnection_;
  FeedParserDelegate* object_ = nullptr;  // not owned; its handle says whether it is still there
  bool knownFeedLength_ = false;
  platform::Duration runLoopWindow_ = kRunLoopWindow;
  platform::Duration idleTimeout_ = kIdleTimeout;
  std::shared_ptr<std::atomic<float>> feedTotal_ = std::make_shared<std::atomic<float>>(0.0f);
  std::shared_ptr<std::atomic<float>> feedDone_ = std::make_shared<std::atomic<float>>(0.0f);
  std::shared_ptr<Download> download_;
  platform::WeakFactory weak_;  // last: its handles expire before the members above die
};

}  // namespace core
