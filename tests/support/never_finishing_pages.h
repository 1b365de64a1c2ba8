// Page bodies that keep a load from ever finishing, for the tests of what a client does
// with an ad page that never ends.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct NeverFinishingPage {
  const char* name;
  std::string body;  // to put inside a page's body
  bool alert;        // whether it holds the page on an alert rather than on a script
};

// `stuckScriptURL` must name a script that never arrives (a silent reply).
inline std::vector<NeverFinishingPage> neverFinishingPages(const std::string& stuckScriptURL) {
  return {
      {"a script that never arrives", "<script src='" + stuckScriptURL + "'></script>", false},
      {"an alert nobody answers", "<script>alert('hello')</script>", true},
  };
}

}  // namespace testsupport
