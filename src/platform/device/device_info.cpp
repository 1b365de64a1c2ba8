/*
 * Answers questions about the device by preferring a machine setting and falling back to facts
 * read from the machine itself. The uname facts and the CPU frequency are each read once into a
 * function-local static, while physical memory is asked of sysconf on every call. Every
 * setting-backed answer goes through settingOr, which looks the setting up on each call, so a
 * changed setting shows on the next call. getOSMajor and systemVersionAsFloat both start from
 * systemVersion, so a system_version setting steers them too.
 */
#include "platform/device/device_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <string_view>
#include <vector>

#include "platform/base/settings.h"
#include "platform/base/string_utils.h"
#include "platform/base/value.h"
#include "platform/device/device_settings.h"

namespace platform {
namespace {

// What uname tells, read once: it does not change while the process runs.
struct Machine {
  std::string machine = "Linux";
  std::string nodeName;
  std::string systemName = "Linux";
  std::string release;
};

const Machine& machine() {
  // The language runs this initializer once, even when several threads reach the first call
  // together, so uname is called once per process.
  static const Machine facts = [] {
    Machine m;
    struct utsname system {};
    // When uname fails the defaults stay: "Linux" for machine and system name, with node name and
    // release left empty.
    if (uname(&system) == 0) {
      m.machine = system.machine;
      m.nodeName = system.nodename;
      m.systemName = system.sysname;
      m.release = system.release;
    }
    return m;
  }();
  return facts;
}

// The setting's value, or this machine's while it is unset.
template <typename Type>
typename Type::Result settingOr(const Setting<Type>& setting, typename Type::Result machine) {
  // find gives an empty optional while the setting is unset, and value_or then hands back the
  // machine's value.
  return Settings::shared().find(setting).value_or(std::move(machine));
}

// The highest clock rate the kernel's cpufreq reports (kHz), else /proc/cpuinfo's first
// "cpu MHz" line; read once.
std::int64_t machineCpuFrequency() {
  static const std::int64_t hertz = [] {
    std::int64_t kilohertz = 0;
    // cpuinfo_max_freq holds kilohertz, so 2400000 becomes 2400000000 Hz; a failed read or a zero
    // falls through to /proc/cpuinfo.
    if (std::ifstream("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq") >> kilohertz &&
        kilohertz > 0)
      return kilohertz * 1000;
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
      // Only the first "cpu MHz" line counts, because the loop returns on it.
      if (!line.starts_with("cpu MHz")) continue;
      const std::size_t colon = line.find(':');
      // A "cpu MHz" line without a colon ends the search with 0 instead of trying later lines.
      if (colon == std::string::npos) break;
      const double megahertz = Value(std::string_view(line).substr(colon + 1)).doubleValue();
      // "cpu MHz : 2400.000" gives 2400 * 1e6 = 2400000000; the cast drops any fraction of a
      // hertz.
      return megahertz > 0 ? static_cast<std::int64_t>(megahertz * 1e6) : std::int64_t{0};
    }
    return std::int64_t{0};
  }();
  return hertz;
}

std::int64_t machinePhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  // 4000000 pages of 4096 bytes give 16384000000, so pages is widened to 64 bits before the
  // multiply; a -1 from either sysconf gives 0.
  return pages > 0 && pageSize > 0 ? std::int64_t{pages} * pageSize : 0;
}

}  // namespace

std::string DeviceInfo::model() {
  return settingOr(kDeviceModelSetting, machine().machine);
}

std::string DeviceInfo::name() {
  return settingOr(kDeviceNameSetting, machine().nodeName);
}

std::string DeviceInfo::systemName() {
  return settingOr(kSystemNameSetting, machine().systemName);
}

std::string DeviceInfo::systemVersion() {
  return settingOr(kSystemVersionSetting, machine().release);
}

std::string DeviceInfo::hardwareMachine() {
  // Its own setting, but the same uname default as model().
  return settingOr(kHardwareMachineSetting, machine().machine);
}

UserInterfaceIdiom DeviceInfo::userInterfaceIdiom() {
  const std::string idiom = Settings::shared().get(kUserInterfaceIdiomSetting);
  if (idiom == "pad") return UserInterfaceIdiom::Pad;
  if (idiom == "none") return UserInterfaceIdiom::Unspecified;
  // Any other text, such as "phone" or an unknown "watch", counts as a phone.
  return UserInterfaceIdiom::Phone;
}

float DeviceInfo::batteryLevel() {
  // The whole text must be the number: "abc" is no empty battery.
  const double number = Settings::shared().get(kBatteryLevelSetting);
  // A NaN fails both comparisons, so it also yields -1.
  return number >= 0 && number <= 1 ? static_cast<float>(number) : -1.0f;
}

std::int64_t DeviceInfo::cpuFrequency() {
  return settingOr(kCpuFrequencySetting, machineCpuFrequency());
}

std::int64_t DeviceInfo::physicalMemory() {
  return settingOr(kPhysicalMemorySetting, machinePhysicalMemory());
}

void DeviceInfo::getOSMajor(int* major, int* minor, int* bugFix) {
  const std::vector<int> parts = versionNumbers(systemVersion());
  // Parts past the end read as 0, so "4" gives 4, 0, 0.
  auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : 0; };
  if (major) *major = part(0);
  if (minor) *minor = part(1);
  if (bugFix) *bugFix = part(2);
}

float DeviceInfo::systemVersionAsFloat() {
  // floatValue keeps only the leading number, so "6.1.0-18-amd64" gives 6.1.
  return Value(systemVersion()).floatValue();
}

}  // namespace platform
