/*
 * Checks the three path functions against real folders built in a temporary directory. Each test
 * lays out files, folders and symlinks, some of them leading outside the folder. It then runs a
 * table of inputs through expectPaths. A table entry gives the input and the path it should yield
 * relative to the folder, or nullptr when it must be refused. Accepted results are compared with
 * the folder joined to the expectation and lexically normalised, so symlinks in the result stay as
 * written and are never resolved.
 */
#include "platform/base/safe_path.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace platform {
namespace {

struct Case {
  const char* input;
  const char* expected;  // relative to the folder; nullptr: refused
};

// N is deduced from the array, so tables of any length work without a count. Resolve is any
// callable taking the folder and a string and returning an optional path.
template <std::size_t N, class Resolve>
void expectPaths(Resolve resolve, const std::filesystem::path& folder, const Case (&cases)[N]) {
  for (const auto& c : cases) {
    auto got = resolve(folder, c.input);
    if (c.expected) {
      // ASSERT rather than EXPECT: on failure it returns from expectPaths before the empty result
      // is dereferenced, and the cases after it then go unchecked.
      ASSERT_TRUE(got) << c.input;
      EXPECT_EQ(*got, (folder / c.expected).lexically_normal()) << c.input;
    } else {
      // The message is only built on failure, when got holds the path that should have been
      // refused.
      EXPECT_FALSE(got) << c.input << " gave " << got.value_or("");
    }
  }
}

// link_out leads outside, link_in stays inside, passwd points at an absolute system file, and
// deep_out/deep_in sit one level down so that components past the first are checked too.
TEST(SafePathTest, AcceptsNamesInsideAndRefusesEscapes) {
  testsupport::TempDir dir;
  const auto folder = dir.path() / "bundle";
  std::filesystem::create_directories(folder / "tabbar_images");
  std::filesystem::create_directories(dir.path() / "outside");
  testsupport::writeFile(dir.path() / "outside" / "secret", "x");
  std::filesystem::create_directory_symlink(dir.path() / "outside", folder / "link_out");
  std::filesystem::create_directory_symlink(folder / "tabbar_images", folder / "link_in");
  std::filesystem::create_symlink("/etc/passwd", folder / "passwd");
  // Symlinks below the first level, and a file where a folder would be.
  std::filesystem::create_directory_symlink(dir.path() / "outside",
                                            folder / "tabbar_images" / "deep_out");
  std::filesystem::create_directory_symlink(folder / "tabbar_images",
                                            folder / "tabbar_images" / "deep_in");
  // global.plist is a plain file, so "global.plist/x" meets ENOTDIR: the walk stops there, the
  // rest is taken as written, and the name is accepted.
  testsupport::writeFile(folder / "global.plist", "x");

  // Only a component that is exactly ".." is refused, so "..." and "..hidden" pass; "//etc" has a
  // root path and is refused like "/etc/passwd".
  static const Case kCases[] = {
      {"global.plist", "global.plist"},
      {"tabbar_images/news.png", "tabbar_images/news.png"},
      {"./a.png", "a.png"},
      {"a//b", "a/b"},
      {"new/folder/file", "new/folder/file"},
      {"link_in/x.png", "link_in/x.png"},
      {"..", nullptr},
      {"../outside/secret", nullptr},
      {"a/../../b", nullptr},
      {"a/../b", nullptr},  // ".." is refused even when it would stay inside
      {"/etc/passwd", nullptr},
      {"//etc", nullptr},
      {"", nullptr},
      {".", nullptr},
      {"./", nullptr},
      {"link_out/secret", nullptr},
      {"link_out", nullptr},
      {"passwd", nullptr},
      {"tabbar_images/deep_out/secret", nullptr},
      {"tabbar_images/deep_out", nullptr},
      {"tabbar_images/deep_in/news.png", "tabbar_images/deep_in/news.png"},
      {"link_in/deep_out/secret", nullptr},
      {"global.plist/x", "global.plist/x"},
      {"...", "..."},
      {"..hidden", "..hidden"},
  };
  expectPaths(childPath, folder, kCases);
  // A string_view of length 3 carries the NUL into the call; a plain literal would end at it and
  // test "a" instead.
  EXPECT_FALSE(childPath(folder, std::string_view("a\0b", 3)));
}

// A plain open-and-create through a link makes the file at its target, whether or not the
// target exists yet: a link is judged by where it leads.
TEST(SafePathTest, LinksAreJudgedByWhereTheyLeadDanglingOrNot) {
  // None of these link targets exist. Relative targets resolve from the folder holding the link,
  // so "sub/up_to_link_out" climbs back to the folder and then leaves it through
  // dangling_out_relative. loop_a and loop_b point at each other and must be refused, not followed
  // forever.
  testsupport::TempDir dir;
  const auto folder = dir.path() / "docs";
  const auto outside = dir.path() / "outside";
  std::filesystem::create_directories(folder / "sub");
  std::filesystem::create_directories(outside);
  const struct {
    const char* link;  // made in the folder
    std::filesystem::path target;
  } links[] = {
      {"dangling_in_relative", "missing.txt"},
      {"dangling_in_absolute", folder / "sub" / "missing.txt"},
      {"dangling_out_relative", "../outside/missing.txt"},
      {"dangling_out_absolute", outside / "missing.txt"},
      {"dangling_out_deep", "sub/../../outside/new/missing.txt"},
      {"dangling_out_folder", "../nowhere"},
      {"to_link_in", "dangling_in_relative"},
      {"to_link_out", "dangling_out_absolute"},
      {"sub/up_to_link_out", "../dangling_out_relative"},
      {"loop_a", "loop_b"},
      {"loop_b", "loop_a"},
  };
  // create_symlink stores each target as given and does not need it to exist.
  for (const auto& l : links) std::filesystem::create_symlink(l.target, folder / l.link);

  static const Case kCases[] = {
      {"dangling_in_relative", "dangling_in_relative"},
      {"dangling_in_absolute", "dangling_in_absolute"},
      {"dangling_out_relative", nullptr},
      {"dangling_out_absolute", nullptr},
      {"dangling_out_deep", nullptr},
      {"dangling_out_folder", nullptr},
      {"dangling_out_folder/file", nullptr},
      {"to_link_in", "to_link_in"},
      {"to_link_out", nullptr},
      {"sub/up_to_link_out", nullptr},
      {"loop_a", nullptr},
  };
  expectPaths(childPath, folder, kCases);
  // The same table suits childFilePath: its one input with a slash is also expected to be refused.
  expectPaths(childFilePath, folder, kCases);
}

// "a\\b.png" is accepted as a single name with a backslash in it. "..x\\y.." passes because its
// pieces are "..x" and "y..". "c:x" is refused by the drive-letter check alone.
TEST(SafePathTest, ArchiveEntryNamesAlsoRefuseOtherSystemsEscapes) {
  testsupport::TempDir dir;
  const auto folder = dir.path() / "target";
  std::filesystem::create_directories(folder);
  static const Case kCases[] = {
      {"a/b.png", "a/b.png"},
      {"a\\b.png", "a\\b.png"},  // one file name here
      {"__MACOSX/._a", "__MACOSX/._a"},
      {"..x\\y..", "..x\\y.."},
      {"../x", nullptr},
      {"a/../../x", nullptr},
      {"/abs", nullptr},
      {"\\abs", nullptr},
      {"C:\\x", nullptr},
      {"c:x", nullptr},
      {"a\\..\\..\\x", nullptr},
      {"a\\..", nullptr},
      {"..\\x", nullptr},
  };
  expectPaths(archiveEntryPath, folder, kCases);
  EXPECT_FALSE(archiveEntryPath(folder, std::string_view("a\0b", 3)));
}

// "x/" is refused for its slash although it names only x. "up" is refused because it leads to the
// folder's parent, and "..x" passes because it is not "..".
TEST(SafePathTest, FilePathTakesOneNameOnly) {
  testsupport::TempDir dir;
  const auto folder = dir.path() / "cache";
  std::filesystem::create_directories(folder / "sub");
  std::filesystem::create_directory_symlink(dir.path(), folder / "up");

  static const Case kCases[] = {
      {"close", "close"},          {"en.strings", "en.strings"}, {"..x", "..x"},
      {"a/b", nullptr},            {"sub/x", nullptr},           {"../x", nullptr},
      {"..", nullptr},             {".", nullptr},               {"", nullptr},
      {"/etc/passwd", nullptr},    {"up", nullptr},              {"x/", nullptr},
  };
  expectPaths(childFilePath, folder, kCases);
}

// The result keeps the alias as given, while the containment check compares the resolved forms of
// both paths.
TEST(SafePathTest, WorksForAFolderReachedThroughASymlink) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir.path() / "real");
  std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "alias");
  auto got = childPath(dir.path() / "alias", "file.txt");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, dir.path() / "alias" / "file.txt");
}

}  // namespace
}  // namespace platform
