#include "webapp/answer_queue.h"

#include <utility>

#include "platform/base/javascript_escape.h"
#include "platform/ui/web_view.h"

namespace webapp {
namespace {

// Where the page keeps the parts of a script handed over in steps. The page sees it: what
// it holds is the page's own answer.
constexpr const char* kHolder = "window.tessivaneAnswer";

}  // namespace

AnswerQueue::AnswerQueue(platform::WebView& webView, std::function<bool()> mayDeliver)
    : webView_(webView), mayDeliver_(std::move(mayDeliver)) {}

void AnswerQueue::write(std::string script) {
  if (waiting_.empty() && script.size() <= kWholeBytes) {
    webView_.evaluateJavaScript(script);
    return;
  }
  Entry entry;
  entry.size = script.size();
  entry.text = std::move(script);
  entry.madeWhole = true;
  waiting_.push_back(std::move(entry));
  schedule();
}

void AnswerQueue::write(Pieces pieces,
                        std::function<void(const std::string& start, std::size_t size)> made) {
  Entry entry;
  entry.pieces = std::move(pieces);
  entry.made = std::move(made);
  if (waiting_.empty()) {
    // A short script is made and run at once, as one written whole.
    makeMore(entry);
    if (entry.madeWhole && entry.text.size() <= kPartBytes) {
      webView_.evaluateJavaScript(entry.text);
      return;
    }
  }
  waiting_.push_back(std::move(entry));
  schedule();
}

void AnswerQueue::schedule() {
  if (std::exchange(stepPosted_, true)) return;
  platform::RunLoop::main().post(weak_.handle(), [this] {
    stepPosted_ = false;
    step();
  });
}

void AnswerQueue::step() {
  if (waiting_.empty()) return;
  if (!mayDeliver_()) return dropAll();
  const auto until = std::chrono::steady_clock::now() + kStepTime;
  while (!waiting_.empty() && std::chrono::steady_clock::now() < until) {
    if (!advance(waiting_.front(), until)) break;
    waiting_.pop_front();
    parts_ = sent_ = 0;
    eval_.reset();
  }
  // A script waiting for the page's word on eval goes on when the word comes.
  if (!waiting_.empty() && !awaitingEval_) schedule();
}

void AnswerQueue::makeMore(Entry& entry) {
  const std::size_t before = entry.text.size();
  entry.madeWhole = !entry.pieces(entry.text, kPartBytes);
  entry.size += entry.text.size() - before;
  if (entry.shown.size() < kShownBytes)
    entry.shown += std::string_view(entry.text).substr(before, kShownBytes - entry.shown.size());
  if (entry.madeWhole && entry.made) entry.made(entry.shown, entry.size);
}

bool AnswerQueue::advance(Entry& entry, std::chrono::steady_clock::time_point until) {
  if (parts_ == 0 && entry.madeWhole &&
      entry.text.size() <= (entry.pieces ? kPartBytes : kWholeBytes)) {
    webView_.evaluateJavaScript(entry.text);
    return true;
  }
  for (;;) {
    if (entry.pieces && sent_ > 0) {
      // Only what is not sent yet is kept: the text made stays a few parts long.
      entry.text.erase(0, sent_);
      sent_ = 0;
    }
    while (!entry.madeWhole && entry.text.size() < kPartBytes) makeMore(entry);
    const std::string_view rest = std::string_view(entry.text).substr(sent_);
    if (rest.empty()) break;
    const std::string_view part = platform::javascriptLiteralSlice(rest, kPartBytes);
    sendPart(part);
    if (entry.pieces) {
      if (*eval_ == Eval::Allowed) {
        entry.sentParts.clear();
      } else {
        entry.sentParts.emplace_back(part);
      }
    }
    sent_ += part.size();
    if (std::chrono::steady_clock::now() >= until) return false;
  }
  // Everything is in the page's hands: the last step waits for the page's word on eval.
  awaitingEval_ = *eval_ == Eval::Unknown;
  if (awaitingEval_) return false;
  finish(entry);
  return true;
}

void AnswerQueue::sendPart(std::string_view part) {
  const std::string literal = platform::javascriptStringLiteral(part);
  if (parts_++ > 0) {
    // Kept only by the document that took the first part: a page that came since (an
    // outside page the view went to) makes no holder of its own.
    webView_.evaluateJavaScript("(function (p) { var h = " + std::string(kHolder) +
                                "; if (h && h.id === " + std::to_string(answerID_) +
                                ") h.parts.push(p); })(" + literal + ")");
    return;
  }
  answerID_ += 1;
  eval_ = std::make_shared<Eval>(Eval::Unknown);
  // The first part goes only to the document the view shows now (an outside page may be
  // on its way), and asks whether the page lets a script run text as a script.
  const std::string document = platform::javascriptStringLiteral(webView_.documentURL());
  webView_.evaluateJavaScript(
      "(function (p) { if (document.URL !== " + document + ") return 'gone'; " + kHolder +
          " = {id: " + std::to_string(answerID_) +
          ", parts: [p]}; try { (0, eval)('0'); return 'eval'; } catch (e) { return 'no eval'; "
          "} })(" +
          literal + ")",
      [eval = eval_, alive = weak_.handle(), this](std::optional<std::string> answer) {
        // No answer (the page is busy or gone), or another document: the whole script at
        // once is sure to run, where the page may still have it.
        *eval = answer == "eval" ? Eval::Allowed : Eval::Refused;
        if (!alive.isAlive() || !awaitingEval_) return;
        awaitingEval_ = false;
        schedule();
      });
}

void AnswerQueue::finish(Entry& entry) {
  if (*eval_ == Eval::Refused) {
    // The page keeps no parts it cannot use; it gets the script whole, as written.
    webView_.evaluateJavaScript(std::string("delete ") + kHolder + ";");
    if (!entry.pieces) return webView_.evaluateJavaScript(entry.text);
    std::string whole;
    whole.reserve(entry.size);
    for (const std::string& part : entry.sentParts) whole += part;
    webView_.evaluateJavaScript(whole);
    return;
  }
  const std::string id = std::to_string(answerID_);
  webView_.evaluateJavaScript(std::string("(function () { var h = ") + kHolder + "; delete " +
                              kHolder + "; if (h && h.id === " + id + " && h.parts.length === " +
                              std::to_string(parts_) + ") (0, eval)(h.parts.join('')); })()");
}

void AnswerQueue::dropAll() {
  waiting_.clear();
  awaitingEval_ = false;
  parts_ = sent_ = 0;
  eval_.reset();
}

}  // namespace webapp
