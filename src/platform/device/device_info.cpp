#include "platform/device/device_info.h"

#include <sys/utsname.h>

#include <charconv>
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
