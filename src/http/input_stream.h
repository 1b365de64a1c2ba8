// InputStream: the stream every request body is read through, so that uploads count
// towards the process-wide bandwidth figures and are throttled with them.
//
// It wraps the body source the HTTP stream would read (bytes in memory or an open file)
// and hands each read through: while bandwidth is throttled a read is cut to what the
// current one-second window still allows (a quarter of the limit at most, one byte when
// nothing is left, so the stream keeps moving), and the owning request is asked to pause
// its stream until the window's end. Without a limit the requested length passes
// unchanged. Every length asked of the wrapped source counts as used bandwidth.
//
// Ownership: the HTTP read stream owns the InputStream, which owns the wrapped source.
// The request is not owned (a weak reference): the request owns the read stream, and a
// read after the request is gone simply does not throttle.
//
// Threads: read() runs on the thread of the loop the read stream is scheduled on. Reads
// of all requests are serialised by one class-wide lock (readLock), so that the figure
// a read is sized by is still true when it is counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/http_read_stream.h"

namespace http {

class HTTPRequest;

class InputStream : public platform::HttpBodySource {
 public:
  // A stream over `data` for `request`.
  [[nodiscard]] static std::unique_ptr<InputStream> inputStreamWithData(
      std::string data, std::weak_ptr<HTTPRequest> request);
  // A stream over the file at `path` for `request`; null when the file cannot be opened.
  [[nodiscard]] static std::unique_ptr<InputStream> inputStreamWithFileAtPath(
      const std::string& path, std::weak_ptr<HTTPRequest> request);
  // A stream over an open body source (a file, for instance) for `request`.
  [[nodiscard]] static std::unique_ptr<InputStream> inputStreamWithStream(
      std::unique_ptr<platform::HttpBodySource> stream, std::weak_ptr<HTTPRequest> request);

  // read:maxLength: — at most `maxLength` bytes, fewer while throttled.
  [[nodiscard]] long read(std::uint8_t* buffer, std::size_t maxLength) override;
  // Lends what its source lends, counted and cut as read() counts and cuts it.
  [[nodiscard]] bool lends() const override { return stream_ && stream_->lends(); }
  [[nodiscard]] std::string_view lend(std::size_t maxLength) override;

  std::weak_ptr<HTTPRequest> request() const { return request_; }
  void setRequest(std::weak_ptr<HTTPRequest> request) { request_ = std::move(request); }
  platform::HttpBodySource* stream() const { return stream_.get(); }
  void setStream(std::unique_ptr<platform::HttpBodySource> stream) { stream_ = std::move(stream); }

 private:
  InputStream(std::unique_ptr<platform::HttpBodySource> stream, std::weak_ptr<HTTPRequest> request)
      : stream_(std::move(stream)), request_(std::move(request)) {}

  // The length to take of the source now: `maxLength`, less while throttled; counted as
  // bandwidth used.
  std::size_t takeLength(std::size_t maxLength);

  std::unique_ptr<platform::HttpBodySource> stream_;
  std::weak_ptr<HTTPRequest> request_;
};

}  // namespace http
