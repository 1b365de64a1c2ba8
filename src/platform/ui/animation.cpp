#include "platform/ui/animation.h"

#include <algorithm>
#include <limits>

namespace platform {

double Animation::activeDuration() const {
  // A paused or backwards clock never reaches the end; neither does an endless repeat.
  if (!(speed_ > 0)) return std::numeric_limits<double>::infinity();
  const double cycles = repeatCount_ > 0 ? repeatCount_ : 1;
  const double played = effectiveDuration() * cycles * (autoreverses_ ? 2 : 1) / speed_;
  // A negative begin time means it started that long before it was added.
  return std::max(0.0, beginTime_ + played);
}

void Animation::setDelegate(AnimationDelegate* delegate) {
  delegate_ = delegate;
  delegateAlive_ = delegate ? delegate->alive_.handle() : WeakHandle();
}

void Animation::notifyDidStop(std::shared_ptr<const Animation> animation, bool finished,
                              When when) {
  AnimationDelegate* delegate = animation->delegate();
  if (!delegate) return;
  if (when == When::Now) {
    delegate->animationDidStop(*animation, finished);
    return;
  }
  // The handle drops the call when the delegate is gone by then.
  WeakHandle alive = animation->delegateAlive_;
  RunLoop::main().post(alive, [delegate, animation = std::move(animation), finished] {
    delegate->animationDidStop(*animation, finished);
  });
}

namespace {

struct TransactionState {
  int depth = 0;
  Transaction::Record open;
  std::vector<Transaction::Record> committed;
};

TransactionState& transactions() {
  static TransactionState state;
  return state;
}

}  // namespace

void Transaction::begin() { ++transactions().depth; }

void Transaction::commit() {
  TransactionState& state = transactions();
  if (state.depth == 0) return;
  if (--state.depth > 0) return;
  state.committed.push_back(std::move(state.open));
  state.open = {};
}

bool Transaction::isOpen() { return transactions().depth > 0; }

const std::vector<Transaction::Record>& Transaction::records() { return transactions().committed; }

void Transaction::clearRecords() { transactions().committed.clear(); }

void Transaction::noteAnimationAdded(const std::string& key) {
  TransactionState& state = transactions();
  if (state.depth > 0) state.open.animationKeys.push_back(key);
}

}  // namespace platform
