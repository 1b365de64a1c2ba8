// GLATiming: a named stopwatch (start and end as absolute times) with a little user
// data; GLATimingManager: the process's timings by category, newest first, kept across
// launches in the user default "glint_timings".
//
// The ad controller times each ad request ("request") and how long a click's website
// screen stays open ("click"), and sends the elapsed milliseconds with the next request.
// Times come from platform::Date::now(), which follows a test's virtual clock.
//
// Ownership: the manager shares its timings with the code that asked for them
// (std::shared_ptr): a caller may start or end a managed timing it holds. The shared
// manager lives until releaseSharedManager() or the end of the process; it saves the
// timings when the application is about to terminate and when it is destroyed.
//
// Thread safety: main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/notification_center.h"
#include "platform/base/value.h"

namespace ads::glint {

inline constexpr std::string_view kGLATimingsUserDefaultsKey = "glint_timings";

class GLATiming {
 public:
  explicit GLATiming(std::string category) : category_(std::move(category)) {}
  // A timing from its dictionary form; nothing without a text "category".
  [[nodiscard]] static std::optional<GLATiming> fromDictionaryRepresentation(
      const platform::Value& dictionary);
  // {"category", "start", "end"} and "userData" when there is some.
  [[nodiscard]] platform::Dictionary dictionaryRepresentation() const;

  // Start and end become now.
  void start();
  // End becomes now.
  void end();
  // Start and end become 0.
  void reset();

  // (end - start) x 1000, truncated; 0 when the end lies before the start.
  [[nodiscard]] std::uint32_t elapsedMilliseconds() const;
  [[nodiscard]] std::string elapsedMillisecondsString() const;
  // Seconds since the platform's reference date (2001-01-01 UTC).
  double startSeconds() const { return startSeconds_; }
  double endSeconds() const { return endSeconds_; }
  const std::string& category() const { return category_; }

  // A null value removes the key.
  void setValue(platform::Value value, std::string_view key);
  [[nodiscard]] platform::Value valueForKey(std::string_view key) const;
  // The user data; nothing before the first value.
  const std::optional<platform::Dictionary>& keysAndValues() const { return userData_; }

  // "GLATiming (0x...): " and the dictionary form.
  [[nodiscard]] std::string description() const;

 private:
  std::string category_;
  double startSeconds_ = 0;
  double endSeconds_ = 0;
  std::optional<platform::Dictionary> userData_;
};

class GLATimingManager {
 public:
  using Timing = std::shared_ptr<GLATiming>;

  // Made on first use from the stored timings.
  static GLATimingManager& sharedManager();
  // Saves and destroys the shared manager; the next sharedManager() makes a new one.
  static void releaseSharedManager();

  // Observes the application's termination; starts empty (see loadPersistentTimings).
  GLATimingManager();
  ~GLATimingManager();
  GLATimingManager(const GLATimingManager&) = delete;
  GLATimingManager& operator=(const GLATimingManager&) = delete;

  // A new timing of `category`, added as its newest.
  Timing managedTimingForCategory(const std::string& category);
  // Puts `timing` first in its category, unless it is already there.
  void addTiming(const Timing& timing);
  void removeTiming(const Timing& timing);
  void removeAllTimingsForCategory(std::string_view category);
  // Newest first; empty for an unknown category.
  [[nodiscard]] std::vector<Timing> timingsForCategory(std::string_view category) const;
  // Null when the category has none.
  [[nodiscard]] Timing newestTimingForCategory(std::string_view category) const;
  [[nodiscard]] std::vector<std::string> allCategories() const;
  [[nodiscard]] std::vector<Timing> allTimings() const;

  // Replaces the timings with those in the user default (each list in stored order).
  void loadPersistentTimings();
  // Stores the timings in the user default and writes the defaults to disk.
  void savePersistentTimings();

 private:
  std::map<std::string, std::vector<Timing>, std::less<>> timings_;
  platform::NotificationCenter::Observation terminateObservation_;
};

}  // namespace ads::glint
