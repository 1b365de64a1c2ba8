/*
 * Tests reading and writing XML and binary property lists through PropertyList, and the atomic
 * file helpers underneath it. Most tests build a Value tree, write it with toData or writeToFile,
 * read it back with fromData or fromFile, and compare both the tree and the detected format.
 * Failure tests check two things: bad input gives no value plus an Error whose domain, code or
 * description names the cause, and a refused write leaves an existing file untouched. The size
 * tests tie costOf and itemsThatFit to kMaxFileBytes.
 */
#include "platform/base/property_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/base/atomic_file.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

// Holds one XML entry of every scalar type, an escaped ampersand, a non-ASCII string and a
// dictionary nested inside an array, so a single parse covers entity decoding, UTF-8 text and
// mixed nesting.
const char kXml[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>configuration</key>
  <dict>
    <key>login</key><true/>
    <key>header_bg_red</key><integer>200</integer>
    <key>ratio</key><real>0.25</real>
    <key>login_url</key><string>http://example.test/login?a=1&amp;b=2</string>
  </dict>
  <key>modules</key>
  <array>
    <dict><key>fields</key><dict><key>name</key><string>News é</string></dict></dict>
    <string>second</string>
  </array>
  <key>negative</key><integer>-42</integer>
  <key>when</key><date>2001-01-02T00:00:10Z</date>
  <key>blob</key><data>AAEC/w==</data>
  <key>off</key><false/>
</dict>
</plist>
)";

// Chosen to stress both encoders: an integer too wide for 32 bits, a string with characters XML
// must escape, empty containers, and a dictionary keyed CF$UID that must come back as an ordinary
// dictionary in both formats.
Value sampleTree() {
  return Value(Dictionary{
      {"bool", Value(true)},
      {"int", Value(-9000000000LL)},
      {"real", Value(2.5)},
      {"string", Value("héllo <&>")},
      {"data", Value(Data{0, 1, 2, 255})},
      {"date", Value(Date{86410})},
      {"list", Value(Array{Value(1), Value(Array{}), Value(Dictionary{})})},
      {"uid", Value(Dictionary{{"CF$UID", Value(7)}})},
  });
}

TEST(PropertyListTest, ReadsEveryTypeFromXml) {
  PropertyListFormat format = PropertyListFormat::Binary;
  Error error;
  auto v = PropertyList::fromData(std::string_view(kXml), &format, &error);
  ASSERT_TRUE(v) << error.localizedDescription();
  // The format started as Binary, so this check proves fromData overwrote it with what it
  // detected.
  EXPECT_EQ(format, PropertyListFormat::XML);
  const Value& conf = (*v)["configuration"];
  EXPECT_EQ(conf["login"], Value(true));
  EXPECT_EQ(conf["header_bg_red"], Value(200));
  EXPECT_EQ(conf["ratio"], Value(0.25));
  EXPECT_EQ(conf["login_url"].stringValue(), "http://example.test/login?a=1&b=2");
  EXPECT_EQ((*v)["modules"][0]["fields"]["name"].stringValue(), "News é");
  EXPECT_EQ((*v)["modules"][1].stringValue(), "second");
  EXPECT_EQ((*v)["negative"].integerValue(), -42);
  ASSERT_TRUE((*v)["when"].isDate());
  EXPECT_EQ((*v)["when"].asDate()->timeIntervalSinceReferenceDate, 86410);
  EXPECT_EQ((*v)["blob"], Value(Data{0, 1, 2, 255}));
  EXPECT_EQ((*v)["off"], Value(false));
}

TEST(PropertyListTest, RoundTripsThroughBothFormats) {
  const Value tree = sampleTree();
  for (auto format : {PropertyListFormat::XML, PropertyListFormat::Binary}) {
    Error error;
    auto bytes = PropertyList::toData(tree, format, &error);
    ASSERT_TRUE(bytes) << error.localizedDescription();
    PropertyListFormat detected{};
    auto back = PropertyList::fromData(*bytes, &detected, &error);
    ASSERT_TRUE(back) << error.localizedDescription();
    EXPECT_EQ(detected, format);
    EXPECT_EQ(*back, tree) << back->description();
  }
}

TEST(PropertyListTest, BinaryKeepsFractionsOfSecondsInDates) {
  // XML dates hold whole seconds; binary ones keep the fraction.
  const Value tree(Array{Value(Date{86410.5}), Value(Date{-1.25}), Value(Date{-86400.5})});
  // Neither a format nor an error pointer is passed to fromData below, so both out-parameters are
  // optional.
  auto bytes = PropertyList::toData(tree, PropertyListFormat::Binary);
  ASSERT_TRUE(bytes);
  auto back = PropertyList::fromData(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, tree);
}

TEST(PropertyListTest, BinaryOutputStartsWithItsMagic) {
  auto bytes = PropertyList::toData(Value(Dictionary{{"a", Value(1)}}), PropertyListFormat::Binary);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 8), "bplist00");
}

struct BadInput {
  const char* name;
  std::string bytes;
};

TEST(PropertyListTest, UnparsableInputGivesNothingAndAnError) {
  auto binary = PropertyList::toData(sampleTree(), PropertyListFormat::Binary);
  ASSERT_TRUE(binary);
  // Each case must fail the same way, whether it is empty, plain text, markup that is not a plist,
  // a magic header with no body, or either format cut short.
  static const BadInput kCases[] = {
      {"empty", ""},
      {"garbage", "garbage"},
      {"truncated xml", std::string(kXml).substr(0, 200)},
      {"truncated binary", std::string(binary->begin(), binary->begin() + binary->size() / 2)},
      {"magic only", "bplist00"},
      {"html", "<html><body>Not found</body></html>"},
  };
  for (const auto& c : kCases) {
    Error error;
    // A null format pointer is accepted on the failure path too.
    auto v = PropertyList::fromData(std::string_view(c.bytes), nullptr, &error);
    EXPECT_FALSE(v) << c.name;
    EXPECT_EQ(error.domain, "NSCocoaErrorDomain") << c.name;
    EXPECT_NE(error.localizedDescription().find("unparsable property list"), std::string::npos)
        << c.name << ": " << error.localizedDescription();
  }
}

TEST(PropertyListTest, RefusesToWriteWhatAPlistCannotHold) {
  struct Case {
    const char* name;
    Value value;
  };
  // Null values at the root or nested, and NUL bytes in strings or keys, are refused by both
  // writers, each time with a non-empty description.
  const Case kCases[] = {
      {"null root", Value()},
      {"null inside", Value(Dictionary{{"a", Value(Array{Value(1), Value()})}})},
      {"NUL in string", Value(std::string("a\0b", 3))},
      {"NUL in key", Value(Dictionary{{std::string("k\0", 2), Value(1)}})},
  };
  for (const auto& c : kCases) {
    for (auto format : {PropertyListFormat::XML, PropertyListFormat::Binary}) {
      Error error;
      EXPECT_FALSE(PropertyList::toData(c.value, format, &error)) << c.name;
      EXPECT_FALSE(error.localizedDescription().empty()) << c.name;
    }
  }
}

TEST(PropertyListTest, FileRoundTripAndMissingFile) {
  testsupport::TempDir dir;
  const auto path = dir.path() / "prefs.plist";
  Error error;
  // Reads a path before anything is written there, which pins the code returned for a missing
  // file.
  EXPECT_FALSE(PropertyList::fromFile(path, nullptr, &error));
  EXPECT_EQ(error.code, 4);

  ASSERT_TRUE(PropertyList::writeToFile(sampleTree(), path, PropertyListFormat::Binary, &error))
      << error.localizedDescription();
  PropertyListFormat format{};
  auto back = PropertyList::fromFile(path, &format, &error);
  ASSERT_TRUE(back) << error.localizedDescription();
  EXPECT_EQ(format, PropertyListFormat::Binary);
  EXPECT_EQ(*back, sampleTree());
  // No temporary file is left behind.
  int files = 0;
  // Counting every entry in the directory catches a leftover file whatever its name.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST(PropertyListTest, FailedWriteLeavesTheOldFileAlone) {
  testsupport::TempDir dir;
  const auto path = dir.path() / "keep.plist";
  ASSERT_TRUE(
      PropertyList::writeToFile(Value(Dictionary{{"v", Value(1)}}), path, PropertyListFormat::XML));
  // The second write fails on the null value, and the file must still hold the first tree.
  EXPECT_FALSE(
      PropertyList::writeToFile(Value(Dictionary{{"v", Value()}}), path, PropertyListFormat::XML));
  auto back = PropertyList::fromFile(path);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["v"], Value(1));

  Error error;
  // A missing parent directory makes the write fail instead of creating the directories.
  EXPECT_FALSE(PropertyList::writeToFile(Value(1), dir.path() / "no" / "such" / "x.plist",
                                         PropertyListFormat::XML, &error));
  EXPECT_FALSE(error.localizedDescription().empty());
}

// Regression: a list larger than the reader takes was written, replacing a readable file
// with one that the next launch read as nothing.
TEST(PropertyListTest, WritesNothingThatCouldNotBeReadBack) {
  testsupport::TempDir dir;
  const auto path = dir.path() / "keep.plist";
  ASSERT_TRUE(
      PropertyList::writeToFile(Value(Array{Value("old")}), path, PropertyListFormat::Binary));
  // The payload alone is kMaxFileBytes, so with encoding overhead the list exceeds what the reader
  // accepts; costOf must report it unreadable before any bytes are written.
  const Value tooLarge(Array{Value(Data(PropertyList::kMaxFileBytes, 'x'))});
  EXPECT_FALSE(PropertyList::costOf(tooLarge).readable());
  Error error;
  EXPECT_FALSE(PropertyList::writeToFile(tooLarge, path, PropertyListFormat::Binary, &error));
  EXPECT_NE(error.localizedDescription().find("could not be read back"), std::string::npos)
      << error.localizedDescription();
  auto back = PropertyList::fromFile(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, Value(Array{Value("old")}));
}

// Trace of itemsThatFit: it keeps the first third (about 1/3 of the limit), then half (about 5/6
// in total) and the first small string. Each later third would push the total past the limit, so
// both are skipped, while the final small string still fits. An item that does not fit does not
// stop later, smaller ones.
TEST(PropertyListTest, ItemsThatFitKeepEachThatFitsInTheOrderGiven) {
  const std::size_t kThird = PropertyList::kMaxFileBytes / 3;
  const Value small("small"), third(Data(kThird, 't')), half(Data(kThird * 3 / 2, 'h'));
  const Value items[] = {third, half, small, third, third, small};
  const std::vector<bool> kept =
      PropertyList::itemsThatFit(PropertyList::costOf(Value(Array{})), items);
  EXPECT_EQ(kept, (std::vector<bool>{true, true, true, false, false, true}));
}

// For unparsable text the error names the file and uses a different code from the missing-file
// case.
TEST(PropertyListTest, UnparsableFileNamesThePathInItsError) {
  testsupport::TempDir dir;
  const auto path = dir.path() / "global.plist";
  testsupport::writeFile(path, "not a plist");
  Error error;
  EXPECT_FALSE(PropertyList::fromFile(path, nullptr, &error));
  EXPECT_NE(error.localizedDescription().find("global.plist"), std::string::npos);
  EXPECT_EQ(error.code, 3840);
}

TEST(AtomicFileTest, WritesWithTheGivenMode) {
  testsupport::TempDir dir;
  const auto path = dir.path() / "secret";
  ASSERT_TRUE(writeFileAtomically(path, "one", nullptr, 0600));
  // Writing twice checks that the mode also applies when an existing file is replaced, not only
  // when the file is first created.
  ASSERT_TRUE(writeFileAtomically(path, "two", nullptr, 0600));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(readWholeFile(path).value_or(""), "two");
}

TEST(PropertyListTest, BinaryStringHoldingANulReadsWithoutAborting) {
  // One ASCII string object "a\0b"; libplist's copying getter aborted the process on it.
  std::string list = "bplist00";
  list += std::string(
      "\x53"
      "a\0b",
      4);
  list += '\x08';  // the offset table: the string at byte 8
  list += std::string(6, '\0') + "\x01\x01";
  list += std::string(7, '\0') + "\x01" + std::string(8, '\0') + std::string(7, '\0') + "\x0c";
  auto value = PropertyList::fromData(std::string_view(list));
  ASSERT_TRUE(value);
  EXPECT_TRUE(value->isString());
  EXPECT_TRUE(value->stringValue().starts_with("a"));
}

// Each refusal must carry a code other than kFileNoSuchFileError, so callers can tell a refused
// path from an absent one.
TEST(AtomicFileTest, ReadsOnlyRegularFilesWithinTheLimit) {
  testsupport::TempDir dir;
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto big = dir.path() / "big";
  ASSERT_TRUE(writeFileAtomically(big, std::string(1000, 'x')));
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::size_t limit;
    const char* why;
  };
  // A FIFO without a writer would block an ordinary open; /dev/zero never ends.
  const Case kCases[] = {
      {"fifo", fifo, kMaxWholeFileBytes, "not a regular file"},
      {"device", "/dev/zero", kMaxWholeFileBytes, "not a regular file"},
      {"folder", dir.path(), kMaxWholeFileBytes, "not a regular file"},
      {"too large", big, 999, "larger than 999 bytes"},
  };
  for (const auto& c : kCases) {
    Error error;
    EXPECT_FALSE(readWholeFile(c.path, &error, c.limit)) << c.name;
    EXPECT_NE(error.localizedDescription().find(c.why), std::string::npos)
        << c.name << ": " << error.localizedDescription();
    EXPECT_NE(error.code, kFileNoSuchFileError) << c.name;
  }
  // The limit is inclusive: a 1000-byte file is refused at 999 bytes but read whole at 1000.
  EXPECT_EQ(readWholeFile(big, nullptr, 1000).value_or("").size(), 1000u);
  Error missing;
  EXPECT_FALSE(readWholeFile(dir.path() / "none", &missing));
  EXPECT_EQ(missing.code, kFileNoSuchFileError);
}

// fromFile applies the same regular-file check before opening, so a FIFO with no writer fails at
// once instead of blocking the test.
TEST(PropertyListTest, FifoInPlaceOfAListIsRefusedWithoutBlocking) {
  testsupport::TempDir dir;
  const auto fifo = dir.path() / "global.plist";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Error error;
  EXPECT_FALSE(PropertyList::fromFile(fifo, nullptr, &error));
  EXPECT_NE(error.localizedDescription().find("not a regular file"), std::string::npos)
      << error.localizedDescription();
}

}  // namespace
}  // namespace platform
