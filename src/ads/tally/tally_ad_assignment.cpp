/*
 * Keeps, for each parent name, the ids of the ads that parent shows and the banner it holds for
 * each hook. The single object is made by instance() and handed to TallyAdParser as its
 * assignment, so the parser's per-parent ads pass through assignAd, which refuses an id the parent
 * already holds. The ad table is locked by mutex_ and the banner table is not. resetForTesting
 * empties both tables and takes the object back out of the parser, and the next instance() call
 * installs it again.
 */
#include "ads/tally/tally_ad_assignment.h"

#include <vector>

#include "ads/tally/tally_ad_view.h"

namespace ads::tally {

namespace {

// Whether the instance is the parser's assignment (the parser's test reset forgets it).
std::mutex gInstallMutex;
// Read and written only while gInstallMutex is held.
bool gInstalled = false;

}  // namespace

TallyAdAssignment& TallyAdAssignment::instance() {
  // The language runs this initialization once, even when several threads make the first call
  // together. Because the object is never deleted, every returned reference stays valid.
  static TallyAdAssignment* assignment = new TallyAdAssignment();  // lives for the process
  std::lock_guard lock(gInstallMutex);
  // This is checked on every call, not only the first, so after resetForTesting the next
  // instance() call puts the same object back into the parser.
  if (!gInstalled) {
    TallyAdParser::setAssignment(assignment);
    gInstalled = true;
  }
  return *assignment;
}

std::optional<TallyAd> TallyAdAssignment::assignAd(const TallyAd& ad,
                                                   std::optional<std::string_view> parentName) {
  // Without a parent nothing is recorded, so the same ad can be returned any number of times.
  if (!parentName) return ad;
  std::lock_guard lock(mutex_);
  auto parent = adAssignmentMap_.find(*parentName);
  if (parent == adAssignmentMap_.end())
    parent = adAssignmentMap_.emplace(std::string(*parentName), std::set<std::int64_t>{}).first;
  // set::insert reports false for an id already present. For example, a parent holding {7} asked
  // for id 7 again gets nullopt, while id 8 is added, giving {7, 8}. A new parent starts with the
  // empty set made just above.
  if (!parent->second.insert(ad.adId).second) return std::nullopt;
  return ad;
}

void TallyAdAssignment::removeAd(const TallyAd& ad, std::string_view parentName) {
  std::lock_guard lock(mutex_);
  auto parent = adAssignmentMap_.find(parentName);
  // An unknown parent or id does nothing, and a parent whose set becomes empty keeps its entry.
  if (parent != adAssignmentMap_.end()) parent->second.erase(ad.adId);
}

void TallyAdAssignment::removeAdsOnParentName(std::string_view parentName) {
  std::lock_guard lock(mutex_);
  auto parent = adAssignmentMap_.find(parentName);
  // The key stays with an empty set. unassignBanner, by contrast, erases a parent left with no
  // hooks.
  if (parent != adAssignmentMap_.end()) parent->second.clear();
}

void TallyAdAssignment::assignBanner(std::shared_ptr<TallyAdView> banner, std::string_view hook,
                                     std::string_view parentName) {
  // A null banner is never stored, so a null from assignedBanner always means there is no entry.
  if (hook.empty() || parentName.empty() || !banner) return;
  auto parent = bannerAssignmentMap_.find(parentName);
  if (parent == bannerAssignmentMap_.end())
    parent =
        bannerAssignmentMap_.emplace(std::string(parentName), decltype(parent->second){}).first;
  // A banner already stored for the hook wins. The new one is not stored and its reference is
  // released when the parameter goes out of scope.
  if (parent->second.find(hook) == parent->second.end())
    parent->second.emplace(std::string(hook), std::move(banner));
}

std::shared_ptr<TallyAdView> TallyAdAssignment::assignedBanner(std::string_view hook,
                                                               std::string_view parentName) {
  if (hook.empty() || parentName.empty()) return nullptr;
  auto parent = bannerAssignmentMap_.find(parentName);
  if (parent == bannerAssignmentMap_.end()) return nullptr;
  auto banner = parent->second.find(hook);
  // The caller gets its own reference while the table keeps the stored one.
  return banner == parent->second.end() ? nullptr : banner->second;
}

void TallyAdAssignment::unassignBanner(std::string_view hook, std::string_view parentName) {
  if (hook.empty() || parentName.empty()) return;
  auto parent = bannerAssignmentMap_.find(parentName);
  if (parent == bannerAssignmentMap_.end()) return;
  std::shared_ptr<TallyAdView> banner;
  if (auto it = parent->second.find(hook); it != parent->second.end()) {
    // Dropped after the table is consistent: the banner's destructor releases its ad
    // through this object.
    banner = std::move(it->second);
    parent->second.erase(it);
  }
  // A parent left with no hooks is removed, so later lookups for it take the missing-parent path.
  if (parent->second.empty()) bannerAssignmentMap_.erase(parent);
}

void TallyAdAssignment::resetForTesting() {
  TallyAdAssignment& a = instance();
  // Banners are moved out and the table is cleared before any of them is released, so whatever
  // their destructors do through this object meets an empty banner table.
  std::vector<std::shared_ptr<TallyAdView>> banners;
  for (auto& [parent, hooks] : a.bannerAssignmentMap_)
    for (auto& [hook, banner] : hooks) banners.push_back(std::move(banner));
  a.bannerAssignmentMap_.clear();
  banners.clear();  // their destructors release their ads
  {
    // The ad table is cleared only after the banners' destructors have run, so it ends empty
    // whatever ids they gave back.
    std::lock_guard lock(a.mutex_);
    a.adAssignmentMap_.clear();
  }
  // Taking the object out of the parser and clearing the flag makes the next instance() call
  // install it again.
  std::lock_guard lock(gInstallMutex);
  TallyAdParser::setAssignment(nullptr);
  gInstalled = false;
}

}  // namespace ads::tally
