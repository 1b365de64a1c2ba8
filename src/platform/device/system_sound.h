// platform::SystemSounds: the short sounds the system plays on request, the vibration
// among them.
//
// There is no speaker or vibration motor here: play() records the sound asked for, in
// order, so callers can be checked.
//
// Thread safety: main thread only.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

using SystemSoundID = std::uint32_t;
// The vibration, as the platform numbers it.
inline constexpr SystemSoundID kSystemSoundIDVibrate = 4095;

class SystemSounds {
 public:
  // AudioServicesPlaySystemSound
  static void play(SystemSoundID sound);
  // The sounds played so far, oldest first.
  static const std::vector<SystemSoundID>& played();
  static void clearPlayed();
};

}  // namespace platform
