// The pull family on the fixtures of the event family: the same records, with typed values.
#include "social/zu_twitter_lib_xml_parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "social/twitter_test_fixtures.h"

namespace social {
namespace {

using social::testing::twitterFixture;
using Recorder = social::testing::ParserRecorder;

// Parses the statuses fixture and expects exactly one success with two records whose values are
// typed: integer, boolean and date keys, plus a nested user record.
TEST(ZuTwitterLibXMLParserTest, StatusesAreTypedWithNestedUserRecords) {
  Recorder recorder;
  auto parser = ZuTwitterStatusesLibXMLParser::parserWithXML(
      twitterFixture("twitter_statuses.xml"), &recorder, "c", 0, 0, "http://127.0.0.1/");
  ASSERT_TRUE(parser);
  ASSERT_EQ(recorder.successes, 1);
  ASSERT_EQ(recorder.parsed.size(), 2u);
  const platform::Value& first = recorder.parsed[0];
  // One below the largest 64-bit integer: this passes only if ids are read as 64-bit integers,
  // because a double would round the value.
  EXPECT_EQ(first["id"].integerValue(), 9223372036854775806);
  EXPECT_TRUE(first["truncated"].isBoolean());
  EXPECT_FALSE(first["truncated"].boolValue());
  EXPECT_FALSE(first["favorited"].boolValue());
  ASSERT_TRUE(first["created_at"].isDate());
  // Tue Apr 07 22:52:51 +0000 2009
  EXPECT_DOUBLE_EQ(first["created_at"].asDate()->timeIntervalSinceReferenceDate, 260837571);
  EXPECT_EQ(first["text"].stringValue(), "I am <b>here</b> & there");
  EXPECT_FALSE(first.contains("in_reply_to_status_id"));  // no text: left out
  // The request type given to parserWithXML (here 0) is the one stored on each top-level record.
  EXPECT_EQ(first[kSourceAPIRequestTypeKey].integerValue(), 0);
  EXPECT_EQ(first["user"]["id"].integerValue(), 1401881);
  EXPECT_TRUE(first["user"]["protected"].boolValue());
  EXPECT_FALSE(first["user"].contains("following"));
  EXPECT_EQ(recorder.parsed[1]["text"].stringValue(), "second <status>");
  EXPECT_TRUE(recorder.parsed[1]["truncated"].boolValue());
}

// Each kind gets a different request and response type, so the check of 4 below shows that the
// request type is stored, not the response type 2.
TEST(ZuTwitterLibXMLParserTest, UsersMessagesAndRateLimit) {
  Recorder users;
  // The returned parser is discarded; every check reads the recorder.
  ZuTwitterUsersLibXMLParser::parserWithXML(twitterFixture("twitter_users.xml"), &users, "u", 4, 2);
  ASSERT_EQ(users.parsed.size(), 1u);
  EXPECT_EQ(users.parsed[0]["followers_count"].integerValue(), 12);
  EXPECT_FALSE(users.parsed[0]["protected"].boolValue());
  EXPECT_EQ(users.parsed[0][kSourceAPIRequestTypeKey].integerValue(), 4);

  Recorder messages;
  ZuTwitterMessagesLibXMLParser::parserWithXML(twitterFixture("twitter_direct_messages.xml"),
                                               &messages, "m", 2, 4);
  ASSERT_EQ(messages.parsed.size(), 1u);
  const platform::Value& message = messages.parsed[0];
  EXPECT_EQ(message["sender_id"].integerValue(), 1401881);
  EXPECT_TRUE(message["created_at"].isDate());
  EXPECT_EQ(message["sender"]["screen_name"].stringValue(), "dorian_t");
  EXPECT_TRUE(message["recipient"]["protected"].boolValue());

  Recorder misc;
  ZuTwitterMiscLibXMLParser::parserWithXML(twitterFixture("twitter_rate_limit.xml"), &misc, "r",
                                           3, 8);
  ASSERT_EQ(misc.parsed.size(), 1u);
  EXPECT_EQ(misc.parsed[0]["remaining-hits"].integerValue(), 19);
  EXPECT_EQ(misc.parsed[0]["hourly-limit"].integerValue(), 20);
  // reset-time is not among the typed keys, so it stays a string, while hourly-limit and
  // remaining-hits become integers.
  EXPECT_EQ(misc.parsed[0]["reset-time"].stringValue(), "2009-04-07T23:10:00+00:00");

  Recorder friends;
  // An element other than `hash` that has text becomes a one-entry dictionary; "true" stays a
  // string because the misc kind types only the `hash` counts.
  ZuTwitterMiscLibXMLParser::parserWithXML("<friends>true</friends>", &friends, "f", 3, 8);
  ASSERT_EQ(friends.parsed.size(), 1u);
  EXPECT_EQ(friends.parsed[0]["friends"].stringValue(), "true");
}

// An empty root counts as one success with zero records. Each malformed reply must give exactly
// one failure in the XML parser error domain.
TEST(ZuTwitterLibXMLParserTest, EmptyRootSucceedsAndBrokenRepliesFail) {
  Recorder empty;
  ZuTwitterStatusesLibXMLParser::parserWithXML("<statuses type=\"array\"></statuses>", &empty, "e",
                                               0, 0);
  EXPECT_EQ(empty.successes, 1);
  EXPECT_TRUE(empty.parsed.empty());

  // These are, in order, mismatched closing tags, an unclosed root and text with no element at
  // all.
  static const char* const kBroken[] = {"<statuses><status><id>1</id></statuses>",
                                        "<html><body>over capacity</body>", "not xml"};
  for (const char* reply : kBroken) {
    Recorder recorder;
    ZuTwitterStatusesLibXMLParser::parserWithXML(reply, &recorder, "b", 0, 0);
    EXPECT_EQ(recorder.successes, 0) << reply;
    EXPECT_EQ(recorder.failures, 1) << reply;
    EXPECT_EQ(recorder.error.domain, kXMLParserErrorDomain) << reply;
  }
}

TEST(ZuTwitterLibXMLParserTest, ADeeplyNestedReplyIsAnsweredOnceWithoutRecursion) {
  // The pull readers walk nested records in a loop: 100,000 levels cost no stack.
  std::string xml = "<statuses><status><id>1</id>";
  for (int i = 0; i < 100'000; ++i) xml += "<user>";
  for (int i = 0; i < 100'000; ++i) xml += "</user>";
  xml += "</status></statuses>";
  Recorder recorder;
  ZuTwitterStatusesLibXMLParser::parserWithXML(xml, &recorder, "deep", 0, 0);
  // Only a single answer is required: the reader may accept the depth or report it, but the
  // delegate is told exactly once.
  EXPECT_EQ(recorder.successes + recorder.failures, 1);
}

TEST(ZuTwitterLibXMLParserTest, DeclaredEntitiesAreNotSubstituted) {
  Recorder recorder;
  ZuTwitterStatusesLibXMLParser::parserWithXML(
      "<!DOCTYPE s [<!ENTITY a \"EXPANDED\"><!ENTITY f SYSTEM \"file:///etc/hostname\">]>"
      "<statuses><status><text>x&a;&f;</text></status></statuses>",
      &recorder, "x", 0, 0);
  // If the parse fails, parsed is empty and this loop checks nothing; the check of a single answer
  // below still applies.
  for (const auto& status : recorder.parsed) {
    EXPECT_EQ(status["text"].stringValue().find("EXPANDED"), std::string::npos);
  }
  EXPECT_EQ(recorder.successes + recorder.failures, 1);
}

}  // namespace
}  // namespace social
