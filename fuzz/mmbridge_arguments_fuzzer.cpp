// Feeds arbitrary text to the reader of command URLs that ad pages navigate to, checking
// what it promises: it never fails, every name and value it gives is valid UTF-8 without
// blanks at either end, and a text without "?" has no arguments; a batch's commands are
// such texts too, none empty and none twice; a launch link is one of the "mediora" scheme.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ads/mediora/mm_bridge_url.h"
#include "platform/base/string_utils.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

void checkPart(const std::string& part) {
  check(platform::sanitizedUtf8(part) == part);
  check(platform::trimWhitespaceAndNewlines(part) == part);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string method = ads::mediora::methodFromBridgeURL(text);
  check(method.find('?') == std::string::npos);
  const auto arguments = ads::mediora::argumentsFromBridgeString(text);
  if (text.find('?') == std::string_view::npos) check(arguments.empty());
  for (const auto& [name, value] : arguments) {
    checkPart(name);
    checkPart(value);
  }
  const auto commands = ads::mediora::batchedCommandsFromBridgeString(text);
  if (text.find('?') == std::string_view::npos) check(commands.empty());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    check(!commands[i].empty());
    checkPart(commands[i]);
    for (std::size_t j = 0; j < i; ++j) check(commands[j] != commands[i]);
  }
  if (ads::mediora::isLaunchAdLink(text)) check(text.starts_with("mediora:"));
  return 0;
}
