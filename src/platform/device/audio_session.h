// AudioSession: the app's audio session category.
//
// There is no audio output here; the session only remembers the category the app asked
// for, so that screens and tests can see it ("AVAudioSessionCategoryPlayback" lets media
// play with the ring switch off on the original device), and the listeners it was given:
// no interruption or route change ever happens here, so they are never called.
//
// Thread safety: any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace platform {

inline constexpr std::string_view kAudioSessionCategoryPlayback = "AVAudioSessionCategoryPlayback";
inline constexpr std::string_view kAudioSessionCategoryAmbient = "AVAudioSessionCategoryAmbient";

// A platform status: 0 is success.
using OSStatus = std::int32_t;

class AudioSession {
 public:
  static AudioSession& sharedInstance();

  // Records the category. Never fails here; the error slot keeps the platform's shape.
  bool setCategory(std::string_view category, Error* error = nullptr);
  std::string category() const;

  // AudioSessionInitialize with an interruption listener; keeps the listener (replacing
  // an earlier one).
  OSStatus initialize(std::function<void()> interruptionListener);
  // AudioSessionAddPropertyListener for route changes (the one listener: a later one
  // replaces it, as the app adds the same listener each time).
  OSStatus addRouteChangeListener(std::function<void()> listener);
  bool isInitialized() const;

 private:
  AudioSession() = default;
  mutable std::mutex mutex_;
  std::string category_ = "AVAudioSessionCategorySoloAmbient";
  std::function<void()> interruptionListener_;
  std::function<void()> routeChangeListener_;
};

}  // namespace platform
