/*
 * Reads the app's bundle identifier, name and display name from the main bundle into a lazily
 * made, process-wide instance. Tests can discard that instance so the next read sees a different
 * bundle.
 */
#include "ads/adloom/adloom_app_data.h"

#include <string_view>

#include "platform/base/bundle.h"

namespace ads::adloom {
namespace {

detail::Singleton<AdLoomAppData>& singleton() {
  static detail::Singleton<AdLoomAppData> holder;
  return holder;
}

// A missing key, or one whose value is not a string, gives nullopt.
std::optional<std::string> infoString(std::string_view key) {
  auto value = platform::Bundle::main().objectForInfoDictionaryKey(key).asString();
  if (!value) return std::nullopt;
  return std::string(*value);
}

}  // namespace

AdLoomAppData::AdLoomAppData()
    : bundleIdentifier_(infoString("CFBundleIdentifier")),
      bundleName_(infoString("CFBundleName")),
      bundleDisplayName_(infoString("CFBundleDisplayName")) {}

const AdLoomAppData& AdLoomAppData::sharedAppData() {
  return singleton().instance();
}

void AdLoomAppData::resetForTesting() {
  singleton().reset();
}

}  // namespace ads::adloom
