// The answer queue writing into a real page: long scripts arrive whole and in order with
// the short ones around them, while the app's loop goes on; a page that forbids eval gets
// them whole at once; a page the answers may no longer reach gets nothing more.
#include "webapp/answer_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/base/log.h"
#include "support/loop_gap.h"
#include "webapp/web_app_page_test.h"

namespace webapp {
namespace {

// The page notes each answer's length and its last characters, not the text itself.
constexpr const char* kNotingPage = R"(<html><head>%s<title>Answers</title><script>
var WebApp = {queue: {ready: false}};
var calls = [];
var page = {note: function (text) { calls.push(text.length + ':' + text.slice(-3)); }};
</script></head><body></body></html>)";

class AnswerQueueTest : public WebAppPageTest, public ::testing::WithParamInterface<bool> {
 protected:
  // With the parameter: a page whose content security policy forbids eval.
  std::string page() const override {
    std::string html = kNotingPage;
    html.replace(html.find("%s"), 2,
                 GetParam() ? R"(<meta http-equiv="Content-Security-Policy" )"
                              R"(content="script-src 'unsafe-inline'">)"
                            : "");
    return html;
  }
  AnswerQueue& answers() { return *host.answers(); }
  // A call of page.note with a text of `size` bytes ending in `end`, made in pieces.
  static AnswerQueue::Pieces notePieces(std::size_t size, std::string end) {
    auto left = std::make_shared<std::size_t>(size - end.size());
    auto opened = std::make_shared<bool>(false);
    return [left, opened, end](std::string& out, std::size_t budget) {
      if (!std::exchange(*opened, true)) out += "page.note('";
      const std::size_t n = std::min(*left, budget);
      out.append(n, 'p');
      *left -= n;
      if (*left > 0) return true;
      out += end + "');";
      return false;
    };
  }
  // The notes so far once there are `count`, asked without waiting.
  std::string notes(std::size_t count) {
    return awaitPageAnswer("calls.join(' ')", [count](const std::string& notes) {
      return std::count(notes.begin(), notes.end(), ':') >= std::ptrdiff_t(count);
    });
  }
};

// Long scripts, written whole and in pieces, reach the page whole and in the order
// written, with the short ones written between them; no turn of the loop is held past a
// quarter of a second meanwhile.
TEST_P(AnswerQueueTest, LongScriptsArriveWholeAndInOrder) {
  const std::size_t big = 6 << 20;
  platform::ScopedLogCapture log;
  std::string made;
  testsupport::LoopGapMeter gaps;
  answers().write("page.note('" + std::string(big - 3, 'w') + "one');");
  answers().write("page.note('two');");
  answers().write(notePieces(big, "3rd"), [&](const std::string& start, std::size_t size) {
    made = start.substr(0, 12) + " " + std::to_string(size);
  });
  answers().write(notePieces(5, "4th"), {});
  EXPECT_TRUE(answers().busy());
  EXPECT_EQ(notes(4), std::to_string(big) + ":one 3:two " + std::to_string(big) + ":3rd 5:4th");
  EXPECT_FALSE(answers().busy());
  EXPECT_EQ(made, "page.note('p " + std::to_string(big + 14));
  // A page that forbids eval gets each long script at once, which holds the loop longer.
  if (!GetParam()) {
    EXPECT_LT(gaps.longest(), std::chrono::milliseconds(250));
  }
  // Nothing of the hand-over is left in the page.
  EXPECT_EQ(pageAnswer("String(window.tessivaneAnswer)"), "undefined");
}

// A short script written while nothing waits runs at once, as a plain evaluation does.
TEST_P(AnswerQueueTest, ShortScriptsRunAtOnce) {
  answers().write("page.note('one');");
  answers().write(notePieces(40, "two"), {});
  EXPECT_FALSE(answers().busy());
  EXPECT_EQ(host.webView()->stringByEvaluatingJavaScriptFromString("calls.join(' ')"),
            "3:one 40:two");
}

// Once the view shows a page outside the web app, what still waits is dropped: the rest of
// a long script on its way, and what was written after it. The outside page gets none of it.
TEST_P(AnswerQueueTest, WhatWaitsIsDroppedForAnOutsidePage) {
  platform::ScopedLogCapture log;
  answers().write("page.note('" + std::string(12 << 20, 'w') + "one');");
  answers().write("page.note('two');");
  // On its way: the page holds a part.
  (void)pageAnswer("window.tessivaneAnswer ? 'yes' : ''");
  // A page of the bundle outside the web app's folder, which the host lets load.
  std::string outside = kNotingPage;
  testsupport::writeFile(dir.path() / "bundle/outside.html",
                         outside.replace(outside.find("%s"), 2, ""));
  host.webView()->loadRequest(
      platform::URLRequest("file://" + (dir.path() / "bundle/outside.html").string()));
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return !host.pageIsOwnWebApp() && !host.webView()->isLoading(); }));
  ASSERT_TRUE(testsupport::waitFor([&] { return !answers().busy(); }));
  EXPECT_TRUE(log.contains("WebApp: dropped a command's answer"));
  EXPECT_EQ(pageAnswer("calls.length + ' ' + String(window.tessivaneAnswer)"), "0 undefined");
}

INSTANTIATE_TEST_SUITE_P(Eval, AnswerQueueTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Forbidden" : "Allowed"; });

}  // namespace
}  // namespace webapp
