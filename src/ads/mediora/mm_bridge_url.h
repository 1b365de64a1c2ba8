// The "mmbridge" command URLs by which ad pages call the app: "mmbridge:" followed by the
// method, then optionally "?" and arguments "name=value" joined by "&". The in-ad browser
// reads launch links ("mediora:…launchAd?…") with the same argument reader.
//
// Thread safety: pure functions (the argument reader writes the client's internal log).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ads::mediora {

// The scheme of command URLs.
inline constexpr std::string_view kMMJSBridgeURLScheme = "mmbridge";

// A command's arguments by name (a name given twice keeps its last value).
using MMBridgeArguments = std::map<std::string, std::string, std::less<>>;

// The text after the scheme and its colon, up to the first "?" (all of it without one).
[[nodiscard]] std::string methodFromBridgeURL(std::string_view url);

// Whether `url` is a launch link of a child ad: its text before the first ":" is
// "mediora" and its method, read from index 9 (as many characters as "mmbridge", plus
// one) up to the first "?", is "launchAd" or ":launchAd". So "mediora::launchAd?adID=7"
// and "mediora:/launchAd?adID=7" are launch links and "mediora:launchAd" is not: pages
// written for the bridge rely on it. The method read is logged (debug).
[[nodiscard]] bool isLaunchAdLink(std::string_view url);

// The arguments after the first "?": split at "&", each item at "=" (name, then value;
// a missing value is ""), both percent-unescaped as UTF-8 and trimmed of white space.
// No "?": no arguments. An item whose escapes do not unescape to UTF-8 is left out.
[[nodiscard]] MMBridgeArguments argumentsFromBridgeString(std::string_view text);

// The commands of a "batchedEvents" command URL: each argument name, unescaped, in the
// order the page queued them; a text queued twice runs once.
[[nodiscard]] std::vector<std::string> batchedCommandsFromBridgeString(std::string_view text);

}  // namespace ads::mediora
