// GlobalVariables: the process-wide holder of the app's configuration list.
//
// Every app built by the service is this same program; what it shows is decided by the
// property list `global.plist` in the app bundle. The list is read once, on the first
// getPlist() call, and never changes afterwards: a changed file takes effect at the next
// start. A missing, unreadable or unparsable list leaves the configuration empty, so every
// key reads as missing (the Value accessors give false, 0 or "" for those). A list that
// parses but has keys of the wrong kind is logged once, key by key, and used as it is; a
// root that is no dictionary leaves the configuration empty.
//
// Thread safety: getPlist() may be called from any thread; concurrent first calls load
// the list once. The returned Value is immutable and shares its storage with the held one.
#pragma once

#include <memory>
#include <mutex>

#include "platform/base/value.h"

namespace core {

class GlobalVariables {
 public:
  // The root dictionary of the configuration (the null Value when it could not be read).
  static platform::Value getPlist();

  const platform::Value& plist() const { return plist_; }

  // Forgets the loaded list, so the next getPlist() reads the main bundle again. Tests
  // only: the app never reloads its configuration.
  static void resetForTesting();

 private:
  GlobalVariables();
  static std::mutex& classLock();
  static std::unique_ptr<GlobalVariables>& instance();

  platform::Value plist_;
};

}  // namespace core
