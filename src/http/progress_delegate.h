// ProgressDelegate: receiver of a request's upload or download progress.
//
// A request reports to its upload receiver, its download receiver and its queue receiver
// (when that object is also a ProgressDelegate). Every method is optional; what a
// receiver does not override it does not hear. A progress bar overrides setProgress; an
// aggregating queue overrides the byte and size methods to add the figures of many
// requests up.
//
// Byte counts are steps, not totals: didSendBytes and didReceiveBytes carry what moved
// since the last report (negative to take progress back when a request sends again);
// incrementUploadSizeBy and incrementDownloadSizeBy change the expected total (negative
// when the request learns that less will be counted).
//
// Threads: every method is called on the main thread. Receivers are not owned: whoever
// sets one clears it before it dies; a receiver cleared before a report is delivered is
// not called.
#pragma once

#include <cstdint>

namespace http {

class HTTPRequest;

class ProgressDelegate {
 public:
  virtual ~ProgressDelegate() = default;
  // A bar's value, from 0 to 1.
  virtual void setProgress(float /*progress*/) {}
  // request:didSendBytes:
  virtual void didSendBytes(HTTPRequest& /*request*/, std::int64_t /*bytes*/) {}
  // request:didReceiveBytes:
  virtual void didReceiveBytes(HTTPRequest& /*request*/, std::int64_t /*bytes*/) {}
  // request:incrementUploadSizeBy:
  virtual void incrementUploadSizeBy(HTTPRequest& /*request*/, std::int64_t /*size*/) {}
  // request:incrementDownloadSizeBy:
  virtual void incrementDownloadSizeBy(HTTPRequest& /*request*/, std::int64_t /*size*/) {}
};

}  // namespace http
