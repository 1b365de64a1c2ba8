/*
 * Tests OARequestParameter: how it percent-encodes names and values, the "name=value" pair text,
 * and its setters, which are checked by comparing with a newly built parameter.
 */
#include "oauth/oa_request_parameter.h"

#include <gtest/gtest.h>

namespace oauth {
namespace {

struct EscapeCase {
  const char* text;
  const char* escaped;
};

// Each case text is used as both name and value, so one table checks both encoders; the text
// streamed after each check names the failing case.
TEST(OARequestParameterTest, LenientEscapingKeepsUrlCharactersAndEscapesTheRest) {
  static const EscapeCase kCases[] = {
      {"AZaz09", "AZaz09"},
      {"!$&'()*+,-./:;=?@_~", "!$&'()*+,-./:;=?@_~"},
      {" ", "%20"},
      {"\"#%<>[]^{}|\\`", "%22%23%25%3C%3E%5B%5D%5E%7B%7D%7C%5C%60"},
      {"a%20b", "a%2520b"},  // an escape already there is escaped again
      {"\n\x7f", "%0A%7F"},
      {"\xC3\xA9", "%C3%A9"},  // é as UTF-8, upper-case digits
      {"", ""},
  };
  for (const auto& c : kCases) {
    OARequestParameter parameter(c.text, c.text);
    EXPECT_EQ(parameter.URLEncodedName(), c.escaped) << c.text;
    EXPECT_EQ(parameter.URLEncodedValue(), c.escaped) << c.text;
  }
}

TEST(OARequestParameterTest, PairTextJoinsEscapedNameAndValue) {
  EXPECT_EQ(OARequestParameter("status", "a b").URLEncodedNameValuePair(), "status=a%20b");
  // The "=" stays even when name and value are both empty.
  EXPECT_EQ(OARequestParameter("", "").URLEncodedNameValuePair(), "=");
}

TEST(OARequestParameterTest, AccessorsReplaceValues) {
  OARequestParameter parameter("a", "1");
  parameter.setName("b");
  parameter.setValue("2");
  EXPECT_EQ(parameter, OARequestParameter("b", "2"));
}

}  // namespace
}  // namespace oauth
