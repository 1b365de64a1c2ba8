// Typed reads of the configuration keys whose defaults are more than "missing is false,
// 0 or empty". Each takes the root dictionary from GlobalVariables::getPlist().
//
// Thread safety: pure functions over an immutable Value.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/base/value.h"

namespace core::configuration {

// Most stories a feed keeps after merging: `configuration`/`max_stories`, where a missing
// value and 0 both mean 100.
int maxStories(const platform::Value& plist);

// True when `configuration`/`header_image` is present with any value, false included.
bool hasHeaderImage(const platform::Value& plist);

// `configuration`/`login_url` when it is a non-empty string; nothing for a missing, null,
// non-string or empty value.
std::optional<std::string> loginURL(const platform::Value& plist);

// How a parsed configuration differs from the shape its readers expect, one line per key
// that is there with a value of the wrong kind ("modules[2] is a string; expected a
// dictionary"), section by section; empty when every key it has is usable. A root
// that is no dictionary is one line; an empty `modules` array, which gives no tab at all,
// is one too. Missing keys are no problem: each has its default. Values that the readers
// convert (a number where a boolean is expected) pass.
std::vector<std::string> shapeProblems(const platform::Value& plist);

}  // namespace core::configuration
