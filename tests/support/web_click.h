// A person's click on an element of a page in the engine, for the tests of what only a
// person's gesture may do (a page's own click() is no gesture).
#pragma once

#include <string>

#include "platform/base/javascript_escape.h"
#include "platform/ui/web_view.h"

namespace testsupport {

// Clicks the middle of the element with the id `id` of the page `view` shows, through the
// toolkit's pointer events (WebView::clickAtPoint); false when the page has no such element
// or the click could not be given. The page handles the click later, on the run loop.
[[nodiscard]] inline bool clickElement(platform::WebView& view, const std::string& id) {
  const std::string at = view.stringByEvaluatingJavaScriptFromString(
      "(function (e) { if (!e) return ''; var r = e.getBoundingClientRect();"
      " return Math.round(r.left + r.width / 2) + ',' + Math.round(r.top + r.height / 2); })"
      "(document.getElementById(" +
      platform::javascriptStringLiteral(id) + "))");
  const std::size_t comma = at.find(',');
  if (comma == std::string::npos) return false;
  return view.clickAtPoint({std::stof(at.substr(0, comma)), std::stof(at.substr(comma + 1))});
}

}  // namespace testsupport
