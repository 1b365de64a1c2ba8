/*
 * Tests AppHome against temporary homes. The cases cover creating folders and the paths handed
 * out, the default root chosen from the environment, and the device identifier's format,
 * persistence and replacement. They also cover moving aside files, FIFOs, folders and links found
 * where the home's own entries belong, and the per-process lock. Cases that touch the home call
 * setRoot first, which also forgets the cached identifier and resets the held lock.
 */
#include "platform/base/app_home.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "platform/base/atomic_file.h"
#include "platform/base/log.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

TEST(AppHomeTest, SetRootCreatesTheStandardFolders) {
  testsupport::TempDir dir;
  const auto home = dir.path() / "home";
  ASSERT_TRUE(AppHome::setRoot(home));
  EXPECT_EQ(AppHome::root(), home);
  EXPECT_EQ(AppHome::documents(), home / "Documents");
  EXPECT_EQ(AppHome::library(), home / "Library");
  EXPECT_EQ(AppHome::caches(), home / "Library" / "Caches");
  EXPECT_EQ(AppHome::preferences(), home / "Library" / "Preferences");
  EXPECT_EQ(AppHome::tmp(), home / "tmp");
  for (const auto& p : {AppHome::documents(), AppHome::library(), AppHome::caches(),
                        AppHome::preferences(), AppHome::tmp()}) {
    EXPECT_TRUE(std::filesystem::is_directory(p)) << p;
  }
}

// The root is a regular file, so no subfolder can be made under it; setRoot returns false and
// fills in a description.
TEST(AppHomeTest, SetRootReportsAFolderThatCannotBeMade) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir.path() / "file", "x");
  Error error;
  EXPECT_FALSE(AppHome::setRoot(dir.path() / "file", &error));
  EXPECT_FALSE(error.localizedDescription().empty());
}

struct RootCase {
  std::optional<std::string> xdg;
  std::optional<std::string> home;
  const char* expected;
};

TEST(AppHomeTest, DefaultRootFollowsTheEnvironment) {
  // Only an absolute XDG_DATA_HOME is used; unset, relative and empty values all fall back to HOME
  // with ".local/share" appended.
  static const RootCase kCases[] = {
      {"/data", "/home/u", "/data/tessivane"},
      {std::nullopt, "/home/u", "/home/u/.local/share/tessivane"},
      {"relative", "/home/u", "/home/u/.local/share/tessivane"},
      {"", "/home/u", "/home/u/.local/share/tessivane"},
  };
  for (const auto& c : kCases) {
    testsupport::EnvVar xdg("XDG_DATA_HOME", c.xdg);
    testsupport::EnvVar home("HOME", c.home);
    EXPECT_EQ(AppHome::defaultRoot(), c.expected) << c.xdg.value_or("(unset)");
  }
}

TEST(AppHomeTest, DeviceIdentifierIsARandomUuidKeptInTheHome) {
  testsupport::TempDir dir;
  ASSERT_TRUE(AppHome::setRoot(dir.path() / "a"));
  const std::string id = AppHome::deviceIdentifier();
  // The pattern requires upper-case hex digits, the version digit 4 and a variant digit of 8, 9, A
  // or B.
  static const std::regex kV4(
      "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  EXPECT_TRUE(std::regex_match(id, kV4)) << id;
  // The second call is answered from the cached identifier.
  EXPECT_EQ(AppHome::deviceIdentifier(), id);

  const auto file = dir.path() / "a" / "Library" / "device_identifier";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Another home has another identity; coming back (a later run) finds the first again.
  ASSERT_TRUE(AppHome::setRoot(dir.path() / "b"));
  // setRoot clears the cache, so each home reads or makes its own file; going back to "a" reads
  // the identifier kept there.
  const std::string other = AppHome::deviceIdentifier();
  EXPECT_NE(other, id);
  ASSERT_TRUE(AppHome::setRoot(dir.path() / "a"));
  EXPECT_EQ(AppHome::deviceIdentifier(), id);
}

TEST(AppHomeTest, DamagedIdentifierFileIsReplaced) {
  testsupport::TempDir dir;
  ASSERT_TRUE(AppHome::setRoot(dir.path()));
  // "not-a-uuid" fails the UUID check, so a new identifier is made and written with a trailing
  // newline.
  testsupport::writeFile(dir.path() / "Library" / "device_identifier", "not-a-uuid");
  const std::string id = AppHome::deviceIdentifier();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_NE(id, "not-a-uuid");
  EXPECT_EQ(readWholeFile(dir.path() / "Library" / "device_identifier").value_or(""), id + "\n");
}

TEST(AppHomeTest, FifoInPlaceOfTheIdentifierIsReplacedWithoutBlocking) {
  testsupport::TempDir dir;
  ASSERT_TRUE(AppHome::setRoot(dir.path()));
  const auto file = dir.path() / "Library" / "device_identifier";
  // A plain read of a FIFO would wait for a writer. The FIFO is moved aside before the read, so
  // the call returns and a regular file takes its place.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  ScopedLogCapture capture;
  const std::string id = AppHome::deviceIdentifier();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_TRUE(capture.contains("not a regular file"));
  EXPECT_EQ(readWholeFile(file).value_or(""), id + "\n");
}

TEST(AppHomeTest, IdentifiersDiffer) {
  std::set<std::string> seen;
  testsupport::TempDir dir;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(AppHome::setRoot(dir.path() / std::to_string(i)));
    seen.insert(AppHome::deviceIdentifier());
  }
  // Twenty homes should give twenty new identifiers; any repeat would shrink the set.
  EXPECT_EQ(seen.size(), 20u);
}

// Regression: a file where a folder of the home should be stopped the app (status 1).
TEST(AppHomeTest, AFileOrALinkWhereAHomeFolderShouldBeIsMovedAside) {
  testsupport::TempDir dir;
  const auto home = dir.path() / "home";
  // The decoy holds one entry, so a count of one at the end shows nothing was created through the
  // link.
  testsupport::writeFile(dir.path() / "decoy" / "x", "outside");
  for (const char* sub : {"Documents", "Library/Preferences", "tmp"}) {
    SCOPED_TRACE(sub);
    std::filesystem::remove_all(home);
    testsupport::writeFile(home / sub, "in the way");
    ScopedLogCapture capture;
    ASSERT_TRUE(AppHome::setRoot(home));
    // symlink_status does not follow links, so only a real folder passes; the blocking file
    // survives under the ".unreadable-1" name.
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(home / sub)));
    EXPECT_EQ(readWholeFile((home / sub).string() + ".unreadable-1"), "in the way");
    EXPECT_TRUE(capture.contains("app home: the folder " + (home / sub).string() +
                                 " cannot be used (it is a file); moved to "));
  }
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  // Library is now a link to the decoy; setRoot must put a real folder there instead of creating
  // subfolders inside the decoy.
  std::filesystem::create_symlink(dir.path() / "decoy", home / "Library");
  ASSERT_TRUE(AppHome::setRoot(home));
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(home / "Library")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "decoy"),
                          std::filesystem::directory_iterator()),
            1);
}

// Regression: a link in the identifier's place made an outside file the app's identifier,
// silently; a folder there gave a new identifier on every launch.
TEST(AppHomeTest, ALinkOrAFolderInPlaceOfTheIdentifierIsMovedAside) {
  testsupport::TempDir dir;
  const auto decoy = dir.path() / "decoy";
  // This is a well-formed identifier outside the home, which the home must not adopt through a
  // link.
  const std::string outsideId = "6F9619FF-8B86-4011-B42D-00C04FC964FF\n";
  testsupport::writeFile(decoy, outsideId);
  for (bool link : {true, false}) {
    SCOPED_TRACE(link ? "a link" : "a folder");
    const auto home = dir.path() / (link ? "a" : "b");
    ASSERT_TRUE(AppHome::setRoot(home));
    const auto file = home / "Library" / "device_identifier";
    if (link) {
      std::filesystem::create_symlink(decoy, file);
    } else {
      std::filesystem::create_directories(file / "inside");
    }
    ScopedLogCapture capture;
    const std::string id = AppHome::deviceIdentifier();
    EXPECT_NE(id + "\n", outsideId);
    EXPECT_TRUE(capture.contains(link ? "(it is a symbolic link to " : "(it is a folder)"));
    EXPECT_EQ(readWholeFile(file).value_or(""), id + "\n");
    EXPECT_TRUE(
        std::filesystem::exists(std::filesystem::symlink_status(file.string() + ".unreadable-1")));
    // The next launch finds the same identifier.
    ASSERT_TRUE(AppHome::setRoot(home));
    // The kept file is now a regular one, so a fresh setRoot on the same home reads the same
    // identifier back.
    EXPECT_EQ(AppHome::deviceIdentifier(), id);
  }
  // The decoy is left as it was.
  EXPECT_EQ(readWholeFile(decoy), outsideId);
}

// Regression: two instances on one home both ran, and both uploaded the same queue.
TEST(AppHomeTest, OneHomeIsHeldByOneProcess) {
  testsupport::TempDir dir;
  ASSERT_TRUE(AppHome::setRoot(dir.path() / "home"));
  const auto file = dir.path() / "home" / "Library" / AppHome::kLockFileName;
  // Another process's hold: a lock on an open file of its own.
  testsupport::writeFile(file, "");
  // flock locks belong to the open file description, so a second open in this same process stands
  // in for another process.
  const int other = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  Error error;
  // The lock attempt fails with EWOULDBLOCK, which produces the "another instance" message.
  EXPECT_FALSE(AppHome::holdHome(&error));
  EXPECT_EQ(error.localizedDescription(),
            "another instance of the app is running on the home " + (dir.path() / "home").string());
  ::close(other);  // the other process ends
  // Closing the other descriptor released its lock.
  EXPECT_TRUE(AppHome::holdHome());
  // Once this process holds the lock, later calls return true at once.
  EXPECT_TRUE(AppHome::holdHome()) << "held already";
  const int second = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  // The home's own descriptor still holds the exclusive lock, so an attempt through a new open
  // fails.
  EXPECT_NE(::flock(second, LOCK_EX | LOCK_NB), 0) << "held for this process";
  ::close(second);
  // A link in the lock file's place is not followed to a file elsewhere.
  ASSERT_TRUE(AppHome::setRoot(dir.path() / "other"));
  // The new home's lock file is a link to an outside file. holdHome moves the link aside before
  // opening, so the decoy keeps its text and a regular file takes the link's place.
  testsupport::writeFile(dir.path() / "decoy", "outside");
  std::filesystem::create_symlink(dir.path() / "decoy",
                                  dir.path() / "other" / "Library" / AppHome::kLockFileName);
  EXPECT_TRUE(AppHome::holdHome());
  EXPECT_EQ(readWholeFile(dir.path() / "decoy"), "outside");
  EXPECT_TRUE(std::filesystem::is_regular_file(
      std::filesystem::symlink_status(dir.path() / "other" / "Library" / AppHome::kLockFileName)));
}

}  // namespace
}  // namespace platform
