/*
 * Parses bridge URL text with plain string_view searches. The method is cut between the first
 * colon and the first "?". Argument lists after the first "?" are split at "&" and "=", and each
 * part is percent-unescaped and trimmed by argumentPart. Launch links and batched event lists
 * reuse the same splitting, the batch keeping only names. Parsed methods and arguments are written
 * to the analytics manager's logs.
 */
#include "ads/mediora/mm_bridge_url.h"

#include <algorithm>
#include <optional>

#include "ads/mediora/mediora_analytics_manager.h"
#include "platform/base/string_utils.h"

namespace ads::mediora {
namespace {

// Gives nothing when the escapes do not decode; callers then drop the whole item.
std::optional<std::string> argumentPart(std::string_view text) {
  auto unescaped = platform::replacingPercentEscapes(text);
  if (!unescaped) return std::nullopt;
  return platform::trimWhitespaceAndNewlines(*unescaped);
}

}  // namespace

std::string methodFromBridgeURL(std::string_view url) {
  const std::size_t colon = url.find(':');
  std::string_view rest = colon == std::string_view::npos ? url : url.substr(colon + 1);
  return std::string(rest.substr(0, rest.find('?')));
}

bool isLaunchAdLink(std::string_view url) {
  constexpr std::string_view kScheme = "mediora";
  // Index 9 is counted in UTF-16 units, so the substring is taken with the UTF-16 helpers rather
  // than byte offsets; in "mediora::launchAd?adID=7" it lands on the "l" of "launchAd".
  constexpr std::size_t kMethodStart = kMMJSBridgeURLScheme.size() + 1;
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || url.substr(0, colon) != kScheme) return false;
  const std::size_t length = platform::utf16Length(url);
  if (length <= kMethodStart) return false;
  std::string method = platform::utf16Substring(url, kMethodStart, length - kMethodStart);
  // find returns npos when there is no "?", and min then keeps the whole method.
  method.resize(std::min(method.size(), method.find('?')));
  MedioraAnalyticsManager::logDebug("method: " + method);
  return method == "launchAd" || method == ":launchAd";
}

MMBridgeArguments argumentsFromBridgeString(std::string_view text) {
  MMBridgeArguments arguments;
  const std::size_t question = text.find('?');
  if (question == std::string_view::npos) return arguments;
  std::string_view rest = text.substr(question + 1);
  MedioraAnalyticsManager::logInternal("MMJSBridge extracting args: " + std::string(rest));
  while (true) {
    const std::size_t amp = rest.find('&');
    const std::string_view item = rest.substr(0, amp);
    const std::size_t equals = item.find('=');
    const std::string_view name = item.substr(0, equals);
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = item.substr(equals + 1);
      value = value.substr(0, value.find('='));  // a second "=" ends the value
    }
    auto key = argumentPart(name);
    auto val = argumentPart(value);
    if (key && val) {
      MedioraAnalyticsManager::logInternal("MMJSBridge found arg key: " + *key +
                                           " and value: " + *val);
      arguments.insert_or_assign(std::move(*key), std::move(*val));
    }
    // An empty list after "?" still runs one pass, which stores the pair of an empty name and an
    // empty value.
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return arguments;
}

std::vector<std::string> batchedCommandsFromBridgeString(std::string_view text) {
  std::vector<std::string> commands;
  const std::size_t question = text.find('?');
  if (question == std::string_view::npos) return commands;
  std::string_view rest = text.substr(question + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view item = rest.substr(0, amp);
    // Only the part before "=" is kept. Empty names, undecodable names and repeats are dropped,
    // and the first occurrence fixes the order.
    if (auto command = argumentPart(item.substr(0, item.find('=')));
        command && !command->empty() &&
        std::find(commands.begin(), commands.end(), *command) == commands.end())
      commands.push_back(std::move(*command));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return commands;
}

}  // namespace ads::mediora
