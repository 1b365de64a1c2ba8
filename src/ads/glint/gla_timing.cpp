/*
 * Keeps stopwatch timings and a per-category store of them that survives across launches. A
 * GLATiming holds absolute start and end seconds and optional user data, and it converts to and
 * from a dictionary. The manager keeps each category's shared timings newest first in a sorted
 * map. The shared manager is made lazily and loads the user default once; it saves the whole map
 * when the application is about to terminate and when it is destroyed, and saving then loading
 * keeps each list's order.
 */
#include "ads/glint/gla_timing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/base/date.h"
#include "platform/base/log.h"
#include "platform/base/user_defaults.h"
#include "platform/ui/application.h"

namespace ads::glint {

namespace {

// Not destroyed at exit (the termination notice has saved the timings by then): the
// user defaults it would save to may be gone before it.
GLATimingManager*& sharedInstance() {
  static GLATimingManager* manager = nullptr;
  return manager;
}

double now() {
  return platform::Date::now().timeIntervalSinceReferenceDate;
}

}  // namespace

// ---- GLATiming ----

std::optional<GLATiming> GLATiming::fromDictionaryRepresentation(
    const platform::Value& dictionary) {
  // A value that is not a dictionary has no text category either, so it is refused.
  const auto category = dictionary["category"].asString();
  if (!category) return std::nullopt;
  GLATiming timing{std::string(*category)};
  timing.startSeconds_ = dictionary["start"].doubleValue();
  timing.endSeconds_ = dictionary["end"].doubleValue();
  // User data is taken only when it is a dictionary; any other value leaves none.
  if (const platform::Dictionary* userData = dictionary["userData"].asDictionary()) {
    timing.userData_ = *userData;
  }
  return timing;
}

platform::Dictionary GLATiming::dictionaryRepresentation() const {
  platform::Dictionary out{{"category", category_}, {"start", startSeconds_}, {"end", endSeconds_}};
  // After its last key is removed the user data is an empty dictionary, not nothing, so an empty
  // "userData" is still written.
  if (userData_) out.insert_or_assign("userData", *userData_);
  return out;
}

void GLATiming::start() {
  // Setting the end too means a started but not ended timing reads 0 ms.
  startSeconds_ = endSeconds_ = now();
}

void GLATiming::end() {
  endSeconds_ = now();
}

void GLATiming::reset() {
  startSeconds_ = endSeconds_ = 0;
}

std::uint32_t GLATiming::elapsedMilliseconds() const {
  // Absolute times in seconds carry rounding of a few tenths of a microsecond; a
  // microsecond of allowance keeps 1250 ms from truncating to 1249.
  const double milliseconds = std::trunc((endSeconds_ - startSeconds_) * 1000.0 + 1e-3);
  // This also catches a negative span such as start 100 and end 99.5 (-500 + 0.001 truncates to
  // -499), and NaN, which fails every comparison. Larger values are capped at the uint32 maximum.
  if (!(milliseconds > 0)) return 0;
  return static_cast<std::uint32_t>(
      std::min(milliseconds, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
}

std::string GLATiming::elapsedMillisecondsString() const {
  return std::to_string(elapsedMilliseconds());
}

void GLATiming::setValue(platform::Value value, std::string_view key) {
  if (value.isNull()) {
    // A null value never creates the user data, so keysAndValues stays empty until a real value
    // arrives.
    if (userData_) userData_->erase(key);
    return;
  }
  if (!userData_) userData_.emplace();
  userData_->insert_or_assign(std::string(key), std::move(value));
}

platform::Value GLATiming::valueForKey(std::string_view key) const {
  if (!userData_) return {};
  const auto found = userData_->find(key);
  return found == userData_->end() ? platform::Value() : found->second;
}

std::string GLATiming::description() const {
  return "GLATiming (" + platform::addressText(this) +
         "): " + platform::Value(dictionaryRepresentation()).description();
}

// ---- GLATimingManager ----

GLATimingManager& GLATimingManager::sharedManager() {
  GLATimingManager*& manager = sharedInstance();
  // The first call loads the stored timings; later calls return the same manager until it is
  // released.
  if (!manager) {
    manager = new GLATimingManager();
    manager->loadPersistentTimings();
  }
  return *manager;
}

void GLATimingManager::releaseSharedManager() {
  // Deleting runs the destructor, which saves, and clearing the pointer lets the next
  // sharedManager() load afresh.
  delete std::exchange(sharedInstance(), nullptr);
}

GLATimingManager::GLATimingManager()
    : terminateObservation_(platform::NotificationCenter::defaultCenter().addObserver(
          std::string(platform::kApplicationWillTerminateNotification), nullptr,
          // The observation is a member: it ends before the manager does.
          [this](const platform::Notification&) { savePersistentTimings(); })) {}

GLATimingManager::~GLATimingManager() {
  savePersistentTimings();
}

GLATimingManager::Timing GLATimingManager::managedTimingForCategory(const std::string& category) {
  auto timing = std::make_shared<GLATiming>(category);
  addTiming(timing);
  return timing;
}

void GLATimingManager::addTiming(const Timing& timing) {
  if (!timing) return;
  // A missing category gets its list here. The timing is then always inserted, so the list is
  // never left empty.
  std::vector<Timing>& list = timings_[timing->category()];
  // Duplicates are found by pointer identity, and a timing already listed keeps its place instead
  // of moving to the front.
  if (std::find(list.begin(), list.end(), timing) == list.end()) list.insert(list.begin(), timing);
}

void GLATimingManager::removeTiming(const Timing& timing) {
  if (!timing) return;
  const auto found = timings_.find(timing->category());
  if (found == timings_.end()) return;
  std::erase(found->second, timing);
  // Erasing an emptied category keeps allCategories to categories that have timings.
  if (found->second.empty()) timings_.erase(found);
}

void GLATimingManager::removeAllTimingsForCategory(std::string_view category) {
  if (const auto found = timings_.find(category); found != timings_.end()) timings_.erase(found);
}

std::vector<GLATimingManager::Timing> GLATimingManager::timingsForCategory(
    std::string_view category) const {
  const auto found = timings_.find(category);
  // Returns a copy of the shared pointers: the caller gets the same timings but cannot change the
  // list.
  return found == timings_.end() ? std::vector<Timing>{} : found->second;
}

GLATimingManager::Timing GLATimingManager::newestTimingForCategory(
    std::string_view category) const {
  const auto found = timings_.find(category);
  return found == timings_.end() || found->second.empty() ? nullptr : found->second.front();
}

std::vector<std::string> GLATimingManager::allCategories() const {
  std::vector<std::string> out;
  // The map is sorted, so categories come in ascending order, such as "click" before "request".
  for (const auto& [category, list] : timings_) out.push_back(category);
  return out;
}

std::vector<GLATimingManager::Timing> GLATimingManager::allTimings() const {
  std::vector<Timing> out;
  // Timings are grouped by category in that order, each group newest first.
  for (const auto& [category, list] : timings_) out.insert(out.end(), list.begin(), list.end());
  return out;
}

void GLATimingManager::loadPersistentTimings() {
  // Clearing comes first, so a missing or malformed default leaves the manager empty.
  timings_.clear();
  const platform::Value stored =
      platform::UserDefaults::standard().dictionaryForKey(kGLATimingsUserDefaultsKey);
  const platform::Dictionary* categories = stored.asDictionary();
  if (!categories) return;
  for (const auto& [category, list] : *categories) {
    const platform::Array* entries = list.asArray();
    // A category whose stored value is not an array is skipped whole.
    if (!entries) continue;
    std::vector<Timing> timings;
    for (const platform::Value& entry : *entries) {
      auto timing = GLATiming::fromDictionaryRepresentation(entry);
      // A timing filed under another category than its own would never be found again.
      if (timing && timing->category() == category) {
        timings.push_back(std::make_shared<GLATiming>(std::move(*timing)));
      }
    }
    // Categories with no usable entry are not added, which keeps the rule that no list is empty.
    if (!timings.empty()) timings_.insert_or_assign(category, std::move(timings));
  }
}

void GLATimingManager::savePersistentTimings() {
  platform::Dictionary categories;
  for (const auto& [category, list] : timings_) {
    platform::Array entries;
    entries.reserve(list.size());
    // Lists are written newest first, and loading keeps the stored order, so a round trip keeps
    // the order.
    for (const Timing& timing : list) entries.emplace_back(timing->dictionaryRepresentation());
    categories.insert_or_assign(category, std::move(entries));
  }
  platform::UserDefaults& defaults = platform::UserDefaults::standard();
  // The whole key is replaced, so categories removed since the last save disappear from storage.
  defaults.setObject(kGLATimingsUserDefaultsKey, std::move(categories));
  defaults.synchronize();
}

}  // namespace ads::glint
