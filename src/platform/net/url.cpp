/*
 * Parses absolute URLs into scheme, authority, path, query and fragment, resolves relative
 * references against a base URL, and converts between file URLs and local paths. split cuts text
 * into raw parts without checking them, and parse checks those parts and fills a URL. resolve
 * writes the target's full text from the parts of the reference and the base, then hands that text
 * to parse, so a resolved URL passes the same checks as any absolute one. removeDotSegments
 * normalizes paths before they are merged into that text.
 */
#include "platform/net/url.h"

#include <cctype>
#include <charconv>
#include <system_error>

#include "platform/base/string_utils.h"

namespace platform {
namespace {

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char keeps tolower defined for bytes above 0x7f.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool hasForbiddenCharacter(std::string_view s) {
  for (unsigned char c : s) {
    // Rejects space, C0 control characters and DEL; bytes from 0x80 up, such as UTF-8, pass.
    if (c <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The parts of a reference before they are checked and merged.
struct Parts {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

Parts split(std::string_view s) {
  Parts p;
  // The fragment is cut first, so a '?' after '#' stays in it: "a#b?c" gives fragment "b?c" and no
  // query.
  if (auto hash = s.find('#'); hash != std::string_view::npos) {
    p.fragment = s.substr(hash + 1);
    s = s.substr(0, hash);
  }
  if (auto q = s.find('?'); q != std::string_view::npos) {
    p.query = s.substr(q + 1);
    s = s.substr(0, q);
  }
  // A scheme is ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) before the first ':' that
  // comes before any '/'.
  if (auto colon = s.find(':'); colon != std::string_view::npos && colon > 0 &&
                                s.substr(0, colon).find('/') == std::string_view::npos) {
    std::string_view scheme = s.substr(0, colon);
    bool valid = std::isalpha(static_cast<unsigned char>(scheme[0])) != 0;
    for (char c : scheme) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
        valid = false;
      }
    }
    // An invalid scheme leaves its colon in the path, so "1a:b" has no scheme, and parse then
    // rejects it.
    if (valid) {
      p.scheme = scheme;
      s = s.substr(colon + 1);
    }
  }
  if (s.starts_with("//")) {
    s = s.substr(2);
    auto end = s.find('/');
    p.authority = s.substr(0, end);
    // The authority runs to the first '/', and the path keeps that slash: "//h/p" gives authority
    // "h" and path "/p", while "//h" gives an empty path.
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
  }
  p.path = s;
  return p;
}

std::string removeDotSegments(std::string_view input) {
  std::string in(input);
  std::string out;
  // Each pass moves a leading segment to out or drops it. For "/a/b/../c", "/a" and "/b" go to
  // out; "/../c" becomes "/c" and trims out to "/a"; the result is "/a/c".
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.erase(0, 3);
    } else if (in.starts_with("./")) {
      in.erase(0, 2);
    } else if (in.starts_with("/./")) {
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in == "/.." ? "/" : in.substr(3);
      auto last = out.rfind('/');
      // Drops out's last segment with its slash; when out has no slash it is emptied.
      out.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      // A segment is its leading slash, if any, plus the characters up to the next slash.
      auto next = in.find('/', in[0] == '/' ? 1 : 0);
      out += in.substr(0, next);
      in.erase(0, next == std::string::npos ? in.size() : next);
    }
  }
  return out;
}

}  // namespace

std::optional<int> URL::defaultPort(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

std::optional<int> URL::port() const {
  return port_ ? port_ : defaultPort(scheme_);
}

std::optional<URL> URL::parse(std::string_view text) {
  if (text.empty() || hasForbiddenCharacter(text)) return std::nullopt;
  Parts p = split(text);
  if (!p.scheme) return std::nullopt;
  URL url;
  url.scheme_ = lowerAscii(*p.scheme);
  if (p.authority) {
    url.hasAuthority_ = true;
    std::string_view a = *p.authority;
    // The last '@' ends the user info, so "a@b@h" gives user "a@b" and host "h".
    if (auto at = a.rfind('@'); at != std::string_view::npos) {
      url.user_ = std::string(a.substr(0, at));
      a = a.substr(at + 1);
    }
    std::string_view hostPart = a;
    std::string_view portPart;
    bool hasPort = false;
    if (a.starts_with('[')) {
      auto close = a.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      hostPart = a.substr(0, close + 1);
      std::string_view rest = a.substr(close + 1);
      if (!rest.empty()) {
        if (rest[0] != ':') return std::nullopt;
        hasPort = true;
        portPart = rest.substr(1);
      }
    } else if (auto colon = a.rfind(':'); colon != std::string_view::npos) {
      hostPart = a.substr(0, colon);
      hasPort = true;
      portPart = a.substr(colon + 1);
    }
    if (hasPort && !portPart.empty()) {
      int port = 0;
      auto [end, ec] = std::from_chars(portPart.data(), portPart.data() + portPart.size(), port);
      // from_chars accepts a leading '-', so the range check also rejects "-1"; trailing text such
      // as "80x" fails the end check.
      if (ec != std::errc() || end != portPart.data() + portPart.size() || port < 0 ||
          port > 65535) {
        return std::nullopt;
      }
      url.port_ = port;
    }
    url.host_ = lowerAscii(hostPart);
  }
  url.path_ = std::string(p.path);
  if (p.query) url.query_ = std::string(*p.query);
  if (p.fragment) url.fragment_ = std::string(*p.fragment);
  return url;
}

std::optional<URL> URL::resolve(std::string_view reference, const URL& base) {
  if (hasForbiddenCharacter(reference)) return std::nullopt;
  Parts r = split(reference);
  // A reference with its own scheme ignores the base entirely.
  if (r.scheme) return parse(reference);

  // Borrow the base's scheme and authority as needed, then parse the result, so the
  // resolved URL goes through the same checks as any absolute URL.
  std::string out = base.scheme_ + ":";
  auto writeBaseAuthority = [&] {
    if (!base.hasAuthority_) return;
    out += "//";
    if (!base.user_.empty()) out += base.user_ + "@";
    out += base.host_;
    // Only an explicit base port is written, so a default port stays implicit in the result.
    if (base.port_) out += ":" + std::to_string(*base.port_);
  };
  std::string path;
  std::optional<std::string_view> query = r.query;
  if (r.authority) {
    out += "//";
    out += *r.authority;
    path = removeDotSegments(r.path);
  } else {
    writeBaseAuthority();
    if (r.path.empty()) {
      path = base.path_;
      // An empty reference path, as in "#f", keeps the base path and, when the reference has no
      // query of its own, the base query.
      if (!query && base.query_) query = *base.query_;
    } else if (r.path.starts_with('/')) {
      path = removeDotSegments(r.path);
    } else {
      std::string merged;
      if (base.hasAuthority_ && base.path_.empty()) {
        merged = "/" + std::string(r.path);
      } else {
        auto slash = base.path_.rfind('/');
        merged = (slash == std::string::npos ? std::string() : base.path_.substr(0, slash + 1)) +
                 std::string(r.path);
      }
      path = removeDotSegments(merged);
    }
  }
  out += path;
  if (query) out += "?" + std::string(*query);
  if (r.fragment) out += "#" + std::string(*r.fragment);
  return parse(out);
}

std::string URL::pathAndQuery() const {
  // An HTTP request target cannot be empty.
  std::string out = path_.empty() ? "/" : path_;
  if (query_) out += "?" + *query_;
  return out;
}

std::string URL::string() const {
  std::string out = scheme_ + ":";
  if (hasAuthority_) {
    out += "//";
    if (!user_.empty()) out += user_ + "@";
    out += host_;
    if (port_) out += ":" + std::to_string(*port_);
  }
  out += path_;
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::optional<std::filesystem::path> URL::pathOfFileURL(std::string_view url) {
  auto parsed = parse(url);
  if (!parsed || parsed->scheme() != "file" ||
      (!parsed->host().empty() && parsed->host() != "localhost"))
    return std::nullopt;
  auto path = replacingPercentEscapes(parsed->path());
  if (!path) return std::nullopt;
  return std::filesystem::path(*path);
}

bool URL::isFileURLInFolder(std::string_view url, const std::filesystem::path& folder) {
  auto path = pathOfFileURL(url);
  if (!path || folder.empty()) return false;
  std::error_code ec;
  const auto base = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return false;
  const auto target = std::filesystem::weakly_canonical(*path, ec);
  if (ec) return false;
  const auto relative = target.lexically_relative(base);
  // The folder itself yields "." and counts as inside. A folder of /a with a target of /c yields
  // "../c", which counts as outside. An empty result means no relative path exists between the
  // two.
  return !relative.empty() && *relative.begin() != "..";
}

std::string URL::fileURL(const std::filesystem::path& path) {
  // A path segment's own characters (RFC 3986) and "/": everything else is escaped.
  static constexpr AsciiSet kPathCharacters{
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/!$&'()*+,;=:@"};
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  // When absolute() fails, the path is escaped as given, which may leave it relative.
  return "file://" + addingPercentEscapes((ec ? path : absolute).string(), kPathCharacters);
}

}  // namespace platform
