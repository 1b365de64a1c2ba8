/*
 * Tests the binary form of Mediora records and the text and transport code around it. Writing
 * tests compare encode() output with expected bytes and with the thrift walker, a separate reader
 * and writer that turns bare structs into Node trees and back. Reading tests build replies with
 * the walker or byte by byte, then check that decode() keeps known fields and skips the rest. They
 * also check that it answers nothing for cut data, sizes the data cannot back, unknown type bytes
 * and deep nesting. The last groups cover TNSDataTransport reads and writes and the description()
 * text of records.
 */
#include "ads/mediora/mediora_thrift.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "platform/base/error.h"
#include "support/thrift_walker.h"

namespace ads::mediora {
namespace {

namespace tw = testsupport::thrift;
using tw::Node;
using tw::Type;
using namespace ads::mediora::thrift;

// Two lowercase digits per byte, high nibble first, so the byte 0x0b becomes "0b".
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xf];
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Writing

TEST(MedioraThriftWriteTest, RunWithOnlyAnIdIsOneFieldAndTheStop) {
  thrift::Run run;
  run.__set_id("1");
  const std::string bytes = encode(run);
  // Type byte 0x0b (text), id 1 as two big-endian bytes, length 1 as four big-endian bytes, the
  // text "1" (0x31), then the stop byte: 8 bytes in all.
  EXPECT_EQ(hex(bytes),
            "0b"
            "0001"
            "00000001"
            "31"
            "00");
  // The walker reads the same bytes independently, so the check does not rest on the generated
  // reader.
  Node tree = tw::decodeStruct(bytes);
  ASSERT_EQ(tree.fieldIds(), std::vector<std::int16_t>{1});
  EXPECT_EQ(tree.field(1)->type, Type::String);
  EXPECT_EQ(tree.field(1)->text, "1");
}

TEST(MedioraThriftWriteTest, AdEventWithOnlyScalarsWritesEveryScalarZerosIncluded) {
  AdEvent event;
  event.__set_conn(0);
  event.__set_lat(0);
  event.__set_lon(0);
  event.__set_alt(0);
  event.__set_uCount(0);
  event.__set_uDur(0);
  event.__set_horizontalAccuracy(0);
  event.__set_verticalAccuracy(0);
  event.__set_adExit(0);
  event.__set_countHr(0);
  event.__set_countDay(0);
  event.__set_countMon(0);
  event.__set_direction(0);
  event.__set_directionAccuracy(0);
  event.__set_adIsAClone(0);
  // Each setter marks its field as set, so all fifteen are written though every value is zero;
  // unset fields never appear.
  Node tree = tw::decodeStruct(encode(event));
  EXPECT_EQ(tree.fieldIds(),
            (std::vector<std::int16_t>{5, 6, 7, 8, 9, 10, 12, 13, 15, 16, 17, 18, 24, 25, 30}));
  // Both members are checked, which covers the integer fields and the double fields alike.
  for (const auto& f : tree.fields) {
    EXPECT_EQ(f.value.integer, 0) << f.id;
    EXPECT_EQ(f.value.real, 0) << f.id;
  }
  // Spot checks of wire types: an i32, a double and an i16 field.
  EXPECT_EQ(tree.field(5)->type, Type::I32);
  EXPECT_EQ(tree.field(6)->type, Type::Double);
  EXPECT_EQ(tree.field(30)->type, Type::I16);
}

// Covers each container kind: maps, lists of records, an empty but set list, a default Run and
// extreme integers. Texts include a quote, a newline and a non-ASCII character.
BroadcastData fullBroadcast() {
  MMStringData s;
  s.__set_key("name");
  s.__set_value("v\"al\nue");
  MMNumberData n;
  n.__set_key("MMUserCount");
  n.__set_value(-2.5);
  MMAdEventURL url;
  url.__set_id(1);
  url.__set_url("http://example.invalid/a?b=c");
  url.__set_visitCount(3);
  MMAdEventBreadcrumb crumb;
  crumb.__set_urlID(1);
  crumb.__set_duration(12.25);
  crumb.__set_viewStart("2011-03-04T05:06:07+0000");

  Event event;
  event.__set_eventID("17");
  event.__set_key("MMRunStartEvent");
  event.__set_time("2011-03-04T05:06:07+0000");
  event.__set_conn(2);
  event.__set_lat(52.5);
  event.__set_uDict({{"a", "1"}, {"b", "é"}});
  event.__set_stringValues({s});
  event.__set_numericValues({n, n});
  event.__set_durationValues({});

  AdEvent adEvent;
  adEvent.__set_eventID("18");
  adEvent.__set_adID("ad-1");
  adEvent.__set_urlCounts({{"http://x.invalid", 4}});
  adEvent.__set_breadcrumbs({crumb});
  adEvent.__set_visitedAdEventLinks({url});
  adEvent.__set_adIsAClone(1);
  adEvent.__set_adExit(3);

  thrift::Run run;
  run.__set_id("4294967295");
  // -9'000'000'000 needs 64 bits; -32768 and 32767 are the ends of the 16-bit range.
  run.__set_interval(-9'000'000'000LL);
  run.__set_dur(32767);
  run.__set_abEnd(true);
  run.__set_countHr(-32768);
  run.__set_events({event});
  run.__set_adEvents({adEvent, adEvent});
  run.__set_rev("x86_64");

  BroadcastData data;
  data.__set_time("2011-03-04T05:06:07+0000");
  data.__set_locTrOn(false);
  data.__set_locSrvOn(true);
  data.__set_lat(-33.75);
  // The default Run has no field set, so it is written as its stop byte alone (checked below as an
  // empty field list).
  data.__set_runs({run, thrift::Run()});
  data.__set_rev("x86_64");
  return data;
}

TEST(MedioraThriftWriteTest, FullBroadcastRoundTripsThroughTheRuntimeAndTheWalker) {
  const BroadcastData data = fullBroadcast();
  const std::string bytes = encode(data);
  // The generated reader must give back a record equal to the one written, set flags included.
  std::optional<BroadcastData> back = decode<BroadcastData>(bytes);
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == data);

  // The walker reads the same bytes exactly and writes them back unchanged.
  Node tree = tw::decodeStruct(bytes);
  // Re-encoding the tree byte for byte shows the walker and encode() agree on every header, length
  // and stop byte.
  EXPECT_EQ(tw::encode(tree), bytes);
  // Six ids for the six fields fullBroadcast sets; unset ids are absent.
  EXPECT_EQ(tree.fieldIds(), (std::vector<std::int16_t>{1, 2, 3, 4, 9, 10}));
  const Node& runs = *tree.field(9);
  ASSERT_EQ(runs.elemType, Type::Struct);
  ASSERT_EQ(runs.elements.size(), 2u);
  const Node& run = runs.elements[0];
  EXPECT_EQ(run.field(1)->text, "4294967295");
  EXPECT_EQ(run.field(3)->integer, -9'000'000'000LL);
  EXPECT_EQ(run.field(11)->integer, -32768);
  EXPECT_TRUE(runs.elements[1].fields.empty());
  const Node& adEvents = *run.field(14);
  EXPECT_EQ(adEvents.elements.size(), 2u);
  // The walker keeps a map's keys and values alternately in elements, so elements[1] is the first
  // entry's value, 4.
  const Node& urlCounts = *adEvents.elements[0].field(14);
  EXPECT_EQ(urlCounts.elemType, Type::String);
  EXPECT_EQ(urlCounts.valueType, Type::I16);
  EXPECT_EQ(urlCounts.elements[1].integer, 4);
  const Node& events = *run.field(15);
  EXPECT_EQ(events.elements[0].field(18)->elements.size(), 0u);  // set and empty
}

// ---------------------------------------------------------------------------------------
// Reading

// A reply of the tracking server with a few fields, as a tree.
Node actionResponse() {
  // Field 1 is receivedEvents, 3 minBroadcastInterval, 4 broadcastURL and 11 shutdown, as the
  // checks below read them.
  return Node::record({
      {1, Node::list(Type::String, {Node::string("17"), Node::string("18")})},
      {3, Node::i32(600)},
      {4, Node::string("http://127.0.0.1:9/event")},
      {11, Node::boolean(false)},
  });
}

TEST(MedioraThriftReadTest, ReadsFieldsWhateverTheirOrderAndSkipsWhatItDoesNotKnow) {
  struct Case {
    const char* name;
    Node reply;
  };
  Node shuffled = actionResponse();
  // Swapping the first and last fields puts shutdown first and receivedEvents last.
  std::swap(shuffled.fields[0], shuffled.fields[3]);
  Node unknown = actionResponse();
  // Unknown id 99 holds a record with a list of doubles, so skipping must descend into nested
  // containers.
  unknown.fields.insert(unknown.fields.begin() + 1,
                        {99, Node::record({{1, Node::list(Type::Double, {Node::dbl(1)})}})});
  // A negative id with an empty map, after the known fields.
  unknown.fields.push_back({-4, Node::map(Type::String, Type::I64, {})});
  Node otherType = actionResponse();
  // Known ids with other wire types are skipped and leave the field unset.
  otherType.fields.insert(otherType.fields.begin(), {5, Node::i32(7)});
  otherType.fields.push_back({2, Node::string("not a list")});
  const Case cases[] = {
      {"in order", actionResponse()},
      {"out of order", shuffled},
      {"unknown ids", unknown},
      {"known ids of another wire type", otherType},
  };
  // Every case must yield the same four fields and leave clientToken and receivedAdEvents unset.
  for (const auto& c : cases) {
    auto reply = decode<ECActionResponse>(tw::encode(c.reply));
    ASSERT_TRUE(reply) << c.name;
    EXPECT_TRUE(reply->__isset.receivedEvents) << c.name;
    EXPECT_EQ(reply->receivedEvents, (std::vector<std::string>{"17", "18"})) << c.name;
    EXPECT_EQ(reply->minBroadcastInterval, 600) << c.name;
    EXPECT_EQ(reply->broadcastURL, "http://127.0.0.1:9/event") << c.name;
    EXPECT_TRUE(reply->__isset.shutdown) << c.name;
    EXPECT_FALSE(reply->shutdown) << c.name;
    EXPECT_FALSE(reply->__isset.clientToken) << c.name;
    EXPECT_FALSE(reply->__isset.receivedAdEvents) << c.name;
  }
}

TEST(MedioraThriftReadTest, EmptyStructReadsWithEveryFlagClear) {
  // A lone zero byte is the stop byte: a record with no fields, equal to a default one.
  auto reply = decode<ECActionResponse>(std::string(1, '\0'));
  ASSERT_TRUE(reply);
  EXPECT_TRUE(*reply == ECActionResponse());
  EXPECT_FALSE(reply->__isset.broadcastURL);
}

TEST(MedioraThriftReadTest, EmptyAdDownloadListIsSetAndEmpty) {
  // A count of 0 passes the size check (0 elements need 0 bytes), and the list is marked set
  // though empty.
  auto reply =
      decode<MMSlotZeroResponse>(tw::encode(Node::record({{1, Node::list(Type::Struct, {})}})));
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->__isset.adDownloads);
  EXPECT_TRUE(reply->adDownloads.empty());
}

// Two downloads, each with a nested list of records and a nested record, so cuts land at every
// nesting level.
Node slotZeroResponse() {
  Node download = Node::record({
      {1, Node::string("ad-7")},
      {2, Node::i16(3)},
      {3, Node::string("http://127.0.0.1:9/ad-7.zip")},
      {4, Node::list(Type::Struct, {Node::record({{1, Node::i16(4)}})})},
      {5, Node::string("<plist/>")},
      {6, Node::record({{1, Node::string("c")}})},
  });
  return Node::record({{1, Node::list(Type::Struct, {download, download})}});
}

TEST(MedioraThriftReadTest, ValidReplyReadsAndEveryCutOfItDoesNot) {
  const std::string bytes = tw::encode(slotZeroResponse());
  auto whole = decode<MMSlotZeroResponse>(bytes);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->adDownloads.size(), 2u);
  EXPECT_EQ(whole->adDownloads[1].adID, "ad-7");
  EXPECT_EQ(whole->adDownloads[1].adVersion, 3);
  EXPECT_EQ(whole->adDownloads[1].updates.at(0).adVersion, 4);
  EXPECT_EQ(whole->adDownloads[1].adControl.adControl, "c");
  // Every prefix, the empty one included, must fail: a read past the end throws, and decode()
  // turns that into nothing.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(decode<MMSlotZeroResponse>(std::string_view(bytes).substr(0, cut))) << cut;
}

// A field header and the bytes after it, by hand: sizes that no walker tree would write.
std::string fieldWithRawBody(Type type, std::int16_t id, std::string body) {
  // Type byte, then the id high byte first, then `body` unchanged; no length is checked or added.
  std::string out;
  out += static_cast<char>(type);
  out += static_cast<char>(id >> 8);
  out += static_cast<char>(id & 0xff);
  return out + body;
}

// Most significant byte first, e.g. 1'000'000 = 0x000f4240 gives 00 0f 42 40.
std::string bigEndian32(std::uint32_t v) {
  std::string out;
  for (int i = 3; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

// These run with ASan's allocation limit at 64 MB (see CMakeLists.txt): a reader that
// makes room for what a header announces fails the test.
TEST(MedioraThriftReadTest, SizesThatTheDataCannotBackAreRefused) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Sixteen zero bytes after a header give the reader data to go on, so refusals do not come only
  // from the data ending.
  const std::string tail(16, '\0');
  // 0x7fffffff, 1'000'000 and the byte-typed list exceed kMaxRecordsInList; 0xffffffff reads as -1
  // and is refused as negative. 0x40000000 texts need 4 × 2^30 = 2^32 bytes, more than the 16
  // left. 0x7f and 0xee name no wire type.
  const Case slotCases[] = {
      {"2^31-1 records in 20 bytes",
       fieldWithRawBody(Type::List, 1, "\x0c" + bigEndian32(0x7fffffff)) + tail},
      {"a million records in 5 bytes",
       fieldWithRawBody(Type::List, 1, "\x0c" + bigEndian32(1'000'000))},
      {"negative list count", fieldWithRawBody(Type::List, 1, "\x0c" + bigEndian32(0xffffffff))},
      {"records announced as bytes",
       fieldWithRawBody(Type::List, 1, "\x03" + bigEndian32(1'000'000)) + std::string(64, '\0')},
      {"records announced as texts",
       fieldWithRawBody(Type::List, 1, "\x0b" + bigEndian32(0x40000000)) + tail},
      {"unknown element type", fieldWithRawBody(Type::List, 1, "\x7f" + bigEndian32(1)) + tail},
      {"unknown field type", std::string("\x7f\x00\x01") + tail},
      {"unknown map value type",
       fieldWithRawBody(Type::Map, 7, "\x0b\xee" + bigEndian32(1)) + tail},
  };
  // The element type in the header is refused before the generated reader makes room for the
  // count.
  for (const auto& c : slotCases) EXPECT_FALSE(decode<MMSlotZeroResponse>(c.bytes)) << c.name;

  // A text length of 0x7fffffff exceeds the string limit set from the message size (23 bytes
  // here). 2^28 map entries of two texts need 8 bytes each, 2^31 in all, and are refused on the
  // skip path. The 2^29 doubles exceed the record cap, which applies to every non-text list and,
  // through readListBegin_virt, to sets.
  const Case actionCases[] = {
      {"negative text length", fieldWithRawBody(Type::String, 4, bigEndian32(0xffffffff))},
      {"huge text length", fieldWithRawBody(Type::String, 4, bigEndian32(0x7fffffff)) + tail},
      {"2^30 texts, whose byte count overflows 32 bits",
       fieldWithRawBody(Type::List, 1, "\x0b" + bigEndian32(0x40000000)) + tail},
      {"2^28 map entries in a skipped field",
       fieldWithRawBody(Type::Map, 99, "\x0b\x0b" + bigEndian32(0x10000000)) + tail},
      {"2^29 doubles in a skipped list",
       fieldWithRawBody(Type::List, 99, "\x04" + bigEndian32(0x20000000)) + tail},
      {"2^29 doubles in a skipped set",
       fieldWithRawBody(Type::Set, 99, "\x04" + bigEndian32(0x20000000)) + tail},
  };
  for (const auto& c : actionCases) EXPECT_FALSE(decode<ECActionResponse>(c.bytes)) << c.name;
}

TEST(MedioraThriftReadTest, ListsOfRecordsStopAtTheCap) {
  // `count` empty records, each one stop byte, then the reply's own stop byte: at 10,000 the list
  // needs 10,000 of the 10,001 bytes left.
  auto reply = [](std::size_t count) {
    return fieldWithRawBody(Type::List, 1,
                            "\x0c" + bigEndian32(static_cast<std::uint32_t>(count))) +
           std::string(count, '\0') + std::string(1, '\0');
  };
  auto atCap = decode<MMSlotZeroResponse>(reply(kMaxRecordsInList));
  ASSERT_TRUE(atCap);
  EXPECT_EQ(atCap->adDownloads.size(), kMaxRecordsInList);
  // 10,001 passes the byte check (10,002 bytes left) and is refused by the cap alone.
  EXPECT_FALSE(decode<MMSlotZeroResponse>(reply(kMaxRecordsInList + 1)));

  // Lists of texts may be longer: a reply acknowledges every event it stored.
  std::vector<Node> ids;
  // 12,000 texts pass because text lists use INT32_MAX as their cap; each needs at least its
  // 4-byte length, 48,000 bytes, and all are present.
  for (int i = 0; i < 12'000; ++i) ids.push_back(Node::string(std::to_string(i)));
  auto longList = decode<ECActionResponse>(
      tw::encode(Node::record({{1, Node::list(Type::String, std::move(ids))}})));
  ASSERT_TRUE(longList);
  EXPECT_EQ(longList->receivedEvents.size(), 12'000u);
}

// A reply whose unknown field 9 nests records `depth` levels deep.
std::string nested(int depth) {
  // Starts at one level and wraps once per step, so `inner` is `depth` levels deep; the reply adds
  // one more.
  Node inner = Node::record({});
  for (int i = 1; i < depth; ++i) inner = Node::record({{1, inner}});
  // Field 4 follows the nested field, so reading broadcastURL requires getting past the skip.
  return tw::encode(Node::record({{9, inner}, {4, Node::string("http://x.invalid/")}}));
}

TEST(MedioraThriftReadTest, NestingPastTheRecursionLimitIsRefused) {
  // 60 levels plus the reply stays within the 64-level limit the header names; 70 and 1000 exceed
  // it.
  auto shallow = decode<ECActionResponse>(nested(60));
  ASSERT_TRUE(shallow);
  EXPECT_EQ(shallow->broadcastURL, "http://x.invalid/");
  EXPECT_FALSE(decode<ECActionResponse>(nested(70)));
  EXPECT_FALSE(decode<ECActionResponse>(nested(1000)));
}

// ---------------------------------------------------------------------------------------
// The transport

TEST(TNSDataTransportTest, ShortReadCopiesNothingKeepsThePositionAndThrows) {
  const std::string data = "abc";
  TNSDataTransport transport{std::string_view(data)};
  std::uint8_t buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(transport.readAll(buffer, 1), 1u);
  EXPECT_EQ(transport.position(), 1u);
  // Only 2 bytes are left for a 3-byte read: it throws before copying, so the buffer and the
  // position stay as they were.
  EXPECT_THROW(transport.readAll(buffer + 1, 3), apache::thrift::TException);
  EXPECT_EQ(transport.position(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "axxx");
  // After the failed read, the two remaining bytes can still be read.
  EXPECT_EQ(transport.readAll(buffer, 2), 2u);
  EXPECT_EQ(transport.position(), 3u);
}

TEST(TNSDataTransportTest, WritingNeedsMutableData) {
  // A transport over a string_view can only be read; writing throws platform::Exception with this
  // reason.
  TNSDataTransport readOnly{std::string_view("abc")};
  const std::uint8_t byte = 1;
  try {
    readOnly.write(&byte, 1);
    FAIL() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.reason(),
              "You must initialize this object with mutable data if you intend to write to it.");
  }

  std::string buffer = "ab";
  TNSDataTransport writable(&buffer);
  // A transport over a string pointer appends to what the string already holds rather than
  // overwriting it.
  writable.write(reinterpret_cast<const std::uint8_t*>("cd"), 2);
  writable.flush();
  EXPECT_EQ(buffer, "abcd");
}

// ---------------------------------------------------------------------------------------
// Descriptions

TEST(MedioraThriftDescriptionTest, FreshRecordListsEveryFieldAsNull) {
  // Unset texts print as "(null)" in quotes, unset lists as (null) without quotes.
  EXPECT_EQ(description(MMStringData()), "MMStringData(key:\"(null)\",value:\"(null)\")");
  EXPECT_EQ(description(MMSlotZeroResponse()), "MMSlotZeroResponse(adDownloads:(null))");
}

TEST(MedioraThriftDescriptionTest, RunShowsItsFieldsInIdOrder) {
  thrift::Run run;
  run.__set_id("7");
  run.__set_countHr(3);
  // Unset numbers and the bool print 0, and every field is listed in id order whether set or not.
  EXPECT_EQ(description(run),
            "Run(id:\"7\",appVersion:\"(null)\",interval:0,start:\"(null)\",dur:0,abEnd:0,"
            "first:0,firstHr:0,firstDay:0,firstMon:0,countHr:3,countDay:0,countMon:0,"
            "adEvents:(null),events:(null),systemVersion:\"(null)\",rev:\"(null)\")");
}

TEST(MedioraThriftDescriptionTest, ListsMapsAndRecordsNest) {
  MMStringData s;
  s.__set_key("k");
  s.__set_value("a \"b\"");
  Event event;
  event.__set_stringValues({s, MMStringData()});
  event.__set_uDict({{"x", "y"}});
  const std::string text = description(event);
  // Maps print in braces as `"key" = "value";` lines, and lists in parentheses one element per
  // line, indented four spaces. Quotes inside a record's text field appear as written, while texts
  // in a list have them backslash-escaped.
  EXPECT_NE(text.find("uDict:{\n    \"x\" = \"y\";\n}"), std::string::npos) << text;
  EXPECT_NE(text.find("stringValues:(\n    MMStringData(key:\"k\",value:\"a \"b\"\"),\n"
                      "    MMStringData(key:\"(null)\",value:\"(null)\")\n)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("numericValues:(null)"), std::string::npos) << text;

  ECActionResponse reply;
  reply.__set_receivedEvents({});
  reply.__set_adInstructions({"a\"b"});
  const std::string replyText = description(reply);
  // An empty but set list prints as an open and a close parenthesis on separate lines.
  EXPECT_NE(replyText.find("receivedEvents:(\n)"), std::string::npos) << replyText;
  EXPECT_NE(replyText.find("adInstructions:(\n    \"a\\\"b\"\n)"), std::string::npos) << replyText;
}

TEST(MedioraThriftDescriptionTest, RealsUsePosixFormattingInAnyLocale) {
  MMNumberData n;
  n.__set_key("k");
  n.__set_value(-1234.5);
  // The locale name is copied before switching, because the pointer setlocale returns may change
  // on the next call.
  const char* previous = std::setlocale(LC_ALL, nullptr);
  const std::string saved = previous ? previous : "C";
  bool switched = false;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
    if (std::setlocale(LC_ALL, name)) {
      switched = true;
      break;
    }
  const std::string text = description(n);
  // The locale is restored before the check, so a failing expectation never leaves a decimal-comma
  // locale for later tests.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(text, "MMNumberData(key:\"k\",value:-1234.500000)");
  // The check above still runs in the current locale when no decimal-comma locale is installed;
  // only then is the test reported as skipped.
  if (!switched) GTEST_SKIP() << "no locale with a decimal comma installed";
}

}  // namespace
}  // namespace ads::mediora
