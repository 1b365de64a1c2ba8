#include "core/object_archiver.h"

#include <gtest/gtest.h>

#include "codec/md5.h"
#include "platform/base/app_home.h"
#include "platform/base/log.h"
#include "platform/base/thread.h"
#include "support/temp_dir.h"

namespace core {
namespace {

namespace fs = std::filesystem;

class ObjectArchiverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::AppHome::setRoot(home_.path())); }
  void TearDown() override { platform::Thread::joinAll(); }
  testsupport::TempDir home_;
};

TEST_F(ObjectArchiverTest, WritesUnderTheDigestOfTheNameAndReadsBack) {
  const platform::Value image(platform::Data{0x89, 'P', 'N', 'G', 1, 2});
  platform::ScopedLogCapture capture;
  { ObjectArchiver archiver(image, "http://a/photo.jpg"); }  // the write outlives its archiver
  platform::Thread::joinAll();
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
  EXPECT_EQ(ObjectUnarchiver::getObjectWithName("photo"), platform::Value("lower"));
  EXPECT_EQ(ObjectUnarchiver::getObjectWithName("PHOTO"), platform::Value("upper"));
}

TEST_F(ObjectArchiverTest, MissingEmptyOrDamagedGivesNothing) {
  EXPECT_FALSE(ObjectUnarchiver::getObjectWithName(""));
  EXPECT_FALSE(ObjectUnarchiver::getObjectWithName("never written"));
  testsupport::writeFile(ObjectArchiver::archivePath("broken"), "not an archive");
  EXPECT_FALSE(ObjectUnarchiver::getObjectWithName("broken"));
}

TEST_F(ObjectArchiverTest, FailedWriteIsLogged) {
  platform::ScopedLogCapture capture;
  // A null value cannot be archived.
  EXPECT_FALSE(ObjectArchiver::startBackgroundArchiveWrite(platform::Value(),
                                                           ObjectArchiver::archivePath("x")));
  EXPECT_TRUE(capture.contains("Write Object Failed."));
}

}  // namespace
}  // namespace core
