// A loopback Marquee Media ad server for the ad client's tests (and the ad slot's).
//
// "/getAd.php5" answers the ad replies the test queued, in order (a default ad page when
// none is queued); each request's query is decoded by a parser of its own, which notes
// any key sent twice, and kept. "/handleConversion" answers the conversion reply the test
// set, recording each request. Replies: a body with Content-Length (with or without
// "X-MM-Refresh"), a chunked body with or without "X-Transition", an empty body, a 500,
// a reset; any of them may be held at a Gate, trickle or be huge.
//
// Ad pages (adPage()) define every hook the client calls as a function answering from
// the page's `hooks` object, so a test sets an answer before the load (AdPage::hooks) or
// later by evaluating "hooks.name = ...". A hook whose answer is left undefined answers
// nothing, as an undefined function does. `didAccelerate` records each call in `accel`.
//
// Thread safety: as HttpTestServer's; set replies before the client asks.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/http_test_server.h"

namespace testsupport {

struct MarqueeAdReply {
  enum class Kind {
    ContentLength,  // body with Content-Length
    Chunked,        // chunked body (many small chunks), no Content-Length
    Empty,          // 200 with an empty body
    ServerError,    // 500 with an HTML error page
    Reset,          // the connection is reset before a reply
  };
  Kind kind = Kind::ContentLength;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. X-MM-Refresh, X-Transition
  std::shared_ptr<Gate> holdBeforeHead;
  // A slow or huge server (HttpTestReply's fields of the same names).
  std::chrono::milliseconds trickleInterval{0};
  std::size_t generatedBodyBytes = 0;
};

// A request's query, decoded.
struct MarqueeQuery {
  std::vector<std::pair<std::string, std::string>> pairs;  // in order
  std::vector<std::string> repeatedKeys;
  std::string raw;
  // The value of `key` ("" when absent).
  std::string operator[](const std::string& key) const;
  bool has(const std::string& key) const;
  std::vector<std::string> keys() const;
};

// Decodes "a=b&c=d" with percent escapes ("+" stays "+"), noting repeated keys.
MarqueeQuery decodeMarqueeQuery(const std::string& query);

struct MarqueeAdPage {
  // Hook name -> JavaScript expression it answers (e.g. {"shouldResizeAdTo", "'120'"}).
  std::map<std::string, std::string> hooks;
  std::string body = "<a id='ad' href='http://127.0.0.1/landing'>ad</a>";
  std::string title = "ad";
};

std::string marqueeAdPageHTML(const MarqueeAdPage& page);

class MarqueeAdServer {
 public:
  [[nodiscard]] bool start();
  // "http://127.0.0.1:<port>".
  std::string baseURL() const;
  std::string url(const std::string& path) const { return http_.url(path); }

  void enqueueAd(MarqueeAdReply reply);
  // The decoded queries of "/getAd.php5", in arrival order.
  std::vector<MarqueeQuery> adRequests() const;
  std::size_t adRequestCount() const;

  // The reply of "/handleConversion": a body (or "" for an empty one) and a status.
  void setConversionReply(int status, std::string body);
  std::vector<MarqueeQuery> conversionRequests() const;

  HttpTestServer& http() { return http_; }

 private:
  HttpTestReply replyFor(const HttpTestRequest& request);

  mutable std::mutex mutex_;
  std::vector<MarqueeAdReply> queued_;
  std::vector<MarqueeQuery> adRequests_;
  std::vector<MarqueeQuery> conversions_;
  int conversionStatus_ = 200;
  std::string conversionBody_ = "OK";
  HttpTestServer http_;  // last: its threads stop before the state above goes
};

}  // namespace testsupport
