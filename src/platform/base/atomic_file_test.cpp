#include "platform/base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

// Records the folders the flushing thread reports; the first report can be held until
// released, so that renames pile up behind a flush under way.
class FlushRecorder {
 public:
  explicit FlushRecorder(bool holdFirst) : holding_(holdFirst) {
    waitForFolderFlushes();  // nothing left over from earlier writes
    setFolderFlushObserverForTesting([this](const std::filesystem::path& folder) {
      std::unique_lock lock(mutex_);
      folders_.push_back(folder);
      changed_.notify_all();
      changed_.wait(lock, [this] { return !holding_; });
    });
  }
  ~FlushRecorder() {
    release();
    waitForFolderFlushes();
    setFolderFlushObserverForTesting(nullptr);
  }

  void waitForFirst() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !folders_.empty(); });
  }
  void release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  std::vector<std::filesystem::path> folders() {
    std::lock_guard lock(mutex_);
    return folders_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_;
  std::vector<std::filesystem::path> folders_;
};

TEST(AtomicFileTest, FoldersAreFlushedAfterTheirRenamesOncePerPile) {
  testsupport::TempDir dir;
  const auto a = dir.path() / "a";
  const auto b = dir.path() / "b";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  FlushRecorder recorder(/*holdFirst=*/true);

  ASSERT_TRUE(writeFileAtomically(a / "first", "1"));
  recorder.waitForFirst();
  // While a's first flush is held, five more renames land in a and one in b.
  for (int i = 0; i < 5; ++i) {
    const std::string name = "more" + std::to_string(i);
    ASSERT_TRUE(writeFileAtomically(a / name, name));
    // Each write is in place when the call returns, flushed or not.
    EXPECT_EQ(readWholeFile(a / name).value_or(""), name);
  }
  ASSERT_TRUE(writeFileAtomically(b / "other", "2"));
  recorder.release();
  waitForFolderFlushes();

  // One more flush of a covers its five later renames; b is flushed after it, in order.
  EXPECT_EQ(recorder.folders(), (std::vector<std::filesystem::path>{a, a, b}));
}

// The descriptors of this process that name a removed file inside `folder`.
int heldRemovedFiles(const std::filesystem::path& folder) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && target.starts_with(folder.string() + "/") && target.ends_with(" (deleted)"))
      ++count;
  }
  return count;
}

TEST(AtomicFileTest, ReplacedFilesAreLetGoOnceTheirFolderIsFlushed) {
  testsupport::TempDir dir;
  const auto folder = dir.path() / "files";
  std::filesystem::create_directories(folder);
  constexpr int kFiles = 100;
  for (int i = 0; i < kFiles; ++i)
    ASSERT_TRUE(writeFileAtomically(folder / std::to_string(i), "old"));
  FlushRecorder recorder(/*holdFirst=*/true);
  ASSERT_TRUE(writeFileAtomically(dir.path() / "first", "1"));
  recorder.waitForFirst();

  // While the flushing thread is held, every file is replaced: the replaced ones are kept
  // open (a bounded number of them) until the folder has been flushed.
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_TRUE(writeFileAtomically(folder / std::to_string(i), "new"));
    EXPECT_EQ(readWholeFile(folder / std::to_string(i)).value_or(""), "new");
  }
  const int held = heldRemovedFiles(folder);
  EXPECT_GT(held, 0);
  EXPECT_LE(held, 64);
  recorder.release();
  waitForFolderFlushes();
  EXPECT_EQ(heldRemovedFiles(folder), 0);
}

TEST(AtomicFileTest, WaitingForFlushesReturnsAtOnceWhenNoneArePending) {
  testsupport::TempDir dir;
  ASSERT_TRUE(writeFileAtomically(dir.path() / "f", "x"));
  waitForFolderFlushes();
  waitForFolderFlushes();
  EXPECT_EQ(readWholeFile(dir.path() / "f").value_or(""), "x");
}

TEST(AtomicFileTest, ContentsAreKeptWhenTheWriterDiesOrExitsRightAfterTheWrite) {
  testsupport::TempDir dir;
  // The flushing thread of this process is running; a child made by fork has none.
  ASSERT_TRUE(writeFileAtomically(dir.path() / "warm", "x"));
  struct Case {
    const char* name;
    // Else the child waits for its flushes, as its exit does, and ends: it must not wait
    // for the parent's flushing thread, which it does not have.
    bool killed;
  };
  const Case kCases[] = {{"killed", true}, {"exits", false}};
  for (const Case& c : kCases) {
    const auto path = dir.path() / c.name;
    ASSERT_TRUE(writeFileAtomically(path, "old"));
    // The flushing thread is idle at the fork: a lock it held then (the allocator's among
    // them) would stay held for good in the child, which has one thread only.
    waitForFolderFlushes();
    pid_t child = testsupport::forkTiedToParent();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const bool written = writeFileAtomically(path, "new");
      if (c.killed) ::kill(::getpid(), SIGKILL);
      waitForFolderFlushes();
      ::_exit(written ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child) << c.name;
    if (c.killed) {
      EXPECT_TRUE(WIFSIGNALED(status)) << c.name;
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << c.name;
      EXPECT_EQ(WEXITSTATUS(status), 0) << c.name;
    }
    EXPECT_EQ(readWholeFile(path).value_or(""), "new") << c.name;
  }
}

// What the child below sees as it exits.
struct ExitState {
  std::mutex mutex;
  std::condition_variable changed;
  bool exiting = false;  // its exit has begun
  bool flushed = false;  // its flush has finished
};
ExitState& exitState() {
  static ExitState* const state = new ExitState;
  return *state;
}

TEST(AtomicFileTest, ExitWaitsForTheFolderFlushes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testsupport::TempDir dir;
  const auto folder = dir.path() / "held";
  std::filesystem::create_directories(folder);
  // Exit hooks run last registered first: "exiting" is set before the write's own hook
  // runs, and the last word is said after it.
  EXPECT_EXIT(
      {
        std::atexit([] {
          std::lock_guard lock(exitState().mutex);
          std::fprintf(stderr, exitState().flushed ? "flushed before the end\n" : "cut off\n");
        });
        setFolderFlushObserverForTesting([](const std::filesystem::path&) {
          // The flush finishes only once exit has begun.
          std::unique_lock lock(exitState().mutex);
          exitState().changed.wait(lock, [] { return exitState().exiting; });
          exitState().flushed = true;
        });
        if (!writeFileAtomically(folder / "f", "x")) std::exit(1);
        std::atexit([] {
          std::lock_guard lock(exitState().mutex);
          exitState().exiting = true;
          exitState().changed.notify_all();
        });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "flushed before the end\n");
}

// Regression: the temporary name added eight bytes to the file's, so a file of a legal name
// of 248 to 255 bytes could never be replaced.
TEST(AtomicFileTest, NamesUpToTheFolderLimitAreWritten) {
  testsupport::TempDir dir;
  const std::string ascii(255, 'n');
  std::string accented;
  while (accented.size() + 2 <= 254) accented += "\xC3\xA9";  // 254 bytes of "é"
  accented += "x";
  for (const std::string& name : {ascii, accented, std::string(248, 'm')}) {
    SCOPED_TRACE(name.size());
    Error error;
    ASSERT_TRUE(writeFileAtomically(dir.path() / name, "first", &error))
        << error.localizedDescription();
    ASSERT_TRUE(writeFileAtomically(dir.path() / name, "second", &error))
        << error.localizedDescription();
    EXPECT_EQ(readWholeFile(dir.path() / name), "second");
    const std::string temp = temporaryNameFor(name);
    EXPECT_LE(temp.size(), 255u);
    EXPECT_EQ(temp.substr(temp.size() - 7), ".XXXXXX");
  }
  // Nothing but the files themselves is left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            3);
}

// Regression: the temporary files of writes cut short by a kill stayed for ever.
TEST(AtomicFileTest, TemporaryFilesOfInterruptedWritesAreRemoved) {
  testsupport::TempDir dir;
  const auto folder = dir.path() / "Library";
  struct Case {
    std::filesystem::path name;
    bool removed;
  };
  const Case cases[] = {
      {".prefs.plist.a1B2c3", true},
      {"Caches/.News.Zx9y8W", true},
      {"prefs.plist", false},  // a file of ours
      {".hidden", false},      // no temporary's tail
      {".prefs.plist.a1B2c", false},
      {".prefs.plist.a1-2c3", false},
      {"Caches/.News.Zx9y8W.keep", false},
  };
  for (const Case& c : cases) testsupport::writeFile(folder / c.name, "x");
  std::filesystem::create_directories(dir.path() / "outside");
  testsupport::writeFile(dir.path() / "outside" / ".other.abcdef", "not ours");
  std::filesystem::create_directory_symlink(dir.path() / "outside", folder / "link");
  EXPECT_EQ(removeInterruptedWrites(folder, Depth::ThisFolder), 1u);
  EXPECT_TRUE(std::filesystem::exists(folder / "Caches/.News.Zx9y8W"));
  EXPECT_EQ(removeInterruptedWrites(folder, Depth::Recursive), 1u);
  for (const Case& c : cases)
    EXPECT_EQ(std::filesystem::exists(folder / c.name), !c.removed) << c.name;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "outside" / ".other.abcdef"));
}

}  // namespace
}  // namespace platform
