/*
 * Stores every requested system sound ID, oldest first, in one function-local list. play appends
 * to it, played reads it and clearPlayed empties it.
 */
#include "platform/device/system_sound.h"

namespace platform {
namespace {

std::vector<SystemSoundID>& playedSounds() {
  static std::vector<SystemSoundID> sounds;
  return sounds;
}

}  // namespace

void SystemSounds::play(SystemSoundID sound) {
  playedSounds().push_back(sound);
}

const std::vector<SystemSoundID>& SystemSounds::played() {
  return playedSounds();
}

void SystemSounds::clearPlayed() {
  playedSounds().clear();
}

}  // namespace platform
