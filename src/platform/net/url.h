// platform::URL: an absolute URL split into its parts (RFC 3986), and the resolution of
// a relative reference against a base URL.
//
// Parsing is deliberately small: it splits a URL into scheme, authority (user info,
// host, port), path, query and fragment, lower-cases the scheme and the host, and knows
// the default ports of http (80) and https (443). It does not percent-decode: the parts
// keep the escapes they were written with, so a URL prints back as it was given
// (apart from the case of scheme and host). IPv6 literals are kept with their brackets
// in `host` ("[::1]").
//
// Thread safety: a plain value.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class URL {
 public:
  // Parses an absolute URL ("scheme:..."); empty for a relative reference, an empty or
  // malformed scheme, a malformed port or a control character or space in the text.
  [[nodiscard]] static std::optional<URL> parse(std::string_view text);
  // Resolves `reference` (absolute or relative) against `base` (RFC 3986 section 5.2),
  // removing dot segments; empty when the reference is malformed.
  [[nodiscard]] static std::optional<URL> resolve(std::string_view reference, const URL& base);

  const std::string& scheme() const { return scheme_; }  // lower-case, without ':'
  bool hasAuthority() const { return hasAuthority_; }
  const std::string& user() const { return user_; }  // user info before '@', as written
  const std::string& host() const { return host_; }  // lower-case
  // The port written in the URL, or the scheme's default (80, 443), or empty.
  std::optional<int> port() const;
  std::optional<int> explicitPort() const { return port_; }
  const std::string& path() const { return path_; }                   // as written; "" when none
  const std::optional<std::string>& query() const { return query_; }  // without '?'
  const std::optional<std::string>& fragment() const { return fragment_; }  // without '#'

  // The path, or "/" for an empty path, followed by "?query" when there is one: what
  // an HTTP request line names.
  std::string pathAndQuery() const;
  // The whole URL, written back from its parts.
  std::string string() const;

  static std::optional<int> defaultPort(std::string_view scheme);

  // The text of the "file:" URL of `path` (made absolute against the working folder):
  // "file://" and the path with everything a path may hold that a URL path may not
  // ("%", "#", "?", blanks, controls, non-ASCII bytes ...) percent-escaped, so that the
  // URL names the file and nothing after a "#" or "?" in its name is cut off.
  static std::string fileURL(const std::filesystem::path& path);
  // The local path a "file:" URL names, its escapes removed (the host empty or
  // "localhost"); nothing for any other URL or for escapes that are not UTF-8.
  [[nodiscard]] static std::optional<std::filesystem::path> pathOfFileURL(std::string_view url);
  // Whether `url` is a "file:" URL of `folder` itself or of something inside it, judged
  // after resolving "..", "." and the symlinks that exist on both paths.
  [[nodiscard]] static bool isFileURLInFolder(std::string_view url,
                                              const std::filesystem::path& folder);

  // Whether the scheme is http or https: the URLs the network layer loads.
  bool isHttp() const { return scheme_ == "http" || scheme_ == "https"; }
  // Same scheme, host and port: whether credentials for one may go to the other.
  bool sameOrigin(const URL& other) const {
    return scheme_ == other.scheme_ && host_ == other.host_ && port() == other.port();
  }

  friend bool operator==(const URL&, const URL&) = default;

 private:
  std::string scheme_;
  bool hasAuthority_ = false;
  std::string user_;
  std::string host_;
  std::optional<int> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace platform
