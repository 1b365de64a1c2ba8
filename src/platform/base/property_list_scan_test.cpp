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

namespace platform {
namespace {

// Writes a binary list from a table of objects: each object is either `true` (no
// children) or an array of references to other objects. References and offsets take four
// bytes each; object 0 is the top.
std::string binaryList(const std::vector<std::vector<std::uint32_t>>& arrays) {
  auto bigEndian = [](std::string& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(char((v >> (8 * i)) & 0xFF));
  };
  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (const auto& refs : arrays) {
    offsets.push_back(out.size());
    if (refs.empty()) {
      out.push_back('\x09');  // true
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
      {"binary array holding itself", binaryList({{0}}), "refers to itself"},
      {"binary cycle through two arrays", binaryList({{1}, {0}}), "refers to itself"},
      {"binary reference past the table", binaryList({{7}}), "damaged"},
      // The property-list library aborts the process on a key holding a NUL.
      {"binary ASCII key with a NUL", binaryDictionary(std::string("\x53" "a\0b", 4)),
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

TEST(PropertyListScanTest, SharedReferenceListIsSmallAndRefusedInLittleMemory) {
  const std::string list = sharedReferenceList(9, 14);
  EXPECT_LT(list.size(), 600u);
  // In a child process, so its peak memory is its own.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    bool refused = !PropertyList::fromData(std::string_view(list));
    ::getrusage(RUSAGE_SELF, &after);
    const long grewKb = after.ru_maxrss - before.ru_maxrss;
    ::_exit(refused && grewKb < 64 * 1024 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child crashed";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "not refused, or refused only after growing by 64 MB";
}

TEST(PropertyListScanTest, DictionaryWithAnOrdinaryKeyReads) {
  for (const std::string& key : {std::string("\x52" "ab"), std::string("\x62\0a\0b", 5)}) {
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
}

TEST(PropertyListScanTest, ExpansionLimitCountsEveryCopyOfASharedObject) {
  // 1 + 3 + 9 + 27 objects once expanded.
  const std::string list = sharedReferenceList(3, 3);
  EXPECT_FALSE(detail::binaryPropertyListProblem(list, 40));
  EXPECT_TRUE(detail::binaryPropertyListProblem(list, 39));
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
