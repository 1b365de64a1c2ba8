#include "http/input_stream.h"

#include <algorithm>
#include <mutex>

#include "http/http_request.h"

namespace http {

namespace {

// Serialises the sizing and counting of body reads across all requests (readLock).
std::mutex& readLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::unique_ptr<InputStream> InputStream::inputStreamWithData(std::string data,
                                                              std::weak_ptr<HTTPRequest> request) {
  return inputStreamWithStream(platform::HttpBodySource::fromData(std::move(data)),
                               std::move(request));
}

std::unique_ptr<InputStream> InputStream::inputStreamWithFileAtPath(
    const std::string& path, std::weak_ptr<HTTPRequest> request) {
  std::unique_ptr<platform::HttpBodySource> file = platform::HttpBodySource::fromFile(path);
  if (!file) return nullptr;
  return inputStreamWithStream(std::move(file), std::move(request));
}

std::unique_ptr<InputStream> InputStream::inputStreamWithStream(
    std::unique_ptr<platform::HttpBodySource> stream, std::weak_ptr<HTTPRequest> request) {
  return std::unique_ptr<InputStream>(new InputStream(std::move(stream), std::move(request)));
}

long InputStream::read(std::uint8_t* buffer, std::size_t maxLength) {
  if (!stream_) return -1;
  return stream_->read(buffer, takeLength(maxLength));
}

std::string_view InputStream::lend(std::size_t maxLength) {
  if (!stream_) return {};
  return stream_->lend(takeLength(maxLength));
}

std::size_t InputStream::takeLength(std::size_t maxLength) {
  std::size_t length = maxLength;
  bool throttled = false;
  {
    std::lock_guard lock(readLock());
    throttled = HTTPRequest::isBandwidthThrottled();
    if (throttled) {
      // Never 0: one byte keeps the stream layer moving while the window is used up.
      std::uint64_t allowance = std::max<std::uint64_t>(HTTPRequest::maxUploadReadLength(), 1);
      length = std::size_t(std::min<std::uint64_t>(maxLength, allowance));
    }
    // What is asked of the source counts, whatever it then delivers.
    HTTPRequest::incrementBandwidthUsedInLastSecond(length);
  }
  // Outside readLock: throttling takes the request's own lock.
  if (throttled) {
    if (auto request = request_.lock()) request->performThrottling();
  }
  return length;
}

}  // namespace http
