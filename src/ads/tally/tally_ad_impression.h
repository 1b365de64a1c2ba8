// TallyAdImpression: what happened to one ad shown in one banner or canvas, as the
// session's ad log keeps it: when it was made (milliseconds since the session start), the
// hook, the ad's ids and cookie, and how far the user went (the result).
//
// An impression records itself in the current session when it is made, when its ad is
// set and when its result changes; the session keeps one entry per impression, in its
// latest state (entries are matched by the impression's serial number, which is not
// archived: a decoded impression matches no live one).
//
// Thread safety: a plain value; recording reaches the current session under its lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ads/tally/tally_ad.h"
#include "platform/base/value.h"

namespace ads::tally {

class TallyAdImpression {
 public:
  enum Result : std::int8_t {
    kCreated = 0,
    kBannerSeen = 1,
    kTapped = 2,  // banner tapped, or the canvas opened directly
    kCanvasShown = 3,
    kSentToAppStore = 4,
  };

  // initWithHook: the time since the current session's start (0 without one), the hook
  // and result 0; recorded at once.
  explicit TallyAdImpression(std::string hook);

  // Copies the ad's id, canvas id and cookie, then records again.
  void updateWithAd(const TallyAd& ad);
  // Sets the result, then records again.
  void updateWithResult(std::int8_t result);

  std::int64_t timeIntervalSinceSessionStart() const { return timeIntervalSinceSessionStart_; }
  const std::string& hook() const { return hook_; }
  std::int64_t adId() const { return adId_; }
  std::int64_t canvasId() const { return canvasId_; }
  const std::string& adCookie() const { return adCookie_; }
  std::int8_t adResult() const { return adResult_; }
  // Identifies the impression in a session's ad log; 0 for a decoded one.
  std::uint64_t serial() const { return serial_; }

  // The upload record: Long time, String hook, Long ad id, Long canvas id, TinyData
  // cookie, Byte result.
  std::string data() const;

  platform::Value archive() const;
  // Nothing when the value is no archived impression.
  static std::optional<TallyAdImpression> fromArchive(const platform::Value& value);

 private:
  TallyAdImpression() = default;
  void record() const;

  std::int64_t timeIntervalSinceSessionStart_ = 0;
  std::string hook_;
  std::int64_t adId_ = 0;
  std::int64_t canvasId_ = 0;
  std::string adCookie_;
  std::int8_t adResult_ = kCreated;
  std::uint64_t serial_ = 0;
};

}  // namespace ads::tally
