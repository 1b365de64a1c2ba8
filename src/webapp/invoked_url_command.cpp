#include "webapp/invoked_url_command.h"

#include "platform/base/string_utils.h"

namespace webapp {
namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

std::string unescaped(std::string_view piece) {
  auto text = platform::replacingPercentEscapes(piece);
  return text ? std::move(*text) : std::string(piece);
}

}  // namespace

InvokedUrlCommand InvokedUrlCommand::newFromUrl(std::string_view url) {
  InvokedUrlCommand parsed;
  url = url.substr(0, url.find('#'));
  auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return parsed;
  std::string_view rest = url.substr(schemeEnd + 3);

  auto commandEnd = rest.find_first_of("/?");
  parsed.command_ = std::string(rest.substr(0, commandEnd));
  rest = commandEnd == std::string_view::npos ? std::string_view() : rest.substr(commandEnd);

  std::string_view query;
  auto mark = rest.find('?');
  if (mark != std::string_view::npos) query = rest.substr(mark + 1);
  const bool hasQuery = !query.empty();

  if (!rest.empty() && rest.front() == '/') {
    std::string_view argumentText =
        rest.substr(1, mark == std::string_view::npos ? mark : mark - 1);
    if (!hasQuery && !argumentText.empty() && argumentText.back() == '/')
      argumentText.remove_suffix(1);
    for (std::string_view piece : split(argumentText, '/'))
      parsed.arguments_.push_back(unescaped(piece));
  }

  if (hasQuery) {
    for (std::string_view pair : split(query, '&')) {
      if (pair.empty()) continue;
      auto pieces = split(pair, '=');
      std::string value = pieces.size() > 1 ? unescaped(pieces[1]) : std::string();
      parsed.options_.insert_or_assign(unescaped(pieces[0]), std::move(value));
    }
  }

  auto halves = split(parsed.command_, '.');
  if (halves.size() == 2) {
    parsed.className_ = std::string(halves[0]);
    parsed.methodName_ = std::string(halves[1]);
  }
  return parsed;
}

}  // namespace webapp
