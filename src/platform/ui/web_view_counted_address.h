// platform::CountedAddress: an address that an ad network counts each time it is loaded
// (a click, a click-through, a landing), which a page may therefore go to only for a
// person's tap, as WebViewGestureRule lends one. The clients ask it of every navigation
// of their ad's page, its frames and its new windows, and take the tap
// (WebView::takeUserGesture) for one that it names.
//
// A page can write one address in many ways that all reach the counting server: the
// server's host by its name or by its number, the path in another case, or with escapes
// ("/%61clk"). The address is recognised whatever the way: the path is compared as the
// server reads it (escapes decoded, case aside, a trailing "/" aside), and the host as far
// as the navigation's decision can tell without asking the resolver, which it does not
// wait for: the same name (case and a trailing dot aside), or a number on either side
// (it may be the other's name's), or this machine's own name ("localhost"). Ports are
// compared as written or by the scheme's default; http and https alike.
//
// Thread safety: a value; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class CountedAddress {
 public:
  // How the address's path is compared with a navigation's.
  enum class Path {
    Whole,     // the whole path
    Prefix,    // a path that begins with it
    Suffix,    // a path that ends with it
  };

  // The address `url` (http or https): its server and its path; none when `url` is no
  // such URL.
  [[nodiscard]] static std::optional<CountedAddress> onServer(std::string_view url,
                                                             Path match = Path::Whole);
  // The path `path` on whatever server: for a network whose pages carry click addresses
  // on servers of their own.
  [[nodiscard]] static CountedAddress onAnyServer(std::string_view path, Path match);

  // Whether a navigation to `url` goes to this address.
  [[nodiscard]] bool matches(std::string_view url) const;

 private:
  CountedAddress() = default;

  Path match_ = Path::Whole;
  std::string path_;                // as compared: see comparablePath
  std::optional<std::string> host_;  // as compared; none: any server
  int port_ = 0;
};

}  // namespace platform
