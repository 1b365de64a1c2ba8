// The web views' navigation decisions, answered in turn: a decision that arrives while a
// delegate decides another, or while a script of the app's is being evaluated, waits and
// is answered from the run loop, in the order the decisions arrived. Internal to the web
// view.
//
// Thread safety: main thread only.
#pragma once

#include <cstddef>
#include <functional>

namespace platform::webview {

// Navigation decisions that arrive while a delegate is deciding one or while a script is
// being evaluated (both turn the engine's loop, which delivers the next decision) wait in
// this queue and are answered in order from the run loop once both are over. Answering
// each at once would nest one decision in the other without bound: a page that queues
// thousands of bridge navigations would overflow the stack.
//
// Each page's decisions wait in a line of their own, answered in the order they arrived;
// the pages' lines take turns, one decision each, so a page that floods the bridge delays
// another page's decisions by no more than its own one at a time. A page's line is
// bounded in count and in bytes: what a page sends beyond that is refused unasked.
struct DeferredDecision {
  const void* engine;           // whose decision: dropped with it
  std::function<void()> decide;
  std::function<void()> drop;   // answers "no" without asking (the view is going)
  std::size_t bytes = 0;        // what the page sent with it (a command's text)
};

// While one lives (a delegate decides, or the app waits for a script), decisions wait.
class BusyScope {
 public:
  BusyScope();
  ~BusyScope();
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
};

// Runs `decision` now, or later in arrival order when decisions are being made or waited
// for already, or when `now` is false (the page waits for the engine's signal to return:
// it could not answer the delegate's evaluations meanwhile).
void decideInTurn(DeferredDecision decision, bool now = true);
// Answers "no" to the decisions of `engine` still waiting.
void dropDecisionsOf(const void* engine);

}  // namespace platform::webview
