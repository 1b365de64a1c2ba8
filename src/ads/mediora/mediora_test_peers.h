// Loopback peers of the Mediora ad cache for tests: the ad server, which checks the
// request's query and answers MMSlotZeroResponse bytes; the bundle host's archives; and
// the library server's close-button skins.
//
// The replies are built with the test Thrift walker and the archives with Python's
// zipfile, and the query is split by a parser of its own, so that none of them shares
// code with the client it checks.
//
// Thread safety: the ad server's handler runs on the test server's threads and guards
// what it shares with the test; the free functions are pure.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mediora_test_zip.h"
#include "support/http_test_server.h"
#include "support/thrift_walker.h"

namespace ads::mediora::testing {

// How many events of `key` the tracking manager holds queued.
inline int queuedEventCount(std::string_view key) {
  const auto events =
      MedioraAnalyticsManager::sharedInstance().trackedEventDB()->retrieveQueuedEvents();
  int count = 0;
  for (const auto& event : events.value_or(std::vector<MedioraTrackedEvent>{})) {
    count += event.eventType == key;
  }
  return count;
}

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// "%XX" decoded by hand ("+" stays "+"); nothing for a broken escape.
inline std::optional<std::string> decodeQueryPart(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = digit(text[i + 1]);
    const int low = digit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// The query's name=value pairs in order, each side decoded; nothing when a pair has no
// "=" or an escape is broken.
inline std::optional<QueryPairs> splitQuery(std::string_view query) {
  QueryPairs pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view piece = query.substr(start, end - start);
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    auto name = decodeQueryPart(piece.substr(0, equals));
    auto value = decodeQueryPart(piece.substr(equals + 1));
    if (!name || !value) return std::nullopt;
    pairs.emplace_back(std::move(*name), std::move(*value));
    start = end + 1;
  }
  return pairs;
}

// What the ad server expects of a request.
struct AdRequestExpectation {
  std::string appID;
  std::string appVersion;
  std::string device;
  std::string systemVersion;
  std::string screen;  // "<width>x<height>", for AR and SR
};

inline bool isLowerHex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// "-?digits.dddddd", as "%f" writes in the POSIX locale.
inline bool isSixDecimals(std::string_view text) {
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos || point == 0 || text.size() - point - 1 != 6) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i != point && !(text[i] >= '0' && text[i] <= '9')) return false;
  }
  return true;
}

// "" when the query holds, in this order, appID, appv, p=1, d, v, build=2.3.2, udid (32
// lower-case hexadecimal digits), lat, lon ("%f"), AR and SR; else what is wrong.
inline std::string checkAdRequestQuery(std::string_view query,
                                       const AdRequestExpectation& expected) {
  const auto pairs = splitQuery(query);
  if (!pairs) return "the query does not split into pairs: " + std::string(query);
  const char* names[] = {"appID", "appv", "p", "d", "v", "build", "udid", "lat", "lon", "AR", "SR"};
  if (pairs->size() != std::size(names)) {
    return "expected 11 pairs, got " + std::to_string(pairs->size()) + ": " + std::string(query);
  }
  for (std::size_t i = 0; i < pairs->size(); ++i) {
    if ((*pairs)[i].first != names[i]) {
      return "pair " + std::to_string(i) + " is " + (*pairs)[i].first + ", not " + names[i];
    }
  }
  const auto value = [&](std::size_t i) { return (*pairs)[i].second; };
  if (value(0) != expected.appID) return "appID is " + value(0);
  if (value(1) != expected.appVersion) return "appv is " + value(1);
  if (value(2) != "1") return "p is " + value(2);
  if (value(3) != expected.device) return "d is " + value(3);
  if (value(4) != expected.systemVersion) return "v is " + value(4);
  if (value(5) != "2.3.2") return "build is " + value(5);
  if (!isLowerHex(value(6), 32)) return "udid is no MD5";
  if (!isSixDecimals(value(7))) return "lat is " + value(7);
  if (!isSixDecimals(value(8))) return "lon is " + value(8);
  if (value(9) != expected.screen) return "AR is " + value(9);
  if (value(10) != expected.screen) return "SR is " + value(10);
  return "";
}

// One ad of the ad server's reply.
struct AdListing {
  std::string adID;
  std::int16_t adVersion = 1;
  std::string bundleURL;
  std::optional<std::string> adControlPlist;
};

// The MMSlotZeroResponse bytes listing `ads` (field 1: the list of MMAdDownload records,
// each with adID 1, adVersion 2, bundleURL 3 and adControlPlist 5).
inline std::string slotZeroReplyBytes(const std::vector<AdListing>& ads) {
  namespace walker = testsupport::thrift;
  std::vector<walker::Node> downloads;
  for (const auto& ad : ads) {
    std::vector<walker::Field> fields{{1, walker::Node::string(ad.adID)},
                                      {2, walker::Node::i16(ad.adVersion)},
                                      {3, walker::Node::string(ad.bundleURL)}};
    if (ad.adControlPlist) fields.push_back({5, walker::Node::string(*ad.adControlPlist)});
    downloads.push_back(walker::Node::record(std::move(fields)));
  }
  return walker::encode(
      walker::Node::record({{1, walker::Node::list(walker::Type::Struct, std::move(downloads))}}));
}

// An XML property list of a dictionary whose entries are given as XML ("<key>..</key>...").
inline std::string plistXML(std::string_view entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" +
         std::string(entries) + "</dict></plist>";
}

// An ad bundle: the top folder `adID` with its main file and, when given, its Info.plist.
inline std::string adBundleBytes(const std::string& adID,
                                 const std::optional<std::string>& infoPlist = std::nullopt) {
  std::vector<ZipEntry> entries{{adID + "/index.html", "<html><body>" + adID + "</body></html>"}};
  if (infoPlist) entries.push_back({adID + "/Info.plist", *infoPlist});
  return zipBytes(entries);
}

// A close-button skin: the top folder `name` with its two images and, when asked, the
// description file "<name>/<name>.plist" (lower-right corner, 30 by 30).
inline std::string skinBytes(const std::string& name, bool withDescription) {
  std::vector<ZipEntry> entries{{name + "/close.png", "png"}, {name + "/close_hit.png", "png"}};
  if (withDescription) {
    entries.push_back(
        {name + "/" + name + ".plist",
         plistXML("<key>horizonalWidth</key><integer>30</integer>"
                  "<key>horizonalHeight</key><integer>30</integer>"
                  "<key>horizonalAdAsset</key><string>close.png</string>"
                  "<key>horizonalHitAsset</key><string>close_hit.png</string>"
                  "<key>horizonalcornerplacement</key><string>MMCloseButtonLowerRight</string>"
                  "<key>verticalAdAsset </key><string>close.png</string>"
                  "<key>verticalWidth</key><integer>30</integer>"
                  "<key>verticalHeight</key><integer>30</integer>")});
  }
  return zipBytes(entries);
}

inline testsupport::HttpTestReply zipReply(std::string body) {
  testsupport::HttpTestReply reply;
  reply.headers = {{"Content-Type", "application/zip"}};
  reply.body = std::move(body);
  return reply;
}

// The ad server: GET "/ad" answers the reply set last (an empty list at first) and keeps
// each request's query and what was wrong with it ("" when nothing).
class MedioraAdServerPeer {
 public:
  // REQUIRES: `server` started; it outlives the peer's use.
  MedioraAdServerPeer(testsupport::HttpTestServer& server, AdRequestExpectation expected)
      : expected_(std::move(expected)) {
    server.route("GET", "/ad", [this](const testsupport::HttpTestRequest& request) {
      std::lock_guard lock(mutex_);
      queries_.push_back(request.query);
      problems_.push_back(checkAdRequestQuery(request.query, expected_));
      return reply_;
    });
    setAds({});
  }

  void setAds(const std::vector<AdListing>& ads) {
    testsupport::HttpTestReply reply;
    reply.headers = {{"Content-Type", "application/octet-stream"}};
    reply.body = slotZeroReplyBytes(ads);
    setReply(std::move(reply));
  }
  void setReply(testsupport::HttpTestReply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  void setExpectation(AdRequestExpectation expected) {
    std::lock_guard lock(mutex_);
    expected_ = std::move(expected);
  }
  std::vector<std::string> queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
  }
  std::vector<std::string> problems() const {
    std::lock_guard lock(mutex_);
    return problems_;
  }
  std::size_t requestCount() const {
    std::lock_guard lock(mutex_);
    return queries_.size();
  }

 private:
  mutable std::mutex mutex_;
  AdRequestExpectation expected_;
  testsupport::HttpTestReply reply_;
  std::vector<std::string> queries_;
  std::vector<std::string> problems_;
};

}  // namespace ads::mediora::testing
