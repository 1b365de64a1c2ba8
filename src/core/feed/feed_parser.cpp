#include "core/feed/feed_parser.h"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "core/feed/abstract_parser.h"
#include "core/feed/feed_document.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "platform/net/content_decoding.h"
#include "platform/net/url_connection.h"
#include "platform/ui/application.h"

namespace core {

namespace {

bool isBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string trimAsciiBlanks(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isBlank(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && isBlank(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

// Undoes "%XX" byte by byte, as an ISO Latin-1 reading does: every byte is a character.
std::string unescapeBytes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && platform::hexDigitValue(text[i + 1]) >= 0 &&
        platform::hexDigitValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(platform::hexDigitValue(text[i + 1]) * 16 + platform::hexDigitValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

// The operation's state. It is shared by the FeedParser (main thread) and the queued
// operation (worker thread), so that either may end first. The worker alone touches the
// connection, the timer and the body; the main thread alone touches the parser and the
// delegate, after checking their handles.
class FeedParser::Download : public platform::URLConnectionDelegate,
                             public FeedParserProgressTarget,
                             public std::enable_shared_from_this<FeedParser::Download> {
 public:
  Download(FeedParser& parser, FeedParserDelegate* object)
      : url_(parser.feedURL_),
        window_(parser.runLoopWindow_),
        idleTimeout_(parser.idleTimeout_),
        parser_(&parser),
        parserHandle_(parser.weak_.handle()),
        object_(object),
        delegateHandle_(object ? object->feedParserDelegateHandle() : platform::WeakHandle()),
        total_(parser.feedTotal_),
        done_(parser.feedDone_) {}

  // REQUIRES: main thread (from parse()).
  void deliverStarted() {
    deliver([](FeedParserDelegate& d, FeedParser& p) { d.feedParserStartedCallback(p); },
            platform::WaitUntilDone::No);
  }

  // Any thread: the worker stops at its next look and calls back nothing more.
  void abandon() { abandoned_.store(true); }

  // The operation's body, on a worker thread of the feed queue.
  void run();

  // URLConnectionDelegate, on the worker thread.
  void didReceiveResponse(platform::URLConnection& connection,
                          const platform::URLResponse& response) override;
  void didReceiveData(platform::URLConnection& connection, std::string_view data) override;
  void didFinishLoading(platform::URLConnection& connection) override;
  void didFailWithError(platform::URLConnection& connection, const platform::Error& error) override;

  // The parsers call this on the main thread after each item.
  void feedParserIncrementProcessingProgress() override {
    if (!parserHandle_.isAlive() || !delegateHandle_.isAlive()) return;
    object_->feedParserIncrementProcessingProgress();
  }

 private:
  enum class Outcome { Pending, Finished, Failed };

  // Runs fn with the delegate and the parser on the main thread, when both still exist.
  // An abandoned download has nobody left to tell, so it does not wait on the main thread
  // either (at exit that thread turns no loop any more).
  template <typename Fn>
  void deliver(Fn fn, platform::WaitUntilDone wait) {
    if (abandoned_.load()) return;
    std::shared_ptr<Download> self = shared_from_this();
    platform::performOnMainThread(
        parserHandle_,
        [self, fn] {
          if (!self->delegateHandle_.isAlive()) return;
          fn(*self->object_, *self->parser_);
        },
        wait);
  }

  void armIdleTimer();
  void disarmIdleTimer() { idleTimer_.reset(); }
  // Ends the download as failed, logging why.
  void fail(platform::URLConnection& connection, const std::string& why);
  // Ends the download as failed: the body would pass kMaxFeedBytes.
  void refuseTooLarge(platform::URLConnection& connection);
  std::unique_ptr<Feed> parseBody();

  // Fixed at creation.
  const std::string url_;
  const platform::Duration window_;
  const platform::Duration idleTimeout_;
  FeedParser* const parser_;  // main thread only, behind parserHandle_
  const platform::WeakHandle parserHandle_;
  FeedParserDelegate* const object_;  // main thread only, behind delegateHandle_
  const platform::WeakHandle delegateHandle_;
  const std::shared_ptr<std::atomic<float>> total_;
  const std::shared_ptr<std::atomic<float>> done_;
  std::atomic<bool> abandoned_{false};

  // Worker thread only.
  std::string itemsData_;
  std::string charset_;  // the response's, a guide to the body's encoding
  std::string base_;     // the address that answered: what the feed's relative addresses mean
  // A body sent compressed is inflated as it arrives; none for a body sent as it is.
  std::unique_ptr<platform::BodyInflater> inflater_;
  std::size_t received_ = 0;  // bytes as they came over the wire
  std::unique_ptr<platform::URLConnection> connection_;
  std::unique_ptr<platform::Timer> idleTimer_;
  Outcome outcome_ = Outcome::Pending;
  bool gotResponse_ = false;
};

void FeedParser::Download::run() {
  if (abandoned_.load()) return;
  TESSIVANE_DLOG("parsing in background " + url_);
  itemsData_.clear();

  platform::URLRequest request(url_,
                               platform::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData,
                               static_cast<double>(kRequestTimeout.count()));
  request.setValue(std::string(kUserAgent), "User-Agent");
  connection_ = std::make_unique<platform::URLConnection>(std::move(request), this);
  connection_->start();

  // The connection's events run on this thread's loop. The loop stops as soon as the
  // transfer has ended, and in any case when the window closes, so the operation never
  // outlives it.
  (void)platform::RunLoop::current().runUntil(
      [this] { return outcome_ != Outcome::Pending || abandoned_.load(); }, window_);

  disarmIdleTimer();
  if (outcome_ == Outcome::Pending && !abandoned_.load()) {
    TESSIVANE_DLOG("feed download did not end in time");
    // What arrived after a response is parsed, as for a stalled transfer; with nothing at
    // all the download has failed.
    outcome_ = gotResponse_ ? Outcome::Finished : Outcome::Failed;
  }
  connection_->cancel();
  connection_.reset();
  if (abandoned_.load()) return;

  if (outcome_ == Outcome::Failed) {
    platform::performOnMainThread(
        [] {
          platform::Application::sharedApplication().setNetworkActivityIndicatorVisible(false);
        },
        platform::WaitUntilDone::No);
    deliver([](FeedParserDelegate& d, FeedParser&) { d.feedParserDidEndWithError(); },
            platform::WaitUntilDone::Yes);
    return;
  }

  deliver([](FeedParserDelegate& d, FeedParser& p) { d.feedParserProcessingCallback(p); },
          platform::WaitUntilDone::Yes);
  std::unique_ptr<Feed> feed = parseBody();
  TESSIVANE_DLOG("feed parsed " + std::to_string(feed->entries.size()) +
                 " items, calling back object " +
                 std::to_string(reinterpret_cast<std::uintptr_t>(object_)));
  // std::function needs a copyable callable: the feed travels in a shared holder.
  auto holder = std::make_shared<std::unique_ptr<Feed>>(std::move(feed));
  deliver([holder](FeedParserDelegate& d,
                   FeedParser&) { d.feedParserDoneCallback(std::move(*holder)); },
          platform::WaitUntilDone::Yes);
}

void FeedParser::Download::didReceiveResponse(platform::URLConnection& connection,
                                              const platform::URLResponse& response) {
  TESSIVANE_DLOG("receiving response");
  total_->store(static_cast<float>(response.expectedContentLength()));
  const platform::HTTPURLResponse* http = response.asHTTP();
  if (http && http->statusCode() >= 400) {
    // An error page is no feed: report the failure instead of parsing it.
    TESSIVANE_DLOG("feed request failed with status " + std::to_string(http->statusCode()));
    connection.cancel();
    outcome_ = Outcome::Failed;
    return;
  }
  if (response.expectedContentLength() > static_cast<std::int64_t>(kMaxFeedBytes)) {
    refuseTooLarge(connection);
    return;
  }
  gotResponse_ = true;
  charset_ = response.textEncodingName();
  base_ = response.url().empty() ? url_ : response.url();
  // A server may compress a feed nobody asked it to compress; the parser reads only the
  // text, so the body is inflated as it arrives, within the smaller of the feed's own cap
  // and the bound every compressed body has. A coding nobody knows is read as it came, as
  // browsers do.
  inflater_.reset();
  if (http && platform::contentCodingOf(http->valueForHTTPHeaderField("Content-Encoding")) ==
                  platform::ContentCoding::Inflatable) {
    inflater_ = std::make_unique<platform::BodyInflater>(
        std::min(kMaxFeedBytes, platform::maxInflatedBytes()));
  } else if (response.expectedContentLength() > 0) {
    // The body is kept in one piece of its announced size (within the cap checked above),
    // rather than grown by doubling to as much as twice the body.
    itemsData_.reserve(static_cast<std::size_t>(response.expectedContentLength()));
  }
  if (http) {
    deliver([](FeedParserDelegate& d, FeedParser& p) { d.feedParserLoadingCallback(p); },
            platform::WaitUntilDone::Yes);
  }
  armIdleTimer();
}

void FeedParser::Download::didReceiveData(platform::URLConnection& connection,
                                          std::string_view data) {
  disarmIdleTimer();
  if (outcome_ != Outcome::Pending) return;
  if (data.size() > kMaxFeedBytes - received_) {
    refuseTooLarge(connection);
    return;
  }
  received_ += data.size();
  if (!inflater_) {
    itemsData_.append(data);
  } else {
    switch (inflater_->append(data, itemsData_)) {
      case platform::BodyInflater::Status::TooLarge:
        fail(connection, "the compressed feed inflates to more than " +
                             std::to_string(inflater_->inflatedBytes()) + " bytes");
        return;
      case platform::BodyInflater::Status::Damaged:
        fail(connection, "the compressed feed does not inflate");
        return;
      case platform::BodyInflater::Status::More:
      case platform::BodyInflater::Status::Done:
        break;
    }
  }
  // What came over the wire, as the announced length counts it.
  done_->store(static_cast<float>(received_));
  deliver([](FeedParserDelegate& d, FeedParser& p) { d.feedParserLoadingCallback(p); },
          platform::WaitUntilDone::Yes);
  armIdleTimer();
}

void FeedParser::Download::didFinishLoading(platform::URLConnection&) {
  disarmIdleTimer();
  if (outcome_ != Outcome::Pending) return;
  if (inflater_ && inflater_->finish() != platform::BodyInflater::Status::Done) {
    // Cut short (a stream that did not inflate failed as it came): what inflated is read as
    // a plain body cut short is, the stories that came whole kept.
    const std::string inflated = std::to_string(inflater_->inflatedBytes());
    platform::log("feed download: the compressed feed ends before its compressed data does; the " +
                  inflated + " bytes that inflated are read (" + url_ + ")");
  }
  outcome_ = Outcome::Finished;
}

void FeedParser::Download::didFailWithError(platform::URLConnection&, const platform::Error&) {
  TESSIVANE_DLOG("connection did fail with error!");
  disarmIdleTimer();
  outcome_ = Outcome::Failed;
}

void FeedParser::Download::fail(platform::URLConnection& connection, const std::string& why) {
  platform::log("feed download stopped: " + why + " (" + url_ + ")");
  disarmIdleTimer();
  connection.cancel();
  outcome_ = Outcome::Failed;
}

void FeedParser::Download::refuseTooLarge(platform::URLConnection& connection) {
  fail(connection, "the feed is larger than " + std::to_string(kMaxFeedBytes) + " bytes");
}

void FeedParser::Download::armIdleTimer() {
  // On this worker's loop, so firing never races the connection's own events. The timer
  // is a member, destroyed before run() returns: its raw `this` cannot dangle.
  idleTimer_ = platform::Timer::scheduled(idleTimeout_, platform::Timer::Repeats::No, [this] {
    if (connection_) connection_->cancel();
    outcome_ = Outcome::Finished;
  });
}

std::unique_ptr<Feed> FeedParser::Download::parseBody() {
  // The body goes as soon as its document is built: the fields are copied out of the
  // document, and the feed delivered, merged and archived, without it.
  std::shared_ptr<XMLDocument> document;
  {
    const std::string body = std::move(itemsData_);
    itemsData_ = std::string();
    // Abandoned (the app is quitting, or the screen has gone), the parse ends at once.
    document = feedDocument(platform::bytesOf(body), charset_, &abandoned_);
  }
  return parseFeedDocument(std::move(document), this, base_, &abandoned_);
}

// ---------------------------------------------------------------------------------------

FeedParser::FeedParser(std::string_view url, FeedParserDelegate* object)
    : feedURL_(normalizeURL(url)), object_(object) {}

FeedParser::~FeedParser() {
  if (download_) download_->abandon();
}

namespace {

// One feed download on the shared queue.
class FeedDownloadOperation : public platform::Operation {
 public:
  explicit FeedDownloadOperation(std::shared_ptr<FeedParser::Download> download)
      : download_(std::move(download)) {}
  void main() override { download_->run(); }
  void abandon() { download_->abandon(); }

 private:
  std::shared_ptr<FeedParser::Download> download_;
};

}  // namespace

platform::OperationQueue& FeedParser::feedQueue() {
  // Two downloads at a time. A running download does not look at its queue's cancelled
  // mark: at exit it is abandoned, which its run notices at once.
  static platform::ProcessWideQueue queue(2, [](platform::Operation& operation) {
    if (auto* download = dynamic_cast<FeedDownloadOperation*>(&operation)) download->abandon();
  });
  return queue.queue();
}

std::string FeedParser::normalizeURL(std::string_view url) {
  std::string trimmed = platform::trimWhitespaceAndNewlines(url);
  if (std::optional<std::string> unescaped = platform::replacingPercentEscapes(trimmed)) {
    return platform::addingPercentEscapes(platform::trimWhitespaceAndNewlines(*unescaped));
  }
  // Escapes that are no UTF-8: read every byte as one character and escape it again.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : trimAsciiBlanks(unescapeBytes(trimmed))) {
    auto byte = static_cast<unsigned char>(c);
    if (platform::kURLLegalCharacters.contains(byte)) {
      out.push_back(c);
    } else {
      out += {'%', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return out;
}

void FeedParser::parse() {
  TESSIVANE_DLOG("starting to download and parse");
  if (download_) download_->abandon();
  download_ = std::make_shared<Download>(*this, object_);
  download_->deliverStarted();
  feedQueue().addOperation(std::make_shared<FeedDownloadOperation>(download_));
}

float FeedParser::feedTotal() const {
  return feedTotal_->load();
}
void FeedParser::setFeedTotal(float total) {
  feedTotal_->store(total);
}
float FeedParser::feedDone() const {
  return feedDone_->load();
}
void FeedParser::setFeedDone(float done) {
  feedDone_->store(done);
}

}  // namespace core
