// Hostile property lists: each is refused before libplist parses it, quickly and in little
// memory, while ordinary lists at the limits still read.
#include "platform/base/property_list_scan.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/property_list.h"
#include "support/peer_process.h"

namespace platform {
namespace {

// Writes a binary list from a table of objects: each object is either `leaf` (no children;
// `true` unless given) or an array of references to other objects. References and offsets
// take four bytes each; object 0 is the top.
std::string binaryList(const std::vector<std::vector<std::uint32_t>>& arrays,
                       const std::string& leaf = "\x09") {
  auto bigEndian = [](std::string& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(char((v >> (8 * i)) & 0xFF));
  };
  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (const auto& refs : arrays) {
    offsets.push_back(out.size());
    if (refs.empty()) {
      out += leaf;
      continue;
    }
    if (refs.size() < 15) {
      out.push_back(char(0xA0 | refs.size()));
    } else {
      out.push_back('\xAF');
      out.push_back('\x12');  // a four-byte integer holds the count
      bigEndian(out, refs.size(), 4);
    }
    for (std::uint32_t ref : refs) bigEndian(out, ref, 4);
  }
  const std::uint64_t tableOffset = out.size();
  for (std::uint64_t offset : offsets) bigEndian(out, offset, 4);
  out.append(6, '\0');
  out.push_back(4);  // offset size
  out.push_back(4);  // reference size
  bigEndian(out, arrays.size(), 8);
  bigEndian(out, 0, 8);
  bigEndian(out, tableOffset, 8);
  return out;
}

// Arrays nested `depth` deep around a `true` (the top at depth 0, `true` at `depth`).
std::string deepBinaryList(std::uint32_t depth) {
  std::vector<std::vector<std::uint32_t>> objects(depth + 1);
  for (std::uint32_t i = 0; i < depth; ++i) objects[i] = {i + 1};
  return binaryList(objects);
}

std::string deepXmlList(int depth) {
  std::string xml = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">";
  for (int i = 0; i < depth; ++i) xml += "<array>";
  xml += "<true/>";
  for (int i = 0; i < depth; ++i) xml += "</array>";
  return xml + "</plist>\n";
}

// `levels` arrays, each holding `width` references to the next: a few hundred bytes that
// expand to width^levels objects.
std::string sharedReferenceList(std::uint32_t levels, std::uint32_t width) {
  std::vector<std::vector<std::uint32_t>> objects(levels + 1);
  for (std::uint32_t i = 0; i < levels; ++i) objects[i].assign(width, i + 1);
  return binaryList(objects);
}

// `levels` arrays, each holding `width` references to the next, and at the bottom one ASCII
// string of `length` bytes: shared width^levels times.
std::string sharedStringList(std::uint32_t levels, std::uint32_t width, std::uint32_t length) {
  std::string string = "\x5F\x12";  // an ASCII string whose length follows in four bytes
  for (int i = 3; i >= 0; --i) string.push_back(char((length >> (8 * i)) & 0xFF));
  string.append(length, 's');
  std::vector<std::vector<std::uint32_t>> objects(levels + 1);
  for (std::uint32_t i = 0; i < levels; ++i) objects[i].assign(width, i + 1);
  return binaryList(objects, string);
}

// A binary list whose top is a dictionary of one entry: the key object given as raw bytes,
// its value `true`.
std::string binaryDictionary(const std::string& keyObject) {
  auto bigEndian = [](std::string& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(char((v >> (8 * i)) & 0xFF));
  };
  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets{out.size()};
  out.push_back('\xD1');
  bigEndian(out, 1, 4);  // the key
  bigEndian(out, 2, 4);  // the value
  offsets.push_back(out.size());
  out += keyObject;
  offsets.push_back(out.size());
  out.push_back('\x09');
  const std::uint64_t tableOffset = out.size();
  for (std::uint64_t offset : offsets) bigEndian(out, offset, 4);
  out.append(6, '\0');
  out.push_back(4);
  out.push_back(4);
  bigEndian(out, offsets.size(), 8);
  bigEndian(out, 0, 8);
  bigEndian(out, tableOffset, 8);
  return out;
}

struct HostileList {
  const char* name;
  std::string bytes;
  const char* why;  // part of the error's description
};

TEST(PropertyListScanTest, HostileListsAreRefusedBeforeParsing) {
  const HostileList kCases[] = {
      {"xml nested 100,000 deep", deepXmlList(100000), "nested deeper"},
      {"xml nested 514 deep", deepXmlList(514), "nested deeper"},
      {"xml dictionaries nested 100,000 deep",
       [] {
         std::string xml = "<plist>";
         for (int i = 0; i < 100000; ++i) xml += "<dict><key>k</key>";
         return xml + "<true/>";  // never closed: still refused, not parsed
       }(),
       "nested deeper"},
      {"binary nested 100,000 deep", deepBinaryList(100000), "nested deeper"},
      {"binary nested 513 deep", deepBinaryList(513), "nested deeper"},
      {"binary shared references 9 levels x 14", sharedReferenceList(9, 14), "expands to more"},
      // Half a kilobyte that used to cost 900 MB and seconds to read at every launch.
      {"binary shared references to 5.6 million objects", sharedReferenceList(11, 4), "objects"},
      // 13 KB holding one 10 KB string 131,044 times: 1.3 GB once read.
      {"binary string shared 131,044 times", sharedStringList(2, 362, 10240),
       "bytes of strings and data"},
      {"binary array holding itself", binaryList({{0}}), "refers to itself"},
      {"binary cycle through two arrays", binaryList({{1}, {0}}), "refers to itself"},
      {"binary reference past the table", binaryList({{7}}), "damaged"},
      // The property-list library aborts the process on a key holding a NUL.
      {"binary ASCII key with a NUL",
       binaryDictionary(std::string("\x53"
                                    "a\0b",
                                    4)),
       "dictionary key"},
      {"binary UTF-16 key with a NUL", binaryDictionary(std::string("\x62\0a\0\0", 5)),
       "dictionary key"},
      {"binary key that is a number", binaryDictionary("\x10\x05"), "dictionary key"},
  };
  for (const auto& c : kCases) {
    Error error;
    EXPECT_FALSE(PropertyList::fromData(std::string_view(c.bytes), nullptr, &error)) << c.name;
    EXPECT_NE(error.localizedDescription().find(c.why), std::string::npos)
        << c.name << ": " << error.localizedDescription();
  }
}

TEST(PropertyListScanTest, SharedReferenceListsAreSmallAndRefusedInLittleMemory) {
  struct Case {
    const char* name;
    std::string list;
  };
  const Case kCases[] = {
      {"arrays 9 levels x 14", sharedReferenceList(9, 14)},
      {"arrays 11 levels x 4", sharedReferenceList(11, 4)},
      {"a 10 KB string shared 131,044 times", sharedStringList(2, 362, 10240)},
  };
  for (const Case& c : kCases) {
    EXPECT_LT(c.list.size(), 16u * 1024) << c.name;
    // In a child process, so its peak memory is its own.
    pid_t child = testsupport::forkTiedToParent();
    ASSERT_GE(child, 0);
    if (child == 0) {
      rusage before{}, after{};
      ::getrusage(RUSAGE_SELF, &before);
      bool refused = !PropertyList::fromData(std::string_view(c.list));
      ::getrusage(RUSAGE_SELF, &after);
      const long grewKb = after.ru_maxrss - before.ru_maxrss;
      ::_exit(refused && grewKb < 64 * 1024 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << c.name << ": the child crashed";
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << c.name << ": not refused, or refused only after growing by 64 MB";
  }
}

TEST(PropertyListScanTest, DictionaryWithAnOrdinaryKeyReads) {
  for (const std::string& key : {std::string("\x52"
                                             "ab"),
                                 std::string("\x62\0a\0b", 5)}) {
    auto list = PropertyList::fromData(std::string_view(binaryDictionary(key)));
    ASSERT_TRUE(list);
    EXPECT_TRUE((*list)["ab"].boolValue());
  }
}

TEST(PropertyListScanTest, ListsAtTheLimitsStillRead) {
  // The deepest list a reader keeps, in both formats, and a shared leaf many times over.
  Value deepest(true);
  for (int i = 0; i < detail::kMaxPropertyListDepth; ++i) deepest = Value(Array{deepest});
  for (auto format : {PropertyListFormat::XML, PropertyListFormat::Binary}) {
    auto bytes = PropertyList::toData(deepest, format);
    ASSERT_TRUE(bytes);
    Error error;
    auto back = PropertyList::fromData(*bytes, nullptr, &error);
    ASSERT_TRUE(back) << error.localizedDescription();
    EXPECT_EQ(*back, deepest);
  }
  EXPECT_TRUE(PropertyList::fromData(std::string_view(deepXmlList(512))));
  EXPECT_TRUE(PropertyList::fromData(std::string_view(deepBinaryList(512))));
  EXPECT_TRUE(PropertyList::fromData(std::string_view(sharedReferenceList(2, 1000))));
  // A megabyte shared a hundred times: within the limit of bytes.
  const std::string shared = sharedStringList(2, 10, 1 << 20);
  EXPECT_FALSE(detail::binaryPropertyListProblem(shared));
}

TEST(PropertyListScanTest, ExpansionLimitsCountEveryCopyOfASharedObject) {
  // 1 + 3 + 9 + 27 objects once expanded.
  const std::string list = sharedReferenceList(3, 3);
  EXPECT_FALSE(detail::binaryPropertyListProblem(list, {.objects = 40}));
  EXPECT_TRUE(detail::binaryPropertyListProblem(list, {.objects = 39}));
  // 27 copies of a 100-byte string; UTF-16 counts two bytes a unit.
  const std::string strings = sharedStringList(3, 3, 100);
  EXPECT_FALSE(detail::binaryPropertyListProblem(strings, {.bytes = 2700}));
  EXPECT_TRUE(detail::binaryPropertyListProblem(strings, {.bytes = 2699}));
  const std::string utf16 = binaryList({{1, 1}, {}}, std::string("\x62\0a\0b", 5));
  EXPECT_FALSE(detail::binaryPropertyListProblem(utf16, {.bytes = 8}));
  EXPECT_TRUE(detail::binaryPropertyListProblem(utf16, {.bytes = 7}));
}

// What costOf() counts is what the reader counts, so a writer that weighs its list with it
// writes nothing that the reader refuses; and the binary form is never larger than it says.
TEST(PropertyListScanTest, CostOfAValueIsWhatTheReaderCounts) {
  const Value kValues[] = {
      Value(true),
      Value("ascii"),
      Value(Array{Value("caf\xC3\xA9"), Value("\xF0\x9F\x98\x80 emoji"), Value("\x80\x80 bad \xFF"),
                  Value(Data(300, 7)), Value(42), Value(2.5), Value(Date{1.0})}),
      Value(Dictionary{{"k\xC3\xA9y", Value(Array{Value("a"), Value("a"), Value("a")})},
                       {"other", Value(Dictionary{{"x", Value(std::string(5000, 'x'))}})}}),
  };
  for (const Value& v : kValues) {
    const PropertyListCost cost = PropertyList::costOf(v);
    auto bytes = PropertyList::toData(v, PropertyListFormat::Binary);
    ASSERT_TRUE(bytes);
    const std::string_view list(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    EXPECT_FALSE(detail::binaryPropertyListProblem(list, {cost.objects, cost.bytes}));
    EXPECT_TRUE(detail::binaryPropertyListProblem(list, {cost.objects - 1, cost.bytes}));
    if (cost.bytes > 0) {
      EXPECT_TRUE(detail::binaryPropertyListProblem(list, {cost.objects, cost.bytes - 1}));
    }
    EXPECT_LE(bytes->size(), cost.encodedBytes + 40);
    EXPECT_TRUE(cost.readable());
  }
}

TEST(PropertyListScanTest, XmlScanSkipsWhatIsNoElement) {
  // Markup-like text inside comments, CDATA and attribute values opens no element.
  std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE plist><plist version=\"1>\">";
  xml += "<!--";
  for (int i = 0; i < 1000; ++i) xml += "<array>";
  xml += "--><string><![CDATA[";
  for (int i = 0; i < 1000; ++i) xml += "<dict>";
  xml += "]]></string></plist>";
  EXPECT_FALSE(detail::xmlPropertyListProblem(xml));
}

}  // namespace
}  // namespace platform
