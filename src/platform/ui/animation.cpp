#include "platform/ui/animation.h"

namespace platform {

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

}  // namespace platform
