#include "support/demo_feeds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsupport {

std::string demoFeed(const std::string& name) {
  // The source tree's location comes from the build, not from __FILE__: a compiler cache
  // may hand the compiler relative paths, which would then depend on ctest's working folder.
  std::filesystem::path path =
      std::filesystem::path(TESSIVANE_TESTS_DIR) / "../examples/demo/feeds" / name;
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace testsupport
