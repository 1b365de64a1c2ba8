/*
 * Builds analytics visit reports as form-encoded request bodies and sends each through its own
 * download. recordVisit assembles the body, keeps the download in activeDownloads_ and routes both
 * success and failure to visitDidEnd. visitDidEnd drops that download and tells the delegate which
 * URL finished. visitsRecorded_ persists across calls, so only the first report sent carries the
 * start-visit flag.
 */
#include "ads/adloom/adloom_analytics_data.h"

#include <algorithm>

#include "ads/adloom/adloom_settings.h"
#include "ads/adloom/adloom_url_download.h"
#include "platform/base/date.h"
#include "platform/base/string_utils.h"

namespace ads::adloom {

AdLoomAnalyticsData::AdLoomAnalyticsData(std::string siteID, std::string publisherID,
                                         std::string httpHost)
    : analyticsSiteID_(std::move(siteID)),
      publisherID_(std::move(publisherID)),
      httpHostName_(std::move(httpHost)) {}

AdLoomAnalyticsData::~AdLoomAnalyticsData() = default;

void AdLoomAnalyticsData::recordVisit(std::string_view visitedURL,
                                      const platform::Dictionary& extraParams) {
  // If any of these is empty, nothing is sent and the visit count stays unchanged.
  if (visitedURL.empty() || analyticsSiteID_.empty() || httpHostName_.empty()) return;

  const auto escape = AdLoomURLDownload::encodeURL;
  std::string body = "rt=1&ex=1&a=" + escape(analyticsSiteID_) + "&p=" + escape(visitedURL) +
                     "&o=" + AdLoomURLDownload::hashedISU().value_or("") +
                     "&v=" + std::string(kAdLoomSDKVersion) +
                     "&z=" + platform::formatDouble(platform::Date::now().timeIntervalSince1970()) +
                     "&h%5BHTTP_HOST%5D=" + escape(httpHostName_) +
                     "&h%5BHTTP_REFERER%5D=http%3A%2F%2F" + escape(publisherID_);
  for (const auto& [key, value] : extraParams)
    body += "&" + escape(key) + "=" + escape(value.stringValue());
  // Post-increment: only the call that sees zero appends startvisit=1.
  if (visitsRecorded_++ == 0) body += "&startvisit=1";

  auto download = std::make_unique<AdLoomURLDownload>();
  // The reference is taken before the move, because moving empties the unique_ptr while the object
  // keeps its address.
  AdLoomURLDownload& started = *download;
  started.setIdentifier(std::string(visitedURL));
  started.setCachePolicy(platform::URLRequest::CachePolicy::ReloadIgnoringLocalAndRemoteCacheData);
  // The recorder owns its downloads, so it outlives their callbacks.
  started.setSuccessSelector([this](AdLoomURLDownload& d) { visitDidEnd(d); });
  started.setFailureSelector([this](AdLoomURLDownload& d) { visitDidEnd(d); });
  activeDownloads_.push_back(std::move(download));
  started.loadContentsOfURLAtString(adSourceURL(), std::move(body), std::nullopt);
}

void AdLoomAnalyticsData::visitDidEnd(AdLoomURLDownload& download) {
  // Copied first, since erasing destroys the download that owns the identifier.
  const std::string visited = download.identifier();
  // Destroys `download`; nothing of it is used after this.
  std::erase_if(activeDownloads_, [&](const auto& d) { return d.get() == &download; });
  if (delegate_) delegate_->analyticsProcesssedVisit(visited);
}

}  // namespace ads::adloom
