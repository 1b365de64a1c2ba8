// AudioSession: the app's audio session category.
//
// There is no audio output here; the session only remembers the category the app asked
// for, whether it made its audio active, so that screens and tests can see them
// ("AVAudioSessionCategoryPlayback" lets media play with the ring switch off on the
// original device), and the listeners it was given: no interruption or route change ever
// happens here, so they are never called.
//
// Route: the name of the output the sound would take ("Speaker", "Headphone", "LineOut")
// comes from the setting `audio_route` (default "Speaker"; "" names a route without a
// name). A test can also make reading it fail, or find no route at all.
//
// Thread safety: any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/device/audio_stream_description.h"

namespace platform {

inline constexpr std::string_view kAudioSessionCategoryPlayback = "AVAudioSessionCategoryPlayback";
inline constexpr std::string_view kAudioSessionCategoryAmbient = "AVAudioSessionCategoryAmbient";

// The status of a property the session cannot read ('pty?').
inline constexpr OSStatus kAudioSessionUnsupportedPropertyError = 0x7074793f;

// How currentRoute() answers; tests choose.
enum class AudioRouteReading { FromSetting, Fails, NoRoute };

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

  // AudioSessionSetActive: records whether the app's audio is active (false at start);
  // never fails here.
  OSStatus setActive(bool active);
  bool isActive() const;

  // The current audio route's name (the kAudioSessionProperty_AudioRoute property): 0 and
  // `*route` set to the name, or to nothing when there is no route; another status when
  // the property cannot be read (then `*route` is left alone).
  OSStatus currentRoute(std::optional<std::string>* route) const;
  // Tests: makes currentRoute() fail or find no route; FromSetting restores it.
  void setRouteReadingForTesting(AudioRouteReading reading);

 private:
  AudioSession() = default;
  mutable std::mutex mutex_;
  std::string category_ = "AVAudioSessionCategorySoloAmbient";
  std::function<void()> interruptionListener_;
  std::function<void()> routeChangeListener_;
  AudioRouteReading routeReading_ = AudioRouteReading::FromSetting;
  bool active_ = false;
};

}  // namespace platform
