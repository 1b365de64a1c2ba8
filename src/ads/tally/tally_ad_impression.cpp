/*
 * Builds the ad log entries a session keeps: each impression takes a serial number from a
 * process-wide counter and records itself in the current session when made and again after each
 * update. data() writes the upload record field by field, while archive() and fromArchive()
 * round-trip the same fields through a dictionary. A decoded impression is built with the private
 * default constructor, so it keeps serial 0 and is not recorded.
 */
#include "ads/tally/tally_ad_impression.h"

#include <atomic>
#include <cmath>

#include "ads/tally/tally_protocol_data.h"
#include "ads/tally/tally_session.h"
#include "ads/tally/tally_util.h"

namespace ads::tally {

namespace {

using platform::Dictionary;
using platform::Value;
using PD = TallyProtocolData;

// Starts at 1 and is atomic so impressions made on different threads get distinct serials; 0 is
// left for decoded impressions.
std::atomic<std::uint64_t> gNextSerial{1};

}  // namespace

TallyAdImpression::TallyAdImpression(std::string hook)
    : hook_(std::move(hook)), serial_(gNextSerial++) {
  (void)TallySession::withCurrentSession([this](TallySession& session) {
    timeIntervalSinceSessionStart_ = session.timeIntervalSinceSessionStart(TallyUtil::now());
    session.recordAdImpression(*this);
  });
}

void TallyAdImpression::updateWithAd(const TallyAd& ad) {
  adId_ = ad.adId;
  canvasId_ = ad.canvasId;
  adCookie_ = ad.adCookie;
  record();
}

void TallyAdImpression::updateWithResult(std::int8_t result) {
  adResult_ = result;
  record();
}

void TallyAdImpression::record() const {
  (void)TallySession::withCurrentSession(
      [this](TallySession& session) { session.recordAdImpression(*this); });
}

std::string TallyAdImpression::data() const {
  std::string d;
  PD::appendLong(timeIntervalSinceSessionStart_, d);
  PD::appendString(hook_, d);
  PD::appendLong(adId_, d);
  PD::appendLong(canvasId_, d);
  // The reply's cookie size is one byte, so a cookie never exceeds 255 bytes.
  PD::appendTinyData(std::string_view(adCookie_).substr(0, 255), d);
  PD::appendByte(adResult_, d);
  return d;
}

Value TallyAdImpression::archive() const {
  return Value(Dictionary{
      {"timeIntervalSinceSessionStart", static_cast<double>(timeIntervalSinceSessionStart_)},
      {"hook", hook_},
      {"adId", static_cast<long long>(adId_)},
      {"canvasId", static_cast<long long>(canvasId_)},
      {"adCookie", Value(platform::Data(adCookie_.begin(), adCookie_.end()))},
      {"adResult", static_cast<int>(adResult_)}});
}

std::optional<TallyAdImpression> TallyAdImpression::fromArchive(const Value& value) {
  if (!value.isDictionary() || !value["hook"].isString()) return std::nullopt;
  TallyAdImpression impression;
  // An int64 holds up to about 9.22e18, and converting a larger or non-finite double is undefined,
  // so such a value becomes 0; for example, 1.5e19 gives 0 and 1234.0 gives 1234.
  const double millis = value["timeIntervalSinceSessionStart"].doubleValue();
  impression.timeIntervalSinceSessionStart_ =
      std::isfinite(millis) && std::fabs(millis) < 9e18 ? static_cast<std::int64_t>(millis) : 0;
  impression.hook_ = value["hook"].stringValue();
  impression.adId_ = value["adId"].integerValue();
  impression.canvasId_ = value["canvasId"].integerValue();
  if (const platform::Data* cookie = value["adCookie"].asData())
    impression.adCookie_.assign(cookie->begin(), cookie->end());
  impression.adResult_ = static_cast<std::int8_t>(value["adResult"].intValue());
  return impression;
}

}  // namespace ads::tally
