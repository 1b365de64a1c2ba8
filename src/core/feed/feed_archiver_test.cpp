#include "core/feed/feed_archiver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "platform/base/app_home.h"
#include "platform/base/atomic_file.h"
#include "platform/base/keyed_archive.h"
#include "platform/base/log.h"
#include "platform/base/property_list.h"
#include "platform/base/thread.h"
#include "support/temp_dir.h"

namespace core {
namespace {

namespace fs = std::filesystem;

class FeedArchiverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::AppHome::setRoot(home_.path())); }
  void TearDown() override { platform::Thread::joinAll(); }

  static std::shared_ptr<Feed> sampleFeed(std::string guid) {
    auto feed = std::make_shared<Feed>();
    feed->host = "http://site";
    feed->links = {Link("http://site/", "alternate", std::nullopt, std::nullopt)};
    Entry entry;
    entry.guid = guid;
    entry.title = guid;
    entry.isSaved = true;
    feed->entries = {entry};
    return feed;
  }

  testsupport::TempDir home_;
};

TEST_F(FeedArchiverTest, TitlesMapToFilesInsideTheArchiveFolder) {
  struct Case {
    const char* name;
    const char* title;
    std::optional<fs::path> file;  // relative to the archive folder
  };
  const Case kCases[] = {
      {"blank", "World News", fs::path("World_News")},
      // A "/" is written "%2F": "News" and "News/Local" each get a file of their own.
      {"slash", "Sports/Local News", fs::path("Sports%2FLocal_News")},
      {"a module", "News", fs::path("News")},
      {"a module below it", "News/Local", fs::path("News%2FLocal")},
      {"a title spelled as the escape", "News%2FLocal", fs::path("News%252FLocal")},
      {"a percent alone stays", "100% News", fs::path("100%_News")},
      {"dot dot", "..", std::nullopt},
      {"dot dot inside", "a/../../b", fs::path("a%2F..%2F..%2Fb")},
      {"absolute", "/etc/passwd", fs::path("%2Fetc%2Fpasswd")},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : kCases) {
    FeedArchiver archiver;
    platform::ScopedLogCapture capture;
    archiver.archiveWithFeed(sampleFeed(c.name), c.title);
    platform::Thread::joinAll();
    FeedArchiver reader;
    std::shared_ptr<Feed> back = reader.unarchiveWithTitle(c.title);
    if (!c.file) {
      EXPECT_FALSE(FeedArchiver::archivePath(c.title)) << c.name;
      EXPECT_FALSE(back) << c.name;
      EXPECT_TRUE(capture.contains("Write Object Failed.")) << c.name;
      continue;
    }
    const fs::path expected = FeedArchiver::archiveDirectory() / *c.file;
    EXPECT_TRUE(fs::is_regular_file(expected)) << c.name;
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(back, reader.feed()) << c.name;
    ASSERT_EQ(back->entries.size(), 1u) << c.name;
    EXPECT_EQ(back->entries[0].guid, c.name) << c.name;
    EXPECT_TRUE(back->entries[0].isSaved) << c.name;
    EXPECT_EQ(back->host, "http://site") << c.name;
  }
  // Nothing was written outside the archive folder.
  for (const auto& entry : fs::recursive_directory_iterator(home_.path())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(entry.path().string().rfind(FeedArchiver::archiveDirectory().string(), 0), 0u)
          << entry.path();
    }
  }
}

TEST_F(FeedArchiverTest, MissingOrDamagedArchiveReadsAsNone) {
  FeedArchiver reader;
  EXPECT_FALSE(reader.unarchiveWithTitle("Nothing Here"));
  testsupport::writeFile(FeedArchiver::archiveDirectory() / "Broken", "bplist00garbage");
  EXPECT_FALSE(reader.unarchiveWithTitle("Broken"));
  EXPECT_FALSE(reader.feed());
}

// Archives that would crash or hang a reader, or that stand in the way of every write:
// each is ignored or moved aside with a log line that names it, the next good write takes
// its place, and what it holds then reads back.
TEST_F(FeedArchiverTest, HostileArchiveIsIgnoredAndReplacedByTheNextGoodOne) {
  std::string deepXml = "<plist>";
  for (int i = 0; i < 100000; ++i) deepXml += "<array>";
  const fs::path outside = home_.path() / "outside";
  ASSERT_TRUE(platform::KeyedArchiver::archiveRootObject(
      platform::Value(sampleFeed("outside")->encode()), outside));
  const std::string outsideBytes = *platform::readWholeFile(outside);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string logged;
  };
  const fs::path place = FeedArchiver::archiveDirectory() / "Hostile";
  const std::string movedAside = "the feed archive " + place.string() + " cannot be used (";
  const Case kCases[] = {
      {"nested 100,000 deep", [&](const fs::path& p) { testsupport::writeFile(p, deepXml); },
       "ignoring the feed archive " + place.string()},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       movedAside + "it is not a regular file); moved to " + place.string() + ".unreadable-1"},
      {"folder", [](const fs::path& p) { fs::create_directories(p / "inside"); },
       movedAside + "it is a folder); moved to " + place.string() + ".unreadable-2"},
      {"link out of the folder", [&](const fs::path& p) { fs::create_symlink(outside, p); },
       movedAside + "it is a symbolic link to " + outside.string() + "); moved to "},
      {"dangling link", [](const fs::path& p) { fs::create_symlink("/nonexistent/feed", p); },
       movedAside + "it is a symbolic link to /nonexistent/feed); moved to "},
      {"link to another archive", [](const fs::path& p) { fs::create_symlink("Other", p); },
       movedAside + "it is a symbolic link to Other); moved to "},
  };
  FeedArchiver other;
  other.archiveWithFeed(sampleFeed("other"), "Other");
  platform::Thread::joinAll();
  for (const Case& c : kCases) {
    const fs::path path = *FeedArchiver::archivePath("Hostile");
    fs::remove_all(path);
    fs::create_directories(path.parent_path());
    c.make(path);
    platform::ScopedLogCapture capture;
    FeedArchiver reader;
    EXPECT_FALSE(reader.unarchiveWithTitle("Hostile")) << c.name;
    EXPECT_TRUE(capture.contains(c.logged)) << c.name;
    FeedArchiver writer;
    writer.archiveWithFeed(sampleFeed("good"), "Hostile");
    platform::Thread::joinAll();
    std::shared_ptr<Feed> back = FeedArchiver().unarchiveWithTitle("Hostile");
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(back->entries.at(0).guid, "good") << c.name;
    EXPECT_FALSE(capture.contains("Write Object Failed.")) << c.name;
  }
  // What the links led to was neither read nor written.
  EXPECT_EQ(platform::readWholeFile(outside), outsideBytes);
  EXPECT_EQ(FeedArchiver().unarchiveWithTitle("Other")->entries.at(0).guid, "other");
}

// A folder or a link that takes the archive's place after it was read is moved aside by
// the write itself, which then succeeds.
TEST_F(FeedArchiverTest, WriteMovesAFolderInTheWayAsideAndSucceeds) {
  const fs::path path = *FeedArchiver::archivePath("Late");
  fs::create_directories(path / "inside");
  platform::ScopedLogCapture capture;
  EXPECT_TRUE(FeedArchiver::startBackgroundArchiveWrite(sampleFeed("late"), path));
  EXPECT_TRUE(capture.contains("the feed archive " + path.string() +
                               " cannot be used (it is a folder); moved to "));
  EXPECT_TRUE(fs::is_directory(path.string() + ".unreadable-1/inside"));
  EXPECT_EQ(FeedArchiver().unarchiveWithTitle("Late")->entries.at(0).guid, "late");
}

TEST_F(FeedArchiverTest, LargeArchiveRoundTrips) {
  // Reading walks each list once (an indexed read was quadratic: bench/property_list_bench).
  auto feed = std::make_shared<Feed>();
  feed->entries.resize(50000);
  for (std::size_t i = 0; i < feed->entries.size(); ++i) {
    feed->entries[i].guid = std::to_string(i);
  }
  ASSERT_TRUE(FeedArchiver::startBackgroundArchiveWrite(feed, *FeedArchiver::archivePath("Big")));
  std::shared_ptr<Feed> back = FeedArchiver().unarchiveWithTitle("Big");
  ASSERT_TRUE(back);
  ASSERT_EQ(back->entries.size(), 50000u);
  EXPECT_EQ(back->entries.back().guid, "49999");
}

// Regression: a story with a 200 MB title was archived whole, the next launch refused the
// file as too large and every stored story was gone. Now the archive leaves out what would
// not read back, says so, and keeps the rest.
TEST_F(FeedArchiverTest, StoryThatWouldNotReadBackIsLeftOutOfTheArchive) {
  auto feed = sampleFeed("fresh");
  Entry huge;
  huge.guid = "huge";
  huge.title = std::string(platform::PropertyList::kMaxFileBytes, 't');
  Entry old;
  old.guid = "old";
  feed->entries.insert(feed->entries.begin() + 1, huge);
  feed->entries.push_back(old);
  platform::ScopedLogCapture capture;
  ASSERT_TRUE(FeedArchiver::startBackgroundArchiveWrite(feed, *FeedArchiver::archivePath("Big")));
  EXPECT_TRUE(capture.contains("leaves out 1 of 3 stories"));
  std::shared_ptr<Feed> back = FeedArchiver().unarchiveWithTitle("Big");
  ASSERT_TRUE(back);
  ASSERT_EQ(back->entries.size(), 2u);
  EXPECT_EQ(back->entries[0].guid, "fresh");
  EXPECT_EQ(back->entries[1].guid, "old");
  EXPECT_EQ(feed->entries.size(), 3u);  // what is on screen keeps the story
}

TEST_F(FeedArchiverTest, LaterWriteReplacesTheFileWhole) {
  FeedArchiver archiver;
  archiver.archiveWithFeed(sampleFeed("first"), "News");
  platform::Thread::joinAll();
  archiver.archiveWithFeed(sampleFeed("second"), "News");
  platform::Thread::joinAll();
  std::shared_ptr<Feed> back = FeedArchiver().unarchiveWithTitle("News");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->entries.at(0).guid, "second");
  // No temporary files are left beside the archive.
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(FeedArchiver::archiveDirectory())) {
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST_F(FeedArchiverTest, WriteHoldsTheFeedLockAgainstMerges) {
  auto feed = sampleFeed("A");
  std::unique_lock lock(feed->mutex());  // stands in for a merge in progress
  FeedArchiver archiver;
  archiver.archiveWithFeed(feed, "Locked");
  Feed fresh = *sampleFeed("B");
  feed->entries.insert(feed->entries.begin(), fresh.entries[0]);
  lock.unlock();
  platform::Thread::joinAll();
  std::shared_ptr<Feed> back = FeedArchiver().unarchiveWithTitle("Locked");
  ASSERT_TRUE(back);
  // The write waited for the lock, so it saw the whole change.
  EXPECT_EQ(back->entries.size(), 2u);
}

TEST_F(FeedArchiverTest, RemoveAllArchivedDataDeletesTheFolder) {
  FeedArchiver archiver;
  archiver.archiveWithFeed(sampleFeed("A"), "World News");
  platform::Thread::joinAll();
  ASSERT_TRUE(fs::exists(FeedArchiver::archiveDirectory()));
  FeedArchiver::removeAllArchivedData();
  EXPECT_FALSE(fs::exists(FeedArchiver::archiveDirectory()));
  FeedArchiver::removeAllArchivedData();  // a missing folder is no error
}

}  // namespace
}  // namespace core
