// The app home and main bundle the Tally tests run with: a fresh home under `root` and a
// bundle whose Info.plist gives the app version the client reports (3.1).
//
// Thread safety: call on the main thread, before the client starts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/base/app_home.h"
#include "platform/base/bundle.h"

namespace ads::tally {

inline void useTestHomeAndBundle(const std::filesystem::path& root) {
  ASSERT_TRUE(platform::AppHome::setRoot(root / "home"));
  std::filesystem::create_directories(root / "bundle");
  std::ofstream(root / "bundle" / "Info.plist")
      << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
         R"(<key>CFBundleVersion</key><string>3.1</string></dict></plist>)";
  platform::Bundle::setMain(root / "bundle");
}

}  // namespace ads::tally
