// webapp::InvokedUrlCommand: one "gap" URL of a web app's page, taken apart.
//
//   gap://Class.method/arg1/arg2?key=value&key2=value2
//
// The command is the URL's host (kept with its case: class names are case-sensitive).
// The argument text runs from after the command's "/" to the "?" of the query or to the
// end, less one final "/" when the query is missing or empty; it is split at every "/" and each
// piece is percent-unescaped as UTF-8 (so "%2F" stays inside one argument). A URL without the "/"
// after the command has no arguments; one that ends right after it has one empty argument. The
// query is split at "&" and each pair at "="; keys and values are unescaped and a later key
// replaces an earlier one; a pair without "=" gives its key an empty value, and an empty pair is
// skipped. A piece whose escapes are not two hexadecimal digits is kept as written; one whose
// escapes stand for bytes that are not UTF-8 (a surrogate's half among them) makes the whole
// command ill-formed text (isWellFormedText), which runs nothing. A fragment ("#...") is no
// part of a command and is dropped first.
//
// className and methodName are the command's two halves when it holds exactly one ".";
// otherwise both are empty and the command runs nothing.
//
// Thread safety: a plain value.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace webapp {

using CommandArguments = std::vector<std::string>;
using CommandOptions = std::map<std::string, std::string, std::less<>>;

class InvokedUrlCommand {
 public:
  InvokedUrlCommand() = default;

  // newFromUrl:
  [[nodiscard]] static InvokedUrlCommand newFromUrl(std::string_view url);

  const std::string& command() const { return command_; }
  const std::string& className() const { return className_; }
  const std::string& methodName() const { return methodName_; }
  const CommandArguments& arguments() const { return arguments_; }
  const CommandOptions& options() const { return options_; }
  // False when the URL, or what one of its escapes stands for, is not UTF-8: such a
  // command is refused whole, as the page meant text that cannot be read as written.
  bool isWellFormedText() const { return wellFormed_; }

 private:
  std::string command_;
  std::string className_;
  std::string methodName_;
  CommandArguments arguments_;
  CommandOptions options_;
  bool wellFormed_ = true;
};

}  // namespace webapp
