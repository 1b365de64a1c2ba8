/*
 * Tests that ObjectArchiver stores a value in a file under Documents/archived_objects, named by
 * the MD5 digest of the object's name, and that ObjectUnarchiver reads it back or gives nothing.
 * The fixture roots the app home in a fresh temporary folder for each test and joins the platform
 * threads afterwards, so each background write lands there and ends before the folder goes. The
 * cases cover names that differ only in case, missing or damaged archives, and files, folders or
 * links standing where an archive or its folder belongs, with the log lines each outcome leaves.
 */
#include "core/object_archiver.h"

#include <gtest/gtest.h>

#include "codec/md5.h"
#include "platform/base/app_home.h"
#include "platform/base/keyed_archive.h"
#include "platform/base/log.h"
#include "platform/base/thread.h"
#include "support/temp_dir.h"

namespace core {
namespace {

namespace fs = std::filesystem;

class ObjectArchiverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::AppHome::setRoot(home_.path())); }
  // Runs before home_ is destroyed, so no write is still touching the temporary folder when it is
  // removed.
  void TearDown() override { platform::Thread::joinAll(); }
  testsupport::TempDir home_;
};

TEST_F(ObjectArchiverTest, WritesUnderTheDigestOfTheNameAndReadsBack) {
  const platform::Value image(platform::Data{0x89, 'P', 'N', 'G', 1, 2});
  platform::ScopedLogCapture capture;
  { ObjectArchiver archiver(image, "http://a/photo.jpg"); }  // the write outlives its archiver
  // Waits for the write that outlived its archiver before looking for the file.
  platform::Thread::joinAll();
  // The expected place is built here without archivePath, which pins the layout: Documents, then
  // archived_objects, then the digest of the full name.
  const fs::path file =
      platform::AppHome::documents() / "archived_objects" / codec::MD5::hash("http://a/photo.jpg");
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_TRUE(capture.contains("http://a/photo.jpg archiving object to path: " + file.string()));
  std::optional<platform::Value> back = ObjectUnarchiver::getObjectWithName("http://a/photo.jpg");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, image);
}

TEST_F(ObjectArchiverTest, NamesDifferingInCaseAreTwoObjects) {
  { ObjectArchiver lower(platform::Value("lower"), "photo"); }
  { ObjectArchiver upper(platform::Value("upper"), "PHOTO"); }
  platform::Thread::joinAll();
  // The two spellings have different digests, so neither write overwrote the other.
  EXPECT_EQ(ObjectUnarchiver::getObjectWithName("photo"), platform::Value("lower"));
  EXPECT_EQ(ObjectUnarchiver::getObjectWithName("PHOTO"), platform::Value("upper"));
}

TEST_F(ObjectArchiverTest, MissingEmptyOrDamagedGivesNothing) {
  EXPECT_FALSE(ObjectUnarchiver::getObjectWithName(""));
  EXPECT_FALSE(ObjectUnarchiver::getObjectWithName("never written"));
  // Text that is not an archive, at an archive's place, reads as nothing rather than throwing.
  testsupport::writeFile(ObjectArchiver::archivePath("broken"), "not an archive");
  EXPECT_FALSE(ObjectUnarchiver::getObjectWithName("broken"));
}

// Whatever stands in an object's place that cannot be read gives nothing, and the next
// write takes the place: garbage is replaced, a folder or a link goes aside (logged) first.
TEST_F(ObjectArchiverTest, UnreadableObjectGivesNothingAndTheNextWriteTakesItsPlace) {
  const fs::path outside = home_.path() / "outside";
  // An archive outside the archived-objects folder, used below as a link target; its value is
  // checked at the end to show that no write went through a link.
  ASSERT_TRUE(ObjectArchiver::startBackgroundArchiveWrite(platform::Value("not ours"), outside));
  struct Case {
    const char* name;
    void (*make)(const fs::path& place, const fs::path& outside);
    const char* movedAside;  // the reason logged, or empty when the write replaces it
  };
  // The next write silently replaces the first three. The last three are moved aside first, with a
  // logged reason that names a link's target.
  const Case cases[] = {
      {"garbage", [](const fs::path& p, const fs::path&) { testsupport::writeFile(p, "junk"); },
       ""},
      {"empty file", [](const fs::path& p, const fs::path&) { testsupport::writeFile(p, ""); },
       ""},
      {"100 MB file",
       [](const fs::path& p, const fs::path&) {
         testsupport::writeFile(p, "");
         fs::resize_file(p, std::uintmax_t{100} << 20);  // sparse: no 100 MB written
       },
       ""},
      {"folder", [](const fs::path& p, const fs::path&) { fs::create_directories(p / "x"); },
       "it is a folder"},
      {"link to a readable archive",
       [](const fs::path& p, const fs::path& o) { fs::create_symlink(o, p); },
       "it is a symbolic link to "},
      {"dangling link",
       [](const fs::path& p, const fs::path&) { fs::create_symlink("/nonexistent/x", p); },
       "it is a symbolic link to /nonexistent/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("http://a/") + c.name;
    const fs::path place = ObjectArchiver::archivePath(name);
    fs::create_directories(place.parent_path());
    c.make(place, outside);
    // Even the link to a readable archive gives nothing, so the read does not follow it.
    EXPECT_FALSE(ObjectUnarchiver::getObjectWithName(name));

    platform::ScopedLogCapture capture;
    ASSERT_TRUE(ObjectArchiver::startBackgroundArchiveWrite(platform::Value("fresh"), place));
    EXPECT_EQ(ObjectUnarchiver::getObjectWithName(name), platform::Value("fresh"));
    // symlink_status does not follow a link, so this passes only when the place itself is now a
    // regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(place)));
    // An empty reason marks a silent replacement, where the write must log nothing at all.
    if (*c.movedAside) {
      EXPECT_TRUE(capture.contains("the archived object " + place.string() + " cannot be used (" +
                                   c.movedAside));
      EXPECT_TRUE(capture.contains("moved to " + place.string() + ".unreadable-1"));
    } else {
      EXPECT_TRUE(capture.lines().empty());
    }
  }
  // The outside archive still holds its own value, so the links were replaced and never written
  // through.
  EXPECT_EQ(platform::KeyedUnarchiver::unarchiveObjectWithFile(outside), platform::Value("not ours"));
}

// The write's result is what says whether the object is stored; a write that fails says why.
TEST_F(ObjectArchiverTest, FailedWriteIsLogged) {
  platform::ScopedLogCapture capture;
  // A null value cannot be archived.
  EXPECT_FALSE(ObjectArchiver::startBackgroundArchiveWrite(platform::Value(),
                                                           ObjectArchiver::archivePath("x")));
  EXPECT_TRUE(capture.contains("Write Object Failed."));
}

// Regression: a file or a link in the place of the folder of archived objects (or of
// Documents) failed every write, or took it outside the home.
TEST_F(ObjectArchiverTest, WhatStandsInPlaceOfTheFolderGoesAsideAndTheWriteIsMade) {
  const fs::path place = ObjectArchiver::archivePath("photo");
  const fs::path folder = place.parent_path();
  const fs::path decoy = home_.path() / "decoy";
  fs::create_directories(decoy);
  for (const fs::path& blocked : {folder, folder.parent_path()}) {
    SCOPED_TRACE(blocked.string());
    fs::remove_all(blocked);
    testsupport::writeFile(blocked, "in the way");
    platform::ScopedLogCapture moved;
    EXPECT_TRUE(ObjectArchiver::startBackgroundArchiveWrite(platform::Value("x"), place));
    EXPECT_TRUE(moved.contains("the archived object: the folder " + blocked.string() +
                               " cannot be used (it is a file); moved to "));
    EXPECT_EQ(ObjectUnarchiver::getObjectWithName("photo"), platform::Value("x"));
    // Removed so that a later move of the same place again gets the -1 suffix that the checks
    // below expect.
    fs::remove_all(blocked.string() + ".unreadable-1");
  }
  // A link there is moved aside before the read, so nothing outside is read as ours.
  fs::remove_all(folder);
  // The folder becomes a link to decoy, and an archive for "photo" is written inside decoy, so a
  // read through the link would find it.
  fs::create_directory_symlink(decoy, folder);
  ASSERT_TRUE(ObjectArchiver::startBackgroundArchiveWrite(platform::Value("outside"),
                                                          decoy / place.filename()));
  // Nothing is found, so the link went aside before any read.
  EXPECT_FALSE(ObjectUnarchiver::getObjectWithName("photo"));
  EXPECT_TRUE(fs::is_symlink(folder.string() + ".unreadable-1"));
  EXPECT_TRUE(ObjectArchiver::startBackgroundArchiveWrite(platform::Value("x"), place));
  EXPECT_EQ(platform::KeyedUnarchiver::unarchiveObjectWithFile(decoy / place.filename()),
            platform::Value("outside"));
}

}  // namespace
}  // namespace core
