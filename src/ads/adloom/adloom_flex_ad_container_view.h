// AdLoomFlexAdContainerView: the banner view of an AdLoom flex ad, the root of the views
// its markup describes.
//
// First render: the container's first draw, or the first question for the time since it,
// starts the ad: every flex view of the tree hears viewDidAppear (depth first, the
// container first), inside one layer transaction unless the markup said otherwise, so that
// their animations start together; then the ad fires its accounting pixel.
//
// Touches: the content views pass their touches on to the container, which decides the
// click. A touch counts only inside the touchable area and only once the initial touch
// ignore duration has passed since the first render: such a touch lights the banner up
// while it stays inside, and ending inside it clicks. The click data are
// {"interactions": {uiTag: history}}, gathered from every tagged flex view of the tree
// that has a history (a later view with the same tag replaces an earlier one).
//
// Ownership: the flex ad owns the container; the ad view shows it without owning it. The
// container owns the views of the tree. flexAdKilled() clears the flex ad from every view
// when the flex ad goes, so nothing reaches it afterwards.
// Thread safety: main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/adloom/adloom_flex_ad_view_protocol.h"
#include "ads/adloom/adloom_single_ad_view.h"
#include "platform/base/date.h"

namespace ads::adloom {

class AdLoomFlexAdContainerView : public AdLoomSingleAdView, public AdLoomFlexAdViewProtocol {
 public:
  explicit AdLoomFlexAdContainerView(platform::Rect frame);
  ~AdLoomFlexAdContainerView() override;

  std::string_view className() const override { return "AdLoomFlexAdContainerView"; }

  float initialTouchIgnoreDuration() const { return initialTouchIgnoreDuration_; }
  void setInitialTouchIgnoreDuration(float seconds) { initialTouchIgnoreDuration_ = seconds; }
  platform::Rect touchableArea() const { return touchableArea_; }
  void setTouchableArea(platform::Rect area) { touchableArea_ = area; }
  bool useCATransaction() const { return useCATransaction_; }
  void setUseCATransaction(bool use) { useCATransaction_ = use; }
  const std::optional<platform::Date>& dateOfFirstRender() const { return dateOfFirstRender_; }
  const std::vector<std::string>& storedTouches() const { return touches_.storedTouches(); }
  // Makes `view`, one of the views of the tree, the one that pulses on a click.
  void setClickAnimationView(platform::View& view) { useClickAnimationView(&view); }

  // Seconds since the first render; asking counts as the first render when there was
  // none yet (so the answer is then 0).
  [[nodiscard]] double timeIntervalSinceFirstRender();
  // Stamps the first render and starts the ad (see the file comment), once.
  void recordFirstRenderIfNecessary();
  // Gathers the click data and hands the click to the ad view's controller.
  void click();
  // The flex ad is going: no view of the tree may reach it any more.
  void flexAdKilled();
  // Whether `touch` counts (see the file comment).
  [[nodiscard]] bool touchIsInSelf(const platform::Touch& touch);

  // AdLoomFlexAdViewProtocol
  [[nodiscard]] std::optional<platform::Value> userInteractionHistory() override;
  void viewDidAppear() override { addAnimationTo(*this); }

  void touchesBegan(const std::vector<platform::Touch>& touches,
                    const platform::TouchEvent& event) override;
  void touchesMoved(const std::vector<platform::Touch>& touches,
                    const platform::TouchEvent& event) override;
  void touchesEnded(const std::vector<platform::Touch>& touches,
                    const platform::TouchEvent& event) override;
  void touchesCancelled(const std::vector<platform::Touch>& touches,
                        const platform::TouchEvent& event) override;

 protected:
  void drawRect(platform::GraphicsContext& context, platform::Rect rect) override;

 private:
  float initialTouchIgnoreDuration_ = 0;
  platform::Rect touchableArea_;
  std::optional<platform::Date> dateOfFirstRender_;
  bool useCATransaction_ = true;
  AdLoomFlexTouchRecorder touches_;  // timed by this container itself
};

}  // namespace ads::adloom
