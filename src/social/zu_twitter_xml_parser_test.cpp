/*
 * Exercises the four reply parser families by handing each an XML reply through parserWithXML and
 * checking what reaches a recording delegate before the call returns: either one success with the
 * parsed dictionaries, or one failure in the XML parser error domain. For statuses, users and
 * messages, the fourth argument is stamped on each top-level record under
 * kSourceAPIRequestTypeKey. The fifth argument comes back as the response type. Values stay text,
 * except certain flags, which become booleans, and the rate limit's remaining hits, which becomes
 * an integer. Nested records become dictionaries, and nesting is capped at kMaxReplyDepth.
 */
#include "social/zu_twitter_xml_parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "social/reply_xml_parser.h"
#include "social/twitter_test_fixtures.h"

namespace social {
namespace {

using social::testing::twitterFixture;
using Recorder = social::testing::ParserRecorder;

using Factory = std::function<std::unique_ptr<ZuTwitterXMLParser>(
    std::string_view, ZuTwitterParserDelegate*, std::string, std::int32_t, std::int32_t)>;

TEST(ZuTwitterStatusesParserTest, TwoStatusesWithNestedUsersTypedFlagsAndSourceStamp) {
  Recorder recorder;
  // The recorder is checked right after this call, so parsing and every delegate callback happen
  // inside parserWithXML; the identifier and both type numbers pass straight through.
  auto parser = ZuTwitterStatusesParser::parserWithXML(twitterFixture("twitter_statuses.xml"),
                                                       &recorder, "conn-1", 0, 0);
  ASSERT_EQ(recorder.successes, 1);
  EXPECT_EQ(recorder.failures, 0);
  EXPECT_EQ(recorder.identifier, "conn-1");
  EXPECT_EQ(recorder.responseType, 0);
  // The fixture holds two status records; both reach the delegate in document order.
  ASSERT_EQ(recorder.parsed.size(), 2u);

  const platform::Value& first = recorder.parsed[0];
  // Dates and 64-bit ids stay text, exactly as sent.
  EXPECT_EQ(first["created_at"].stringValue(), "Tue Apr 07 22:52:51 +0000 2009");
  EXPECT_EQ(first["id"].stringValue(), "9223372036854775806");
  // Predefined entities are read; the markup they spell stays text.
  EXPECT_EQ(first["text"].stringValue(), "I am <b>here</b> & there");
  // truncated is one of the typed flags, so it is stored as a boolean and not as its text.
  EXPECT_TRUE(first["truncated"].isBoolean());
  EXPECT_FALSE(first["truncated"].boolValue());
  // An empty element that is not a flag yields an empty string rather than being left out.
  EXPECT_EQ(first["in_reply_to_status_id"].stringValue(), "");
  // favorited is not one of the typed flags.
  EXPECT_EQ(first["favorited"].stringValue(), "false");
  EXPECT_EQ(first[kSourceAPIRequestTypeKey].integerValue(), 0);
  ASSERT_TRUE(first["user"].isDictionary());
  EXPECT_EQ(first["user"]["screen_name"].stringValue(), "dorian_t");
  EXPECT_TRUE(first["user"]["protected"].boolValue());
  // An empty <following/> is false; a nested record carries no stamp.
  EXPECT_TRUE(first["user"]["following"].isBoolean());
  EXPECT_FALSE(first["user"]["following"].boolValue());
  EXPECT_FALSE(first["user"].contains(kSourceAPIRequestTypeKey));
  // The text between </user> and </status> is not kept anywhere.
  EXPECT_FALSE(first.contains("status"));

  const platform::Value& second = recorder.parsed[1];
  // The escaped angle brackets in this record's text are read as literal characters, not as a
  // nested element.
  EXPECT_EQ(second["text"].stringValue(), "second <status>");
  EXPECT_TRUE(second["truncated"].boolValue());
  EXPECT_TRUE(second["user"]["following"].boolValue());
  EXPECT_FALSE(second["user"]["protected"].boolValue());
  // The parser keeps the same records it handed to the delegate.
  EXPECT_EQ(parser->parsedObjects().size(), 2u);
}

// A record that already has a source_api_request_type element keeps its text "x"; only the record
// without one gets the integer 5.
TEST(ZuTwitterStatusesParserTest, RequestTypeIsStampedAsGivenAndNotOverwritten) {
  Recorder recorder;
  ZuTwitterStatusesParser::parserWithXML(
      "<statuses><status><id>1</id><source_api_request_type>x</source_api_request_type>"
      "</status><status><id>2</id></status></statuses>",
      &recorder, "c", 5, 1);
  ASSERT_EQ(recorder.parsed.size(), 2u);
  EXPECT_EQ(recorder.parsed[0][kSourceAPIRequestTypeKey].stringValue(), "x");
  EXPECT_EQ(recorder.parsed[1][kSourceAPIRequestTypeKey].integerValue(), 5);
  EXPECT_EQ(recorder.responseType, 1);
}

TEST(ZuTwitterUsersParserTest, UsersCarryTheirStatus) {
  Recorder recorder;
  ZuTwitterUsersParser::parserWithXML(twitterFixture("twitter_users.xml"), &recorder, "u", 4, 2);
  ASSERT_EQ(recorder.parsed.size(), 1u);
  const platform::Value& user = recorder.parsed[0];
  EXPECT_EQ(user["screen_name"].stringValue(), "ana");
  EXPECT_EQ(user["followers_count"].stringValue(), "12");
  EXPECT_FALSE(user["protected"].boolValue());
  EXPECT_EQ(user[kSourceAPIRequestTypeKey].integerValue(), 4);
  // The embedded status becomes a nested dictionary whose truncated flag is typed like a top-level
  // status's.
  EXPECT_EQ(user["status"]["text"].stringValue(), "latest");
  EXPECT_FALSE(user["status"]["truncated"].boolValue());
}

TEST(ZuTwitterMessagesParserTest, MessagesCarrySenderAndRecipient) {
  Recorder recorder;
  ZuTwitterMessagesParser::parserWithXML(twitterFixture("twitter_direct_messages.xml"), &recorder,
                                         "m", 2, 4);
  ASSERT_EQ(recorder.parsed.size(), 1u);
  const platform::Value& message = recorder.parsed[0];
  EXPECT_EQ(message["text"].stringValue(), "all your bases");
  EXPECT_EQ(message["sender_screen_name"].stringValue(), "dorian_t");
  // The sender appears twice: as flat sender_screen_name text and inside the nested sender
  // dictionary.
  EXPECT_EQ(message["sender"]["screen_name"].stringValue(), "dorian_t");
  EXPECT_FALSE(message["sender"]["protected"].boolValue());
  EXPECT_EQ(message["recipient"]["screen_name"].stringValue(), "ana");
  EXPECT_TRUE(message["recipient"]["protected"].boolValue());
  EXPECT_EQ(message[kSourceAPIRequestTypeKey].integerValue(), 2);
}

TEST(ZuTwitterMiscParserTest, RateLimitIsOneDictionaryWithRemainingHitsAsInteger) {
  Recorder recorder;
  ZuTwitterMiscParser::parserWithXML(twitterFixture("twitter_rate_limit.xml"), &recorder, "r", 3,
                                     8);
  ASSERT_EQ(recorder.parsed.size(), 1u);
  const platform::Value& hash = recorder.parsed[0];
  // Only remaining-hits is converted to an integer; hourly-limit and reset-time stay text.
  EXPECT_TRUE(hash["remaining-hits"].isNumber());
  EXPECT_EQ(hash["remaining-hits"].integerValue(), 19);
  EXPECT_EQ(hash["hourly-limit"].stringValue(), "20");
  EXPECT_EQ(hash["reset-time"].stringValue(), "2009-04-07T23:10:00+00:00");
  EXPECT_TRUE(hash.contains("hash"));
  // Misc replies carry no request-type stamp, even though 3 was passed.
  EXPECT_FALSE(hash.contains(kSourceAPIRequestTypeKey));
}

TEST(ZuTwitterMiscParserTest, FriendshipAnswerIsItsRootText) {
  Recorder recorder;
  ZuTwitterMiscParser::parserWithXML("<friends>true</friends>", &recorder, "f", 3, 8);
  ASSERT_EQ(recorder.parsed.size(), 1u);
  // A root holding only text yields one dictionary that maps the root name to that text, and
  // "true" is not typed.
  EXPECT_EQ(recorder.parsed[0]["friends"].stringValue(), "true");
}

struct FamilyCase {
  const char* name;
  Factory factory;
};

// One table of factories, so the failure tests can loop over all four families with the same
// arguments.
const FamilyCase kFamilies[] = {
    {"statuses", &ZuTwitterStatusesParser::parserWithXML},
    {"users", &ZuTwitterUsersParser::parserWithXML},
    {"messages", &ZuTwitterMessagesParser::parserWithXML},
    {"misc", &ZuTwitterMiscParser::parserWithXML},
};

TEST(ZuTwitterXMLParserTest, EmptyRootSucceedsWithNoItems) {
  // Only the first three families run here, and all of them get a statuses root, so the expected
  // success does not depend on the root element's name.
  for (const auto& family : {kFamilies[0], kFamilies[1], kFamilies[2]}) {
    Recorder recorder;
    family.factory("<statuses type=\"array\">\n</statuses>", &recorder, "e", 0, 0);
    EXPECT_EQ(recorder.successes, 1) << family.name;
    EXPECT_TRUE(recorder.parsed.empty()) << family.name;
  }
}

TEST(ZuTwitterXMLParserTest, MalformedRepliesFailOnceWithTheXMLDomain) {
  // Each reply is malformed differently: it is empty, leaves a status unclosed, leaves html
  // unclosed, or is plain text. Every family must fail exactly once, with a nonzero code and the
  // caller's identifier.
  static const char* const kReplies[] = {
      "",
      "<statuses><status><id>1</id></statuses>",
      "<html><body>Twitter is over capacity</body>",
      "not xml at all",
  };
  for (const auto& family : kFamilies) {
    for (const char* reply : kReplies) {
      Recorder recorder;
      family.factory(reply, &recorder, "bad", 0, 0);
      EXPECT_EQ(recorder.successes, 0) << family.name << ": " << reply;
      ASSERT_EQ(recorder.failures, 1) << family.name << ": " << reply;
      EXPECT_EQ(recorder.error.domain, kXMLParserErrorDomain);
      EXPECT_NE(recorder.error.code, 0);
      EXPECT_EQ(recorder.identifier, "bad");
    }
  }
}

TEST(ZuTwitterXMLParserTest, DeclaredEntitiesAreNeverExpanded) {
  // A reply that uses entities it declares (here the start of an expansion bomb and an
  // external file) is refused: they are never substituted, no file is read.
  const std::string reply =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE statuses [\n"
      "  <!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n"
      "  <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
      "  <!ENTITY file SYSTEM \"file:///etc/hostname\">\n"
      "]>\n"
      "<statuses><status><text>[&b;][&file;]</text></status></statuses>";
  Recorder recorder;
  ZuTwitterStatusesParser::parserWithXML(reply, &recorder, "x", 0, 0);
  // No success at all: the reply is refused as a whole rather than read with the entity references
  // left in place.
  EXPECT_EQ(recorder.successes, 0);
  EXPECT_EQ(recorder.failures, 1);
  EXPECT_EQ(recorder.error.domain, kXMLParserErrorDomain);
}

// `depth` records nested inside the first item, each holding the next, as a hostile reply
// sends them.
std::string nestedReply(std::string_view root, std::string_view item, std::string_view nested,
                        int depth) {
  // For example, nestedReply("r", "i", "n", 2) gives
  // <r><i><id>1</id><n><n><id>2</id></n></n></i></r>.
  std::string xml = "<" + std::string(root) + "><" + std::string(item) + "><id>1</id>";
  for (int i = 0; i < depth; ++i) xml += "<" + std::string(nested) + ">";
  xml += "<id>2</id>";
  for (int i = 0; i < depth; ++i) xml += "</" + std::string(nested) + ">";
  return xml + "</" + std::string(item) + "></" + std::string(root) + ">";
}

TEST(ZuTwitterXMLParserTest, DeeplyNestedRecordsFailCleanlyAndShallowOnesAreRead) {
  struct Case {
    const char* name;
    Factory factory;
    const char* root;
    const char* item;
    const char* nested;
  };
  const Case cases[] = {
      {"statuses", &ZuTwitterStatusesParser::parserWithXML, "statuses", "status", "user"},
      {"users", &ZuTwitterUsersParser::parserWithXML, "users", "user", "status"},
      {"messages", &ZuTwitterMessagesParser::parserWithXML, "direct-messages", "direct_message",
       "sender"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 100,000 levels overflowed the stack when the records were turned into values.
    Recorder deep;
    c.factory(nestedReply(c.root, c.item, c.nested, 100'000), &deep, "deep", 0, 0);
    EXPECT_EQ(deep.successes, 0);
    ASSERT_EQ(deep.failures, 1);
    EXPECT_EQ(deep.error.domain, kXMLParserErrorDomain);
    // The failure must come from the depth check, which is named in the error text, and not from
    // some other parse error.
    EXPECT_NE(deep.error.localizedDescription().find("deeper than 256"), std::string::npos)
        << deep.error.localizedDescription();

    // Within the limit (root and item take two levels) the reply is read whole.
    Recorder shallow;
    // Root and item add two levels and the innermost id adds one more, so the deepest element sits
    // exactly at kMaxReplyDepth.
    c.factory(nestedReply(c.root, c.item, c.nested, kMaxReplyDepth - 3), &shallow, "ok", 0, 0);
    ASSERT_EQ(shallow.successes, 1) << shallow.error.localizedDescription();
    // Walks down the nested dictionaries until the entry is no longer a dictionary; the count and
    // the innermost id "2" show that no level was dropped.
    const platform::Value* record = &shallow.parsed.at(0);
    int levels = 0;
    while ((*record)[c.nested].isDictionary()) {
      record = &(*record)[c.nested];
      ++levels;
    }
    EXPECT_EQ(levels, kMaxReplyDepth - 3);
    EXPECT_EQ((*record)["id"].stringValue(), "2");
  }
}

TEST(ZuTwitterXMLParserTest, NoDelegateIsAllowed) {
  auto parser = ZuTwitterStatusesParser::parserWithXML(twitterFixture("twitter_statuses.xml"),
                                                       nullptr, "n", 0, 0);
  // Without a delegate the parse still runs, and its records are kept on the parser.
  EXPECT_EQ(parser->parsedObjects().size(), 2u);
}

}  // namespace
}  // namespace social
