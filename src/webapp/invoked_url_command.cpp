/*
 * Takes a "gap" URL apart into its command, arguments and options. newFromUrl drops the fragment
 * and checks that the rest is UTF-8. It cuts the command at the first "/" or "?", splits the
 * argument text at "/" and the query at "&" and "=", and unescapes every piece through unescaped,
 * which may clear the well-formed flag. Last, the command is split at "." into class and method
 * names.
 */
#include "webapp/invoked_url_command.h"

#include <algorithm>

#include "platform/base/string_utils.h"
#include "platform/base/text_encoding.h"

namespace webapp {
namespace {

// Empty pieces are kept. "a//b" gives "a", "", "b", and an empty text gives one empty piece,
// because the text after the last separator is pushed when find returns npos.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether every "%" of `piece` starts an escape of two hexadecimal digits.
bool escapesAreWellFormed(std::string_view piece) {
  // The search resumes after the two digits of the escape just checked. A "%" with fewer than two
  // characters after it, as in "100%", fails the check.
  for (auto at = piece.find('%'); at != std::string_view::npos; at = piece.find('%', at + 3)) {
    if (piece.size() - at < 3 || !isHexDigit(piece[at + 1]) || !isHexDigit(piece[at + 2]))
      return false;
  }
  return true;
}

// The piece unescaped; a piece whose escapes are well-formed but stand for bytes that are
// not UTF-8 clears `wellFormed`.
std::string unescaped(std::string_view piece, bool& wellFormed) {
  auto text = platform::replacingPercentEscapes(piece);
  if (text) return std::move(*text);
  // When unescaping fails, the piece is kept as written. Only a failure whose escapes all have two
  // hex digits can come from bytes that are not UTF-8, so only that case marks the command. "%zz"
  // stays as written and leaves the flag alone; "%FF" clears it.
  if (escapesAreWellFormed(piece)) wellFormed = false;
  return std::string(piece);
}

}  // namespace

InvokedUrlCommand InvokedUrlCommand::newFromUrl(std::string_view url) {
  InvokedUrlCommand parsed;
  // The fragment goes before the UTF-8 check, so bytes after "#" never make a command ill-formed.
  url = url.substr(0, url.find('#'));
  parsed.wellFormed_ = platform::isValidUTF8(url);
  auto schemeEnd = url.find("://");
  // A URL without "://", such as "gap:", keeps an empty command, with no arguments, options, class
  // or method.
  if (schemeEnd == std::string_view::npos) return parsed;
  std::string_view rest = url.substr(schemeEnd + 3);

  // Two plain searches: a search for either character looks at each one in turn.
  const auto commandEnd = std::min(rest.find('/'), rest.find('?'));
  parsed.command_ = std::string(rest.substr(0, commandEnd));
  // rest keeps the "/" or "?" that ended the command, which the branches below test for. With
  // neither, rest is empty and nothing more is parsed.
  rest = commandEnd == std::string_view::npos ? std::string_view() : rest.substr(commandEnd);

  std::string_view query;
  auto mark = rest.find('?');
  if (mark != std::string_view::npos) query = rest.substr(mark + 1);
  // An empty query, as in "x/?", counts as none, so the final "/" is still dropped below.
  const bool hasQuery = !query.empty();

  if (!rest.empty() && rest.front() == '/') {
    std::string_view argumentText =
        rest.substr(1, mark == std::string_view::npos ? mark : mark - 1);
    // The final "/" is dropped only without a query, so "/x/y/?k=v" gives "x", "y", "".
    if (!hasQuery && !argumentText.empty() && argumentText.back() == '/')
      argumentText.remove_suffix(1);
    for (std::string_view piece : split(argumentText, '/'))
      parsed.arguments_.push_back(unescaped(piece, parsed.wellFormed_));
  }

  if (hasQuery) {
    for (std::string_view pair : split(query, '&')) {
      if (pair.empty()) continue;
      // Only the first two pieces are used, so "a=b=c" sets key "a" to "b". insert_or_assign lets
      // a later key replace an earlier one.
      auto pieces = split(pair, '=');
      std::string value =
          pieces.size() > 1 ? unescaped(pieces[1], parsed.wellFormed_) : std::string();
      parsed.options_.insert_or_assign(unescaped(pieces[0], parsed.wellFormed_), std::move(value));
    }
  }

  auto halves = split(parsed.command_, '.');
  // Exactly one "." gives two halves. "A.b.c" gives three, and "Abc" gives one, so both names stay
  // empty.
  if (halves.size() == 2) {
    parsed.className_ = std::string(halves[0]);
    parsed.methodName_ = std::string(halves[1]);
  }
  return parsed;
}

}  // namespace webapp
