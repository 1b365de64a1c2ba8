#include "ads/mediora/mediora_analytics_manager.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "codec/md5.h"
#include "platform/base/app_home.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/string_utils.h"
#include "platform/base/user_defaults.h"
#include "platform/device/device_info.h"

namespace ads::mediora {
namespace {

// The run identifier that log lines show; set when tracking starts.
std::atomic<std::uint32_t> gRunID{0};

std::optional<std::string> stringOf(const platform::Value& value) {
  if (auto text = value.asString()) return std::string(*text);
  return std::nullopt;
}

// Where an identity value is looked for: the user defaults or the app's Info.plist.
enum class Layer { Defaults, Info };

// The first text found under the keys, in order.
std::optional<std::string> firstString(
    std::initializer_list<std::pair<Layer, std::string_view>> keys) {
  for (const auto& [layer, key] : keys) {
    const platform::Value value = layer == Layer::Defaults
                                      ? platform::UserDefaults::standard().objectForKey(key)
                                      : platform::Bundle::main().objectForInfoDictionaryKey(key);
    if (auto text = stringOf(value)) return text;
  }
  return std::nullopt;
}

void writeDefault(std::string_view key, platform::Value value) {
  auto& defaults = platform::UserDefaults::standard();
  defaults.setObject(key, std::move(value));
  if (!defaults.synchronize()) {
    // The store has logged it; the value stays pending and is written with the next sync.
  }
}

// Writes a text, or removes the key for nothing.
void writeText(std::string_view key, std::optional<std::string> text) {
  writeDefault(key, text ? platform::Value(std::move(*text)) : platform::Value());
}

bool isNumberOrText(const platform::Value& value) {
  using Type = platform::Value::Type;
  switch (value.type()) {
    case Type::Boolean:
    case Type::Integer:
    case Type::Real:
    case Type::String:
      return true;
    default:
      return false;
  }
}

void writeLine(std::string_view text) {
  char runID[16];
  std::snprintf(runID, sizeof runID, "%X", gRunID.load());
  platform::log("*MMT* " + MedioraAnalyticsManager::redactSecrets(text) + "  (run ID " + runID +
                ")");
}

std::optional<std::string> logLevel() {
  if (auto level = MedioraAnalyticsManager::stringForKey("MedioraLogLevel")) return level;
  return MedioraAnalyticsManager::stringForKey("MMLogLevel");
}

// ---- Redaction ----

constexpr std::string_view kRedacted = "<redacted>";

// Replaces text[from, end of value) where the value ends at the first of `stoppers`.
void redactValueAt(std::string& text, std::size_t from, std::string_view stoppers) {
  std::size_t end = text.find_first_of(stoppers, from);
  if (end == std::string::npos) end = text.size();
  if (end == from) return;
  text.replace(from, end - from, kRedacted);
}

// The query parameter "udid" (the device identifier or its MD5).
void redactQueryValue(std::string& text, std::string_view name) {
  const std::string key = std::string(name) + "=";
  for (std::size_t at = text.find(key); at != std::string::npos;
       at = text.find(key, at + key.size())) {
    const bool starts =
        at == 0 || std::string_view("?&; \t\r\n\"'").find(text[at - 1]) != std::string_view::npos;
    if (!starts) continue;
    redactValueAt(text, at + key.size(), "&#; \t\r\n\"'<>");
  }
}

// The value of a form part: after its disposition line and the blank line, up to the end
// of the line.
void redactFormPart(std::string& text, std::string_view name) {
  const std::string marker = "name=\"" + std::string(name) + "\"";
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + marker.size())) {
    std::size_t headerEnd = at + marker.size();
    std::size_t blank = text.find("\r\n\r\n", headerEnd);
    std::size_t skip = 4;
    const std::size_t bare = text.find("\n\n", headerEnd);
    if (bare != std::string::npos && (blank == std::string::npos || bare < blank)) {
      blank = bare;
      skip = 2;
    }
    if (blank == std::string::npos) continue;
    // Only the part's own headers may stand between its name and the blank line.
    if (text.find("--", headerEnd) < blank) continue;
    redactValueAt(text, blank + skip, "\r\n");
  }
}

}  // namespace

MedioraAnalyticsManager& MedioraAnalyticsManager::sharedInstance() {
  static MedioraAnalyticsManager instance;
  return instance;
}

void MedioraAnalyticsManager::initializeWithAppID(std::optional<std::string> appID,
                                                  std::optional<std::string> appVersion,
                                                  platform::LocationManager* locationManager,
                                                  bool locationTracking) {
  if (appID) setAppID(std::move(appID));
  if (appVersion) setAppVersion(std::move(appVersion));
  // A given location manager means tracking with it; without one the flag decides.
  locationTracking_ = locationManager != nullptr || locationTracking;
  trackingStarted_ = true;
}

// ---- Settings lookup ----

platform::Value MedioraAnalyticsManager::objectForKey(std::string_view key) {
  const std::string name(key);
  if (const char* value = std::getenv(name.c_str())) return platform::Value(std::string(value));
  platform::Value stored = platform::UserDefaults::standard().objectForKey(key);
  if (!stored.isNull()) return stored;
  return platform::Bundle::main().objectForInfoDictionaryKey(key);
}

std::optional<std::string> MedioraAnalyticsManager::stringForKey(std::string_view key) {
  return stringOf(objectForKey(key));
}

bool MedioraAnalyticsManager::boolForKey(std::string_view key) {
  const platform::Value value = objectForKey(key);
  return isNumberOrText(value) && value.boolValue();
}

float MedioraAnalyticsManager::floatForKey(std::string_view key) {
  const platform::Value value = objectForKey(key);
  return isNumberOrText(value) ? value.floatValue() : 0.0f;
}

bool MedioraAnalyticsManager::keyExists(std::string_view key) {
  return !objectForKey(key).isNull();
}

void MedioraAnalyticsManager::setObject(std::string_view key, platform::Value value) {
  writeDefault(key, std::move(value));
}

void MedioraAnalyticsManager::setString(std::string_view key, std::string value) {
  writeDefault(key, platform::Value(std::move(value)));
}

void MedioraAnalyticsManager::setBool(std::string_view key, bool value) {
  writeDefault(key, platform::Value(value));
}

void MedioraAnalyticsManager::setFloat(std::string_view key, float value) {
  writeDefault(key, platform::Value(static_cast<double>(value)));
}

// ---- Log ----

void MedioraAnalyticsManager::log(std::string_view text) {
  writeLine(text);
}

void MedioraAnalyticsManager::logInternal(std::string_view text) {
  if (logInternalEnabled()) writeLine(text);
}

void MedioraAnalyticsManager::logDebug(std::string_view text) {
  if (logDebugEnabled()) writeLine(text);
}

void MedioraAnalyticsManager::logDebugOrInternal(std::string_view text) {
  if (logDebugEnabled() || logInternalEnabled()) writeLine(text);
}

bool MedioraAnalyticsManager::logInternalEnabled() {
  const auto level = logLevel();
  return level && (platform::caseInsensitiveEquals(*level, "VERBOSE") ||
                   platform::caseInsensitiveEquals(*level, debugAccessCode()));
}

bool MedioraAnalyticsManager::logDebugEnabled() {
  const auto level = logLevel();
  return level && platform::caseInsensitiveEquals(*level, "DEBUG");
}

bool MedioraAnalyticsManager::broadcastDebugEnabled() {
  const auto level = stringForKey("MMBroadcastDebugLevel");
  return level && *level == debugAccessCode();
}

std::string MedioraAnalyticsManager::debugAccessCode() {
  return platform::Settings::shared().string(kDebugAccessCodeSetting, kDefaultDebugAccessCode);
}

std::uint32_t MedioraAnalyticsManager::runID() {
  return gRunID.load();
}

std::string MedioraAnalyticsManager::redactSecrets(std::string_view text) {
  std::string out(text);
  redactQueryValue(out, "udid");
  for (std::string_view part : {"tok", "dev", "appTok", "devTok", "clientToken", "deviceID"})
    redactFormPart(out, part);
  return out;
}

// ---- Identity ----

std::optional<std::string> MedioraAnalyticsManager::appID() const {
  return firstString({{Layer::Defaults, "MedioraAppID"},
                      {Layer::Defaults, "MMAppID"},
                      {Layer::Info, "MedioraAppID"},
                      {Layer::Info, "MMAppID"}});
}

void MedioraAnalyticsManager::setAppID(std::optional<std::string> appID) {
  writeText("MMAppID", std::move(appID));
}

std::optional<std::string> MedioraAnalyticsManager::appVersion() const {
  return firstString({{Layer::Info, "CFBundleShortVersion"},
                      {Layer::Defaults, "MedioraAppVersion"},
                      {Layer::Defaults, "MMAppVersion"},
                      {Layer::Info, "CFBundleVersion"}});
}

void MedioraAnalyticsManager::setAppVersion(std::optional<std::string> appVersion) {
  writeText("MMAppVersion", std::move(appVersion));
}

std::optional<std::string> MedioraAnalyticsManager::appToken() const {
  return firstString({{Layer::Defaults, "MMAppToken"}, {Layer::Info, "MMAppToken"}});
}

std::optional<std::string> MedioraAnalyticsManager::deviceToken() const {
  return firstString({{Layer::Defaults, "MMDeviceToken"}, {Layer::Info, "MMDeviceToken"}});
}

void MedioraAnalyticsManager::setAppToken(std::optional<std::string> token) {
  writeText("MMAppToken", std::move(token));
}

void MedioraAnalyticsManager::setDeviceToken(std::optional<std::string> token) {
  writeText("MMDeviceToken", std::move(token));
}

std::optional<std::string> MedioraAnalyticsManager::appIdentifier() const {
  if (auto token = appToken(); token && !token->empty()) return token;
  return appID();
}

std::string MedioraAnalyticsManager::deviceIdentifier() const {
  if (auto token = deviceToken(); token && !token->empty()) return *token;
  return deviceID();
}

std::string MedioraAnalyticsManager::md5DeviceID() const {
  return platform::hexString(codec::MD5::digest(deviceID()), platform::HexCase::Lower);
}

std::string MedioraAnalyticsManager::deviceID() {
  return platform::AppHome::deviceIdentifier();
}

std::string MedioraAnalyticsManager::deviceModel() {
  return platform::DeviceInfo::model();
}

std::string MedioraAnalyticsManager::deviceSystemName() {
  return platform::DeviceInfo::systemName();
}

std::string MedioraAnalyticsManager::deviceSystemVersion() {
  return platform::DeviceInfo::systemVersion();
}

std::string MedioraAnalyticsManager::deviceHardware() {
  return platform::DeviceInfo::hardwareMachine();
}

std::string MedioraAnalyticsManager::systemVersion() const {
  return deviceSystemVersion();
}

std::string MedioraAnalyticsManager::version() {
  return std::string(versionString()) + "." + std::to_string(buildNumber());
}

std::filesystem::path MedioraAnalyticsManager::libraryDirectory() {
  return platform::AppHome::library();
}

std::filesystem::path MedioraAnalyticsManager::documentsDirectory() {
  return platform::AppHome::documents();
}

}  // namespace ads::mediora
