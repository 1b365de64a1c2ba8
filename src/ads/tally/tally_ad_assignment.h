// TallyAdAssignment: which ads and banners each parent (a screen or view, named by its
// description) holds, so that one parent never shows the same ad twice at once and never
// gets two banners for one hook.
//
// The one instance is made on first use and installed as the ad parser's assignment, so
// every ad the parser gives out for a parent passes assignAd.
//
// Ownership: the banner table keeps the banners it holds alive (shared) until they are
// unassigned, as the facade hands a banner out and keeps it for later requests.
// Thread safety: the ad table may be used from any thread (the parser calls assignAd and
// removeAd under its own lock); the banner table is for the main thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "ads/tally/tally_ad_parser.h"

namespace ads::tally {

class TallyAdView;

class TallyAdAssignment final : public TallyAdAssigning {
 public:
  // The one instance, made and installed in the ad parser on first use (and again after
  // the parser's test reset).
  static TallyAdAssignment& instance();
  static void createInstance() { (void)instance(); }

  // Without a parent name the ad as is; else nothing when the parent already shows an
  // ad of that id, otherwise the id is noted for the parent and the ad returned.
  std::optional<TallyAd> assignAd(const TallyAd& ad,
                                  std::optional<std::string_view> parentName) override;
  void removeAd(const TallyAd& ad, std::string_view parentName) override;
  // The parent holds no ads afterwards.
  void removeAdsOnParentName(std::string_view parentName);

  // Stores the banner only when the parent has none for that hook. All three do nothing
  // without a hook name or a parent name.
  void assignBanner(std::shared_ptr<TallyAdView> banner, std::string_view hook,
                    std::string_view parentName);
  std::shared_ptr<TallyAdView> assignedBanner(std::string_view hook, std::string_view parentName);
  void unassignBanner(std::string_view hook, std::string_view parentName);

  // Tests: forgets every ad and banner.
  static void resetForTesting();

 private:
  TallyAdAssignment() = default;

  std::mutex mutex_;
  std::map<std::string, std::set<std::int64_t>, std::less<>> adAssignmentMap_;
  // Main thread only.
  std::map<std::string, std::map<std::string, std::shared_ptr<TallyAdView>, std::less<>>,
           std::less<>>
      bannerAssignmentMap_;
};

}  // namespace ads::tally
