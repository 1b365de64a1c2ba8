// Reading command URLs: the method, and the arguments with their escapes and blanks.
#include "ads/mediora/mm_bridge_url.h"

#include <gtest/gtest.h>

namespace ads::mediora {
namespace {

// The method search never checks the scheme's spelling, so upper case passes. It stops at the
// first "?", leaving any escaped "?" in the arguments untouched.
TEST(MMBridgeURLTest, MethodRunsFromTheSchemeToTheQuestionMark) {
  const struct {
    const char* url;
    const char* method;
  } cases[] = {
      {"mmbridge:getDeviceID", "getDeviceID"},
      {"mmbridge:log?message=a?b", "log"},
      {"MMBRIDGE:vibrate?", "vibrate"},
      {"mmbridge:", ""},
      {"mmbridge:batchedEvents?incrementKey%3Fkey%3Dk", "batchedEvents"},
  };
  for (const auto& c : cases) EXPECT_EQ(methodFromBridgeURL(c.url), c.method) << c.url;
}

// The cases cover a bare "?" giving one empty pair, a repeated name keeping its last value, and a
// second "=" cutting the value. They also cover items with bad escapes being dropped while their
// neighbours survive.
TEST(MMBridgeURLTest, ArgumentsAreSplitUnescapedAndTrimmed) {
  const struct {
    const char* text;
    MMBridgeArguments arguments;
  } cases[] = {
      {"mmbridge:getaccel", {}},
      {"mmbridge:getaccel?", {{"", ""}}},
      {"mmbridge:getaccel?start=false&freq=0.5", {{"start", "false"}, {"freq", "0.5"}}},
      {"mmbridge:log?message=two%20words", {{"message", "two words"}}},
      {"mmbridge:x?flag&empty=", {{"flag", ""}, {"empty", ""}}},
      {"mmbridge:x?%20key%20=%20v%C3%A9%20", {{"key", "v\xC3\xA9"}}},
      {"mmbridge:x?a=1&a=2", {{"a", "2"}}},
      {"mmbridge:x?a=b=c", {{"a", "b"}}},
      {"mmbridge:x?url=http%3A%2F%2Fh%2Fp%3Fq%3D1%26r%3D2", {{"url", "http://h/p?q=1&r=2"}}},
      {"mmbridge:x?bad=%ZZ&good=1&worse=%FF", {{"good", "1"}}},
      {"mmbridge:x?a=1?b=2", {{"a", "1?b"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(argumentsFromBridgeString(c.text), c.arguments) << c.text;
}

// The method starts at index 9 whatever stands at index 8, so "mediora:x:launchAd" passes.
// "mediora:launchAd" fails because its method reads as "aunchAd", and the scheme comparison is
// case-sensitive.
TEST(MMBridgeURLTest, LaunchLinksReadTheirMethodFromIndexNine) {
  const struct {
    const char* url;
    bool launch;
  } cases[] = {
      {"mediora::launchAd?adID=7", true},
      {"mediora:/launchAd?adID=7", true},
      {"mediora:x:launchAd", true},
      {"mediora:launchAd?adID=7", false},
      {"mediora:/launchAdx?adID=7", false},
      {"MEDIORA::launchAd", false},
      {"mmbridge::launchAd", false},
      {"mediora:", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLaunchAdLink(c.url), c.launch) << c.url;
}

// Repeats, the empty item between "&&" and the undecodable "%ZZ" are all dropped, leaving three
// commands in first-seen order.
TEST(MMBridgeURLTest, BatchesKeepThePagesOrderAndRunATextOnce) {
  EXPECT_EQ(batchedCommandsFromBridgeString(
                "mmbridge:batchedEvents?startTimerForKey%3Fkey%3Dt&incrementKey%3Fkey%3Dk&"
                "endTimerForKey%3Fkey%3Dt&incrementKey%3Fkey%3Dk&&%ZZ"),
            (std::vector<std::string>{"startTimerForKey?key=t", "incrementKey?key=k",
                                      "endTimerForKey?key=t"}));
  EXPECT_TRUE(batchedCommandsFromBridgeString("mmbridge:batchedEvents").empty());
}

}  // namespace
}  // namespace ads::mediora
