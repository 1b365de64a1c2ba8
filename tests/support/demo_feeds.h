// The demo bundle's feed files, read by parser tests as real-world fixtures.
//
// Header-only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// The bytes of examples/demo/feeds/<name>; empty (and a test failure) when it is missing.
inline std::string demoFeed(const std::string& name) {
  std::filesystem::path path =
      std::filesystem::path(__FILE__).parent_path() / "../../examples/demo/feeds" / name;
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace testsupport
