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

// Text from outside is shown whole while short, else its start and its size, cut where a
// character ends; a line that nobody cut is held to the sink's own bound.
TEST(LogTest, LongTextIsCutWithItsSize) {
  const std::string euros = "\xe2\x82\xac\xe2\x82\xac";  // two 3-byte characters
  const struct {
    std::string text;
    std::size_t limit;
    std::string shown;
  } cases[] = {
      {"short", 5, "short"},
      {"longer", 5, "longe... (6 bytes)"},
      {euros, 4, "\xe2\x82\xac... (6 bytes)"},
      {euros, 2, "... (6 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(logExcerpt(c.text, c.limit), c.shown) << c.text;
  EXPECT_EQ(logExcerpt(std::string(kLogExcerptBytes, 'a')), std::string(kLogExcerptBytes, 'a'));
  EXPECT_EQ(logExcerpt(std::string(20 << 20, 'a')),
            std::string(kLogExcerptBytes, 'a') + "... (20971520 bytes)");

  ScopedLogCapture capture;
  log("page says: " + std::string(20 << 20, '\t'));
  log(std::string(kLogLineMaxBytes, 'k'));
  ASSERT_EQ(capture.lines().size(), 2u);
  const std::string cut = capture.lines()[0];
  EXPECT_TRUE(cut.starts_with("page says: \\t\\t")) << cut.substr(0, 40);
  EXPECT_TRUE(cut.ends_with("... (20971531 bytes)")) << cut.substr(cut.size() - 40);
  // Cut, then escaped: a byte takes six at most ("\u001b").
  EXPECT_LT(cut.size(), 6 * kLogLineMaxBytes + 32);
  EXPECT_EQ(capture.lines()[1], std::string(kLogLineMaxBytes, 'k')) << "at the bound: whole";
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
