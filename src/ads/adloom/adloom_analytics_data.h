// AdLoomAnalyticsData: records "visits" of an ad's landing pages with the ad server.
//
// Each visit is a form POST to the ad server's "/ad_source.php" (adSourceURL()) naming the
// site (the ad reply's id), the page visited, the hashed device id, the client's version,
// the time, the reply's stats host and the publisher; the recorder's first visit also
// carries "startvisit=1". Every value is percent-escaped. A recorder made without a site
// id or host records nothing. When a post ends, well or not, the delegate hears of the
// visited page: a visit is fire-and-forget.
//
// Ownership: the recorder owns its downloads; destroying it cancels them, and the delegate
// (not owned) hears nothing more. The delegate must outlive the recorder or be cleared.
//
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/value.h"

namespace ads::adloom {

class AdLoomURLDownload;

class AdLoomAnalyticsDataDelegate {
 public:
  virtual ~AdLoomAnalyticsDataDelegate() = default;
  // A visit's post has ended (whatever its outcome). Spelled as the client always has.
  virtual void analyticsProcesssedVisit(const std::string& visitedURL) = 0;
};

class AdLoomAnalyticsData {
 public:
  AdLoomAnalyticsData(std::string siteID, std::string publisherID, std::string httpHost);
  ~AdLoomAnalyticsData();
  AdLoomAnalyticsData(const AdLoomAnalyticsData&) = delete;
  AdLoomAnalyticsData& operator=(const AdLoomAnalyticsData&) = delete;

  // Posts a visit of `visitedURL`, with the extra pairs (their text forms) appended.
  // Nothing for an empty URL or an inert recorder.
  void recordVisit(std::string_view visitedURL, const platform::Dictionary& extraParams = {});

  const std::string& analyticsSiteID() const { return analyticsSiteID_; }
  const std::string& publisherID() const { return publisherID_; }
  const std::string& httpHostName() const { return httpHostName_; }
  AdLoomAnalyticsDataDelegate* delegate() const { return delegate_; }
  void setDelegate(AdLoomAnalyticsDataDelegate* delegate) { delegate_ = delegate; }
  int visitsRecorded() const { return visitsRecorded_; }
  std::size_t activeDownloadCount() const { return activeDownloads_.size(); }

 private:
  void visitDidEnd(AdLoomURLDownload& download);

  std::string analyticsSiteID_;
  std::string publisherID_;
  std::string httpHostName_;
  AdLoomAnalyticsDataDelegate* delegate_ = nullptr;
  std::vector<std::unique_ptr<AdLoomURLDownload>> activeDownloads_;
  int visitsRecorded_ = 0;
};

}  // namespace ads::adloom
