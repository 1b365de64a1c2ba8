// A loopback Glint ad network for tests: three routed servers on 127.0.0.1 (syndication,
// ad server, web host) with the client's host settings pointed at them while it lives.
//
// Syndication serves both loader scripts with a "Last-Modified" date and answers 304 to
// a request whose "If-Modified-Since" names that date (the zone-less form). The script
// (kLoaderScript) keeps the request object as JSON, then asks the client to load the
// ad document "/doc/<k or client>" of the ad server through a "gmsg" loadAdURL message,
// passing along the request's "test_style" as the message's style and, with "test_src",
// that source instead. The request JSON travels in the document URL's "req" parameter.
//
// Documents (addDocument) show "MARKER-<key>" and keep the request they were asked with
// as window.glint_test_request; a document may carry extra body markup (a script).
// Other replies for a document path are routed with addDocumentReply.
//
// With setLoaderYields(gate), the script sends its message and then asks the syndication
// server for one more file ("/pagead/held.js") that is held at the gate: the page goes on
// loading while the document is fetched, as the network's own loader does between its
// requests, and ends only once the gate opens.
//
// Ownership: owns the servers (stopped and joined on destruction) and the settings.
// Thread safety: make and use on the test's thread; the servers run their own threads.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/settings.h"
#include "platform/base/string_utils.h"
#include "support/http_test_server.h"

namespace testsupport {

class GlintNetwork {
 public:
  static constexpr std::string_view kScriptDate = "Wed, 01 Jan 2025 00:00:00";
  static constexpr std::string_view kLoaderScript = R"JS(
(function () {
  var r = window.glint_glma_request || window.glintGloaRequest || {};
  var json = JSON.stringify(r);
  window.glint_test_request = json;
  var key = r.k || r.client || '';
  var src = location.protocol + '//' + location.host + '/doc/' + encodeURIComponent(key) +
      '?req=' + encodeURIComponent(json);
  if (r.test_src !== undefined) src = r.test_src;
  var q = 'src=' + encodeURIComponent(src);
  if (r.test_style !== undefined) q += '&style=' + encodeURIComponent(r.test_style);
  window.location.href = 'gmsg://x/loadAdURL?' + q;
  if (window.glint_test_yield) {
    var more = document.createElement('script');
    more.src = location.protocol + '//' + window.glint_test_yield + '/pagead/held.js';
    document.body.appendChild(more);
  }
})();
)JS";

  GlintNetwork() {
    EXPECT_TRUE(syndication_.start());
    EXPECT_TRUE(adServer_.start());
    EXPECT_TRUE(web_.start());
    for (const char* path : {"/pagead/glma_load_ads.js", "/pagead/show_gloa_ads.js"}) {
      // The server stops and joins before the members it reads go.
      syndication_.route("GET", path, [this](const HttpTestRequest& request) {
        HttpTestReply reply;
        if (request.header("If-Modified-Since") == kScriptDate) {
          reply.status = 304;
          reply.reason = "Not Modified";
          return reply;
        }
        reply.headers = {{"Content-Type", "application/javascript"},
                         {"Last-Modified", std::string(kScriptDate) + " GMT"}};
        std::lock_guard lock(mutex_);
        reply.body = loaderPrefix_ + std::string(kLoaderScript);
        return reply;
      });
    }
    settings_.emplace_back(std::make_unique<platform::ScopedSetting>(
        "glint.syndicationURL", platform::Value(syndication_.url("/"))));
    settings_.emplace_back(std::make_unique<platform::ScopedSetting>(
        "glint.adServerURL", platform::Value(adServer_.url("/"))));
    settings_.emplace_back(
        std::make_unique<platform::ScopedSetting>("glint.webURL", platform::Value(web_.url("/"))));
  }

  // The script's further request waits at `gate` (see the file comment). REQUIRES: called
  // before the script is fetched.
  void setLoaderYields(std::shared_ptr<Gate> gate) {
    HttpTestReply held;
    held.headers = {{"Content-Type", "application/javascript"}};
    held.body = "window.glint_test_held = true;";
    held.holdBeforeHead = std::move(gate);
    syndication_.route("GET", "/pagead/held.js", std::move(held));
    std::lock_guard lock(mutex_);
    loaderPrefix_ = "window.glint_test_yield = '127.0.0.1:" +
                    std::to_string(syndication_.port()) + "';";
  }

  HttpTestServer& syndication() { return syndication_; }
  HttpTestServer& adServer() { return adServer_; }
  HttpTestServer& web() { return web_; }

  // "/doc/<key>" answers a document showing "MARKER-<key>", with `extraBody` in its body.
  void addDocument(const std::string& key, std::string extraBody = {}) {
    adServer_.route("GET", "/doc/" + key, [key, extraBody](const HttpTestRequest& request) {
      HttpTestReply reply;
      reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
      std::string json = "null";
      if (auto req = parameter(request.query, "req")) json = *req;
      // Kept inside its script element whatever the request held.
      std::string safe;
      for (char c : json) safe += c == '<' ? std::string("\\u003c") : std::string(1, c);
      reply.body = "<html><head><script>window.glint_test_request = " + safe +
                   ";</script></head><body><p id='marker'>MARKER-" + key + "</p>" + extraBody +
                   "</body></html>";
      return reply;
    });
  }
  void addDocumentReply(const std::string& key, HttpTestReply reply) {
    adServer_.route("GET", "/doc/" + key, std::move(reply));
  }
  // The absolute URL of a document path.
  std::string documentURL(const std::string& key) const { return adServer_.url("/doc/" + key); }

  // The requests that reached `server` for `path`.
  static std::vector<HttpTestRequest> requestsFor(const HttpTestServer& server,
                                                  std::string_view path) {
    std::vector<HttpTestRequest> found;
    for (auto& request : server.requests()) {
      if (request.path == path) found.push_back(request);
    }
    return found;
  }

  // The percent-decoded value of `name` in a query ("a=1&b=2").
  static std::optional<std::string> parameter(std::string_view query, std::string_view name) {
    while (!query.empty()) {
      const std::size_t amp = query.find('&');
      const std::string_view piece = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
      const std::size_t equals = piece.find('=');
      if (equals != std::string_view::npos && piece.substr(0, equals) == name) {
        return platform::replacingPercentEscapes(piece.substr(equals + 1));
      }
    }
    return std::nullopt;
  }

 private:
  // Before the servers: their handlers read it until they stop.
  std::mutex mutex_;
  std::string loaderPrefix_;  // guarded by mutex_
  HttpTestServer syndication_;
  HttpTestServer adServer_;
  HttpTestServer web_;
  std::vector<std::unique_ptr<platform::ScopedSetting>> settings_;
};

}  // namespace testsupport
