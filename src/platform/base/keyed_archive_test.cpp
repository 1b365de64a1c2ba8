/*
 * Tests that keyed archives survive a round trip through a file, that damaged or foreign bytes
 * read as no archive, and that a write that fails leaves the earlier file readable.
 */
#include "platform/base/keyed_archive.h"

#include <gtest/gtest.h>

#include "platform/base/property_list.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

// Holds one value of each kind the archive must keep: string, bool, integer, real, data, date, and
// an array of dictionaries.
Value sampleObject() {
  return Value(Dictionary{
      {"title", Value("World News")},
      {"flag", Value(true)},
      {"count", Value(3)},
      {"ratio", Value(0.5)},
      {"image", Value(Data{0x89, 'P', 'N', 'G', 0})},
      {"when", Value(Date{12345.5})},
      {"links", Value(Array{Value(Dictionary{{"href", Value("http://a/")}})})},
  });
}

TEST(KeyedArchiveTest, FileRoundTripKeepsEveryKind) {
  testsupport::TempDir dir;
  const auto path = dir.path() / "object";
  Error error;
  ASSERT_TRUE(KeyedArchiver::archiveRootObject(sampleObject(), path, &error)) << error.domain;
  std::optional<Value> back = KeyedUnarchiver::unarchiveObjectWithFile(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sampleObject()) << back->description();
  // The file is a binary property list.
  PropertyListFormat format = PropertyListFormat::XML;
  ASSERT_TRUE(PropertyList::fromFile(path, &format));
  EXPECT_EQ(format, PropertyListFormat::Binary);
}

TEST(KeyedArchiveTest, UnreadableArchivesReadAsNone) {
  testsupport::TempDir dir;
  std::optional<Data> good = KeyedArchiver::archivedDataWithRootObject(sampleObject());
  ASSERT_TRUE(good);
  // Keeps the first half of a valid archive, so the bytes are a cut-off plist.
  Data truncated(good->begin(), good->begin() + static_cast<long>(good->size() / 2));
  // A valid binary plist that has a "root" key but no envelope around it.
  std::optional<Data> foreign =
      PropertyList::toData(Value(Dictionary{{"root", sampleObject()}}), PropertyListFormat::Binary);
  ASSERT_TRUE(foreign);
  struct Case {
    const char* name;
    Data bytes;
  };
  const Case kCases[] = {
      {"empty", {}},
      {"text", Data{'h', 'e', 'l', 'l', 'o'}},
      {"truncated", truncated},
      {"plist without envelope", *foreign},
  };
  for (const Case& c : kCases) {
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(c.bytes)) << c.name;
    const auto path = dir.path() / c.name;
    // Writes the same bytes to a file, so both the data reader and the file reader are tested on
    // them.
    testsupport::writeFile(path, std::string(c.bytes.begin(), c.bytes.end()));
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithFile(path)) << c.name;
  }
  // A file that does not exist also reads as no archive.
  EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithFile(dir.path() / "missing"));
}

TEST(KeyedArchiveTest, FailedWriteKeepsThePreviousArchive) {
  testsupport::TempDir dir;
  const auto path = dir.path() / "object";
  ASSERT_TRUE(KeyedArchiver::archiveRootObject(sampleObject(), path));
  // A null value cannot be written to a plist: the write fails and the old file stays.
  Error error;
  // An array holding a null Value cannot go into a plist, so this write must fail before it
  // replaces the file.
  EXPECT_FALSE(KeyedArchiver::archiveRootObject(Value(Array{Value()}), path, &error));
  std::optional<Value> back = KeyedUnarchiver::unarchiveObjectWithFile(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sampleObject());
}

}  // namespace
}  // namespace platform
