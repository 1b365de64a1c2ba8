/*
 * Tests a UserDefaults store that keeps its values in a property-list file. The fixture gives each
 * test an empty temporary folder holding the store's file path. For tests of the shared standard()
 * store, it also provides an app home and a main bundle whose Info.plist supplies the identifier
 * that names the file. The tests cover typed reads, persistence through synchronize(), refused
 * values and recovery when something other than a regular file occupies the store's path. Tests
 * that use standard() call resetStandardForTesting() after changing the home or bundle, so the
 * next standard() builds a store that sees the change.
 */
#include "platform/base/user_defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "platform/base/app_home.h"
#include "platform/base/atomic_file.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/base/property_list.h"

namespace platform {
namespace {

class UserDefaultsTest : public ::testing::Test {
 protected:
  // Nothing creates this file, so each test starts with no stored file unless it writes one
  // itself.
  std::filesystem::path file() const { return dir_.path() / "prefs.plist"; }
  // An app home under the test's folder and a main bundle whose identifier is `id`.
  void useHomeAndBundleIdentifiedAs(const char* id) {
    ASSERT_TRUE(AppHome::setRoot(dir_.path() / "home"));
    ASSERT_TRUE(PropertyList::writeToFile(Value(Dictionary{{"CFBundleIdentifier", Value(id)}}),
                                          bundle_.path() / "Info.plist", PropertyListFormat::XML));
    // The Info.plist was written just above, so the store file's name is derived from `id` from
    // here on.
    Bundle::setMain(bundle_.path());
  }
  testsupport::TempDir dir_;
  // Kept apart from dir_, so the bundle's Info.plist never sits in the store's folder or under the
  // app home.
  testsupport::TempDir bundle_;
};

// With no file and no key, every typed getter returns its empty or zero form rather than failing.
TEST_F(UserDefaultsTest, MissingKeysReadAsDefaults) {
  UserDefaults d(file());
  EXPECT_TRUE(d.objectForKey("x").isNull());
  // stringForKey returns an optional, so a missing key reads as no string at all, not as an empty
  // one.
  EXPECT_FALSE(d.stringForKey("x"));
  EXPECT_FALSE(d.boolForKey("x"));
  EXPECT_EQ(d.integerForKey("x"), 0);
  EXPECT_EQ(d.floatForKey("x"), 0.0f);
  EXPECT_TRUE(d.dictionaryForKey("x").isNull());
  EXPECT_TRUE(d.arrayForKey("x").isNull());
}

TEST_F(UserDefaultsTest, LanguagesAndLocaleComeFromTheProcessUnlessStored) {
  UserDefaults d(file());
  {
    // The test main runs under C.UTF-8.
    EXPECT_EQ(d.arrayForKey(kAppleLanguagesKey), Value(Array{Value("en")}));
    EXPECT_EQ(d.stringForKey(kAppleLocaleKey), "en_US_POSIX");
  }
  {
    // The same store now answers differently, so languages and locale are derived from the process
    // environment at read time, not fixed when the store was built.
    testsupport::EnvVar locale("LC_ALL", "de_AT.UTF-8");
    EXPECT_EQ(d.arrayForKey(kAppleLanguagesKey), Value(Array{Value("de")}));
    EXPECT_EQ(d.stringForKey(kAppleLocaleKey), "de_AT");
  }
  // The app's own values win, and the global answers never reach its file.
  d.setObject(kAppleLanguagesKey, Value(Array{Value("fr"), Value("en")}));
  EXPECT_EQ(d.arrayForKey(kAppleLanguagesKey), Value(Array{Value("fr"), Value("en")}));
  // An empty array is still a stored value: it is returned instead of falling back to the process
  // languages.
  d.setObject(kAppleLanguagesKey, Value(Array{}));
  EXPECT_EQ(d.arrayForKey(kAppleLanguagesKey), Value(Array{}));
  ASSERT_TRUE(d.synchronize());
  auto stored = PropertyList::fromFile(file());
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)[kAppleLanguagesKey], Value(Array{}));
  // The locale was only ever derived, never set, so it must not appear in the file.
  EXPECT_TRUE((*stored)[kAppleLocaleKey].isNull());
}

// One stored value, followed by what each typed getter is expected to return for it.
struct TypedCase {
  const char* name;
  Value stored;
  std::optional<std::string> string;
  bool boolean;
  std::int64_t integer;
  bool isDictionary;
  bool isArray;
};

TEST_F(UserDefaultsTest, TypedReadsConvertLikeThePlatform) {
  // Worked cases: "YES" reads as true through its leading Y, but integer 0 because it has no
  // leading digits. 2.5 reads as integer 2 by truncation and as the string "2.5". Booleans,
  // containers and data give no string.
  const TypedCase kCases[] = {
      {"YES string", Value("YES"), "YES", true, 0, false, false},
      {"number string", Value("42"), "42", true, 42, false, false},
      {"integer", Value(7), "7", true, 7, false, false},
      {"real", Value(2.5), "2.5", true, 2, false, false},
      {"false", Value(false), std::nullopt, false, 0, false, false},
      {"true", Value(true), std::nullopt, true, 1, false, false},
      {"dictionary", Value(Dictionary{{"a", Value(1)}}), std::nullopt, false, 0, true, false},
      {"array", Value(Array{Value(1)}), std::nullopt, false, 0, false, true},
      {"data", Value(Data{1}), std::nullopt, false, 0, false, false},
  };
  UserDefaults d(file());
  for (const auto& c : kCases) {
    // Every case reuses key "k", so each setObject replaces the previous case's value.
    d.setObject("k", c.stored);
    EXPECT_EQ(d.objectForKey("k"), c.stored) << c.name;
    EXPECT_EQ(d.stringForKey("k"), c.string) << c.name;
    EXPECT_EQ(d.boolForKey("k"), c.boolean) << c.name;
    EXPECT_EQ(d.integerForKey("k"), c.integer) << c.name;
    EXPECT_EQ(d.dictionaryForKey("k").isDictionary(), c.isDictionary) << c.name;
    EXPECT_EQ(d.arrayForKey("k").isArray(), c.isArray) << c.name;
  }
}

TEST_F(UserDefaultsTest, SynchronizeWritesAndANewStoreReadsBack) {
  {
    // The writer is scoped, so it is gone before `again` opens the same file; the read-back
    // depends on the synchronize() call inside.
    UserDefaults d(file());
    d.setObject("version_preference", Value("1.0"));
    d.setBool("reset_preference", true);
    d.setInteger("count", -3);
    d.setDouble("ratio", 0.5);
    d.setObject("tabBarItemOrder", Value(Dictionary{{"News", Value(0)}, {"Photos", Value(1)}}));
    d.setObject("gone", Value("x"));
    d.removeObjectForKey("gone");
    ASSERT_TRUE(d.synchronize());
  }
  UserDefaults again(file());
  EXPECT_EQ(again.stringForKey("version_preference"), "1.0");
  EXPECT_TRUE(again.boolForKey("reset_preference"));
  EXPECT_EQ(again.integerForKey("count"), -3);
  // 0.5 is exact in binary, so an exact comparison of doubles is sound here.
  EXPECT_EQ(again.doubleForKey("ratio"), 0.5);
  EXPECT_EQ(again.dictionaryForKey("tabBarItemOrder")["Photos"], Value(1));
  EXPECT_TRUE(again.objectForKey("gone").isNull());
  // The file is an ordinary property list.
  auto onDisk = PropertyList::fromFile(file());
  ASSERT_TRUE(onDisk);
  // Read with the plain property-list reader, the integer is still stored as an integer.
  EXPECT_EQ((*onDisk)["count"], Value(-3));
}

TEST_F(UserDefaultsTest, SettingNullRemovesAndUnwritableValuesAreRefused) {
  UserDefaults d(file());
  d.setObject("a", Value(1));
  // Setting a null Value removes the key rather than storing a null.
  d.setObject("a", Value());
  EXPECT_TRUE(d.objectForKey("a").isNull());

  ScopedLogCapture capture;
  d.setObject("b", Value(2));
  // A null element cannot be written to a property list, so the whole array is refused and the
  // earlier value 2 stays.
  d.setObject("b", Value(Array{Value(1), Value()}));
  EXPECT_EQ(d.objectForKey("b"), Value(2));
  EXPECT_TRUE(capture.contains("refusing"));
  // The refused array never entered the store, so the write still succeeds.
  EXPECT_TRUE(d.synchronize());
}

TEST_F(UserDefaultsTest, UnreadableFileStartsEmptyAndFailedWriteReportsFalse) {
  testsupport::writeFile(file(), "garbage");
  ScopedLogCapture capture;
  UserDefaults d(file());
  EXPECT_TRUE(d.objectForKey("a").isNull());
  // The failed load is reported, yet the store still works and starts empty.
  EXPECT_TRUE(d.fileWasUnreadable());
  EXPECT_TRUE(capture.contains("user defaults: the preferences file " + file().string() +
                               " could not be read ("));
  // Kept beside the store for a look.
  EXPECT_EQ(readWholeFile(file().string() + ".unreadable-1"), "garbage");
  d.setBool("a", true);
  EXPECT_TRUE(d.synchronize());
  EXPECT_TRUE(UserDefaults(file()).boolForKey("a"));
  // After a successful write, a fresh store loads the file and no longer flags it.
  EXPECT_FALSE(UserDefaults(file()).fileWasUnreadable());

  // A file where the folder of the store should be: the write cannot happen.
  testsupport::writeFile(dir_.path() / "blocked", "a file");
  // A regular file sits where the store's folder should be, so no folder can be made and the write
  // must fail.
  UserDefaults blocked(dir_.path() / "blocked" / "prefs.plist");
  // A path whose folder cannot exist counts as no file, not as an unreadable one.
  EXPECT_FALSE(blocked.fileWasUnreadable());
  blocked.setBool("a", true);
  EXPECT_FALSE(blocked.synchronize());
}

// Regression: a link in the place of the preferences file sent the store to another file
// (or read and wrote through it), and the launch, seeing no stored version, then removed
// every stored feed. A folder blocked every write.
TEST_F(UserDefaultsTest, AFolderOrALinkInPlaceOfTheFileIsMovedAsideAndTheFileWrittenAfresh) {
  const std::filesystem::path outside = dir_.path() / "outside.plist";
  ASSERT_TRUE(PropertyList::writeToFile(Value(Dictionary{{"k", Value("outside")}}), outside,
                                        PropertyListFormat::Binary));
  const std::string outsideBytes = *readWholeFile(outside);
  struct Case {
    const char* name;
    void (*make)(const std::filesystem::path& place, const std::filesystem::path& outside);
    // Only the start of the text inside the log's parentheses is matched, so the link case checks
    // just "a symbolic link to ".
    const char* reason;
  };
  const Case cases[] = {
      {"folder",
       [](const std::filesystem::path& p, const std::filesystem::path&) {
         std::filesystem::create_directories(p / "inside");
       },
       "it is a folder"},
      {"link to a preferences file elsewhere",
       [](const std::filesystem::path& p, const std::filesystem::path& o) {
         std::filesystem::create_symlink(o, p);
       },
       "it is a symbolic link to "},
      {"dangling link",
       [](const std::filesystem::path& p, const std::filesystem::path&) {
         std::filesystem::create_symlink("/nonexistent/prefs.plist", p);
       },
       "it is a symbolic link to /nonexistent/prefs.plist"},
  };
  useHomeAndBundleIdentifiedAs("com.example.demo");
  const std::filesystem::path place = AppHome::preferences() / "com.example.demo.plist";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(place.parent_path());
    // Clears the previous case's freshly written file before the next obstacle is made; the line
    // above keeps the Preferences folder present.
    std::filesystem::remove_all(place);
    c.make(place, outside);
    ScopedLogCapture capture;
    // Forces standard() to build a new store that examines `place` afresh.
    UserDefaults::resetStandardForTesting();
    UserDefaults& d = UserDefaults::standard();
    EXPECT_EQ(d.filePath(), place);
    EXPECT_TRUE(d.fileWasUnreadable());
    EXPECT_TRUE(d.objectForKey("k").isNull());
    EXPECT_TRUE(capture.contains("user defaults: the preferences file " + place.string() +
                                 " cannot be used (" + c.reason));
    EXPECT_TRUE(capture.contains("moved to " + place.string() + ".unreadable-"));
    d.setObject("k", Value("fresh"));
    ASSERT_TRUE(d.synchronize());
    // symlink_status does not follow links, so this proves `place` is now a regular file itself
    // and not a link to one.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(place)));
    UserDefaults::resetStandardForTesting();
    EXPECT_EQ(UserDefaults::standard().stringForKey("k"), "fresh");
    EXPECT_FALSE(UserDefaults::standard().fileWasUnreadable());
  }
  EXPECT_EQ(readWholeFile(outside), outsideBytes);
}

TEST_F(UserDefaultsTest, FifoOrDeviceInPlaceOfTheFileStartsEmptyWithoutBlocking) {
  // A FIFO with no writer would make an ordinary open-and-read wait, so the test reaching its end
  // shows that the store does not block on it.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  // /dev/zero is a character device that never ends, checked against the same rule as the FIFO.
  for (const std::filesystem::path& path : {file(), std::filesystem::path("/dev/zero")}) {
    ScopedLogCapture capture;
    UserDefaults d(path);
    EXPECT_TRUE(d.objectForKey("a").isNull()) << path;
    EXPECT_TRUE(capture.contains("not a regular file")) << path;
    EXPECT_TRUE(d.fileWasUnreadable()) << path;
  }
  // The FIFO went aside; the device stays where it is.
  EXPECT_TRUE(std::filesystem::is_fifo(file().string() + ".unreadable-1"));
  // Unlike the FIFO in the test folder, the device is neither moved nor renamed.
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/zero"));
}

TEST_F(UserDefaultsTest, StandardLivesInThePreferencesOfTheAppHome) {
  useHomeAndBundleIdentifiedAs("com.example.demo");
  UserDefaults::resetStandardForTesting();
  UserDefaults& d = UserDefaults::standard();
  // Repeated calls return the same object until a reset.
  EXPECT_EQ(&d, &UserDefaults::standard());
  // The file is <home>/Library/Preferences/<identifier>.plist.
  EXPECT_EQ(d.filePath(),
            dir_.path() / "home" / "Library" / "Preferences" / "com.example.demo.plist");
  d.setObject("k", Value("v"));
  ASSERT_TRUE(d.synchronize());

  UserDefaults::resetStandardForTesting();
  // A reset replaces the object, but the value still comes back from the file written above.
  EXPECT_NE(&UserDefaults::standard(), &d);
  EXPECT_EQ(UserDefaults::standard().stringForKey("k"), "v");
}

TEST_F(UserDefaultsTest, StandardFallsBackToTheAppNameWithoutIdentifier) {
  ASSERT_TRUE(AppHome::setRoot(dir_.path() / "home"));
  testsupport::TempDir bundle;
  // An empty identifier, one that climbs out of the folder and one with a slash are all passed
  // over in favour of the fallback name below.
  for (const char* id : {"", "../../escape", "a/b"}) {
    ASSERT_TRUE(PropertyList::writeToFile(Value(Dictionary{{"CFBundleIdentifier", Value(id)}}),
                                          bundle.path() / "Info.plist", PropertyListFormat::XML));
    Bundle::setMain(bundle.path());
    UserDefaults::resetStandardForTesting();
    EXPECT_EQ(UserDefaults::standard().filePath(),
              dir_.path() / "home" / "Library" / "Preferences" / "tessivane.plist")
        << id;
  }
}

// Four threads each write their own key (k0 to k3) and read a neighbour's key, synchronizing when
// i is 0, 50, 100 and 150.
TEST_F(UserDefaultsTest, ConcurrentWritersAndReaders) {
  UserDefaults d(file());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&d, t] {
      for (int i = 0; i < 200; ++i) {
        d.setInteger("k" + std::to_string(t), i);
        (void)d.integerForKey("k" + std::to_string((t + 1) % 4));
        if (i % 50 == 0) {
          EXPECT_TRUE(d.synchronize());
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(d.synchronize());
  UserDefaults again(file());
  // Each key belongs to one thread, so its final value is that thread's last i, which is 199.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(again.integerForKey("k" + std::to_string(t)), 199);
}

}  // namespace
}  // namespace platform
