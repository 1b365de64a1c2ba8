/*
 * Tests Bundle against a temporary folder that the fixture fills with files: resource lookup
 * inside and outside the bundle, listing by type, Info.plist reading with its fallbacks, and the
 * main-bundle registry. SetUp also writes a sibling file "<folder>.out" next to the temp folder
 * for the escape cases to aim at. TearDown removes that file, because it lies outside the temp
 * folder.
 */
#include "platform/base/bundle.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "platform/base/log.h"
#include "platform/base/property_list.h"

namespace platform {
namespace {

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::writeFile(dir_.path() / "global.plist", "x");
    testsupport::writeFile(dir_.path() / "splashBasic.m4v", "x");
    testsupport::writeFile(dir_.path() / "README", "x");
    testsupport::writeFile(dir_.path() / "tabbar_images" / "news.png", "x");
    // This file must really exist, so that a failed lookup through "../<folder>.out" shows the
    // escape was refused, not that the target was missing.
    testsupport::writeFile(dir_.path().parent_path() / (dir_.path().filename().string() + ".out"),
                           "x");
  }
  void TearDown() override {
    std::filesystem::remove(dir_.path().parent_path() / (dir_.path().filename().string() + ".out"));
  }
  testsupport::TempDir dir_;
};

struct ResourceCase {
  const char* name;
  const char* type;
  const char* directory;
  const char* expected;  // relative to the bundle; nullptr: nothing
};

TEST_F(BundleTest, FindsResourcesInsideTheBundleOnly) {
  Bundle bundle(dir_.path());
  // Appending type "out" to this name points at the sibling file written in SetUp.
  const std::string escape = "../" + dir_.path().filename().string();
  // Some lookups fail for different reasons. "news.png" exists only inside tabbar_images.
  // "global.xml" has the wrong type. An empty name is refused. Absolute paths and "..", in either
  // the name or the directory, must not be followed.
  const ResourceCase kCases[] = {
      {"global", "plist", "", "global.plist"},
      {"splashBasic", "m4v", "", "splashBasic.m4v"},
      {"README", "", "", "README"},
      {"news", "png", "tabbar_images", "tabbar_images/news.png"},
      {"news.png", "", "tabbar_images", "tabbar_images/news.png"},
      {"news", "png", "", nullptr},
      {"missing", "plist", "", nullptr},
      {"global", "xml", "", nullptr},
      {"", "plist", "", nullptr},
      {escape.c_str(), "out", "", nullptr},
      {"news", "png", "../tabbar_images", nullptr},
      {"/etc/passwd", "", "", nullptr},
      {"passwd", "", "/etc", nullptr},
  };
  for (const auto& c : kCases) {
    auto path = bundle.pathForResource(c.name, c.type, c.directory);
    if (c.expected) {
      // ASSERT rather than EXPECT, so the test stops before dereferencing an empty optional.
      ASSERT_TRUE(path) << c.name << "." << c.type << " in " << c.directory;
      EXPECT_EQ(*path, dir_.path() / c.expected) << c.name;
    } else {
      EXPECT_FALSE(path) << c.name << "." << c.type << " in " << c.directory;
    }
  }
}

TEST_F(BundleTest, ListsTheTopLevelResourcesOfOneType) {
  // Each file probes one listing rule: "upper.ZIP" and "ad3.zip.txt" the case-sensitive suffix,
  // ".zip" the need for a character before the dot, and "notzip" the dot itself.
  for (const char* name : {"ad7.zip", "ad3.zip", "ad3.zip.txt", "notzip", "upper.ZIP", ".zip"}) {
    testsupport::writeFile(dir_.path() / name, "x");
  }
  // Nested files must not be listed, a folder named like a resource is skipped, and a symlink
  // pointing outside the bundle is left out.
  testsupport::writeFile(dir_.path() / "nested" / "ad9.zip", "x");
  std::filesystem::create_directories(dir_.path() / "folder.zip");
  const auto outside = dir_.path().parent_path() / (dir_.path().filename().string() + ".out");
  std::filesystem::create_symlink(outside, dir_.path() / "escape.zip");

  Bundle bundle(dir_.path());
  // "ad3.zip" comes before "ad7.zip" even though ad7 was written first, which shows the result is
  // sorted.
  EXPECT_EQ(bundle.pathsForResourcesOfType("zip"),
            (std::vector<std::filesystem::path>{dir_.path() / "ad3.zip", dir_.path() / "ad7.zip"}));
  EXPECT_EQ(bundle.pathsForResourcesOfType("m4v"),
            std::vector<std::filesystem::path>{dir_.path() / "splashBasic.m4v"});
  EXPECT_TRUE(bundle.pathsForResourcesOfType("mov").empty());
  // A bundle whose folder does not exist lists nothing and does not throw.
  EXPECT_TRUE(Bundle(dir_.path() / "missing").pathsForResourcesOfType("zip").empty());
}

TEST_F(BundleTest, ReadsTheInfoDictionary) {
  ASSERT_TRUE(
      PropertyList::writeToFile(Value(Dictionary{{"CFBundleVersion", Value("1.2")},
                                                 {"CFBundleIdentifier", Value("com.example.app")}}),
                                dir_.path() / "Info.plist", PropertyListFormat::XML));
  Bundle bundle(dir_.path());
  EXPECT_EQ(bundle.objectForInfoDictionaryKey("CFBundleVersion").stringValue(), "1.2");
  // A key absent from Info.plist yields the null Value.
  EXPECT_TRUE(bundle.objectForInfoDictionaryKey("BVSVNRevision").isNull());
  EXPECT_EQ(bundle.infoDictionary().count(), 2u);
  EXPECT_EQ(bundle.bundleIdentifier(), "com.example.app");
}

TEST_F(BundleTest, MissingOrBrokenInfoPlistReadsAsEmptyDictionary) {
  Bundle missing(dir_.path());
  EXPECT_TRUE(missing.infoDictionary().isDictionary());
  EXPECT_EQ(missing.infoDictionary().count(), 0u);
  EXPECT_EQ(missing.bundleIdentifier(), "");

  // Truncated XML makes the file exist but fail to parse. The log capture must be active before
  // infoDictionary() runs, because parsing happens there and not in the constructor.
  testsupport::writeFile(dir_.path() / "Info.plist", "<plist><dict><key>a</key>");
  ScopedLogCapture capture;
  Bundle broken(dir_.path());
  EXPECT_TRUE(broken.infoDictionary().isDictionary());
  EXPECT_EQ(broken.infoDictionary().count(), 0u);
  EXPECT_TRUE(capture.contains("Info.plist"));
}

TEST_F(BundleTest, MainBundleIsSetOnceAndEarlierReferencesStayValid) {
  const Bundle& before = Bundle::main();
  EXPECT_FALSE(before.bundlePath().empty());
  Bundle::setMain(dir_.path());
  const Bundle& after = Bundle::main();
  EXPECT_EQ(after.bundlePath(), dir_.path());
  // Repeated main() calls return the same object until setMain is called again.
  EXPECT_EQ(&after, &Bundle::main());
  EXPECT_TRUE(after.pathForResource("global", "plist"));
  // before still refers to the first bundle, which the registry list keeps alive after setMain.
  EXPECT_FALSE(before.bundlePath().empty());  // still readable
}

}  // namespace
}  // namespace platform
