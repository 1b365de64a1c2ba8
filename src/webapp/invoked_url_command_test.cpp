#include "webapp/invoked_url_command.h"

#include <gtest/gtest.h>

namespace webapp {
namespace {

TEST(InvokedUrlCommandTest, ParsesCommandArgumentsAndOptions) {
  struct Case {
    const char* url;
    const char* className;
    const char* methodName;
    CommandArguments arguments;
    CommandOptions options;
  } cases[] = {
      {"gap://Notification.alert/Hello%20World?title=Hi",
       "Notification",
       "alert",
       {"Hello World"},
       {{"title", "Hi"}}},
      {"gap://A.b/x/y/", "A", "b", {"x", "y"}, {}},
      {"gap://A.b/x/y/?k=v", "A", "b", {"x", "y", ""}, {{"k", "v"}}},
      {"gap://A.b/a%2Fb", "A", "b", {"a/b"}, {}},
      {"gap://A.b/", "A", "b", {""}, {}},
      // Cut short after the command: no arguments at all.
      {"gap://A.b", "A", "b", {}, {}},
      {"gap://A.b?k=v", "A", "b", {}, {{"k", "v"}}},
      // An invalid escape keeps the piece as written.
      {"gap://A.b/%FF/%zz/%E2%82%AC?%FF=%41", "A", "b", {"%FF", "%zz", "\u20AC"}, {{"%FF", "A"}}},
      // A pair without "=" has an empty value; empty pairs go; a later key wins.
      {"gap://A.b/x?flag&&k=1&k=2", "A", "b", {"x"}, {{"flag", ""}, {"k", "2"}}},
      // An empty query ends the arguments like any other.
      {"gap://A.b/x/?", "A", "b", {"x"}, {}},
      {"gap://A.b/x#frag", "A", "b", {"x"}, {}},
      // Not exactly two halves: no class, no method.
      {"gap://Abc/x", "", "", {"x"}, {}},
      {"gap://A.b.c/x", "", "", {"x"}, {}},
      {"gap:", "", "", {}, {}},
  };
  for (const auto& c : cases) {
    const auto parsed = InvokedUrlCommand::newFromUrl(c.url);
    EXPECT_EQ(parsed.className(), c.className) << c.url;
    EXPECT_EQ(parsed.methodName(), c.methodName) << c.url;
    EXPECT_EQ(parsed.arguments(), c.arguments) << c.url;
    EXPECT_EQ(parsed.options(), c.options) << c.url;
  }
}

TEST(InvokedUrlCommandTest, CommandKeepsTheCaseOfTheHost) {
  EXPECT_EQ(InvokedUrlCommand::newFromUrl("gap://DebugConsole.log/x").command(),
            "DebugConsole.log");
}

}  // namespace
}  // namespace webapp
