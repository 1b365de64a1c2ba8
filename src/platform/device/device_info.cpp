#include "platform/device/device_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <string_view>
#include <vector>

#include "platform/base/settings.h"
#include "platform/base/string_utils.h"
#include "platform/base/value.h"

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
  static const Machine facts = [] {
    Machine m;
    struct utsname system {};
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

std::string setting(std::string_view key, const std::string& fallback) {
  return Settings::shared().string(key, fallback);
}

// A setting's whole number, or the fallback when it is not set.
std::int64_t numberSetting(std::string_view key, std::int64_t fallback) {
  const Value value = Settings::shared().value(key);
  return value.isNull() ? fallback : value.integerValue();
}

// The highest clock rate the kernel's cpufreq reports (kHz), else /proc/cpuinfo's first
// "cpu MHz" line; read once.
std::int64_t machineCpuFrequency() {
  static const std::int64_t hertz = [] {
    std::int64_t kilohertz = 0;
    if (std::ifstream("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq") >> kilohertz &&
        kilohertz > 0)
      return kilohertz * 1000;
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
      if (!line.starts_with("cpu MHz")) continue;
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) break;
      const double megahertz = Value(std::string_view(line).substr(colon + 1)).doubleValue();
      return megahertz > 0 ? static_cast<std::int64_t>(megahertz * 1e6) : std::int64_t{0};
    }
    return std::int64_t{0};
  }();
  return hertz;
}

std::int64_t machinePhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? std::int64_t{pages} * pageSize : 0;
}

}  // namespace

std::string DeviceInfo::model() {
  return setting("device_model", machine().machine);
}

std::string DeviceInfo::name() {
  return setting("device_name", machine().nodeName);
}

std::string DeviceInfo::systemName() {
  return setting("system_name", machine().systemName);
}

std::string DeviceInfo::systemVersion() {
  return setting("system_version", machine().release);
}

std::string DeviceInfo::hardwareMachine() {
  return setting("hardware_machine", machine().machine);
}

UserInterfaceIdiom DeviceInfo::userInterfaceIdiom() {
  const std::string idiom = setting("user_interface_idiom", "phone");
  if (idiom == "pad") return UserInterfaceIdiom::Pad;
  if (idiom == "none") return UserInterfaceIdiom::Unspecified;
  return UserInterfaceIdiom::Phone;
}

float DeviceInfo::batteryLevel() {
  const Value level = Settings::shared().value("battery_level");
  double number = -1;
  if (level.isNumber()) {
    number = level.doubleValue();
  } else if (auto text = level.asString()) {
    // The whole text must be the number: "abc" is no empty battery.
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), number);
    if (ec != std::errc() || end != text->data() + text->size()) number = -1;
  }
  return number >= 0 && number <= 1 ? static_cast<float>(number) : -1.0f;
}

std::int64_t DeviceInfo::cpuFrequency() {
  return numberSetting("cpu_frequency", machineCpuFrequency());
}

std::int64_t DeviceInfo::physicalMemory() {
  return numberSetting("physical_memory", machinePhysicalMemory());
}

void DeviceInfo::getOSMajor(int* major, int* minor, int* bugFix) {
  const std::vector<int> parts = versionNumbers(systemVersion());
  auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : 0; };
  if (major) *major = part(0);
  if (minor) *minor = part(1);
  if (bugFix) *bugFix = part(2);
}

float DeviceInfo::systemVersionAsFloat() {
  return Value(systemVersion()).floatValue();
}

}  // namespace platform
