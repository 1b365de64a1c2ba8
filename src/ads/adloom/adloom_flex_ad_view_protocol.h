// AdLoomFlexAdViewProtocol: what every view of an AdLoom flex ad answers, whatever view
// class it is built on (a label, a plain view, a web view ...).
//
// Each flex view keeps the animation its markup gave it, which it starts when the ad is
// first drawn (viewDidAppear), and a UI tag under which the container reports the view's
// interaction history when the ad is clicked. The optional members (the flex ad, the
// container, the modal and termination notices, whether the view waits for an asset) do
// nothing by default.
//
// AdLoomFlexTouchRecorder is the touch history of a content view: the records of its
// touch starts and ends, timed from the container's first render. AdLoomFlexContentView
// makes a view class a content view that keeps one.
//
// Ownership: the view owns its animation. The flex ad and the container are not owned;
// the container is the view's ancestor, so it outlives the view, and the flex ad clears
// itself from every view (setFlexAd(nullptr)) before it goes.
// Thread safety: main thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/value.h"
#include "platform/ui/animation.h"
#include "platform/ui/touch.h"
#include "platform/ui/view.h"

namespace ads::adloom {

class AdLoomFlexAd;
class AdLoomFlexAdContainerView;

class AdLoomFlexAdViewProtocol {
 public:
  AdLoomFlexAdViewProtocol() = default;
  AdLoomFlexAdViewProtocol(const AdLoomFlexAdViewProtocol&) = delete;
  AdLoomFlexAdViewProtocol& operator=(const AdLoomFlexAdViewProtocol&) = delete;
  virtual ~AdLoomFlexAdViewProtocol() = default;

  // The flex view among the views of a tree; null for any other view.
  static AdLoomFlexAdViewProtocol* of(platform::View& view) {
    return dynamic_cast<AdLoomFlexAdViewProtocol*>(&view);
  }
  // Calls `visit` on every flex view of the tree under `root`, depth first, `root` first.
  template <typename Visit>
  static void forEachInTree(platform::View& root, const Visit& visit);

  // ---- Required
  const platform::Animation* animation() const { return animation_.get(); }
  void setAnimation(std::unique_ptr<platform::Animation> animation) {
    animation_ = std::move(animation);
  }
  const std::optional<std::string>& uiTag() const { return uiTag_; }
  void setUiTag(std::optional<std::string> tag) { uiTag_ = std::move(tag); }
  // What the user did with the view, for the click data; none when nothing to tell.
  [[nodiscard]] virtual std::optional<platform::Value> userInteractionHistory() = 0;
  // The ad is on screen for the first time: start the animation.
  virtual void viewDidAppear() = 0;

  // ---- Optional
  virtual AdLoomFlexAd* flexAd() const { return nullptr; }
  virtual void setFlexAd(AdLoomFlexAd* flexAd) { (void)flexAd; }
  // Whether the flex ad waits for this view to load something before it is ready.
  virtual bool requiresAsset() const { return false; }
  virtual void setContainerView(AdLoomFlexAdContainerView* container) { (void)container; }
  virtual void applicationWillTerminate() {}
  virtual void willPresentFullScreenModal() {}
  virtual void didPresentFullScreenModal() {}
  virtual void willDismissFullScreenModal() {}
  virtual void didDismissFullScreenModal() {}

 protected:
  // Runs the view's animation on `view`'s layer, without a key.
  void addAnimationTo(platform::View& view) const {
    if (animation_) view.addAnimation(*animation_, "");
  }

 private:
  std::unique_ptr<platform::Animation> animation_;
  std::optional<std::string> uiTag_;
};

template <typename Visit>
void AdLoomFlexAdViewProtocol::forEachInTree(platform::View& root, const Visit& visit) {
  if (AdLoomFlexAdViewProtocol* flexView = of(root)) visit(*flexView);
  // By index: a visit that adds or takes out subviews leaves the walk on live views.
  for (std::size_t i = 0; i < root.subviews().size(); ++i)
    forEachInTree(*root.subviews()[i], visit);
}

// The touch starts and ends of a content view, timed from its container's first render.
class AdLoomFlexTouchRecorder {
 public:
  AdLoomFlexAdContainerView* containerView() const { return containerView_; }
  void setContainerView(AdLoomFlexAdContainerView* container) { containerView_ = container; }
  // Records the first of `touches` as it lies in `view`.
  void record(const std::vector<platform::Touch>& touches, bool isTouchEnd,
              const platform::View& view);
  // {"touches": the records}, or none before the first.
  [[nodiscard]] std::optional<platform::Value> history() const;
  const std::vector<std::string>& storedTouches() const { return storedTouches_; }

 private:
  AdLoomFlexAdContainerView* containerView_ = nullptr;
  std::vector<std::string> storedTouches_;
};

// A content view of a flex ad on the view class `Base`: it keeps a touch history and
// passes its touches on to the next responder, so that the container decides the click.
template <typename Base>
class AdLoomFlexContentView : public Base, public AdLoomFlexAdViewProtocol {
 public:
  using Base::Base;

  AdLoomFlexAdContainerView* containerView() const { return recorder_.containerView(); }
  void setContainerView(AdLoomFlexAdContainerView* container) override {
    recorder_.setContainerView(container);
  }
  const std::vector<std::string>& storedTouches() const { return recorder_.storedTouches(); }

  [[nodiscard]] std::optional<platform::Value> userInteractionHistory() override {
    return recorder_.history();
  }
  void viewDidAppear() override { addAnimationTo(*this); }

  void touchesBegan(const std::vector<platform::Touch>& touches,
                    const platform::TouchEvent& event) override {
    recorder_.record(touches, false, *this);
    Base::touchesBegan(touches, event);
  }
  void touchesEnded(const std::vector<platform::Touch>& touches,
                    const platform::TouchEvent& event) override {
    recorder_.record(touches, true, *this);
    Base::touchesEnded(touches, event);
  }

 private:
  AdLoomFlexTouchRecorder recorder_;
};

}  // namespace ads::adloom
