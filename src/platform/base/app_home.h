// platform::AppHome: the app's home folder and its standard subfolders, plus the device
// identity kept there.
//
// The home is chosen once at start (AppHome::setRoot, from `--home DIR`); when nothing was
// chosen it is $XDG_DATA_HOME/tessivane, or ~/.local/share/tessivane. Choosing a home
// creates Documents, Library, Library/Caches, Library/Preferences and tmp in it. Tests give
// each case a fresh temporary home.
//
// deviceIdentifier() is a random UUID (version 4, upper case) made the first time it is
// asked for in a home and kept in Library/device_identifier (owner-only), so it is the
// same on every later call and run with that home, and never a machine-wide id.
//
// Thread safety: every function may be called from any thread. Paths are returned by
// value, so a later setRoot (in tests) never invalidates a path already handed out.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/error.h"

namespace platform {

class AppHome {
 public:
  // Makes `dir` the home and creates its subfolders. False (with *error, and a log line)
  // when a folder cannot be created; the home is switched all the same.
  static bool setRoot(const std::filesystem::path& dir, Error* error = nullptr);

  static std::filesystem::path root();
  // The home once one was chosen (or root() was asked for); nothing before. Never creates
  // anything, and may be called while any other AppHome call runs.
  static std::optional<std::filesystem::path> chosenRoot();
  static std::filesystem::path documents();
  static std::filesystem::path library();
  static std::filesystem::path caches();
  static std::filesystem::path preferences();
  static std::filesystem::path tmp();

  // Takes the home for this process, so that one home has one running app: an exclusive
  // lock on Library/tessivane.lock, held until the process ends (or another home is
  // chosen). False (with *error saying so) when another process holds it; true when this
  // process already does.
  static bool holdHome(Error* error = nullptr);
  // The name of the lock file in Library.
  static constexpr const char* kLockFileName = "tessivane.lock";

  // The home's device identifier, e.g. "6F9619FF-8B86-4011-B42D-00C04FC964FF".
  static std::string deviceIdentifier();

  // The default home from the environment (see above), without creating anything.
  static std::filesystem::path defaultRoot();
};

}  // namespace platform
