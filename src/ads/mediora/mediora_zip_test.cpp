/*
 * Each test builds an archive with makeZip, runs expand, unzip or zip under a ScopedConsole so
 * that printed lines can be compared and overwrite answers supplied, and then checks the result
 * code, the printed text and the files written. The fixture gives every test a fresh temporary
 * folder that holds empty "target" and "outside" folders. The zip tests change the working
 * directory so that entry names come from relative paths, and they restore it before any assertion
 * that could end the test.
 */
#include "ads/mediora/mediora_zip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ads/mediora/mediora_test_zip.h"
#include "platform/base/string_utils.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace ads::mediora {
namespace {

namespace fs = std::filesystem;
using testsupport::readTextFile;
using testsupport::writeFile;

using testing::makeZip;
using Entry = testing::ZipEntry;

// A file that cannot be opened reads as an empty string, because inserting a buffer that yields no
// characters writes nothing.
std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> tree(const fs::path& root) { return testing::fileTree(root); }

// Every test that expects no overwrite question uses this, so files left by an earlier case or
// step never stop a run waiting for an answer.
MedioraZip::Options overwriting() {
  MedioraZip::Options options;
  options.overwrite = true;
  return options;
}

MedioraZip::Options quietOverwriting() {
  MedioraZip::Options options = overwriting();
  options.quiet = true;
  return options;
}

class MedioraZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(target());
    fs::create_directories(outside());
  }
  fs::path archive() const { return dir_.path() / "bundle.zip"; }
  fs::path target() const { return dir_.path() / "target"; }
  fs::path outside() const { return dir_.path() / "outside"; }

  testsupport::TempDir dir_;
};

TEST_F(MedioraZipTest, SystemCommandExpandsIntoAnEscapedTargetAndKeepsMacOSX) {
  makeZip(archive(), {{"index.html", "<html/>"},
                      {"img/", ""},
                      {"img/a.png", std::string(3000, 'p')},
                      {"__MACOSX/._index.html", "resource fork", true}});
  // The blanks in this path would split the command into pieces, so the path goes in
  // percent-escaped and the command's decoding turns it back into one piece.
  const fs::path spaced = dir_.path() / "ad cache" / "ad 1";
  fs::create_directories(spaced);
  const std::string command = platform::addingPercentEscapes(archive().string()) + " -q -o -d " +
                              platform::addingPercentEscapes(spaced.string()) + " -x __MACOSX/*";
  MedioraZip::ScopedConsole console;
  EXPECT_EQ(MedioraZip::unzip(command), 0);
  EXPECT_EQ(console.output(), "");  // quiet
  EXPECT_EQ(tree(spaced), (std::vector<std::string>{"__MACOSX/", "__MACOSX/._index.html", "img/",
                                                    "img/a.png", "index.html"}));
  EXPECT_EQ(contentsOf(spaced / "img/a.png"), std::string(3000, 'p'));
  // The entry's date, as local time (TZ is UTC in tests).
  struct stat st {};
  ASSERT_EQ(::stat((spaced / "index.html").c_str(), &st), 0);
  // gmtime_r gives the same fields as local time here only because the tests run with TZ set to
  // UTC.
  std::tm when{};
  gmtime_r(&st.st_mtime, &when);
  EXPECT_EQ(when.tm_year + 1900, 2011);
  EXPECT_EQ(when.tm_hour, 5);
  EXPECT_EQ(when.tm_sec, 8);
}

// Without "q" a line is printed for the opened archive and for each entry; a folder entry is
// reported as created, a file as extracted.
TEST_F(MedioraZipTest, PrintsProgressUnlessQuiet) {
  makeZip(archive(), {{"dir/", ""}, {"dir/a.txt", "a"}});
  MedioraZip::ScopedConsole console;
  EXPECT_EQ(MedioraZip::expand(archive(), target(), overwriting()), 0);
  EXPECT_EQ(console.output(), archive().string() + " opened\n" +
                                  "creating directory: dir/\n"
                                  " extracting: dir/a.txt\n");
}

TEST_F(MedioraZipTest, ArchiveNameWithoutItsSuffixOpens) {
  makeZip(archive(), {{"a.txt", "a"}});
  MedioraZip::ScopedConsole console;
  // "bundle" does not exist, so the ".zip" retry opens bundle.zip, and the "opened" line names the
  // retried path.
  const std::string bare = (dir_.path() / "bundle").string();
  EXPECT_EQ(MedioraZip::unzip(bare + " -o -d " + target().string()), 0);
  EXPECT_EQ(contentsOf(target() / "a.txt"), "a");
  EXPECT_NE(console.output().find(archive().string() + " opened\n"), std::string::npos);
}

TEST_F(MedioraZipTest, JunkPathsWritesFlatAndMakesNoFolders) {
  // The backslash in "x\\c.txt" is treated as a separator too, so junkPaths writes c.txt flat;
  // folder entries such as "x/" create nothing.
  makeZip(archive(), {{"x/", ""}, {"x/y/a.txt", "a"}, {"b.txt", "b"}, {"x\\c.txt", "c"}});
  MedioraZip::ScopedConsole console;
  EXPECT_EQ(MedioraZip::unzip(archive().string() + " -e -o -d " + target().string()), 0);
  EXPECT_EQ(tree(target()), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

TEST_F(MedioraZipTest, CommandsThatNameNoArchive) {
  MedioraZip::ScopedConsole console;
  // An empty command splits into one empty piece that is taken as the archive, which is why the
  // message has two blanks; with only an option there is no archive piece and "(null)" is printed.
  EXPECT_EQ(MedioraZip::unzip(""), 1);
  EXPECT_EQ(console.output(), "Cannot open  or .zip\n");
  EXPECT_EQ(MedioraZip::unzip("-o"), 1);
  EXPECT_NE(console.output().find("Cannot open (null) or (null).zip\n"), std::string::npos);
  EXPECT_EQ(MedioraZip::unzip((dir_.path() / "missing").string()), 1);
}

TEST_F(MedioraZipTest, ArgumentsAreDecodedTwiceAndOptionsKeepTheirMeaning) {
  makeZip(archive(), {{"one.txt", "1"}, {"two.txt", "2"}});
  MedioraZip::ScopedConsole console;
  // "%2520" decodes to "%20" and then to a blank; the second plain word is the one entry.
  fs::create_directories(dir_.path() / "t 2");
  // "two.txt" is the second plain piece and comes before "d", so it becomes the one entry; the
  // folder is new, so no overwrite question arises whatever "-QO" means.
  EXPECT_EQ(MedioraZip::unzip(archive().string() + " two.txt -QO -d " + dir_.path().string() +
                              "/t%25202"),
            0);
  EXPECT_EQ(tree(dir_.path() / "t 2"), (std::vector<std::string>{"two.txt"}));
  // An entry that is not in the archive gives kEntryNotFound, 2.
  EXPECT_EQ(MedioraZip::unzip(archive().string() + " three.txt -o -d " + target().string()), 2);
  EXPECT_NE(console.output().find("file three.txt not found in the zipfile\n"), std::string::npos);
  // A piece that is not a valid escape stays as it is.
  EXPECT_EQ(MedioraZip::unzip(archive().string() + " -o -d " + target().string() + " %zz"), 0);
  EXPECT_EQ(tree(target()), (std::vector<std::string>{"one.txt", "two.txt"}));
}

TEST_F(MedioraZipTest, MissingTargetFolderAborts) {
  makeZip(archive(), {{"a.txt", "a"}});
  MedioraZip::ScopedConsole console;
  const auto missing = dir_.path() / "missing";
  // The target is not created, so the run ends with kTargetUnusable, -1, and nothing appears at
  // the missing path.
  EXPECT_EQ(MedioraZip::expand(archive(), missing, {}), -1);
  EXPECT_NE(console.output().find("Error changing into " + missing.string() + ", aborting\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(MedioraZipTest, ListsEntries) {
  makeZip(archive(),
          {{"a.txt", "hello\n", true}, {"dir/", "", true}, {"dir/b.txt", std::string(1000, 'x')}});
  MedioraZip::ScopedConsole console;
  EXPECT_EQ(MedioraZip::unzip(archive().string() + " -l"), 0);
  EXPECT_EQ(console.output(),
            archive().string() + " opened\n" +
                " Length  Method   Size  Ratio   Date    Time   CRC-32     Name\n"
                " ------  ------   ----  -----   ----    ----   ------     ----\n"
                "      6  Stored       6 100%  03-04-11  05:06  363a3020   a.txt\n"
                "      0  Stored       0   0%  03-04-11  05:06  00000000   dir/\n"
                "   1000  Defl:N      11   1%  03-04-11  05:06  3b41c9e6   dir/b.txt\n");
  EXPECT_TRUE(tree(target()).empty());
}

// Each case starts from the same two old files; a.txt is asked about first, then b.txt.
TEST_F(MedioraZipTest, OverwriteQuestionIsAnsweredOrEndsTheCommand) {
  makeZip(archive(), {{"a.txt", "new a"}, {"b.txt", "new b"}});
  struct Case {
    const char* answers;
    int result;
    const char* a;
    const char* b;
  };
  const Case cases[] = {
      {"n\nn\n", 0, "old a", "old b"}, {"y\nn\n", 0, "new a", "old b"},
      {"x\nA\n", 0, "new a", "new b"},  // an unknown answer asks again; "A" answers for all
      {"", 1, "old a", "old b"},        // no answer ends the command
      {"y", 1, "new a", "old b"},
  };
  for (const auto& c : cases) {
    writeFile(target() / "a.txt", "old a");
    writeFile(target() / "b.txt", "old b");
    MedioraZip::ScopedConsole console(c.answers);
    EXPECT_EQ(MedioraZip::expand(archive(), target(), {}), c.result) << c.answers;
    EXPECT_EQ(contentsOf(target() / "a.txt"), c.a) << c.answers;
    EXPECT_EQ(contentsOf(target() / "b.txt"), c.b) << c.answers;
    EXPECT_NE(console.output().find("The file a.txt exists. Overwrite ? [y]es, [n]o, [A]ll: "),
              std::string::npos);
  }
}

// Puts a NUL byte in place of the last character of `spelling` wherever the archive
// holds it: Python's zipfile cuts names at a NUL, so the byte goes in afterwards.
void plantNul(const fs::path& path, std::string_view spelling) {
  // Every occurrence is patched, so the name changes in both the local and the central header.
  std::string bytes = contentsOf(path);
  for (auto at = bytes.find(spelling); at != std::string::npos; at = bytes.find(spelling, at + 1))
    bytes[at + spelling.size() - 1] = '\0';
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(MedioraZipTest, HostileArchivesWriteNothingOutsideTheTarget) {
  // The link points to "outside" and stays for every case, so the checks below count it in the
  // target.
  fs::create_directory_symlink(outside(), target() / "link");
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    int result;
  };
  std::vector<Entry> many;
  // 5000 entries is more than kMaxEntries, 4096.
  for (int i = 0; i < 5000; ++i) many.push_back({"f" + std::to_string(i), "x"});
  const std::vector<Case> cases = {
      {"parent", {{"ok.txt", "ok"}, {"../outside/x", "x"}}, MedioraZip::kEntryRefused},
      {"parent inside", {{"a/../../outside/x", "x"}}, MedioraZip::kEntryRefused},
      {"absolute", {{(outside() / "abs").string(), "x"}}, MedioraZip::kEntryRefused},
      {"backslash root", {{"\\abs", "x"}}, MedioraZip::kEntryRefused},
      {"drive", {{"C:\\x", "x"}}, MedioraZip::kEntryRefused},
      {"backslash parent", {{"a\\..\\..\\x", "x"}}, MedioraZip::kEntryRefused},
      {"folder parent", {{"../outside/d/", ""}}, MedioraZip::kEntryRefused},
      {"NUL", {{"a.txtQ/../../outside/x", "x"}}, MedioraZip::kEntryRefused},
      {"through a planted link", {{"link/x", "x"}}, MedioraZip::kEntryRefused},
      {"onto a planted link", {{"link", "x"}}, MedioraZip::kEntryRefused},
      {"over the byte cap",
       {{"big", "", false, static_cast<long long>(MedioraZip::kMaxExpandedBytes) + 1}},
       MedioraZip::kLimitExceeded},
      {"too many entries", many, MedioraZip::kLimitExceeded},
  };
  for (const auto& c : cases) {
    makeZip(archive(), c.entries);
    // After planting, the name reads "a.txt", a NUL, then "/../../outside/x", so the part after
    // the NUL would climb out of the target.
    if (c.name == "NUL") plantNul(archive(), "a.txtQ");
    MedioraZip::ScopedConsole console;
    EXPECT_EQ(MedioraZip::expand(archive(), target(), overwriting()), c.result) << c.name;
    EXPECT_TRUE(tree(outside()).empty()) << c.name;
    EXPECT_FALSE(fs::exists(dir_.path() / "x")) << c.name;
    EXPECT_FALSE(fs::exists(target() / "big")) << c.name;
    // In the "parent" case ok.txt comes first and may be written before the refused entry stops
    // the run, so two names are allowed.
    EXPECT_LE(tree(target()).size(), 2u) << c.name;  // the link, and at most "ok.txt"
  }
}

TEST_F(MedioraZipTest, SymlinkInsideTheTargetIsNotWrittenThrough) {
  writeFile(target() / "real.txt", "real");
  // The link is relative, so it resolves to target/real.txt; a run that followed it would replace
  // real.txt.
  fs::create_symlink("real.txt", target() / "alias.txt");
  makeZip(archive(), {{"alias.txt", "replaced"}});
  MedioraZip::ScopedConsole console;
  EXPECT_NE(MedioraZip::expand(archive(), target(), overwriting()), 0);
  EXPECT_EQ(contentsOf(target() / "real.txt"), "real");
}

TEST_F(MedioraZipTest, LeavesTheWorkingDirectoryAloneAndRunsOnTwoThreadsAtOnce) {
  const fs::path before = fs::current_path();
  std::vector<Entry> entries;
  // The 40 entries spread over four folders d0 to d3 and differ in size and letter, so a file
  // mixed up between the two runs would not compare equal.
  for (int i = 0; i < 40; ++i)
    entries.push_back({"d" + std::to_string(i % 4) + "/f" + std::to_string(i),
                       std::string(5000 + i, static_cast<char>('a' + i % 26))});
  makeZip(archive(), entries);
  fs::create_directories(dir_.path() / "t1");
  fs::create_directories(dir_.path() / "t2");
  // -9 is neither a success nor a listed result, so a thread that never stores its result makes
  // the checks below fail.
  int results[2] = {-9, -9};
  std::thread first(
      [&] { results[0] = MedioraZip::expand(archive(), dir_.path() / "t1", quietOverwriting()); });
  std::thread second(
      [&] { results[1] = MedioraZip::expand(archive(), dir_.path() / "t2", quietOverwriting()); });
  first.join();
  second.join();
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], 0);
  EXPECT_EQ(fs::current_path(), before);
  for (const auto& e : entries) {
    EXPECT_EQ(contentsOf(dir_.path() / "t1" / e.name), e.text) << e.name;
    EXPECT_EQ(contentsOf(dir_.path() / "t2" / e.name), e.text) << e.name;
  }
}

// Python's zipfile checks every entry's CRC with testzip and then prints the name, the compression
// method (8 for deflate, 0 for stored in the zip format), the expanded length and the first eight
// bytes.
constexpr const char* kReadZip = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as archive:
    assert archive.testzip() is None
    for info in archive.infolist():
        data = archive.read(info)
        print(info.filename, info.compress_type, len(data), data[:8].decode())
)";

TEST_F(MedioraZipTest, ZipCommandWritesWhatPythonReads) {
  writeFile(dir_.path() / "a.txt", std::string(2000, 'a'));
  writeFile(dir_.path() / "b.txt", "bbb");
  const fs::path cwd = fs::current_path();
  // Entries are named by the paths as given, so relative names need the files' folder as the
  // working directory.
  fs::current_path(dir_.path());  // the entries are named by the paths given
  MedioraZip::ScopedConsole console;
  // "out" has no ".", so the archive becomes out.zip; "-9" after a.txt still applies, as both
  // entries come back deflated.
  EXPECT_EQ(MedioraZip::zip("minizip -o out a.txt -9 b.txt"), 0);
  // "-a" appends, and "-0" stores, so out.zip ends with a second, stored b.txt entry, the third
  // line of the expected log.
  EXPECT_EQ(MedioraZip::zip("minizip -0 -a out.zip b.txt"), 0);
  // An existing archive is left alone without "o" or "a".
  EXPECT_EQ(MedioraZip::zip("minizip out.zip a.txt"), 1);
  EXPECT_EQ(MedioraZip::zip("minizip -o missing.zip nothing-here.txt"), -1);
  fs::current_path(cwd);
  EXPECT_NE(console.output().find("creating out.zip\n"), std::string::npos);
  EXPECT_NE(console.output().find("error in opening nothing-here.txt for reading\n"),
            std::string::npos);

  const auto log = dir_.path() / "python.log";
  ASSERT_EQ(testsupport::runProgram(
                {"/usr/bin/python3", "-c", kReadZip, (dir_.path() / "out.zip").string()}, log),
            0)
      << readTextFile(log);
  // The two b.txt lines differ only in their method, 8 for the first and 0 for the appended stored
  // copy.
  EXPECT_EQ(readTextFile(log), "a.txt 8 2000 aaaaaaaa\nb.txt 8 3 bbb\nb.txt 0 3 bbb\n");

  // Our own expansion reads it back too.
  EXPECT_EQ(MedioraZip::expand(dir_.path() / "out.zip", target(), quietOverwriting()), 0);
  EXPECT_EQ(contentsOf(target() / "a.txt"), std::string(2000, 'a'));
}

// Debian's minizip is built without decryption, and its encryption writes entries that
// no other reader opens: encrypted entries are refused both ways.
TEST_F(MedioraZipTest, EncryptedEntriesAreRefused) {
  writeFile(dir_.path() / "secret.txt", "hidden words");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_.path());
  MedioraZip::ScopedConsole console;
  // With "p" the zip command refuses before creating anything, so locked.zip never exists.
  EXPECT_EQ(MedioraZip::zip("minizip -o -p pw locked.zip secret.txt"), 1);
  fs::current_path(cwd);
  EXPECT_FALSE(fs::exists(dir_.path() / "locked.zip"));
  EXPECT_NE(console.output().find("error: encrypted entries cannot be written\n"),
            std::string::npos);

  // An archive whose second entry says it is encrypted (the flag set by hand).
  makeZip(archive(), {{"plain.txt", "plain"}, {"lockedQ", "x"}});
  std::string bytes = contentsOf(archive());
  // In the zip format the central header is 46 fixed bytes with its flag word at offset 8, and the
  // local header 30 with it at offset 6; bit 0 of that word marks an entry as encrypted.
  for (auto at = bytes.find("lockedQ"); at != std::string::npos;
       at = bytes.find("lockedQ", at + 1)) {
    // The flag word sits 38 bytes before the name in a central header, 24 in a local one.
    if (at >= 46 && bytes.compare(at - 46, 4, "PK\x01\x02") == 0) bytes[at - 38] |= 1;
    if (at >= 30 && bytes.compare(at - 30, 4, "PK\x03\x04") == 0) bytes[at - 24] |= 1;
  }
  std::ofstream(archive(), std::ios::binary | std::ios::trunc) << bytes;
  MedioraZip::Options options = overwriting();
  options.password = "pw";
  // minizip's code for the unreadable entry is returned, while the entry before it, plain.txt, has
  // already been written.
  EXPECT_EQ(MedioraZip::expand(archive(), target(), options), -102);
  EXPECT_EQ(contentsOf(target() / "plain.txt"), "plain");  // a password does not hurt the rest
  EXPECT_FALSE(fs::exists(target() / "lockedQ"));
  EXPECT_NE(
      console.output().find("error: lockedQ is encrypted, and encrypted entries cannot be read\n"),
      std::string::npos)
      << console.output();
}

// With no archive named, the zip command prints its usage text and returns 0.
TEST_F(MedioraZipTest, ZipWithoutAnArchivePrintsItsUsage) {
  MedioraZip::ScopedConsole console;
  EXPECT_EQ(MedioraZip::zip("minizip -o"), 0);
  EXPECT_EQ(console.output().rfind(
                "Usage : minizip [-o] [-a] [-0 to -9] [-p password] file.zip [files_to_add]", 0),
            0u);
}

}  // namespace
}  // namespace ads::mediora
