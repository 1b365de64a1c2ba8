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
      // An escape that is no escape keeps the piece as written.
      {"gap://A.b/%zz/%E2%82%AC/100%?%4=%41", "A", "b", {"%zz", "\u20AC", "100%"}, {{"%4", "A"}}},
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

// Escapes that stand for bytes that are not UTF-8 (a lone byte, half of a surrogate pair,
// an overlong form) make the command ill-formed text, wherever they are.
TEST(InvokedUrlCommandTest, EscapesThatAreNotUtf8MakeTheCommandIllFormed) {
  const struct {
    const char* url;
    bool wellFormed;
  } cases[] = {
      {"gap://File.write/a.txt/Gr%C3%BC%C3%9Fe/false", true},
      {"gap://A.b/%zz/100%?%4=x", true},
      {"gap://A.b/\xF0\x9F\x98\x80", true},
      {"gap://File.write/a.txt/abc%FFdef/false", false},
      {"gap://File.write/a.txt/abc%ED%A0%80def/false", false},
      {"gap://A.b/x?k=%C0%AF", false},
      {"gap://A.b/x?%80=v", false},
      {"gap://A.b/abc\xFF", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InvokedUrlCommand::newFromUrl(c.url).isWellFormedText(), c.wellFormed) << c.url;
}

TEST(InvokedUrlCommandTest, CommandKeepsTheCaseOfTheHost) {
  EXPECT_EQ(InvokedUrlCommand::newFromUrl("gap://DebugConsole.log/x").command(),
            "DebugConsole.log");
}

}  // namespace
}  // namespace webapp
