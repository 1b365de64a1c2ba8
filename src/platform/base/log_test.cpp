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

// Text from pages and servers reaches the log: it must not forge lines of its own or
// drive the terminal.
TEST(LogTest, ControlCharactersAreEscapedOnOneLine) {
  const struct {
    std::string_view text;
    std::string_view shown;
  } cases[] = {
      {"[INFO] hello\n[ERROR] forged", "[INFO] hello\\n[ERROR] forged"},
      {"a\r\tb", "a\\r\\tb"},
      {std::string_view("nul\0here", 8), "nul\\u0000here"},
      {"\x1b[2Jcleared\x7f", "\\u001b[2Jcleared\\u007f"},
      {"csi \xc2\x9b" "31m", "csi \\u009b31m"},
      {"caf\xc3\xa9 \xc2\xa0nbsp \xe2\x80\xa8", "caf\xc3\xa9 \xc2\xa0nbsp \xe2\x80\xa8"},
      {"Failed to initialize: it broke\n", "Failed to initialize: it broke"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) {
    ScopedLogCapture capture;
    log(c.text);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0], c.shown) << c.text;
  }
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
