#include "platform/ui/web_view_decisions.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <utility>

#include "platform/base/log.h"
#include "platform/base/run_loop.h"

namespace platform::webview {
namespace {

int gBusyDepth = 0;
bool gDrainPosted = false;

// The most decisions, and the most bytes of commands, that wait at once for one page: a
// page that sends more than this before the app has answered has those beyond refused
// unasked (it floods the bridge; the app's memory stays bounded).
constexpr std::size_t kMaxWaitingDecisions = 20000;
constexpr std::size_t kMaxWaitingBytes = std::size_t{64} << 20;
// The most time one run-loop turn spends answering waiting decisions; the rest wait for
// the next turn, after the app's timers and other work.
constexpr auto kDecisionSlice = std::chrono::milliseconds(40);

// One page's waiting decisions.
struct Line {
  std::deque<DeferredDecision> decisions;
  std::size_t bytes = 0;
  bool floodLogged = false;  // the page's flood beyond the bounds was logged
};

struct Queue {
  std::map<const void*, Line> lines;
  std::deque<const void*> turns;  // the pages with decisions waiting, in turn order

  bool empty() const { return turns.empty(); }
  std::size_t size() const {
    std::size_t waiting = 0;
    for (const auto& [engine, line] : lines) waiting += line.decisions.size();
    return waiting;
  }
  // The next page's first decision; its page goes to the back of the turns.
  DeferredDecision takeNext() {
    const void* engine = turns.front();
    turns.pop_front();
    Line& line = lines[engine];
    DeferredDecision next = std::move(line.decisions.front());
    line.decisions.pop_front();
    line.bytes -= next.bytes;
    if (line.decisions.empty()) {
      lines.erase(engine);
    } else {
      turns.push_back(engine);
    }
    return next;
  }
};

Queue& deferredDecisions() {
  static Queue queue;
  return queue;
}

void postDrain();

// One turn's answers: at most as many decisions as were waiting when it began, for at
// most kDecisionSlice. Each decision runs in a busy scope, and the delegate's evaluations
// turn the engine's loop, which delivers the pages' next decisions: those join the queue
// for a later turn, so a page that keeps sending cannot hold the app's loop.
void drainDecisions() {
  gDrainPosted = false;
  auto& queue = deferredDecisions();
  const auto until = std::chrono::steady_clock::now() + kDecisionSlice;
  for (std::size_t waiting = queue.size(); gBusyDepth == 0 && waiting > 0 && !queue.empty();
       --waiting) {
    DeferredDecision next = queue.takeNext();
    next.decide();
    if (std::chrono::steady_clock::now() >= until) break;
  }
  if (gBusyDepth == 0 && !queue.empty()) postDrain();
}

void postDrain() {
  if (gDrainPosted) return;
  gDrainPosted = true;
  RunLoop::main().post(drainDecisions);
}

}  // namespace

BusyScope::BusyScope() {
  ++gBusyDepth;
}

BusyScope::~BusyScope() {
  if (--gBusyDepth == 0 && !deferredDecisions().empty()) postDrain();
}

void decideInTurn(DeferredDecision decision, bool now) {
  auto& queue = deferredDecisions();
  if (now && gBusyDepth == 0 && queue.empty()) {
    decision.decide();
    return;
  }
  Line& line = queue.lines[decision.engine];
  if (line.decisions.size() >= kMaxWaitingDecisions ||
      decision.bytes > kMaxWaitingBytes - line.bytes) {
    if (!std::exchange(line.floodLogged, true))
      log("WebView: a page sent more than " + std::to_string(kMaxWaitingDecisions) +
          " navigations or " + std::to_string(kMaxWaitingBytes >> 20) +
          " MB of commands before the app could answer them: those beyond are refused unasked");
    // A line that holds nothing (a single command past the bound) is not kept.
    if (line.decisions.empty()) queue.lines.erase(decision.engine);
    decision.drop();
    return;
  }
  if (line.decisions.empty()) queue.turns.push_back(decision.engine);
  line.bytes += decision.bytes;
  line.decisions.push_back(std::move(decision));
  if (gBusyDepth == 0) postDrain();
}

void dropDecisionsOf(const void* engine) {
  auto& queue = deferredDecisions();
  auto found = queue.lines.find(engine);
  if (found == queue.lines.end()) return;
  std::deque<DeferredDecision> dropped = std::move(found->second.decisions);
  queue.lines.erase(found);
  std::erase(queue.turns, engine);
  for (auto& d : dropped) d.drop();
}

}  // namespace platform::webview
