#include "platform/base/log.h"

#include <gtest/gtest.h>

#include "platform/base/error.h"

namespace platform {
namespace {

TEST(LogTest, DebugLineShowsObjectFileLineAndMessage) {
  ScopedLogCapture capture;
  int object = 0;
  debugLog(&object, "/src/core/global_variables.cpp", 42, "## the path is going to be x");
  ASSERT_EQ(capture.lines().size(), 1u);
  const std::string line = capture.lines()[0];
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<void*>(&object));
  EXPECT_EQ(line, std::string("<") + address +
                      " global_variables.cpp:(42)> ## the path is going to be x");
}

TEST(LogTest, CaptureRestoresPreviousSink) {
  ScopedLogCapture outer;
  {
    ScopedLogCapture inner;
    log("inner");
    EXPECT_TRUE(inner.contains("inner"));
  }
  log("outer");
  EXPECT_FALSE(outer.contains("inner"));
  EXPECT_TRUE(outer.contains("outer"));
}

TEST(ErrorTest, FailFillsSlotOnlyWhenGiven) {
  Error e;
  EXPECT_FALSE(fail(&e, Error{"XMLErrorDomain", -1, {}}));
  EXPECT_EQ(e.domain, "XMLErrorDomain");
  EXPECT_EQ(e.code, -1);
  EXPECT_FALSE(fail(nullptr, Error{"x", 1, {}}));
}

}  // namespace
}  // namespace platform
