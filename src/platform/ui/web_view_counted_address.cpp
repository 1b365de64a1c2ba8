/*
 * Reduces a counted address and each navigation to one comparable form and tests whether they
 * meet. onServer keeps a folded host and port beside the path that onAnyServer folds. matches
 * folds the navigation the same way, rules out a server that cannot be the stored one, then
 * compares the paths by the Path rule.
 */
#include "platform/ui/web_view_counted_address.h"

#include <arpa/inet.h>

#include <cstddef>

#include "platform/base/string_utils.h"
#include "platform/net/url.h"

namespace platform {
namespace {

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The path as the server reads it: each escape decoded once (a malformed one kept as it
// is, whatever bytes the others decode to), ASCII case folded, a trailing "/" dropped.
std::string comparablePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // An escape needs both following characters to be hex digits; a '%' near the end or before
    // non-hex text is copied as a plain character.
    const bool escape = path[i] == '%' && i + 2 < path.size() &&
                        hexDigitValue(path[i + 1]) >= 0 && hexDigitValue(path[i + 2]) >= 0;
    if (escape) {
      // Decoded bytes are not scanned again, so "%2561" yields "%61" and not "a".
      out += asciiLower(char(hexDigitValue(path[i + 1]) * 16 + hexDigitValue(path[i + 2])));
      i += 2;
    } else {
      out += asciiLower(path[i]);
    }
  }
  // A lone "/" is kept, and an empty path becomes "/", so "" and "/" compare equal.
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out.empty()) out = "/";
  return out;
}

std::string comparableHost(std::string_view host) {
  std::string out;
  out.reserve(host.size());
  for (char c : host) out += asciiLower(c);
  // One trailing dot is dropped: "Ads.Example." becomes "ads.example".
  if (out.size() > 1 && out.back() == '.') out.pop_back();
  return out;
}

// A host given by number: IPv4 in any form the resolver takes ("127.0.0.1", "0x7f.1",
// "2130706433") or IPv6.
bool isNumber(const std::string& host) {
  // Any colon is taken as an IPv6 host; inet_aton returns nonzero for each IPv4 form it parses.
  if (host.find(':') != std::string::npos) return true;
  in_addr address{};
  return ::inet_aton(host.c_str(), &address) != 0;
}

bool isThisMachinesName(const std::string& host) {
  return host == "localhost" || host.ends_with(".localhost");
}

bool mayBeSameServer(const std::string& a, const std::string& b) {
  return a == b || isNumber(a) || isNumber(b) || isThisMachinesName(a) || isThisMachinesName(b);
}

}  // namespace

std::optional<CountedAddress> CountedAddress::onServer(std::string_view url, Path match) {
  const auto parsed = URL::parse(url);
  if (!parsed || !parsed->isHttp() || parsed->host().empty()) return std::nullopt;
  CountedAddress address = onAnyServer(parsed->path(), match);
  address.host_ = comparableHost(parsed->host());
  // A URL without a port stores 0, and matches reads a navigation's missing port as 0 too.
  address.port_ = parsed->port().value_or(0);
  return address;
}

CountedAddress CountedAddress::onAnyServer(std::string_view path, Path match) {
  CountedAddress address;
  address.match_ = match;
  address.path_ = comparablePath(path);
  return address;
}

bool CountedAddress::matches(std::string_view url) const {
  const auto parsed = URL::parse(url);
  if (!parsed || !parsed->isHttp()) return false;
  if (host_ && (parsed->port().value_or(0) != port_ ||
                !mayBeSameServer(comparableHost(parsed->host()), *host_)))
    return false;
  const std::string path = comparablePath(parsed->path());
  switch (match_) {
    case Path::Whole:
      return path == path_;
    case Path::Prefix:
      return path.starts_with(path_);
    case Path::Suffix:
      return path.ends_with(path_);
  }
  // Reached only for a value outside the three enumerators.
  return false;
}

}  // namespace platform
