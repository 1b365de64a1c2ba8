// platform::Setting: the declaration of one machine setting: its key, the type its value
// is read as, its default and what it does.
//
// Every setting is declared once, as a line of its library's settings list
// (`<library>_settings.def`, e.g. social/social_settings.def):
//
//   TESSIVANE_SETTING(kLoginDeadlineSetting, "login_deadline_seconds", Seconds, 30,
//                     "the login gate's deadline")
//
// The library's settings header (social/social_settings.h) turns each line into a
// constant of the library's namespace, which the code reads through its declaration:
// `platform::Settings::shared().get(kLoginDeadlineSetting)` is a double, the setting's or
// 30. The app's catalogue (app/settings_catalog.cpp) turns every list into the one list
// that the start checks the given settings against (an unknown key, or a value its type
// cannot read, is refused) and that the README's settings table is tested against. So a
// new setting is one line in its library's list, plus its row in the README's table.
//
// A default that depends on the machine or on another setting is worked out by the
// reader: the declaration then has the type's empty default, and the reader asks find()
// whether the setting is given.
//
// Types: each reads a Value (text from `--set`, any property-list value from
// `--settings`) and gives nothing when the value cannot serve as one: the reader then
// falls back to the default, and the start refuses the value.
//
// Thread safety: declarations are constants; reading one goes through Settings, which
// may be used from any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/value.h"

namespace platform {

// Any text, as it is.
struct Text {
  using Result = std::string;
  using Default = std::string_view;
  static std::optional<Result> read(const Value& value);
  static std::string expected() { return "text"; }
};

// true or false: a boolean, a number (0 is false), or the text true, false, yes, no, 1 or
// 0 in any case.
struct Flag {
  using Result = bool;
  using Default = bool;
  static std::optional<Result> read(const Value& value);
  static std::string expected() { return "true or false"; }
};

// A number (a real, or text that is one).
struct Number {
  using Result = double;
  using Default = double;
  static std::optional<Result> read(const Value& value);
  static std::string expected() { return "a number"; }
};

// A whole number (an integer, or text that is one).
struct WholeNumber {
  using Result = std::int64_t;
  using Default = std::int64_t;
  static std::optional<Result> read(const Value& value);
  static std::string expected() { return "a whole number"; }
};

// A positive number of seconds (a number, or text that starts with one, read in the POSIX
// way), at most a day: a longer one is read as a day.
struct Seconds {
  using Result = double;
  using Default = double;
  static std::optional<Result> read(const Value& value);
  static std::string expected() { return "a positive number of seconds"; }
};

// A positive whole number of bytes (a number, or text that starts with one).
struct ByteCount {
  using Result = std::size_t;
  using Default = std::size_t;
  static std::optional<Result> read(const Value& value);
  static std::string expected() { return "a positive whole number of bytes"; }
};

// A server's address ("http://HOST:PORT"), read without its trailing "/"s.
struct ServerURL {
  using Result = std::string;
  using Default = std::string_view;
  static std::optional<Result> read(const Value& value);
  static std::string expected() { return "a server address (text)"; }
};

// A host name, read trimmed and in lower case.
struct Host {
  using Result = std::string;
  using Default = std::string_view;
  static std::optional<Result> read(const Value& value);
  static std::string expected() { return "a host name (text)"; }
};

// A comma-separated list, read as its entries trimmed, empty ones left out.
struct List {
  using Result = std::vector<std::string>;
  using Default = std::string_view;  // the list as text
  static std::optional<Result> read(const Value& value);
  static std::string expected() { return "a comma-separated list (text)"; }
};

// A comma-separated list of host names, each read trimmed and in lower case.
struct HostList {
  using Result = std::vector<std::string>;
  using Default = std::string_view;  // the list as text
  static std::optional<Result> read(const Value& value);
  static std::string expected() { return "a comma-separated list of host names (text)"; }
};

// The words of a OneOf type, as a template argument: OneOf<"none internet wifi">.
template <std::size_t N>
struct SettingWords {
  constexpr SettingWords(const char (&text)[N]) { std::copy_n(text, N, words); }  // NOLINT
  char words[N];
  constexpr std::string_view view() const { return {words, N - 1}; }
};

// One of the words (space-separated) of `choices`.
template <SettingWords choices>
struct OneOf {
  using Result = std::string;
  using Default = std::string_view;
  static std::optional<Result> read(const Value& value) {
    auto text = value.asString();
    if (!text || text->empty()) return std::nullopt;
    const std::string_view words = choices.view();
    for (std::size_t start = 0; start < words.size();) {
      std::size_t end = std::min(words.find(' ', start), words.size());
      if (words.substr(start, end - start) == *text) return std::string(*text);
      start = end + 1;
    }
    return std::nullopt;
  }
  static std::string expected() {
    std::string text = "one of: ";
    for (char c : choices.view()) text += c == ' ' ? std::string(", ") : std::string(1, c);
    return text;
  }
};

// The declaration of a setting whose value is read as `Type`.
template <typename Type>
struct Setting {
  using Result = typename Type::Result;
  std::string_view key;
  typename Type::Default fallback;
  std::string_view about;  // what it does, in a few words
};

// A declaration of any type, as the start checks the given settings against it.
struct SettingDeclaration {
  std::string_view key;
  std::string_view about;
  // What the setting takes, for the message that refuses a value ("a number").
  std::string (*expected)();
  bool (*accepts)(const Value& value);

  template <typename Type>
  constexpr SettingDeclaration(const Setting<Type>& setting)  // NOLINT: a view of it
      : key(setting.key),
        about(setting.about),
        expected(&Type::expected),
        accepts([](const Value& value) { return Type::read(value).has_value(); }) {}
};

// A settings list's line as a constant of the namespace the list is included in; a
// library's settings header includes its list so:
//
//   namespace platform {
//   #define TESSIVANE_SETTING TESSIVANE_DECLARE_SETTING
//   #include "platform/net/net_settings.def"
//   #undef TESSIVANE_SETTING
//   }
#define TESSIVANE_DECLARE_SETTING(name, key, type, fallback, about) \
  inline constexpr ::platform::Setting<::platform::type> name{key, fallback, about};
// A settings list's line as an entry of the app's catalogue (an initializer list).
#define TESSIVANE_CATALOGUE_SETTING(name, key, type, fallback, about) \
  ::platform::SettingDeclaration(::platform::Setting<::platform::type>{key, fallback, about}),

// Why `values` (the settings given at the start) cannot be taken: the first key that none
// of `declared` names (with the declared key it may stand for), or the first value its
// declaration cannot read; nothing when every one can be taken.
std::optional<std::string> refusedSetting(std::span<const SettingDeclaration> declared,
                                          const Dictionary& values);

}  // namespace platform
