/*
 * Tests that clearPlaceOfStoredFile, moveStoredFileAside and storedFilePath move aside whatever
 * stands in the place of a stored file or of a folder on its way, log why, and never read or write
 * through a link. StoredFileTest works in a temporary "store" folder beside an "outside" file that
 * planted links point at. HomeFolderTest sets AppHome's root to a temporary home and plants a
 * decoy file, so a write that escaped the home would show in the decoy. Each check captures the
 * log with ScopedLogCapture, so the exact message a case produces can be compared.
 */
#include "platform/base/stored_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/base/app_home.h"
#include "platform/base/atomic_file.h"
#include "platform/base/log.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class StoredFileTest : public ::testing::Test {
 protected:
  fs::path folder() const { return dir_.path() / "store"; }
  fs::path outside() const { return dir_.path() / "outside"; }
  // The outside file gets known contents so that, after links to it have been cleared, an
  // unchanged read proves nothing was written through them.
  void SetUp() override {
    fs::create_directories(folder());
    testsupport::writeFile(outside(), "not ours");
  }
  testsupport::TempDir dir_;
};

// What may stand in a stored file's place, and what becomes of it.
TEST_F(StoredFileTest, WhatIsNoRegularFileIsMovedAsideAndNamedWithTheReason) {
  // One kind of thing standing at the place, how to make it, and the start of the reason logged
  // for it; an empty reason means the place counts as Free and is left untouched.
  struct Case {
    const char* name;
    void (*make)(const fs::path& place, const fs::path& outside);
    const char* reason;  // empty: left where it is
  };
  const Case cases[] = {
      {"nothing there", [](const fs::path&, const fs::path&) {}, ""},
      {"a regular file, even garbage",
       [](const fs::path& p, const fs::path&) { testsupport::writeFile(p, "garbage"); }, ""},
      {"a folder", [](const fs::path& p, const fs::path&) { fs::create_directories(p / "x"); },
       "it is a folder"},
      {"a link out of the folder",
       [](const fs::path& p, const fs::path& o) { fs::create_symlink(o, p); },
       "it is a symbolic link to "},
      {"a dangling link",
       [](const fs::path& p, const fs::path&) { fs::create_symlink("/nonexistent/x", p); },
       "it is a symbolic link to /nonexistent/x"},
      {"a FIFO", [](const fs::path& p, const fs::path&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "it is not a regular file"},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own name, so every moved copy is expected at ".unreadable-1" and no case
    // finds an earlier case's copy.
    const fs::path place = folder() / ("file" + std::to_string(serial++));
    c.make(place, outside());
    // symlink_status is used so that a dangling link counts as present and no link is followed
    // while looking.
    const bool wasThere = fs::exists(fs::symlink_status(place));
    // The type before clearing is compared with the type of the copy aside, which shows the same
    // thing was renamed rather than something made in its place.
    const auto before = fs::symlink_status(place).type();
    // The capture starts after the thing is made, so only what clearing logs is counted; a Free
    // place must log nothing.
    ScopedLogCapture log;
    const StoredFilePlace result = clearPlaceOfStoredFile(place, "the test file");
    if (std::string(c.reason).empty()) {
      EXPECT_EQ(result, StoredFilePlace::Free);
      EXPECT_EQ(fs::exists(fs::symlink_status(place)), wasThere);
      EXPECT_TRUE(log.lines().empty());
      continue;
    }
    EXPECT_EQ(result, StoredFilePlace::Cleared);
    EXPECT_FALSE(fs::exists(fs::symlink_status(place)));
    fs::path aside = place;
    aside += ".unreadable-1";
    EXPECT_EQ(fs::symlink_status(aside).type(), before);
    EXPECT_TRUE(log.contains("the test file " + place.string() + " cannot be used (" +
                             c.reason))
        << (log.lines().empty() ? "" : log.lines().front());
    EXPECT_TRUE(log.contains("moved to " + aside.string()));
    // The place takes a fresh file now.
    EXPECT_TRUE(writeFileAtomically(place, "fresh"));
  }
  // Nothing a link pointed to was touched.
  EXPECT_EQ(readWholeFile(outside()), "not ours");
}

// A device is reported Blocked and stays where it is, with no copy aside: /dev/null is still a
// character device afterwards.
TEST_F(StoredFileTest, ADeviceIsNeverMoved) {
  ScopedLogCapture log;
  EXPECT_EQ(clearPlaceOfStoredFile("/dev/null", "the test file"), StoredFilePlace::Blocked);
  EXPECT_TRUE(log.contains("the test file /dev/null cannot be used (it is a device, not a "
                           "regular file); left where it is"));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  EXPECT_FALSE(std::filesystem::exists("/dev/null.unreadable-1"));
}

// Each round writes a new damaged file at the same place; the copies go to the first free N (1,
// then 2, then 3), and the contents read back afterwards show no copy was overwritten.
TEST_F(StoredFileTest, CopiesAsideAreNeverReplaced) {
  const fs::path place = folder() / "prefs";
  for (int n = 1; n <= 3; ++n) {
    testsupport::writeFile(place, "damaged " + std::to_string(n));
    auto aside = moveStoredFileAside(place, "the preferences could not be read");
    ASSERT_TRUE(aside);
    EXPECT_EQ(aside->filename(), "prefs.unreadable-" + std::to_string(n));
  }
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(readWholeFile(folder() / ("prefs.unreadable-" + std::to_string(n))),
              "damaged " + std::to_string(n));
}

TEST_F(StoredFileTest, APlaceThatCannotBeClearedIsBlockedAndSaysWhy) {
  // Root can rename inside a folder without write permission, so the place would be cleared and
  // the test would not hold.
  if (::geteuid() == 0) GTEST_SKIP() << "root renames in a read-only folder";
  const fs::path place = folder() / "archive";
  fs::create_directories(place);
  ::chmod(folder().c_str(), 0500);  // a read-only folder: nothing can be renamed in it
  ScopedLogCapture log;
  const StoredFilePlace result = clearPlaceOfStoredFile(place, "the feed archive");
  // storedFilePath is asked while the folder is still read-only: a place that stays blocked must
  // give no path.
  const bool found = storedFilePath(folder(), "archive", "the feed archive").has_value();
  ::chmod(folder().c_str(), 0700);
  EXPECT_EQ(result, StoredFilePlace::Blocked);
  EXPECT_FALSE(found);
  EXPECT_TRUE(log.contains("cannot be used (it is a folder); moving it aside failed: "));
  // A rename that failed leaves the folder where it was.
  EXPECT_TRUE(fs::is_directory(place));
}

// Two links lead out of the store: "News" to the outside file and "sub" to an empty folder
// elsewhere.
TEST_F(StoredFileTest, StoredFilePathMovesLinksAsideAndNeverLeavesTheFolder) {
  fs::create_symlink(outside(), folder() / "News");
  fs::create_directories(dir_.path() / "elsewhere");
  fs::create_symlink(dir_.path() / "elsewhere", folder() / "sub");
  struct Case {
    const char* relative;
    bool found;
  };
  const Case cases[] = {
      {"News", true},          // the link itself is moved aside
      {"Fresh", true},         // nothing there yet
      {"../outside", false},   // climbs out
      {"/etc/passwd", false},  // absolute
      {"sub/file", true},      // a folder on the way that leads out: moved aside, made afresh
      {"..", false},          {"", false},
  };
  ScopedLogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    auto path = storedFilePath(folder(), c.relative, "the feed archive");
    EXPECT_EQ(path.has_value(), c.found);
    if (path) {
      // A path that is found is always the plain join of folder and relative, never a link's
      // target.
      EXPECT_EQ(*path, folder() / c.relative);
    }
  }
  EXPECT_TRUE(log.contains("the feed archive " + (folder() / "News").string() +
                           " cannot be used (it is a symbolic link to " + outside().string()));
  EXPECT_TRUE(log.contains("the feed archive: the folder " + (folder() / "sub").string() +
                           " cannot be used (it is a symbolic link to "));
  EXPECT_TRUE(fs::is_symlink(folder() / "sub.unreadable-1"));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder() / "sub")));
  // The folder "sub" is made afresh inside the store, so the "elsewhere" folder it used to lead to
  // stays empty.
  EXPECT_TRUE(fs::is_empty(dir_.path() / "elsewhere"));
  EXPECT_EQ(readWholeFile(outside()), "not ours");
  // Exactly two lines: one for each link moved aside; the rejected names and "Fresh" log nothing.
  EXPECT_EQ(log.lines().size(), 2u);
}

// Regression: only the last name of a stored file's path was guarded, so a link in the
// place of a folder of the home (Documents, Library/Preferences) or of a store's own
// folder took reads and writes to a place outside the home; run as root, anywhere.
class HomeFolderTest : public ::testing::Test {
 protected:
  fs::path home() const { return dir_.path() / "home"; }
  fs::path decoy() const { return dir_.path() / "decoy"; }
  void SetUp() override {
    // Every stored folder below is resolved against this root, so the walk from it is what these
    // tests exercise.
    ASSERT_TRUE(AppHome::setRoot(home()));
    testsupport::writeFile(decoy() / "News", "outside");
  }
  testsupport::TempDir dir_;
};

// Every kind of blocker is tried at each level of two folder chains, both at the top (Documents,
// Library) and one level down.
TEST_F(HomeFolderTest, WhatStandsInAFolderPlaceAtAnyLevelIsMovedAsideAndTheFolderMadeAfresh) {
  struct Kind {
    const char* name;
    void (*make)(const fs::path& place, const fs::path& decoy);
    const char* reason;
  };
  const Kind kinds[] = {
      {"a link to a folder outside",
       [](const fs::path& p, const fs::path& d) { fs::create_symlink(d, p); },
       "it is a symbolic link to "},
      {"a dangling link",
       [](const fs::path& p, const fs::path& d) { fs::create_symlink(d / "none", p); },
       "it is a symbolic link to "},
      {"a file", [](const fs::path& p, const fs::path&) { testsupport::writeFile(p, "x"); },
       "it is a file"},
      {"a FIFO",
       [](const fs::path& p, const fs::path&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "it is not a folder"},
  };
  const char* const levels[] = {"Documents", "Documents/feed_archives", "Library",
                                "Library/Preferences"};
  for (const Kind& kind : kinds) {
    for (const char* level : levels) {
      SCOPED_TRACE(std::string(kind.name) + " at " + level);
      // The home is rebuilt for each case, so each one's copy aside is again ".unreadable-1".
      fs::remove_all(home());
      ASSERT_TRUE(AppHome::setRoot(home()));
      fs::create_directories(home() / "Documents" / "feed_archives");
      const fs::path place = home() / level;
      fs::remove_all(place);
      kind.make(place, decoy());
      // The stored folder lies at or below the blocked level; for example, a blocker at "Library"
      // is met on the way to "Library/Preferences".
      const std::string folder = std::string(level).starts_with("Documents")
                                     ? "Documents/feed_archives"
                                     : "Library/Preferences";
      ScopedLogCapture log;
      const auto path = storedFilePath(home() / folder, "News", "the feed archive");
      ASSERT_TRUE(path.has_value());
      ASSERT_TRUE(writeFileAtomically(*path, "ours"));
      // The decoy holds "outside" still, so the write went into the home and not through a link.
      EXPECT_EQ(readWholeFile(decoy() / "News"), "outside");
      // The blocker's place now holds a real folder and not a link.
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(place)));
      EXPECT_EQ(readWholeFile(home() / folder / "News"), "ours");
      EXPECT_TRUE(log.contains("the feed archive: the folder " + place.string() +
                               " cannot be used (" + kind.reason))
          << log.lines().front();
      EXPECT_TRUE(fs::exists(fs::symlink_status(place.string() + ".unreadable-1")));
    }
  }
  // The decoy folder's first entry is still its own News file after all cases.
  EXPECT_EQ(fs::directory_iterator(decoy())->path().filename(), "News");
}

// A link in the place of a folder on the way is moved aside during the walk; nothing stands at the
// file's own place, so the result is Free rather than Cleared.
TEST_F(HomeFolderTest, ClearingAStoredFilePlaceWalksTheFoldersOfTheHome) {
  fs::remove_all(home() / "Library" / "Preferences");
  fs::create_symlink(decoy(), home() / "Library" / "Preferences");
  ScopedLogCapture log;
  const fs::path file = home() / "Library" / "Preferences" / "News";
  EXPECT_EQ(clearPlaceOfStoredFile(file, "the preferences file"), StoredFilePlace::Free);
  ASSERT_TRUE(writeFileAtomically(file, "ours"));
  // The file written afterwards lands in the new folder inside the home, so the decoy keeps its
  // old contents.
  EXPECT_EQ(readWholeFile(decoy() / "News"), "outside");
  EXPECT_TRUE(fs::is_symlink(home() / "Library" / "Preferences.unreadable-1"));
}

}  // namespace
}  // namespace platform
