// The bundle's global.plist, the app's configuration, as the screen and service tests
// write it.
//
// Header-only: only test programs that link the core library include it.
#pragma once

#include <filesystem>
#include <string>

#include "core/global_variables.h"
#include "support/temp_dir.h"

namespace testsupport {

// Writes the bundle's global.plist with `topLevel` inside its root dictionary and makes
// the configuration read it again.
inline void writeGlobalPlist(const std::filesystem::path& bundle, const std::string& topLevel) {
  writeFile(bundle / "global.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + topLevel +
                "</dict></plist>");
  core::GlobalVariables::resetForTesting();
}

}  // namespace testsupport
