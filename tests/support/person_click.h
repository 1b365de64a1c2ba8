// A person's click on an element of a page, for tests of what only a person's gesture may
// do: the element's middle is looked up in the page and clicked through the web view's
// pointer events (WebView::clickAtPoint), so the page sees a real gesture and not a
// script's click().
//
// Thread safety: main thread only, as the web view.
#pragma once

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/base/javascript_escape.h"
#include "platform/ui/web_view.h"

namespace testsupport {

// Clicks the middle of the first element that the CSS `selector` picks, scrolled into the
// page's view first; false when the page has no such element, its middle lies outside the
// view, or the engine is unavailable. The page handles the click asynchronously: wait on
// the run loop for what it does.
[[nodiscard]] inline bool clickElement(platform::WebView& view, std::string_view selector) {
  const std::string where = view.stringByEvaluatingJavaScriptFromString(
      "(function () { var e = document.querySelector(" +
      platform::javascriptStringLiteral(selector) +
      "); if (!e) return '';"
      " e.scrollIntoView({block: 'nearest', inline: 'nearest'});"
      " var r = e.getBoundingClientRect();"
      " return (r.left + r.width / 2) + ' ' + (r.top + r.height / 2); })()");
  // The page prints numbers as JavaScript does, whatever the process's locale.
  float x = 0;
  float y = 0;
  const char* end = where.data() + where.size();
  auto [afterX, xError] = std::from_chars(where.data(), end, x);
  if (xError != std::errc() || afterX == end || *afterX != ' ') return false;
  auto [afterY, yError] = std::from_chars(afterX + 1, end, y);
  if (yError != std::errc() || afterY != end) return false;
  const platform::Rect bounds = view.bounds();
  if (x < 0 || y < 0 || x >= bounds.width() || y >= bounds.height()) return false;
  return view.clickAtPoint({x, y});
}

}  // namespace testsupport
