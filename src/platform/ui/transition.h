// platform::Transition: a layer animation that brings a view's new content on (it fades in,
// or moves in, pushes the old content out, or reveals it, from one side) over its duration.
//
// Added to a view under a key (View::addAnimation, usually "transition"), it runs as every
// layer animation does (see animation.h): the view's content is already the new one, the
// transition is only shown over it, and after its duration the delegate hears it stopped.
//
// A value, like every animation. Thread safety: main thread only.
#pragma once

#include <memory>
#include <string_view>

#include "platform/ui/animation.h"
#include "platform/ui/timing_function.h"

namespace platform {

// As the platform names them: "fade", "moveIn", "push", "reveal".
enum class TransitionType { Fade, MoveIn, Push, Reveal };
// The side the new content comes from: "fromRight", "fromLeft", "fromTop", "fromBottom";
// None for a fade.
enum class TransitionSubtype { None, FromRight, FromLeft, FromTop, FromBottom };

class Transition : public Animation {
 public:
  Transition() = default;
  [[nodiscard]] std::unique_ptr<Animation> clone() const override {
    return std::make_unique<Transition>(*this);
  }

  TransitionType type() const { return type_; }
  void setType(TransitionType type) { type_ = type; }
  TransitionSubtype subtype() const { return subtype_; }
  void setSubtype(TransitionSubtype subtype) { subtype_ = subtype; }

 private:
  TransitionType type_ = TransitionType::Fade;
  TransitionSubtype subtype_ = TransitionSubtype::None;
};

}  // namespace platform
