// The measuring side of HTTPRequest: upload and download progress, time-out retries and
// the process-wide bandwidth limit.

#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <numeric>
#include <utility>

#include "http/http_request.h"
#include "http/input_stream.h"
#include "platform/net/network_reachability.h"
#include "platform/base/notification_center.h"

namespace http {

using platform::Clock;
using platform::RunLoop;
using platform::TimePoint;

namespace {

// Progress-indicator updates of every request are computed one at a time. Recursive: a
// request that serves a main request reports sizes to it while reporting itself.
std::recursive_mutex& progressLock() {
  static std::recursive_mutex lock;
  return lock;
}

// The bandwidth figures of the process, all guarded by `lock` (bandwidthThrottlingLock).
// Plain, not recursive: nothing that holds it calls anything that takes it again.
struct Bandwidth {
  std::mutex lock;
  std::uint64_t maxBandwidthPerSecond = 0;  // 0: no limit
  std::uint64_t bandwidthUsedInLastSecond = 0;
  std::optional<TimePoint> bandwidthMeasurementDate;  // end of the current window
  std::vector<std::uint64_t> bandwidthUsageTracker;   // totals of the recent windows
  std::uint64_t averageBandwidthUsedPerSecond = 0;
  std::optional<TimePoint> throttleWakeUpTime;
  bool isBandwidthThrottled = false;  // the mobile-network rule applies right now
  bool shouldThrottleBandwithForWWANOnly = false;

  bool throttled() const {
    return isBandwidthThrottled ||
           (!shouldThrottleBandwithForWWANOnly && maxBandwidthPerSecond > 0);
  }
};

// Never destroyed: the network thread may still read it while the process winds down.
Bandwidth& bandwidth() {
  static auto* state = new Bandwidth;
  return *state;
}

constexpr std::size_t kBandwidthHistoryLength = 5;
constexpr std::uint64_t kWWANBandwidthLimit = 14800;
constexpr std::string_view kNetworkReachabilityChangedNotification =
    "kNetworkReachabilityChangedNotification";

double secondsBetween(TimePoint from, TimePoint to) {
  return std::chrono::duration<double>(to - from).count();
}

// Closes the current window: its total joins the history (idle seconds age old totals
// out), a new one-second window starts now and the average is taken again.
// REQUIRES: b.lock held.
void recordBandwidthUsage(Bandwidth& b, TimePoint now) {
  auto& history = b.bandwidthUsageTracker;
  if (b.bandwidthUsedInLastSecond == 0) {
    history.clear();
  } else {
    double timeLeft =
        b.bandwidthMeasurementDate ? secondsBetween(now, *b.bandwidthMeasurementDate) : 0;
    while (!history.empty() && (timeLeft < 0 || history.size() > kBandwidthHistoryLength)) {
      history.erase(history.begin());
      timeLeft += 1;
    }
  }
  history.push_back(b.bandwidthUsedInLastSecond);
  b.bandwidthMeasurementDate = now + std::chrono::seconds(1);
  b.bandwidthUsedInLastSecond = 0;
  b.averageBandwidthUsedPerSecond =
      std::accumulate(history.begin(), history.end(), std::uint64_t(0)) / history.size();
}

// REQUIRES: b.lock held.
void measureBandwidthUsage(Bandwidth& b, TimePoint now) {
  if (b.bandwidthMeasurementDate && now < *b.bandwidthMeasurementDate - std::chrono::seconds(1)) {
    // The window begins after now: the clock was replaced (a test's virtual clock).
    // Dates of the old clock mean nothing any more; measuring starts afresh.
    b.bandwidthMeasurementDate.reset();
    b.throttleWakeUpTime.reset();
    b.bandwidthUsageTracker.clear();
  }
  if (!b.bandwidthMeasurementDate || now >= *b.bandwidthMeasurementDate) {
    recordBandwidthUsage(b, now);
  }
  if (b.throttled() && b.maxBandwidthPerSecond > 0 &&
      b.bandwidthUsedInLastSecond > b.maxBandwidthPerSecond) {
    double over = double(b.bandwidthUsedInLastSecond - b.maxBandwidthPerSecond) /
                  double(b.maxBandwidthPerSecond);
    b.throttleWakeUpTime =
        *b.bandwidthMeasurementDate +
        std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(over));
  }
}

// The reachability of the Internet connection: the default route, 0.0.0.0.
std::unique_ptr<platform::NetworkReachability> internetConnection() {
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  return platform::NetworkReachability::createWithAddress(any);
}

// The mobile-network rule: while it is on, the notifier for the Internet connection and
// the observer of its changes live here.
struct WWANWatch {
  std::mutex lock;  // separate from the bandwidth lock: removing the observer waits for it
  std::unique_ptr<platform::NetworkReachability> internet;
  platform::NotificationCenter::Observation observation;
};

WWANWatch& wwanWatch() {
  static auto* watch = new WWANWatch;
  return *watch;
}

void reachabilityChanged() {
  bool viaWWAN = HTTPRequest::isNetworkReachableViaWWAN();
  std::lock_guard lock(bandwidth().lock);
  bandwidth().isBandwidthThrottled = viaWWAN;
}

void registerForNetworkReachabilityNotifications() {
  WWANWatch& watch = wwanWatch();
  std::lock_guard lock(watch.lock);
  if (!watch.internet) {
    watch.internet = internetConnection();
    if (watch.internet) {
      watch.internet->setCallback([](platform::ReachabilityFlags) {
        platform::NotificationCenter::defaultCenter().postNotification(
            kNetworkReachabilityChangedNotification);
      });
      watch.internet->scheduleWithRunLoop(&RunLoop::main());
    }
  }
  if (!watch.observation.active()) {
    watch.observation = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(kNetworkReachabilityChangedNotification), nullptr,
        [](const platform::Notification&) { reachabilityChanged(); });
  }
}

void unsubscribeFromNetworkReachabilityNotifications() {
  WWANWatch& watch = wwanWatch();
  std::lock_guard lock(watch.lock);
  watch.observation.reset();
  if (watch.internet) watch.internet->unscheduleFromRunLoop(&RunLoop::main());
  watch.internet.reset();
}

// A bar's value. Nothing to move counts as done, never as a division by zero.
float progressValue(std::uint64_t progress, std::uint64_t total) {
  if (total == 0) return 1.0f;
  return float(double(progress) / double(total));
}

std::function<void(ProgressDelegate&)> setProgressTo(float value) {
  return [value](ProgressDelegate& d) { d.setProgress(value); };
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Receivers and settings

ProgressDelegate* HTTPRequest::uploadProgressDelegate() const {
  return lockedCopy(uploadProgressDelegate_);
}
void HTTPRequest::setUploadProgressDelegate(ProgressDelegate* delegate) {
  lockedAssign(uploadProgressDelegate_, delegate);
}
ProgressDelegate* HTTPRequest::downloadProgressDelegate() const {
  return lockedCopy(downloadProgressDelegate_);
}
void HTTPRequest::setDownloadProgressDelegate(ProgressDelegate* delegate) {
  lockedAssign(downloadProgressDelegate_, delegate);
}
bool HTTPRequest::showAccurateProgress() const {
  return lockedCopy(showAccurateProgress_);
}
void HTTPRequest::setShowAccurateProgress(bool on) {
  lockedAssign(showAccurateProgress_, on);
}
bool HTTPRequest::shouldResetUploadProgress() const {
  return lockedCopy(shouldResetUploadProgress_);
}
void HTTPRequest::setShouldResetUploadProgress(bool on) {
  lockedAssign(shouldResetUploadProgress_, on);
}
bool HTTPRequest::shouldResetDownloadProgress() const {
  return lockedCopy(shouldResetDownloadProgress_);
}
void HTTPRequest::setShouldResetDownloadProgress(bool on) {
  lockedAssign(shouldResetDownloadProgress_, on);
}
std::uint64_t HTTPRequest::lastBytesSent() const {
  return lockedCopy(lastBytesSent_);
}
std::uint64_t HTTPRequest::lastBytesRead() const {
  return lockedCopy(lastBytesRead_);
}
std::uint64_t HTTPRequest::uploadBufferSize() const {
  return lockedCopy(uploadBufferSize_);
}
int HTTPRequest::numberOfTimesToRetryOnTimeout() const {
  return lockedCopy(numberOfTimesToRetryOnTimeout_);
}
void HTTPRequest::setNumberOfTimesToRetryOnTimeout(int times) {
  lockedAssign(numberOfTimesToRetryOnTimeout_, times);
}

void HTTPRequest::copyProgressSettingsTo(HTTPRequest& to) const {
  to.uploadProgressDelegate_ = uploadProgressDelegate_;
  to.downloadProgressDelegate_ = downloadProgressDelegate_;
  to.shouldResetUploadProgress_ = shouldResetUploadProgress_;
  to.shouldResetDownloadProgress_ = shouldResetDownloadProgress_;
  to.showAccurateProgress_ = showAccurateProgress_;
  to.numberOfTimesToRetryOnTimeout_ = numberOfTimesToRetryOnTimeout_;
}

// ---------------------------------------------------------------------------------------
// Delivering progress

void HTTPRequest::performSelector(ProgressTarget target, ProgressSelector selector) {
  callOnMainThread([target = std::move(target), selector = std::move(selector)] {
    ProgressDelegate* receiver = target ? target() : nullptr;
    if (receiver) selector(*receiver);
  });
}

void HTTPRequest::updateProgressIndicator(ProgressTarget indicator, std::uint64_t progress,
                                          std::uint64_t total) {
  performSelector(std::move(indicator), setProgressTo(progressValue(progress, total)));
}

ProgressDelegate* HTTPRequest::progressReceiver(ProgressReceiver which) const {
  std::lock_guard lock(cancelledLock_);
  switch (which) {
    case ProgressReceiver::Upload:
      return uploadProgressDelegate_;
    case ProgressReceiver::Download:
      return downloadProgressDelegate_;
    case ProgressReceiver::Queue:
      // The queue hears progress when it is a progress receiver as well.
      return dynamic_cast<ProgressDelegate*>(queue_);
  }
  return nullptr;
}

// Messages wait in the outbox while progressLock is held and go out after it is released,
// so no receiver runs under the class-wide lock (a receiver may well ask another request
// for its figures while that request's thread waits for the lock). A message for a
// receiver that is not set is dropped here: most requests have no progress receivers, and
// their messages would cost the main thread a wake-up each.
void HTTPRequest::sendProgress(ProgressReceiver to, ProgressSelector selector) {
  if (!progressReceiver(to)) return;
  progressOutbox_.emplace_back(to, std::move(selector));
  if (!reportingProgress_) flushProgress();
}

// The waiting messages go to the main thread together, in order, and in order with the
// request's events. Each receiver is still looked up when its message is delivered, so
// one cleared meanwhile is not called; the messages keep the request alive until then.
void HTTPRequest::flushProgress() {
  if (progressOutbox_.empty()) return;
  reportOnMainThread([self = shared_from_this(), outbox = std::exchange(progressOutbox_, {})] {
    for (const auto& [to, selector] : outbox) {
      if (ProgressDelegate* receiver = self->progressReceiver(to)) selector(*receiver);
    }
  });
}

void HTTPRequest::incrementUploadSizeBy(std::int64_t amount) {
  std::lock_guard lock(cancelledLock_);
  auto message = [this, amount](ProgressDelegate& d) { d.incrementUploadSizeBy(*this, amount); };
  sendProgress(ProgressReceiver::Queue, message);
  sendProgress(ProgressReceiver::Upload, message);
}

void HTTPRequest::incrementDownloadSizeBy(std::int64_t amount) {
  std::lock_guard lock(cancelledLock_);
  auto message = [this, amount](ProgressDelegate& d) { d.incrementDownloadSizeBy(*this, amount); };
  sendProgress(ProgressReceiver::Queue, message);
  sendProgress(ProgressReceiver::Download, message);
}

void HTTPRequest::removeUploadProgressSoFar() {
  std::lock_guard lock(cancelledLock_);
  // What was reported, not what was written: the stream layer's first buffer is never
  // reported, and taking it back too would leave the receivers below where they began.
  std::int64_t amount = -uploadProgressReported_;
  uploadProgressReported_ = 0;
  auto message = [this, amount](ProgressDelegate& d) { d.didSendBytes(*this, amount); };
  sendProgress(ProgressReceiver::Queue, message);
  sendProgress(ProgressReceiver::Upload, message);
  sendProgress(ProgressReceiver::Upload, setProgressTo(0));
}

// ---------------------------------------------------------------------------------------
// Progress of a send

void HTTPRequest::updateProgressIndicators() {
  std::lock_guard lock(cancelledLock_);
  if (mainRequest_) return;  // a HEAD request serving another reports only sizes
  bool oneStepDue = complete_ && !updatedProgress_;
  if (!showAccurateProgress_ && !oneStepDue) return;
  {
    std::lock_guard progress(progressLock());
    reportingProgress_ = true;
    updateUploadProgress();
    updateDownloadProgress();
    reportingProgress_ = false;
  }
  flushProgress();
}

void HTTPRequest::updateUploadProgress() {
  if (isCancelled() || totalBytesSent_ == 0) return;
  // The first count that falls short of the body is what the stream layer took into its
  // buffers at once; it says nothing about the server, so it is not counted as progress.
  if (uploadBufferSize_ == 0 && totalBytesSent_ != postLength_) {
    uploadBufferSize_ = totalBytesSent_;
    incrementUploadSizeBy(-std::int64_t(uploadBufferSize_));
  }
  std::int64_t step;
  if (showAccurateProgress_) {
    if (totalBytesSent_ < postLength_ && lastBytesSent_ == 0) return;
    step = std::int64_t(totalBytesSent_) - std::int64_t(lastBytesSent_);
  } else {
    step = 1;
    updatedProgress_ = true;
  }
  if (step == 0) return;
  uploadProgressReported_ += step;
  auto message = [this, step](ProgressDelegate& d) { d.didSendBytes(*this, step); };
  sendProgress(ProgressReceiver::Queue, message);
  sendProgress(ProgressReceiver::Upload, message);
  sendProgress(
      ProgressReceiver::Upload,
      setProgressTo(progressValue(totalBytesSent_ - std::min(uploadBufferSize_, totalBytesSent_),
                                  postLength_ - std::min(uploadBufferSize_, postLength_))));
}

void HTTPRequest::updateDownloadProgress() {
  if ((!haveResponseHeaders_ && responseHeaders_.empty()) || needsRedirect_) return;
  if (contentLength_ == 0 && !complete_) return;
  std::uint64_t bytesSoFar = totalBytesRead_ + partialDownloadSize_;
  std::int64_t step;
  if (showAccurateProgress_ && contentLength_ > 0) {
    step = std::int64_t(bytesSoFar) - std::int64_t(lastBytesRead_);
    if (step == 0) return;
  } else {
    step = 1;
    updatedProgress_ = true;
  }
  auto message = [this, step](ProgressDelegate& d) { d.didReceiveBytes(*this, step); };
  sendProgress(ProgressReceiver::Queue, message);
  sendProgress(ProgressReceiver::Download, message);
  sendProgress(ProgressReceiver::Download,
               setProgressTo(progressValue(bytesSoFar, contentLength_ + partialDownloadSize_)));
  lastBytesRead_ = bytesSoFar;
}

void HTTPRequest::beginSendProgress() {
  lastBytesRead_ = 0;
  // A resend: what the last attempt reported as sent is taken back, and counting starts
  // again from the new stream's first byte.
  if (uploadProgressReported_ != 0) removeUploadProgressSoFar();
  lastBytesSent_ = 0;
  totalBytesSent_ = 0;
}

void HTTPRequest::announceSendProgress() {
  if (mainRequest_) return;
  if (shouldResetUploadProgress_) {
    incrementUploadSizeBy(showAccurateProgress_ ? std::int64_t(postLength_) : 1);
    sendProgress(ProgressReceiver::Upload, setProgressTo(0));
  }
  if (shouldResetDownloadProgress_ && partialDownloadSize_ == 0) {
    sendProgress(ProgressReceiver::Download, setProgressTo(0));
  }
}

void HTTPRequest::trackDownloadSize(const std::optional<std::string>& contentLengthHeader) {
  // A HEAD request serving a main request finds out the size for that one.
  HTTPRequest& tracked = mainRequest_ ? *mainRequest_ : *this;
  std::unique_lock<detail::RequestLock> trackedLock;
  if (mainRequest_) trackedLock = std::unique_lock(mainRequest_->cancelledLock_);
  bool countSize = showAccurateProgress_ && shouldResetDownloadProgress_;

  std::optional<std::uint64_t> length;
  if (contentLengthHeader) {
    // Read as a signed 32-bit number; anything else counts as unknown.
    char* end = nullptr;
    long long n = std::strtoll(contentLengthHeader->c_str(), &end, 10);
    if (end != contentLengthHeader->c_str() && n >= 0 && n <= 0x7fffffff) length = std::uint64_t(n);
  }
  if (!length) {
    if (countSize) {
      tracked.showAccurateProgress_ = false;
      tracked.incrementDownloadSizeBy(1);
    }
    return;
  }
  // 20 bytes is what gzip makes of nothing: a server that compresses HEAD answers tells
  // the length of an empty body, not of the real one.
  if (mainRequest_ && allowCompressedResponse_ && *length == 20 && countSize) {
    tracked.showAccurateProgress_ = false;
    tracked.incrementDownloadSizeBy(1);
    return;
  }
  tracked.contentLength_ = *length;
  if (countSize) {
    tracked.incrementDownloadSizeBy(std::int64_t(*length + tracked.partialDownloadSize_));
  }
}

// ---------------------------------------------------------------------------------------
// Time-out retries

bool HTTPRequest::retryOnTimeOut() {
  if (retryCount_ >= numberOfTimesToRetryOnTimeout_ || !runLoop_) return false;
  ++retryCount_;
  // The stalled stream goes at once (no event or throttling tick can revive it); the
  // resend runs from a task of its own, since the status timer is calling us.
  destroyReadStream();
  runLoop_->post([self = shared_from_this()] { self->resendAfterTimeOut(); }, runLoopMode_);
  return true;
}

void HTTPRequest::resendAfterTimeOut() {
  std::lock_guard lock(cancelledLock_);
  if (isCancelled() || error_ || complete_ || runEnded_ || endPosted_) return;
  statusTimer_.reset();
  startRequest();
}

// ---------------------------------------------------------------------------------------
// Bandwidth

void HTTPRequest::setMaxBandwidthPerSecond(std::uint64_t bytes) {
  std::lock_guard lock(bandwidth().lock);
  bandwidth().maxBandwidthPerSecond = bytes;
}
std::uint64_t HTTPRequest::maxBandwidthPerSecond() {
  std::lock_guard lock(bandwidth().lock);
  return bandwidth().maxBandwidthPerSecond;
}
std::uint64_t HTTPRequest::averageBandwidthUsedPerSecond() {
  std::lock_guard lock(bandwidth().lock);
  return bandwidth().averageBandwidthUsedPerSecond;
}
std::uint64_t HTTPRequest::bandwidthUsedInLastSecond() {
  std::lock_guard lock(bandwidth().lock);
  return bandwidth().bandwidthUsedInLastSecond;
}
std::optional<TimePoint> HTTPRequest::throttleWakeUpTime() {
  std::lock_guard lock(bandwidth().lock);
  return bandwidth().throttleWakeUpTime;
}
bool HTTPRequest::isBandwidthThrottled() {
  std::lock_guard lock(bandwidth().lock);
  return bandwidth().throttled();
}
void HTTPRequest::incrementBandwidthUsedInLastSecond(std::uint64_t bytes) {
  std::lock_guard lock(bandwidth().lock);
  bandwidth().bandwidthUsedInLastSecond += bytes;
}
void HTTPRequest::measureBandwidthUsage() {
  std::lock_guard lock(bandwidth().lock);
  http::measureBandwidthUsage(bandwidth(), Clock::now());
}

std::uint64_t HTTPRequest::maxUploadReadLength() {
  Bandwidth& b = bandwidth();
  std::lock_guard lock(b.lock);
  std::uint64_t toRead = b.maxBandwidthPerSecond / 4;
  if (b.maxBandwidthPerSecond > 0 &&
      b.bandwidthUsedInLastSecond + toRead > b.maxBandwidthPerSecond) {
    toRead = b.bandwidthUsedInLastSecond >= b.maxBandwidthPerSecond
                 ? 0
                 : b.maxBandwidthPerSecond - b.bandwidthUsedInLastSecond;
  }
  if (toRead == 0 || !b.bandwidthMeasurementDate || Clock::now() >= *b.bandwidthMeasurementDate) {
    b.throttleWakeUpTime = b.bandwidthMeasurementDate;
  }
  return toRead;
}

std::size_t HTTPRequest::throttledReadLength(std::size_t chunk) {
  Bandwidth& b = bandwidth();
  std::lock_guard lock(b.lock);
  if (!b.throttled()) return chunk;
  if (b.maxBandwidthPerSecond > 0) {
    std::int64_t room =
        std::int64_t(b.maxBandwidthPerSecond) - std::int64_t(b.bandwidthUsedInLastSecond);
    if (room < 0) {
      chunk = 1;
    } else {
      chunk = std::min(chunk, std::size_t(room / 4));
    }
  }
  return std::max<std::size_t>(chunk, 1);
}

// Without a limit in force nothing waits, whatever wake-up time an earlier limit left.
bool HTTPRequest::throttleWakeUpTimeIsInFuture() {
  Bandwidth& b = bandwidth();
  std::lock_guard lock(b.lock);
  return b.throttled() && b.throttleWakeUpTime && *b.throttleWakeUpTime > Clock::now();
}

void HTTPRequest::performThrottling() {
  performThrottling(Clock::now());
}

void HTTPRequest::performThrottling(TimePoint now) {
  std::lock_guard lock(cancelledLock_);
  if (!readStream_ || !runLoop_ || complete_ || isCancelled()) return;
  bool pause;
  {
    // Measured and judged at one moment, under one hold of the lock.
    Bandwidth& b = bandwidth();
    std::lock_guard bandwidthLock(b.lock);
    http::measureBandwidthUsage(b, now);
    pause = b.throttled() && b.throttleWakeUpTime && *b.throttleWakeUpTime > now;
  }
  // Scheduling takes other locks, so it happens outside the bandwidth lock.
  if (pause) {
    unscheduleReadStream();
  } else {
    scheduleReadStream(now);  // does nothing to a stream that is scheduled
  }
}

std::unique_ptr<platform::HttpBodySource> HTTPRequest::throttledBodyStream(
    std::unique_ptr<platform::HttpBodySource> body) {
  if (!body) return nullptr;
  return InputStream::inputStreamWithStream(std::move(body), weak_from_this());
}

void HTTPRequest::setShouldThrottleBandwidthForWWAN(bool on) {
  if (on) {
    throttleBandwidthForWWANUsingLimit(kWWANBandwidthLimit);
    return;
  }
  unsubscribeFromNetworkReachabilityNotifications();
  std::lock_guard lock(bandwidth().lock);
  bandwidth().maxBandwidthPerSecond = 0;
  bandwidth().shouldThrottleBandwithForWWANOnly = false;
  bandwidth().isBandwidthThrottled = false;
}

void HTTPRequest::throttleBandwidthForWWANUsingLimit(std::uint64_t limit) {
  {
    std::lock_guard lock(bandwidth().lock);
    bandwidth().shouldThrottleBandwithForWWANOnly = true;
    bandwidth().maxBandwidthPerSecond = limit;
  }
  registerForNetworkReachabilityNotifications();
  reachabilityChanged();
}

bool HTTPRequest::isNetworkReachableViaWWAN() {
  auto internet = internetConnection();
  platform::ReachabilityFlags flags = 0;
  if (!internet || !internet->getFlags(&flags)) return false;
  return (flags & platform::kReachabilityFlagReachable) &&
         (flags & platform::kReachabilityFlagIsWWAN);
}

}  // namespace http
