#include "platform/ui/web_view_decisions.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <utility>

#include "platform/base/log.h"
#include "platform/base/run_loop.h"

namespace platform::webview {
namespace {

int gBusyDepth = 0;
bool gDrainPosted = false;

// The most decisions that wait at once: a page that sends more than this before the app
// has answered has those beyond it refused unasked (it floods the bridge; the app's memory
// stays bounded).
constexpr std::size_t kMaxWaitingDecisions = 20000;
// The most time one run-loop turn spends answering waiting decisions; the rest wait for
// the next turn, after the app's timers and other work.
constexpr auto kDecisionSlice = std::chrono::milliseconds(40);
bool gFloodLogged = false;  // the page's flood beyond the limit was logged

std::deque<DeferredDecision>& deferredDecisions() {
  static std::deque<DeferredDecision> queue;
  return queue;
}

void postDrain();

// One turn's answers: only the decisions that were waiting when it began, for at most
// kDecisionSlice. Each decision runs in a busy scope, and the delegate's evaluations
// turn the engine's loop, which delivers the page's next decisions: those join the queue
// for a later turn, so a page that keeps sending cannot hold the app's loop.
void drainDecisions() {
  gDrainPosted = false;
  auto& queue = deferredDecisions();
  const auto until = std::chrono::steady_clock::now() + kDecisionSlice;
  for (std::size_t waiting = queue.size(); gBusyDepth == 0 && waiting > 0 && !queue.empty();
       --waiting) {
    DeferredDecision next = std::move(queue.front());
    queue.pop_front();
    next.decide();
    if (std::chrono::steady_clock::now() >= until) break;
  }
  if (queue.empty()) gFloodLogged = false;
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
  if (now && gBusyDepth == 0 && deferredDecisions().empty()) {
    decision.decide();
    return;
  }
  auto& queue = deferredDecisions();
  if (queue.size() >= kMaxWaitingDecisions) {
    if (!std::exchange(gFloodLogged, true))
      log("WebView: a page sent more than " + std::to_string(kMaxWaitingDecisions) +
          " navigations before the app could answer them: those beyond are refused unasked");
    decision.drop();
    return;
  }
  queue.push_back(std::move(decision));
  if (gBusyDepth == 0) postDrain();
}

void dropDecisionsOf(const void* engine) {
  auto& queue = deferredDecisions();
  std::deque<DeferredDecision> dropped;
  for (auto it = queue.begin(); it != queue.end();) {
    if (it->engine == engine) {
      dropped.push_back(std::move(*it));
      it = queue.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& d : dropped) d.drop();
}

}  // namespace platform::webview
