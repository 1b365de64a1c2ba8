// AudioSession: the app's audio session category.
//
// There is no audio output here; the session only remembers the category the app asked
// for, so that screens and tests can see it ("AVAudioSessionCategoryPlayback" lets media
// play with the ring switch off on the original device).
//
// Thread safety: any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace platform {

inline constexpr std::string_view kAudioSessionCategoryPlayback = "AVAudioSessionCategoryPlayback";

class AudioSession {
 public:
  static AudioSession& sharedInstance();

  // Records the category. Never fails here; the error slot keeps the platform's shape.
  bool setCategory(std::string_view category, Error* error = nullptr);
  std::string category() const;

 private:
  AudioSession() = default;
  mutable std::mutex mutex_;
  std::string category_ = "AVAudioSessionCategorySoloAmbient";
};

}  // namespace platform
