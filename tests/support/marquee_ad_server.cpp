/*
 * Stands in for an ad server on top of HttpTestServer. start() adds two handler routes:
 * /getAd.php5 answers from a queue of MarqueeAdReply entries, or with a default page when the
 * queue is empty, and /handleConversion answers with a status and body that the test can set. Both
 * decode the request's query into a MarqueeQuery and record it for the test to read back. The
 * handlers run on server connection threads, so the queue, the records and the conversion reply
 * all sit behind mutex_, which the accessors take as well. enqueueAd() and setConversionReply()
 * take effect only for requests that arrive after the call.
 */
#include "support/marquee_ad_server.h"

#include <algorithm>

namespace testsupport {
namespace {

// Returns -1 for any character that is not a hex digit.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes: "a%41" becomes "aA". A '%' without two hex digits after it stays as it is,
// and '+' is not turned into a space.
std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // For "%2F": 2*16+15 = 47, which is '/'.
        out += char(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

// Returns the first value for the key, or "" when the key is absent; an empty value looks the
// same, so use has() to tell them apart.
std::string MarqueeQuery::operator[](const std::string& key) const {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  return {};
}

bool MarqueeQuery::has(const std::string& key) const {
  return std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == key; });
}

std::vector<std::string> MarqueeQuery::keys() const {
  std::vector<std::string> out;
  for (const auto& p : pairs) out.push_back(p.first);
  return out;
}

// Splits on '&' and then on the first '='. A key without '=' gets "". For "a=1&b&a=2" the pairs
// are (a,1), (b,""), (a,2) and repeatedKeys is {a}. A trailing '&' adds no pair, while "&&" adds a
// pair with an empty key.
MarqueeQuery decodeMarqueeQuery(const std::string& query) {
  MarqueeQuery q;
  q.raw = query;
  std::size_t start = 0;
  while (start < query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string item = query.substr(start, end - start);
    const std::size_t eq = item.find('=');
    std::string key = unescape(item.substr(0, eq));
    std::string value = eq == std::string::npos ? std::string() : unescape(item.substr(eq + 1));
    // Keys are compared after decoding, and each extra occurrence adds one more entry to
    // repeatedKeys.
    if (q.has(key)) q.repeatedKeys.push_back(key);
    q.pairs.emplace_back(std::move(key), std::move(value));
    start = end + 1;
  }
  return q;
}

std::string marqueeAdPageHTML(const MarqueeAdPage& page) {
  static const char* const kHooks[] = {
      "shouldResizeAdTo",  "shouldCloseOverlay", "transitionDuration",
      "shouldAccelerate",  "titleBarColor",      "modalBorderColor",
      "alphaForModalBorder", "overlayTransition", "shouldMakeOverlayTransparent",
      "overlayTitle",      "shouldShowTitlebar", "shouldShowModal",
      "modalLocation",     "modalSize",          "shouldOpen"};
  // The title and the hook values are inserted as they are, so each value must already be
  // JavaScript source, for example "true" or "'red'".
  std::string html = "<title>" + page.title + "</title><script>var hooks = {";
  bool first = true;
  for (const auto& [name, value] : page.hooks) {
    if (!first) html += ",";
    first = false;
    html += name + ": " + value;
  }
  html += "};\nvar accel = [];\n";
  // Every hook name gets a getter that returns hooks.<name>, which is undefined when the page did
  // not set it.
  for (const char* hook : kHooks) {
    html += std::string("function ") + hook + "() { return hooks." + hook + "; }\n";
  }
  // didAccelerate pushes "x,y,z" strings into accel, so a page can inspect them afterwards.
  html += "function didAccelerate(x, y, z) { accel.push(x + ',' + y + ',' + z); }\n</script>";
  html += page.body;
  return html;
}

bool MarqueeAdServer::start() {
  // Routes are added before http_.start(). The handlers capture this, so the ad server must
  // outlive its HTTP server's connections.
  http_.route("GET", "/getAd.php5", [this](const HttpTestRequest& request) { return replyFor(request); });
  http_.route("GET", "/handleConversion", [this](const HttpTestRequest& request) {
    // The lock covers both the record and the read of the conversion reply, so a concurrent
    // setConversionReply() is seen whole.
    std::lock_guard lock(mutex_);
    conversions_.push_back(decodeMarqueeQuery(request.query));
    HttpTestReply reply;
    reply.status = conversionStatus_;
    reply.reason = conversionStatus_ == 200 ? "OK" : "Error";
    reply.headers = {{"Content-Type", "text/plain"}};
    reply.body = conversionBody_;
    return reply;
  });
  return http_.start();
}

std::string MarqueeAdServer::baseURL() const {
  return http_.url("");
}

void MarqueeAdServer::enqueueAd(MarqueeAdReply reply) {
  std::lock_guard lock(mutex_);
  queued_.push_back(std::move(reply));
}

HttpTestReply MarqueeAdServer::replyFor(const HttpTestRequest& request) {
  MarqueeAdReply ad;
  {
    std::lock_guard lock(mutex_);
    adRequests_.push_back(decodeMarqueeQuery(request.query));
    if (!queued_.empty()) {
      ad = std::move(queued_.front());
      queued_.erase(queued_.begin());
    } else {
      ad.body = marqueeAdPageHTML({});
    }
  }
  HttpTestReply reply;
  reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  // Ad headers are added after Content-Type, so an ad header with the same name becomes a second
  // header rather than a replacement.
  for (auto& header : ad.headers) reply.headers.push_back(header);
  reply.body = ad.body;
  reply.holdBeforeHead = ad.holdBeforeHead;
  reply.trickleInterval = ad.trickleInterval;
  reply.generatedBodyBytes = ad.generatedBodyBytes;
  switch (ad.kind) {
    case MarqueeAdReply::Kind::ContentLength:
      break;
    case MarqueeAdReply::Kind::Chunked:
      reply.framing = HttpTestReply::Framing::Chunked;
      break;
    case MarqueeAdReply::Kind::Empty:
      reply.body.clear();
      break;
    case MarqueeAdReply::Kind::ServerError:
      reply.status = 500;
      reply.reason = "Internal Server Error";
      reply.body = "<title>error</title><p>The ad server failed.</p>";
      break;
    case MarqueeAdReply::Kind::Reset:
      // raw replaces the whole built reply, and this head has no blank line to end it, so the
      // client sees an unfinished head followed by a reset.
      reply.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
      reply.ending = HttpTestReply::Ending::Reset;
      break;
  }
  return reply;
}

std::vector<MarqueeQuery> MarqueeAdServer::adRequests() const {
  std::lock_guard lock(mutex_);
  return adRequests_;
}

std::size_t MarqueeAdServer::adRequestCount() const {
  std::lock_guard lock(mutex_);
  return adRequests_.size();
}

void MarqueeAdServer::setConversionReply(int status, std::string body) {
  std::lock_guard lock(mutex_);
  conversionStatus_ = status;
  conversionBody_ = std::move(body);
}

std::vector<MarqueeQuery> MarqueeAdServer::conversionRequests() const {
  std::lock_guard lock(mutex_);
  return conversions_;
}

}  // namespace testsupport
