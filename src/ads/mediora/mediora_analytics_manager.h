// MedioraAnalyticsManager: the Mediora client's tracking manager, and the ground every
// Mediora class stands on: the settings lookup, the client's log line and its levels, and
// the identity of the app and the device.
//
// Settings: objectForKey() looks a key up in the process environment, then the standard
// user defaults, then the main bundle's Info.plist. Environment values are text; a text
// reads as a boolean and as a number by the platform's conversions in the POSIX locale
// ("YES", "true" and "1" are true; "2.5" is 2.5), so a switch set in the environment
// works like one stored as a number.
//
// Log: every line goes through platform::log as "*MMT* <text>  (run ID <hex>)". The
// level comes from the setting "MedioraLogLevel" (else "MMLogLevel"): "VERBOSE" or the
// debug access code turn on the internal lines, "DEBUG" the debug lines (any letter case).
// Secrets never reach the log: every line passes through redactSecrets() first.
//
// Identity: the application id and version and the server's tokens live in the user
// defaults (with Info.plist values as fall-backs); the device identifier is the app home's
// (platform::AppHome), and md5DeviceID() its lower-case MD5; the device's model, system
// and machine come from platform::DeviceInfo.
//
// The app's class initialisation hands it the application id when the configured ad
// network is Mediora (initializeWithAppID).
//
// Thread safety: the class operations (settings, log, identity) may be called from any
// thread; the instance belongs to the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/value.h"

namespace platform {
class LocationManager;
}

namespace ads::mediora {

// The setting that holds the debug access code, and the code the client was built with.
inline constexpr std::string_view kDebugAccessCodeSetting = "mediora.debugAccessCode";
inline constexpr std::string_view kDefaultDebugAccessCode = "7QXW2ZVK";

class MedioraAnalyticsManager {
 public:
  static MedioraAnalyticsManager& sharedInstance();

  // Sets the application id and the version when given; with a location manager tracking
  // uses it, otherwise `locationTracking` switches location tracking.
  void initializeWithAppID(std::optional<std::string> appID, std::optional<std::string> appVersion,
                           platform::LocationManager* locationManager, bool locationTracking);

  bool trackingStarted() const { return trackingStarted_; }
  bool locationTracking() const { return locationTracking_; }

  void resetForTesting() { *this = MedioraAnalyticsManager(); }

  // ---- Settings lookup (environment, user defaults, Info.plist) ----

  // The first layer's value for `key`, or the null Value. Environment values are strings.
  static platform::Value objectForKey(std::string_view key);
  // The value when it is a text; nothing otherwise.
  static std::optional<std::string> stringForKey(std::string_view key);
  // A number or a text by the platform's conversions; false and 0 for anything else.
  static bool boolForKey(std::string_view key);
  static float floatForKey(std::string_view key);
  static bool keyExists(std::string_view key);
  // Write the standard user defaults and synchronise them.
  static void setObject(std::string_view key, platform::Value value);
  static void setString(std::string_view key, std::string value);
  static void setBool(std::string_view key, bool value);
  static void setFloat(std::string_view key, float value);

  // ---- Log ----

  // Always written.
  static void log(std::string_view text);
  // Written only at the internal level, the debug level, or either.
  static void logInternal(std::string_view text);
  static void logDebug(std::string_view text);
  static void logDebugOrInternal(std::string_view text);
  static bool logInternalEnabled();
  static bool logDebugEnabled();
  // "MMBroadcastDebugLevel" equals the debug access code exactly (letter case counts).
  static bool broadcastDebugEnabled();
  // The setting kDebugAccessCodeSetting, else kDefaultDebugAccessCode.
  static std::string debugAccessCode();
  // The run identifier every log line shows; 0 until tracking starts.
  static std::uint32_t runID();

  // `text` with its secrets replaced by "<redacted>": the value of the query parameter
  // "udid", and the values of the form parts "tok", "dev", "appTok", "devTok",
  // "clientToken" and "deviceID" (the client token, the tokens the server issued, the
  // device identifier and its MD5), so that requests and bodies can be logged whole.
  static std::string redactSecrets(std::string_view text);

  // ---- Identity ----

  // User default "MedioraAppID", else "MMAppID", else the Info.plist "MedioraAppID", else
  // the Info.plist "MMAppID". setAppID writes "MMAppID" (nullopt removes it).
  std::optional<std::string> appID() const;
  void setAppID(std::optional<std::string> appID);
  // Info.plist "CFBundleShortVersion" (that key), else user default "MedioraAppVersion",
  // else "MMAppVersion", else Info.plist "CFBundleVersion". setAppVersion writes
  // "MMAppVersion" (nullopt removes it).
  std::optional<std::string> appVersion() const;
  void setAppVersion(std::optional<std::string> appVersion);
  // The user default "MMAppToken" / "MMDeviceToken", else the Info.plist value of that key;
  // the setters write the user default (nullopt removes it).
  std::optional<std::string> appToken() const;
  std::optional<std::string> deviceToken() const;
  void setAppToken(std::optional<std::string> token);
  void setDeviceToken(std::optional<std::string> token);
  // The app token when not empty, else appID(); the device token when not empty, else
  // deviceID().
  std::optional<std::string> appIdentifier() const;
  std::string deviceIdentifier() const;
  // The MD5 of deviceID() as 32 lower-case hexadecimal digits.
  std::string md5DeviceID() const;

  // The app home's device identifier.
  static std::string deviceID();
  // The device's facts (platform::DeviceInfo): its model, its system's name and version,
  // and its hardware's machine name (the system value "hw.machine").
  static std::string deviceModel();
  static std::string deviceSystemName();
  static std::string deviceSystemVersion();
  static std::string deviceHardware();
  // The system version, as deviceSystemVersion().
  std::string systemVersion() const;
  static constexpr std::string_view versionString() { return "2.3"; }
  static constexpr int buildNumber() { return 2; }
  // "<versionString>.<buildNumber>", that is "2.3.2".
  static std::string version();

  static std::filesystem::path libraryDirectory();
  static std::filesystem::path documentsDirectory();

 private:
  MedioraAnalyticsManager() = default;

  bool trackingStarted_ = false;
  bool locationTracking_ = false;
};

}  // namespace ads::mediora
