// platform::DeviceInfo: what the app may ask about the device it runs on: its model, the
// system's name and version, the hardware's machine name, the kind of screen it was
// built for (phone, pad) and the battery level.
//
// This machine is no phone, so the answers come from the machine itself (uname) and each
// can be set by a machine setting, for tests and for a deployment that wants to pose as a
// given device:
//
//   | setting                | answer                  | default                       |
//   |------------------------|-------------------------|-------------------------------|
//   | `device_model`         | model()                 | uname's machine ("x86_64")    |
//   | `device_name`          | name()                  | uname's node name (host name) |
//   | `system_name`          | systemName()            | uname's system ("Linux")      |
//   | `system_version`       | systemVersion()         | uname's release               |
//   | `hardware_machine`     | hardwareMachine()       | uname's machine               |
//   | `user_interface_idiom` | userInterfaceIdiom()    | "phone"; also "pad", "none"   |
//   | `battery_level`        | batteryLevel()          | -1 (unknown); else 0 to 1     |
//   | `cpu_frequency`        | cpuFrequency() (Hz)     | the kernel's cpufreq maximum, |
//   |                        |                         | else /proc/cpuinfo's MHz      |
//   | `physical_memory`      | physicalMemory() (bytes)| the machine's physical memory |
//
// Settings are read on every call, so a test's ScopedSetting takes effect at once.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum class UserInterfaceIdiom {
  Unspecified = -1,
  Phone = 0,
  Pad = 1,
};

class DeviceInfo {
 public:
  DeviceInfo() = delete;

  static std::string model();
  static std::string name();
  static std::string systemName();
  static std::string systemVersion();
  static std::string hardwareMachine();
  // An unknown setting value counts as the default, a phone.
  static UserInterfaceIdiom userInterfaceIdiom();
  // From 0 (empty) to 1 (full); -1 when unknown (no battery here), which is also the
  // answer for a setting that is not a number from 0 to 1.
  static float batteryLevel();
  // The processor's highest clock rate in hertz; 0 when the machine does not tell.
  static std::int64_t cpuFrequency();
  // The physical memory in bytes; 0 when the machine does not tell.
  static std::int64_t physicalMemory();

  // getOSMajor:minor:bugFix: the system version's first three dot-separated parts as
  // numbers ("6.1.0-18-amd64" gives 6, 1, 0); a missing part gives 0. Each output may be
  // null.
  static void getOSMajor(int* major, int* minor, int* bugFix);
  // The system version as the platform's floatValue reads it: "3.1.3" gives 3.1.
  static float systemVersionAsFloat();
};

}  // namespace platform
