/*
 * Checks that each DeviceInfo answer defaults to what the machine reports and that a setting
 * replaces it. The defaults are compared against the test's own uname and sysconf calls, not
 * against fixed text, so the tests pass on any Linux machine. The table-driven tests create a
 * ScopedSetting inside each loop iteration, so every case sees only its own value. Each failing
 * expectation streams the case's input, so the report shows which row broke.
 */
#include "platform/device/device_info.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/base/settings.h"

namespace platform {
namespace {

TEST(DeviceInfoTest, DefaultsComeFromTheMachine) {
  struct utsname system {};
  // The test's own uname call is the reference; if it fails, there is nothing to compare against.
  ASSERT_EQ(uname(&system), 0);
  EXPECT_EQ(DeviceInfo::model(), system.machine);
  EXPECT_EQ(DeviceInfo::hardwareMachine(), system.machine);
  EXPECT_EQ(DeviceInfo::name(), system.nodename);
  EXPECT_EQ(DeviceInfo::systemName(), system.sysname);
  EXPECT_EQ(DeviceInfo::systemVersion(), system.release);
  EXPECT_EQ(DeviceInfo::userInterfaceIdiom(), UserInterfaceIdiom::Phone);
  // With no battery_level setting the level is unknown, -1.
  EXPECT_EQ(DeviceInfo::batteryLevel(), -1.0f);
}

TEST(DeviceInfoTest, SettingsOverrideEachFact) {
  ScopedSetting model("device_model", Value("iPhone"));
  ScopedSetting name("device_name", Value("Test Phone"));
  ScopedSetting systemName("system_name", Value("iPhone OS"));
  ScopedSetting version("system_version", Value("3.1.3"));
  ScopedSetting machine("hardware_machine", Value("iPhone2,1"));
  EXPECT_EQ(DeviceInfo::model(), "iPhone");
  EXPECT_EQ(DeviceInfo::name(), "Test Phone");
  EXPECT_EQ(DeviceInfo::systemName(), "iPhone OS");
  EXPECT_EQ(DeviceInfo::systemVersion(), "3.1.3");
  EXPECT_EQ(DeviceInfo::hardwareMachine(), "iPhone2,1");
}

TEST(DeviceInfoTest, ProcessorAndMemoryComeFromTheMachineOrSettings) {
  // The expected memory is computed exactly as the code does it, so the two agree on any machine.
  EXPECT_EQ(DeviceInfo::physicalMemory(),
            std::int64_t{sysconf(_SC_PHYS_PAGES)} * sysconf(_SC_PAGESIZE));
  // The frequency may be 0 where the machine tells nothing, so only a negative value fails.
  EXPECT_GE(DeviceInfo::cpuFrequency(), 0);
  ScopedSetting frequency("cpu_frequency", Value(412000000));
  // The memory setting is given as text and still read as a number, while the frequency is given
  // as an integer.
  ScopedSetting memory("physical_memory", Value("134217728"));
  EXPECT_EQ(DeviceInfo::cpuFrequency(), 412000000);
  EXPECT_EQ(DeviceInfo::physicalMemory(), 134217728);
}

TEST(DeviceInfoTest, IdiomSetting) {
  struct Case {
    const char* setting;
    UserInterfaceIdiom expected;
  } cases[] = {
      {"phone", UserInterfaceIdiom::Phone},
      {"pad", UserInterfaceIdiom::Pad},
      {"none", UserInterfaceIdiom::Unspecified},
      {"watch", UserInterfaceIdiom::Phone},
  };
  for (const auto& c : cases) {
    ScopedSetting idiom("user_interface_idiom", Value(c.setting));
    EXPECT_EQ(DeviceInfo::userInterfaceIdiom(), c.expected) << c.setting;
  }
}

// Values from 0 to 1 pass whether given as text or number; out-of-range values, trailing text,
// empty text and "nan" all give -1.
TEST(DeviceInfoTest, BatteryLevelIsUnknownUnlessASettingGivesZeroToOne) {
  struct Case {
    Value setting;
    float expected;
  } cases[] = {
      {Value("0.5"), 0.5f},  {Value(0.25), 0.25f},  {Value(1LL), 1.0f},    {Value("0"), 0.0f},
      {Value("1.5"), -1.0f}, {Value(-0.5), -1.0f},  {Value("abc"), -1.0f}, {Value("0.5x"), -1.0f},
      {Value(""), -1.0f},    {Value("nan"), -1.0f},
  };
  for (const auto& c : cases) {
    ScopedSetting level("battery_level", c.setting);
    // stringValue labels the failing case for both text and numeric settings.
    EXPECT_EQ(DeviceInfo::batteryLevel(), c.expected) << c.setting.stringValue();
  }
}

TEST(DeviceInfoTest, ReadsTheSystemVersion) {
  struct Case {
    const char* version;
    int major, minor, bugFix;
    float asFloat;
  } cases[] = {
      {"3.1.3", 3, 1, 3, 3.1f},          {"3.0", 3, 0, 0, 3.0f}, {"4", 4, 0, 0, 4.0f},
      {"6.1.0-18-amd64", 6, 1, 0, 6.1f}, {"", 0, 0, 0, 0.0f},
  };
  for (const auto& c : cases) {
    ScopedSetting version("system_version", Value(c.version));
    // Outputs start at -1, so a part the call left unwritten would show.
    int major = -1, minor = -1, bugFix = -1;
    DeviceInfo::getOSMajor(&major, &minor, &bugFix);
    EXPECT_EQ(major, c.major) << c.version;
    EXPECT_EQ(minor, c.minor) << c.version;
    EXPECT_EQ(bugFix, c.bugFix) << c.version;
    EXPECT_FLOAT_EQ(DeviceInfo::systemVersionAsFloat(), c.asFloat) << c.version;
  }
  // Each output may be left out.
  ScopedSetting version("system_version", Value("5.2.7"));
  int minor = 0;
  // Null major and bugFix are skipped while minor is still filled.
  DeviceInfo::getOSMajor(nullptr, &minor, nullptr);
  EXPECT_EQ(minor, 2);
}

}  // namespace
}  // namespace platform
