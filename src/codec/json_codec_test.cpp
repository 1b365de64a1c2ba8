/*
 * Checks JSONCodec's error handling (trace and out-argument after a failure, an empty trace after
 * success), its pass-through of writer options and depth limit, and the four conveniences' results
 * and exact log lines.
 */
#include "codec/json_codec.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/log.h"

namespace codec {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

TEST(JSONCodecTest, ReadErrorFillsTraceAndOutArgument) {
  JSONCodec codec;
  platform::Error error;
  // A trailing comma inside the top-level array yields a single error, since no enclosing level
  // adds context here.
  EXPECT_FALSE(codec.objectWithString("[1,]", &error));
  EXPECT_EQ(error.domain, "org.tovramesk.JSON.ErrorDomain");
  EXPECT_EQ(error.code, 9);
  EXPECT_EQ(error.localizedDescription(), "Trailing comma disallowed in array");
  ASSERT_EQ(codec.errorTrace().size(), 1u);
  EXPECT_EQ(codec.errorTrace().back(), error);

  // A successful call right after a failure must empty the trace that the failure left.
  EXPECT_EQ(codec.objectWithString("[1 2]"), Value(Array{Value(1), Value(2)}));
  EXPECT_TRUE(codec.errorTrace().empty());
}

TEST(JSONCodecTest, FragmentAndObjectDiffer) {
  JSONCodec codec;
  platform::Error error;
  EXPECT_EQ(codec.fragmentWithString("\"abc\"", &error), Value("abc"));
  EXPECT_FALSE(codec.objectWithString("\"abc\"", &error));
  EXPECT_EQ(error.code, 4);
  EXPECT_FALSE(codec.fragmentWithString(std::nullopt, &error));
  EXPECT_EQ(error.code, 12);
}

TEST(JSONCodecTest, WriterOptionsPassThrough) {
  JSONCodec codec;
  EXPECT_FALSE(codec.sortKeys());
  EXPECT_FALSE(codec.humanReadable());
  codec.setSortKeys(true);
  codec.setHumanReadable(true);
  // Sorting puts "a" before "b" although "b" was given first; human-readable output uses newlines,
  // two-space indents and " : ".
  EXPECT_EQ(codec.stringWithObject(Value(Dictionary{{"b", Value(1)}, {"a", Value(true)}})),
            "{\n  \"a\" : true,\n  \"b\" : 1\n}");

  platform::Error error;
  // This writer refuses Data bytes with code 1, and refuses a bare number as a top-level object
  // with code 4.
  EXPECT_FALSE(codec.stringWithFragment(Value(platform::Data{}), &error));
  EXPECT_EQ(error.code, 1);
  EXPECT_FALSE(codec.stringWithObject(Value(1), &error));
  EXPECT_EQ(error.code, 4);
}

TEST(JSONCodecTest, MaxDepthSetsReaderAndWriter) {
  JSONCodec codec;
  EXPECT_EQ(codec.maxDepth(), 512u);
  codec.setMaxDepth(1);
  EXPECT_EQ(codec.maxDepth(), 1u);
  platform::Error error;
  EXPECT_FALSE(codec.objectWithString("[[]]", &error));
  EXPECT_EQ(error.code, 3);  // the context error after "Nested too deep"
  // The trace runs innermost first, so the depth error sits at the front while *error holds the
  // later context.
  EXPECT_EQ(codec.errorTrace().front().code, 7);
  // The writer got limit 1 as well; its failure here ends with the depth error itself.
  EXPECT_FALSE(codec.stringWithObject(Value(Array{Value(Array{})}), &error));
  EXPECT_EQ(error.code, 7);
}

TEST(JSONCodecTest, ConveniencesReturnResultsSilently) {
  // The capture stays empty only if none of the four successful calls logs anything.
  platform::ScopedLogCapture capture;
  EXPECT_EQ(JSONValue("{\"a\":[null]}"), Value(Dictionary{{"a", Value(Array{Value()})}}));
  EXPECT_EQ(JSONFragmentValue("2.5"), Value(2.5));
  EXPECT_EQ(JSONRepresentation(Value(Array{Value("x")})), "[\"x\"]");
  EXPECT_EQ(JSONFragment(Value(true)), "true");
  EXPECT_TRUE(capture.lines().empty());
}

TEST(JSONCodecTest, ConveniencesLogTheirFailure) {
  struct Case {
    const char* name;
    bool (*call)();
    const char* line;
  };
  // Each row pairs a convenience with an input it refuses and the single log line expected, whose
  // trace part reads "(domain code: text)".
  static const Case cases[] = {
      {"JSONValue", [] { return JSONValue("\"abc\"").has_value(); },
       "-JSONValue failed. Error trace is: (org.tovramesk.JSON.ErrorDomain 4: Valid fragment, "
       "but not JSON)"},
      {"JSONFragmentValue", [] { return JSONFragmentValue("tru").has_value(); },
       "-JSONFragmentValue failed. Error trace is: (org.tovramesk.JSON.ErrorDomain 3: Expected "
       "'true')"},
      {"JSONRepresentation", [] { return JSONRepresentation(Value(1)).has_value(); },
       "-JSONRepresentation failed. Error trace is: (org.tovramesk.JSON.ErrorDomain 4: Not "
       "valid type for JSON)"},
      {"JSONFragment", [] { return JSONFragment(Value(platform::Date{})).has_value(); },
       "-JSONFragment failed. Error trace is: (org.tovramesk.JSON.ErrorDomain 1: JSON "
       "serialisation not supported for Date)"},
  };
  for (const auto& c : cases) {
    // A fresh capture per row, so each row sees only its own line.
    platform::ScopedLogCapture capture;
    EXPECT_FALSE(c.call()) << c.name;
    ASSERT_EQ(capture.lines().size(), 1u) << c.name;
    EXPECT_EQ(capture.lines()[0], c.line) << c.name;
  }
}

}  // namespace
}  // namespace codec
