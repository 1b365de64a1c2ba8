/*
 * Exercises TallySession's recording limits, errors, age, gender, pauses and timed events, archive
 * round trips, file naming, launch-time crash recovery, and the stored-sessions file under date
 * drift, overflow, damage, blocking entries and concurrent use, plus the device facts and store
 * metadata. The fixture roots the app home in a temporary folder and replaces TallyUtil's date
 * source with a settable clock, so every time below is exact. TearDown clears the date source and
 * the process-wide current session and key, so each test starts without either. Tests that touch
 * files call makeCurrent first, because the key it passes names the files.
 */
#include "ads/tally/tally_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ads/tally/tally_util.h"
#include "platform/base/app_home.h"
#include "platform/base/atomic_file.h"
#include "platform/base/bundle.h"
#include "platform/base/keyed_archive.h"
#include "platform/base/log.h"
#include "platform/base/property_list.h"
#include "platform/base/settings.h"
#include "support/temp_dir.h"

namespace ads::tally {
namespace {

using platform::Date;

// 2011-06-15 12:00:00 UTC.
constexpr double kStart1970 = 1308139200.0;

class TallySessionTest : public ::testing::Test {
 protected:
  // The app home must point at the temporary folder before any file path is built, or the Library
  // files would land outside it.
  void SetUp() override {
    ASSERT_TRUE(platform::AppHome::setRoot(home_.path()));
    // Each call reads clock_ afresh, so advance() moves every date the session takes from then on.
    TallyUtil::setDateSourceForTesting([this] { return Date::fromTimeIntervalSince1970(clock_); });
  }
  void TearDown() override {
    TallyUtil::setDateSourceForTesting(nullptr);
    // The current session and key are static, so without this reset they would carry over into the
    // next test.
    TallySession::resetForTesting();
  }
  void advance(double seconds) { clock_ += seconds; }

  // "KEY123" is the key whose hash the file-name test checks, so every file-based test shares
  // those names.
  TallySession makeCurrent() { return TallySession::createActiveTallySession("KEY123", "2.1"); }
  TallySession current() { return *TallySession::currentSession(); }
  // The assertion fails when no current session exists, since withCurrentSession then returns
  // false without running fn.
  void onCurrent(const std::function<void(TallySession&)>& fn) {
    ASSERT_TRUE(TallySession::withCurrentSession(fn));
  }

  testsupport::TempDir home_;
  // Atomic, so the date source, which may be called from another thread, reads a whole value.
  std::atomic<double> clock_{kStart1970};
};

TEST_F(TallySessionTest, EventLimitsCountLogAndReject) {
  TallySession s("KEY", "1");
  // Fills all MAX_EVENT_COUNTS counted names, e0 to e99, each once.
  for (int i = 0; i < MAX_EVENT_COUNTS; ++i)
    EXPECT_TRUE(s.recordEvent("e" + std::to_string(i), {}, false));
  EXPECT_TRUE(s.eventLogComplete());
  // The 101st name is counted nowhere; an old name still counts.
  EXPECT_FALSE(s.recordEvent("new", {}, false));
  EXPECT_FALSE(s.eventLogComplete());
  EXPECT_FALSE(s.eventCounts().contains("new"));
  // A name already counted is still accepted past the limit; e0 goes from 1 to 2.
  EXPECT_TRUE(s.recordEvent("e0", {}, false));
  EXPECT_EQ(s.eventCounts().at("e0"), 2);

  TallySession t("KEY", "1");
  TallyEvent::Parameters ten, eleven;
  // Ten parameters is exactly MAX_EVENT_PARAMETERS and passes; eleven is one over.
  for (int i = 0; i < 10; ++i) ten["k" + std::to_string(i)] = "v";
  eleven = ten;
  eleven["k10"] = "v";
  EXPECT_TRUE(t.recordEvent("p", ten, false));
  EXPECT_FALSE(t.recordEvent("p", eleven, false));
  EXPECT_FALSE(t.recordEvent("", {}, false));
  // Only the first "p" is logged: the eleven-parameter event and the empty name are both rejected
  // before logging.
  EXPECT_EQ(t.eventLog().size(), 1u);

  TallySession u("KEY", "1");
  // A thousand records of one name fill the log exactly, and the log still counts as complete at
  // the limit.
  for (int i = 0; i < MAX_EVENT_LOG_COUNT; ++i) ASSERT_TRUE(u.recordEvent("same", {}, false));
  EXPECT_TRUE(u.eventLogComplete());
  EXPECT_TRUE(u.recordEvent("same", {}, false));  // the 1001st: counted, not logged
  EXPECT_EQ(u.eventCounts().at("same"), 1001);
  EXPECT_EQ(u.eventLog().size(), 1000u);
  EXPECT_FALSE(u.eventLogComplete());
}

TEST_F(TallySessionTest, KeepsTenErrorsCountsAllAndStoresMissingTextsAsEmpty) {
  TallySession s("KEY", "1");
  s.recordError(std::nullopt, std::nullopt, "nil");
  // Ten more errors make eleven in all; only ten entries are kept.
  for (int i = 1; i < 11; ++i) s.recordError("id", "message", "x");
  EXPECT_EQ(s.totalErrorCount(), 11);
  ASSERT_EQ(s.errors().size(), 10u);
  // The entry at index 0 is the first error recorded, so the earliest ten are kept and the
  // eleventh is only counted.
  EXPECT_EQ(s.errors()[0].errorId, "");
  EXPECT_EQ(s.errors()[0].message, "");
  EXPECT_EQ(s.errors()[0].exceptionText, "nil");
}

TEST_F(TallySessionTest, AgeGenderPauseAndTimedEvents) {
  TallySession s("KEY", "1");
  // Both values fall outside 1 to 150, so age stays unset.
  s.setAge(0);
  s.setAge(151);
  EXPECT_FALSE(s.age());
  s.setAge(30);  // in 2011: 1 January 1981, local midnight (UTC in tests)
  ASSERT_TRUE(s.age());
  EXPECT_EQ(s.age()->timeIntervalSince1970(), 347155200.0);
  s.setGender("f");
  EXPECT_EQ(s.gender(), 0);
  // An unrecognised value resets the gender to -1 (not given), even after "f" was set.
  s.setGender("x");
  EXPECT_EQ(s.gender(), -1);

  s.pauseSession();
  advance(3);
  s.resumeSession();
  // The pause ran from the clock's start to three seconds later, giving 3000 ms.
  EXPECT_EQ(s.totalPauseIntervalMillis(), 3000);
  s.resumeSession();  // no pause in progress: nothing
  EXPECT_EQ(s.totalPauseIntervalMillis(), 3000);

  ASSERT_TRUE(s.recordEvent("t", {}, true));
  ASSERT_TRUE(s.recordEvent("t", {}, true));
  ASSERT_TRUE(s.recordEvent("other", {}, true));
  advance(1.5);
  // Both unterminated "t" events end at once, each 1.5 s after it started; "other" keeps running.
  s.endTimedEvent("t");
  EXPECT_EQ(s.eventLog()[0].duration(), 1500);
  EXPECT_EQ(s.eventLog()[1].duration(), 1500);
  EXPECT_TRUE(s.eventLog()[2].isUnterminated());
  advance(1);
  // Ending the session closes "other" 2.5 s after its start and marks it automatically ended.
  s.endSessionNow();
  EXPECT_EQ(s.eventLog()[2].duration(), 2500);
  EXPECT_TRUE(s.eventLog()[2].automaticallyEnded());
  // 3 s paused, 1.5 s and 1 s give 5500 ms: the pause time is not subtracted from the length.
  EXPECT_EQ(s.sessionLength(), 5500);
}

TEST_F(TallySessionTest, ArchiveRoundTripKeepsEverythingButTheUnarchivedFlags) {
  TallySession s("KEY", "1.0");
  s.setUserID("user");
  ASSERT_TRUE(s.recordEvent("ev", TallyEvent::Parameters{{"a", "b"}}, true));
  s.recordError("id", "msg", "exc");
  // From accuracies 10 and -30 the session keeps 20, as the accuracy read back below shows.
  s.setLocation(1.5, -2.5, 10, -30);
  s.setAge(20);
  s.endSessionNow();
  auto back = TallySession::fromArchive(s.archive());
  ASSERT_TRUE(back);
  // Equal archives and equal upload records show that every archived field survives decoding.
  EXPECT_EQ(back->archive(), s.archive());
  EXPECT_EQ(back->data(), s.data());
  EXPECT_FLOAT_EQ(back->accuracy(), 20.0f);
  // The original still has reports on close enabled, so this flag is where the decoded copy
  // differs.
  EXPECT_FALSE(back->sessionReportsOnCloseEnabled());
  EXPECT_FALSE(TallySession::fromArchive(platform::Value("not a session")));
}

TEST_F(TallySessionTest, FileNamesUseAStableHashAndTheOlderNameWhenPresent) {
  // FNV-1a of "KEY123": fixed for every build and run.
  EXPECT_EQ(TallySession::apiKeyHash("KEY123"), 1078844948);
  // With no bytes to mix in, the FNV-1a hash of an empty key is the algorithm's offset basis.
  EXPECT_EQ(TallySession::apiKeyHash(""), static_cast<std::int32_t>(2166136261u));
  makeCurrent();
  const std::string h = std::to_string(TallySession::apiKeyHash("KEY123"));
  const auto library = platform::AppHome::library();
  // No file exists under either name yet, so the dotted name is used and makeCurrent writes it.
  EXPECT_EQ(TallySession::currentSessionFilePath(), library / (".tallyCurrent" + h + ".archive"));
  EXPECT_TRUE(std::filesystem::exists(TallySession::currentSessionFilePath()));
  // The undotted name is picked because its file now exists, which shows the choice is made on
  // each call.
  testsupport::writeFile(library / ("tallyStored" + h + ".archive"), "");
  EXPECT_EQ(TallySession::sessionsFilePath(), library / ("tallyStored" + h + ".archive"));
}

TEST_F(TallySessionTest, ALeftoverSessionIsStoredAsCrashedAtTheNextLaunch) {
  makeCurrent();
  onCurrent([](TallySession& s) { ASSERT_TRUE(s.recordEvent("before crash", {}, false)); });
  // The process dies here: nothing ends the session. The next launch:
  TallySession::resetForTesting();
  advance(60);
  // The new launch finds that file and stores its session, marked crashed, before starting a fresh
  // one.
  TallySession next = makeCurrent();
  auto stored = TallySession::savedSessions();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0].crashed());
  EXPECT_EQ(stored[0].eventCounts().at("before crash"), 1);
  EXPECT_EQ(next.startTime().timeIntervalSince1970(), kStart1970 + 60);
  EXPECT_FALSE(next.crashed());
}

TEST_F(TallySessionTest, SavedSessionsSurviveARestartAndInitialTimestampIsWrittenOnce) {
  makeCurrent();
  EXPECT_EQ(TallySession::initialTimestamp().timeIntervalSince1970(), kStart1970);
  // Moves the current session into the stored sessions and deletes its file, so the next launch
  // has nothing to mark crashed.
  TallySession::saveSession();
  EXPECT_FALSE(TallySession::currentSession());
  EXPECT_FALSE(std::filesystem::exists(TallySession::currentSessionFilePath()));
  TallySession::resetForTesting();
  advance(100);
  makeCurrent();
  auto stored = TallySession::savedSessions();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_FALSE(stored[0].crashed());
  // The clock has moved 100 s, yet the first recorded start is read back unchanged.
  EXPECT_EQ(TallySession::initialTimestamp().timeIntervalSince1970(), kStart1970);
  EXPECT_FALSE(TallySession::sentSession());
  TallySession::setSentSession();
  EXPECT_TRUE(TallySession::sentSession());
}

TEST_F(TallySessionTest, RemovingSentSessionsKeepsSessionsStoredMeanwhile) {
  makeCurrent();
  TallySession a("KEY123", "1"), b("KEY123", "1"), c("KEY123", "1");
  a.setUserID("a");
  b.setUserID("b");
  c.setUserID("c");
  TallySession::setSavedSessions({a, b});
  auto sent = TallySession::savedSessions();
  TallySession::addToSavedSessions(c);  // stored while the upload was under way
  // Only a and b were read, so c, stored after the read, is not removed.
  TallySession::removeSavedSessions(sent);
  auto left = TallySession::savedSessions();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].userID(), "c");
}

// Regression: a date read from the file and written back may come out a microsecond
// earlier, so a sent session rewritten by a store during the upload no longer matched and
// was sent again by the next upload.
TEST_F(TallySessionTest, ASentSessionRewrittenMeanwhileIsStillRemoved) {
  makeCurrent();
  // A start date that the file does not keep to the microsecond on a second write.
  std::optional<TallySession> drifting;
  // Searches microsecond offsets for a start time that changes when written, read and written a
  // second time.
  for (int usec = 1; usec < 1000 && !drifting; ++usec) {
    platform::Value archived = TallySession("KEY123", "1").archive();
    platform::Dictionary d = *archived.asDictionary();
    // Sets the start time directly in the archived dictionary, because a session's constructor
    // always takes the current clock.
    d["startTime"] = Date{700000000.0 + usec / 1e6};
    auto once = TallySession::fromArchive(platform::Value(d));
    TallySession::setSavedSessions({*once});
    const auto read = TallySession::savedSessions()[0];
    TallySession::setSavedSessions({read});
    if (TallySession::savedSessions()[0].startTime() != read.startTime()) drifting = *once;
  }
  // Without such a date the test has nothing to check, so it fails loudly rather than passing.
  ASSERT_TRUE(drifting) << "no date drifts on a second write: the case no longer arises";
  TallySession::setSavedSessions({*drifting});
  auto sent = TallySession::savedSessions();
  TallySession other("KEY123", "1");
  other.setUserID("other");
  // The store is rewritten here, so the stored copy of the sent session now carries the drifted
  // start time.
  TallySession::addToSavedSessions(other);  // rewrites the sent one
  // Removal must still match the drifted copy, although its start time no longer equals the one in
  // sent.
  TallySession::removeSavedSessions(sent);
  auto left = TallySession::savedSessions();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].userID(), "other");
}

// Regression: the store grew past what its reader takes, was read as empty and the next
// store replaced it, losing every session without a word. Now the oldest sessions that do
// not fit are dropped when writing, with a log line.
TEST_F(TallySessionTest, StoreKeepsTheNewestSessionsThatReadBack) {
  makeCurrent();
  // Three user IDs of a third of the file limit each, together with the rest of each record,
  // exceed what the file may hold.
  const std::string third(platform::PropertyList::kMaxFileBytes / 3, 'u');
  std::vector<TallySession> sessions;
  for (const char* name : {"older", "newer", "newest"}) {
    sessions.emplace_back("KEY123", "1");
    sessions.back().setUserID(name + third);
  }
  platform::ScopedLogCapture capture;
  TallySession::setSavedSessions(sessions);
  EXPECT_TRUE(capture.contains("Tally: dropping 1 of 3 stored sessions"));
  auto stored = TallySession::savedSessions();
  // The first, oldest session is dropped, and the two kept stay in their original order.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_TRUE(stored[0].userID().starts_with("newer"));
  EXPECT_TRUE(stored[1].userID().starts_with("newest"));
}

// Regression: a store that could not be read was replaced by the next store.
TEST_F(TallySessionTest, UnreadableStoreIsMovedAsideNotOverwritten) {
  makeCurrent();
  const auto path = TallySession::sessionsFilePath();
  // Two rounds check that each damaged file gets its own numbered aside name, so the second does
  // not overwrite the first.
  for (int n = 1; n <= 2; ++n) {
    // The bytes begin like a binary property list but cannot be decoded.
    const std::string garbage = "bplist00 damaged " + std::to_string(n);
    ASSERT_TRUE(platform::writeFileAtomically(path, garbage));
    platform::ScopedLogCapture capture;
    TallySession s("KEY123", "1");
    s.setUserID("after");
    TallySession::addToSavedSessions(s);
    EXPECT_TRUE(capture.contains("Tally: the stored sessions could not be read"));
    auto aside = path;
    aside += ".unreadable-" + std::to_string(n);
    EXPECT_EQ(platform::readWholeFile(aside), garbage);
    auto stored = TallySession::savedSessions();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].userID(), "after");
  }
}

// Regression: a folder or a link in the place of the initial timestamp kept every run from
// storing it, without a word; a stored-sessions link was read through.
TEST_F(TallySessionTest, StoredFilesInTheWayAreMovedAsideAndWrittenAfresh) {
  namespace fs = std::filesystem;
  const fs::path outside = home_.path() / "outside";
  // The outside file holds a readable date of 1 s, so reading through a link would return 1
  // instead of the clock.
  ASSERT_TRUE(platform::KeyedArchiver::archiveRootObject(
      platform::Value(Date::fromTimeIntervalSince1970(1)), outside));
  // Kept so the end of the test can show that no write went through a link into this file.
  const std::string outsideBytes = *platform::readWholeFile(outside);
  struct Case {
    const char* name;
    void (*make)(const fs::path& place, const fs::path& outside);
    const char* reason;
  };
  const Case cases[] = {
      {"a folder", [](const fs::path& p, const fs::path&) { fs::create_directories(p / "x"); },
       "cannot be used (it is a folder)"},
      {"a link", [](const fs::path& p, const fs::path& o) { fs::create_symlink(o, p); },
       "cannot be used (it is a symbolic link to "},
      {"a file with no date in it",
       [](const fs::path& p, const fs::path&) {
         ASSERT_TRUE(platform::KeyedArchiver::archiveRootObject(platform::Value("no date"), p));
       },
       "could not be read (it holds no date)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TallySession::resetForTesting();
    makeCurrent();
    const fs::path path = TallySession::initialTimestampFilePath();
    // Clears whatever the previous case left, including the stored date it wrote.
    fs::remove_all(path);
    c.make(path, outside);
    {
      platform::ScopedLogCapture log;
      // The entry in the way yields no usable date, so the current clock time becomes the initial
      // timestamp.
      EXPECT_EQ(TallySession::initialTimestamp().timeIntervalSince1970(), clock_.load());
      EXPECT_TRUE(log.contains("Tally: the initial timestamp")) << c.name;
      EXPECT_TRUE(log.contains(c.reason));
      EXPECT_TRUE(log.contains("; moved to " + path.string() + ".unreadable-"));
    }
    // Stored now: a later run reads the same date.
    const double first = clock_.load();
    advance(50);
    EXPECT_EQ(TallySession::initialTimestamp().timeIntervalSince1970(), first);
    // symlink_status does not follow links, so this shows a plain file has replaced the folder or
    // link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    // Moves the clock on again, so the next case's expected date differs from this one's.
    advance(50);
  }
  EXPECT_EQ(platform::readWholeFile(outside), outsideBytes);

  // The stored sessions: a link is moved aside, never read through or written through.
  const fs::path sessions = TallySession::sessionsFilePath();
  fs::remove_all(sessions);
  fs::create_symlink(outside, sessions);
  platform::ScopedLogCapture log;
  TallySession s("KEY123", "1");
  TallySession::addToSavedSessions(s);
  EXPECT_TRUE(log.contains("Tally: the stored sessions " + sessions.string() +
                           " cannot be used (it is a symbolic link to "));
  // Only the new session is stored: the link's target was not read as sessions.
  EXPECT_EQ(TallySession::savedSessions().size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(sessions)));
  EXPECT_EQ(platform::readWholeFile(outside), outsideBytes);
}

TEST_F(TallySessionTest, ConcurrentStoreAndRemoveLoseNothing) {
  makeCurrent();
  constexpr int kRounds = 40;
  std::atomic<int> removed{0};
  std::thread uploader([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto sent = TallySession::savedSessions();
      // Removes exactly what it read, so sessions stored in between must survive for a later round
      // or the final read.
      TallySession::removeSavedSessions(sent);
      removed += static_cast<int>(sent.size());
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    TallySession s("KEY123", "1");
    s.setUserID("u" + std::to_string(i));
    TallySession::addToSavedSessions(s);
  }
  uploader.join();
  // Every stored session is either removed once or still present, so the two counts add up to the
  // forty stored.
  EXPECT_EQ(removed + static_cast<int>(TallySession::savedSessions().size()), kRounds);
}

TEST(TallySessionDeviceTest, DeviceFactsComeFromTheDevice) {
  // The settings supply the hardware values that the device functions report.
  platform::ScopedSetting machine("hardware_machine", platform::Value("iPhone1,2"));
  platform::ScopedSetting frequency("cpu_frequency", platform::Value(2400000000LL));
  platform::ScopedSetting memory("physical_memory", platform::Value(128LL * 1048576 + 5));
  EXPECT_EQ(TallySession::devicePlatform(), "iPhone1,2");
  EXPECT_EQ(TallySession::deviceCPUFrequency(), 2400000000LL);  // past 32 bits
  // 128 MiB plus 5 bytes becomes 128, since the 5 bytes fall below a whole megabyte.
  EXPECT_EQ(TallySession::deviceMemory(), 128);
}

TEST(TallySessionDeviceTest, StoreMetadataComesFromBesideTheBundle) {
  testsupport::TempDir root;
  std::filesystem::create_directories(root.path() / "Demo.app");
  // The metadata file is looked for in the folder that holds the bundle, which is root here.
  platform::Bundle::setMain(root.path() / "Demo.app");
  EXPECT_TRUE(TallySession::iTunesMetadataPlist().empty());  // no file

  testsupport::writeFile(
      root.path() / "iTunesMetadata.plist",
      R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
      R"(<key>itemId</key><integer>284882215</integer><key>price</key><real>0.99</real>)"
      R"(<key>com.apple.iTunesStore.downloadInfo</key><dict><key>purchaseDate</key>)"
      R"(<date>2011-06-15T12:00:00Z</date></dict></dict></plist>)");
  const platform::Dictionary metadata = TallySession::iTunesMetadataPlist();
  const platform::Value m(metadata);
  // Four keys appear even though the release date is absent, because a missing value is stored as
  // an empty string.
  EXPECT_EQ(m.count(), 4u);
  // The integer item id comes back as text.
  EXPECT_EQ(m["store.id"], platform::Value("284882215"));
  EXPECT_EQ(m["pur.price"], platform::Value("0.99"));
  ASSERT_TRUE(m["pur.date"].isDate());
  EXPECT_EQ(m["pur.date"].asDate()->timeIntervalSince1970(), kStart1970);
  EXPECT_EQ(m["rel.date"], platform::Value(""));  // missing

  // A file that cannot be parsed gives the same empty dictionary as no file at all.
  testsupport::writeFile(root.path() / "iTunesMetadata.plist", "not a property list");
  EXPECT_TRUE(TallySession::iTunesMetadataPlist().empty());
}

}  // namespace
}  // namespace ads::tally
