/*
 * Checks a parsed configuration against fixed tables of the kind of value each key must hold, and
 * reads the few keys whose defaults need work. shapeProblems checks the root keys, then the
 * application, build, configuration and ads dictionaries, then each module with its fields,
 * settings and settings fields, handing each to checkKeys with a path prefix. checkKeys reports
 * only keys that are present with a value fits rejects, worded by the two describe overloads. The
 * readers keep no state and read straight from the value they are given.
 */
#include "core/configuration.h"

#include <span>

namespace core::configuration {

namespace {

using platform::Value;

// What a key of the configuration holds.
enum class Kind {
  Dictionary,
  Array,     // of dictionaries
  String,
  Boolean,   // a boolean, or a number or a string that the readers convert
  Number,    // a number, or a string that the readers convert
  Anything,
};

// A key name and the kind its value must have; the tables are walked in order, so problems come
// out in table order within a section.
struct Key {
  const char* name;
  Kind kind;
};

// The keys of each section, as their readers take them.
constexpr Key kTopLevelKeys[] = {
    {"application", Kind::Dictionary}, {"build", Kind::Dictionary},
    {"brevora_host", Kind::String},    {"configuration", Kind::Dictionary},
    {"hide_weblink_button", Kind::Boolean}, {"display_details_title", Kind::Boolean},
    {"is_brevora_publish", Kind::Boolean},  {"ads", Kind::Dictionary},
    {"modules", Kind::Array},
};
// Section tables are used only when the top-level key holds a dictionary, through the section list
// in shapeProblems.
constexpr Key kApplicationKeys[] = {
    {"push_service_app_key", Kind::String}, {"push_service_app_secret", Kind::String},
    {"show_intro_video", Kind::Boolean},    {"display_name", Kind::String},
    {"pk", Kind::Number},
};
constexpr Key kBuildKeys[] = {{"pk", Kind::Number}};
constexpr Key kConfigurationKeys[] = {
    {"login", Kind::Boolean},          {"login_url", Kind::String},
    {"encryption", Kind::Boolean},     {"ad_type", Kind::String},
    {"ad_tag", Kind::String},          {"header_image", Kind::Anything},
    {"header_bg_red", Kind::Number},   {"header_bg_green", Kind::Number},
    {"header_bg_blue", Kind::Number},  {"row_title_red", Kind::Number},
    {"row_title_green", Kind::Number}, {"row_title_blue", Kind::Number},
    {"row_desc_red", Kind::Number},    {"row_desc_green", Kind::Number},
    {"row_desc_blue", Kind::Number},   {"share_twitter", Kind::Boolean},
    {"share_facebook", Kind::Boolean}, {"share_email", Kind::Boolean},
    {"favorites_tab", Kind::Boolean},  {"max_stories", Kind::Number},
};
constexpr Key kAdsKeys[] = {{"ad_tag", Kind::String}};
// Applied to every dictionary in the modules array, with the three nested tables below checked on
// its fields, settings and settings fields.
constexpr Key kModuleKeys[] = {
    {"use_google_mobilizer", Kind::Boolean},
    {"fields", Kind::Dictionary},
    {"settings", Kind::Dictionary},
};
constexpr Key kModuleFieldKeys[] = {
    {"name", Kind::String}, {"type", Kind::String},       {"url", Kind::String},
    {"icon", Kind::String}, {"js_snippet", Kind::String}, {"css_snippet", Kind::String},
};
constexpr Key kModuleSettingsKeys[] = {{"fields", Kind::Dictionary}};
constexpr Key kModuleSettingFieldKeys[] = {
    {"key", Kind::String},      {"secret", Kind::String},
    {"method", Kind::String},   {"include_location", Kind::Boolean},
    {"server", Kind::String},   {"port", Kind::Number},
    {"username", Kind::String}, {"password", Kind::String},
};

// Names the actual value's type in a problem line; the return after the switch covers a type value
// outside the listed cases.
const char* describe(const Value& value) {
  switch (value.type()) {
    case Value::Type::Null: return "null";
    case Value::Type::Boolean: return "a boolean";
    case Value::Type::Integer:
    case Value::Type::Real: return "a number";
    case Value::Type::String: return "a string";
    case Value::Type::Data: return "data";
    case Value::Type::Date: return "a date";
    case Value::Type::Array: return "an array";
    case Value::Type::Dictionary: return "a dictionary";
  }
  return "a value";
}

const char* describe(Kind kind) {
  switch (kind) {
    case Kind::Dictionary: return "a dictionary";
    case Kind::Array: return "an array of dictionaries";
    case Kind::String: return "a string";
    case Kind::Boolean: return "a boolean";
    case Kind::Number: return "a number";
    case Kind::Anything: return "any value";
  }
  return "a value";
}

// Boolean and Number also take strings (and Boolean numbers) since the readers convert them:
// "login": 1 and "login": "1" both pass, while "login": [] gives "login is an array; expected a
// boolean".
bool fits(const Value& value, Kind kind) {
  switch (kind) {
    case Kind::Dictionary: return value.isDictionary();
    case Kind::Array: return value.isArray();
    case Kind::String: return value.isString();
    case Kind::Boolean: return value.isBoolean() || value.isNumber() || value.isString();
    case Kind::Number: return value.isNumber() || value.isString();
    case Kind::Anything: return true;
  }
  return false;
}

// `path` is empty or ends in "/", so the key name follows it directly: "configuration/" and
// "login_url" make "configuration/login_url is a number; expected a string". A missing key is
// skipped.
void checkKeys(const Value& section, const std::string& path, std::span<const Key> keys,
               std::vector<std::string>& problems) {
  for (const Key& key : keys) {
    const Value& value = section[key.name];
    if (!section.contains(key.name) || fits(value, key.kind)) continue;
    problems.push_back(path + key.name + " is " + describe(value) + "; expected " +
                       describe(key.kind));
  }
}

}  // namespace

std::vector<std::string> shapeProblems(const platform::Value& plist) {
  std::vector<std::string> problems;
  // Without a root dictionary no key can be looked up, so this single line is the whole result.
  if (!plist.isDictionary()) {
    problems.push_back(std::string("the root is ") + describe(plist) +
                       "; expected a dictionary: nothing in it is used");
    return problems;
  }
  checkKeys(plist, "", kTopLevelKeys, problems);
  struct Section {
    const char* name;
    std::span<const Key> keys;
  };
  for (const Section& section : {Section{"application", kApplicationKeys},
                                 Section{"build", kBuildKeys},
                                 Section{"configuration", kConfigurationKeys},
                                 Section{"ads", kAdsKeys}}) {
    // A missing section, or one of another kind, is skipped here; the top-level check has already
    // reported the wrong kind.
    const Value& value = plist[section.name];
    if (value.isDictionary()) checkKeys(value, std::string(section.name) + "/", section.keys, problems);
  }
  const Value& modules = plist["modules"];
  // A modules key that is missing or not an array has nothing more to check; the wrong kind was
  // reported above.
  if (!modules.isArray()) return problems;
  // Reported, though the loop below then checks nothing.
  if (modules.count() == 0) problems.push_back("modules is an empty array; expected a module "
                                               "dictionary for each tab: there are no tabs");
  for (std::size_t i = 0; i < modules.count(); ++i) {
    const Value& module = modules[i];
    const std::string path = "modules[" + std::to_string(i) + "]";
    // A module that is not a dictionary gets its own line and none of its inner keys are checked.
    if (!module.isDictionary()) {
      problems.push_back(path + " is " + describe(module) + "; expected a dictionary");
      continue;
    }
    checkKeys(module, path + "/", kModuleKeys, problems);
    // Paths nest with the module index, as in "modules[0]/settings/fields/port is an array;
    // expected a number".
    checkKeys(module["fields"], path + "/fields/", kModuleFieldKeys, problems);
    checkKeys(module["settings"], path + "/settings/", kModuleSettingsKeys, problems);
    checkKeys(module["settings"]["fields"], path + "/settings/fields/", kModuleSettingFieldKeys,
              problems);
  }
  return problems;
}

int maxStories(const platform::Value& plist) {
  int stories = plist["configuration"]["max_stories"].intValue();
  // Only 0 is replaced: 0 gives 100, 25 stays 25.
  return stories == 0 ? 100 : stories;
}

bool hasHeaderImage(const platform::Value& plist) {
  return plist["configuration"].contains("header_image");
}

std::optional<std::string> loginURL(const platform::Value& plist) {
  auto url = plist["configuration"]["login_url"].asString();
  // An empty string counts as no address as well; the result is copied into an owned string.
  if (!url || url->empty()) return std::nullopt;
  return std::string(*url);
}

}  // namespace core::configuration
